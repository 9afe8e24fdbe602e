#pragma once

#include "bridge/events.hpp"
#include "platform/process.hpp"

#include <string>
#include <string_view>

// Text helpers of the gateway and configuration commands.
namespace vantrix::commands::cli {

// The text lower-cased for word searches: ASCII letters, and the two other characters whose
// lower case holds an ASCII letter (the Kelvin sign becomes "k", a capital I with a dot above
// becomes "i" and a combining dot). Other characters stay as they are.
std::string lower_for_search(std::string_view text);

// The text with every occurrence of `secret` replaced by "***"; unchanged for an empty secret.
std::string mask_secret(std::string_view text, std::string_view secret);

// Forwards a finished child's output as "deploy:log" lines: standard output first, then
// standard error, one line per line feed, each freed of escape sequences, with `secret`
// masked, blank lines left out, otherwise as printed.
void forward_output_masked(bridge::EventSink& sink, const platform::RunOutput& output, std::string_view secret);

}  // namespace vantrix::commands::cli
