/*
 * Builds the paths of the install tree and of OpenClaw's home folder, and probes the disk for a
 * portable Node.js folder and for the package's incomplete marker. The home-based functions pass
 * through default_install_root to the root-based ones, so both always give the same layout below a
 * root. The probes never report file-system errors: a failed check counts as an absent file, so
 * the answer is nothing or false.
 */
#include "deployment/install_tree.hpp"

#include "base/path_text.hpp"

namespace vantrix::core::tree {
namespace fs = std::filesystem;

// For example, home "/home/u" gives "/home/u/bhvopenclaw".
fs::path default_install_root(const fs::path& home) { return home / kInstallRootName; }
fs::path tools_dir(const fs::path& home) { return root_tools_dir(default_install_root(home)); }
fs::path package_dir(const fs::path& home) { return root_package_dir(default_install_root(home)); }
fs::path package_entry_script(const fs::path& home) { return root_package_entry_script(default_install_root(home)); }

fs::path root_tools_dir(const fs::path& root) { return root / kToolsDir; }
fs::path root_downloads_dir(const fs::path& root) { return root / kDownloadsDir; }
// For example, root R gives R/tools/openclaw/package. The marker that is_package_complete checks
// lies one level up, in R/tools/openclaw.
fs::path root_package_dir(const fs::path& root) { return root_tools_dir(root) / kOpenClawDir / kPackageDir; }
fs::path root_package_entry_script(const fs::path& root) { return root_package_dir(root) / kEntryScript; }

// On Windows, E/bin/node without ".exe" covers an archive in the Unix layout, and then D is E/bin.
// An error from exists counts as no file.
std::optional<fs::path> node_dir_of(const fs::path& portable_dir) {
    std::error_code ec;
#ifdef _WIN32
    if (fs::exists(portable_dir / kNodeExecutable, ec)) return portable_dir;
    if (fs::exists(portable_dir / "bin" / "node", ec)) return portable_dir / "bin";
#else
    if (fs::exists(portable_dir / "bin" / kNodeExecutable, ec)) return portable_dir / "bin";
#endif
    return std::nullopt;
}

// Both layouts are tried on every system, unlike node_dir_of, which checks only this system's
// layout.
std::optional<fs::path> node_binary_in(const fs::path& portable_dir) {
    for (const fs::path& candidate : {portable_dir / "bin" / "node", portable_dir / "node.exe"})
        if (path_exists(candidate)) return candidate;
    return std::nullopt;
}

// An error opening the folder or moving to the next entry ends the search with nothing, even when
// a later entry would have matched. is_directory follows links, so a link to a folder counts as a
// folder.
std::optional<fs::path> find_node_binary(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        if (!it->path().filename().string().starts_with(kNodeDirPrefix)) continue;
        std::error_code dir_ec;
        if (!fs::is_directory(it->path(), dir_ec)) continue;
        if (auto node = node_binary_in(it->path())) return node;
    }
    return std::nullopt;
}

fs::path incomplete_marker(const fs::path& openclaw_dir) { return openclaw_dir / kIncompleteMarker; }

bool is_package_complete(const fs::path& package_dir) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(package_dir, ec);
    // Resolving links judges a linked package by the folder that really holds it. If resolving
    // fails, the path is used as given. For example, R/tools/openclaw/package gives
    // R/tools/openclaw.
    const fs::path holder = (ec ? package_dir : real).parent_path();
    // The marker itself is never followed: a link there counts as the marker.
    return fs::symlink_status(incomplete_marker(holder), ec).type() == fs::file_type::not_found;
}

fs::path node_executable(const fs::path& node_dir) { return node_dir / kNodeExecutable; }
fs::path npm_launcher(const fs::path& node_dir) { return node_dir / kNpmLauncher; }
fs::path openclaw_command(const fs::path& node_dir) { return node_dir / kOpenClawCommand; }

std::vector<fs::path> openclaw_command_files(const fs::path& node_dir) {
#ifdef _WIN32
    return {node_dir / "openclaw", node_dir / "openclaw.cmd", node_dir / "openclaw.ps1"};
#else
    return {node_dir / "openclaw"};
#endif
}

fs::path global_package_dir(const fs::path& node_dir) {
#ifdef _WIN32
    return node_dir / "node_modules" / "openclaw";
#else
    // npm's prefix is the folder above bin.
    const fs::path dir = node_dir.has_filename() ? node_dir : node_dir.parent_path();
    return dir.parent_path() / "lib" / "node_modules" / "openclaw";
#endif
}

fs::path global_entry_script(const fs::path& node_dir) { return global_package_dir(node_dir) / kEntryScript; }

fs::path openclaw_home(const fs::path& home) { return home / kOpenClawHomeDir; }
fs::path config_file(const fs::path& home) { return openclaw_home(home) / kConfigFileName; }
fs::path models_file(const fs::path& home) {
    return openclaw_home(home) / "agents" / "main" / "agent" / kModelsFileName;
}

}  // namespace vantrix::core::tree
