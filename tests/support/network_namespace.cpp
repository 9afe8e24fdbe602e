/*
 * Re-runs one case under unshare with a network stack of its own, and gives that case a way to
 * make loopback usable there. The two halves meet through the environment flag set on the child.
 */
#include "support/network_namespace.hpp"

#include "platform/process.hpp"
#include "support/case_child.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace vantrix::test {

void run_in_network_namespace(const std::string& test, const std::string& flag) {
    platform::Command cmd = case_child(test);
    // Root makes the namespace itself; another user maps itself to root in a user namespace.
    std::vector<std::string> unshare_args{"-n"};
    // Put at the front, so a non-root run becomes unshare -r -n <program> <args>, and root gets
    // unshare -n <program> <args>.
    if (::geteuid() != 0) unshare_args.insert(unshare_args.begin(), "-r");
    unshare_args.push_back(cmd.program);
    cmd.args.insert(cmd.args.begin(), unshare_args.begin(), unshare_args.end());
    cmd.program = "unshare";
    cmd.set_env(flag, "1");
    const auto out =
        platform::make_system_process_runner()->run(cmd, platform::RunOptions::within(std::chrono::seconds(120)));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->success()) << out->stdout_text << out->stderr_text;
    EXPECT_NE(out->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << out->stdout_text;
}

bool bring_up_loopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "socket: " << std::strerror(errno);
        return false;
    }
    ifreq request{};
    // IFNAMSIZ - 1 keeps the zeroed last byte of ifr_name as its terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting IFF_UP keeps the interface's other flags; if either
    // call fails, errno is left for the message below.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) ADD_FAILURE() << "bringing up lo: " << std::strerror(errno);
    ::close(fd);
    return up;
}

}  // namespace vantrix::test
