// Benchmark tool (not a test): the processor one status check costs the program on a machine
// with many processes of the user. A temporary HOME gets the fake OpenClaw deployed; its
// gateway runs either as the program starts it (the recorded start) or as the unit's main
// process of the service stand-in; `sleepers` idle processes stand beside it. Prints, per
// check, the program's own processor (all its threads) and its children's (systemctl), and
// for comparison one walk of every process's descriptors (what a check without a known owner
// costs). Usage: status_bench [sleepers] [checks]. Every process it starts is ended by its pid.

#include "commands/cli_gateway.hpp"
#include "deployment/gateway_port.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "deployment/home.hpp"
#include "deployment/install_tree.hpp"
#include "support/call.hpp"
#include "support/fake_openclaw.hpp"
#include "support/fake_systemctl.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace vantrix;
using namespace std::chrono_literals;

namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct Cpu {
    double self = 0;
    double children = 0;
};

Cpu cpu_now() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return {seconds_of(self.ru_utime) + seconds_of(self.ru_stime),
            seconds_of(children.ru_utime) + seconds_of(children.ru_stime)};
}

std::vector<pid_t> start_sleepers(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("sleep", "sleep", "900", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

void end_all(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

// Milliseconds of processor per check: the program's own and its children's.
std::pair<double, double> per_check(test::TestContext& tc, int checks) {
    const auto before = cpu_now();
    int running = 0;
    for (int i = 0; i < checks; ++i) {
        auto r = test::call_command(tc.ctx, "check_gateway_status", bridge::Json::object(), 30s);
        if (r && r->at("running") == true) ++running;
    }
    const auto after = cpu_now();
    if (running != checks) fmt::print(stderr, "warning: {} of {} checks found the gateway running\n", running, checks);
    return {(after.self - before.self) * 1000 / checks, (after.children - before.children) * 1000 / checks};
}

double per_walk(test::TestContext& tc, std::uint16_t port, int walks) {
    const auto home = *core::absolute_home_dir();
    const auto before = cpu_now();
    for (int i = 0; i < walks; ++i) (void)tc.platform.listeners->listener_pids(port);
    const auto after = cpu_now();
    (void)home;
    return (after.self - before.self) * 1000 / walks;
}

}  // namespace

int main(int argc, char** argv) {
    const int sleepers = argc > 1 ? std::atoi(argv[1]) : 500;
    const int checks = argc > 2 ? std::atoi(argv[2]) : 40;
    if (!test::system_node()) {
        fmt::print(stderr, "needs node on PATH\n");
        return 1;
    }
    test::MachineEnv machine;
    const auto fake = test::install_fake_openclaw(machine.home);
    machine.env.set("FAKE_OPENCLAW_GATEWAY_LIFETIME_MS", "600000");
    const std::uint16_t port = test::free_loopback_port();
    test::write_text(core::tree::config_file(machine.home), fmt::format(R"({{"gateway":{{"port":{}}}}})", port));
    test::TestContext tc;
    test::ProcessReaper reaper;

    const auto sleeping = start_sleepers(sleepers);
    fmt::print("{} idle processes beside the gateway, {} checks each\n\n", sleeping.size(), checks);
    fmt::print("| owner of the port | program ms/check | systemctl ms/check |\n|---|---|---|\n");

    // The program's own start: the recorded start holds the port.
    if (auto started = commands::cli::start_gateway_with(tc.ctx, "openclaw", commands::cli::default_gateway_waits());
        started) {
        if (const auto record = core::recorded_gateway_start(machine.home)) reaper.add(record->pid);
        const auto [self, children] = per_check(tc, checks);
        fmt::print("| recorded start | {:.2f} | {:.2f} |\n", self, children);
        const double walk = per_walk(tc, port, checks);
        fmt::print("| (one walk of every process's descriptors) | {:.2f} | - |\n", walk);
        (void)commands::cli::stop_gateway_with(tc.ctx, "openclaw", commands::cli::default_gateway_waits());
    } else {
        fmt::print(stderr, "the gateway did not start: {}\n", started.error());
    }

    // The service's main process holds the port.
    auto systemctl = test::install_fake_systemctl(machine.env, machine.root);
    machine.env.set("FAKE_OPENCLAW_SERVICE_NODE", (fake.node_dir / "node").string());
    test::write_text(core::gateway_unit_file(machine.home),
                     fmt::format("[Service]\nExecStart={} {} gateway --port {}\n", (fake.node_dir / "node").string(),
                                 (fake.entry_script.parent_path() / "dist" / "index.js").string(), port));
    if (core::gateway_service_action(*tc.platform.processes, "start")) {
        if (const auto pid = systemctl.main_pid()) reaper.add(*pid);
        for (int i = 0; i < 100 && !core::is_port_listening(port); ++i) std::this_thread::sleep_for(100ms);
        const auto [self, children] = per_check(tc, checks);
        fmt::print("| the service's main process | {:.2f} | {:.2f} |\n", self, children);
        // A manager that stops answering: every check waits for it within its own bound.
        test::write_text(systemctl.state / "hang_show", "");
        const int few = std::max(1, checks / 8);
        const auto began = std::chrono::steady_clock::now();
        const auto [silent_self, silent_children] = per_check(tc, few);
        const auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began) / few;
        fmt::print("| the service's main process, manager silent | {:.2f} | {:.2f} |\n", silent_self, silent_children);
        fmt::print("\nwall time of a check under a silent manager: {:.0f} ms\n", wall.count());
        std::filesystem::remove(systemctl.state / "hang_show");
        (void)core::gateway_service_action(*tc.platform.processes, "stop");
    }
    end_all(sleeping);
    return 0;
}
