#pragma once

#include "bridge/events.hpp"
#include "deployment/openclaw_config.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Text helpers of the gateway and configuration commands, and the time limits of OpenClaw's
// command-line runs.
namespace vantrix::commands::cli {

// The time limits of OpenClaw's command-line runs, sized for a busy two-core machine (the first
// onboarding after an install took up to 50 s on an idle one, the doctor 83 s on a loaded one).
// A run that passes its limit is ended with its whole process group. The commands use these
// defaults; tests pass short ones.
struct CliLimits {
    std::chrono::milliseconds onboard{std::chrono::minutes(5)};
    std::chrono::milliseconds version{std::chrono::seconds(90)};
    std::chrono::milliseconds doctor{std::chrono::minutes(2)};
    std::chrono::milliseconds config_patch{std::chrono::minutes(2)};
    std::chrono::milliseconds models_auth{std::chrono::minutes(2)};
    // `gateway install --force`: writes the service's unit and starts it.
    std::chrono::milliseconds service_install{std::chrono::minutes(2)};
};

// The options of a run within `limit`.
platform::RunOptions within(std::chrono::milliseconds limit);

// "openclaw <what> 超过 N 秒未结束，已终止": a run that its limit ended.
std::string cli_timed_out_text(std::string_view what, std::chrono::milliseconds limit);

// The text lower-cased for word searches: ASCII letters, and the two other characters whose
// lower case holds an ASCII letter (the Kelvin sign becomes "k", a capital I with a dot above
// becomes "i" and a combining dot). Other characters stay as they are.
std::string lower_for_search(std::string_view text);

// The text with every occurrence of `secret` replaced by "***"; unchanged for an empty secret.
std::string mask_secret(std::string_view text, std::string_view secret);

// mask_secret for each secret in turn, the longest first (so a secret that holds another is
// masked whole).
std::string mask_secrets(std::string_view text, std::vector<std::string> secrets);

// The secrets that OpenClaw's configuration holds as plain text: every text under a key whose
// name (any case, a final "s" aside) ends in "apiKey", "api_key", "api-key", "token",
// "password", "secret", "privateKey", "private_key" or "credential", or under a "headers"
// object, at any depth below it, in objects and lists alike; such as the gateway token, each
// provider's API key and its headers. A header's value "<scheme> <credentials>" also gives its
// credentials alone. A reference to a secret store ({"source": "env"|"file"|"exec", ...}) names
// no secret.
std::vector<std::string> config_secrets(const core::ConfigDocument& doc);

// The same for one of OpenClaw's credential stores (an agent's auth-profiles.json): the names
// above, and the profiles' "key", "access" and "refresh".
std::vector<std::string> auth_profile_secrets(const core::ConfigDocument& doc);

// Every secret of the OpenClaw of `home` as the files stand now: those of openclaw.json, and
// of auth-profiles.json and models.json in agents/<agent>/agent/ (at most kSecretAgents
// agents; files above kSecretFileBytes, or unreadable, are left out).
inline constexpr std::size_t kSecretAgents = 64;
inline constexpr std::size_t kSecretFileBytes = 4 * 1024 * 1024;
std::vector<std::string> deployment_secrets(const std::filesystem::path& home);

// Forwards a finished child's output as "deploy:log" lines: standard output first, then
// standard error, one line per line feed, each freed of escape sequences, with each of
// `secrets` masked (mask_secrets), blank lines left out, otherwise as printed.
void forward_output_masked(bridge::EventSink& sink, const platform::RunOutput& output,
                           const std::vector<std::string>& secrets);

}  // namespace vantrix::commands::cli
