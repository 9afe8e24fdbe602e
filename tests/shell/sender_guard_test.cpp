/*
 * Checks the guard on calls from pages. is_own_page_uri accepts only the exact scheme and host
 * followed by a path, query or fragment. is_trusted_caller also needs the window label "main" and
 * a secret equal to the configured one. random_secret yields fresh hex text. refuse_call answers
 * with the same error the bridge gives for an unknown command name.
 */
#include "shell/sender_guard.hpp"
#include "shell/router.hpp"
#include "support/call.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace vantrix;

namespace {

TEST(SenderGuard, KnowsTheProgramsOwnPageByExactSchemeAndHost) {
    for (const char* own : {"vantrix://localhost", "vantrix://localhost/", "vantrix://localhost/index.html#/deploy",
                            "vantrix://localhost?x=1"})
        EXPECT_TRUE(shell::is_own_page_uri(own)) << own;
    // Lookalike hosts, user info before the host, an upper-case scheme and another scheme are all
    // refused, so the comparison is exact and case-sensitive.
    for (const char* other :
         {"", "http://127.0.0.1:18789/#token=abc", "vantrix://localhost.evil/", "vantrix://localhost:1@evil/",
          "VANTRIX://localhost/", "vantrix://localhos/", "https://localhost/", "about:blank"})
        EXPECT_FALSE(shell::is_own_page_uri(other)) << other;
}

TEST(SenderGuard, TrustsOnlyTheMainWindowsOwnPageWithItsSecret) {
    const std::string secret = shell::random_secret();
    struct Case {
        const char* label;
        const char* uri;
        std::string secret;
        bool trusted;
    } cases[] = {
        {"main", "vantrix://localhost/index.html", secret, true},
        {"chat-window", "vantrix://localhost/index.html", secret, false},
        {"main", "http://127.0.0.1:18789/", secret, false},
        {"main", "vantrix://localhost/index.html", "", false},
        {"main", "vantrix://localhost/index.html", secret.substr(1) + "0", false},
        {"main", "vantrix://localhost/index.html", secret + "0", false},
    };
    // Both altered secrets differ from the real one: one keeps 64 characters with a changed start,
    // the other has 65. Each must fail, so the whole secret counts.
    for (const auto& c : cases)
        EXPECT_EQ(shell::is_trusted_caller({c.label, c.uri, c.secret}, secret), c.trusted) << c.label << " " << c.uri;
    // No secret configured trusts nobody.
    EXPECT_FALSE(shell::is_trusted_caller({"main", "vantrix://localhost/", ""}, ""));
}

TEST(SenderGuard, SecretsAreFreshRandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const auto s = shell::random_secret();
        // 64 lowercase hex digits, that is 256 bits per secret.
        EXPECT_EQ(s.size(), 64u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(s);
    }
    // Sixteen draws give sixteen different values.
    EXPECT_EQ(seen.size(), 16u);
}

TEST(SenderGuard, RefusesAnUntrustedCallExactlyLikeAnUnknownName) {
    test::TestContext t;
    // A real command, a plugin-style name and a missing name get the same refusal, so the answer
    // does not show which commands exist.
    for (const char* name : {"get_app_version", "plugin:app|version", "no_such_command"}) {
        test::CallProbe refused;
        shell::refuse_call(test::make_call(name, bridge::Json::object(), refused.responder()));
        auto answer = refused.wait();
        // The answer has arrived, and it is an error rather than a result.
        ASSERT_TRUE(answer);
        ASSERT_FALSE(*answer);
        EXPECT_EQ(answer->error(), std::string("Command ") + name + " not found");
    }
    // The bridge's own answer for a name it does not know is the same text.
    auto unknown = test::call_command(t.ctx, "no_such_command");
    // The bridge's own unknown-name error matches the refusal text word for word.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command no_such_command not found");
}

}  // namespace
