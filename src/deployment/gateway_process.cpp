#include "deployment/gateway_process.hpp"

#include "deployment/child_output.hpp"
#include "deployment/install_tree.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"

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
constexpr std::chrono::minutes kTrimInterval{1};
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
    std::size_t cut = kLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    return line + "…";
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

void keep_gateway_output_bounded(const fs::path& file) {
    struct Keeper {
        std::mutex mutex;
        fs::path file;
    };
    // Never destroyed: the thread may still run while the program ends.
    static Keeper* const keeper = new Keeper;
    static std::once_flag started;
    {
        std::lock_guard lock(keeper->mutex);
        keeper->file = file;
    }
    std::call_once(started, [] {
        try {
            std::thread([] {
                for (;;) {
                    std::this_thread::sleep_for(kTrimInterval);
                    fs::path current;
                    {
                        std::lock_guard lock(keeper->mutex);
                        current = keeper->file;
                    }
                    trim_gateway_output(current);
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the file is still trimmed at each read and replaced at each start.
        }
    });
}

void record_gateway_start(const fs::path& home, const GatewayStart& start) {
    const nlohmann::json record = {{"pid", start.pid}, {"start_ticks", start.start_ticks}};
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
    std::deque<std::string> lines;
    for (auto line : split_output_lines(*text)) {
        std::string clean(trim_blank(strip_ansi(line)));
        if (clean.empty()) continue;
        if (mask) clean = mask(clean);
        lines.push_back(cut_line(std::move(clean)));
        if (lines.size() > count) lines.pop_front();
    }
    return {lines.begin(), lines.end()};
}

bool is_deployment_process(platform::ListenerTable& table, const ProcessInfo& process, const fs::path& home,
                           const GatewayStart* started) {
    return self_or_ancestor(table, process, [&](const ProcessInfo& p) {
        if (started && p.pid == started->pid && p.start_ticks == started->start_ticks) return true;
        return is_deployment_openclaw(p, home);
    });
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
