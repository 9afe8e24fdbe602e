/*
 * Finds node and OpenClaw's entry script afresh on each call: first the chosen install root, then
 * the default root under home, and for node, the PATH last. find_portable_node_dir and
 * find_entry_script feed locate_openclaw. openclaw_install_unfinished walks the same roots in the
 * same order, so its answer matches the package the search would take. No state survives a call,
 * and file-system errors give nothing rather than a failure. read_gateway_port reads the
 * configuration through openclaw_config's loader and port rule.
 */
#include "deployment/locate.hpp"

#include "base/path_text.hpp"
#include "deployment/home.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/openclaw_config.hpp"
#include "platform/environment.hpp"

namespace vantrix::core {
namespace fs = std::filesystem;

namespace {

// The node folder of a portable Node.js folder in the tools folder of `root`: the one the root's
// install record names as its node, else the first folder it records as created, else (an install from before the
// record) the first in listing order.
std::optional<fs::path> node_dir_in(const fs::path& root) {
    const fs::path tools = tree::root_tools_dir(root);
    std::error_code ec;
    if (!fs::is_directory(tools, ec)) return std::nullopt;
    // Both layers of the record's result must hold a value. Otherwise the search goes straight to
    // the folder listing below.
    if (auto record = read_install_record(root); record && *record) {
        std::vector<std::string> names;
        if ((*record)->node) names.push_back(*(*record)->node);
        // Each recorded tool path contributes its first step, which is then checked as a folder
        // name directly under tools.
        for (const auto& path : (*record)->tools) names.push_back(recorded_steps(path).front());
        for (const auto& name : names) {
            // A recorded name that is not "node-" prefixed, or is no longer a folder, is skipped.
            // A stale record therefore falls through to later names and then to the listing.
            if (!name.starts_with(tree::kNodeDirPrefix) || !is_folder(tools / name)) continue;
            if (auto dir = tree::node_dir_of(tools / name)) return dir;
        }
    }
    // An error while listing ends the search with nothing, not with a partial result.
    fs::directory_iterator it(tools, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(tree::kNodeDirPrefix)) continue;
        std::error_code dir_ec;
        if (!it->is_directory(dir_ec)) continue;
        if (auto dir = tree::node_dir_of(it->path())) return dir;
    }
    return std::nullopt;
}

}  // namespace

// Without a home folder, the chosen root is still looked up against an empty home path and
// searched. Only the default root is skipped.
std::optional<fs::path> find_portable_node_dir() {
    const auto home = home_dir();
    if (auto chosen = chosen_install_root(home.value_or(fs::path())))
        if (auto dir = node_dir_in(*chosen)) return dir;
    if (!home) return std::nullopt;
    return node_dir_in(tree::default_install_root(*home));
}

// For example, with D "/r/tools/node-v1/bin" and PATH "/usr/bin", the result is
// "/r/tools/node-v1/bin:/usr/bin".
std::string path_with_node_dir() {
    const std::string path = platform::get_env_text("PATH").value_or("");
    const auto dir = find_portable_node_dir();
    if (!dir) return path;
    if (path.empty()) return dir->string();
    return dir->string() + platform::kPathListSeparator + path;
}

std::optional<fs::path> find_node_on_path() {
    const auto path = platform::get_env_text("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const auto end = path->find(platform::kPathListSeparator, start);
        // For example, PATH "/a::/b" yields the entries "/a", "", then "/b". The empty one tests
        // the relative path "node".
        const fs::path entry = path->substr(start, end == std::string::npos ? std::string::npos : end - start);
        const fs::path candidate = tree::node_executable(entry);
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

std::optional<fs::path> find_entry_script() {
    std::error_code ec;
    // exists with an error code answers false on failure. The script's parent folder is then
    // checked for the incomplete marker.
    const auto finished = [&](const fs::path& script) {
        return fs::exists(script, ec) && tree::is_package_complete(script.parent_path());
    };
    const fs::path home = home_dir_or_empty();
    if (auto chosen = chosen_install_root(home); chosen && finished(tree::root_package_entry_script(*chosen)))
        return tree::root_package_entry_script(*chosen);
    // With an empty home this is a relative path, resolved against the working folder.
    if (auto script = tree::package_entry_script(home); finished(script)) return script;
    if (auto dir = find_portable_node_dir(); dir && finished(tree::global_entry_script(*dir)))
        return tree::global_entry_script(*dir);
    return std::nullopt;
}

// Builds the same roots as the search, in the same order. A root with neither a marker nor a
// package does not decide, so the next root is checked.
bool openclaw_install_unfinished() {
    std::vector<fs::path> roots;
    const auto home = home_dir();
    if (auto chosen = chosen_install_root(home.value_or(fs::path()))) roots.push_back(*chosen);
    if (home) roots.push_back(tree::default_install_root(*home));
    // In the order the search takes them: the first root holding a package decides.
    std::error_code ec;
    for (const auto& root : roots) {
        const fs::path package = tree::root_package_dir(root);
        // A missing package folder resolves to tools/openclaw without a marker and counts as
        // complete. It then decides nothing unless the entry script exists.
        if (!tree::is_package_complete(package)) return true;
        if (fs::exists(package / tree::kEntryScript, ec)) return false;
    }
    return false;
}

std::optional<OpenClawLocation> locate_openclaw() {
    std::error_code ec;
    std::optional<fs::path> node;
    // A D whose node executable has gone counts as no D, and PATH is searched instead.
    // find_entry_script looks for D again on its own, so the two answers may come from different
    // searches.
    if (auto dir = find_portable_node_dir(); dir && fs::exists(tree::node_executable(*dir), ec))
        node = tree::node_executable(*dir);
    else
        node = find_node_on_path();
    if (!node) return std::nullopt;

    const auto entry = find_entry_script();
    if (!entry) return std::nullopt;
    return OpenClawLocation{*node, *entry};
}

std::uint16_t read_gateway_port(std::uint16_t default_port) {
    auto doc = load_config_document(tree::config_file(home_dir_or_empty()));
    // Every load failure (missing, unreadable, not UTF-8, not JSON) gives the default, and so does
    // a port that breaks the port rule.
    if (!doc) return default_port;
    return gateway_port(*doc).value_or(default_port);
}

}  // namespace vantrix::core
