/*
 * Keeps the user PATH value stored under the current user's "Environment" key and mirrors it into
 * a session environment file. read_user_path and write_user_path move the text together with its
 * type. The list helpers split, join and match entries. environment_file_text turns a stored value
 * into one PATH assignment, which announce_environment_change writes or removes. add_to_user_path
 * reads the value, appends the folder when no entry names it, writes it back, puts the folder at
 * the front of the program's own PATH, refreshes the session file, and then links the folder's
 * commands whatever the outcome.
 */
#include "deployment/user_path.hpp"

#include "base/path_text.hpp"

#include "deployment/child_output.hpp"
#include "deployment/command_links.hpp"

#include "platform/environment.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>
#include <system_error>

namespace vantrix::core {
namespace {

using platform::Hive;
using platform::kPathListSeparator;
using platform::RegType;

constexpr std::string_view kEnvironmentDir = "environment.d";
constexpr std::string_view kEnvironmentFileName = "60-vantrix-path.conf";
constexpr std::string_view kOpenKeyFailed = "打开注册表 HKCU\\Environment 失败: ";
constexpr std::string_view kWriteFailed = "写入注册表 PATH 失败: ";

// Without trailing "/" (the root folder stays "/").
std::string_view without_trailing_slashes(std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return s;
}

// True when any entry names the folder by entry_names_folder, so "/opt/x" is not found in a list
// holding only "/opt/xy". An empty list splits into one empty entry, which never matches.
bool path_list_names(std::string_view list, std::string_view folder) {
    for (const auto& entry : split_path_list(list))
        if (entry_names_folder(entry, folder)) return true;
    return false;
}

// One entry as the session file writes it: "\", "$", quotes and blanks are escaped; in an
// expandable value a %NAME% reference becomes ${NAME}.
std::string session_entry(std::string_view entry, bool expandable) {
    std::string out;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        // Only in an expandable value is "%HOME%/bin" turned into "${HOME}/bin". A "%" with no
        // closing "%", or one whose name holds other characters such as "%A B%", falls through and
        // is copied as a plain, unescaped character.
        if (expandable && c == '%') {
            const auto close = entry.find('%', i + 1);
            const auto name = close == std::string_view::npos ? std::string_view() : entry.substr(i + 1, close - i - 1);
            const bool plain_name =
                !name.empty() &&
                name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                    std::string_view::npos;
            if (plain_name) {
                out += "${";
                out += name;
                out += '}';
                // Moves i onto the closing '%'; the loop's ++i then steps past it.
                i = close;
                continue;
            }
        }
        if (c == '\\' || c == '$' || c == '"' || c == '\'' || c == ' ' || c == '\t') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Yields at least one entry: "" gives {""}, "a::b" gives {"a","","b"} and "a:" gives {"a",""}. So
// join_path_list of the result gives back the same text.
std::vector<std::string> split_path_list(std::string_view list) {
    std::vector<std::string> out;
    for (;;) {
        const auto sep = list.find(kPathListSeparator);
        out.emplace_back(list.substr(0, sep));
        if (sep == std::string_view::npos) break;
        list.remove_prefix(sep + 1);
    }
    return out;
}

std::string join_path_list(const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += kPathListSeparator;
        out += entries[i];
    }
    return out;
}

bool entry_names_folder(std::string_view entry, std::string_view folder) {
    // Only the entry is trimmed of blanks; both sides lose trailing slashes, so "/opt/x/ " names
    // "/opt/x". An empty entry never names anything, not even an empty folder.
    const auto a = without_trailing_slashes(trim_blank(entry));
    return !a.empty() && a == without_trailing_slashes(folder);
}

std::expected<UserPath, UserPathError> read_user_path() {
    auto value = platform::read_reg_value(Hive::current_user, kEnvironmentKey, kPathValueName);
    // The outer error is a failed read; the inner optional being empty means the value does not
    // exist.
    if (!value) return std::unexpected(UserPathError{UserPathError::Kind::unreadable, value.error()});
    if (!*value) return UserPath{};
    // text() gives nothing for a type that is not text, which becomes not_text carrying the type's
    // name.
    const auto* text = (*value)->text();
    if (!text)
        return std::unexpected(
            UserPathError{UserPathError::Kind::not_text,
                          fmt::format("{} 不是文本值 ({})", kPathValueName, platform::reg_type_name((*value)->type))});
    return UserPath{*text, (*value)->type};
}

std::expected<void, std::string> write_user_path(const UserPath& value) {
    // Any type other than expand_sz is written as a plain string value.
    const auto reg = value.type == RegType::expand_sz ? platform::RegValue::expand_sz(value.text)
                                                      : platform::RegValue::sz(value.text);
    return platform::write_reg_value(Hive::current_user, kEnvironmentKey, kPathValueName, reg);
}

std::filesystem::path environment_file() {
    return platform::xdg_config_home() / kEnvironmentDir / kEnvironmentFileName;
}

std::string environment_file_text(const UserPath& value) {
    std::string entries;
    for (const auto& entry : split_path_list(value.text)) {
        // A line break would end the assignment; such an entry cannot be given to a session.
        if (trim_blank(entry).empty() || entry.find_first_of("\r\n") != std::string::npos) continue;
        if (!entries.empty()) entries += kPathListSeparator;
        entries += session_entry(entry, value.type == RegType::expand_sz);
    }
    // An empty result is what announce_environment_change takes as the signal to remove the file.
    if (entries.empty()) return {};
    return fmt::format(
        "# Written by Vantrix from the user PATH it keeps; changes here are replaced.\n"
        "PATH=${{PATH}}{}{}\n",
        kPathListSeparator, entries);
}

bool announce_environment_change() {
    const auto value = read_user_path();
    // An unreadable value leaves any existing file untouched.
    if (!value) return false;
    const auto file = environment_file();
    const auto text = environment_file_text(*value);
    std::error_code ec;
    if (text.empty()) {
        // Removing a file that does not exist sets no error, so that case also counts as matching.
        std::filesystem::remove(file, ec);
        return !ec;
    }
    // A failure here is not checked on its own; it surfaces as a failed write on the next line.
    std::filesystem::create_directories(file.parent_path(), ec);
    return platform::write_file_atomic(file, text).has_value();
}

std::string canonical_folder_text(const std::filesystem::path& folder) {
    // real_path needs the path to exist; otherwise the text is taken from the folder exactly as
    // given.
    const auto real = platform::real_path(folder);
    return platform::utf8_lossy(real ? real->native() : folder.native());
}

namespace {

// The stored user PATH and the program's own: the edit that Windows makes in its registry.
std::expected<bool, std::string> add_to_stored_path(const LogLine& log, std::string_view folder) {
    auto value = read_user_path();
    if (!value) {
        // A value that is not text is reported with the write-failure label, since it is never
        // replaced.
        const auto label = value.error().kind == UserPathError::Kind::unreadable ? kOpenKeyFailed : kWriteFailed;
        return std::unexpected(fmt::format("{}{}", label, value.error().cause));
    }

    // When the folder is already there, nothing is written and the program's PATH is left as it
    // is.
    if (path_list_names(value->text, folder)) {
        log(fmt::format("PATH 中已包含 {}，无需重复添加", folder));
        return false;
    }

    // Trailing separators are dropped so that "/usr/bin::" plus "/opt/f" gives "/usr/bin:/opt/f"
    // and no empty entry, which would name the working folder. An empty old value gives the folder
    // alone.
    std::string_view old = value->text;
    while (!old.empty() && old.back() == kPathListSeparator) old.remove_suffix(1);
    UserPath next{old.empty() ? std::string(folder) : fmt::format("{}{}{}", old, kPathListSeparator, folder),
                  value->type};
    // A failed write returns before the program's PATH or the session file is touched.
    if (auto written = write_user_path(next); !written)
        return std::unexpected(fmt::format("{}{}", kWriteFailed, written.error()));

    // Entry by entry, so a longer folder that merely begins with this one does not count.
    platform::prepend_to_program_path(folder, path_list_names);
    // What a session reads of it is the environment file, at its next start; a terminal reads
    // neither, so the line says no more than that.
    if (announce_environment_change())
        log(fmt::format("已将 {} 写入用户 PATH 设置（{}，systemd 用户会话下次登录时读取）✅", folder,
                        path_text(environment_file())));
    else
        log(fmt::format("已将 {} 写入用户 PATH 设置 ✅", folder));
    return true;
}

}  // namespace

std::expected<bool, std::string> add_to_user_path(const LogLine& log, std::string_view folder) {
    auto stored = add_to_stored_path(log, folder);
    // What a console, an SSH login and a new terminal find: the commands in the user's own
    // command folder, whatever became of the stored value.
    link_deployment_commands(log, std::filesystem::path(folder));
    // The edit's answer or error is returned as it was before linking; the linking step does not
    // alter it.
    return stored;
}

}  // namespace vantrix::core
