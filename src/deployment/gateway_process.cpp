#include "deployment/gateway_process.hpp"

#include "deployment/child_output.hpp"
#include "deployment/gateway_service.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutputFileName = "vantrix-gateway.log";
constexpr std::string_view kStartFileName = "vantrix-gateway.pid";
// The record is a few bytes; the output tail is enough for the last lines.
constexpr std::size_t kStartFileLimit = 4096;
constexpr std::size_t kTailBytes = 64 * 1024;
constexpr std::size_t kLineLimit = 500;
// Ancestors looked at before a process counts as no descendant of the start.
constexpr int kAncestorSteps = 32;
// Both files hold what only the user may read: the output may name keys and tokens.
constexpr std::uint32_t kPrivateMode = 0600;
// Rounds of carrying over what the gateway wrote while a trim ran.
constexpr int kTrimCatchUps = 4;

// Reads [from, to) of an open file.
std::optional<std::string> read_range(platform::File& file, std::uint64_t from, std::uint64_t to) {
    std::string data(static_cast<std::size_t>(to - from), '\0');
    const auto got = file.read_at(from, data.data(), data.size());
    if (!got) return std::nullopt;
    data.resize(*got);
    return data;
}

// Reads at most the last `limit` bytes of the user's own regular file; when that is not the
// whole file, from the first line start in it.
std::optional<std::string> read_tail(const fs::path& file, std::size_t limit) {
    auto opened = platform::File::open_private(file, platform::Access::read);
    if (!opened) return std::nullopt;
    const auto size = opened->size();
    if (!size) return std::nullopt;
    const auto from = *size > limit ? *size - limit : 0;
    auto data = read_range(*opened, from, *size);
    if (!data) return std::nullopt;
    // A line cut at the front could show part of a key that the mask no longer recognises.
    if (from > 0) {
        const auto feed = data->find('\n');
        data->erase(0, feed == std::string::npos ? data->size() : feed + 1);
    }
    return data;
}

std::string cut_line(std::string line) {
    if (line.size() <= kLineLimit) return line;
    return std::string(platform::utf8_prefix(line, kLineLimit)) + "…";
}

// Whether `test` holds for the process or one of its ancestors, up to a bounded number of steps.
template <typename Test>
bool self_or_ancestor(platform::ListenerTable& table, const ProcessInfo& process, Test test) {
    if (test(process)) return true;
    std::uint32_t parent = process.ppid;
    for (int step = 0; step < kAncestorSteps && parent > 1; ++step) {
        auto up = table.describe(parent);
        if (!up) return false;
        if (test(*up)) return true;
        parent = up->ppid;
    }
    return false;
}

bool held_in(const std::vector<fs::path>& files, const std::vector<fs::path>& packages) {
    for (const auto& f : files)
        for (const auto& package : packages)
            if (lies_in(f, package)) return true;
    return false;
}

// Whether a child of `pid` is a node whose own script lies in one of the packages.
bool worker_in(platform::ListenerTable& table, std::uint32_t pid, const std::vector<fs::path>& packages,
               std::optional<std::vector<ProcessInfo>>& everyone) {
    if (!everyone) everyone = table.user_processes();
    for (const auto& child : *everyone) {
        if (child.ppid != pid || child.exe.filename() != tree::kNodeExecutable) continue;
        if (const auto script = node_script(child))
            for (const auto& package : packages)
                if (lies_in(*script, package)) return true;
    }
    return false;
}

}  // namespace

fs::path gateway_output_file(const fs::path& home) { return tree::openclaw_home(home) / std::string(kOutputFileName); }
fs::path gateway_start_file(const fs::path& home) { return tree::openclaw_home(home) / std::string(kStartFileName); }

bool ensure_openclaw_home(const fs::path& home) {
    const auto dir = tree::openclaw_home(home);
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return fs::is_directory(dir, ec);
}

std::expected<platform::File, std::string> open_gateway_output(const fs::path& home) {
    if (!ensure_openclaw_home(home))
        return std::unexpected(fmt::format("无法创建目录 {}", tree::openclaw_home(home).string()));
    auto file =
        platform::File::replace_privately(gateway_output_file(home), kPrivateMode, {}, platform::Writes::appended);
    if (!file) return std::unexpected(file.error().message);
    return std::move(*file);
}

bool trim_gateway_output(const fs::path& file, std::uint64_t limit, std::uint64_t kept) {
    auto f = platform::File::open_private(file, platform::Access::read_write);
    if (!f) return false;
    const auto locked = f->try_lock();
    if (!locked || !*locked) return false;
    auto seen = f->size();
    if (!seen || *seen <= limit) return false;
    auto tail = read_range(*f, *seen - std::min(kept, *seen), *seen);
    if (!tail) return false;
    // From a line start, unless the kept part holds no line feed at all.
    if (const auto feed = tail->find('\n'); feed != std::string::npos && feed + 1 < tail->size())
        tail->erase(0, feed + 1);
    if (!f->write_all_at(0, *tail)) return false;
    std::uint64_t end = tail->size();
    std::uint64_t done = *seen;
    // Lines appended meanwhile landed after the old end: they move down behind the kept part.
    for (int round = 0; round < kTrimCatchUps; ++round) {
        const auto now = f->size();
        if (!now || *now <= done) break;
        const auto upto = std::min(*now, done + kept);
        auto more = read_range(*f, done, upto);
        if (!more || !f->write_all_at(end, *more)) break;
        end += more->size();
        done = upto;
    }
    return f->set_size(end).has_value();
}

void keep_gateway_output_bounded(const fs::path& file, std::chrono::milliseconds interval) {
    struct Keeper {
        std::mutex mutex;
        fs::path file;
        std::chrono::milliseconds interval{kGatewayOutputCheckInterval};
    };
    // Never destroyed: the thread may still run while the program ends.
    static Keeper* const keeper = new Keeper;
    static std::once_flag started;
    {
        std::lock_guard lock(keeper->mutex);
        keeper->file = file;
        keeper->interval = interval;
    }
    std::call_once(started, [] {
        try {
            std::thread([] {
                for (;;) {
                    fs::path current;
                    std::chrono::milliseconds every{};
                    {
                        std::lock_guard lock(keeper->mutex);
                        current = keeper->file;
                        every = keeper->interval;
                    }
                    std::this_thread::sleep_for(every);
                    // A size look (one open, one fstat) is cheap; the cut happens only past the limit.
                    trim_gateway_output(current);
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the file is still trimmed at each read and replaced at each start.
        }
    });
}

void record_gateway_start(const fs::path& home, const GatewayStart& start) {
    nlohmann::json record = {{"pid", start.pid}, {"start_ticks", start.start_ticks}};
    // JSON text holds UTF-8 only: a path that is not UTF-8 is left out (Node.js cannot run from
    // one), and the record then names no gateway as ours by its paths.
    const auto put = [&](const char* key, const fs::path& path) {
        if (!path.empty() && platform::is_valid_utf8(path.native())) record[key] = path.string();
    };
    put("exe", start.exe);
    put("entry_script", start.entry_script);
    put("tools_dir", start.tools_dir);
    (void)platform::File::replace_privately(gateway_start_file(home), kPrivateMode, record.dump());
}

std::optional<GatewayStart> recorded_gateway_start(const fs::path& home) {
    auto text = read_tail(gateway_start_file(home), kStartFileLimit);
    if (!text) return std::nullopt;
    try {
        const auto doc = nlohmann::json::parse(*text);
        GatewayStart start;
        start.pid = doc.at("pid").get<std::uint32_t>();
        start.start_ticks = doc.at("start_ticks").get<std::uint64_t>();
        if (start.pid == 0) return std::nullopt;
        // Paths of another shape leave the record with the process id and start time alone.
        auto path_of = [&](const char* name) {
            const auto it = doc.find(name);
            return it != doc.end() && it->is_string() ? fs::path(it->get<std::string>()) : fs::path();
        };
        start.exe = path_of("exe");
        start.entry_script = path_of("entry_script");
        start.tools_dir = path_of("tools_dir");
        return start;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void forget_gateway_start(const fs::path& home, std::uint32_t pid) {
    const auto start = recorded_gateway_start(home);
    if (!start || start->pid != pid) return;
    std::error_code ec;
    fs::remove(gateway_start_file(home), ec);
}

std::vector<std::string> last_output_lines(const fs::path& file, std::size_t count, const LineMask& mask) {
    trim_gateway_output(file);
    auto text = read_tail(file, kTailBytes);
    if (!text) return {};
    // Masked whole, once freed of escape sequences, so a secret broken across lines is masked.
    std::string cleaned;
    for (auto line : split_output_lines(*text)) {
        cleaned += strip_ansi(line);
        cleaned += '\n';
    }
    if (mask) cleaned = mask(cleaned);
    std::deque<std::string> lines;
    for (auto line : split_output_lines(cleaned)) {
        std::string clean(trim_blank(line));
        if (clean.empty()) continue;
        lines.push_back(cut_line(std::move(clean)));
        if (lines.size() > count) lines.pop_front();
    }
    return {lines.begin(), lines.end()};
}

bool is_recorded_start(const ProcessInfo& process, const GatewayStart& record) {
    if (record.pid == 0 || record.start_ticks == 0 || process.pid != record.pid ||
        process.start_ticks != record.start_ticks)
        return false;
    if (record.exe.empty() || record.entry_script.empty() || record.tools_dir.empty()) return false;
    if (record.entry_script.filename() != tree::kEntryScript || !lies_in(record.entry_script, record.tools_dir))
        return false;
    if (process.exe.empty() || !same_file_path(process.exe, record.exe)) return false;
    if (has_openclaw_title(process)) return true;
    const auto script = node_script(process);
    return script && same_file_path(*script, record.entry_script);
}

bool is_deployment_process(platform::ListenerTable& table, const ProcessInfo& process, const fs::path& home,
                           const GatewayStart* started) {
    const auto record = home.empty() ? std::nullopt : recorded_gateway_start(home);
    // Read once for the whole walk: each ancestor is compared with the same folders.
    const std::vector<fs::path> deployment = home.empty() ? std::vector<fs::path>{} : deployment_package_dirs(home);
    std::vector<fs::path> packages = deployment;
    // This deployment's own node (in one of its tools folders) running a script of its package
    // is its OpenClaw whoever started it: the service's gateway is known so also while the
    // service manager does not answer.
    const std::vector<fs::path> tools = home.empty() ? std::vector<fs::path>{} : deployment_tools_dirs(home);
    // The node is the tools folder's by its executable, or by the path it was started as when
    // that names the same file (a node linked into the folder).
    const auto our_node_runs_package = [&](const ProcessInfo& p) {
        const auto in_tools = [&](const fs::path& file) {
            return std::any_of(tools.begin(), tools.end(), [&](const fs::path& t) { return lies_in(file, t); });
        };
        const bool our_node = in_tools(p.exe) || (!p.args.empty() && fs::path(p.args.front()).is_absolute() &&
                                                  in_tools(p.args.front()) && same_file_path(p.args.front(), p.exe));
        return our_node && runs_deployment_package(p, deployment);
    };
    if (record && !record->entry_script.empty()) packages.push_back(record->entry_script.parent_path());
    // Read only when a renamed node needs a tie, and then once.
    std::optional<std::vector<ProcessInfo>> everyone;
    // The main process of this deployment's own service (its unit runs our node and package),
    // asked of the service manager only when no other tie holds, and then once.
    std::optional<std::uint32_t> service_main;
    const auto is_service_main = [&](const ProcessInfo& p) {
        if (home.empty()) return false;
        if (!service_main) service_main = our_service_main_pid(home);
        return *service_main != 0 && p.pid == *service_main;
    };
    const bool tied = self_or_ancestor(table, process, [&](const ProcessInfo& p) {
        if (started && started->start_ticks != 0 && p.pid == started->pid && p.start_ticks == started->start_ticks)
            return true;
        if (record && is_recorded_start(p, *record)) return true;
        if (!home.empty() && is_deployment_openclaw(p, deployment)) return true;
        if (our_node_runs_package(p)) return true;
        if (p.exe.filename() != tree::kNodeExecutable || !has_openclaw_title(p)) return false;
        return held_in(table.held_files(p.pid), packages) || worker_in(table, p.pid, packages, everyone);
    });
    return tied || self_or_ancestor(table, process, is_service_main);
}

std::vector<PortOwner> port_owners(platform::ListenerTable& table, std::uint16_t port, const fs::path& home,
                                   const GatewayStart* started) {
    std::vector<PortOwner> owners;
    for (const auto pid : table.listener_pids(port)) {
        if (pid == 0) continue;
        PortOwner owner;
        owner.pid = pid;
        if (auto details = table.describe(pid)) {
            owner.known = true;
            owner.ours = is_deployment_process(table, *details, home, started);
            owner.label = process_label(*details);
        }
        owners.push_back(std::move(owner));
    }
    return owners;
}

std::optional<std::string> foreign_owner_text(const std::vector<PortOwner>& owners) {
    for (const auto& o : owners)
        if (!o.ours) return o.label.empty() ? fmt::format("PID {}", o.pid) : fmt::format("{} (PID {})", o.label, o.pid);
    return std::nullopt;
}

RecordedStart vet_recorded_start(platform::ListenerTable& table, const fs::path& home) {
    RecordedStart vetted;
    const auto start = recorded_gateway_start(home);
    if (!start) return vetted;
    // The table describes no process that has ended (a zombie included).
    const auto now = table.describe(start->pid);
    if (now && now->start_ticks == start->start_ticks) {
        if (is_deployment_process(table, *now, home)) {
            vetted.ours = start;
            return vetted;
        }
        vetted.refused = fmt::format("{} (PID {})", process_label(*now), start->pid);
    }
    // Gone, another process under a reused id, or not ours: the record says nothing more.
    std::error_code ec;
    fs::remove(gateway_start_file(home), ec);
    return vetted;
}

bool end_process_tree(platform::ListenerTable& table, std::uint32_t pid) {
    const auto kin = descendants_of(pid, table.user_processes());
    const bool ended = table.terminate(pid);
    for (const auto other : kin)
        if (!platform::process_has_ended(other)) table.terminate(other);
    return ended;
}

}  // namespace vantrix::core
