/*
 * Starts the desktop's address handler detached from this program. Its standard streams go to
 * /dev/null, it gets a session of its own, and a detached thread reaps it. A failed spawn is
 * reported with the opener, the address and the OS error. The handler's own exit status is never
 * looked at.
 */
#include "shell/system_opener.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace vantrix::shell {

std::expected<void, std::string> open_with_system_handler(std::string_view address) {
    const char* configured = std::getenv("VANTRIX_OPENER");
    // An unset VANTRIX_OPENER and an empty one both fall back to xdg-open. posix_spawnp searches
    // PATH for a bare name.
    const std::string opener = configured && *configured ? configured : "xdg-open";
    std::string arg(address);
    // argv must be non-const char pointers. The address is copied into arg so it is
    // NUL-terminated, which a string_view need not be.
    std::vector<char*> argv{const_cast<char*>(opener.c_str()), arg.data(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // POSIX_SPAWN_SETSID puts the handler in a session of its own, apart from this program's.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, opener.c_str(), &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    // posix_spawnp returns the error number instead of setting errno, so rc is what strerror
    // formats.
    if (rc != 0) return std::unexpected(fmt::format("{} ({}): {} (os error {})", opener, address, std::strerror(rc), rc));
    // Nothing waits for the handler's answer, but it must not stay behind as a zombie.
    std::thread([pid] {
        int status = 0;
        // waitpid is retried only on EINTR; any other failure ends the loop.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

} // namespace vantrix::shell
