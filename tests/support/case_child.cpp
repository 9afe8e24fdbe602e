#include "support/case_child.hpp"

#include <unistd.h>
#include <array>
#include <filesystem>
#include <string_view>

namespace vantrix::test {

namespace {

// What GoogleTest reads besides its GTEST_ flags: the filter and the report files that a test
// runner (Bazel's, for one) hands it.
constexpr std::array<std::string_view, 3> kRunnerVariables{"TESTBRIDGE_TEST_ONLY", "XML_OUTPUT_FILE",
                                                           "TEST_PREMATURE_EXIT_FILE"};

bool selects_cases(std::string_view name) {
    if (name.starts_with("GTEST_")) return true;
    for (const auto v : kRunnerVariables)
        if (name == v) return true;
    return false;
}

}  // namespace

void drop_case_selection(platform::Command& cmd) {
    for (char** e = ::environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (selects_cases(name)) cmd.set_env(std::string(name), std::nullopt);
    }
}

platform::Command case_child(const std::string& test) {
    platform::Command cmd;
    cmd.program = std::filesystem::read_symlink("/proc/self/exe").string();
    cmd.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    drop_case_selection(cmd);
    return cmd;
}

}  // namespace vantrix::test
