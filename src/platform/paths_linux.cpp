/*
 * Finds well-known folders from environment variables with fallbacks, reads the running
 * executable's path, and makes private folders. ensure_private_dir creates missing parents with
 * their default modes and makes the last step 0700. It then inspects that step without following
 * links, and self_update_dir relies on it for its folder below the shared temporary folder.
 */
#include "platform/paths.hpp"

#include "platform/environment.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <vector>

namespace vantrix::platform {

std::filesystem::path temp_dir() {
    auto v = get_env("TMPDIR");
    if (v && !v->empty()) return *v;
    return "/tmp";
}

std::expected<std::filesystem::path, std::string> program_path() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::unexpected(last_os_error_text());
        // readlink writes no terminator and truncates silently, so only a result shorter than the
        // buffer is known to be whole; otherwise the buffer doubles and the read repeats.
        if (static_cast<std::size_t>(n) < buf.size()) return std::filesystem::path(std::string(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::filesystem::path xdg_config_home() {
    auto v = get_env("XDG_CONFIG_HOME");
    if (v && !v->empty() && v->front() == '/') return *v;
    auto home = get_env("HOME");
    if (!home || home->empty()) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return std::filesystem::path(home.value_or("")) / ".config";
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return std::unexpected(os_error_text(ec));
    }
    // EEXIST is accepted here; whatever already stands at the path is judged by the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_os_error_text());
    struct stat st{};
    // lstat rather than stat, so a symbolic link is seen and refused instead of followed.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(last_os_error_text());
    if (S_ISLNK(st.st_mode))
        return std::unexpected(
            fmt::format("{} is a symbolic link, not a private folder (os error {})", dir.string(), ELOOP));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: {}", dir.string(), os_error_text(ENOTDIR)));
    if (st.st_uid != ::geteuid())
        return std::unexpected(fmt::format("{} belongs to another user (os error {})", dir.string(), EPERM));
    // 07777 includes the setuid, setgid and sticky bits, so any of them being set also leads to
    // the chmod to exactly 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(last_os_error_text());
    return {};
}

std::expected<std::filesystem::path, std::string> self_update_dir() {
    auto dir = temp_dir() / kSelfUpdateDirName;
    if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
    return dir;
}

}  // namespace vantrix::platform
