#include "deployment/process_scan.hpp"

#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"

#include <algorithm>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpenClawTitle = "openclaw";

// Both spellings of a folder: as given and with its links resolved.
std::vector<fs::path> spellings(const fs::path& root) {
    std::vector<fs::path> out{root.lexically_normal()};
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    if (!ec && real != out.front()) out.push_back(real);
    return out;
}

bool below(const fs::path& p, const std::vector<fs::path>& roots) {
    const std::string s = p.lexically_normal().string();
    for (const auto& r : roots) {
        std::string prefix = r.string();
        if (!prefix.ends_with('/')) prefix += '/';
        if (s.starts_with(prefix)) return true;
    }
    return false;
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : real;
}

// The script arguments of a node: the arguments that are not options, taken from its working
// folder when relative. A process that renamed itself has none.
std::vector<fs::path> script_arguments(const ProcessInfo& process) {
    std::vector<fs::path> out;
    for (std::size_t i = 1; i < process.args.size(); ++i) {
        const std::string& arg = process.args[i];
        if (arg.empty() || arg.starts_with('-')) continue;
        fs::path script = arg;
        if (script.is_relative()) {
            if (process.cwd.empty()) continue;
            script = process.cwd / script;
        }
        out.push_back(std::move(script));
    }
    return out;
}

// OpenClaw's own process titles begin with its name; a renamed process pads the rest.
bool has_openclaw_title(const ProcessInfo& process) {
    if (process.args.empty()) return false;
    std::string_view title = process.args.front();
    while (!title.empty() && (title.back() == ' ' || title.back() == '\0')) title.remove_suffix(1);
    return title == kOpenClawTitle || title.starts_with(std::string(kOpenClawTitle) + "-");
}

}  // namespace

bool is_deployment_openclaw(const ProcessInfo& process, const fs::path& home) {
    if (process.exe.filename() != tree::kNodeExecutable) return false;
    std::vector<fs::path> roots;
    for (const auto& tools : deployment_tools_dirs(home))
        for (auto& spelling : spellings(tools)) roots.push_back(std::move(spelling));
    // Any node: without a node in the tools folder the deployment runs on the one on the PATH.
    for (const auto& script : script_arguments(process)) {
        for (const auto& spelling : {resolved(script), script.lexically_normal()})
            if (spelling.filename() == tree::kEntryScript && below(spelling, roots)) return true;
    }
    // A renamed process shows no script: only the tools folder's own node tells it apart then.
    return below(process.exe, roots) && has_openclaw_title(process);
}

bool is_node_running_from(const ProcessInfo& process, const fs::path& root) {
    if (process.exe.filename() != tree::kNodeExecutable) return false;
    const auto roots = spellings(root);
    if (below(process.exe, roots)) return true;
    const auto scripts = script_arguments(process);
    return std::any_of(scripts.begin(), scripts.end(),
                       [&](const fs::path& script) { return below(resolved(script), roots) || below(script, roots); });
}

bool runs_from(const ProcessInfo& process, const fs::path& root) {
    if (!process.exe.empty() && below(process.exe, spellings(root))) return true;
    return is_node_running_from(process, root);
}

std::vector<std::uint32_t> descendants_of(std::uint32_t pid, const std::vector<ProcessInfo>& all) {
    std::vector<std::uint32_t> out;
    auto known = [&](std::uint32_t p) { return p == pid || std::find(out.begin(), out.end(), p) != out.end(); };
    // Breadth first over the parent links; a bounded number of rounds, since the table was
    // read at one moment and holds no cycles, but a malformed one must not loop.
    for (std::size_t round = 0; round <= all.size(); ++round) {
        bool grew = false;
        for (const auto& p : all)
            if (!known(p.pid) && known(p.ppid)) {
                out.push_back(p.pid);
                grew = true;
            }
        if (!grew) break;
    }
    // Children whose parent ended were handed to another parent, but keep the session.
    for (const auto& p : all)
        if (p.sid == pid && !known(p.pid)) out.push_back(p.pid);
    return out;
}

std::string process_label(const ProcessInfo& process, std::size_t limit) {
    std::string label;
    for (std::string_view arg : process.args) {
        // A process that set its own title (as the gateway does) pads the rest with blanks.
        while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\0')) arg.remove_suffix(1);
        if (arg.empty()) continue;
        if (!label.empty()) label += ' ';
        label += arg;
    }
    if (label.empty()) label = process.exe.string();
    if (label.size() <= limit) return label;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    return label.substr(0, cut) + "…";
}

}  // namespace vantrix::core
