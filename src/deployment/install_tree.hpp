#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The install tree and OpenClaw's own folder, and the one place where the names of the
// Windows layout map to this system's.
//
//   <home>/bhvopenclaw                     default install root R
//     downloads/                           archives the page saved
//     tools/                               the installDir of silent_install_node
//       node-<...>/                        portable Node.js folder E (the archive's top folder)
//         bin/node, bin/npm, bin/openclaw  Linux: the node folder D is E/bin
//         lib/node_modules/openclaw        npm's global link of the OpenClaw package
//       openclaw/package/openclaw.mjs      the OpenClaw package and its entry script
//   <home>/.openclaw/openclaw.json         OpenClaw's configuration
//
// On Windows E holds node.exe itself (D = E, or E\bin for the Unix layout of an archive),
// npm.cmd and openclaw.cmd sit beside node.exe, and the global package is D\node_modules\openclaw.
// A tree may also lie below a root the user chose in the wizard; the program remembers that root
// (install_root.hpp) and searches it before the default one.
namespace vantrix::core::tree {

inline constexpr std::string_view kInstallRootName = "bhvopenclaw";
inline constexpr std::string_view kDownloadsDir = "downloads";
inline constexpr std::string_view kToolsDir = "tools";
inline constexpr std::string_view kNodeDirPrefix = "node-";
inline constexpr std::string_view kOpenClawDir = "openclaw";
inline constexpr std::string_view kPackageDir = "package";
inline constexpr std::string_view kEntryScript = "openclaw.mjs";
inline constexpr std::string_view kOpenClawHomeDir = ".openclaw";
inline constexpr std::string_view kConfigFileName = "openclaw.json";
inline constexpr std::string_view kModelsFileName = "models.json";
inline constexpr std::uint16_t kDefaultGatewayPort = 18789;

#ifdef _WIN32
inline constexpr std::string_view kNodeExecutable = "node.exe";
inline constexpr std::string_view kNpmLauncher = "npm.cmd";
inline constexpr std::string_view kOpenClawCommand = "openclaw.cmd";
#else
inline constexpr std::string_view kNodeExecutable = "node";
inline constexpr std::string_view kNpmLauncher = "npm";
inline constexpr std::string_view kOpenClawCommand = "openclaw";
#endif

// R = home / "bhvopenclaw", and the folders below it.
std::filesystem::path default_install_root(const std::filesystem::path& home);
std::filesystem::path tools_dir(const std::filesystem::path& home);
std::filesystem::path package_dir(const std::filesystem::path& home);
std::filesystem::path package_entry_script(const std::filesystem::path& home);

// The same folders below any install root R.
std::filesystem::path root_tools_dir(const std::filesystem::path& root);
std::filesystem::path root_downloads_dir(const std::filesystem::path& root);
std::filesystem::path root_package_dir(const std::filesystem::path& root);
std::filesystem::path root_package_entry_script(const std::filesystem::path& root);

// The node folder D of a portable Node.js folder E, when E holds the node executable where
// this system's layout puts it; nothing otherwise.
std::optional<std::filesystem::path> node_dir_of(const std::filesystem::path& portable_dir);

// The node executable of a portable Node.js folder E: E/bin/node (the Unix archives) before
// E/node.exe (the Windows archives); nothing when E holds neither.
std::optional<std::filesystem::path> node_binary_in(const std::filesystem::path& portable_dir);

// The node executable of the first folder in `dir` whose name begins with "node-" (listing
// order) and that holds one (node_binary_in).
std::optional<std::filesystem::path> find_node_binary(const std::filesystem::path& dir);

// A file the installation puts into OpenClaw's folder (tools/openclaw) before it unpacks the
// package there, and removes once npm has completed the package's dependencies: while it is
// there, the package beside it is no finished install (an unpacking, a dependency install or
// the whole program may have ended half-way), and detection does not count it. An install made
// before this file existed has none and counts as it did.
inline constexpr std::string_view kIncompleteMarker = ".vantrix-install-incomplete";
std::filesystem::path incomplete_marker(const std::filesystem::path& openclaw_dir);
// Whether the package folder (tools/openclaw/package, or a link to it) is a finished install:
// the folder that holds it, links resolved, has no incomplete marker.
bool is_package_complete(const std::filesystem::path& package_dir);

// Files in or beside the node folder D.
std::filesystem::path node_executable(const std::filesystem::path& node_dir);
std::filesystem::path npm_launcher(const std::filesystem::path& node_dir);
std::filesystem::path openclaw_command(const std::filesystem::path& node_dir);
// Every command file npm's global install writes for OpenClaw (all of them go on removal).
std::vector<std::filesystem::path> openclaw_command_files(const std::filesystem::path& node_dir);
// npm's global install of the OpenClaw package under the node folder, and its entry script.
std::filesystem::path global_package_dir(const std::filesystem::path& node_dir);
std::filesystem::path global_entry_script(const std::filesystem::path& node_dir);

// <home>/.openclaw, its openclaw.json, and agents/main/agent/models.json.
std::filesystem::path openclaw_home(const std::filesystem::path& home);
std::filesystem::path config_file(const std::filesystem::path& home);
std::filesystem::path models_file(const std::filesystem::path& home);

}  // namespace vantrix::core::tree
