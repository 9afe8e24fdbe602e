#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The install root the wizard last installed into, remembered so that a deployment in a folder
// of the user's choice is found again after a restart: by detection, by the search for node and
// OpenClaw, by the gateway's ownership test and by the removal.
//
// The record is the text value "InstallRoot" under HKEY_CURRENT_USER "SOFTWARE\Brenhaven\Vantrix"
// of the registry stand-in (registry.hpp), which replaces its file atomically under a lock.
// It is read afresh at every use and trusted only when it still names an absolute, plain folder
// (no "." or ".." steps, not the file-system root) that holds this program's install tree;
// anything else reads as no record.
namespace vantrix::core {

inline constexpr std::string_view kInstallRootKey = "SOFTWARE\\Brenhaven\\Vantrix";
inline constexpr std::string_view kInstallRootValue = "InstallRoot";
// A longer record is no path this program wrote.
inline constexpr std::size_t kMaxInstallRootBytes = 4096;

// Whether `root` holds the install tree this program makes: a "tools" folder (not a link) with a
// portable Node.js folder in it or OpenClaw's package folder.
bool holds_install_tree(const std::filesystem::path& root);

// The install root of an installation folder the wizard passes: "<R>/tools" for Node.js and
// "<R>/tools/openclaw" for OpenClaw. Nothing for a folder of another shape, a relative one, or one
// with "." or ".." steps.
std::optional<std::filesystem::path> root_of_node_install_dir(const std::filesystem::path& install_dir);
std::optional<std::filesystem::path> root_of_openclaw_install_dir(const std::filesystem::path& install_dir);

// Records `root` as the install root; the error is the cause.
std::expected<void, std::string> remember_install_root(const std::filesystem::path& root);

// The recorded root when the record is sound (see above); nothing otherwise.
std::optional<std::filesystem::path> remembered_install_root();

// Drops the record when it names `root`.
void forget_install_root(const std::filesystem::path& root);

// Whether two paths name the same install root (the same text, or the same existing folder).
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b);

// The remembered root when it is not the default root below `home`; nothing otherwise.
std::optional<std::filesystem::path> chosen_install_root(const std::filesystem::path& home);

// The "tools" folders of this deployment: the chosen root's, then the default root's.
std::vector<std::filesystem::path> deployment_tools_dirs(const std::filesystem::path& home);

}  // namespace vantrix::core
