#include "deployment/home.hpp"

#include "platform/environment.hpp"

namespace vantrix::core {

std::optional<std::string> home_dir() {
    if (auto home = platform::get_env_text("HOME")) return home;
    return platform::get_env_text("USERPROFILE");
}

std::string home_dir_or_empty() { return home_dir().value_or(""); }

}  // namespace vantrix::core
