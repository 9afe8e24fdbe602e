/*
 * Checks three startup rules. The application context is built on a thread other than the
 * caller's, with a stack of at least kContextStackSize. A failure to create that thread, or an
 * exception thrown by the builder, surfaces as FatalError with a fixed message. setup_main_window
 * needs a window labelled "main" and a make_transparent call that succeeds.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <limits>
#include <thread>

using namespace vantrix;

namespace {

TEST(Startup, BuildsTheContextOnAThreadOfItsOwnWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::thread::id where;
    // The builder records the stack size and thread id of the thread it runs on, so the checks
    // below can compare them with the caller's.
    auto ctx = shell::create_context_on_own_thread([&] {
        pthread_attr_t attr;
        // pthread_getattr_np fills attr with the running thread's real attributes, and attr must
        // be destroyed after use.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        where = std::this_thread::get_id();
        return app::AppContext{&app::app_config(), {}, {}};
    });
    EXPECT_EQ(ctx.config, &app::app_config());
    EXPECT_NE(where, std::this_thread::get_id());
    // The stack size is checked only as a lower bound, not an exact value.
    EXPECT_GE(stack, shell::kContextStackSize);
}

TEST(Startup, FailuresOfTheContextThreadAreFatal) {
    try {
        // Half of size_t's maximum is a stack no thread can get, so creation fails. The expected
        // message still says 8MiB, so the text does not quote the size asked for.
        shell::create_context_on_own_thread([] { return app::AppContext{}; },
                                            std::numeric_limits<std::size_t>::max() / 2);
        FAIL() << "a thread with that stack cannot exist";
    } catch (const shell::FatalError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("unable to create thread with 8MiB stack: ")) << e.what();
        EXPECT_NE(std::string(e.what()).find("(os error "), std::string::npos);
    }
    try {
        // The builder's own exception text follows a fixed prefix in the FatalError message.
        shell::create_context_on_own_thread([]() -> app::AppContext { throw std::runtime_error("no index.html"); });
        FAIL() << "the build threw";
    } catch (const shell::FatalError& e) {
        EXPECT_STREQ(e.what(), "the generated application context failed during its creation: no index.html");
    }
}

TEST(Startup, TheSetupHookNeedsTheMainWindowAndItsTransparentBackground) {
    std::vector<std::string> made;
    // has_window accepts only "main", and make_transparent records each label it is given.
    shell::MainWindowSetup ok{[](std::string_view l) { return l == "main"; },
                              [&](std::string_view l) -> std::expected<void, std::string> {
                                  made.emplace_back(l);
                                  return {};
                              }};
    shell::setup_main_window(ok);
    EXPECT_EQ(made, std::vector<std::string>{"main"});

    // Reusing ok's make_transparent lets `made` show whether transparency was attempted.
    shell::MainWindowSetup none{[](std::string_view) { return false; }, ok.make_transparent};
    try {
        shell::setup_main_window(none);
        FAIL();
    } catch (const shell::FatalError& e) {
        EXPECT_STREQ(e.what(), "main window not found");
    }
    // The size is still 1, so a missing window fails before make_transparent is ever called.
    EXPECT_EQ(made.size(), 1u);

    shell::MainWindowSetup no_colour{
        ok.has_window, [](std::string_view) -> std::expected<void, std::string> {
            // The error string returned by make_transparent becomes the FatalError message
            // unchanged.
            return std::unexpected(std::string("the window's webview offers no background colour"));
        }};
    try {
        shell::setup_main_window(no_colour);
        FAIL();
    } catch (const shell::FatalError& e) {
        EXPECT_STREQ(e.what(), "the window's webview offers no background colour");
    }
}

}  // namespace
