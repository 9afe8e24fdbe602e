#pragma once

#include "base/log_line.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The second phase of installing OpenClaw, once its package (and perhaps its prebuilt
// dependencies) are unpacked: npm completes the dependencies in the package folder, links the
// package globally into the Node.js folder, and that folder goes on the user PATH.
//
// npm runs as the launcher beside the node in use (D/npm, a "#!/usr/bin/env node" script),
// with the child's PATH beginning with D so the launcher runs under that node. The global link
// is given an explicit --prefix (the folder above D's "bin"), so a prefix in the user's npmrc
// cannot send it elsewhere; npm then writes D/openclaw -> ../lib/node_modules/openclaw/openclaw.mjs.
namespace vantrix::core {

// Texts longer than this are cut for a log line.
inline constexpr std::size_t kOutputExcerptBytes = 500;
// A dependency folder with more entries than this holds prebuilt dependencies.
inline constexpr std::size_t kPresetDependencyThreshold = 50;

// npm's retries for the dependency install. Its defaults (two retries, waits of 10 s to 60 s
// between them) made an unreachable registry cost many minutes, and npm asks its requests one
// after the other. Each request keeps npm's own time-out (five minutes): a registry that is
// slow to answer is still answering.
inline constexpr int kNpmFetchRetries = 1;
inline constexpr int kNpmFetchRetryMinMs = 2'000;
inline constexpr int kNpmFetchRetryMaxMs = 10'000;
// The reachability check before npm goes to the registry: tighter, one small request.
inline constexpr int kNpmPingRetries = 1;
inline constexpr int kNpmPingRetryMinMs = 1'000;
inline constexpr int kNpmPingTimeoutMs = 15'000;
// Whole-run limits of the runs that need no registry, or one small answer from it.
inline constexpr std::chrono::minutes kNpmOfflineRunLimit{5};
inline constexpr std::chrono::minutes kNpmPingRunLimit{2};
// Once the registry has answered, an install on a slow line may take long: it is ended when
// npm makes no progress (no output, no bytes read or written) for this long, not at a total.
inline constexpr std::chrono::minutes kNpmIdleLimit{5};
// A backstop for an npm that keeps moving without ever ending.
inline constexpr std::chrono::hours kNpmOnlineBackstop{3};
// The global link only writes two links; the same bound on making no progress holds for it.
inline constexpr std::chrono::minutes kNpmLinkRunLimit{10};
// While npm runs, a line this often says that it still does.
inline constexpr std::chrono::seconds kNpmHeartbeatInterval{15};

// The bounds of the npm runs; the installation uses the defaults, tests shorter ones.
struct NpmBounds {
    std::chrono::milliseconds offline_limit = kNpmOfflineRunLimit;
    std::chrono::milliseconds ping_limit = kNpmPingRunLimit;
    std::chrono::milliseconds idle_limit = kNpmIdleLimit;  // the online install and the link
    std::chrono::milliseconds online_limit = kNpmOnlineBackstop;
    std::chrono::milliseconds link_limit = kNpmLinkRunLimit;
    std::chrono::milliseconds heartbeat = kNpmHeartbeatInterval;
};

// At most the first kOutputExcerptBytes bytes, ending before a character that would be cut.
std::string_view output_excerpt(std::string_view text);

// Whether `folder` can be listed and holds more than kPresetDependencyThreshold entries.
bool has_preset_dependencies(const std::filesystem::path& folder);

// The first executable file of that name along the program's PATH (an empty entry is the
// working folder), as an absolute path.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The OpenClaw command npm's global link wrote into the node folder (when there is one), else
// "openclaw" along the program's PATH.
std::optional<std::filesystem::path> find_openclaw_cli(const std::filesystem::path& node_dir);

// The npm prefix for a node folder: the folder above it when it is a "bin" folder (the
// layout of the Unix archives), else the folder itself.
std::filesystem::path npm_prefix_of(const std::filesystem::path& node_dir);

// A run of the npm launcher `npm` with its child's PATH beginning with `node_dir`, npm's update
// check off and its retries bounded (each request keeps npm's own time-out).
platform::Command npm_command(const std::filesystem::path& npm, std::vector<std::string> args,
                              const std::filesystem::path& node_dir);

// Runs `cmd` with `options` (its bounds); while it runs, every `interval` a line to `log` names
// `what` and the seconds it has taken so far, so a long npm run is never silent.
std::expected<platform::RunOutput, std::string> run_with_heartbeat(const LogLine& log, platform::ProcessRunner& runner,
                                                                   const platform::Command& cmd, std::string_view what,
                                                                   const platform::RunOptions& options,
                                                                   std::chrono::milliseconds interval);

// The error code npm printed ("npm error code ECONNREFUSED", or npm 6's "npm ERR! code ..."),
// empty when it printed none.
std::string npm_error_code(std::string_view output);

// Whether an npm error code says that no answer came from the registry (refused, not found in
// DNS, timed out, reset, unreachable), as opposed to an answer with an HTTP error status.
bool is_network_error_code(std::string_view code);

struct NpmPhaseInput {
    std::string install_dir;  // as silent_install_openclaw received it
    std::string node_path;    // may be empty: the first portable Node.js folder beside install_dir
};

struct NpmPhaseResult {
    std::optional<std::filesystem::path> cli;  // the OpenClaw command, when one was found
    std::optional<std::string> refused;        // why no npm ran: no node of this deployment, no npm beside it
    std::optional<std::string> failed;         // why the dependencies could not be completed
};

// Runs the phase with the deployment's own node folder, the one of `node_path` or else the first
// portable Node.js folder in the folder that holds install_dir; a node elsewhere (the system's,
// or one along the PATH) is refused and no npm runs.
//
// The dependencies are first completed offline: prebuilt dependencies with their lockfile need
// nothing from the registry, and npm then asks it nothing. Only when that fails (something is
// missing) does npm go to the registry (`npm_registry` when set, else npm's own), once it has
// answered a ping; an unreachable registry, an install that stops making progress, or a failed
// install ends the phase with `failed` (nothing is linked). A global link that cannot be run at
// all fails the phase: "npm install -g 执行失败: " and the cause; its other problems are lines
// to `log`.
std::expected<NpmPhaseResult, std::string> finish_openclaw_install(const LogLine& log, platform::ProcessRunner& runner,
                                                                   std::string_view npm_registry,
                                                                   const NpmPhaseInput& input,
                                                                   const NpmBounds& bounds = {});

}  // namespace vantrix::core
