/*
 * Reads processor times, memory and mounted volumes from text files under a proc root and
 * block-device flags under a sys root, both fixed at construction so fixtures can stand in for the
 * live trees. Each method re-reads its file on every call and passes the text to a free parser
 * that can be tested alone. Volume listing runs the mount table through select_fixed_mounts, which
 * asks removable() about each candidate device, then measures each chosen mount with statvfs and
 * drops those that fail.
 */
#include "platform/system_info.hpp"

#include "platform/files.hpp"
#include "platform/proc_text.hpp"

#include <sys/statvfs.h>
#include <algorithm>
#include <array>

namespace vantrix::platform {
namespace {

// The block-device major number of loop devices (file system images).
constexpr unsigned kLoopMajor = 7;
// Read-only images and optical media are no fixed drives.
constexpr std::array<std::string_view, 4> kImageFileSystems = {"squashfs", "iso9660", "udf", "erofs"};
// /proc/stat's processor states: user nice system idle iowait irq softirq steal (guest time
// is already counted in user and nice).
constexpr std::size_t kCpuStates = 8;
constexpr std::size_t kIdleState = 3, kIoWaitState = 4;

// Mount points escape blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape_mount(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape is a backslash and three octal digits; anything else, including a backslash
        // followed by a non-octal character, is copied as is.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const auto oct = s.substr(i + 1, 3);
            unsigned v = 0;
            bool ok = true;
            for (char c : oct) {
                if (c < '0' || c > '7') ok = false;
                v = v * 8 + static_cast<unsigned>(c - '0');
            }
            if (ok && v < 256) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<Volume> volume_of(const std::string& mount_point) {
    struct statvfs st{};
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    // Block counts are in fragment-size units, with f_bsize used only when the fragment size is 0;
    // 1000 blocks of 4096 bytes give 4096000 bytes.
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return Volume{mount_point, std::uint64_t(st.f_blocks) * unit, std::uint64_t(st.f_bavail) * unit,
                  std::uint64_t(st.f_bfree) * unit};
}

class LinuxSystemInfo final : public SystemInfo {
public:
    LinuxSystemInfo(std::filesystem::path proc, std::filesystem::path sys)
        : proc_(std::move(proc)), sys_(std::move(sys)) {}

    std::optional<std::vector<CpuTimes>> processor_times() override {
        auto text = read_file(proc_ / "stat");
        if (!text) return std::nullopt;
        return parse_proc_stat(*text);
    }

    std::optional<MemoryInfo> memory() override {
        auto text = read_file(proc_ / "meminfo");
        if (!text) return std::nullopt;
        return parse_meminfo(*text);
    }

    std::vector<Volume> fixed_volumes() override {
        std::vector<MountEntry> mounts;
        if (auto text = read_file(proc_ / "self" / "mountinfo")) mounts = parse_mountinfo(*text);
        std::vector<Volume> out;
        for (const auto& mp :
             select_fixed_mounts(mounts, [this](unsigned ma, unsigned mi) { return removable(ma, mi); }))
            if (auto v = volume_of(mp)) out.push_back(*v);
        return out;
    }

    std::optional<Volume> system_volume() override { return volume_of("/"); }

private:
    bool removable(unsigned major, unsigned minor) const {
        std::error_code ec;
        // The sysfs entry named "major:minor" links to the device's folder, and canonical follows
        // that link so its parent can be reached; any failure counts as not removable, so the
        // volume is kept.
        auto dev = std::filesystem::canonical(
            sys_ / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
        if (ec) return false;
        // A partition's media flag is its disk's.
        if (std::filesystem::exists(dev / "partition", ec)) dev = dev.parent_path();
        auto flag = read_file(dev / "removable");
        // Only a flag whose first character is '1' marks removable media; a missing or empty file
        // does not.
        return flag && !flag->empty() && (*flag)[0] == '1';
    }

    std::filesystem::path proc_, sys_;
};

}  // namespace

std::vector<CpuTimes> parse_proc_stat(std::string_view text) {
    std::vector<CpuTimes> out;
    proc_text::for_each_line(text, [&](std::string_view line) {
        // "cpu" alone is the sum over all processors; "cpuN" is one of them.
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') return;
        const auto f = proc_text::fields(line);
        // A line needs its name plus at least four values; up to eight are read and any further
        // ones are ignored.
        if (f.size() < 1 + 4) return;
        CpuTimes t;
        for (std::size_t i = 1; i < f.size() && i <= kCpuStates; ++i) {
            std::uint64_t v = 0;
            if (!proc_text::number(f[i], v)) return;
            t.total += v;
            // Field i holds state i-1, so fields 4 and 5 add to idle: "cpu0 10 0 5 80 5 0 0 0"
            // gives total 100 and idle 85.
            if (i - 1 == kIdleState || i - 1 == kIoWaitState) t.idle += v;
        }
        out.push_back(t);
    });
    return out;
}

std::optional<MemoryInfo> parse_meminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available;
    proc_text::for_each_line(text, [&](std::string_view line) {
        const auto f = proc_text::fields(line);
        if (f.size() < 2) return;
        std::uint64_t kib = 0;
        if (!proc_text::number(f[1], kib)) return;
        if (f[0] == "MemTotal:") total = kib * 1024;
        if (f[0] == "MemAvailable:") available = kib * 1024;
    });
    if (!total || !available) return std::nullopt;
    return MemoryInfo{*total, std::min(*available, *total)};
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    proc_text::for_each_line(text, [&](std::string_view line) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto f = proc_text::fields(line);
        if (f.size() < 7) return;
        // The optional fields before "-" vary in count, so the separator is searched for from the
        // seventh field on, and it must be followed by a type and a source.
        const auto dash = std::find(f.begin() + 6, f.end(), std::string_view("-"));
        if (dash == f.end() || f.end() - dash < 3) return;
        MountEntry m;
        // The device field looks like "8:1", giving major 8 and minor 1; a field without a colon
        // or with a non-number drops the line.
        const auto colon = f[2].find(':');
        if (colon == std::string_view::npos || !proc_text::number(f[2].substr(0, colon), m.major) ||
            !proc_text::number(f[2].substr(colon + 1), m.minor))
            return;
        m.root = unescape_mount(f[3]);
        m.mount_point = unescape_mount(f[4]);
        m.fs_type = std::string(*(dash + 1));
        m.source = unescape_mount(*(dash + 2));
        out.push_back(std::move(m));
    });
    return out;
}

std::vector<std::string> select_fixed_mounts(const std::vector<MountEntry>& mounts, const RemovableCheck& removable) {
    // "/" is listed before any entry is read, so it is present even when no mount on "/" appears.
    std::vector<std::string> out{"/"};
    std::vector<std::pair<unsigned, unsigned>> devices;
    std::vector<std::string> sources;
    // The last mount on "/" is the one in effect; its device counts as listed.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        if (it->mount_point == "/") {
            devices.emplace_back(it->major, it->minor);
            sources.push_back(it->source);
            break;
        }
    for (const auto& m : mounts) {
        // A mount whose root is a sub-folder shows only part of a file system, so it is skipped
        // and each device is counted through its own root.
        if (m.mount_point == "/" || m.root != "/") continue;
        if (!m.source.starts_with("/dev/") || m.source.starts_with("/dev/loop") || m.major == kLoopMajor) continue;
        if (std::find(kImageFileSystems.begin(), kImageFileSystems.end(), m.fs_type) != kImageFileSystems.end())
            continue;
        const std::pair dev{m.major, m.minor};
        // A device is taken once, matched both by its numbers and by its source path, so a second
        // mount of the same disk, or of the root's device, is skipped.
        if (std::find(devices.begin(), devices.end(), dev) != devices.end()) continue;
        if (std::find(sources.begin(), sources.end(), m.source) != sources.end()) continue;
        if (removable && removable(m.major, m.minor)) continue;
        devices.push_back(dev);
        sources.push_back(m.source);
        out.push_back(m.mount_point);
    }
    return out;
}

double mean_processor_load(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after) {
    const std::size_t n = std::min(before.size(), after.size());
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Counters that did not grow give 0 instead of wrapping below zero.
        const auto total = after[i].total > before[i].total ? after[i].total - before[i].total : 0;
        const auto idle = after[i].idle > before[i].idle ? after[i].idle - before[i].idle : 0;
        // A processor with no elapsed time adds nothing but is still counted in n: loads of 50 and
        // one stalled processor average 25.
        if (total == 0) continue;
        // Busy share is elapsed minus idle over elapsed: totals 1000 to 1100 and idle 800 to 850
        // give 100 * 50 / 100 = 50 percent.
        sum += 100.0 * static_cast<double>(total - std::min(idle, total)) / static_cast<double>(total);
    }
    const double mean = sum / static_cast<double>(n == 0 ? 1 : n);
    return std::clamp(mean, 0.0, 100.0);
}

std::unique_ptr<SystemInfo> make_system_info(std::filesystem::path proc_root, std::filesystem::path sys_root) {
    return std::make_unique<LinuxSystemInfo>(std::move(proc_root), std::move(sys_root));
}

}  // namespace vantrix::platform
