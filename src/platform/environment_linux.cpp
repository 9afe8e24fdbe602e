/*
 * Serialises every access to the process environment through one function-local mutex, so a
 * snapshot taken for a spawn never sees PATH halfway through a change. get_locked reads without
 * locking and is only called with the lock already held. prepend_to_program_path runs its test and
 * setenv under a single hold of the lock.
 */
#include "platform/environment.hpp"

#include "platform/utf8.hpp"

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace vantrix::platform {
namespace {

std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string> get_locked(std::string_view name) {
    const std::string key(name);
    // The value is copied while the lock is still held, before another thread can change it.
    const char* v = std::getenv(key.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    std::lock_guard lock(env_mutex());
    return get_locked(name);
}

std::optional<std::string> get_env_text(std::string_view name) {
    auto v = get_env(name);
    // A value that is not valid UTF-8 is answered as if the variable were unset.
    if (v && !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

void set_env(std::string_view name, std::string_view value) {
    std::lock_guard lock(env_mutex());
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) {
    std::lock_guard lock(env_mutex());
    ::unsetenv(std::string(name).c_str());
}

bool prepend_to_program_path(std::string_view dir, const PathHolds& already_there) {
    std::lock_guard lock(env_mutex());
    const std::string old = get_locked("PATH").value_or("");
    // The predicate runs with the lock held, so it must not call back into these functions,
    // because the mutex is not recursive.
    if (already_there(old, dir)) return false;
    std::string next(dir);
    // An empty entry would name the working folder, so an empty PATH gets no separator.
    if (!old.empty()) next += kPathListSeparator + old;
    ::setenv("PATH", next.c_str(), 1);
    return true;
}

// Given environ A=1, B=2, A=3 and the changes {A,"9"} and {C,"x"}, the result is A=9, B=2, C=x:
// the second A is dropped because its change is already used, and C is appended. A change {B,
// nothing} would drop B.
std::vector<std::string> environment_snapshot(const std::vector<EnvChange>& changes) {
    std::vector<std::string> out;
    std::vector<bool> used(changes.size(), false);
    std::lock_guard lock(env_mutex());
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // An entry without '=' is taken whole as the name.
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].first != name) continue;
            if (!used[i] && changes[i].second) out.push_back(changes[i].first + "=" + *changes[i].second);
            used[i] = true;
            replaced = true;
        }
        if (!replaced) out.emplace_back(entry);
    }
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (!used[i] && changes[i].second) out.push_back(changes[i].first + "=" + *changes[i].second);
    return out;
}

}  // namespace vantrix::platform
