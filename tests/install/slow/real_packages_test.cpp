// The real Node.js and OpenClaw archives of the local download mirror's cache
// (tools/mirror/build.sh builds it): installed, run, and removed again inside a temporary
// HOME. Skipped when the cache holds no such archives. Labelled "slow" in CTest.
#include "deployment/openclaw_npm.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "support/call.hpp"
#include "support/fake_openclaw.hpp"
#include "support/machine_env.hpp"
#include "support/network_test_server.hpp"
#include "support/recording_sink.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;

struct MirrorArchives {
    fs::path node, openclaw, deps;
};

// Whether a cache entry was built from the npm registry's packages: the mirror's tests also
// build tiny synthetic entries from local tarballs into the same cache.
bool built_from_registry(const fs::path& entry) {
    const auto info = Json::parse(platform::read_file(entry / "info.json").value_or(""), nullptr, false);
    if (!info.is_object() || !info.contains("inputs")) return false;
    const auto& inputs = info["inputs"];
    for (const char* key : {"openclaw", "node"}) {
        if (!inputs.contains(key) || !inputs[key].is_string()) continue;
        const auto id = inputs[key].get<std::string>();
        if (id.starts_with("sha256:")) return false;
    }
    return true;
}

// A cache entry built from the registry that holds a file matching the pattern's start and end.
std::optional<fs::path> find_in_cache(const fs::path& cache, std::string_view entry_prefix,
                                      std::string_view file_prefix, std::string_view file_suffix) {
    std::optional<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(entry_prefix) || !fs::exists(it->path() / "info.json") ||
            !built_from_registry(it->path()))
            continue;
        std::error_code inner;
        for (fs::directory_iterator f(it->path(), inner), fend; !inner && f != fend; f.increment(inner)) {
            const auto name = f->path().filename().string();
            if (name.starts_with(file_prefix) && name.ends_with(file_suffix)) found = f->path();
        }
    }
    return found;
}

std::optional<MirrorArchives> mirror_archives() {
    std::vector<fs::path> caches;
    if (auto c = platform::get_env("VANTRIX_MIRROR_CACHE")) caches.emplace_back(*c);
    if (auto c = platform::get_env("XDG_CACHE_HOME")) caches.push_back(fs::path(*c) / "vantrix-mirror");
    if (auto h = platform::get_env("HOME")) caches.push_back(fs::path(*h) / ".cache" / "vantrix-mirror");
    for (const auto& cache : caches) {
        auto node = find_in_cache(cache, "node-v24", "node-v24", "-linux-x64.tar.gz");
        auto deps = find_in_cache(cache, "openclaw-", "openclaw-deps-", ".tar.gz");
        std::optional<fs::path> openclaw;
        if (deps)
            for (const auto& f : fs::directory_iterator(deps->parent_path())) {
                const auto name = f.path().filename().string();
                if (name.starts_with("openclaw-") && !name.starts_with("openclaw-deps-") && name.ends_with(".tar.gz"))
                    openclaw = f.path();
            }
        if (node && openclaw && deps) return MirrorArchives{*node, *openclaw, *deps};
    }
    return std::nullopt;
}

TEST(RealPackages, InstallRunAndRemove) {
    const auto archives = mirror_archives();  // looked up before HOME becomes the test's own
    if (!archives) {
        // Under CI the real packages must run: a missing mirror is a failure there.
        if (!platform::get_env_text("CI").value_or("").empty()) FAIL() << "no mirror archives in the cache under CI";
        GTEST_SKIP() << "no mirror archives in the cache; run tools/mirror/build.sh";
    }
    MachineEnv machine;
    TestContext tc;
    const fs::path root = machine.home / "bhvopenclaw";
    // A registry that accepts connections and never answers: the prebuilt dependencies with
    // their lockfile must need nothing from it.
    ScriptedServer registry([](ScriptedConnection& c) { c.pause(std::chrono::minutes(10)); });
    tc.settings.npm_registry_mirror_url = registry.url("");

    const auto node =
        call_command(tc.ctx, "silent_install_node",
                     Json{{"archivePath", archives->node.string()}, {"installDir", (root / "tools").string()}},
                     std::chrono::minutes(5));
    ASSERT_TRUE(node.has_value()) << node.error();
    ASSERT_EQ((*node)["success"], true) << node->dump();
    const fs::path node_path = (*node)["path"].get<std::string>();
    EXPECT_TRUE(fs::is_symlink(node_path.parent_path() / "npm"));

    const auto installed = call_command(tc.ctx, "silent_install_openclaw",
                                        Json{{"archivePath", archives->openclaw.string()},
                                             {"installDir", (root / "tools" / "openclaw").string()},
                                             {"nodePath", node_path.string()},
                                             {"depsArchivePath", archives->deps.string()}},
                                        std::chrono::minutes(10));
    ASSERT_TRUE(installed.has_value()) << installed.error();
    const auto lines = tc.sink.log_lines();
    EXPECT_EQ((*installed)["path"], (node_path.parent_path() / "openclaw").string()) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "依赖安装完成 ✅"), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OpenClaw CLI 全局安装完成 ✅"), lines.end());
    EXPECT_EQ(fs::read_symlink(node_path.parent_path() / "openclaw"), "../lib/node_modules/openclaw/openclaw.mjs");
    EXPECT_EQ(registry.connection_count(), 0u);

    // One package missing while the registry hangs: after the offline check, npm's ping gives
    // up within its bound and the install ends with a clear failure, not minutes of retries.
    {
        const fs::path package = root / "tools/openclaw/package";
        const fs::path missing = package / "node_modules/@clack/core";
        ASSERT_TRUE(fs::exists(missing)) << ::testing::PrintToString(tc.sink.log_lines());
        fs::rename(missing, machine.root / "clack-core");
        RecordingSink sink;
        const auto started = std::chrono::steady_clock::now();
        const auto r = core::finish_openclaw_install(bridge::log_to(sink), *tc.ctx.platform.processes,
                                                     tc.settings.npm_registry_mirror_url,
                                                     {(root / "tools/openclaw").string(), node_path.string()});
        const auto took = std::chrono::steady_clock::now() - started;
        fs::rename(machine.root / "clack-core", missing);
        ASSERT_TRUE(r.has_value()) << r.error();
        const auto phase_lines = sink.log_lines();
        ASSERT_TRUE(r->failed.has_value()) << ::testing::PrintToString(phase_lines);
        EXPECT_EQ(*r->failed, "无法连接 npm 仓库 " + tc.settings.npm_registry_mirror_url +
                                  " (FETCH_ERROR)，缺失的 OpenClaw 依赖无法下载，请检查网络后重新部署");
        EXPECT_LT(took, std::chrono::minutes(2));
        for (const auto& request : registry.requests()) EXPECT_EQ(request.target, "/-/ping");
    }

    // Skipping the model in the wizard still onboards, with "skip": the real package then writes
    // the gateway's own settings, which it refuses to start without, and no provider.
    const std::uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    const auto onboarded = call_command(tc.ctx, "run_onboard",
                                        Json{{"authChoice", "skip"},
                                             {"apiKey", nullptr},
                                             {"baseUrl", nullptr},
                                             {"modelId", nullptr},
                                             {"compatibility", nullptr},
                                             {"port", port},
                                             {"installDaemon", false},
                                             {"openclawBin", (*installed)["path"]}},
                                        std::chrono::minutes(5));
    ASSERT_TRUE(onboarded.has_value()) << onboarded.error();
    const auto config = Json::parse(platform::read_file(machine.home / ".openclaw" / "openclaw.json").value_or(""));
    const auto& gateway = config.at("gateway");
    EXPECT_EQ(gateway.at("mode"), "local");
    EXPECT_EQ(gateway.at("port"), port);
    EXPECT_EQ(gateway.at("bind"), "loopback");
    EXPECT_EQ(gateway.at("auth").at("mode"), "token");
    EXPECT_EQ(gateway.at("auth").at("token").get<std::string>().size(), 48u) << gateway.dump();
    EXPECT_FALSE(config.contains("models")) << config.dump();

    const auto version = call_command(tc.ctx, "check_dependency", Json{{"name", "openclaw"}}, std::chrono::minutes(2));
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ((*version)["installed"], true) << version->dump();
    EXPECT_TRUE((*version)["version"].get<std::string>().starts_with("OpenClaw ")) << version->dump();
    EXPECT_EQ(call_command(tc.ctx, "is_openclaw_deployed").value(), true);

    // The removal uninstalls through the deployment's own npm and leaves nothing of the tree.
    // The user's systemd is not asked: a systemctl that knows no units stands in for it.
    write_text(machine.root / "bin/systemctl", "#!/bin/sh\nexit 0\n");
    fs::permissions(machine.root / "bin/systemctl", fs::perms::owner_all);
    ScopedEnv env;
    env.set("PATH", (machine.root / "bin").string() + ":" + node_path.parent_path().string() + ":/usr/bin:/bin");
    const auto removed = call_command(tc.ctx, "cleanup_openclaw", Json::object(), std::chrono::minutes(5));
    ASSERT_TRUE(removed.has_value());
    const auto after = tc.sink.log_lines();
    EXPECT_NE(std::find(after.begin(), after.end(), "  ✗ 已通过 npm uninstall -g 卸载"), after.end())
        << ::testing::PrintToString(after);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(call_command(tc.ctx, "is_openclaw_deployed").value(), false);
}

}  // namespace
}  // namespace vantrix::test
