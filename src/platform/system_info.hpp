#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Processor load, physical memory and the machine's fixed volumes.
namespace vantrix::platform {

// Time one processor has spent, in clock ticks since boot.
struct CpuTimes {
    std::uint64_t idle = 0;   // idle and waiting for I/O
    std::uint64_t total = 0;  // every state
};

struct MemoryInfo {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

struct Volume {
    std::string mount_point;
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;  // free bytes the calling user may use
    std::uint64_t free_bytes = 0;       // free bytes without regard to reserves and quotas
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // One entry per processor, or nothing when the figures cannot be read.
    virtual std::optional<std::vector<CpuTimes>> processor_times() = 0;
    virtual std::optional<MemoryInfo> memory() = 0;
    // The fixed local volumes: the root volume "/" first (always, also when it is an overlay
    // in a container), then every other local block-device file system mounted at its own
    // root, each device once, leaving out removable media, loop images and optical discs.
    // Volumes whose figures cannot be read are left out.
    virtual std::vector<Volume> fixed_volumes() = 0;
    // The volume of "/", the system volume.
    virtual std::optional<Volume> system_volume() = 0;
};

// The machine's own figures, read from `proc_root` and `sys_root` (tests pass fixtures).
std::unique_ptr<SystemInfo> make_system_info(std::filesystem::path proc_root = "/proc",
                                             std::filesystem::path sys_root = "/sys");

// Mean load of the processors, in percent from 0 to 100, between two samples; 0 when
// there is nothing to compare.
double mean_processor_load(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after);

// Parsers of the kernel's texts, exposed for fixture tests.
std::vector<CpuTimes> parse_proc_stat(std::string_view text);
std::optional<MemoryInfo> parse_meminfo(std::string_view text);

struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string root;         // the folder of the file system mounted here ("/" for all of it)
    std::string mount_point;  // with the kernel's octal escapes decoded
    std::string fs_type;
    std::string source;
};
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Whether a block device is removable media (asked of the sysfs tree).
using RemovableCheck = std::function<bool(unsigned major, unsigned minor)>;

// The mount points of fixed volumes among `mounts`, by the rule of fixed_volumes(): "/" first.
std::vector<std::string> select_fixed_mounts(const std::vector<MountEntry>& mounts, const RemovableCheck& removable);

}  // namespace vantrix::platform
