#include "bridge/records.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace vantrix::bridge;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Golden {
    const char* name;
    Json value;
    const char* text;
};

TEST(Records, GoldenJson) {
    const std::vector<Golden> cases = {
        {"log", to_json(LogPayload{"行 \"a\"\n\\b"}), R"({"line":"行 \"a\"\n\\b"})"},
        {"log empty", to_json(LogPayload{""}), R"({"line":""})"},
        {"log control", to_json(LogPayload{"\x01\t"}), R"({"line":"\u0001\t"})"},
        {"error", to_json(ErrorPayload{4, "失败"}), R"({"step":4,"message":"失败"})"},
        {"progress", to_json(ProgressPayload{2, 12.5, 1024.0}), R"({"step":2,"percent":12.5,"speed_kbps":1024.0})"},
        {"progress whole", to_json(ProgressPayload{1, 100.0, 0.1}), R"({"step":1,"percent":100.0,"speed_kbps":0.1})"},
        {"progress inf", to_json(ProgressPayload{1, 150.0, kInf}), R"({"step":1,"percent":150.0,"speed_kbps":null})"},
        {"progress nan", to_json(ProgressPayload{1, kNaN, -kInf}), R"({"step":1,"percent":null,"speed_kbps":null})"},
        {"update", to_json(UpdateProgressPayload{1048576, 0, 0, 0.0}),
         R"({"downloaded":1048576,"total":0,"percent":0,"speed_kbps":0.0})"},
        {"update big", to_json(UpdateProgressPayload{18446744073709551615ULL, 5, 100, 3.25}),
         R"({"downloaded":18446744073709551615,"total":5,"percent":100,"speed_kbps":3.25})"},
        {"speed", to_json(SpeedTestResult{true, 2048.5, 37}),
         R"({"reachable":true,"speed_kbps":2048.5,"latency_ms":37})"},
        {"speed none", to_json(SpeedTestResult{}), R"({"reachable":false,"speed_kbps":0.0,"latency_ms":0})"},
        {"download", to_json(DownloadResult{true, "/tmp/a b.tgz", false}),
         R"({"success":true,"path":"/tmp/a b.tgz","verified":false})"},
        {"hash missing", to_json(HashCheckResult{}), R"({"exists":false,"hash_match":false,"local_hash":null})"},
        {"hash", to_json(HashCheckResult{true, true, std::string(64, 'a')}),
         R"({"exists":true,"hash_match":true,"local_hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"},
        {"gateway", to_json(GatewayStatus{true, 18789, std::nullopt}), R"({"running":true,"port":18789,"pid":null})"},
        {"gateway empty", to_json(GatewayStatus{}), R"({"running":false,"port":null,"pid":null})"},
        {"gateway pid", to_json(GatewayStatus{false, 0, 4294967295u}),
         R"({"running":false,"port":0,"pid":4294967295})"},
        {"resources", to_json(SystemResources{37.5, 1, 2, 3, 4}),
         R"({"cpu_usage":37.5,"memory_used_bytes":1,"memory_total_bytes":2,"disk_used_bytes":3,"disk_total_bytes":4})"},
        {"doctor", to_json(DoctorCheck{"c", "warn", "m"}), R"({"check":"c","status":"warn","message":"m"})"},
        {"doctor list", to_json(std::vector<DoctorCheck>{{"a", "pass", "a"}, {"b", "fail", "b"}}),
         R"([{"check":"a","status":"pass","message":"a"},{"check":"b","status":"fail","message":"b"}])"},
        {"doctor empty", to_json(std::vector<DoctorCheck>{}), "[]"},
        {"platform", to_json(PlatformInfo{"linux", "x64"}), R"({"os":"linux","arch":"x64"})"},
        {"dependency", to_json(DependencyStatus{true, "v24.1.0", true}),
         R"({"installed":true,"version":"v24.1.0","meets_requirement":true})"},
        {"dependency none", to_json(DependencyStatus{}),
         R"({"installed":false,"version":null,"meets_requirement":false})"},
        {"port", to_json(PortCheckResult{false, 18790}), R"({"available":false,"suggested_port":18790})"},
        {"install ok", to_json(InstallResult{true, "/x/bin/node", std::nullopt}),
         R"({"success":true,"path":"/x/bin/node","error":null})"},
        {"install soft", to_json(InstallResult{false, "", "未找到"}),
         R"({"success":false,"path":"","error":"未找到"})"},
        {"cleanup", to_json(CleanupResult{true, 7, std::nullopt}),
         R"({"success":true,"total_cleaned":7,"error":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json_text(c.value), c.text) << c.name;
}

TEST(Records, InvalidUtf8IsReplacedNotThrown) {
    const std::string bad = "ok\xff\xfe end";
    std::string text;
    ASSERT_NO_THROW(text = to_json_text(to_json(LogPayload{bad})));
    EXPECT_EQ(text, "{\"line\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD end\"}");
    EXPECT_EQ(to_json_text(to_json(DownloadResult{true, "\xc3", true})),
              "{\"success\":true,\"path\":\"\xEF\xBF\xBD\",\"verified\":true}");
}

TEST(Records, WrittenTextReadsBackToTheSameNumbers) {
    for (double v : {0.1, 1.0 / 3.0, 1e-7, 123456789.125, 5e300}) {
        auto text = to_json_text(to_json(ProgressPayload{0, v, 0}));
        EXPECT_EQ(Json::parse(text)["percent"].get<double>(), v) << text;
    }
}

}  // namespace
