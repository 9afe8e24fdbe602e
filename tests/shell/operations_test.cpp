/*
 * Tests for the page's plugin calls, sent through `route_call` to a fake host that records each
 * window, dialog and resize request it receives. The fixture builds the operations' environment
 * from that host, a listener registry, the test event sink, the app's configuration, "main" as the
 * caller's window, and an opener that records addresses; `call` sends one call and waits up to ten
 * seconds for its answer. The tests cover window actions, refused commands, new windows, listeners
 * and events, file and message dialogs, opened addresses and resize edges.
 */
#include "shell/operations.hpp"
#include "shell/router.hpp"
#include "support/call.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

using namespace vantrix;
using bridge::Json;

namespace {

// Records what the router asks of the windowing host and answers from fields the tests set.
class FakeHost : public shell::ShellHost {
public:
    // Windows the fake knows; requests for any other label fail.
    std::vector<std::string> labels{"main"};
    std::vector<std::pair<shell::WindowAction, std::string>> actions;
    std::vector<shell::NewWindowOptions> created;
    std::vector<shell::FileDialogOptions> dialogs;
    // Empty means the user cancelled the dialog.
    std::optional<std::vector<std::string>> dialog_answer;
    bool maximized = false;

    std::vector<std::string> window_labels() override { return labels; }
    // Returns false for an unknown label, which the router turns into a not-found error.
    bool window_action(shell::WindowAction a, std::string_view label) override {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) return false;
        actions.emplace_back(a, std::string(label));
        return true;
    }
    // Only "main" has a maximized state.
    std::optional<bool> is_maximized(std::string_view label) override {
        if (label != "main") return std::nullopt;
        return maximized;
    }
    // Adds the new label, so later calls and the duplicate check see the window.
    std::expected<void, std::string> create_window(const shell::NewWindowOptions& o) override {
        created.push_back(o);
        labels.push_back(o.label);
        return {};
    }
    // Answers at once on the calling thread.
    void file_dialog(const shell::FileDialogOptions& o, shell::DialogDone done) override {
        dialogs.push_back(o);
        done(dialog_answer);
    }
    std::vector<shell::MessageDialogOptions> messages;
    // Defaults to agreement; a test can set an error in its place.
    std::expected<bool, std::string> message_answer = true;
    void message_dialog(const shell::MessageDialogOptions& o, shell::MessageDone done) override {
        messages.push_back(o);
        done(message_answer);
    }
    std::vector<std::pair<std::string, shell::ResizeDirection>> resizes;
    bool start_resize(std::string_view label, shell::ResizeDirection d) override {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) return false;
        resizes.emplace_back(std::string(label), d);
        return true;
    }
};

struct Fixture : ::testing::Test {
    test::TestContext t;
    FakeHost host;
    shell::ListenerRegistry listeners;
    std::vector<std::string> opened;
    // "main" is the caller's own window, used when a call names no label; the opener records the
    // address and succeeds; no dialog stub, so dialogs go to the host.
    shell::OperationEnv ops{host,
                            listeners,
                            t.sink,
                            vantrix::app::app_config(),
                            "main",
                            [this](std::string_view a) -> std::expected<void, std::string> {
                                opened.emplace_back(a);
                                return {};
                            },
                            std::nullopt};

    // Builds the call with a probe as responder, routes it and waits for the probe's answer; with
    // none in time it returns "no answer".
    bridge::CommandResult call(const std::string& name, Json args = Json::object()) {
        test::CallProbe probe;
        shell::route_call(test::make_call(name, std::move(args), probe.responder()), t.ctx, ops);
        auto r = probe.wait(std::chrono::seconds(10));
        // A call that never answers shows up as this error rather than hanging the test.
        if (!r) return std::unexpected(std::string("no answer"));
        return *r;
    }
};

TEST_F(Fixture, WindowOperationsActOnTheNamedWindowOrTheCallersOwn) {
    struct Case {
        const char* name;
        shell::WindowAction action;
    } cases[] = {
        {"plugin:window|minimize", shell::WindowAction::minimize},
        {"plugin:window|maximize", shell::WindowAction::maximize},
        {"plugin:window|unmaximize", shell::WindowAction::unmaximize},
        {"plugin:window|internal_toggle_maximize", shell::WindowAction::toggle_maximize},
        {"plugin:window|close", shell::WindowAction::close},
        {"plugin:window|set_focus", shell::WindowAction::set_focus},
        {"plugin:window|start_dragging", shell::WindowAction::start_dragging},
    };
    for (const auto& c : cases) {
        host.actions.clear();
        // With "main" named and with no label, both calls act on the main window, so each action
        // is recorded twice; `value_or("x")` makes a failed call unequal to null.
        EXPECT_EQ(call(c.name, Json{{"label", "main"}}).value_or("x"), Json(nullptr)) << c.name;
        EXPECT_EQ(call(c.name).value_or("x"), Json(nullptr)) << c.name;
        ASSERT_EQ(host.actions.size(), 2u) << c.name;
        EXPECT_EQ(host.actions[0], std::make_pair(c.action, std::string("main")));
    }
    // A label the host doesn't know gives the not-found error with that label.
    auto missing = call("plugin:window|set_focus", Json{{"label", "chat-window"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "未找到窗口: chat-window");

    host.maximized = true;
    EXPECT_EQ(call("plugin:window|is_maximized", Json{{"label", "main"}}).value_or("x"), Json(true));
}

TEST_F(Fixture, UngrantedOrUnknownOperationsAreRefusedLikeUnknownCommands) {
    // Ungranted operations of known plugins, an empty operation and a near miss of a granted name
    // all answer like unknown commands.
    for (const char* name : {"plugin:window|set_title", "plugin:fs|read_file", "plugin:", "plugin:app|version2"}) {
        auto r = call(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
    }
    // The version comes from the app's configuration.
    EXPECT_EQ(call("plugin:app|version").value_or("x"), Json("1.2.20"));
}

TEST_F(Fixture, OpensTheChatWindowOnceAndOnlyOnAWebAddress) {
    const Json options{{"label", "chat-window"},
                       {"url", "http://127.0.0.1:18789/#token=abc"},
                       {"title", "OpenClaw Chat"},
                       {"width", 960},
                       {"height", 720},
                       {"center", true},
                       {"resizable", true}};
    // The options reach the host as given.
    ASSERT_TRUE(call("plugin:webview|create_webview_window", Json{{"options", options}}));
    ASSERT_EQ(host.created.size(), 1u);
    EXPECT_EQ(host.created[0].url, "http://127.0.0.1:18789/#token=abc");
    EXPECT_EQ(host.created[0].title, "OpenClaw Chat");
    EXPECT_EQ(host.created[0].width, 960);
    EXPECT_TRUE(host.created[0].center);

    // A second window with the same label is refused.
    auto again = call("plugin:webview|create_webview_window", Json{{"options", options}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "标签为 `chat-window` 的窗口已存在");

    Json local = options;
    local["label"] = "other";
    // Only web addresses may open a new window; the app's own scheme, files, script and an empty
    // address are refused.
    for (const char* url : {"vantrix://localhost/index.html", "file:///etc/passwd", "javascript:alert(1)", ""}) {
        local["url"] = url;
        EXPECT_FALSE(call("plugin:webview|create_webview_window", Json{{"options", local}})) << url;
    }
    // Options without a label are refused too, so only the first window was created.
    EXPECT_FALSE(call("plugin:webview|create_webview_window", Json{{"options", Json{{"url", "https://x.org"}}}}));
    EXPECT_EQ(host.created.size(), 1u);

    auto all = call("plugin:webview|get_all_webviews");
    ASSERT_TRUE(all);
    // Windows are listed in creation order, each with its own label as its window label.
    EXPECT_EQ(
        *all,
        Json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"chat-window","windowLabel":"chat-window"}])"));
}

TEST_F(Fixture, ListenersDecideWhichEventsThePageGets) {
    // Listening returns an identifier, needed to stop listening later.
    auto id = call("plugin:event|listen", Json{{"event", "deploy:log"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
    ASSERT_TRUE(id);
    EXPECT_TRUE(listeners.wants("deploy:log"));
    EXPECT_FALSE(listeners.wants("deploy:progress"));
    // An event name with a space and a punctuation mark is refused.
    EXPECT_FALSE(call("plugin:event|listen", Json{{"event", "bad name!"}}));
    ASSERT_TRUE(call("plugin:event|unlisten", Json{{"event", "deploy:log"}, {"eventId", *id}}));
    EXPECT_FALSE(listeners.wants("deploy:log"));
    // Unlisten without an event id is refused.
    EXPECT_FALSE(call("plugin:event|unlisten", Json{{"event", "deploy:log"}}));

    ASSERT_TRUE(call("plugin:event|emit", Json{{"event", "page:ping"}, {"payload", {{"n", 1}}}}));
    ASSERT_EQ(t.sink.events().size(), 1u);
    EXPECT_EQ(t.sink.events()[0].name, "page:ping");
    // The emitted payload reaches the sink as compact JSON text.
    EXPECT_EQ(t.sink.events()[0].payload, R"({"n":1})");
    EXPECT_FALSE(call("plugin:event|emit", Json{{"event", "a b"}}));
}

TEST_F(Fixture, TheFolderPickerAnswersAPathNullOrTheTestStub) {
    const Json folder{
        {"options", {{"directory", true}, {"multiple", false}, {"title", "选择安装目录"}, {"defaultPath", "/home/u"}}}};
    host.dialog_answer = std::vector<std::string>{"/home/u/apps"};
    // With single selection the answer is one path, not a list.
    EXPECT_EQ(call("plugin:dialog|open", folder).value_or("x"), Json("/home/u/apps"));
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_TRUE(host.dialogs[0].directory);
    EXPECT_EQ(host.dialogs[0].title, "选择安装目录");
    EXPECT_EQ(host.dialogs[0].default_path, "/home/u");
    host.dialog_answer = std::nullopt;
    // A cancelled dialog answers null.
    EXPECT_EQ(call("plugin:dialog|open", folder).value_or("x"), Json(nullptr));

    // The stub answers in the dialog's place without asking the host.
    ops.dialog_stub = shell::DialogStub{std::string("/tmp/chosen")};
    EXPECT_EQ(call("plugin:dialog|open", folder).value_or("x"), Json("/tmp/chosen"));
    ops.dialog_stub = shell::DialogStub{std::nullopt};
    EXPECT_EQ(call("plugin:dialog|open", folder).value_or("x"), Json(nullptr));
    // Two dialogs from the host calls; the stubbed calls added none.
    EXPECT_EQ(host.dialogs.size(), 2u);  // the stub never shows a dialog
}

TEST_F(Fixture, OpensOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"https://example.org/guide", true},
        {"http://127.0.0.1:18789/", true},
        {"mailto:help@example.org", true},
        {"tel:4000123456", true},
        {"/home/user/bhvopenclaw", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"javascript:alert(1)", false},
        // An allowed scheme counts only at the start.
        {"javascript:alert(1)//http://example.org/", false},
        {"javascript:fetch('https://example.org/')", false},
        {"xhttps://example.org/", false},
        {" https://example.org/", false},
        {"file:///tmp/mailto:help@example.org", false},
        {"ftp://example.org/x", false},
        {"https://x.org/\nrm", false},
        {"", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        const auto r = call("plugin:shell|open", Json{{"path", c.address}});
        EXPECT_EQ(r.has_value(), c.allowed) << c.address;
        // The opener runs only for allowed addresses.
        EXPECT_EQ(opened.size(), c.allowed ? 1u : 0u) << c.address;
    }
}

}  // namespace

TEST_F(Fixture, ResizeDraggingTakesTheNamedEdge) {
    // With no label the resize acts on the caller's own window; directions are named as
    // "SouthEast" or "North".
    ASSERT_EQ(call("plugin:window|start_resize_dragging", Json{{"value", "SouthEast"}}).value_or("x"), Json(nullptr));
    ASSERT_EQ(call("plugin:window|start_resize_dragging", Json{{"label", "main"}, {"value", "North"}}).value_or("x"),
              Json(nullptr));
    ASSERT_EQ(host.resizes.size(), 2u);
    EXPECT_EQ(host.resizes[0], std::make_pair(std::string("main"), shell::ResizeDirection::south_east));
    EXPECT_EQ(host.resizes[1].second, shell::ResizeDirection::north);
    // An unknown name, a missing value and a non-string value all give the unknown-direction
    // error.
    for (const Json& bad : {Json{{"value", "Up"}}, Json::object(), Json{{"value", 3}}}) {
        auto r = call("plugin:window|start_resize_dragging", bad);
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_TRUE(r.error().starts_with("未知的窗口缩放方向")) << r.error();
    }
    // A named but unknown window gives the not-found error.
    auto missing = call("plugin:window|start_resize_dragging", Json{{"label", "chat-window"}, {"value", "East"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "未找到窗口: chat-window");
}

// For a 908 x 688 window with a 6-pixel border: the last pixels are x 907 and y 687, x 6 is
// already inside, and points outside the window take no edge.
TEST(ResizeEdges, APointNearAnEdgeOrCornerTakesIt) {
    using D = shell::ResizeDirection;
    struct Case {
        double x, y;
        std::optional<D> want;
    } cases[] = {
        {450, 300, std::nullopt}, {0, 300, D::west},        {907, 300, D::east},       {450, 0, D::north},
        {450, 687, D::south},     {0, 0, D::north_west},    {907, 687, D::south_east}, {907, 0, D::north_east},
        {0, 687, D::south_west},  {10, 2, D::north_west},   {2, 10, D::north_west},    {6, 300, std::nullopt},
        {-1, 300, std::nullopt},  {908, 300, std::nullopt},
    };
    // (10, 2) and (2, 10) are still the north-west corner, so the corner reaches farther along
    // each edge than the border is deep.
    for (const auto& c : cases)
        EXPECT_EQ(shell::resize_direction_at(c.x, c.y, 908, 688, 6), c.want) << c.x << "," << c.y;
}

TEST_F(Fixture, MessageBoxesAnswerNullOrWhetherTheUserAgreed) {
    // A message box shows one OK button and answers null.
    EXPECT_EQ(call("plugin:dialog|message", Json{{"message", "已保存"}, {"title", "Vantrix"}}).value_or("x"),
              Json(nullptr));
    // `ask` shows yes and no buttons and answers whether the user agreed, true by the host's
    // default.
    EXPECT_EQ(call("plugin:dialog|ask", Json{{"message", "继续？"}, {"kind", "warning"}, {"yesButtonLabel", "继续"}})
                  .value_or("x"),
              Json(true));
    host.message_answer = false;
    // `confirm` passes its cancel label on as the reject label and answers the host's false.
    EXPECT_EQ(call("plugin:dialog|confirm", Json{{"message", "删除？"}, {"cancelButtonLabel", "不"}}).value_or("x"),
              Json(false));
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(host.messages[0].buttons, shell::MessageDialogOptions::Buttons::ok);
    EXPECT_EQ(host.messages[0].title, "Vantrix");
    EXPECT_EQ(host.messages[1].buttons, shell::MessageDialogOptions::Buttons::yes_no);
    EXPECT_EQ(host.messages[1].kind, shell::MessageDialogOptions::Kind::warning);
    EXPECT_EQ(host.messages[1].accept_label, std::optional<std::string>("继续"));
    EXPECT_EQ(host.messages[2].reject_label, std::optional<std::string>("不"));
    // A host error is passed on as the call's error text.
    host.message_answer = std::unexpected(std::string("当前没有图形界面，无法显示对话框"));
    auto failed = call("plugin:dialog|ask", Json{{"message", "继续？"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "当前没有图形界面，无法显示对话框");
}

TEST_F(Fixture, TheSaveDialogAnswersOnePathOrNull) {
    // A save dialog answers the one chosen path.
    host.dialog_answer = std::vector<std::string>{"/tmp/x/log.txt"};
    EXPECT_EQ(call("plugin:dialog|save", Json{{"options", {{"defaultPath", "/tmp/x/log.txt"}}}}).value_or("x"),
              Json("/tmp/x/log.txt"));
    ASSERT_EQ(host.dialogs.size(), 1u);
    // The host is told this is a save dialog.
    EXPECT_TRUE(host.dialogs[0].save);
    host.dialog_answer = std::nullopt;
    // Options may be left out; a cancelled save answers null.
    EXPECT_EQ(call("plugin:dialog|save").value_or("x"), Json(nullptr));
}
