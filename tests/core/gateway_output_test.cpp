// The gateway's output file and start record in OpenClaw's folder: what stands at their paths
// beforehand is never followed, written through or waited on, both are the user's alone, the
// output stays bounded while the gateway keeps appending, and its last lines come out masked.

#include "commands/cli_text.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/install_tree.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace vantrix;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct stat lstat_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

struct OutputFiles : ::testing::Test {
    test::MachineEnv machine;
    fs::path dir = core::tree::openclaw_home(machine.home);
    fs::path output = core::gateway_output_file(machine.home);
    fs::path record = core::gateway_start_file(machine.home);
    fs::path victim = machine.root / "victim.txt";

    void SetUp() override {
        fs::create_directories(dir);
        test::write_text(victim, "the user's own file\n");
        fs::permissions(victim, fs::perms(0644), fs::perm_options::replace);
    }

    // What a test may leave at a path before the program writes there.
    struct Setup {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    std::vector<Setup> setups() {
        return {
            {"nothing", [](const fs::path&) {}},
            {"a 0644 file",
             [](const fs::path& p) {
                 test::write_text(p, "old\n");
                 fs::permissions(p, fs::perms(0644), fs::perm_options::replace);
             }},
            {"a hard link", [this](const fs::path& p) { fs::create_hard_link(victim, p); }},
            {"a symbolic link", [this](const fs::path& p) { fs::create_symlink(victim, p); }},
            {"a dangling link", [this](const fs::path& p) { fs::create_symlink(machine.root / "made-by-link", p); }},
            {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        };
    }

    void expect_private_regular(const fs::path& p) {
        const auto st = lstat_of(p);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
    }
    void expect_victim_untouched() {
        EXPECT_EQ(read_all(victim), "the user's own file\n");
        EXPECT_EQ(lstat_of(victim).st_mode & 0777, 0644u);
        EXPECT_FALSE(fs::exists(machine.root / "made-by-link"));
    }
};

TEST_F(OutputFiles, EachStartsOutputIsAFreshPrivateFileInPlaceOfWhateverStoodThere) {
    for (const auto& s : setups()) {
        SCOPED_TRACE(s.name);
        fs::remove(output);
        s.make(output);
        auto file = core::gateway_output_file(machine.home);
        auto opened = core::open_gateway_output(machine.home);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(opened->write_all("gateway line\n"));
        expect_private_regular(file);
        EXPECT_EQ(read_all(file), "gateway line\n");
        expect_victim_untouched();
    }
    // Nothing is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"vantrix-gateway.log"});

    fs::remove(output);
    fs::create_directory(output);
    EXPECT_FALSE(core::open_gateway_output(machine.home));
}

TEST_F(OutputFiles, TheRecordIsPrivateAndNeverWrittenThroughALink) {
    for (const auto& s : setups()) {
        SCOPED_TRACE(s.name);
        fs::remove(record);
        s.make(record);
        core::record_gateway_start(machine.home, {4242, 77});
        expect_private_regular(record);
        expect_victim_untouched();
        const auto back = core::recorded_gateway_start(machine.home);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->pid, 4242u);
        EXPECT_EQ(back->start_ticks, 77u);
    }
}

// JSON text holds UTF-8 only: a path that is not is left out of the record (it could not be
// written, and Node.js cannot run from it), and the rest of the record stands.
TEST_F(OutputFiles, ARecordOfAPathThatIsNotUtf8KeepsTheRestAndNoPath) {
    const fs::path odd = machine.root / std::string("tools-\xff");
    const fs::path entry = odd / "openclaw/package/openclaw.mjs";
    ASSERT_NO_THROW(core::record_gateway_start(machine.home, {4242, 77, "/usr/bin/node", entry, odd}));
    const auto back = core::recorded_gateway_start(machine.home);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 4242u);
    EXPECT_EQ(back->start_ticks, 77u);
    EXPECT_EQ(back->exe, "/usr/bin/node");
    EXPECT_TRUE(back->entry_script.empty());
    EXPECT_TRUE(back->tools_dir.empty());
}

TEST_F(OutputFiles, ARecordThatIsNoPrivateRegularFileIsNotRead) {
    const std::string text = R"({"pid":4242,"start_ticks":77})";
    test::write_text(victim, text);
    const Setup unreadable[] = {
        {"a symbolic link", [this](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"a hard link", [this](const fs::path& p) { fs::create_hard_link(victim, p); }},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& s : unreadable) {
        SCOPED_TRACE(s.name);
        fs::remove(record);
        s.make(record);
        EXPECT_FALSE(core::recorded_gateway_start(machine.home));
        EXPECT_TRUE(core::last_output_lines(record).empty());
    }
}

std::string numbered_lines(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += "line " + std::to_string(i) + " of the gateway's output\n";
    return out;
}

// The gateway appends through its own descriptor while the program cuts the file: its next
// line follows the kept part, with no hole of zeros before it.
TEST_F(OutputFiles, TrimKeepsTheNewestLinesAndTheGatewayGoesOnAppending) {
    auto gateway = core::open_gateway_output(machine.home);
    ASSERT_TRUE(gateway);
    const std::string big = numbered_lines(0, 150000);  // about 5 MiB
    ASSERT_GT(big.size(), 4u << 20);
    ASSERT_TRUE(gateway->write_all(big));

    ASSERT_TRUE(core::trim_gateway_output(output, 4u << 20, 1u << 20));
    ASSERT_TRUE(gateway->write_all("after the trim\n"));
    const auto text = read_all(output);
    EXPECT_LE(text.size(), (1u << 20) + 15);
    EXPECT_GT(text.size(), (1u << 20) - 100);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_TRUE(text.starts_with("line ")) << text.substr(0, 40);
    EXPECT_TRUE(big.ends_with(text.substr(0, text.size() - 15)));
    EXPECT_TRUE(text.ends_with("line 149999 of the gateway's output\nafter the trim\n"));
    expect_private_regular(output);

    // Below the limit nothing changes.
    EXPECT_FALSE(core::trim_gateway_output(output, 4u << 20, 1u << 20));
    EXPECT_EQ(read_all(output), text);
}

// While the program runs, the file is looked at every few seconds (here a short interval of the
// test's): a gateway writing fast is cut back to its newest part without anyone reading it.
TEST_F(OutputFiles, TheKeeperCutsTheFileBackWhileTheGatewayWrites) {
    auto gateway = core::open_gateway_output(machine.home);
    ASSERT_TRUE(gateway);
    core::keep_gateway_output_bounded(output, std::chrono::milliseconds(20));
    const std::string chunk = numbered_lines(0, 30000);  // about 1 MiB
    bool cut = false;
    for (int round = 0; round < 500 && !cut; ++round) {
        if (round < 6) {
            ASSERT_TRUE(gateway->write_all(chunk));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cut = round >= 5 && fs::file_size(output) <= core::kGatewayOutputLimit;
    }
    EXPECT_TRUE(cut) << fs::file_size(output);
    EXPECT_TRUE(read_all(output).ends_with("line 29999 of the gateway's output\n"));
}

TEST_F(OutputFiles, TrimLeavesWhatIsNoPrivateRegularFileAlone) {
    const std::string big = numbered_lines(0, 2000);
    test::write_text(victim, big);
    const Setup others[] = {
        {"a symbolic link", [this](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"a hard link", [this](const fs::path& p) { fs::create_hard_link(victim, p); }},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& s : others) {
        SCOPED_TRACE(s.name);
        fs::remove(output);
        s.make(output);
        EXPECT_FALSE(core::trim_gateway_output(output, 1000, 100));
        EXPECT_EQ(read_all(victim), big);
    }
}

TEST_F(OutputFiles, LastLinesAreMaskedBeforeTheyAreShortened) {
    const std::string key = "sk-SECRET-0123456789";
    std::string text = "\x1B[31mfirst " + key + "\x1B[0m\n   \n";
    // The key stands where a long line is cut for the message.
    text += std::string(485, 'x') + key + " and more\n";
    text += "last\n";
    test::write_text(output, text);
    fs::permissions(output, fs::perms(0600), fs::perm_options::replace);
    const auto lines = core::last_output_lines(
        output, 10, [&](std::string_view line) { return commands::cli::mask_secret(line, key); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first ***");
    EXPECT_EQ(lines[1], std::string(485, 'x') + "*** and more");
    EXPECT_EQ(lines[2], "last");
    for (const auto& l : lines) EXPECT_EQ(l.find("sk-SECRET"), std::string::npos) << l;

    // Only the tail is read; the line it starts inside is left out, and a file over its limit
    // is cut on the way.
    std::string huge = std::string(5u << 20, 'y') + key + "\nend\n";
    test::write_text(output, huge);
    const auto tail = core::last_output_lines(
        output, 10, [&](std::string_view line) { return commands::cli::mask_secret(line, key); });
    EXPECT_EQ(tail, std::vector<std::string>{"end"});
    EXPECT_LE(fs::file_size(output), 4u << 20);
}

TEST(ConfigSecrets, TextsUnderSecretNamesAreMaskedLongestFirst) {
    const auto doc = core::ConfigDocument::parse(R"({
        "gateway": {"auth": {"mode": "token", "token": "tok-48hex"}, "remote": {"password": "pw-1"}},
        "models": {"providers": {
            "a": {"apiKey": "sk-a", "baseUrl": "https://a.example"},
            "b": {"apiKey": {"source": "env", "id": "B_KEY"}, "models": [{"maxTokens": 4096, "tokenProvider": "x"}]},
            "c": {"apiKey": ""}}},
        "env": {"OPENAI_API_KEY": "sk-a-longer"},
        "channels": {"telegram": {"botToken": "123:bot", "list": [{"clientSecret": "cs"}]}}
    })");
    EXPECT_EQ(commands::cli::config_secrets(doc),
              (std::vector<std::string>{"123:bot", "cs", "pw-1", "sk-a", "sk-a-longer", "tok-48hex"}));
    EXPECT_EQ(
        commands::cli::mask_secrets("key sk-a-longer, token tok-48hex, model x", commands::cli::config_secrets(doc)),
        "key ***, token ***, model x");
}

}  // namespace
