/*
 * Checks how PageQueue hands callbacks from any thread to one loop. PageQueue::create takes a
 * posting function, and push queues a callback to run later through it. One test runs a MainLoop
 * on its own thread and has four threads push 500 callbacks each; it checks that every callback
 * runs on the loop's thread and that each sender's callbacks keep their order. The other test
 * stores the posted functions instead, so it can count them, run them when it chooses, and see
 * that close stops delivery.
 */
#include "shell/page_queue.hpp"
#include "shell/main_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vantrix;

namespace {

TEST(PageQueue, DeliversOnTheLoopThreadInPushOrderFromManyThreads) {
    shell::MainLoop loop;
    std::thread::id loop_thread;
    std::thread runner([&] {
        loop_thread = std::this_thread::get_id();
        loop.run();
    });
    // The queue reaches the loop only through this function, so callbacks run on whichever thread
    // runs posted functions, here the loop's.
    auto queue = shell::PageQueue::create([&loop](std::function<void()> f) { loop.post(std::move(f)); });

    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> delivered{0};
    std::atomic<bool> wrong_thread{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                queue->push([&, t, i] {
                    // Kept as a flag and checked after the loop has stopped, so the expectation
                    // runs on the test's thread.
                    if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
                    // Each seen[t] is written only from the loop thread, so it needs no lock, and
                    // its order is the order its sender pushed in.
                    seen[t].push_back(i);
                    ++delivered;
                });
        });
    for (auto& s : senders) s.join();
    // A bounded wait of up to 500 × 10 ms, five seconds, for all 2000 callbacks before the loop is
    // told to quit.
    for (int i = 0; i < 500 && delivered < kThreads * kEach; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.post([&] { loop.quit(); });
    runner.join();

    EXPECT_EQ(delivered, kThreads * kEach);
    EXPECT_FALSE(wrong_thread);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kEach));
        // Only the order within one sender is checked, since pushes from different threads may
        // interleave.
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(s[i], i);
    }
}

TEST(PageQueue, InterleavesAnswersAndEventsInSendOrderAndDropsAfterClose) {
    std::vector<std::function<void()>> posted;
    auto queue = shell::PageQueue::create([&](std::function<void()> f) { posted.push_back(std::move(f)); });
    std::vector<std::string> page;
    queue->push([&] { page.push_back("event 1"); });
    queue->push([&] { page.push_back("answer 1"); });
    queue->push([&] { page.push_back("event 2"); });
    ASSERT_EQ(posted.size(), 1u);  // one drain for the batch
    posted[0]();
    EXPECT_EQ(page, (std::vector<std::string>{"event 1", "answer 1", "event 2"}));

    // "lost" is queued before close, and "after close" is pushed after it. Running every posted
    // function still leaves three entries, so neither callback is delivered.
    queue->push([&] { page.push_back("lost"); });
    queue->close();
    for (auto& p : posted) p();
    queue->push([&] { page.push_back("after close"); });
    EXPECT_EQ(page.size(), 3u);
}

}  // namespace
