#include "deployment/gateway_process.hpp"

#include "deployment/child_output.hpp"
#include "deployment/install_tree.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>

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

// Reads at most the last `limit` bytes of a regular file.
std::optional<std::string> read_tail(const fs::path& file, std::size_t limit) {
    auto opened = platform::File::open_regular(file, platform::LastLink::refuse);
    if (!opened) return std::nullopt;
    const auto size = opened->size();
    if (!size) return std::nullopt;
    const auto from = *size > limit ? *size - limit : 0;
    std::string data(static_cast<std::size_t>(*size - from), '\0');
    const auto got = opened->read_at(from, data.data(), data.size());
    if (!got) return std::nullopt;
    data.resize(*got);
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

void record_gateway_start(const fs::path& home, const GatewayStart& start) {
    const nlohmann::json record = {{"pid", start.pid}, {"start_ticks", start.start_ticks}};
    (void)platform::write_file_atomic(gateway_start_file(home), record.dump(), 0600);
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

std::vector<std::string> last_output_lines(const fs::path& file, std::size_t count) {
    auto text = read_tail(file, kTailBytes);
    if (!text) return {};
    std::deque<std::string> lines;
    for (auto line : split_output_lines(*text)) {
        std::string clean(trim_blank(strip_ansi(line)));
        if (clean.empty()) continue;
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
