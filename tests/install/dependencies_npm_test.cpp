// The dependency phase with the real npm against a package registry of its own on 127.0.0.1:
// what npm still asks the registry for when the package folder holds complete prebuilt
// dependencies with their lockfile, incomplete ones, none, or complete ones without the lockfile,
// and a registry that stalls (with the build's own node and npm); and, with the fake
// npm, the bound on making no progress and the link's progress lines.
#include "base/path_text.hpp"
#include "deployment/openclaw_npm.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "support/fake_openclaw.hpp"
#include "support/install_archives.hpp"
#include "support/install_fake_npm.hpp"
#include "support/machine_env.hpp"
#include "support/network_test_server.hpp"
#include "support/recording_sink.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;

struct ProjectNpm {
    fs::path node, npm_cli;
};

// The build's own Node.js (npm 10 or later, as the Node.js a deployment brings) and npm's own
// script (npm's launcher resolves its files from there): never the first npm on PATH, whose
// version says nothing about what a deployment runs.
ProjectNpm project_npm() {
    const fs::path bin = VANTRIX_TEST_NODE_BIN_DIR;
    return ProjectNpm{fs::canonical(bin / "node"), fs::canonical(bin / "npm")};
}

// One package of the registry: its tarball (npm's "package/" layout) and its metadata.
struct RegistryPackage {
    std::string name;
    std::string tarball;
};

// A registry holding version 1.0.0 of each package; it records what it was asked for.
class FakeRegistry {
public:
    explicit FakeRegistry(const fs::path& work, const std::vector<std::string>& names) {
        for (const auto& name : names) {
            const fs::path file = work / (name + "-1.0.0.tgz");
            write_tar_gz(file, {ArchiveEntry::file("package/package.json",
                                                   fmt::format(R"({{"name":"{}","version":"1.0.0"}})", name)),
                                ArchiveEntry::file("package/index.js", "module.exports = 1;\n")});
            packages_.push_back({name, platform::read_file(file).value()});
        }
        server_.emplace([this](ScriptedConnection& c) { answer(c); });
    }

    std::string url() const { return fmt::format("http://127.0.0.1:{}", server_->port()); }

    // The request targets since the last call.
    std::vector<std::string> take_requests() {
        std::vector<std::string> all;
        for (const auto& r : server_->requests()) all.push_back(r.target);
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    void answer(ScriptedConnection& c) {
        const std::string& target = c.request().target;
        for (const auto& p : packages_) {
            const std::string tarball_path = fmt::format("/{0}/-/{0}-1.0.0.tgz", p.name);
            if (target == tarball_path) {
                c.respond(200, p.tarball, "Content-Type: application/octet-stream\r\n");
                return;
            }
            if (target == "/" + p.name) {
                c.respond(200,
                          fmt::format(R"({{"name":"{0}","dist-tags":{{"latest":"1.0.0"}},"versions":{{"1.0.0":)"
                                      R"({{"name":"{0}","version":"1.0.0","dist":{{"tarball":"{1}{2}"}}}}}}}})",
                                      p.name, url(), tarball_path),
                          "Content-Type: application/json\r\n");
                return;
            }
        }
        c.respond(404, R"({"error":"Not found"})", "Content-Type: application/json\r\n");
    }

    std::vector<RegistryPackage> packages_;
    std::optional<ScriptedServer> server_;
    std::size_t seen_ = 0;
};

bool asked_for(const std::vector<std::string>& requests, std::string_view name) {
    return std::any_of(requests.begin(), requests.end(), [&](const std::string& t) {
        return t == fmt::format("/{}", name) || t.starts_with(fmt::format("/{}/", name));
    });
}

bool fetched_tarball(const std::vector<std::string>& requests, std::string_view name) {
    return std::find(requests.begin(), requests.end(), fmt::format("/{0}/-/{0}-1.0.0.tgz", name)) != requests.end();
}

TEST(DependenciesWithNpm, OnlyTheWorkThatIsLeftReachesTheRegistry) {
    const auto npm = project_npm();
    MachineEnv machine;
    ScopedEnv env;
    env.set("PATH", "/usr/bin:/bin");
    env.set("npm_config_update_notifier", "false");

    // A Node.js folder of the official layout whose node and npm are the build's.
    const fs::path node_dir = machine.home / "bhvopenclaw/tools/node-v24.0.0-linux-x64/bin";
    fs::create_directories(node_dir);
    fs::create_symlink(npm.node, node_dir / "node");
    fs::create_symlink(npm.npm_cli, node_dir / "npm");

    FakeRegistry registry(machine.root, {"dep-a", "dep-b", "dev-tool"});
    const std::string npm_registry = registry.url();
    const auto runner = platform::make_system_process_runner();

    const fs::path install_dir = machine.home / "bhvopenclaw/tools/openclaw";
    const fs::path package = install_dir / "package";
    write_text(package / "package.json",
               R"({"name":"openclaw","version":"2026.9.6","bin":{"openclaw":"openclaw.mjs"},)"
               R"("dependencies":{"dep-a":"^1.0.0","dep-b":"^1.0.0"},"devDependencies":{"dev-tool":"^1.0.0"}})");
    write_text(package / "openclaw.mjs", "#!/usr/bin/env node\nconsole.log('OpenClaw 2026.9.6')\n");
    fs::permissions(package / "openclaw.mjs", fs::perms::owner_all);

    const auto run_phase = [&](std::string_view registry_url) {
        RecordingSink sink;
        const auto r = core::finish_openclaw_install(bridge::log_to(sink), *runner, registry_url,
                                                     {install_dir.string(), (node_dir / "node").string()});
        EXPECT_TRUE(r.has_value()) << r.error();
        return std::make_pair(r.value_or(core::NpmPhaseResult{}), sink.log_lines());
    };
    const auto phase = [&] {
        const auto [r, lines] = run_phase(npm_registry);
        EXPECT_FALSE(r.failed) << *r.failed;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "依赖安装完成 ✅"), lines.end())
            << ::testing::PrintToString(lines);
        return registry.take_requests();
    };

    // No dependencies at all: everything comes from the registry; npm writes its lockfile.
    auto asked = phase();
    EXPECT_TRUE(fetched_tarball(asked, "dep-a")) << ::testing::PrintToString(asked);
    EXPECT_TRUE(fetched_tarball(asked, "dep-b"));
    EXPECT_FALSE(fetched_tarball(asked, "dev-tool"));
    EXPECT_TRUE(fs::exists(package / "node_modules/dep-b/package.json"));
    ASSERT_TRUE(fs::exists(package / "package-lock.json"));

    // Complete dependencies with their lockfile, as the prebuilt archive brings them: npm asks
    // the registry nothing at all.
    asked = phase();
    EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);

    // So a registry that is not there changes nothing for them.
    {
        const std::uint16_t closed = free_loopback_port();
        ASSERT_NE(closed, 0);
        const auto [r, lines] = run_phase(fmt::format("http://127.0.0.1:{}", closed));
        EXPECT_FALSE(r.failed) << *r.failed;
        EXPECT_TRUE(r.cli.has_value()) << ::testing::PrintToString(lines);
    }

    // Incomplete while the registry refuses every connection: a clear failure within seconds,
    // and nothing is linked over the gap.
    {
        const std::uint16_t closed = free_loopback_port();
        ASSERT_NE(closed, 0);
        const std::string url = fmt::format("http://127.0.0.1:{}", closed);
        fs::rename(package / "node_modules/dep-b", machine.root / "dep-b");
        // npm's own cache would serve the package offline: a first deployment has none.
        fs::remove_all(machine.home / ".npm");
        fs::remove(node_dir / "openclaw");
        const auto started = std::chrono::steady_clock::now();
        const auto [r, lines] = run_phase(url);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(r.failed.has_value()) << ::testing::PrintToString(lines);
        EXPECT_EQ(*r.failed,
                  "无法连接 npm 仓库 " + url + " (ECONNREFUSED)，缺失的 OpenClaw 依赖无法下载，请检查网络后重新部署");
        EXPECT_EQ(lines.back(), "❌ " + *r.failed);
        EXPECT_LT(took, std::chrono::seconds(90));
        EXPECT_FALSE(fs::exists(node_dir / "openclaw"));
        fs::rename(machine.root / "dep-b", package / "node_modules/dep-b");
    }

    // Incomplete: the missing package, and only it, comes from the registry (npm's cache, which
    // would serve it offline, emptied as on a first deployment).
    fs::remove_all(package / "node_modules/dep-b");
    fs::remove_all(machine.home / ".npm");
    asked = phase();
    EXPECT_TRUE(fetched_tarball(asked, "dep-b")) << ::testing::PrintToString(asked);
    EXPECT_FALSE(fetched_tarball(asked, "dep-a"));
    EXPECT_TRUE(fs::exists(package / "node_modules/dep-b/package.json"));

    // Complete but without the lockfile: npm resolves the whole tree again, dev tools included,
    // and downloads nothing. This is the work the lockfile saves.
    fs::remove(package / "package-lock.json");
    asked = phase();
    EXPECT_TRUE(asked_for(asked, "dev-tool")) << ::testing::PrintToString(asked);
    for (const auto* name : {"dep-a", "dep-b", "dev-tool"}) EXPECT_FALSE(fetched_tarball(asked, name)) << name;
}

}  // namespace
}  // namespace vantrix::test

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The phase with the fake npm as this deployment's npm, a package folder without dependencies
// (so npm goes to the registry at once) and short bounds.
struct FakeNpmPhase {
    MachineEnv machine;
    ScopedEnv env;
    fs::path node_dir = machine.home / "bhvopenclaw/tools/node-v24.0.0-linux-x64/bin";
    fs::path install_dir = machine.home / "bhvopenclaw/tools/openclaw";
    FakeNpm npm = [&] {
        write_text(node_dir / "node", "#!/bin/sh\n");
        fs::permissions(node_dir / "node", fs::perms::owner_all);
        write_text(install_dir / "package/package.json", R"({"name":"openclaw","version":"2026.9.6"})");
        write_text(install_dir / "package/openclaw.mjs", "#!/usr/bin/env node\n");
        return FakeNpm(node_dir, machine.root / "npm-calls");
    }();
    core::NpmBounds bounds = [] {
        core::NpmBounds b;
        b.idle_limit = 5s;
        b.heartbeat = 1h;
        return b;
    }();

    std::pair<core::NpmPhaseResult, std::vector<std::string>> run() {
        RecordingSink sink;
        const auto runner = platform::make_system_process_runner();
        const auto r = core::finish_openclaw_install(bridge::log_to(sink), *runner, "http://127.0.0.1:9",
                                                     {install_dir.string(), (node_dir / "node").string()}, bounds);
        EXPECT_TRUE(r.has_value()) << r.error();
        return {r.value_or(core::NpmPhaseResult{}), sink.log_lines()};
    }
    std::vector<std::string> verbs() const {
        std::vector<std::string> out;
        for (const auto& c : npm.calls()) out.push_back(c.args.at(0) + (c.args.size() > 1 ? " " + c.args[1] : ""));
        return out;
    }
};

bool holds(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Once the registry has answered, the install ends when it stops making progress, and never
// while it prints or moves bytes, however long that takes; each request keeps npm's own
// time-out, while the ping keeps its quick one.
TEST(NpmProgress, TheOnlineInstallEndsWhenNothingMovesNotAtATotal) {
    const struct {
        std::string work;
        bool stalls;
    } cases[] = {{"silent 60", true}, {"lines 12", false}, {"bytes 12", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.work);
        FakeNpmPhase phase;
        phase.env.set("FAKE_NPM_LOCAL_WORK", c.work);
        phase.env.set("FAKE_NPM_WORK_FILE", (phase.machine.root / "work").string());
        const auto [r, lines] = phase.run();
        const auto calls = phase.npm.calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].args.at(0), "ping");
        EXPECT_TRUE(holds(calls[0].args, "--fetch-timeout=15000")) << ::testing::PrintToString(calls[0].args);
        for (const auto& call : calls) EXPECT_FALSE(call.fetch_timeout) << *call.fetch_timeout;
        if (c.stalls) {
            const std::string error =
                "npm install 已连续 5 秒没有任何进展（无输出、无数据传输），已停止，请检查网络后重新部署";
            ASSERT_TRUE(r.failed) << ::testing::PrintToString(lines);
            EXPECT_EQ(*r.failed, error);
            EXPECT_EQ(lines.back(), "❌ " + error);
            EXPECT_EQ(phase.verbs(), (std::vector<std::string>{"ping --fetch-retries=1", "install --production"}));
        } else {
            EXPECT_FALSE(r.failed) << *r.failed;
            EXPECT_TRUE(holds(lines, "依赖安装完成 ✅")) << ::testing::PrintToString(lines);
            EXPECT_TRUE(r.cli.has_value());
        }
    }
}

// The link says that it still runs as the install does, and is bounded the same way.
TEST(NpmProgress, TheGlobalLinkSaysItStillRunsAndEndsWhenNothingMoves) {
    {
        FakeNpmPhase phase;
        phase.bounds.heartbeat = 300ms;
        phase.env.set("FAKE_NPM_GLOBAL_WORK", "lines 2");
        const auto [r, lines] = phase.run();
        EXPECT_TRUE(holds(lines, "npm install -g 仍在运行，已用时 0 秒...")) << ::testing::PrintToString(lines);
        EXPECT_TRUE(holds(lines, "OpenClaw CLI 全局安装完成 ✅"));
    }
    {
        FakeNpmPhase phase;
        phase.env.set("FAKE_NPM_GLOBAL_WORK", "silent 60");
        const auto [r, lines] = phase.run();
        EXPECT_TRUE(holds(lines, "⚠️ npm install -g 已连续 5 秒没有任何进展，已停止"))
            << ::testing::PrintToString(lines);
        EXPECT_FALSE(holds(lines, "OpenClaw CLI 全局安装完成 ✅"));
    }
}

// With the real npm: a registry that answers the ping and then never answers a request. npm's
// own request time-out is minutes; the bound on making no progress ends it first.
TEST(DependenciesWithNpm, AMirrorThatAnswersThePingAndThenStallsEndsByTheProgressBound) {
    const auto npm = project_npm();
    MachineEnv machine;
    ScopedEnv env;
    env.set("PATH", "/usr/bin:/bin");
    const fs::path node_dir = machine.home / "bhvopenclaw/tools/node-v24.0.0-linux-x64/bin";
    fs::create_directories(node_dir);
    fs::create_symlink(npm.node, node_dir / "node");
    fs::create_symlink(npm.npm_cli, node_dir / "npm");
    const fs::path install_dir = machine.home / "bhvopenclaw/tools/openclaw";
    write_text(install_dir / "package/package.json",
               R"({"name":"openclaw","version":"2026.9.6","dependencies":{"dep-a":"^1.0.0"}})");

    ScriptedServer registry([](ScriptedConnection& c) {
        if (c.request().target.starts_with("/-/ping")) {
            c.respond(200, "{}", "Content-Type: application/json\r\n");
            return;
        }
        c.pause(std::chrono::minutes(10));
    });
    core::NpmBounds bounds;
    bounds.idle_limit = 10s;
    RecordingSink sink;
    const auto runner = platform::make_system_process_runner();
    const auto r = core::finish_openclaw_install(bridge::log_to(sink), *runner, registry.url(""),
                                                 {install_dir.string(), (node_dir / "node").string()}, bounds);
    registry.stop();
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->failed) << ::testing::PrintToString(sink.log_lines());
    EXPECT_EQ(*r->failed, "npm install 已连续 10 秒没有任何进展（无输出、无数据传输），已停止，请检查网络后重新部署");
    bool asked = false;
    for (const auto& req : registry.requests()) asked = asked || req.target == "/dep-a";
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace vantrix::test
