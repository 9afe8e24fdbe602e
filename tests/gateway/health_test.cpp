// run_doctor and get_openclaw_version over the fake OpenClaw's output.

#include "gateway_fixture.hpp"

#include "commands/cli.hpp"

#include <regex>

using namespace vantrix;

namespace {

using HealthFixture = test::FakeOpenClawFixture;

// Builds the entry run_doctor is expected to give for a line, with the same cleaned text in both
// check and message.
bridge::Json check(const std::string& text, const std::string& status) {
    return {{"check", text}, {"status", status}, {"message", text}};
}

TEST_F(HealthFixture, DoctorLinesAreClassifiedInOrder) {
    constexpr char kEsc = '\x1B';
    // A line made only of an erase-line sequence and a reset, so nothing remains once the codes
    // are stripped.
    const std::string esc_only = std::string(1, kEsc) + "[2K" + std::string(1, kEsc) + "[0m";
    machine.env.set("FAKE_OPENCLAW_DOCTOR_STDOUT",
                    "   ✓ Config valid  \n"
                    "✅ Token set\n"
                    "Gateway OK but Error logged\n"
                    "Error reading token\n"
                    "✗ Gateway unreachable\n"
                    "❌ Node missing\n"
                    "Something failed\n"
                    "⚠\uFE0F Disk nearly full\n"
                    "Skipping channels\n"
                    "WARNING: plaintext secrets\n"
                    "Gateway: running\n"
                    "\n   \n" +
                        esc_only + "\n" + std::string(1, kEsc) + "[33mStill warn" + std::string(1, kEsc) +
                        "[0m\n"
                        "no line feed at the end");
    // Standard error is read after all of standard output, so its line is the last entry.
    machine.env.set("FAKE_OPENCLAW_DOCTOR_STDERR", "[warning] core/doctor/x gateway.bind - Only loopback.\n");
    // A null openclawBin makes the command use its default binary, which here is the installed
    // fake, as the recorded run confirms.
    const auto r = call("run_doctor", {{"openclawBin", nullptr}});
    ASSERT_TRUE(r) << r.error();
    // Entries follow output order and are trimmed and freed of escape codes. Tick marks give pass;
    // crosses and "failed" give fail; the warning sign, "Skipping" and "WARNING" give warn.
    // Anything else passes, including a line holding "Error".
    const bridge::Json expected = bridge::Json::array({
        check("✓ Config valid", "pass"),
        check("✅ Token set", "pass"),
        check("Gateway OK but Error logged", "pass"),
        check("Error reading token", "pass"),  // "token" holds "ok"
        check("✗ Gateway unreachable", "fail"),
        check("❌ Node missing", "fail"),
        check("Something failed", "fail"),
        check("⚠\uFE0F Disk nearly full", "warn"),
        check("Skipping channels", "warn"),
        check("WARNING: plaintext secrets", "warn"),
        check("Gateway: running", "pass"),
        check("", "pass"),
        check("Still warn", "warn"),
        check("no line feed at the end", "pass"),
        check("[warning] core/doctor/x gateway.bind - Only loopback.", "warn"),
    });
    EXPECT_EQ(*r, expected);
    const auto lines = tc.sink.log_lines();
    // Index 12 being "Still warn" shows that neither the blank lines nor the escape-only line
    // reach the log.
    ASSERT_EQ(lines.size(), 15u);  // the start line and every line but the one of escape codes
    EXPECT_EQ(lines[0], "正在执行 openclaw doctor --non-interactive ...");
    EXPECT_EQ(lines[1], "✓ Config valid");
    EXPECT_EQ(lines[12], "Still warn");
    EXPECT_EQ(openclaw_runs().at(0), (std::vector<std::string>{"doctor", "--non-interactive"}));
}

// The health check's lines and answer mask the secrets of OpenClaw's files, also when a line
// break splits one, and a token in an address; each line keeps its place.
TEST_F(HealthFixture, DoctorLinesMaskTheDeploymentsSecrets) {
    // The configured token is the secret to mask. The output below breaks it across two lines, and
    // each half is masked on its own line.
    write_config(R"({"gateway": {"auth": {"mode": "token", "token": "tok-0123456789abcdef"}}})");
    machine.env.set("FAKE_OPENCLAW_DOCTOR_STDOUT",
                    "Gateway token tok-01234567\n89abcdef in use\n\n"
                    "\u2502 dashboard http://127.0.0.1:18789/#token=abc\nauth mode: token\n");
    const auto r = call("run_doctor");
    ASSERT_TRUE(r) << r.error();
    // The blank line is dropped. "auth mode: token" is left alone because it holds the word, not
    // the value. Only the value after "#token=" in the address is masked.
    EXPECT_EQ(*r, bridge::Json::array({check("Gateway token ***", "pass"), check("*** in use", "pass"),
                                       check("\u2502 dashboard http://127.0.0.1:18789/#token=***", "pass"),
                                       check("auth mode: token", "pass")}));
    const auto lines = tc.sink.log_lines();
    // Skips the start line at index 0 and compares the masked lines that follow.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"Gateway token ***", "*** in use",
                                        "\u2502 dashboard http://127.0.0.1:18789/#token=***", "auth mode: token"}));
}

TEST_F(HealthFixture, TheBoxedReportOfTheNewerVersionGivesOneEntryPerLine) {
    const auto r = call("run_doctor");
    ASSERT_TRUE(r) << r.error();
    // With no stdout set, the fake prints its default boxed report, whose box-drawing first and
    // last lines stay verbatim as passing entries.
    ASSERT_GT(r->size(), 5u);
    EXPECT_EQ(r->front(), check("┌  OpenClaw doctor", "pass"));
    EXPECT_EQ(r->back(), check("└  Doctor complete.", "pass"));
}

TEST_F(HealthFixture, ASilentDoctorAnswersOneEntryByItsExitCode) {
    // Whitespace-only stdout and empty stderr leave no lines, so the result is one synthetic entry
    // whose status follows the exit code: 1 gives fail, and 0 gives pass.
    machine.env.set("FAKE_OPENCLAW_DOCTOR_STDOUT", "\n  \n");
    machine.env.set("FAKE_OPENCLAW_DOCTOR_STDERR", "");
    machine.env.set("FAKE_OPENCLAW_DOCTOR_EXIT", "1");
    EXPECT_EQ(*call("run_doctor"),
              bridge::Json::array({{{"check", "doctor 命令"}, {"status", "fail"}, {"message", "检查失败"}}}));
    machine.env.set("FAKE_OPENCLAW_DOCTOR_EXIT", "0");
    EXPECT_EQ(*call("run_doctor"),
              bridge::Json::array({{{"check", "doctor 命令"}, {"status", "pass"}, {"message", "检查通过"}}}));
}

// A health check that takes its time says so at every beat, until its report comes; no beat
// follows the report.
TEST_F(HealthFixture, ASlowDoctorIsNeverSilentForLong) {
    using namespace std::chrono_literals;
    machine.env.set("FAKE_OPENCLAW_DOCTOR_DELAY_MS", "2000");
    machine.env.set("FAKE_OPENCLAW_DOCTOR_STDOUT", "✓ Config valid\n");
    // Called directly with a 200 ms beat instead of kDoctorHeartbeat, so the 2000 ms delay yields
    // several beats before the report.
    const auto r = commands::cli::run_doctor_with(tc.ctx, "openclaw", commands::cli::CliLimits{}, 200ms);
    ASSERT_TRUE(r) << r.error();
    const auto lines = tc.sink.log_lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "正在执行 openclaw doctor --non-interactive ...");
    EXPECT_EQ(lines.back(), "✓ Config valid");
    // Every line between is a beat: what runs, what it waits for, and for how long so far.
    const std::regex beat(R"(openclaw doctor \(检查配置并等待 Gateway 应答\) 仍在运行，已用时 (\d+) 秒\.\.\.)");
    // Starting at -1 lets the first beat report 0 seconds. The loop stops before the last line,
    // which must be the report.
    long last = -1;
    for (auto it = lines.begin() + 1; it + 1 != lines.end(); ++it) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*it, m, beat)) << *it;
        const long seconds = std::stol(m[1]);
        EXPECT_GE(seconds, last);
        last = seconds;
    }
    EXPECT_GE(last, 1);  // the delay alone is two seconds
    // The beat used by run_doctor itself is kept under 15 seconds.
    EXPECT_LT(commands::cli::kDoctorHeartbeat, 15s);
}

TEST_F(HealthFixture, ADoctorThatCannotStartFails) {
    // A path that does not exist, so the process cannot start.
    const auto r = call("run_doctor", {{"openclawBin", (machine.root / "none").string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("无法执行 openclaw doctor: ")) << r.error();
    // Only the start line is logged, because nothing ran.
    EXPECT_EQ(tc.sink.log_lines().size(), 1u);
}

TEST_F(HealthFixture, VersionAsOpenClawPrintsIt) {
    // With no style set, the fake prints its default version line, which is returned unchanged and
    // not as a check list.
    EXPECT_EQ(*call("get_openclaw_version"), "OpenClaw 2026.9.6 (fake000)");
    machine.env.set("FAKE_OPENCLAW_STYLE", "2026.3.1");
    EXPECT_EQ(*call("get_openclaw_version", {{"openclawBin", fake.command.string()}}), "2026.3.1");
    // Version queries emit no events, not even log lines.
    EXPECT_TRUE(tc.sink.events().empty());
}

// Each outcome is "=" plus the JSON result or "!" plus the error. Exit 0 returns the trimmed,
// escape-free stdout even when it reads "Error:". A nonzero exit fails only on a capitalised
// "Error:" or a thrown stack line. A version on stderr alone fails, and lines stay joined by a
// line feed.
TEST_F(HealthFixture, VersionOutcomesTable) {
    struct Case {
        const char* exit;
        std::string out, err, outcome;
    } cases[] = {
        {"0", "2026.3.1\n", "", "=\"2026.3.1\""},
        {"0", "  \x1B[1mOpenClaw 2026.9.6 (abc)\x1B[0m\n", "", "=\"OpenClaw 2026.9.6 (abc)\""},
        {"0", "Error: something\n", "", "=\"Error: something\""},
        {"1", "Error: node:sqlite is unavailable\n", "", "!未安装或版本获取失败"},
        {"1", "    throw err;\n", "", "!未安装或版本获取失败"},
        {"1", "error: lower case is no error word\n", "", "=\"error: lower case is no error word\""},
        {"1", "2026.9.6\n", "", "=\"2026.9.6\""},
        {"0", "", "2026.9.6\n", "!未安装或版本获取失败"},
        {"0", "line one\nline two\n", "", "=\"line one\\nline two\""},
    };
    for (const auto& c : cases) {
        // Every case sets all three variables, so nothing carries over from the one before.
        machine.env.set("FAKE_OPENCLAW_VERSION_EXIT", c.exit);
        machine.env.set("FAKE_OPENCLAW_VERSION_STDOUT", c.out);
        machine.env.set("FAKE_OPENCLAW_VERSION_STDERR", c.err);
        const auto r = call("get_openclaw_version");
        EXPECT_EQ(r ? "=" + r->dump() : "!" + r.error(), c.outcome) << c.out;
    }
}

TEST_F(HealthFixture, AVersionQueryThatCannotStartFails) {
    const auto r = call("get_openclaw_version", {{"openclawBin", (machine.root / "none").string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("无法执行 openclaw --version: ")) << r.error();
}

}  // namespace
