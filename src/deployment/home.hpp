#pragma once

#include <optional>
#include <string>

// The user's home folder: HOME when it is set and is valid UTF-8 text, else USERPROFILE under
// the same condition. A variable that is set but empty gives an empty home folder.
//
// Without either, callers differ, each by its own rule: the portable Node.js search finds
// nothing (home_dir()), the entry-script search and the gateway port read paths relative to
// the working folder (home_dir_or_empty()), and the configuration commands fail.
namespace vantrix::core {

std::optional<std::string> home_dir();

// home_dir(), or the empty text when there is none.
std::string home_dir_or_empty();

}  // namespace vantrix::core
