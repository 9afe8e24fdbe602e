#pragma once

#include "bridge/command.hpp"
#include "bridge/context.hpp"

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
};

OnboardRequest onboard_request_of(const bridge::Args& args);

// The arguments of `onboard`, in order.
std::vector<std::string> build_onboard_args(const OnboardRequest& request);
// The variable of the child's environment that carries the key, with its value (nothing: the
// variable is removed), for the choices whose key does not go on the command line.
std::optional<std::pair<std::string, std::optional<std::string>>> onboard_key_env(const OnboardRequest& request);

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

bridge::CommandResult run_onboarding(bridge::Context& ctx, const OnboardRequest& request);

}  // namespace vantrix::commands::cli
