#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Well-known folders and the program's own path.
namespace vantrix::platform {

// The name of the private folder, below the temporary folder, that receives self-updates.
inline constexpr std::string_view kSelfUpdateDirName = "openclaw-update";

// The system's temporary folder: $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temp_dir();

// The running executable's full path (/proc/self/exe resolved), or the cause of the failure.
std::expected<std::filesystem::path, std::string> program_path();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (HOME from the password
// database when unset).
std::filesystem::path xdg_config_home();

// Creates `dir` (and missing parents) as a folder only the current user can use: the last
// step is created 0700, an existing folder of ours is narrowed to 0700, and a symbolic link,
// a non-folder or a folder owned by another user is refused, since other users can write to
// the temporary folder and could otherwise plant what the program later writes or runs.
// The error is the cause ("... (os error N)").
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// temp_dir() / "openclaw-update", made private by ensure_private_dir.
std::expected<std::filesystem::path, std::string> self_update_dir();

}  // namespace vantrix::platform
