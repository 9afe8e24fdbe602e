#pragma once

#include "base/log_line.hpp"
#include "platform/registry.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The user's PATH: the value "Path" of HKEY_CURRENT_USER "Environment" in the registry
// stand-in (platform/registry.hpp), a list of folders separated by the system's list
// separator (":" here). Consoles opened later get it through the announcement below; the
// program's own PATH is changed directly.
namespace vantrix::core {

inline constexpr std::string_view kEnvironmentKey = "Environment";
inline constexpr std::string_view kPathValueName = "Path";

// The user PATH value as stored.
struct UserPath {
    std::string text;                                // empty when the value does not exist
    platform::RegType type = platform::RegType::sz;  // the type it is written back with
};

struct UserPathError {
    // not_text: the value exists but is neither REG_SZ nor REG_EXPAND_SZ; it is never
    // replaced by a list of folders. unreadable: the stand-in cannot be read.
    enum class Kind { unreadable, not_text } kind;
    std::string cause;
};

// Reads the value. A missing value is the empty text of type REG_SZ.
std::expected<UserPath, UserPathError> read_user_path();

// Writes the value back with the type it was read with (REG_EXPAND_SZ stays expandable and
// its %NAME% references stay unexpanded). The error is the cause.
std::expected<void, std::string> write_user_path(const UserPath& value);

// The entries of a PATH-like list, split at every separator (empty entries included).
std::vector<std::string> split_path_list(std::string_view list);
std::string join_path_list(const std::vector<std::string>& entries);

// Whether an entry names the folder: both without white space at their ends and without
// trailing "/", compared exactly (this system's paths are case-sensitive). References are
// not expanded.
bool entry_names_folder(std::string_view entry, std::string_view folder);

// Tells the user's session that the PATH changed: rewrites the session environment file
// (environment_file()) from the stored value, or removes it when the value is empty.
// Best effort: a failure changes nothing else. Answers whether the file now matches the value.
bool announce_environment_change();

// $XDG_CONFIG_HOME/environment.d/60-vantrix-path.conf, read by the user's systemd session.
std::filesystem::path environment_file();

// The file's content for one stored value: one PATH line that appends the entries to the
// session's PATH; empty when there is nothing to add.
std::string environment_file_text(const UserPath& value);

// The folder as the system names it (links resolved), so the user PATH gets one spelling of
// it however the caller wrote it; the text as given when that fails.
std::string canonical_folder_text(const std::filesystem::path& folder);

// Appends `folder` to the user PATH unless an entry already names it, and puts it at the
// front of the program's own PATH unless one of its entries names it. Answers true when the
// user PATH was changed, false when it already held the folder; sends one line to `log`
// either way. The errors are "打开注册表 HKCU\Environment 失败: " or "写入注册表 PATH 失败: "
// with the cause; then no line of that edit is sent and the program's PATH is left alone.
// Either way the folder's commands are then linked where a terminal finds them
// (command_links.hpp), with the lines that says.
std::expected<bool, std::string> add_to_user_path(const LogLine& log, std::string_view folder);

}  // namespace vantrix::core
