#include "deployment/child_process.hpp"

#include "deployment/locate.hpp"

namespace vantrix::core {

platform::Command build_cli_command(std::string_view program, const std::vector<std::string>& args) {
    platform::Command cmd;
    cmd.set_env("PATH", path_with_node_dir());
    cmd.program = std::string(program);
    cmd.args = args;
    if (program == "openclaw") {
        if (auto found = locate_openclaw()) {
            cmd.program = found->node.string();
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
    cmd.working_dir = folder.empty() ? std::filesystem::path(".") : folder;
    auto pid = output ? runner.start_detached_to(cmd, *output) : runner.start_detached(cmd);
    if (!pid) return std::unexpected(std::string(kSpawnFailedLabel) + pid.error());
    return *pid;
}

}  // namespace vantrix::core
