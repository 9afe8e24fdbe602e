#pragma once

#include "app/settings.hpp"
#include "bridge/args.hpp"
#include "bridge/command.hpp"
#include "bridge/json.hpp"

#include <expected>
#include <string>
#include <string_view>

// What crosses between the shell and the page, written as JSON by the shell and never
// pasted into script text.
namespace vantrix::shell {

// {"ok": <value>} or {"error": "<text>"}. Invalid UTF-8 becomes U+FFFD.
std::string frame_answer(const bridge::CommandResult& result);

// One server-sent event: "event: <name>" and one "data:" line per line of the payload.
std::string sse_event(std::string_view name, std::string_view payload_json);

// One call as the window's page sends it: {"cmd": <name>, "args": <value>, "nonce": <text>}.
struct PageMessage {
    std::string command;
    bridge::Payload args;
    std::string nonce;
};
std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

// The settings the page reads before its own scripts run (service addresses).
bridge::Json page_settings(const core::Settings& settings);

// A classic script that defines them as the read-only object window.__VANTRIX_SETTINGS__.
// The JSON travels as a string literal that the script parses.
std::string settings_script(const core::Settings& settings);

inline constexpr std::string_view kSettingsScriptPath = "/vantrix-settings.js";

}  // namespace vantrix::shell
