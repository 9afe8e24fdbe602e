#include "support/mount_namespace.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vantrix::test {

void run_in_mount_namespace(const std::string& test, const std::string& flag) {
    platform::Command cmd;
    cmd.program = "unshare";
    cmd.args = {"-m",
                "--propagation",
                "private",
                std::filesystem::read_symlink("/proc/self/exe").string(),
                "--gtest_also_run_disabled_tests",
                "--gtest_filter=" + test};
    cmd.set_env(flag, "1");
    const auto out =
        platform::make_system_process_runner()->run(cmd, platform::RunOptions::within(std::chrono::seconds(120)));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->success()) << out->stdout_text << out->stderr_text;
    EXPECT_NE(out->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << out->stdout_text;
}

}  // namespace vantrix::test
