#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace vantrix;

namespace {

// A throw of the work reaches the caller instead of ending the program on the other thread.
TEST(Threads, TheWorksThrowReachesTheCaller) {
    std::thread::id where;
    try {
        (void)platform::run_on_own_thread(1 << 20, "test-thread", [&] {
            where = std::this_thread::get_id();
            throw std::runtime_error("from the thread");
        });
        FAIL() << "the work threw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from the thread");
    }
    EXPECT_NE(where, std::thread::id());
    EXPECT_NE(where, std::this_thread::get_id());
}

}  // namespace
