#pragma once

#include <expected>
#include <filesystem>
#include <string>

// Starting the program at log-on: the per-user XDG autostart entry
// $XDG_CONFIG_HOME/autostart/vantrix.desktop, whose Exec line is the program's path in
// double quotes.
namespace vantrix::platform {

std::filesystem::path autostart_entry_path();

// True when the entry exists, reads as a desktop entry with a command, and is not switched
// off (Hidden=true, X-GNOME-Autostart-enabled=false). Every problem reads as off.
bool autostart_entry_enabled();

// Creates the autostart folder when it is missing. The error is the cause.
std::expected<void, std::string> open_autostart_folder();

// Writes (or rewrites) the entry for `program`. The error is the cause.
std::expected<void, std::string> write_autostart_entry(const std::filesystem::path& program);

// Removes the entry; answers whether there was one. Failures are ignored by the caller.
bool remove_autostart_entry();

// The desktop-entry line "Exec=..." value for one program path: the path quoted as the
// Exec key's rules require, then escaped as a desktop-entry string.
std::string desktop_exec_value(const std::string& program);

}  // namespace vantrix::platform
