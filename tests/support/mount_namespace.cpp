/*
 * Wraps the command that case_child builds in an unshare call, then judges the child run by its
 * exit status and by gtest's summary line for exactly one passed test.
 */
#include "support/mount_namespace.hpp"

#include "platform/process.hpp"
#include "support/case_child.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vantrix::test {

void run_in_mount_namespace(const std::string& test, const std::string& flag) {
    // unshare runs the case's command in the new namespace; the child's environment is its.
    platform::Command cmd = case_child(test);
    // The options and the original program go in front of the original arguments, giving: unshare
    // -m --propagation private <program> <args>.
    cmd.args.insert(cmd.args.begin(), {"-m", "--propagation", "private", cmd.program});
    cmd.program = "unshare";
    cmd.set_env(flag, "1");
    const auto out =
        platform::make_system_process_runner()->run(cmd, platform::RunOptions::within(std::chrono::seconds(120)));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->success()) << out->stdout_text << out->stderr_text;
    EXPECT_NE(out->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << out->stdout_text;
}

}  // namespace vantrix::test
