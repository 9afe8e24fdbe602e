/*
 * Checks how the platform layer finds and ends the processes listening on a TCP port, and how it
 * reads a process's start time and the files it holds. The pure parsers (socket table, socket
 * links, tick-to-epoch arithmetic) are fed fixed text. The listener table and held-file reader are
 * pointed at a fake /proc built in a temporary folder. The remaining cases start real helper
 * children and read the live /proc. A listener lookup goes from port to socket inode through
 * net/tcp, then from inode to pid through each process's fd links, so a fixture must supply both
 * halves.
 */
#include "platform/listeners.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;

namespace {

// Path of the helper executable, fixed at build time; its first argument selects what it does
// ("listen", "stubborn").
const std::string kChild = VANTRIX_TEST_CHILD;

// /proc/net/tcp as the kernel writes it: a listener on 0.0.0.0:18789 (0x4965), one on
// 127.0.0.1:8080 (0x1F90), and an established connection from 18789.
constexpr std::string_view kNetTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000:4965 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 51234 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 0000000000000000 "
    "100 0 0 10 0\n"
    "   2: 0100007F:4965 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000        0 888 1 0000000000000000 "
    "20 4 30 10 -1\n"
    "garbage line\n";

// The header line and the line that does not parse yield no rows, which leaves three rows in table
// order. Row 1's address must compare equal to 0x7F000001, so the hex text is turned into a
// host-order 127.0.0.1. Row 2 is the established connection with state 0x01; the parser keeps it,
// and only the state tells it apart from a listener.
TEST(Listeners, TheSocketTableParses) {
    const auto rows = platform::parse_proc_net_tcp(kNetTcp);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].local_port, 18789);
    EXPECT_EQ(rows[0].local_address, 0u);
    EXPECT_EQ(rows[0].state, platform::kTcpListenState);
    EXPECT_EQ(rows[0].uid, 1000u);
    EXPECT_EQ(rows[0].inode, 51234u);
    EXPECT_EQ(rows[1].local_address, 0x7F000001u);
    EXPECT_EQ(rows[1].local_port, 8080);
    EXPECT_EQ(rows[2].state, 0x01);
}

// Only the exact form socket:[digits] yields an inode. Another link kind, an empty or non-numeric
// inode, a plain path or a missing closing bracket all give no value.
TEST(Listeners, SocketLinks) {
    EXPECT_EQ(platform::socket_inode_of_link("socket:[51234]"), 51234u);
    for (const char* other : {"pipe:[51234]", "socket:[]", "socket:[12a]", "/dev/null", "socket:[1"})
        EXPECT_FALSE(platform::socket_inode_of_link(other)) << other;
}

// A process table in a folder: pid 4242 holds the listener's socket among other
// descriptors, pid 4343 only the established connection.
TEST(Listeners, OwnersAreFoundThroughTheirDescriptorsInATableFixture) {
    // Pid 4242's fd 0 is a non-socket link that the lookup must pass over. Pid 4343 holds only
    // inode 888, which is the established row, so it must not count as a listener on 18789.
    test::MachineEnv m;
    const auto proc = m.root / "proc";
    test::write_text(proc / "net" / "tcp", std::string(kNetTcp));
    std::filesystem::create_directories(proc / "4242" / "fd");
    std::filesystem::create_symlink("/dev/null", proc / "4242" / "fd" / "0");
    std::filesystem::create_symlink("socket:[51234]", proc / "4242" / "fd" / "7");
    std::filesystem::create_directories(proc / "4343" / "fd");
    std::filesystem::create_symlink("socket:[888]", proc / "4343" / "fd" / "3");
    std::filesystem::create_directories(proc / "self" / "fd");
    // Port 8080 has a listening row, but no process links inode 777, so the answer is an empty
    // list rather than an error. Port 1 has no row at all.
    auto table = platform::make_system_listener_table(proc);
    EXPECT_EQ(table->listener_pids(18789), std::vector<std::uint32_t>{4242});
    EXPECT_TRUE(table->listener_pids(8080).empty());  // nobody holds inode 777
    EXPECT_TRUE(table->listener_pids(1).empty());
    // Without a table there is nobody.
    EXPECT_TRUE(platform::make_system_listener_table(m.root / "nothing")->listener_pids(18789).empty());
}

// Pid and port of a helper started by start_listener; a zero in either means the start or the port
// read failed.
struct Listener {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
};

// Asks the helper to listen on port 0 so the kernel picks a free port, which the helper writes to
// <name>.port. The file is polled every 10 ms, up to 500 times (about 5 s). If it never appears,
// port stays 0 and the caller's ASSERT_NE catches it.
Listener start_listener(const std::filesystem::path& dir, const std::string& name, const std::string& address) {
    const auto port_file = dir / (name + ".port");
    platform::Command cmd;
    cmd.program = kChild;
    cmd.args = {"listen", address, "0", port_file.string(), "30000"};
    auto pid = platform::make_system_process_runner()->start(cmd);
    EXPECT_TRUE(pid);
    Listener l{pid ? *pid : 0, 0};
    for (int i = 0; i < 500 && l.port == 0; ++i) {
        if (auto text = platform::read_file(port_file))
            l.port = static_cast<std::uint16_t>(std::stoi(*text));
        else
            std::this_thread::sleep_for(10ms);
    }
    return l;
}

// What a process holds: its descriptors that name files and its mapped files, each once.
TEST(Listeners, HeldFilesFromATableFixture) {
    // Pid 77 gets three fd links and a maps file. The socket link must be dropped, and the "
    // (deleted)" suffix stripped. A mapped path containing a space must be kept whole. The [heap]
    // and nameless mappings must be dropped, and the binary mapped twice must appear once.
    test::TempDir proc;
    const auto dir = proc / "77";
    std::filesystem::create_directories(dir / "fd");
    std::filesystem::create_symlink("/srv/pkg/dist/index.js", dir / "fd/3");
    std::filesystem::create_symlink("socket:[51234]", dir / "fd/4");
    std::filesystem::create_symlink("/srv/log (deleted)", dir / "fd/5");
    test::write_text(dir / "maps",
                     "00400000-00452000 r-xp 00000000 08:02 173521 /usr/bin/node\n"
                     "7f00-7f10 r-xp 00000000 08:02 99 /srv/pkg/node_modules/x/build/x 1.node\n"
                     "7f10-7f20 rw-p 00000000 00:00 0 [heap]\n"
                     "7f20-7f30 r--p 00000000 08:02 173521 /usr/bin/node\n"
                     "7f30-7f40 rw-p 00000000 00:00 0\n");
    auto held = platform::read_held_files(proc, 77);
    // Sorted first, because only the set of paths is checked, not the order the reader returns
    // them in.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::filesystem::path>{"/srv/log", "/srv/pkg/dist/index.js",
                                                        "/srv/pkg/node_modules/x/build/x 1.node", "/usr/bin/node"}));
    // The third argument caps the count, so 2 yields exactly two paths. A pid with no folder
    // yields an empty list rather than an error.
    EXPECT_EQ(platform::read_held_files(proc, 77, 2).size(), 2u);
    EXPECT_TRUE(platform::read_held_files(proc, 78).empty());
}

// Milliseconds since the Unix epoch by the system clock, the same scale start_time_epoch_ms
// answers in.
std::uint64_t wall_clock_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Both rates give 5.5 s: 550/100 and 1375/250. Adding 5500 ms to the boot's 1700000000123 ms gives
// 1700000005623, with the boot's sub-millisecond nanoseconds dropped. The last case is 30 years of
// 365 days at 100 ticks a second: 94608000000 ticks, which must come out as 946080000000 ms.
TEST(ProcessStartTime, CountsTicksFromTheBootMomentToTheMillisecond) {
    // A boot at 1700000000.123456789 s; 5.5 s of ticks after it, at 100 and at 250 ticks a second.
    constexpr std::int64_t boot = 1'700'000'000'123'456'789;
    EXPECT_EQ(platform::start_time_epoch_ms(550, boot, 100), 1'700'000'005'623u);
    EXPECT_EQ(platform::start_time_epoch_ms(1375, boot, 250), 1'700'000'005'623u);
    EXPECT_EQ(platform::start_time_epoch_ms(0, boot, 100), 1'700'000'000'123u);
    // Ticks of decades do not overflow on the way.
    EXPECT_EQ(platform::start_time_epoch_ms(100ull * 3600 * 24 * 365 * 30, 0, 100), 946'080'000'000u);
}

// A process started now reads as started no earlier than a wall-clock reading taken just before
// it (less the one tick the table rounds down) and no later than one taken just after.
TEST(ProcessStartTime, AProcessStartedNowIsNotReadAsStartedEarlier) {
    // Milliseconds per clock tick, for example 10 at 100 ticks a second; the integer division
    // rounds down.
    const auto tick_ms = 1000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    for (int round = 0; round < 3; ++round) {
        const auto before = wall_clock_ms();
        // The child only pauses, so its /proc entry is there while details are read. It is killed
        // and reaped before any assertion, so a failed ASSERT cannot leave it running.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        const auto after = wall_clock_ms();
        const auto details = platform::read_process_details("/proc", static_cast<std::uint32_t>(pid));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(details);
        const auto started = platform::start_time_epoch_ms(details->start_ticks);
        ASSERT_TRUE(started);
        // One tick is added to the lower bound because the start time is kept in whole ticks, so
        // it can read up to a tick before the fork.
        EXPECT_GE(*started + tick_ms, before) << "round " << round;
        EXPECT_LE(*started, after) << "round " << round;
    }
    // The boot moment holds still from call to call.
    EXPECT_EQ(platform::boot_epoch_ns(), platform::boot_epoch_ns());
}

// Two real helpers on different addresses show that each port maps to its own pid. After
// terminate, a's port has no listener left and b keeps running. b is killed by hand at the end,
// since nothing else ends it.
TEST(Listeners, TheRealListenerIsFoundAndEndedAndNothingElse) {
    test::MachineEnv m;
    const auto a = start_listener(m.root.path(), "a", "0.0.0.0");
    const auto b = start_listener(m.root.path(), "b", "127.0.0.1");
    ASSERT_NE(a.port, 0);
    ASSERT_NE(b.port, 0);
    auto table = platform::make_system_listener_table();
    EXPECT_EQ(table->listener_pids(a.port), std::vector<std::uint32_t>{a.pid});
    EXPECT_EQ(table->listener_pids(b.port), std::vector<std::uint32_t>{b.pid});

    EXPECT_TRUE(table->terminate(a.pid));
    EXPECT_TRUE(platform::process_has_ended(a.pid));
    EXPECT_FALSE(platform::process_has_ended(b.pid));
    EXPECT_TRUE(table->listener_pids(a.port).empty());
    // The program itself is never ended.
    EXPECT_FALSE(table->terminate(static_cast<std::uint32_t>(::getpid())));
    ::kill(static_cast<pid_t>(b.pid), SIGKILL);
}

// The helper creates the ready file once it is ready to ignore the request, and the test waits for
// that file before sending it. With a 200 ms grace, terminate must take at least that long and
// still leave the process ended.
TEST(Listeners, AProcessThatIgnoresTheRequestIsKilledAfterTheGrace) {
    test::MachineEnv m;
    const auto ready = m.root / "ready";
    platform::Command cmd;
    cmd.program = kChild;
    cmd.args = {"stubborn", ready.string(), "30000"};
    auto pid = platform::make_system_process_runner()->start(cmd);
    ASSERT_TRUE(pid);
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(ready));
    auto table = platform::make_system_listener_table("/proc", 200ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(table->terminate(*pid));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(platform::process_has_ended(*pid));
}

}  // namespace
