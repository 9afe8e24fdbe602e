/*
 * Drives the silent_install_node command with archives built on the fly under a fake home. Each
 * test writes a tar.gz or zip into downloads, installs it into a folder, and checks the JSON
 * answer, the log lines in order and the files left on disk. official_node builds the Node.js
 * release layout, with bin/npm and bin/npx as relative symlinks into lib/node_modules. The
 * answer's path is the executable in a top folder named with a lower-case "node-" prefix, bin/node
 * preferred to node.exe. A tree with no such folder is a soft failure inside the JSON, while
 * unsupported, unreadable or escaping archives fail the command with a labelled error.
 */
#include "support/call.hpp"
#include "support/install_archives.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using E = ArchiveEntry;

// The top folder prefixed to every entry, and part of the expected node path.
const std::string kTop = "node-v24.0.0-linux-x64";

// npx-cli.js is not in the archive, so the npx link dangles and the unpack must still succeed.
std::vector<E> official_node(const std::string& top = kTop) {
    return {
        E::folder(top + "/"),
        E::file(top + "/bin/node", "#!/bin/sh\necho v24.0.0\n", 0755),
        E::file(top + "/lib/node_modules/npm/bin/npm-cli.js", "#!/usr/bin/env node\n", 0755),
        E::symlink(top + "/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"),
        E::symlink(top + "/bin/npx", "../lib/node_modules/npm/bin/npx-cli.js"),
    };
}

class InstallNodeTest : public ::testing::Test {
protected:
    MachineEnv machine;
    TestContext tc;
    fs::path root = machine.home / "bhvopenclaw";
    fs::path downloads = root / "downloads";
    std::string tools = (root / "tools").string();

    void SetUp() override { fs::create_directories(downloads); }

    // The command takes its arguments under the camelCase keys archivePath and installDir.
    bridge::CommandResult install(const fs::path& archive, const std::string& install_dir) {
        return call_command(tc.ctx, "silent_install_node",
                            Json{{"archivePath", archive.string()}, {"installDir", install_dir}});
    }
};

TEST_F(InstallNodeTest, OfficialTarGzAnswersTheNodeExecutable) {
    const fs::path archive = downloads / "node-v24.0.0.tar.gz";
    write_tar_gz(archive, official_node());
    const auto r = install(archive, tools);
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::string node = tools + "/" + kTop + "/bin/node";
    EXPECT_EQ(*r, (Json{{"success", true}, {"path", node}, {"error", nullptr}}));
    // Exactly three lines in order: start, the unpack line naming the format, and the resulting
    // path.
    EXPECT_EQ(tc.sink.log_lines(),
              (std::vector<std::string>{"正在解压 Node.js 到 " + tools + " ...", "Node.js tar.gz 解压完成 ✅",
                                        "Node.js 安装完成: " + node}));
    // The link is kept as the same relative link, not resolved, and the 0755 mode keeps node
    // executable.
    EXPECT_EQ(fs::read_symlink(fs::path(tools) / kTop / "bin/npm"), "../lib/node_modules/npm/bin/npm-cli.js");
    EXPECT_EQ(fs::status(node).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // Again over the same folder: overwritten, same answer.
    const auto again = install(archive, tools);
    // Unpacking over files from the first install still succeeds and gives the same path.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["path"], node);
}

TEST_F(InstallNodeTest, TgzAndZipLayouts) {
    const fs::path tgz = downloads / "node.tgz";
    write_tar_gz(tgz, official_node());
    ASSERT_TRUE(install(tgz, tools).has_value());
    // Each successful install logs three lines, so at(1) is the unpack line of the tgz install and
    // at(4) the unpack line of the zip install that follows.
    EXPECT_EQ(tc.sink.log_lines().at(1), "Node.js tar.gz 解压完成 ✅");

    // A Windows archive: node.exe in the top folder.
    const fs::path zip = downloads / "node-v24.0.0.zip";
    write_zip(zip, {E::file("node-v24.0.0-win-x64/node.exe", "MZ", 0755)});
    const std::string dir = (root / "win").string();
    const auto r = install(zip, dir);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["path"], dir + "/node-v24.0.0-win-x64/node.exe");
    EXPECT_EQ(tc.sink.log_lines().at(4), "Node.js zip 解压完成 ✅");
}

TEST_F(InstallNodeTest, BinNodeBeforeNodeExe) {
    const fs::path archive = downloads / "both.tar.gz";
    // Both names sit in the same top folder; bin/node wins.
    write_tar_gz(archive, {E::file("node-x/node.exe", "MZ"), E::file("node-x/bin/node", "elf", 0755)});
    const auto r = install(archive, tools);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["path"], tools + "/node-x/bin/node");
}

TEST_F(InstallNodeTest, NoQualifyingFolderIsASoftFailure) {
    // Another top name, a file named like a node folder, and a capital N: none qualifies.
    const fs::path archive = downloads / "other.tar.gz";
    write_tar_gz(archive, {E::file("nodejs/bin/node", "x", 0755), E::file("node-file", "x"),
                           E::file("Node-v1/bin/node", "x", 0755), E::folder("node-empty/")});
    const auto r = install(archive, tools);
    ASSERT_TRUE(r.has_value());
    // The command itself succeeds and success is false inside the answer; the log still ends with
    // a completion line.
    EXPECT_EQ(*r, (Json{{"success", false}, {"path", ""}, {"error", "解压成功但未找到 node 二进制文件"}}));
    EXPECT_EQ(tc.sink.log_lines().back(), "Node.js 安装完成: 未找到 node 二进制文件");
}

TEST_F(InstallNodeTest, FailuresCarryTheirLabels) {
    // out.tar.gz links outside the target, slip.zip names an entry above it, the bad files are
    // 2048 bytes of "x" and not archives, and a-file blocks making a folder beneath it.
    write_tar_gz(downloads / "out.tar.gz", {E::symlink("node-x/up", "../../..")});
    write_zip(downloads / "slip.zip", {E::file("../slip", "x")});
    write_text(downloads / "bad.zip", std::string(2048, 'x'));
    write_text(downloads / "bad.tar.gz", std::string(2048, 'x'));
    write_text(root / "a-file", "x");
    // A named pipe would block the open and the unpack for ever.
    ASSERT_EQ(::mkfifo((downloads / "pipe.tar.gz").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((downloads / "pipe.zip").c_str(), 0600), 0);

    struct Case {
        fs::path archive;
        std::string install_dir;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {downloads / "NODE.ZIP", tools, "不支持的归档格式: " + (downloads / "NODE.ZIP").string()},
        {downloads / "node.tar.bz2", tools, "不支持的归档格式: "},
        {downloads / "missing.tar.gz", tools, "打开文件失败: No such file or directory (os error 2)"},
        {downloads / "missing.zip", tools, "打开文件失败: No such file or directory (os error 2)"},
        {downloads / "pipe.tar.gz", tools, "打开文件失败: 不是普通文件"},
        {downloads / "pipe.zip", tools, "打开文件失败: 不是普通文件"},
        {downloads / "out.tar.gz", tools, "tar.gz 解压失败: "},
        {downloads / "bad.tar.gz", tools, "tar.gz 解压失败: "},
        {downloads / "slip.zip", tools, "zip 解压失败: "},
        {downloads / "bad.zip", tools, "zip 读取失败: "},
        {downloads / "out.tar.gz", (root / "a-file" / "sub").string(), "创建目录失败: "},
    };
    for (const auto& c : cases) {
        const auto r = install(c.archive, c.install_dir);
        // Each of these is a command error, unlike the soft failure in the JSON answer.
        ASSERT_FALSE(r.has_value()) << c.archive;
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    }
    // The folder is made before the archive kind is looked at.
    EXPECT_TRUE(fs::is_directory(tools));
    // Neither escaping entry left a file outside the target folder.
    EXPECT_FALSE(fs::exists(root / "slip"));
    EXPECT_FALSE(fs::exists(machine.root / "slip"));
}

}  // namespace
}  // namespace vantrix::test
