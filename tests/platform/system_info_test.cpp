/*
 * Tests for the parsers of the kernel's processor, memory and mount tables, the load worked out
 * from two processor samples, and the choice of fixed drives. The parsers and
 * `select_fixed_mounts` take text and lists directly, so most tests need no machine.
 * `make_system_info` reads proc and sys from the folders given, which lets one test build fake
 * trees, and the last test reads the real machine and checks only that its figures agree with each
 * other.
 */
#include "platform/system_info.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vantrix;
using platform::CpuTimes;
using platform::MountEntry;

namespace {

TEST(SystemInfo, ProcessorLinesParsePerProcessor) {
    const auto t = platform::parse_proc_stat(
        "cpu  100 0 100 800 0 0 0 0 0 0\n"
        "cpu0 10 1 20 60 5 1 2 1 50 0\n"
        "cpu1 0 0 0 100 0 0 0 0\n"
        "intr 1 2 3\n"
        "cpufreq nonsense\n");
    // Only the numbered processor lines count: the summary line, `intr` and a `cpu`-prefixed word
    // with no number are skipped.
    ASSERT_EQ(t.size(), 2u);
    // cpu0: 10+1+20+60+5+1+2+1 = 100; the guest columns are left out of the total.
    EXPECT_EQ(t[0].total, 100u);  // guest time (50) is already in user time
    // Idle is idle plus I/O wait: 60 + 5 = 65.
    EXPECT_EQ(t[0].idle, 65u);
    // A line with only eight columns still parses.
    EXPECT_EQ(t[1].total, 100u);
    EXPECT_EQ(t[1].idle, 100u);
}

TEST(SystemInfo, MeanLoadIsClampedAndSafeOnEmptyOrStillSamples) {
    const std::vector<CpuTimes> before = {{50, 100}, {100, 100}};
    const std::vector<CpuTimes> after = {{60, 200}, {100, 100}};  // 90 % busy; nothing elapsed
    // The first processor's idle grows by 10 of 100 ticks, so 90 % busy; the second had no ticks
    // and counts as 0, so the mean is (90 + 0) / 2 = 45.
    EXPECT_DOUBLE_EQ(platform::mean_processor_load(before, after), 45.0);
    EXPECT_DOUBLE_EQ(platform::mean_processor_load({}, {}), 0.0);
    // Counters that went backwards (a hot-plugged processor) give no negative load.
    EXPECT_DOUBLE_EQ(platform::mean_processor_load({{500, 1000}}, {{10, 20}}), 0.0);
    // No idle time in 100 ticks is full load.
    EXPECT_DOUBLE_EQ(platform::mean_processor_load({{0, 0}}, {{0, 100}}), 100.0);
}

TEST(SystemInfo, MemoryNeedsTotalAndAvailable) {
    auto mem = platform::parse_meminfo("MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:   4000 kB\n");
    ASSERT_TRUE(mem);
    // Sizes are given in kB and turned into bytes by multiplying by 1024.
    EXPECT_EQ(mem->total_bytes, 16000u * 1024);
    EXPECT_EQ(mem->available_bytes, 4000u * 1024);
    // Without MemAvailable there is no result; MemFree is not used in its place.
    EXPECT_FALSE(platform::parse_meminfo("MemTotal: 16000 kB\n"));
    EXPECT_FALSE(platform::parse_meminfo(""));
}

TEST(SystemInfo, MountinfoParsesOptionalFieldsAndEscapes) {
    // The first line has two optional fields before the `-` separator; the second has an
    // octal-escaped space in its mount point; the broken line is dropped.
    const auto m = platform::parse_mountinfo(
        "28 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw\n"
        "40 28 8:17 / /media/my\\040disk rw - vfat /dev/sdb1 rw\n"
        "broken line\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].major, 254u);
    EXPECT_EQ(m[0].fs_type, "ext4");
    EXPECT_EQ(m[0].source, "/dev/vda");
    EXPECT_EQ(m[1].mount_point, "/media/my disk");
    EXPECT_EQ(m[1].minor, 17u);
}

// A container: an overlay root, the host's disk bind-mounted for single files, a data
// disk, a second mount of it, an image, a stick, a RAM disk and a network share.
constexpr std::string_view kContainer =
    "500 400 0:120 / / rw - overlay overlay rw,lowerdir=/x\n"
    "501 500 0:121 / /proc rw - proc proc rw\n"
    "502 500 0:122 / /dev rw - tmpfs tmpfs rw\n"
    "503 500 8:1 /var/lib/docker/containers/abc/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
    "504 500 8:16 / /data rw - xfs /dev/sdb rw\n"
    "505 500 8:16 / /data-again rw - xfs /dev/sdb rw\n"
    "506 500 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
    "507 500 8:33 / /media/stick rw - vfat /dev/sdc1 rw\n"
    "508 500 0:130 / /mnt/ram rw - tmpfs tmpfs rw\n"
    "509 500 0:131 / /mnt/share rw - nfs4 server:/export rw\n"
    "510 500 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n";

// Of the container's mounts only the overlay root and the first mount of the data disk stay; the
// removable stick is the one the predicate names.
TEST(SystemInfo, FixedMountsAlwaysBeginWithRootAndLeaveOutEverythingThatIsNoFixedDrive) {
    const auto mounts = platform::parse_mountinfo(kContainer);
    const auto removable = [](unsigned major, unsigned minor) { return major == 8 && minor == 33; };
    EXPECT_EQ(platform::select_fixed_mounts(mounts, removable), (std::vector<std::string>{"/", "/data"}));
    // Nothing readable at all still gives the root volume.
    EXPECT_EQ(platform::select_fixed_mounts({}, nullptr), std::vector<std::string>{"/"});
}

TEST(SystemInfo, ASecondMountOfTheRootDeviceIsNotListedTwice) {
    const auto mounts = platform::parse_mountinfo(
        "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "29 28 254:0 / /srv/again rw - ext4 /dev/vda rw\n"
        "30 28 254:16 / /home rw - ext4 /dev/vdb rw\n");
    // The second mount of the root's device 254:0 is dropped, while another device stays.
    EXPECT_EQ(platform::select_fixed_mounts(mounts, nullptr), (std::vector<std::string>{"/", "/home"}));
}

TEST(SystemInfo, RemovableMediaAreAskedOfSysfs) {
    test::MachineEnv m;
    const auto proc = m.root / "proc", sys = m.root / "sys";
    // The fake mountinfo lies under proc/self, as the real one does.
    test::write_text(proc / "self" / "mountinfo",
                     "1 0 8:0 / / rw - ext4 /dev/sda rw\n"
                     "2 1 8:17 / " +
                         (m.root / "stick").string() +
                         " rw - vfat /dev/sdb1 rw\n"
                         "3 1 8:32 / " +
                         (m.root / "disk").string() + " rw - ext4 /dev/sdc rw\n");
    std::filesystem::create_directories(m.root / "stick");
    std::filesystem::create_directories(m.root / "disk");
    // sysfs: sdb is removable and sdb1 is its partition; sdc is fixed.
    test::write_text(sys / "devices" / "sdb" / "removable", "1\n");
    test::write_text(sys / "devices" / "sdb" / "sdb1" / "partition", "1\n");
    test::write_text(sys / "devices" / "sdc" / "removable", "0\n");
    std::filesystem::create_directories(sys / "dev" / "block");
    // sys/dev/block maps each major:minor pair to its device folder; 8:17 leads to a partition
    // whose parent disk is removable.
    std::filesystem::create_directory_symlink(sys / "devices" / "sdb" / "sdb1", sys / "dev" / "block" / "8:17");
    std::filesystem::create_directory_symlink(sys / "devices" / "sdc", sys / "dev" / "block" / "8:32");
    const auto volumes = platform::make_system_info(proc, sys)->fixed_volumes();
    std::vector<std::string> points;
    for (const auto& v : volumes) points.push_back(v.mount_point);
    // The stick on the removable disk's partition is left out; the disk marked not removable
    // stays.
    EXPECT_EQ(points, (std::vector<std::string>{"/", (m.root / "disk").string()}));
}

// Reads the running machine, so only relations between figures are checked, not values.
TEST(SystemInfo, FiguresOfThisMachineAreConsistent) {
    auto info = platform::make_system_info();
    auto mem = info->memory();
    ASSERT_TRUE(mem);
    EXPECT_GT(mem->total_bytes, 0u);
    EXPECT_LE(mem->available_bytes, mem->total_bytes);
    auto cpus = info->processor_times();
    ASSERT_TRUE(cpus);
    EXPECT_FALSE(cpus->empty());
    const auto volumes = info->fixed_volumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front().mount_point, "/");
    for (const auto& v : volumes) {
        EXPECT_LE(v.available_bytes, v.total_bytes) << v.mount_point;
        EXPECT_LE(v.free_bytes, v.total_bytes) << v.mount_point;
    }
    auto root = info->system_volume();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mount_point, "/");
    EXPECT_GT(root->total_bytes, 0u);
}

}  // namespace
