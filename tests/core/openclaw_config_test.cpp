/*
 * Tests for the config document layer: a strict JSON parser, path lookups that step only into
 * objects, the rule for a valid port, the fixed rewrite layout, and loading and saving the config
 * file with failures sorted by kind. Saving is checked to replace the file whole, keep an existing
 * mode, create a new one private, and leave the file untouched when rendering fails.
 */
#include "deployment/openclaw_config.hpp"
#include "platform/files.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vantrix;
using core::ConfigDocument;
using core::ConfigLoadError;

namespace {

// Only for texts the test means to be valid; the result is unwrapped with value().
ConfigDocument parse(std::string_view text) { return core::parse_strict_json(text).value(); }

TEST(StrictJson, OnlyOneStandardValueWithJsonWhiteSpaceAroundIt) {
    for (const char* ok : {"{}", " [1, 2]\r\n\t", "null", "\"t\"", "{\"a\":{\"b\":[true,false,null,1.5,-2]}}"})
        EXPECT_TRUE(core::parse_strict_json(ok)) << ok;
    // Rejected: empty or blank text, a byte-order mark, a second value, trailing data, comments,
    // trailing commas, single quotes, vertical tab and non-breaking space (not JSON white space),
    // invalid UTF-8, and NaN.
    for (const char* bad : {"", " ", "\xEF\xBB\xBF{}", "{} {}", "{}x", "{/*c*/}", "{} // c", "{\"a\":1,}", "[1,]",
                            "{'a':1}", "\v{}", "{\"a\":\"\xff\"}", "\xc3\x28", "NaN", "\xc2\xa0{}"})
        EXPECT_FALSE(core::parse_strict_json(bad)) << bad;
}

TEST(StrictJson, TheCauseNamesThePlace) {
    // The missing value sits after the colon on the second line, and the error has to say so.
    auto r = core::parse_strict_json("{\n  \"a\": ,\n}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("line 2"), std::string::npos) << r.error();
}

TEST(StrictJson, DeepNestingIsRefusedNotRecursedInto) {
    // 100 levels parse; 100000 are refused with a "nesting" error rather than recursed into.
    const std::size_t fine = 100, deep = 100000;
    EXPECT_TRUE(core::parse_strict_json(std::string(fine, '[') + std::string(fine, ']')));
    auto r = core::parse_strict_json(std::string(deep, '[') + std::string(deep, ']'));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("nesting"), std::string::npos);
}

TEST(ConfigLookup, StepsIntoObjectsOnlyAndTypesMustMatch) {
    const auto doc = parse(R"({
        "gateway": {"auth": {"token": 42}, "port": 18789},
        "models": {"providers": {"p": {"baseUrl": {"x": 1}, "apiKey": "k"}}},
        "list": [1]
    })");
    EXPECT_TRUE(core::lookup(doc, {"gateway", "auth", "token"}));
    EXPECT_FALSE(core::lookup_text(doc, {"gateway", "auth", "token"}));  // a number is no token
    EXPECT_FALSE(core::lookup_text(doc, {"models", "providers", "p", "baseUrl"}));
    EXPECT_EQ(core::lookup_text(doc, {"models", "providers", "p", "apiKey"}), "k");
    // "0" does not index an array, and a number is never stepped into; a top-level array is not
    // searched either.
    EXPECT_FALSE(core::lookup(doc, {"list", "0"}));
    EXPECT_FALSE(core::lookup(doc, {"gateway", "port", "x"}));
    EXPECT_FALSE(core::lookup(doc, {"missing"}));
    EXPECT_TRUE(core::lookup_object(doc, {"models", "providers"}));
    EXPECT_FALSE(core::lookup_object(doc, {"list"}));
    EXPECT_FALSE(core::lookup(parse("[{\"gateway\":{}}]"), {"gateway"}));
}

TEST(ConfigPortRule, WholeNumbersWithoutSignFractionOrExponentUpTo65535) {
    struct Case {
        const char* json;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"18789", 18789},
        {"0", 0},
        {"65535", 65535},
        {"70000", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"18789.0", std::nullopt},
        {"1.8789e4", std::nullopt},
        {"1E2", std::nullopt},
        {"\"18789\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    // port_of takes only an unsigned whole-number literal up to 65535; a number too large even for
    // 64 bits is refused too.
    for (const auto& c : cases) EXPECT_EQ(core::port_of(parse(c.json)), c.port) << c.json;
    EXPECT_EQ(core::gateway_port(parse(R"({"gateway":{"port":20000}})")), 20000);
    // A gateway that is null rather than an object gives no port.
    EXPECT_FALSE(core::gateway_port(parse(R"({"gateway":null})")));
}

TEST(ConfigRender, TheRewriteLayout) {
    auto doc = ConfigDocument::object();
    doc["gateway"]["port"] = 18789;
    // Two-space indentation, ": " after keys, and no newline after the closing brace.
    EXPECT_EQ(core::render_config_document(doc).value(), "{\n  \"gateway\": {\n    \"port\": 18789\n  }\n}");

    // Keys come out sorted by their bytes: "Zeta" before "alpha" before "zeta", and "中" last; 2.0
    // keeps its fraction, 1e300 becomes 1e+300, and the largest 64-bit value survives.
    const auto read = parse(R"({"zeta":1,"Zeta":2,"alpha":{"b":[],"a":{}},"中":"/\"\\\b\f\n\r\t\u0001é","n":2.0,
                              "f":0.1,"big":18446744073709551615,"neg":-5,"e":1e300})");
    EXPECT_EQ(core::render_config_document(read).value(),
              "{\n"
              "  \"Zeta\": 2,\n"
              "  \"alpha\": {\n"
              "    \"a\": {},\n"
              "    \"b\": []\n"
              "  },\n"
              "  \"big\": 18446744073709551615,\n"
              "  \"e\": 1e+300,\n"
              "  \"f\": 0.1,\n"
              "  \"n\": 2.0,\n"
              "  \"neg\": -5,\n"
              "  \"zeta\": 1,\n"
              "  \"中\": \"/\\\"\\\\\\b\\f\\n\\r\\t\\u0001é\"\n"
              "}");
}

TEST(ConfigLoad, FailuresAreToldApartByKind) {
    test::MachineEnv m;
    const auto file = m.home / ".openclaw" / "openclaw.json";
    // A missing file is its own kind, with the system's error number in the cause.
    auto r = core::load_config_document(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConfigLoadError::Kind::missing);
    EXPECT_NE(r.error().cause.find("(os error 2)"), std::string::npos);

    // Invalid UTF-8 is told apart from bad JSON, while the byte-order mark is valid UTF-8 but not
    // strict JSON.
    test::write_text(file, "{\"a\":\"\xff\"}");
    r = core::load_config_document(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConfigLoadError::Kind::not_utf8);

    test::write_text(file, "\xEF\xBB\xBF{}");
    r = core::load_config_document(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConfigLoadError::Kind::not_json);

    std::filesystem::remove(file);
    // A folder where the file should be makes the read fail, reported as unreadable with error 21.
    std::filesystem::create_directories(file);  // a folder in its place
    r = core::load_config_document(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConfigLoadError::Kind::unreadable);
    EXPECT_NE(r.error().cause.find("(os error 21)"), std::string::npos) << r.error().cause;
}

TEST(ConfigSave, TheFileIsReplacedWholeAndKeepsItsPermissions) {
    test::MachineEnv m;
    const auto file = m.home / ".openclaw" / "openclaw.json";
    std::filesystem::create_directories(file.parent_path());
    auto doc = parse(R"({"gateway":{"auth":{"token":"t"},"port":1}})");
    ASSERT_TRUE(core::save_config_document(file, doc));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // A newly created file gets mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the token
    ::chmod(file.c_str(), 0640);
    doc["gateway"]["port"] = 2;
    // Rewriting keeps the 0640 set on the existing file instead of resetting it to 0600.
    ASSERT_TRUE(core::save_config_document(file, doc));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const auto text = platform::read_file(file).value();
    EXPECT_TRUE(text.ends_with("}"));
    // What is saved loads back equal to the document.
    EXPECT_EQ(core::load_config_document(file).value(), doc);

    // A text that cannot be written as UTF-8 fails before the file is touched.
    auto bad = doc;
    bad["x"] = std::string("\xff");
    auto r = core::save_config_document(file, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::ConfigSaveError::Kind::render);
    // The file still holds the earlier text byte for byte.
    EXPECT_EQ(platform::read_file(file).value(), text);

    // Save does not create missing folders: the write fails with error 2.
    r = core::save_config_document(m.root / "no" / "folder" / "openclaw.json", doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::ConfigSaveError::Kind::write);
    EXPECT_NE(r.error().cause.find("(os error 2)"), std::string::npos);
}

}  // namespace
