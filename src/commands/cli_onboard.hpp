#pragma once

#include "bridge/command.hpp"
#include "bridge/context.hpp"
#include "commands/cli_text.hpp"
#include "deployment/openclaw_config.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Non-interactive onboarding: OpenClaw's `onboard` run once with the user's model provider,
// gateway port and daemon choice.
namespace vantrix::commands::cli {

struct OnboardRequest {
    std::string auth_choice;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;       // custom provider only
    std::optional<std::string> model_id;       // custom provider only
    std::optional<std::string> compatibility;  // custom provider only
    std::uint16_t port = 0;
    bool install_daemon = false;
    std::string program;  // openclawBin, else "openclaw"
    // The gateway's bind: loopback for a new configuration; run_onboarding keeps the one an
    // existing configuration chose (kept_gateway_bind).
    std::string gateway_bind = "loopback";
};

OnboardRequest onboard_request_of(const bridge::Args& args);

// The authentication choices onboarding knows how to pass: the page's ("skip" and
// "custom-api-key") and Z.AI's two. `authChoice` becomes part of OpenClaw's command line, so
// any other text is refused before anything runs.
inline constexpr std::string_view kOnboardChoices[] = {"skip", "custom-api-key", "zai-api-key", "zai-coding-cn"};

// The argument error for a choice that is not one of kOnboardChoices; nothing for one that is.
std::optional<std::string> onboard_choice_error(std::string_view auth_choice);

// The bind an existing configuration chose (`openclaw config set gateway.bind lan`), when it is
// one onboarding accepts; loopback otherwise. A model save must not move the gateway back.
std::string kept_gateway_bind(const core::ConfigDocument* doc);

// The model an agent runs with, as OpenClaw resolves it: the agent's own entry
// (`agents.entries.<agent>.model`, a text or an object's `primary`) before the defaults'
// `agents.defaults.model.primary`. A trailing "@<profile>" pins the stored credential it uses.
struct AgentModel {
    std::string primary;  // as written, with the pin when there is one
    bool own_entry = false;
};
std::optional<AgentModel> agent_model(const core::ConfigDocument& doc, std::string_view agent);

// The arguments of `onboard`, in order. The key itself is never among them (onboard_key_env).
std::vector<std::string> build_onboard_args(const OnboardRequest& request);
// The child's environment changes that carry the key, which OpenClaw reads from there when no
// option gives it: a command line is readable by every user of the machine, an environment
// only by its owner. Without a key the variables are removed, so none that the program's own
// environment holds is used. Empty for "skip".
std::vector<platform::EnvChange> onboard_key_env(const OnboardRequest& request);

// The command line as the log shows it: the arguments joined by blanks, the key's text
// replaced by "***" wherever it occurs.
std::string displayed_onboard_line(const std::vector<std::string>& args, const std::optional<std::string>& api_key);

// Whether a failed onboarding saved the configuration and only missed a gateway that is not
// running yet.
bool is_gateway_not_ready(std::string_view stdout_text, std::string_view stderr_text);

// The profile that the newer OpenClaw saved, inactive, when it refused to replace the key of
// a provider in use ("... activate it with:" and "openclaw models auth activate <profile>
// --agent <agent>"), with its agent; nothing when the output is no such refusal.
struct RefusedReplacement {
    std::string profile;
    std::string provider_id;  // the profile's provider, before its ":"
    std::string agent;
};
std::optional<RefusedReplacement> refused_replacement(std::string_view output);

// OpenClaw's cause when onboarding did everything but install its background service
// ("Gateway service install failed: <cause>", on a machine without a user service manager or
// system bus): the cause, up to a few lines, at most kServiceCauseBytes; nothing otherwise.
inline constexpr std::size_t kServiceCauseBytes = 600;
std::optional<std::string> service_install_failure(std::string_view stdout_text, std::string_view stderr_text);
// OpenClaw's own advice beside that failure: its line that begins with "Fix:", cleaned, at
// most kServiceCauseBytes; nothing when it gave none.
std::optional<std::string> service_install_fix(std::string_view stdout_text, std::string_view stderr_text);

// Runs the onboarding. When only the background service could not be installed and the
// configuration was written, the onboarding succeeds without it: the log says
// "⚠️ 后台服务未安装: <cause>" and the answer is {"service_installed": false,
// "service_error": <cause>, "service_fix": <OpenClaw's "Fix:" line or null>} in place of true. A gateway on the old
// port is ended first, as one gateway lifecycle step; OpenClaw's own run then goes on without the lifecycle lock,
// within `limits.onboard` (and the configuration command of a second onboarding within `limits.config_patch`), so a
// hung child never holds a start or a stop. The key, and every secret of OpenClaw's files before and after the run, are
// masked in every line, the answer and the "deploy:error" event.
bridge::CommandResult run_onboarding(bridge::Context& ctx, const OnboardRequest& request, const CliLimits& limits = {});

// A seam for tests: how often a line says that a save still waits for OpenClaw (10 s; a zero
// puts the default back).
void set_save_heartbeat_for_tests(std::chrono::milliseconds interval);

}  // namespace vantrix::commands::cli
