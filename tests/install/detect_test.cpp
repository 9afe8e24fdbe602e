/*
 * Checks the detection commands against a fake home and a fake process runner: check_dependency
 * for node, git and openclaw, detect_platform, is_openclaw_deployed and check_port_available.
 * DetectTest puts a FakeProcessRunner into the context before any command runs. A test queues one
 * output per process it expects to be started, then reads the recorded calls to see which program,
 * arguments and PATH were used. HeldPorts keeps real loopback listeners open so the port checks
 * see busy ports. The scan near 65535 runs in a network namespace of its own so copies of the
 * suite running at the same time do not take each other's ports.
 */
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/network_namespace.hpp"
#include "support/test_context.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;

// Sets only the exit code and stdout; the nonzero codes given below show that detection ignores
// the printed text when the program fails.
platform::RunOutput output(int code, std::string out) {
    platform::RunOutput r;
    r.exit_code = code;
    r.stdout_text = std::move(out);
    return r;
}

class DetectTest : public ::testing::Test {
protected:
    MachineEnv machine;
    ScopedEnv env;
    TestContext tc;
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    // tools is the root the commands search. node_dir follows the official Node.js layout, so a
    // file written there makes the portable node present.
    fs::path tools = machine.home / "bhvopenclaw" / "tools";
    fs::path node_dir = tools / "node-v24.0.0-linux-x64" / "bin";

    void SetUp() override {
        // Must happen in SetUp, before the first command, or the commands would start real
        // processes.
        tc.platform.processes = runner;
        env.set("PATH", "/usr/bin:/bin");
    }
    // Unwraps with value(): check_dependency is expected to answer even for unknown names, never
    // to fail as a command.
    Json dependency(const std::string& name) {
        return call_command(tc.ctx, "check_dependency", Json{{"name", name}}).value();
    }
    // Only the file's existence matters; the fake runner never executes it.
    void portable_node() { write_text(node_dir / "node", "#!/bin/sh\n"); }
    void package_entry() { write_text(tools / "openclaw/package/openclaw.mjs", "//"); }
};

// The answer both for names the command does not know and for a known program that exits nonzero
// or cannot be started.
const Json kNotInstalled = Json{{"installed", false}, {"version", nullptr}, {"meets_requirement", false}};

TEST_F(DetectTest, PlatformIsThisSystems) {
    EXPECT_EQ(call_command(tc.ctx, "detect_platform").value(), (Json{{"os", "linux"}, {"arch", "x64"}}));
}

TEST_F(DetectTest, UnknownNamesRunNothing) {
    // Names match exactly: a capital letter, a trailing space, npm and the empty name are all
    // unknown, and the empty call list shows no process was started for any of them.
    for (const std::string name : {"Node", "npm", "", "GIT", "openclaw "})
        EXPECT_EQ(dependency(name), kNotInstalled) << name;
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(DetectTest, NodeVersionRule) {
    struct Case {
        std::string printed;
        std::string version;
        bool meets;
    };
    // The version field is the printed text with surrounding whitespace trimmed, never otherwise
    // changed. meets_requirement follows the leading number: "22" and v24.21.0 pass, v20.19.1
    // fails, lower-case "vv" and a "+" are accepted, while a capital V, a minus, a missing number
    // or 4294967296 fail.
    const std::vector<Case> cases = {
        {"v22.12.0", "v22.12.0", true},
        {"v20.19.1\n", "v20.19.1", false},
        {"22", "22", true},
        {"vv23.1.0", "vv23.1.0", true},
        {"V22.0.0", "V22.0.0", false},
        {"", "", false},
        {"v+24.1.0", "v+24.1.0", true},
        {"v4294967296.0", "v4294967296.0", false},
        {"v-22.0", "v-22.0", false},
        {"  v24.21.0 \r\n", "v24.21.0", true},
        {"v.22", "v.22", false},
    };
    for (const auto& c : cases) {
        runner->outputs.push_back(output(0, c.printed));
        EXPECT_EQ(dependency("node"),
                  (Json{{"installed", true}, {"version", c.version}, {"meets_requirement", c.meets}}))
            << c.printed;
    }
    // Exit code 1 gives not installed even though stdout holds a valid version; a runner error for
    // a missing program gives the same.
    runner->outputs.push_back(output(1, "v24.0.0"));
    EXPECT_EQ(dependency("node"), kNotInstalled);
    runner->outputs.push_back(std::unexpected(std::string("No such file or directory (os error 2)")));
    EXPECT_EQ(dependency("node"), kNotInstalled);
}

// Without the portable node, the bare name runs with PATH passed as it is. Once node_dir/node
// exists, that full path runs and node_dir is put in front of PATH.
TEST_F(DetectTest, NodeIsThePortableOneElseTheBareName) {
    runner->outputs.push_back(output(0, "v20.0.0"));
    dependency("node");
    portable_node();
    runner->outputs.push_back(output(0, "v24.0.0"));
    dependency("node");
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command.program, "node");
    EXPECT_EQ(calls[0].command.args, (std::vector<std::string>{"-v"}));
    // path_override() yields a pointer; here it points at an override of the whole PATH, while
    // nullptr (see the git case) means none is set.
    EXPECT_EQ(*calls[0].command.path_override(), std::optional<std::string>("/usr/bin:/bin"));
    EXPECT_EQ(calls[1].command.program, (node_dir / "node").string());
    EXPECT_EQ(*calls[1].command.path_override(), std::optional<std::string>(node_dir.string() + ":/usr/bin:/bin"));
}

// The version is the last word printed: "git version 2.39.5" gives "2.39.5". Blank output still
// counts as installed with a null version, and exit 128 counts as not installed.
TEST_F(DetectTest, GitTakesTheLastWord) {
    runner->outputs.push_back(output(0, "git version 2.39.5\n"));
    EXPECT_EQ(dependency("git"), (Json{{"installed", true}, {"version", "2.39.5"}, {"meets_requirement", true}}));
    runner->outputs.push_back(output(0, " \n"));
    EXPECT_EQ(dependency("git"), (Json{{"installed", true}, {"version", nullptr}, {"meets_requirement", true}}));
    runner->outputs.push_back(output(128, "git version 2.39.5"));
    EXPECT_EQ(dependency("git"), kNotInstalled);
    const auto calls = runner->calls();
    EXPECT_EQ(calls[0].command.program, "git");
    EXPECT_EQ(calls[0].command.args, (std::vector<std::string>{"--version"}));
    EXPECT_EQ(calls[0].command.path_override(), nullptr);  // the program's own PATH
}

// With no located deployment, the bare "openclaw --version" runs and its exit 1 means not
// installed. With the portable node and the package entry present, that node runs the entry script
// with the warning flag, and the whole trimmed line becomes the version.
TEST_F(DetectTest, OpenClawThroughTheLocatedDeploymentElseByName) {
    runner->outputs.push_back(output(1, ""));
    EXPECT_EQ(dependency("openclaw"), kNotInstalled);
    portable_node();
    package_entry();
    runner->outputs.push_back(output(0, "OpenClaw 2026.9.6 (3f2a1b0)\n"));
    EXPECT_EQ(dependency("openclaw"),
              (Json{{"installed", true}, {"version", "OpenClaw 2026.9.6 (3f2a1b0)"}, {"meets_requirement", true}}));
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command.program, "openclaw");
    EXPECT_EQ(calls[0].command.args, (std::vector<std::string>{"--version"}));
    EXPECT_EQ(calls[1].command.program, (node_dir / "node").string());
    EXPECT_EQ(calls[1].command.args,
              (std::vector<std::string>{"--disable-warning=ExperimentalWarning",
                                        (tools / "openclaw/package/openclaw.mjs").string(), "--version"}));
}

// Uses the real runner; skipped where git is absent, and only checks that the version contains a
// dot.
TEST_F(DetectTest, RealGitAnswersItsVersion) {
    tc.platform.processes = platform::make_system_process_runner();
    const auto r = dependency("git");
    if (r["installed"] == false) GTEST_SKIP() << "git is not installed here";
    EXPECT_TRUE(r["version"].get<std::string>().find('.') != std::string::npos) << r;
}

// Deployed means it can run: the entry script and OpenClaw's configuration with the gateway
// token. A tree left half-way (the window closed during the install, the model step skipped
// before any configuration was written) does not count.
TEST_F(DetectTest, DeployedOnlyWhenTheDeploymentCanRun) {
    // Deployed needs the entry script under tools/openclaw/package plus a config holding a
    // non-empty string gateway.auth.token. A missing auth, an empty token, a numeric token and
    // unparsable JSON all give false.
    auto deployed = [&] { return call_command(tc.ctx, "is_openclaw_deployed").value(); };
    const auto config = machine.home / ".openclaw/openclaw.json";
    EXPECT_EQ(deployed(), false);
    fs::create_directories(tools);
    EXPECT_EQ(deployed(), false);  // the root exists but holds nothing
    write_text(tools / "openclaw/package/package.json", "{}");
    write_text(config, R"({"gateway":{"auth":{"mode":"token","token":"0123abcd"}}})");
    EXPECT_EQ(deployed(), false);  // a package half unpacked: no entry script
    write_text(tools / "openclaw/package/openclaw.mjs", "//");
    EXPECT_EQ(deployed(), true);
    for (const char* without : {R"({"gateway":{"port":18789}})", R"({"gateway":{"auth":{"token":""}}})",
                                R"({"gateway":{"auth":{"token":7}}})", "{\"gateway\":"}) {
        write_text(config, without);
        EXPECT_EQ(deployed(), false) << without;
    }
    fs::remove(config);
    EXPECT_EQ(deployed(), false);

    // A config without "mode" still counts. The second accepted entry is the global npm layout
    // beside the portable node: lib/node_modules/openclaw/openclaw.mjs.
    write_text(config, R"({"gateway":{"auth":{"token":"0123abcd"}}})");
    fs::remove_all(tools / "openclaw");
    portable_node();
    EXPECT_EQ(deployed(), false);
    write_text(node_dir.parent_path() / "lib/node_modules/openclaw/openclaw.mjs", "//");
    EXPECT_EQ(deployed(), true);

    // A tree under another root is not this program's deployment.
    fs::remove_all(machine.home / "bhvopenclaw");
    // The same package layout under a root other than bhvopenclaw is not found.
    write_text(machine.home / "elsewhere/tools/openclaw/package/openclaw.mjs", "//");
    EXPECT_EQ(deployed(), false);
}

// Listening sockets held by the test for as long as it runs.
class HeldPorts {
public:
    // Closes every held socket, so the ports are free again for later tests.
    ~HeldPorts() {
        for (int fd : fds_) ::close(fd);
    }
    // Returns false when the port is already taken, closing the socket first. Backlog 1 is enough
    // since nothing ever accepts.
    bool hold(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            return false;
        }
        fds_.push_back(fd);
        return true;
    }
    // A port the system picked for a listener now held here.
    std::uint16_t hold_any() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // sin_port stays 0 from the zero initialisation, so bind lets the kernel pick a port;
        // getsockname reads it back.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        fds_.push_back(fd);
        return ntohs(a.sin_port);
    }
    // Closes the most recent listener, which leaves a port that was known to be free a moment ago.
    void release_last() {
        ::close(fds_.back());
        fds_.pop_back();
    }

private:
    std::vector<int> fds_;
};

Json check_port(bridge::Context& ctx, std::uint16_t port) {
    return call_command(ctx, "check_port_available", Json{{"port", port}}).value();
}

// A busy port answers false with a suggestion above it, found within 100 ports; a free port
// suggests itself.
TEST_F(DetectTest, PortFreeOrTheNextFreeAbove) {
    HeldPorts held;
    const std::uint16_t busy = held.hold_any();
    const auto r = check_port(tc.ctx, busy);
    EXPECT_EQ(r["available"], false);
    EXPECT_GT(r["suggested_port"].get<int>(), busy);
    EXPECT_LE(r["suggested_port"].get<int>(), busy + 100);

    const std::uint16_t free_port = held.hold_any();
    held.release_last();
    EXPECT_EQ(check_port(tc.ctx, free_port), (Json{{"available", true}, {"suggested_port", free_port}}));
    // Port 0 would bind "any port", which OpenClaw refuses as a gateway port.
    const auto zero = call_command(tc.ctx, "check_port_available", Json{{"port", 0}});
    // 0 is refused as an invalid argument before any port is checked, with the argument parser's
    // wording.
    ASSERT_FALSE(zero);
    EXPECT_EQ(
        zero.error(),
        "invalid args `port` for command `check_port_available`: invalid value: integer `0`, expected a port from "
        "1 to 65535");
}

// The ports at the top are the same for every copy of the case that runs at the same time (the
// sanitizer build's, another checkout's): each holds them in a network namespace of its own.
TEST_F(DetectTest, PortScanStopsAt65535) {
    // Reruns the disabled case below in a network namespace of its own, with VANTRIX_TEST_NETWORK
    // set so that case does not skip.
    run_in_network_namespace("DetectTest.DISABLED_PortScanStopsAt65535InANetworkOfItsOwn", "VANTRIX_TEST_NETWORK");
}

// Disabled: it runs only as the child of the case above.
TEST_F(DetectTest, DISABLED_PortScanStopsAt65535InANetworkOfItsOwn) {
    if (!std::getenv("VANTRIX_TEST_NETWORK")) GTEST_SKIP() << "runs in a network namespace of its own";
    ASSERT_TRUE(bring_up_loopback());
    HeldPorts held;
    // A 32-bit counter lets the loop reach 65535 and then end; a uint16_t would wrap to 0 and the
    // condition would never turn false.
    for (std::uint32_t p = 65500; p <= 65535; ++p)
        ASSERT_TRUE(held.hold(static_cast<std::uint16_t>(p))) << "port " << p << " is taken in a network of its own";
    // Every port from 65500 up is busy: nothing above 65535 is tried.
    EXPECT_EQ(check_port(tc.ctx, 65500), (Json{{"available", false}, {"suggested_port", 65500}}));
    EXPECT_EQ(check_port(tc.ctx, 65535), (Json{{"available", false}, {"suggested_port", 65535}}));
    held.release_last();  // 65535 is free again
    // The asked port is still busy, so available is false, but the upward scan from 65500 reaches
    // the freed 65535; from 65534 it finds the same.
    EXPECT_EQ(check_port(tc.ctx, 65500), (Json{{"available", false}, {"suggested_port", 65535}}));
    EXPECT_EQ(check_port(tc.ctx, 65534), (Json{{"available", false}, {"suggested_port", 65535}}));
}

}  // namespace
}  // namespace vantrix::test
