#pragma once

#include <filesystem>
#include <optional>

// The user's home folder: HOME when it is set, else USERPROFILE when that is set. A home
// folder is a path of bytes: a value that is not UTF-8 text is still the home folder (shown
// with its invalid bytes replaced, see path_text). A variable that is set but empty gives an
// empty home folder.
//
// Without either, callers differ, each by its own rule: the portable Node.js search looks
// only in the remembered install root (home_dir()), the entry-script search and the gateway
// port read paths relative to the working folder (home_dir_or_empty()), and the configuration
// commands and the removal fail.
namespace vantrix::core {

std::optional<std::filesystem::path> home_dir();

// home_dir(), or the empty path when there is none.
std::filesystem::path home_dir_or_empty();

// The home folder when it is an absolute path: the only kind a command may act in, so that
// nothing is ever taken relative to the working folder.
std::optional<std::filesystem::path> absolute_home_dir();

}  // namespace vantrix::core
