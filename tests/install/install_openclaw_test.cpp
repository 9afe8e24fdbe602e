/*
 * Tests the silent_install_openclaw command end to end inside a throwaway machine folder. Most
 * cases write a package archive, and sometimes a prebuilt-dependency archive, into the downloads
 * folder. They then run the command against a fake node and a fake npm that records its calls, and
 * check the returned JSON, the log lines, the npm calls and the files left behind. SetUp builds
 * the node folder and the fake npm and narrows PATH; looped tests call it again after wiping the
 * tools folder, so each case starts with a fresh node folder and an empty call log. The FAKE_NPM_*
 * environment variables pick the fake npm's exit codes and output for each case, and the last
 * tests check the command's helpers directly.
 */
#include "deployment/install_tree.hpp"
#include "deployment/locate.hpp"
#include "deployment/openclaw_npm.hpp"
#include "deployment/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/file_handle.hpp"
#include "platform/registry.hpp"
#include "support/call.hpp"
#include "support/file_size_limit.hpp"
#include "support/install_archives.hpp"
#include "support/install_fake_npm.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <thread>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using E = ArchiveEntry;

std::vector<E> openclaw_package(std::vector<E> extra = {}) {
    std::vector<E> entries = {
        E::folder("package/"),
        E::file("package/openclaw.mjs", "#!/usr/bin/env node\nconsole.log('OpenClaw 2026.9.6')\n", 0755),
        E::file("package/package.json", R"({"name":"openclaw","bin":{"openclaw":"openclaw.mjs"}})"),
    };
    for (auto& e : extra) entries.push_back(std::move(e));
    return entries;
}

// A deployment's folders: a portable Node.js folder with a fake npm beside node, the
// downloads, and a program PATH that holds only the system's tools.
class InstallOpenClawTest : public ::testing::Test {
protected:
    // Supplies the home and root folders that every path below is built from.
    MachineEnv machine;
    // Used to set PATH and the FAKE_NPM_* variables whose values the fake npm's behaviour follows
    // in each case.
    ScopedEnv env;
    // Holds the command context, the settings (such as the registry mirror) and the log sink that
    // lines() reads.
    TestContext tc;
    fs::path root = machine.home / "bhvopenclaw";
    fs::path downloads = root / "downloads";
    // The npm prefix the global install must target; it is the folder above node_dir, as
    // npm_prefix_of computes at the end of this file.
    fs::path prefix = root / "tools" / "node-v24.0.0-linux-x64";
    fs::path node_dir = prefix / "bin";
    fs::path node = node_dir / "node";
    // Kept as a string because it goes straight into the command's JSON and into the expected log
    // lines.
    std::string install_dir = (root / "tools" / "openclaw").string();
    // Where the archive's package/ entries land and where prebuilt node_modules is unpacked; the
    // local npm install runs with this as its working folder.
    fs::path package = fs::path(install_dir) / "package";
    // The PATH the program starts with; the tests expect node_dir to be put in front of it.
    std::string system_path = "/usr/bin:/bin";
    // Optional so SetUp can create it again after a loop wipes the tools folder; emplace replaces
    // the previous instance.
    std::optional<FakeNpm> npm;

    // gtest runs this once per test, and the looped tests call it again, so it only creates files
    // and overwrites PATH.
    void SetUp() override {
        fs::create_directories(downloads);
        // The fake node only prints a version line; owner_all makes it executable.
        write_text(node, "#!/bin/sh\necho v24.0.0\n");
        fs::permissions(node, fs::perms::owner_all);
        // The fake npm sits beside node and records each call's arguments, working folder and PATH
        // in npm-calls; the looped tests delete that file between cases.
        npm.emplace(node_dir, machine.root / "npm-calls");
        // Set last, so PATH holds only the system folders whatever a previous case left.
        env.set("PATH", system_path);
    }

    // Every call writes the same file name, so each call overwrites the archive from the last one.
    fs::path package_archive(std::vector<E> extra = {}) {
        const fs::path archive = downloads / "openclaw-2026.9.6.tar.gz";
        write_tar_gz(archive, openclaw_package(std::move(extra)));
        return archive;
    }

    // Sends depsArchivePath as JSON null when there is none. A result without a value is a command
    // error, which is a different outcome from a JSON reply whose success is false.
    bridge::CommandResult install(const fs::path& archive, const std::string& node_path,
                                  std::optional<fs::path> deps = std::nullopt) {
        Json args{{"archivePath", archive.string()}, {"installDir", install_dir}, {"nodePath", node_path}};
        args["depsArchivePath"] = deps ? Json(deps->string()) : Json(nullptr);
        return call_command(tc.ctx, "silent_install_openclaw", args, std::chrono::seconds(60));
    }

    // The sink keeps every line since the test began, so looped tests record the count before a
    // run and compare only the lines after it.
    std::vector<std::string> lines() const { return tc.sink.log_lines(); }
};

TEST_F(InstallOpenClawTest, WholeRoadWithPrebuiltDependencies) {
    const fs::path archive = package_archive();
    // One folder plus 51 × (folder + file) plus the lock file gives 1 + 102 + 1 = 104 entries, the
    // count in the dependency done line. The lock file's later mtime lets the checks below tell
    // the two times apart.
    std::vector<E> deps = {E::folder("node_modules/").with_mtime(1700000000)};
    for (int i = 0; i < 51; ++i) {
        deps.push_back(E::folder(fmt::format("node_modules/dep{}/", i)).with_mtime(1700000000));
        deps.push_back(E::file(fmt::format("node_modules/dep{}/index.js", i), "1").with_mtime(1700000000));
    }
    deps.push_back(E::file("node_modules/.package-lock.json", "{}").with_mtime(1700000100));
    const fs::path deps_archive = downloads / "openclaw-deps-2026.9.6.tar.gz";
    write_tar_gz(deps_archive, deps);

    const auto r = install(archive, node.string(), deps_archive);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The CLI is expected in node_dir because the global install targets prefix, and prefix's bin
    // folder is node_dir.
    const std::string cli = (node_dir / "openclaw").string();
    EXPECT_EQ(*r, (Json{{"success", true}, {"path", cli}, {"error", nullptr}}));

    // The log and the user PATH hold the canonical form of node_dir, which differs from node_dir
    // if the test home is reached through a symlink.
    const std::string real_node_dir = core::canonical_folder_text(node_dir);
    // The small package archive rounds to 0.0 MB. The three files are the folder and two files
    // from openclaw_package, and the prebuilt-dependency path is taken because a deps archive was
    // given.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "正在解压 OpenClaw CLI 到 " + install_dir + " ...",
                           "归档文件: " + archive.string(),
                           "文件大小: 0.0 MB",
                           "OpenClaw tar.gz 解压完成 ✅ (解压 3 个文件, 跳过 0 个)",
                           "正在解压预置依赖到 " + package.string() + " ...",
                           "预置依赖解压完成 ✅ (104 文件, 跳过 0)",
                           "检测到预置依赖，正在补齐缺失依赖 (npm install --production)...",
                           "正在离线核对已有依赖（不访问 npm 仓库）...",
                           "依赖安装完成 ✅",
                           "正在全局链接 OpenClaw CLI (npm install -g)...",
                           "OpenClaw CLI 全局安装完成 ✅",
                           "OpenClaw CLI 安装完成: " + cli,
                           "正在将 " + real_node_dir + " 添加到系统 PATH...",
                           "已将 " + real_node_dir + " 写入用户 PATH 设置（" + core::environment_file().string() +
                               "，systemd 用户会话下次登录时读取）✅",
                           "已在 " + (machine.home / ".local/bin").string() + " 中创建命令链接: openclaw, node, npm ✅",
                           "⚠️ 登录配置不会把 " + (machine.home / ".local/bin").string() +
                               " 加入 PATH：请自行将它加入 PATH，之后新开一个终端即可使用 openclaw、node、npm "
                               "命令（本程序不修改 shell 配置文件）",
                       }));

    // npm beside the node in use, its PATH beginning with the node folder; the dependencies in
    // the package folder, checked offline (the registry is never asked), the global link into
    // the node folder's prefix.
    const auto calls = npm->calls();
    // With prebuilt dependencies that satisfy the offline check, there is no ping and no online
    // install: only the local offline install and the global link.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"install", "--production", "--legacy-peer-deps", "--no-audit",
                                                       "--no-fund", "--offline"}));
    EXPECT_EQ(fs::path(calls[0].cwd), fs::canonical(package));
    // node_dir goes in front of the system PATH, not in place of it.
    EXPECT_EQ(calls[0].path, node_dir.string() + ":" + system_path);
    EXPECT_EQ(calls[1].args,
              (std::vector<std::string>{"install", "-g", "--prefix", prefix.string(), package.string()}));
    // The global install runs from the program's own working folder and names the package folder
    // by its path.
    EXPECT_EQ(fs::path(calls[1].cwd), fs::current_path());
    EXPECT_EQ(calls[1].path, calls[0].path);

    // The dependencies kept their times, so npm trusts them; the package's own files did not.
    struct stat st{};
    // st_mtim is Linux stat's full-resolution time; only the seconds are compared.
    ASSERT_EQ(::stat((package / "node_modules/.package-lock.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000100);
    ASSERT_EQ(::stat((package / "node_modules/dep0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

    // The node folder is on the user PATH and at the front of the program's own.
    const auto user_path = core::read_user_path();
    ASSERT_TRUE(user_path.has_value());
    // The user PATH setting holds exactly the node folder, in canonical form.
    EXPECT_EQ(user_path->text, real_node_dir);
    EXPECT_TRUE(platform::get_env("PATH")->starts_with(real_node_dir + ":"));
}

TEST_F(InstallOpenClawTest, RegistryMirrorOnlyWhenSet) {
    // Only the mirror URL set here is checked; the fake npm answers the ping and the installs from
    // its environment, so nothing is fetched.
    tc.settings.npm_registry_mirror_url = "https://registry.mirror.example";
    ASSERT_TRUE(install(package_archive(), node.string()).has_value());
    const auto calls = npm->calls();
    // Three calls: ping, the local install and the global link.
    ASSERT_EQ(calls.size(), 3u);
    // No dependencies at all: nothing to check offline; the registry is pinged, then installed from.
    EXPECT_EQ(calls[0].args.front(), "ping");
    EXPECT_EQ(calls[0].args.back(), "--registry=https://registry.mirror.example");
    EXPECT_EQ(calls[1].args.front(), "install");
    EXPECT_EQ(calls[1].args.back(), "--registry=https://registry.mirror.example");
    // Every argument of the global link is checked, because it installs from the local package
    // folder and needs no registry.
    for (const auto& a : calls[2].args) EXPECT_FALSE(a.starts_with("--registry")) << a;
    // No prebuilt dependencies: the plain install line.
    EXPECT_EQ(lines().at(4), "正在安装 OpenClaw 依赖 (npm install --production)...");
}

TEST_F(InstallOpenClawTest, AFailedDependencyInstallEndsTheInstall) {
    // The local install exits 1, which produces a success-false reply rather than a command error.
    env.set("FAKE_NPM_LOCAL_EXIT", "1");
    // 2000 bytes of stderr, of which the log is expected to keep 500.
    env.set("FAKE_NPM_STDERR", std::string(2000, 'e'));
    // A three-byte character across byte 500 of standard output.
    env.set("FAKE_NPM_STDOUT", std::string(499, 'o') + "依" + "tail");

    const auto r = install(package_archive(), node.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::string error = "OpenClaw 依赖安装失败 (退出码 1)，请查看日志中的 npm 输出";
    EXPECT_EQ(*r, (Json{{"success", false}, {"path", ""}, {"error", error}}));
    const auto l = lines();
    // Both excerpts appear together in a single log line, stdout first.
    EXPECT_NE(std::find(l.begin(), l.end(),
                        "npm install 输出:\nstdout: " + std::string(499, 'o') + "\nstderr: " + std::string(500, 'e')),
              l.end());
    EXPECT_EQ(l.back(), "❌ " + error);
    // Nothing is linked over dependencies that are not there.
    const auto calls = npm->calls();
    // Only ping and the failed local install ran; the global link was never attempted.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args.front(), "ping");
    EXPECT_FALSE(fs::exists(node_dir / "openclaw"));
}

TEST_F(InstallOpenClawTest, AFailedGlobalLinkIsReportedAndTheRoadGoesOn) {
    // The global link exits 2; unlike a failed dependency install, this does not end the command.
    env.set("FAKE_NPM_GLOBAL_EXIT", "2");
    env.set("FAKE_NPM_STDERR", std::string(2000, 'e'));
    // No global link, so the command is looked for along the PATH.
    const fs::path bin = machine.root / "bin";
    write_text(bin / "openclaw", "#!/bin/sh\n");
    fs::permissions(bin / "openclaw", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":" + system_path);

    const auto r = install(package_archive(), node.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    // With nothing linked into node_dir, the reported path is the openclaw found first on PATH.
    EXPECT_EQ((*r)["path"], (bin / "openclaw").string());
    const auto l = lines();
    // The stderr excerpt is cut to 500 bytes here as well.
    EXPECT_NE(std::find(l.begin(), l.end(), "npm install -g 输出: " + std::string(500, 'e')), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "OpenClaw CLI 安装完成: " + (bin / "openclaw").string()), l.end());
}

// With dependencies in the package folder, npm checks them offline first; only what that
// leaves goes to the registry, and only once it answers.
TEST_F(InstallOpenClawTest, DependenciesOfflineFirstThenTheRegistryWhenItAnswers) {
    // This URL is only compared against log and error text; the fake npm never contacts it and
    // answers from the per-case variables.
    tc.settings.npm_registry_mirror_url = "http://127.0.0.1:9";
    const fs::path deps_archive = downloads / "openclaw-deps-2026.9.6.tar.gz";
    // Written once and reused by every case, because the loop wipes only root/tools and the call
    // log.
    write_tar_gz(deps_archive, {E::folder("node_modules/"), E::file("node_modules/dep/index.js", "1")});
    // Offline stderr carrying ENOTCACHED, the code that marks missing local dependencies.
    const std::string missing = "npm error code ENOTCACHED\nnpm error request to http://127.0.0.1:9/dep failed\n";

    struct Case {
        std::string name;
        std::string offline_exit, offline_stderr, ping_exit, ping_stderr;
        std::vector<std::string> verbs;  // the calls, by their first two arguments
        std::string error;               // empty: a success
        std::string line;                // a line the log holds
    };
    // An offline success skips the registry. Otherwise the ping decides: exit 0, or an HTTP error
    // such as E404, counts as an answer and leads to the online install and the link. Network
    // codes such as ECONNREFUSED or FETCH_ERROR end the install with an error, before any install
    // call.
    const std::vector<Case> cases = {
        {"complete", "0", "", "0", "", {"install --offline", "install -g"}, "", "依赖安装完成 ✅"},
        {"incomplete, the registry answers",
         "1",
         missing,
         "0",
         "",
         {"install --offline", "ping", "install", "install -g"},
         "",
         "本地依赖不完整 (ENOTCACHED)，需要从 npm 仓库补齐"},
        {"incomplete, the registry answers with an HTTP error",
         "1",
         missing,
         "1",
         "npm error code E404\nnpm error 404 Not Found - GET http://127.0.0.1:9/-/ping\n",
         {"install --offline", "ping", "install", "install -g"},
         "",
         "正在从 npm 仓库下载缺失的依赖（每个请求按 npm 默认超时，最多重试 1 次；连续 5 分钟无进展即停止）..."},
        {"incomplete, the registry refuses",
         "1",
         missing,
         "1",
         "npm error code ECONNREFUSED\nnpm error FetchError: request to http://127.0.0.1:9/-/ping failed\n",
         {"install --offline", "ping"},
         "无法连接 npm 仓库 http://127.0.0.1:9 (ECONNREFUSED)，缺失的 OpenClaw 依赖无法下载，请检查网络后重新部署",
         "正在连接 npm 仓库 http://127.0.0.1:9 ..."},
        {"incomplete, the registry times out",
         "1",
         missing,
         "1",
         "npm error code FETCH_ERROR\nnpm error network timeout at: http://127.0.0.1:9/-/ping\n",
         {"install --offline", "ping"},
         "无法连接 npm 仓库 http://127.0.0.1:9 (FETCH_ERROR)，缺失的 OpenClaw 依赖无法下载，请检查网络后重新部署",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the node folder and the call log, then rebuilds them and resets PATH through
        // SetUp.
        fs::remove_all(root / "tools");
        fs::remove(machine.root / "npm-calls");
        SetUp();
        // All four variables are set in every case, so no value carries over from the case before.
        env.set("FAKE_NPM_OFFLINE_EXIT", c.offline_exit);
        env.set("FAKE_NPM_OFFLINE_STDERR", c.offline_stderr);
        env.set("FAKE_NPM_PING_EXIT", c.ping_exit);
        env.set("FAKE_NPM_PING_STDERR", c.ping_stderr);
        // Lines already in the sink from earlier cases are skipped below.
        const std::size_t before = lines().size();
        const auto r = install(package_archive(), node.string(), deps_archive);
        ASSERT_TRUE(r.has_value()) << r.error();
        std::vector<std::string> verbs;
        for (const auto& call : npm->calls()) {
            std::string verb = call.args.at(0);
            // --offline counts wherever it appears, while -g counts only as the second argument.
            // For example, {"install","-g","--prefix",…} becomes "install -g".
            if (std::find(call.args.begin(), call.args.end(), "--offline") != call.args.end()) verb += " --offline";
            if (call.args.size() > 1 && call.args[1] == "-g") verb += " -g";
            verbs.push_back(verb);
        }
        EXPECT_EQ(verbs, c.verbs);
        const auto all = lines();
        const std::vector<std::string> l(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        if (c.error.empty()) {
            EXPECT_EQ((*r)["success"], true) << r->dump();
        } else {
            EXPECT_EQ(*r, (Json{{"success", false}, {"path", ""}, {"error", c.error}}));
            EXPECT_EQ(l.back(), "❌ " + c.error);
        }
        // An empty line field means no log line is checked for that case.
        if (!c.line.empty()) {
            EXPECT_NE(std::find(l.begin(), l.end(), c.line), l.end()) << ::testing::PrintToString(l);
        }
    }
}

TEST_F(InstallOpenClawTest, NpmThatCannotRunFailsTheGlobalLink) {
    // Read and write only, so npm cannot be executed. The local install's failure is logged as a
    // warning and the run goes on; the global link's failure then becomes a command error.
    fs::permissions(npm->program(), fs::perms::owner_read | fs::perms::owner_write);
    const auto r = install(package_archive(), node.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("npm install -g 执行失败: ")) << r.error();
    const auto l = lines();
    ASSERT_GE(l.size(), 2u);
    // The warning is second to last, and the global-link start line is last, so nothing is logged
    // after the global link fails.
    EXPECT_TRUE(l[l.size() - 2].starts_with("⚠️ npm install 执行失败: ")) << l[l.size() - 2];
    EXPECT_TRUE(l[l.size() - 2].ends_with("，尝试继续...")) << l[l.size() - 2];
    EXPECT_EQ(l.back(), "正在全局链接 OpenClaw CLI (npm install -g)...");
}

TEST_F(InstallOpenClawTest, OnlyTheDeploymentsOwnNodeAndNpmRun) {
    // A node with an npm beside it along the PATH, as a system's /usr/bin would have them.
    const fs::path sysbin = machine.root / "sysbin";
    write_text(sysbin / "node", "#!/bin/sh\necho v24.0.0\n");
    fs::permissions(sysbin / "node", fs::perms::owner_all);
    // A second fake npm with its own call log, which must stay empty in every case.
    FakeNpm system_npm(sysbin, machine.root / "system-npm-calls");
    env.set("PATH", sysbin.string() + ":" + system_path);
    const std::string tools = (root / "tools").string();

    struct Case {
        std::string name;
        std::string node_path;
        std::function<void()> arrange;
        std::string error;  // empty: the deployment's own npm runs
    };
    // Accepted: the given node, or an empty path resolved to a node-* folder under tools. Refused:
    // no such folder, a missing path, a node outside tools, or no npm beside the node.
    const std::vector<Case> cases = {
        {"given node", node.string(), [] {}, ""},
        {"empty path: the tools folder's node", "", [] {}, ""},
        {"empty path, no node in the tools folder", "", [&] { fs::remove_all(prefix); },
         "未找到本次部署的 Node.js (" + tools + "/node-*)，未运行 npm"},
        {"missing path", (machine.root / "no-node").string(), [] {},
         "指定的 node 路径不存在: " + (machine.root / "no-node").string() + "，未运行 npm"},
        {"node outside the deployment", (sysbin / "node").string(), [] {},
         "node 不在本次部署的目录 " + tools + " 中: " + (sysbin / "node").string() + "，未运行 npm"},
        {"no npm beside the node", node.string(), [&] { fs::remove(npm->program()); },
         "node 旁未找到 npm: " + npm->program().string() + "，未运行 npm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "tools");
        fs::remove(machine.root / "npm-calls");
        SetUp();
        // SetUp resets PATH, so sysbin is put back in front each time, keeping the system node and
        // npm reachable on PATH.
        env.set("PATH", sysbin.string() + ":" + system_path);
        // Runs after SetUp, so SetUp does not recreate what this removes.
        c.arrange();
        const auto r = install(package_archive(), c.node_path);
        ASSERT_TRUE(r.has_value()) << r.error();
        if (c.error.empty()) {
            EXPECT_EQ(*r, (Json{{"success", true}, {"path", (node_dir / "openclaw").string()}, {"error", nullptr}}));
            EXPECT_EQ(npm->calls().size(), 3u);
            // In the global link's arguments {"install","-g","--prefix",prefix,…}, index 3 is the
            // prefix.
            EXPECT_EQ(npm->calls().at(2).args.at(3), prefix.string());
        } else {
            EXPECT_EQ(*r, (Json{{"success", false}, {"path", ""}, {"error", c.error}}));
            // A refusal is logged as a warning and returned as success false, and no npm is run.
            EXPECT_EQ(lines().back(), "⚠️ " + c.error);
            EXPECT_TRUE(npm->calls().empty());
        }
        // In every case, the system npm stays unused and nothing is written beside the system node
        // or into a lib folder under root.
        EXPECT_TRUE(system_npm.calls().empty());
        EXPECT_FALSE(fs::exists(sysbin / "openclaw"));
        EXPECT_FALSE(fs::exists(machine.root / "lib"));
    }
}

TEST_F(InstallOpenClawTest, AnArchiveWithoutTheEntryScriptIsNoSuccess) {
    const fs::path archive = downloads / "openclaw-empty.tar.gz";
    write_tar_gz(archive, {E::file("other/readme", "x")});
    // The deps archive does not exist, yet the reported error is the missing entry script, so the
    // entry check happens before any dependency unpacking.
    const auto r = install(archive, node.string(), downloads / "deps.tar.gz");
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::string error = "解压完成但未找到 OpenClaw 入口脚本: " + (package / "openclaw.mjs").string();
    EXPECT_EQ(*r, (Json{{"success", false}, {"path", ""}, {"error", error}}));
    EXPECT_EQ(lines().back(), "⚠️ " + error);
    EXPECT_TRUE(npm->calls().empty());
}

TEST_F(InstallOpenClawTest, RefusedEntriesAreCountedAndTheFirstFiveShown) {
    // Eight links leading out of the folder, and an entry with "..": the path rules pass them over.
    std::vector<E> extra;
    // Links aimed above the install folder, which the path rules skip.
    for (int i = 0; i < 8; ++i) extra.push_back(E::symlink(fmt::format("package/out{}", i), "../../../.."));
    extra.push_back(E::file("package/../../escaped", "x"));
    const auto r = install(package_archive(std::move(extra)), node.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["success"], true);
    const auto l = lines();
    int skipped = 0;
    // Only the link warnings are counted: all eight are skipped, and only five get a line.
    for (const auto& line : l) skipped += line.starts_with("⚠️ 跳过条目 package/out") ? 1 : 0;
    EXPECT_EQ(skipped, 5);
    // Index 8 follows three header lines (0–2) and the five skip warnings (3–7). The done line
    // reports 4 extracted and 8 skipped.
    EXPECT_EQ(l.at(8), "OpenClaw tar.gz 解压完成 ✅ (解压 4 个文件, 跳过 8 个)");
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_FALSE(fs::exists(package / "out0"));
    // The unpack still succeeds, so npm makes its usual three calls.
    EXPECT_EQ(npm->calls().size(), 3u);
}

TEST_F(InstallOpenClawTest, AFailedWriteIsNoInstall) {
    // 16 KiB, a quarter of the 64 KiB file, so a write hits the limit partway through.
    constexpr rlim_t kLimit = 16 * 1024;
    const std::string big(64 * 1024, 'b');
    std::vector<E> deps = {E::folder("node_modules/"), E::file("node_modules/dep/big.js", big)};
    const fs::path deps_archive = downloads / "openclaw-deps-2026.9.6.tar.gz";
    write_tar_gz(deps_archive, deps);

    // How the machine refuses: a file-size limit (EFBIG), or a full disk, which refuses the data
    // while a resize to the entry's length would still pass.
    enum class Refusal { none, size_limit, disk_full };
    struct Case {
        std::string name;
        std::vector<E> extra;
        Refusal refusal;
        std::optional<fs::path> deps;
        std::string error_prefix;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"file beyond the size limit",
         {E::file("package/dist/big.js", big)},
         Refusal::size_limit,
         std::nullopt,
         "OpenClaw 解压失败: " + (package / "dist/big.js").string() + ": ",
         "(os error 27)"},
        {"a full disk",
         {E::file("package/dist/big.js", big)},
         Refusal::disk_full,
         std::nullopt,
         "OpenClaw 解压失败: " + (package / "dist/big.js").string() + ": ",
         "(os error 28)"},
        {"a folder where a file goes",
         {E::file("package/taken", "x")},
         Refusal::none,
         std::nullopt,
         "OpenClaw 解压失败: " + (package / "taken").string() + ": ",
         "(os error 21)"},
        {"dependency beyond the size limit",
         {},
         Refusal::size_limit,
         deps_archive,
         "预置依赖解压失败: " + (package / "node_modules/dep/big.js").string() + ": ",
         "(os error 27)"},
        {"dependency on a full disk",
         {},
         Refusal::disk_full,
         deps_archive,
         "预置依赖解压失败: " + (package / "node_modules/dep/big.js").string() + ": ",
         "(os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no install folder except a folder at package/taken. A file entry
        // with that name then fails with os error 21, and the cases without that entry are not
        // affected by it.
        fs::remove_all(install_dir);
        fs::create_directories(package / "taken");
        const std::size_t before = lines().size();
        const fs::path archive = package_archive(c.extra);
        bridge::CommandResult r;
        {
            std::optional<FileSizeLimit> limit;
            if (c.refusal == Refusal::size_limit) limit.emplace(kLimit);
            // Injects ENOSPC for writes past kLimit bytes, so the data is refused even where a
            // resize to the entry's length would succeed.
            if (c.refusal == Refusal::disk_full) platform::set_write_fault_for_tests(kLimit, ENOSPC);
            r = install(archive, node.string(), c.deps);
            platform::clear_write_fault_for_tests();
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((*r)["success"], false);
        EXPECT_EQ((*r)["path"], "");
        const std::string error = (*r)["error"].get<std::string>();
        EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
        // The message ends with the OS error number: on Linux, 27 is EFBIG, 28 is ENOSPC and 21 is
        // EISDIR.
        EXPECT_TRUE(error.ends_with(c.cause)) << error;
        const auto all = lines();
        const std::vector<std::string> l(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(l.back(), "❌ " + error);
        // The archive that failed has no "done" line.
        const std::string done = c.deps ? "预置依赖解压完成" : "OpenClaw tar.gz 解压完成";
        for (const auto& line : l) EXPECT_FALSE(line.starts_with(done)) << line;
        EXPECT_TRUE(npm->calls().empty());
        // What was unpacked is no install that the next run counts.
        EXPECT_TRUE(fs::exists(fs::path(install_dir) / core::tree::kIncompleteMarker));
        EXPECT_FALSE(core::locate_openclaw());
    }
}

// A failed install leaves nothing that detection counts as installed, also where it replaced a
// finished one, so the next deployment installs again; an install that finishes counts again.
TEST_F(InstallOpenClawTest, OnlyAFinishedInstallIsDetected) {
    // The config file is in place throughout, so detection changes between steps only with the
    // install's outcome.
    write_text(machine.home / ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":"0123abcd"}}})");
    // Asks three views (the dependency check, the deployed check and locate_openclaw) and expects
    // all of them to give the same answer.
    const auto installed = [&] {
        const auto cli = call_command(tc.ctx, "check_dependency", Json{{"name", "openclaw"}});
        const auto deployed = call_command(tc.ctx, "is_openclaw_deployed");
        EXPECT_TRUE(cli.has_value() && deployed.has_value());
        const bool found = core::locate_openclaw().has_value();
        // Every view of the deployment agrees.
        EXPECT_EQ((*cli)["installed"], found);
        EXPECT_EQ(*deployed, found);
        return found;
    };
    struct Step {
        const char* name;
        std::string local_exit;  // the dependency install's exit status
        bool success;
    };
    // Failures and successes alternate, so a failure is also tested over a finished install, and a
    // success is tested after a failure.
    const Step steps[] = {
        {"a first install whose dependencies fail", "1", false},
        {"the retry", "0", true},
        {"a reinstall over it whose dependencies fail", "1", false},
        {"another retry", "0", true},
    };
    // Before any install, nothing is detected.
    EXPECT_FALSE(installed());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        env.set("FAKE_NPM_LOCAL_EXIT", step.local_exit);
        const auto r = install(package_archive(), node.string());
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((*r)["success"], step.success);
        EXPECT_EQ(installed(), step.success);
        // The incomplete marker exists exactly after the steps that failed.
        EXPECT_EQ(fs::exists(fs::path(install_dir) / core::tree::kIncompleteMarker), !step.success);
    }
}

TEST_F(InstallOpenClawTest, CutShortArchiveIsNoInstall) {
    // 4 << 20 = 4,194,304 bytes.
    std::string noise(4 << 20, '\0');
    // The bytes vary with the index, so gzip cannot shrink this entry to almost nothing, and
    // cutting the archive in half ends inside blob's data.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const fs::path archive = package_archive({E::file("package/blob", noise), E::file("package/after", "x")});
    truncate_file(archive, fs::file_size(archive) / 2);
    // The deps path does not exist, but unpacking fails before it is reached.
    const auto r = install(archive, node.string(), downloads / "missing-deps.tar.gz");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["success"], false);
    EXPECT_TRUE((*r)["error"].get<std::string>().starts_with("OpenClaw 解压失败: ")) << (*r)["error"];
    // The entry after blob is never written.
    EXPECT_FALSE(fs::exists(package / "after"));
    EXPECT_TRUE(npm->calls().empty());
}

TEST_F(InstallOpenClawTest, ZipPackageAndOtherDependencyKinds) {
    const fs::path archive = downloads / "openclaw.zip";
    write_zip(archive, openclaw_package());
    // A .7z file containing only two bytes of text.
    write_text(downloads / "deps.7z", "7z");
    const auto r = install(archive, node.string(), downloads / "deps.7z");
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto l = lines();
    // The zip done line carries no counts, unlike the tar.gz one.
    EXPECT_EQ(l.at(3), "OpenClaw zip 解压完成 ✅");
    EXPECT_EQ(l.at(4), "正在解压预置依赖到 " + package.string() + " ...");
    // Next comes the plain install line, the one used when there are no prebuilt dependencies, so
    // the .7z file yields none.
    EXPECT_EQ(l.at(5), "正在安装 OpenClaw 依赖 (npm install --production)...");
}

TEST_F(InstallOpenClawTest, FailuresBeforeAndDuringUnpacking) {
    write_text(downloads / "bad.zip", std::string(3000, 'z'));
    write_text(downloads / "deps-bad.zip", std::string(3000, 'z'));
    write_text(downloads / "deps-bad.tar.gz", std::string(3000, 'z'));
    write_text(downloads / "openclaw.rar", "x");
    // Named pipes, which the command refuses as not being regular files.
    ASSERT_EQ(::mkfifo((downloads / "pipe.tar.gz").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((downloads / "deps-pipe.tar.gz").c_str(), 0600), 0);
    const fs::path good = package_archive();
    struct Case {
        fs::path archive;
        std::optional<fs::path> deps;
        std::string prefix;
    };
    // Each case ends in a command error whose text starts with the given prefix.
    const std::vector<Case> cases = {
        {downloads / "missing.tar.gz", std::nullopt, "归档文件不存在: " + (downloads / "missing.tar.gz").string()},
        {downloads / "openclaw.rar", std::nullopt, "不支持的归档格式: "},
        {downloads / "bad.zip", std::nullopt, "zip 读取失败: "},
        {good, downloads / "deps-bad.zip", "zip 读取失败: "},
        {good, downloads / "deps-bad.tar.gz", "读取依赖包条目失败: "},
        {downloads / "pipe.tar.gz", std::nullopt, "打开文件失败: 不是普通文件"},
        {good, downloads / "deps-pipe.tar.gz", "打开依赖包失败: 不是普通文件"},
    };
    for (const auto& c : cases) {
        const auto r = install(c.archive, node.string(), c.deps);
        ASSERT_FALSE(r.has_value()) << c.archive;
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    }
    EXPECT_TRUE(npm->calls().empty());
    // A missing archive fails after the two first lines, before the folder is made.
    fs::remove_all(install_dir);
    const auto before = lines().size();
    ASSERT_FALSE(install(downloads / "missing.tar.gz", node.string()).has_value());
    // Exactly the two opening lines (the unpack target and the archive path) are logged before the
    // failure.
    EXPECT_EQ(lines().size(), before + 2);
    EXPECT_FALSE(fs::exists(install_dir));
}

TEST(OutputExcerpt, CutsAtACharacterBoundary) {
    EXPECT_EQ(core::output_excerpt("short"), "short");
    // Output is capped at 500 bytes.
    EXPECT_EQ(core::output_excerpt(std::string(600, 'a')).size(), 500u);
    // 498 bytes plus a three-byte character at offsets 498–500 would cross the cap, so the cut
    // falls back to 498.
    EXPECT_EQ(core::output_excerpt(std::string(498, 'a') + "依xyz").size(), 498u);
    // Starting at offset 497, the character ends at offset 499 and fits, giving exactly 500 bytes.
    EXPECT_EQ(core::output_excerpt(std::string(497, 'a') + "依xyz").size(), 500u);
}

TEST(NpmRun, SaysItStillRunsAndEndsAtItsLimit) {
    const auto runner = platform::make_system_process_runner();
    std::mutex mutex;
    std::vector<std::string> said;
    // Guarded by a mutex because the count is read while the run may still be logging.
    const core::LogLine log = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        said.emplace_back(line);
    };
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return said.size();
    };
    platform::Command sleep;
    sleep.program = "/bin/sleep";
    // A 0.45 s run with a 100 ms beat gives at least two beats, and the first one reports 0
    // seconds.
    sleep.args = {"0.45"};
    const auto out = core::run_with_heartbeat(log, *runner, sleep, "npm install",
                                              platform::RunOptions::within(std::chrono::seconds(60)),
                                              std::chrono::milliseconds(100));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->success());
    const std::size_t beats = count();
    ASSERT_GE(beats, 2u);
    EXPECT_EQ(said.front(), "npm install 仍在运行，已用时 0 秒...");
    // Nothing more once the run has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(), beats);

    sleep.args = {"30"};
    const auto started = std::chrono::steady_clock::now();
    // A 30 s sleep with a 300 ms limit and a 10 s beat. The stop is reported as timed_out rather
    // than as an error, and the 20 s bound shows the call did not wait for the sleep to finish.
    const auto stopped = core::run_with_heartbeat(log, *runner, sleep, "npm install",
                                                  platform::RunOptions::within(std::chrono::milliseconds(300)),
                                                  std::chrono::seconds(10));
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_TRUE(stopped->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(NpmErrorCode, TellsNoAnswerFromAnHttpError) {
    struct Case {
        std::string output, code;
        bool network;
    };
    const std::vector<Case> cases = {
        {"npm notice PING http://x/\nnpm error code ECONNREFUSED\nnpm error syscall connect\n", "ECONNREFUSED", true},
        {"npm error code FETCH_ERROR\r\nnpm error network timeout at: http://x/-/ping\n", "FETCH_ERROR", true},
        {"npm ERR! code ENOTFOUND\n", "ENOTFOUND", true},
        {"npm error code E404\nnpm error 404 Not Found - GET http://x/-/ping\n", "E404", false},
        {"npm error code ENOTCACHED\n", "ENOTCACHED", false},
        // Only at the start of a line: a quoted code inside a message is not npm's own.
        {"npm error request failed: npm error code ECONNREFUSED\n", "", false},
        {"", "", false},
    };
    // A code is read only from a line beginning "npm error code" or "npm ERR! code", and a
    // trailing CR is dropped. Only ECONNREFUSED, FETCH_ERROR and ENOTFOUND here count as network
    // errors, and empty output yields an empty code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(core::npm_error_code(c.output), c.code);
        EXPECT_EQ(core::is_network_error_code(core::npm_error_code(c.output)), c.network);
    }
}

TEST(NpmPrefix, IsTheFolderAboveBin) {
    // The parent of a bin folder, with a trailing slash ignored. A folder not named bin is
    // returned unchanged.
    EXPECT_EQ(core::npm_prefix_of("/r/tools/node-v24/bin"), "/r/tools/node-v24");
    EXPECT_EQ(core::npm_prefix_of("/r/tools/node-v24/bin/"), "/r/tools/node-v24");
    EXPECT_EQ(core::npm_prefix_of("/r/node-win"), "/r/node-win");
}

}  // namespace
}  // namespace vantrix::test
