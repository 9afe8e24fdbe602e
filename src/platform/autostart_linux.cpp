/*
 * Reads, writes and removes the per-user autostart desktop entry. autostart_entry_enabled scans
 * the file line by line and only looks at keys inside the [Desktop Entry] group.
 * write_autostart_entry builds the whole file, quoting the program path through
 * desktop_exec_value, and writes it atomically. open_autostart_folder only creates the folder that
 * holds the entry.
 */
#include "platform/autostart.hpp"

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

#include <unistd.h>
#include <string_view>

namespace vantrix::platform {
namespace {

constexpr std::string_view kEntryFile = "vantrix.desktop";
// The entry is a few lines; a file far larger, or no regular file, is no entry of ours.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
constexpr std::string_view kGroup = "[Desktop Entry]";

// Strips '\r' as well, so a file with CRLF line ends reads like one with LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::filesystem::path autostart_entry_path() { return xdg_config_home() / "autostart" / kEntryFile; }

bool autostart_entry_enabled() {
    // A missing, unreadable, oversized or non-UTF-8 file reads as off.
    auto text = read_regular_file(autostart_entry_path(), kMaxEntryBytes);
    if (!text || !is_valid_utf8(*text)) return false;
    bool in_group = false, has_exec = false, off = false;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = trim(rest.substr(0, nl));
        // A last line without a newline is still examined.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header stops key reading until "[Desktop Entry]" appears again.
            in_group = line == kGroup;
            continue;
        }
        if (!in_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, eq));
        const auto value = trim(line.substr(eq + 1));
        // A later Exec line replaces an earlier one; an empty "Exec=" turns has_exec back off.
        if (key == "Exec") has_exec = !value.empty();
        // Compared exactly, so "Hidden=True" does not switch the entry off.
        if (key == "Hidden" && value == "true") off = true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") off = true;
    }
    return has_exec && !off;
}

std::expected<void, std::string> open_autostart_folder() {
    std::error_code ec;
    std::filesystem::create_directories(autostart_entry_path().parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
}

std::string desktop_exec_value(const std::string& program) {
    // The Exec key's own quoting: inside double quotes, " ` $ and \ take a backslash, and a
    // literal % is doubled.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // For example, "50%" becomes "50%%".
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Then the string escapes of every desktop-entry value, so no character of the path can
    // end the line or start another key.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            // This doubles the backslashes the first pass added as well: the path /a"b becomes
            // "/a\\"b" in the file, which string unescaping turns back into the "/a\"b" the Exec
            // quoting needs.
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::expected<void, std::string> write_autostart_entry(const std::filesystem::path& program) {
    // The written entry always carries X-GNOME-Autostart-enabled=true, so autostart_entry_enabled
    // reads it as on.
    const std::string text = std::string(kGroup) +
                             "\n"
                             "Type=Application\n"
                             "Name=Vantrix\n"
                             "Exec=" +
                             desktop_exec_value(program.string()) +
                             "\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    return write_file_atomic(autostart_entry_path(), text, 0644);
}

// False both when no entry existed and when unlink failed.
bool remove_autostart_entry() { return ::unlink(autostart_entry_path().c_str()) == 0; }

}  // namespace vantrix::platform
