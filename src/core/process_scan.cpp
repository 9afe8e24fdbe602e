/*
 * Lists the current user's processes from a proc-style folder and decides whether a process is
 * node running from a given install folder. list_user_processes reads each numeric entry's exe and
 * cwd links and its NUL-separated cmdline. is_node_running_from then compares the executable, and
 * each script argument, with the folder as given and as resolved through links.
 */
#include "core/process_scan.hpp"

#include "core/install_tree.hpp"
#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <charconv>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;

// The kernel marks the executable of a process whose file was removed.
constexpr std::string_view kDeletedMark = " (deleted)";

// An unreadable link gives an empty path; removing the deleted mark lets a removed executable
// still match its folder.
fs::path read_link(const fs::path& p) {
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return {};
    std::string s = target.string();
    if (s.ends_with(kDeletedMark)) s.resize(s.size() - kDeletedMark.size());
    return s;
}

// "a\0b\0" gives {"a","b"}: a trailing NUL adds no empty entry, but "a\0\0b" keeps an empty middle
// one. Empty text gives none.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Both spellings of a folder: as given and with its links resolved.
std::vector<fs::path> spellings(const fs::path& root) {
    // The resolved form is added only when it differs; if resolving fails, the lexical form stands
    // alone.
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
        // The added slash keeps "/opt/app" from matching "/opt/app2/x", and the root itself does
        // not count as below itself.
        if (!prefix.ends_with('/')) prefix += '/';
        if (s.starts_with(prefix)) return true;
    }
    return false;
}

// weakly_canonical resolves the part that exists; on error the lexical form is used.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : real;
}

}  // namespace

std::vector<ProcessInfo> list_user_processes(const fs::path& proc_root) {
    std::vector<ProcessInfo> out;
    const uid_t me = ::geteuid();
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::uint32_t pid = 0;
        const auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only names made wholly of digits are processes, so "self" or "12a" are skipped, as are
        // pid 0 and this program.
        if (r.ec != std::errc() || r.ptr != name.data() + name.size() || pid == 0 || pid == self) continue;
        struct stat st {};
        // The entry's owner is compared with the effective user; an entry that vanished fails stat
        // and is skipped.
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        ProcessInfo info;
        info.pid = pid;
        info.exe = read_link(it->path() / "exe");
        info.cwd = read_link(it->path() / "cwd");
        // An unreadable cmdline leaves the arguments empty, so only the executable can match.
        if (auto cmdline = platform::read_file(it->path() / "cmdline")) info.args = split_nul(*cmdline);
        out.push_back(std::move(info));
    }
    return out;
}

bool is_node_running_from(const ProcessInfo& process, const fs::path& root) {
    // Only processes whose executable file is named like the node executable can match at all.
    if (process.exe.filename() != tree::kNodeExecutable) return false;
    const auto roots = spellings(root);
    if (below(process.exe, roots)) return true;
    // Index 0 is the program itself, and arguments starting with '-' are options, so neither is
    // taken as a script.
    for (std::size_t i = 1; i < process.args.size(); ++i) {
        const std::string& arg = process.args[i];
        if (arg.empty() || arg.starts_with('-')) continue;
        fs::path script = arg;
        if (script.is_relative()) {
            if (process.cwd.empty()) continue;
            // A relative script is joined to the process's own working folder; without a known
            // working folder it is skipped.
            script = process.cwd / script;
        }
        // Both the resolved and the unresolved script path are tried, since links can move the
        // resolved one outside the roots.
        if (below(resolved(script), roots) || below(script, roots)) return true;
    }
    return false;
}

}  // namespace vantrix::core
