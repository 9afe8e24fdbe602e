#include "bridge/args.hpp"
#include "bridge/command_table.hpp"

#include <gtest/gtest.h>

using namespace vantrix::bridge;

namespace {

std::string decode_error(std::string_view command, const Json& args) {
    const auto* spec = find_command(command);
    EXPECT_NE(spec, nullptr);
    auto r = decode_args(command, spec->args, Payload{args});
    return r ? std::string("<decoded>") : r.error();
}

struct TypeCase {
    const char* command;
    const char* args;
    const char* error;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

class ArgTypeErrors : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ArgTypeErrors, NameKeyCommandAndMismatch) {
    const auto& c = GetParam();
    EXPECT_EQ(decode_error(c.command, Json::parse(c.args)), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgTypeErrors,
    ::testing::Values(
        TypeCase{
            "check_port_available", R"({"port":70000})",
            "invalid args `port` for command `check_port_available`: invalid value: integer `70000`, expected u16"},
        TypeCase{"check_port_available", R"({"port":-1})",
                 "invalid args `port` for command `check_port_available`: invalid value: integer `-1`, expected u16"},
        TypeCase{"check_port_available", R"({"port":"80"})",
                 R"(invalid args `port` for command `check_port_available`: invalid type: string "80", expected u16)"},
        TypeCase{
            "set_autostart", R"({"enabled":"true"})",
            R"(invalid args `enabled` for command `set_autostart`: invalid type: string "true", expected a boolean)"},
        TypeCase{"set_autostart", R"({"enabled":1})",
                 "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a boolean"},
        TypeCase{
            "download_to_file", R"({"url":"u","destPath":"d","step":1.5})",
            "invalid args `step` for command `download_to_file`: invalid type: floating point `1.5`, expected u32"},
        TypeCase{
            "download_to_file", R"({"url":"u","destPath":"d","step":4294967296})",
            "invalid args `step` for command `download_to_file`: invalid value: integer `4294967296`, expected u32"},
        TypeCase{"run_install_script", R"({"scriptType":"sh","flags":[1]})",
                 "invalid args `flags` for command `run_install_script`: invalid type: integer `1`, expected a string"},
        TypeCase{
            "run_install_script", R"({"scriptType":"sh","flags":"--x"})",
            R"(invalid args `flags` for command `run_install_script`: invalid type: string "--x", expected a sequence)"},
        TypeCase{"greet", R"({"name":null})",
                 "invalid args `name` for command `greet`: invalid type: null, expected a string"},
        TypeCase{"greet", R"({"name":{"a":1}})",
                 "invalid args `name` for command `greet`: invalid type: map, expected a string"},
        TypeCase{"send_event_report", R"({"endpoint":"e","v":"1","a":2147483648,"u":0,"p":"p","m":0})",
                 "invalid args `a` for command `send_event_report`: invalid value: integer `2147483648`, expected i32"},
        TypeCase{
            "send_event_report", R"({"endpoint":"e","v":"1","a":-2147483649,"u":0,"p":"p","m":0})",
            "invalid args `a` for command `send_event_report`: invalid value: integer `-2147483649`, expected i32"},
        TypeCase{
            "test_network_speed", R"({"url":"u","timeoutMs":-5,"sampleBytes":1})",
            "invalid args `timeoutMs` for command `test_network_speed`: invalid value: integer `-5`, expected u64"},
        TypeCase{"test_network_speed", R"({"url":"u","timeoutMs":1,"sampleBytes":1,"fallbackUrls":[null]})",
                 "invalid args `fallbackUrls` for command `test_network_speed`: invalid type: null, expected a string"},
        // The first failing argument in declaration order wins, whatever the object's order.
        TypeCase{"download_to_file", R"({"step":"x","url":5})",
                 "invalid args `url` for command `download_to_file`: invalid type: integer `5`, expected a string"},
        TypeCase{"download_to_file", R"({"url":5})",
                 "invalid args `url` for command `download_to_file`: invalid type: integer `5`, expected a string"},
        TypeCase{"run_onboard", R"({"authChoice":"skip","apiKey":7,"port":1})",
                 "invalid args `apiKey` for command `run_onboard`: invalid type: integer `7`, expected a string"},
        TypeCase{"run_onboard", R"({"authChoice":"skip","apiKey":null,"port":18789})",
                 "command run_onboard missing required key installDaemon"},
        // A NUL byte would cut a path short where it reaches the system; texts that are no
        // paths keep theirs.
        TypeCase{
            "verify_local_file_hash", R"({"filePath":"/etc/passwd\u0000.json","expectedSha256":"x"})",
            R"(invalid args `filePath` for command `verify_local_file_hash`: invalid value: string "/etc/passwd\u0000.json", expected a path without NUL bytes)"},
        TypeCase{
            "open_directory", R"({"path":"/tmp\u0000/x"})",
            R"(invalid args `path` for command `open_directory`: invalid value: string "/tmp\u0000/x", expected a path without NUL bytes)"},
        TypeCase{
            "silent_install_node", R"({"archivePath":"n.tar.gz","installDir":"a\u0000b"})",
            R"(invalid args `installDir` for command `silent_install_node`: invalid value: string "a\u0000b", expected a path without NUL bytes)"},
        TypeCase{
            "download_to_file", R"({"url":"u","destPath":"\u0000","step":1})",
            R"(invalid args `destPath` for command `download_to_file`: invalid value: string "\u0000", expected a path without NUL bytes)"},
        TypeCase{"check_gateway_status", R"({"openclawBin":7})",
                 "invalid args `openclawBin` for command `check_gateway_status`: invalid type: integer `7`, expected a "
                 "string"},
        TypeCase{"greet", R"({"name":"a\u0000b"})", "<decoded>"}),
    [](const auto& param) { return std::to_string(param.index); });

TEST(ArgDecoding, RangeEdgesDecode) {
    const auto* port = find_command("check_port_available");
    auto max = decode_args("check_port_available", port->args, Payload{Json{{"port", 65535}}});
    ASSERT_TRUE(max);
    EXPECT_EQ(max->u16("port"), 65535);
    const auto* report = find_command("send_event_report");
    auto low = decode_args(
        "send_event_report", report->args,
        Payload{Json{{"endpoint", "e"}, {"v", "1"}, {"a", -2147483648LL}, {"u", 2147483647}, {"p", ""}, {"m", 0}}});
    ASSERT_TRUE(low);
    EXPECT_EQ(low->i32("a"), -2147483647 - 1);
    EXPECT_EQ(low->i32("u"), 2147483647);
    const auto* speed = find_command("test_network_speed");
    auto big = decode_args("test_network_speed", speed->args,
                           Payload{Json{{"url", "u"}, {"timeoutMs", 18446744073709551615ULL}, {"sampleBytes", 0}}});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->u64("timeoutMs"), 18446744073709551615ULL);
    EXPECT_FALSE(big->opt_text_list("fallbackUrls").has_value());
}

TEST(ArgDecoding, OptionalNullOrMissingIsAbsentAndExtraKeysAreIgnored) {
    const auto* doctor = find_command("run_doctor");
    for (const Json& args : {Json::object(), Json{{"openclawBin", nullptr}}, Json{{"other", 1}}}) {
        auto r = decode_args("run_doctor", doctor->args, Payload{args});
        ASSERT_TRUE(r) << args;
        EXPECT_FALSE(r->has("openclawBin"));
        EXPECT_FALSE(r->opt_text("openclawBin").has_value());
    }
    const auto* install = find_command("silent_install_openclaw");
    auto r = decode_args("silent_install_openclaw", install->args,
                         Payload{Json{{"archivePath", "a"}, {"installDir", "d"}, {"nodePath", "n"}, {"extra", "x"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text("nodePath"), "n");
    EXPECT_FALSE(r->opt_text("depsArchivePath"));
    const auto* none = find_command("get_home_dir");
    EXPECT_TRUE(decode_args("get_home_dir", none->args, Payload{Json{{"anything", 1}}}));
    EXPECT_TRUE(decode_args("get_home_dir", none->args, Payload{BytesPayload{{1, 2, 3}}}));
}

TEST(ArgDecoding, ArgumentsThatAreNotAnObjectHaveNoKeys) {
    const auto* greet = find_command("greet");
    for (const Json& args : {Json(nullptr), Json::array({"name"}), Json("name")}) {
        auto r = decode_args("greet", greet->args, Payload{args});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "command greet missing required key name");
    }
}

TEST(ArgDecoding, BytesPayloadFailsAtTheFirstArgument) {
    const auto* greet = find_command("greet");
    auto r = decode_args("greet", greet->args, Payload{BytesPayload{{'{', '}'}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "command greet expected a value for key name but the IPC call used a bytes payload");
    const auto* download = find_command("download_to_file");
    auto d = decode_args("download_to_file", download->args, Payload{BytesPayload{}});
    EXPECT_EQ(d.error(), "command download_to_file expected a value for key url but the IPC call used a bytes payload");
}

TEST(ArgDecoding, TextsKeepTheirBytes) {
    const auto* greet = find_command("greet");
    auto r = decode_args("greet", greet->args, Payload{Json{{"name", "路径 \"a\"\n\\"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text("name"), "路径 \"a\"\n\\");
}

}  // namespace
