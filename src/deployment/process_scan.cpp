#include "deployment/process_scan.hpp"

#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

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

// A script argument, taken from the process's working folder when relative; nothing when that
// folder cannot be read.
std::optional<fs::path> from_cwd(const ProcessInfo& process, const std::string& arg) {
    fs::path script = arg;
    if (script.is_relative()) {
        if (process.cwd.empty()) return std::nullopt;
        script = process.cwd / script;
    }
    return script;
}

// Node's options that take their value as the next argument ("-r mod", "--import mod"): every
// option that node 24's `node --help` shows with a required value ("--name=..."), the aliases it
// names beside them, and those of node 22 that node 24 dropped. Options with an optional value
// ("--inspect[=port]") take it only as "--name=value"; an option written "--name=value" carries
// its own. V8's own options take no separate value that a gateway's command line would use.
constexpr std::string_view kValueOptions[] = {
    "-C",
    "--conditions",
    "-r",
    "--require",
    "--import",
    "--loader",
    "--experimental-loader",
    "--allow-fs-read",
    "--allow-fs-write",
    "--build-snapshot-config",
    "--cpu-prof-dir",
    "--cpu-prof-interval",
    "--cpu-prof-name",
    "--diagnostic-dir",
    "--disable-proto",
    "--disable-warning",
    "--dns-result-order",
    "--env-file",
    "--env-file-if-exists",
    "--experimental-config-file",
    "--config-file",
    "--experimental-package-map",
    "--experimental-sea-config",
    "--experimental-test-tag-filter",
    "--experimental-test-isolation",
    "--test-isolation",
    "--heap-prof-dir",
    "--heap-prof-interval",
    "--heap-prof-name",
    "--heapsnapshot-near-heap-limit",
    "--heapsnapshot-signal",
    "--icu-data-dir",
    "--input-type",
    "--inspect-port",
    "--debug-port",
    "--inspect-publish-uid",
    "--localstorage-file",
    "--max-http-header-size",
    "--max-old-space-size-percentage",
    "--network-family-autoselection-attempt-timeout",
    "--openssl-config",
    "--redirect-warnings",
    "--report-dir",
    "--report-directory",
    "--report-filename",
    "--report-signal",
    "--run",
    "--secure-heap",
    "--secure-heap-min",
    "--snapshot-blob",
    "--test-concurrency",
    "--test-coverage-branches",
    "--test-coverage-exclude",
    "--test-coverage-functions",
    "--test-coverage-include",
    "--test-coverage-lines",
    "--test-global-setup",
    "--test-name-pattern",
    "--test-random-seed",
    "--test-reporter",
    "--test-reporter-destination",
    "--test-rerun-failures",
    "--test-shard",
    "--test-skip-pattern",
    "--test-timeout",
    "--title",
    "--tls-cipher-list",
    "--tls-keylog",
    "--trace-event-categories",
    "--trace-event-file-pattern",
    "--trace-require-module",
    "--unhandled-rejections",
    "--use-largepages",
    "--v8-pool-size",
    "--watch-kill-signal",
    "--watch-path",
    "--experimental-default-type",
    "--experimental-policy",
    "--policy-integrity",
};
// Options after which node runs no script file: code given on the command line, or standard input.
constexpr std::string_view kNoScriptOptions[] = {"-e", "--eval", "-p", "--print", "-"};

bool takes_value(std::string_view arg) {
    if (arg.find('=') != std::string_view::npos) return false;
    return std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) != std::end(kValueOptions);
}

}  // namespace

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p.lexically_normal(), ec);
    return ec ? p.lexically_normal() : real;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal() || resolved(a) == resolved(b);
}

std::optional<fs::path> node_script(const ProcessInfo& process) {
    for (std::size_t i = 1; i < process.args.size(); ++i) {
        const std::string& arg = process.args[i];
        if (arg == "--") {
            if (i + 1 >= process.args.size()) return std::nullopt;
            return from_cwd(process, process.args[i + 1]);
        }
        if (std::find(std::begin(kNoScriptOptions), std::end(kNoScriptOptions), arg) != std::end(kNoScriptOptions))
            return std::nullopt;
        if (arg.starts_with('-')) {
            if (takes_value(arg)) ++i;
            continue;
        }
        if (arg.empty()) return std::nullopt;
        return from_cwd(process, arg);
    }
    return std::nullopt;
}

bool has_openclaw_title(const ProcessInfo& process) {
    if (process.args.empty()) return false;
    std::string_view title = process.args.front();
    while (!title.empty() && (title.back() == ' ' || title.back() == '\0')) title.remove_suffix(1);
    return title == kOpenClawTitle || title.starts_with(std::string(kOpenClawTitle) + "-");
}

bool lies_in(const fs::path& p, const fs::path& dir) {
    if (p.empty() || dir.empty()) return false;
    const auto roots = spellings(dir);
    for (const auto& spelling : {resolved(p), p.lexically_normal()}) {
        if (below(spelling, roots)) return true;
        for (const auto& r : roots)
            if (spelling == r) return true;
    }
    return false;
}

std::vector<fs::path> deployment_package_dirs(const fs::path& home) {
    std::vector<fs::path> out;
    for (const auto& tools : deployment_tools_dirs(home)) {
        out.push_back(tools / tree::kOpenClawDir / tree::kPackageDir);
        // npm's global install under the tools folder's node, where no package copy was made.
        if (const auto node = tree::find_node_binary(tools))
            out.push_back(tree::global_package_dir(node->parent_path()));
    }
    return out;
}

bool is_deployment_openclaw(const ProcessInfo& process, const fs::path& home) {
    return is_deployment_openclaw(process, deployment_package_dirs(home));
}

bool is_deployment_openclaw(const ProcessInfo& process, const std::vector<fs::path>& packages) {
    if (process.exe.filename() != tree::kNodeExecutable) return false;
    // Any node: without a node in the tools folder the deployment runs on the one on the PATH.
    if (const auto script = node_script(process)) {
        const auto real = resolved(*script);
        for (const auto& package : packages) {
            const fs::path entry = package / tree::kEntryScript;
            if (real == resolved(entry) || script->lexically_normal() == entry.lexically_normal()) return true;
        }
    }
    // A renamed process shows no script: its working folder in a package of the deployment
    // (where the program starts it) ties it; its executable alone never does.
    if (!has_openclaw_title(process) || process.cwd.empty()) return false;
    for (const auto& package : packages)
        if (lies_in(process.cwd, package)) return true;
    return false;
}

bool runs_deployment_package(const ProcessInfo& process, const std::vector<fs::path>& packages) {
    if (is_deployment_openclaw(process, packages)) return true;
    if (process.exe.filename() != tree::kNodeExecutable) return false;
    const auto script = node_script(process);
    if (!script) return false;
    return std::any_of(packages.begin(), packages.end(), [&](const fs::path& p) { return lies_in(*script, p); });
}

bool is_node_running_from(const ProcessInfo& process, const fs::path& root) {
    if (process.exe.filename() != tree::kNodeExecutable) return false;
    const auto roots = spellings(root);
    if (below(process.exe, roots)) return true;
    const auto script = node_script(process);
    return script && (below(resolved(*script), roots) || below(*script, roots));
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
    return std::string(platform::utf8_prefix(label, limit)) + "…";
}

}  // namespace vantrix::core
