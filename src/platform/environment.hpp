#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program's own environment. Commands run on several threads and installation puts the
// Node.js folder at the front of the program's PATH while other commands start children, so
// every read and change of the environment, and every snapshot a spawn takes, goes through
// one lock here. Nothing else in the program calls getenv/setenv for variables it may change.
namespace vantrix::platform {

// Separator of the entries of a PATH-like list.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// The variable's value, or nothing when it is unset.
std::optional<std::string> get_env(std::string_view name);
// The value when it is set and is valid UTF-8 text, else nothing.
std::optional<std::string> get_env_text(std::string_view name);

void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// Puts `dir` at the front of the program's PATH unless `already_there` says the current
// value holds it; the test and the change happen under the lock. Answers whether PATH was
// changed.
using PathHolds = std::function<bool(std::string_view path, std::string_view dir)>;
bool prepend_to_program_path(std::string_view dir, const PathHolds& already_there);

// A change to the environment a child is given: a value, or nothing to remove the variable.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// "NAME=VALUE" entries of the program's environment, in the order the system lists them,
// with the changes applied (one change per name): a changed variable keeps its place, a new
// one goes at the end, and a variable listed twice in the environment is given once.
std::vector<std::string> environment_snapshot(const std::vector<EnvChange>& changes = {});

}  // namespace vantrix::platform
