#include "platform/files.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace vantrix::platform {
namespace {

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The temporary copy of a file being replaced is ".<name>.vantrix-" and six characters of
// mkostemp's, in the same folder: a hidden name that only this program makes. It stays 0600 (as
// mkostemp creates it) until it holds all its data, so a copy left behind is told from the
// user's own files by its name, its owner, its mode and its single link together.
constexpr std::string_view kTempInfix = ".vantrix-";
constexpr std::size_t kTempSuffixLength = 6;
constexpr mode_t kTempCopyMode = 0600;
// A copy younger than this may belong to a writer that has not locked it yet.
constexpr auto kStaleCopyAge = std::chrono::seconds(10);

std::string temp_copy_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + std::string(kTempInfix);
}

bool is_temp_copy_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempSuffixLength) return false;
    for (const char c : name.substr(prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Whether an opened entry is a copy this program's writer left: a regular file of this user
// with one link and the copy's private mode, old enough.
bool is_left_copy(const struct stat& st, std::chrono::system_clock::time_point oldest_kept) {
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return false;
    if ((st.st_mode & 07777) != kTempCopyMode) return false;
    return std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) <= oldest_kept;
}

// Removes the copies beside `target` that an earlier writer left when it was ended before its
// rename (they may hold what the file holds, secrets included): only what is unmistakably such a
// copy, and locked by no writer. Anything else of that name is the user's and stays.
void remove_stale_copies(const std::filesystem::path& target) {
    const std::string prefix = temp_copy_prefix(target);
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    const auto oldest_kept = std::chrono::system_clock::now() - kStaleCopyAge;
    for (const auto end = std::filesystem::directory_iterator(); !ec && it != end; it.increment(ec)) {
        const auto path = it->path();
        if (!is_temp_copy_name(path.filename().string(), prefix)) continue;
        Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat st{};
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !is_left_copy(st, oldest_kept)) continue;
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // The name must still be the entry that was checked.
        struct stat now{};
        if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) continue;
        (void)::unlink(path.c_str());
    }
}

}  // namespace

namespace {

std::unexpected<FileError> errno_failure() {
    const int code = errno;
    return std::unexpected(FileError{code, os_error_text(code)});
}

std::unexpected<FileError> too_large(std::size_t max_bytes) {
    return std::unexpected(FileError{EFBIG, too_large_text(max_bytes)});
}

// Reads to the end, or fails once more than `max_bytes` arrived.
std::expected<std::string, FileError> read_to_end(int fd, std::size_t max_bytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure();
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large(max_bytes);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::expected<std::string, FileError> read_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return errno_failure();
    return read_to_end(f.fd, std::numeric_limits<std::size_t>::max());
}

std::string too_large_text(std::size_t max_bytes) { return "文件过大 (超过 " + std::to_string(max_bytes) + " 字节)"; }

std::expected<int, FileError> open_regular_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return errno_failure();
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) return errno_failure();
    if (S_ISDIR(st.st_mode)) return std::unexpected(FileError{EISDIR, os_error_text(EISDIR)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{EINVAL, std::string(kNotRegularFileText)});
    // Reads of a regular file block as usual.
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::exchange(f.fd, -1);
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto opened = open_regular_file(path);
    if (!opened) return std::unexpected(opened.error());
    Fd f{*opened};
    struct stat st{};
    if (::fstat(f.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(max_bytes);
    return read_to_end(f.fd, max_bytes);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   std::uint32_t new_file_mode) {
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    mode_t mode = static_cast<mode_t>(new_file_mode);
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    remove_stale_copies(target);
    std::string tmpl = (target.parent_path() / temp_copy_prefix(target)).string() + "XXXXXX";
    Fd tmp{::mkostemp(tmpl.data(), O_CLOEXEC)};
    if (tmp.fd < 0) return std::unexpected(last_os_error_text());
    // Held until the copy is renamed or removed: a copy nobody holds is a leftover.
    (void)::flock(tmp.fd, LOCK_EX);
    auto fail = [&](int code) -> std::expected<void, std::string> {
        ::unlink(tmpl.c_str());
        return std::unexpected(os_error_text(code));
    };
    if (!write_all(tmp.fd, data)) return fail(errno);
    // The file's own mode only once the copy is whole: until then it keeps the copy's mode.
    if (::fchmod(tmp.fd, mode) != 0) return fail(errno);
    if (::fsync(tmp.fd) != 0) return fail(errno);
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail(errno);
    // Make the rename itself durable; a folder that cannot be synced is no failure.
    Fd dir{
        ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) (void)::fsync(dir.fd);
    return {};
}

}  // namespace vantrix::platform
