#pragma once

#include "bridge/events.hpp"
#include "deployment/openclaw_config.hpp"
#include "platform/process.hpp"

#include <string>
#include <string_view>
#include <vector>

// Text helpers of the gateway and configuration commands.
namespace vantrix::commands::cli {

// The text lower-cased for word searches: ASCII letters, and the two other characters whose
// lower case holds an ASCII letter (the Kelvin sign becomes "k", a capital I with a dot above
// becomes "i" and a combining dot). Other characters stay as they are.
std::string lower_for_search(std::string_view text);

// The text with every occurrence of `secret` replaced by "***"; unchanged for an empty secret.
std::string mask_secret(std::string_view text, std::string_view secret);

// mask_secret for each secret in turn, the longest first (so a secret that holds another is
// masked whole).
std::string mask_secrets(std::string_view text, std::vector<std::string> secrets);

// The secrets that OpenClaw's configuration holds as plain text: every text value whose key
// ends in "apiKey", "api_key", "token", "password" or "secret" (any case), such as the gateway
// token and each provider's API key. Values that are no text (a reference to a secret store)
// name no secret.
std::vector<std::string> config_secrets(const core::ConfigDocument& doc);

// Forwards a finished child's output as "deploy:log" lines: standard output first, then
// standard error, one line per line feed, each freed of escape sequences, with `secret`
// masked, blank lines left out, otherwise as printed.
void forward_output_masked(bridge::EventSink& sink, const platform::RunOutput& output, std::string_view secret);

}  // namespace vantrix::commands::cli
