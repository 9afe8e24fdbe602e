/*
 * Reads the user's home folder from HOME, else USERPROFILE, and offers it as an optional, as a
 * possibly empty path, or only when absolute.
 */
#include "deployment/home.hpp"

#include "platform/environment.hpp"

namespace vantrix::core {
namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
    if (auto home = platform::get_env("HOME")) return fs::path(*home);
    if (auto profile = platform::get_env("USERPROFILE")) return fs::path(*profile);
    return std::nullopt;
}

fs::path home_dir_or_empty() { return home_dir().value_or(fs::path()); }

std::optional<fs::path> absolute_home_dir() {
    auto home = home_dir();
    // A set but empty or relative value, such as "home", gives nothing.
    if (!home || home->empty() || !home->is_absolute()) return std::nullopt;
    return home;
}

}  // namespace vantrix::core
