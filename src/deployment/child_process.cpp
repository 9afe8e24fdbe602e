/*
 * Builds commands for child programs and starts node in the background through the process runner.
 * build_cli_command sends exactly "openclaw" through the located node and entry script.
 * spawn_detached_node does the same for a detached start, with the working folder set to the
 * script's folder. duration_text and ended_by_bound_text turn the bounds of RunOptions into log
 * text.
 */
#include "deployment/child_process.hpp"

#include "deployment/locate.hpp"

#include <fmt/format.h>

namespace vantrix::core {

platform::Command build_cli_command(std::string_view program, const std::vector<std::string>& args) {
    platform::Command cmd;
    cmd.set_env("PATH", path_with_node_dir());
    cmd.program = std::string(program);
    cmd.args = args;
    // When locate_openclaw finds nothing, the command keeps the bare name and the arguments as
    // given.
    if (program == "openclaw") {
        if (auto found = locate_openclaw()) {
            cmd.program = found->node.string();
            // The arguments are rebuilt as the warning option, the entry script, then the caller's
            // own, so {"--version"} becomes node --disable-warning=ExperimentalWarning <entry
            // script> --version.
            cmd.args = {std::string(kNodeWarningOption), found->entry_script.string()};
            cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        }
    }
    return cmd;
}

std::expected<std::uint32_t, std::string> spawn_detached_node(platform::ProcessRunner& runner,
                                                              const std::filesystem::path& node,
                                                              const std::filesystem::path& entry_script,
                                                              const std::vector<std::string>& args,
                                                              const platform::File* output) {
    platform::Command cmd;
    cmd.program = node.string();
    cmd.args = {std::string(kNodeWarningOption), entry_script.string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.set_env("PATH", path_with_node_dir());
    const auto folder = entry_script.parent_path();
    // A bare script name has an empty parent_path, so "." is used instead.
    cmd.working_dir = folder.empty() ? std::filesystem::path(".") : folder;
    auto pid = output ? runner.start_detached_to(cmd, *output) : runner.start_detached(cmd);
    if (!pid) return std::unexpected(std::string(kSpawnFailedLabel) + pid.error());
    return *pid;
}

std::string duration_text(std::chrono::milliseconds d) {
    using namespace std::chrono;
    // Uses the largest unit that divides the duration exactly. 7200000 ms gives "2 小时". 90000 ms
    // is not whole minutes, so it gives "90 秒". 1500 ms rounds up to "2 秒".
    if (d >= hours(1) && d % hours(1) == milliseconds(0))
        return fmt::format("{} 小时", duration_cast<hours>(d).count());
    if (d >= minutes(1) && d % minutes(1) == milliseconds(0))
        return fmt::format("{} 分钟", duration_cast<minutes>(d).count());
    return fmt::format("{} 秒", (d.count() + 999) / 1000);
}

std::optional<std::string> ended_by_bound_text(std::string_view what, const platform::RunOutput& out,
                                               const platform::RunOptions& options) {
    // A stall is checked before the total time, and it is reported only when an idle bound was
    // set.
    if (out.stalled && options.idle_timeout)
        return fmt::format("{} 已连续 {}没有任何进展，已停止", what, duration_text(*options.idle_timeout));
    if (out.timed_out) return fmt::format("{} 超过 {}仍未完成，已停止", what, duration_text(options.timeout));
    return std::nullopt;
}

}  // namespace vantrix::core
