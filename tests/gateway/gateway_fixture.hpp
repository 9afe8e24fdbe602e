/*
 * Gives each gateway test a machine whose home holds the fake OpenClaw, with environment variables
 * that point the fake at a JSON-lines file read back later as the record of its runs. Tests invoke
 * bridge commands through call and then inspect what happened: the recorded argument vectors, the
 * error events in the context's sink, and the configuration file under the home. SetUp must run
 * before any call, because the fake and its environment exist only afterwards. Without node on
 * PATH the test is skipped.
 */
#pragma once

// A machine of the test's own with the fake OpenClaw deployed in it.

#include "deployment/install_tree.hpp"
#include "support/call.hpp"
#include "support/fake_openclaw.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantrix::test {

struct FakeOpenClawFixture : ::testing::Test {
    MachineEnv machine;
    TestContext tc;
    FakeDeployment fake;
    // Kept under the machine's root, so each test reads back only its own runs.
    std::filesystem::path calls = machine.root / "openclaw-calls.jsonl";
    ProcessReaper reaper;

    void SetUp() override {
        if (!system_node()) GTEST_SKIP() << "no node on PATH for the fake OpenClaw";
        fake = install_fake_openclaw(machine.home);
        machine.env.set("FAKE_OPENCLAW_CALLS", calls.string());
        // Whatever a test leaves running ends by itself soon.
        machine.env.set("FAKE_OPENCLAW_GATEWAY_LIFETIME_MS", "60000");
    }

    // Every command gets a 60-second limit, which matches the lifetime given to any gateway the
    // fake leaves behind.
    bridge::CommandResult call(const std::string& name, bridge::Json args = bridge::Json::object()) {
        return call_command(tc.ctx, name, std::move(args), std::chrono::seconds(60));
    }

    // The argument vector of every OpenClaw run, in order.
    std::vector<std::vector<std::string>> openclaw_runs() const {
        std::vector<std::vector<std::string>> runs;
        // A file that was never written fails to open, so a test with no runs gets an empty list
        // rather than an error. A line that is not JSON or has no argv throws.
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);)
            runs.push_back(nlohmann::json::parse(line).at("argv").get<std::vector<std::string>>());
        return runs;
    }

    std::vector<std::string> error_messages() const {
        std::vector<std::string> out;
        for (const auto& e : tc.sink.events())
            if (e.name == bridge::kErrorEvent) {
                const auto payload = nlohmann::json::parse(e.payload);
                // Every error event is expected to carry step 4. A different step fails the test,
                // but its message is still collected.
                EXPECT_EQ(payload.at("step"), 4);
                out.push_back(payload.at("message").get<std::string>());
            }
        return out;
    }

    nlohmann::json config() const {
        std::ifstream in(core::tree::config_file(machine.home));
        // Throws if the configuration file is missing or is not JSON.
        return nlohmann::json::parse(in);
    }

    // Replaces the whole file with the given text, which may be malformed on purpose.
    void write_config(const std::string& text) const { write_text(core::tree::config_file(machine.home), text); }
};

}  // namespace vantrix::test
