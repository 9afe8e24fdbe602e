#pragma once

#include "base/log_line.hpp"
#include "platform/process.hpp"

#include <string>
#include <string_view>
#include <vector>

// A child's output on its way to the page as "deploy:log" lines.
namespace vantrix::core {

// Removes terminal escape sequences: ESC "[" and everything up to and including the next
// ASCII letter (or to the end); an ESC before any other character, or at the end, alone.
std::string strip_ansi(std::string_view text);

// True when the text is only Unicode white space (or empty).
bool is_blank(std::string_view text);

// strip_ansi, then the cleaned text to `log` unless it is blank; the line itself is handed on
// as cleaned, not trimmed.
void emit_clean_log(const LogLine& log, std::string_view text);

// The text split at line feeds, a carriage return before a feed dropped.
std::vector<std::string_view> split_output_lines(std::string_view text);

enum class LineTrim { none, both_ends };

// Forwards a finished child's output: standard output first, then standard error, line by
// line through emit_clean_log; with LineTrim::both_ends each cleaned line is sent trimmed.
void forward_child_output(const LogLine& log, const platform::RunOutput& output, LineTrim trim = LineTrim::none);

// The text without white space (Unicode) at both ends.
std::string_view trim_blank(std::string_view text);

}  // namespace vantrix::core
