#pragma once

#include "base/log_line.hpp"
#include "platform/process.hpp"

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

// A run of the npm launcher `npm` with its child's PATH beginning with `node_dir`.
platform::Command npm_command(const std::filesystem::path& npm, std::vector<std::string> args,
                              const std::filesystem::path& node_dir);

struct NpmPhaseInput {
    std::string install_dir;  // as silent_install_openclaw received it
    std::string node_path;    // may be empty: the first portable Node.js folder beside install_dir
};

struct NpmPhaseResult {
    std::optional<std::filesystem::path> cli;  // the OpenClaw command, when one was found
    std::optional<std::string> refused;        // why no npm ran: no node of this deployment, no npm beside it
};

// Runs the phase with the deployment's own node folder, the one of `node_path` or else the first
// portable Node.js folder in the folder that holds install_dir; a node elsewhere (the system's,
// or one along the PATH) is refused and no npm runs. Dependencies come from `npm_registry` when
// it is set, else npm's own. Every npm problem is a line to `log` and the phase goes on, except that the global link
// cannot be run at all: "npm install -g 执行失败: " and the cause.
std::expected<NpmPhaseResult, std::string> finish_openclaw_install(const LogLine& log, platform::ProcessRunner& runner,
                                                                   std::string_view npm_registry,
                                                                   const NpmPhaseInput& input);

}  // namespace vantrix::core
