// The masking rule: every secret masked, wherever and however it is written, and nothing else.
// The case table is shared with the page's own test, so both sides keep one rule.

#include "base/secret_mask.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantrix {
namespace {

TEST(SecretMask, TheSharedCaseTableHoldsBothWays) {
    std::ifstream in(VANTRIX_MASKING_CASES);
    ASSERT_TRUE(in) << VANTRIX_MASKING_CASES;
    std::stringstream text;
    text << in.rdbuf();
    const auto cases = nlohmann::json::parse(text.str());
    ASSERT_TRUE(cases.is_array());
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto secrets = c.at("secrets").get<std::vector<std::string>>();
        const auto masked = core::mask_text(c.at("text").get<std::string>(), secrets);
        EXPECT_EQ(masked, c.at("masked").get<std::string>());
        // Masking what is masked changes nothing: a line masked twice on its way reads the same.
        EXPECT_EQ(core::mask_text(masked, secrets), masked);
    }
}

TEST(SecretMask, NamesOfSecretsByTheirLastWord) {
    struct Case {
        const char* name;
        bool secret;
    };
    const Case cases[] = {
        {"apiKey", true},
        {"api_key", true},
        {"X-Api-Key", true},
        {"OPENAI_API_KEY", true},
        {"signingKey", true},
        {"sessionKey", true},
        {"accessKeyId", true},
        {"APIKey", true},
        {"passphrase", true},
        {"dbPassword", true},
        {"smtpPass", true},
        {"basicAuth", true},
        {"Authorization", true},
        {"Proxy-Authorization", true},
        {"clientSecret", true},
        {"botToken", true},
        {"oauth2Token", true},
        {"tokens", true},
        {"apiKeys", true},
        {"credentials", true},
        {"Cookie", true},
        {"apikey", true},
        {"authtoken", true},
        {"privatekey", true},
        // Alone, these name an entry, a mode or a result as often as a secret.
        {"key", false},
        {"auth", false},
        {"pass", false},
        {"keyId", false},
        // Counts, addresses and other words that merely hold a secret word.
        {"maxTokens", false},
        {"contextTokens", false},
        {"maxtokens", false},
        {"tokenUrl", false},
        {"tokenProvider", false},
        {"keyFile", false},
        {"passwordFile", false},
        {"authMode", false},
        {"hotkey", false},
        {"monkey", false},
        {"Content-Type", false},
        {"X-Title", false},
        {"anthropic-version", false},
        {"secret-input-mode", false},
        {"", false},
        {"--", false},
    };
    for (const auto& c : cases) EXPECT_EQ(core::names_secret(c.name), c.secret) << c.name;
}

TEST(SecretMask, PlacedSecretsAreWhatAnAddressOrAMemberHolds) {
    EXPECT_EQ(core::placed_secrets("https://bob:hunter22@llm.example/v1?key=AIzaXYZ&model=m"),
              (std::vector<std::string>{"hunter22", "AIzaXYZ"}));
    EXPECT_TRUE(core::placed_secrets("https://llm.example/v1").empty());
    EXPECT_TRUE(core::placed_secrets("application/json").empty());
}

// Hostile texts end quickly and mask no more than they should: nothing here grows with the
// square of the text.
TEST(SecretMask, LongTextsOfSeparatorsAndBrokenLines) {
    const std::string colons(200000, ':');
    EXPECT_EQ(core::mask_text(colons, {"sk-0123456789"}), colons);
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "sk-01234\n";
    const auto masked = core::mask_text(lines, {"sk-01234sk-01234"});
    EXPECT_EQ(masked.find("sk-"), std::string::npos);
    const std::string quotes = "\"token\": \"" + std::string(100000, 'a');
    EXPECT_EQ(core::mask_text(quotes), quotes);  // no closing quote within the bound: not a value
}

}  // namespace
}  // namespace vantrix
