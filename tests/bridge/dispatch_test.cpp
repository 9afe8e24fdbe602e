#include "bridge/dispatch.hpp"
#include "bridge/command_table.hpp"
#include "support/call.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::CommandResult;
using bridge::Json;
using bridge::Mode;

namespace {

// A gate that blocking bodies wait on, bounded so a broken test cannot hang.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int inside = 0;
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
    bool wait_for_inside(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [&] { return inside >= n; });
    }
};
Gate* g_gate = nullptr;

CommandResult ok_body(const bridge::Args& args, bridge::Context&) { return Json(args.text("x")); }
CommandResult err_body(const bridge::Args&, bridge::Context&) { return std::unexpected(std::string("body failed")); }
// Fails with its argument: an error text that carries an address as the failure found it.
CommandResult leaky_body(const bridge::Args& args, bridge::Context&) { return std::unexpected(args.text("x")); }
CommandResult throwing_body(const bridge::Args&, bridge::Context&) { throw std::runtime_error("boom"); }
CommandResult blocking_body(const bridge::Args&, bridge::Context&) {
    std::unique_lock l(g_gate->m);
    ++g_gate->inside;
    g_gate->cv.notify_all();
    const bool opened = g_gate->cv.wait_for(l, 10s, [] { return g_gate->open; });
    return Json(opened);
}
// Waits until three calls are inside at once: only concurrent tasks can pass.
CommandResult rendezvous_body(const bridge::Args&, bridge::Context&) {
    std::unique_lock l(g_gate->m);
    ++g_gate->inside;
    g_gate->cv.notify_all();
    return Json(g_gate->cv.wait_for(l, 10s, [] { return g_gate->inside >= 3; }));
}

constexpr bridge::ArgSpec kX[] = {{"x", bridge::ArgType::text, true}};

constexpr bridge::CommandSpec kTestTable[] = {
    {"sync_ok", Mode::sync, kX, ok_body},
    {"sync_err", Mode::sync, kX, err_body},
    {"sync_throw", Mode::sync, {}, throwing_body},
    {"async_ok", Mode::async, kX, ok_body},
    {"async_err", Mode::async, kX, err_body},
    {"async_block", Mode::async, {}, blocking_body},
    {"async_meet", Mode::async, {}, rendezvous_body},
    {"sync_leak", Mode::sync, kX, leaky_body},
    {"async_leak", Mode::async, kX, leaky_body},
};

struct Outcome {
    test::CallProbe probe;
    bool dispatched = false;
};

std::unique_ptr<Outcome> send(test::TestContext& t, const char* name, Json args) {
    auto out = std::make_unique<Outcome>();
    auto call = test::make_call(name, std::move(args), out->probe.responder());
    out->dispatched = bridge::dispatch_command(call, t.ctx, kTestTable);
    return out;
}

struct OnceCase {
    const char* command;
    Json args;
    bool success;
    const char* text;
};

TEST(Dispatch, EveryOutcomeIsAnsweredExactlyOnceInBothModes) {
    const std::vector<OnceCase> cases = {
        {"sync_ok", {{"x", "v"}}, true, "v"},
        {"sync_err", {{"x", "v"}}, false, "body failed"},
        {"sync_ok", Json::object(), false, "command sync_ok missing required key x"},
        {"sync_throw", Json::object(), false, "命令 sync_throw 执行异常: boom"},
        {"async_ok", {{"x", "v"}}, true, "v"},
        {"async_err", {{"x", "v"}}, false, "body failed"},
        // Error texts lose the credentials they carry; answers keep theirs (a token asked for).
        {"sync_leak",
         {{"x", "连接失败: https://bob:pw@m.example/?token=t0k"}},
         false,
         "连接失败: https://bob:***@m.example/?token=***"},
        {"async_leak", {{"x", "Authorization: Bearer sk-1"}}, false, "Authorization: Bearer ***"},
        {"sync_ok", {{"x", "https://bob:pw@m.example/?token=t0k"}}, true, "https://bob:pw@m.example/?token=t0k"},
        {"async_ok",
         {{"x", 1}},
         false,
         "invalid args `x` for command `async_ok`: invalid type: integer `1`, expected a string"},
    };
    test::TestContext t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto out = send(t, c.command, c.args);
        ASSERT_TRUE(out->dispatched);
        auto r = out->probe.wait();
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->has_value(), c.success);
        if (c.success) {
            EXPECT_EQ(**r, Json(c.text));
        } else {
            EXPECT_EQ(r->error(), c.text);
        }
        t.runtime.wait_idle();
        EXPECT_EQ(out->probe.answers->load(), 1);
    }
}

TEST(Dispatch, SyncAnswersBeforeReturningAndUnknownLeavesTheCallUnanswered) {
    test::TestContext t;
    auto sync = send(t, "sync_ok", {{"x", "now"}});
    EXPECT_TRUE(sync->probe.ready());

    test::CallProbe probe;
    auto call = test::make_call("nope_nope", Json::object(), probe.responder());
    EXPECT_FALSE(bridge::dispatch_command(call, t.ctx, kTestTable));
    EXPECT_EQ(probe.answers->load(), 0);
    EXPECT_EQ(call.command, "nope_nope");
}

TEST(Dispatch, ALongBlockingCommandNeverDelaysAnother) {
    Gate gate;
    g_gate = &gate;
    test::TestContext t;
    auto blocked = send(t, "async_block", Json::object());
    ASSERT_TRUE(gate.wait_for_inside(1));
    auto quick = send(t, "async_ok", {{"x", "fast"}});
    auto r = quick->probe.wait(5s);
    ASSERT_TRUE(r.has_value()) << "answered while the other command still blocks";
    EXPECT_EQ(**r, Json("fast"));
    EXPECT_FALSE(blocked->probe.ready());
    gate.release();
    auto b = blocked->probe.wait();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(**b, Json(true));
}

TEST(Dispatch, SeveralCallsOfOneCommandRunAtOnce) {
    Gate gate;
    g_gate = &gate;
    test::TestContext t;
    std::vector<std::unique_ptr<Outcome>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(send(t, "async_meet", Json::object()));
    for (auto& c : calls) {
        auto r = c->probe.wait();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(**r, Json(true)) << "all three were inside together";
    }
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
    std::vector<CommandResult> got;
    {
        bridge::Responder r([&](CommandResult v) { got.push_back(std::move(v)); });
        r.resolve(Json(1));
        r.reject("late");
        r.resolve(Json(2));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(*got[0], Json(1));

    got.clear();
    {
        bridge::Responder dropped([&](CommandResult v) { got.push_back(std::move(v)); });
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].has_value());

    got.clear();
    {
        bridge::Responder a([&](CommandResult v) { got.push_back(std::move(v)); });
        bridge::Responder b = std::move(a);
        b.resolve(Json("moved"));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(*got[0], Json("moved"));
}

TEST(BlockingPool, IdleThreadsEnd) {
    bridge::BlockingPool pool(50ms);
    std::atomic<int> ran = 0;
    for (int i = 0; i < 4; ++i) pool.post([&] { ++ran; });
    pool.wait_idle();
    EXPECT_EQ(ran.load(), 4);
    for (int i = 0; i < 1000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.thread_count(), 0u);
    pool.post([&] { ++ran; });
    pool.wait_idle();
    EXPECT_EQ(ran.load(), 5);
}

}  // namespace
