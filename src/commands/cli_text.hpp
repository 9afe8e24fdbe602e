#pragma once

#include "bridge/events.hpp"
#include "deployment/child_output.hpp"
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

// The text with `secret` and every credential that stands where a credential is written masked
// as "***", by the program's one masking rule (core::mask_text): a secret shorter than
// core::kMinSecretLength characters is masked only in such places.
std::string mask_secret(std::string_view text, std::string_view secret);

// The same with every one of `secrets`.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);

// The secrets that OpenClaw's configuration holds as plain text: every text under a key whose
// name names a secret (core::names_secret: "apiKey", "token", "signingKey", "passphrase",
// "accessKeyId", a header "Authorization" or "X-Api-Key", ...), at any depth below it, in
// objects and lists alike; and in any other text what stands where a credential is written (the
// password of a provider's address). A header's value "<scheme> <credentials>" also gives its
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

// deployment_secrets of the user's home as it stands now; none without an absolute home.
std::vector<std::string> current_deployment_secrets();

// Forwards a finished child's output as "deploy:log" lines: standard output first, then
// standard error, one line per line feed, each freed of escape sequences, each stream masked
// whole (mask_secrets, so a secret broken across lines is masked too), blank lines left out,
// otherwise as printed (trimmed with LineTrim::both_ends).
void forward_output_masked(bridge::EventSink& sink, const platform::RunOutput& output,
                           const std::vector<std::string>& secrets, core::LineTrim trim = core::LineTrim::none);

}  // namespace vantrix::commands::cli
