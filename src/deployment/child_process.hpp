#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Running OpenClaw and node as children. Commands are built here and run through the
// process runner of the context (platform/process.hpp): captured to their end with
// ProcessRunner::run, or started in the background with ProcessRunner::start_detached.
namespace vantrix::core {

// Put before the entry script whenever OpenClaw runs through node.
inline constexpr std::string_view kNodeWarningOption = "--disable-warning=ExperimentalWarning";

// The command for a program and its arguments, its child's PATH set to path_with_node_dir()
// and no working folder of its own. For exactly "openclaw" with a located deployment it runs
// node with kNodeWarningOption, the entry script and the arguments; without one, the bare
// name "openclaw" (looked up in that PATH first). Any other program (a bare name or a path,
// such as the OpenClaw command installation answered) runs as given. Never fails: a program
// that cannot be found fails when the command is run.
platform::Command build_cli_command(std::string_view program, const std::vector<std::string>& args);

// The label of a failed background start of node.
#ifdef _WIN32
inline constexpr std::string_view kSpawnFailedLabel = "CreateProcessW 失败, 错误码: ";
#else
inline constexpr std::string_view kSpawnFailedLabel = "启动进程失败, 错误码: ";
#endif

// Starts node with kNodeWarningOption, the entry script and the arguments as a detached
// background process (new session, standard input on /dev/null, never waited for) whose
// PATH is path_with_node_dir() and whose working folder is the entry script's folder ("."
// when it names none). Its output goes to the open file `output` when given, else to
// /dev/null. Answers its process id, or kSpawnFailedLabel and the cause.
std::expected<std::uint32_t, std::string> spawn_detached_node(platform::ProcessRunner& runner,
                                                              const std::filesystem::path& node,
                                                              const std::filesystem::path& entry_script,
                                                              const std::vector<std::string>& args,
                                                              const platform::File* output = nullptr);

// "5 分钟", "3 小时" or "20 秒": a bound as a log line names it (seconds rounded up).
std::string duration_text(std::chrono::milliseconds d);

// Why a bound of `options` ended a run: "<what> 已连续 N 没有任何进展，已停止" (its bound on
// making no progress) or "<what> 超过 N 仍未完成，已停止" (its total); nothing when the run ended
// by itself.
std::optional<std::string> ended_by_bound_text(std::string_view what, const platform::RunOutput& out,
                                               const platform::RunOptions& options);

}  // namespace vantrix::core
