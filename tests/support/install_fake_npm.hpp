#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A stand-in for npm's launcher: a shell script that records every call (its arguments, its
// working folder and its PATH) and acts like npm where the program relies on it. It is
// written as `<node folder>/npm`, where the installation and the removal look for npm.
//
//   install -g --prefix P <folder>   links like npm: P/lib/node_modules/openclaw -> <folder>
//                                    and P/bin/openclaw -> ../lib/node_modules/openclaw/openclaw.mjs
//   uninstall -g --prefix P openclaw removes those two links
//
// Switches, read from the environment of the call (a test sets them with ScopedEnv):
//   FAKE_NPM_LOCAL_EXIT / FAKE_NPM_GLOBAL_EXIT / FAKE_NPM_UNINSTALL_EXIT   exit status (default 0)
//   FAKE_NPM_OFFLINE_EXIT   exit status of `install --offline` (default: FAKE_NPM_LOCAL_EXIT's)
//   FAKE_NPM_PING_EXIT      exit status of `ping` (default 0)
//   FAKE_NPM_STDOUT / FAKE_NPM_STDERR   text to print on the two streams
//   FAKE_NPM_OFFLINE_STDERR / FAKE_NPM_PING_STDERR   more standard error for those two calls
//   FAKE_NPM_LOCAL_WORK / FAKE_NPM_GLOBAL_WORK / FAKE_NPM_UNINSTALL_WORK   "<kind> <seconds>":
//       before it ends, the online install (or the link, or the uninstall) works that long: "silent" does nothing,
//       "lines" prints a line every quarter second, "bytes" appends 4 KiB to FAKE_NPM_WORK_FILE that often, silently
namespace vantrix::test {

struct NpmCall {
    std::vector<std::string> args;
    std::string cwd;
    std::string path;                          // the PATH the call was given
    std::optional<std::string> fetch_timeout;  // npm_config_fetch_timeout, when it was set
};

class FakeNpm {
public:
    // Writes the script into `node_dir` and its record into `record`.
    FakeNpm(const std::filesystem::path& node_dir, const std::filesystem::path& record);
    const std::filesystem::path& program() const { return program_; }
    // Every call so far, in order.
    std::vector<NpmCall> calls() const;

private:
    std::filesystem::path program_;
    std::filesystem::path record_;
};

}  // namespace vantrix::test
