#include "bridge/events.hpp"
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace vantrix;
using bridge::Json;

namespace {

TEST(Events, NameCheck) {
    for (const char* ok :
         {"deploy:log", "deploy:error", "deploy:progress", "update-progress", "a/b_c-9", "事件:日志", "Ünïcode"})
        EXPECT_TRUE(bridge::is_valid_event_name(ok)) << ok;
    for (const char* bad : {"deploy log", "deploy.log", "a\"b", "a\nb", "<script>", "\xff", "emoji😀", "a|b"})
        EXPECT_FALSE(bridge::is_valid_event_name(bad)) << bad;
}

TEST(Events, AnIllegalNameSendsNothing) {
    test::RecordingSink sink;
    EXPECT_EQ(bridge::emit(sink, "bad name", Json::object()), bridge::SendStatus::illegal_name);
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(bridge::emit(sink, bridge::kProgressEvent, Json{{"step", 1}}), bridge::SendStatus::sent);
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "deploy:progress");
    EXPECT_EQ(sink.events()[0].payload, R"({"step":1})");
}

TEST(Events, LogAndErrorPayloads) {
    test::RecordingSink sink;
    bridge::emit_log(sink, "");
    bridge::emit_log(sink, "第一行\n\"引号\" \\ ✅");
    bridge::emit_error(sink, 4, "配置失败");
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "deploy:log");
    EXPECT_EQ(events[0].payload, R"({"line":""})");
    EXPECT_EQ(Json::parse(events[1].payload)["line"], "第一行\n\"引号\" \\ ✅");
    EXPECT_EQ(events[2].name, "deploy:error");
    EXPECT_EQ(events[2].payload, R"({"step":4,"message":"配置失败"})");

    // Whoever sends a line, a credential written where one stands does not reach the page.
    bridge::emit_log(sink, "正在连接 npm 仓库 https://me:pw@registry.example/ ...");
    bridge::emit_error(sink, 4, "onboard 失败: --custom-api-key k-1");
    EXPECT_EQ(Json::parse(sink.events()[3].payload)["line"], "正在连接 npm 仓库 https://me:***@registry.example/ ...");
    EXPECT_EQ(Json::parse(sink.events()[4].payload)["message"], "onboard 失败: --custom-api-key ***");
}

TEST(Events, LinesFromOneThreadKeepTheirOrder) {
    test::RecordingSink sink;
    for (int i = 0; i < 500; ++i) bridge::emit_log(sink, fmt::format("line {}", i));
    const auto lines = sink.log_lines();
    ASSERT_EQ(lines.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(lines[i], fmt::format("line {}", i));
}

}  // namespace
