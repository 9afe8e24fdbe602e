/*
 * Wraps Linux file calls in two layers: free functions that inspect, resolve, create or remove a
 * path, and a move-only File that owns one descriptor and offers several ways to open, read,
 * write, lock and close it. Every failure becomes a FileError holding the errno and its text.
 * Reads and writes retry on EINTR. Both write methods consume a process-wide byte budget that
 * tests can set, so a write can be made to fail partway through.
 */
#include "platform/file_handle.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace vantrix::platform {
namespace {

// errno_failure reads errno when it is called, so it must run before any other call that could
// change errno.
std::unexpected<FileError> failure(int code) { return std::unexpected(FileError{code, os_error_text(code)}); }
std::unexpected<FileError> errno_failure() { return failure(errno); }

EntryKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::regular;
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISLNK(mode)) return EntryKind::link;
    return EntryKind::other;
}

struct timespec to_timespec(FileTime t) {
    struct timespec ts{};
    ts.tv_sec = static_cast<time_t>(t.seconds);
    ts.tv_nsec = static_cast<long>(t.nanoseconds);
    return ts;
}

// The write fault of the tests: the bytes writes may still take (-1: no fault), and its code.
std::atomic<std::int64_t> g_write_budget{-1};
// Read only once the budget is spent; it is stored before the budget so a writer that sees the new
// budget also sees its code.
std::atomic<int> g_write_fault_code{0};

// How much of `want` bytes a write may take now: all of it unless a fault is set.
std::size_t writable_now(std::size_t want) {
    // Claims up to `want` bytes with a compare-exchange loop; a failed exchange reloads `budget`,
    // so racing writers never take more than remains. Example: budget 5, want 8 takes 5 and leaves
    // 0, and the next call returns 0.
    std::int64_t budget = g_write_budget.load();
    for (;;) {
        if (budget < 0) return want;
        const auto take = std::min<std::int64_t>(budget, static_cast<std::int64_t>(want));
        if (g_write_budget.compare_exchange_weak(budget, budget - take)) return static_cast<std::size_t>(take);
    }
}

}  // namespace

void set_write_fault_for_tests(std::uint64_t budget, int code) {
    g_write_fault_code = code;
    // Clamped so that a huge unsigned budget cannot wrap to a negative value, which would switch
    // the fault off.
    g_write_budget = static_cast<std::int64_t>(std::min<std::uint64_t>(budget, INT64_MAX));
}

// The fault code is left unchanged but is never read while the budget is negative.
void clear_write_fault_for_tests() { g_write_budget = -1; }

std::expected<EntryStatus, FileError> entry_status(const std::filesystem::path& path) {
    struct stat st{};
    // lstat reports a link as a link, with the link's own size; a missing entry is a default
    // EntryStatus rather than an error.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return EntryStatus{};
        return errno_failure();
    }
    return EntryStatus{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::filesystem::path, FileError> real_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result with malloc, so it is copied into the path
    // before being freed.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return errno_failure();
    std::filesystem::path out(real);
    std::free(real);
    return out;
}

std::expected<void, FileError> make_folder(const std::filesystem::path& path, std::uint32_t mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno_failure();
    return {};
}

std::expected<void, FileError> remove_entry(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return errno_failure();
    return {};
}

std::expected<void, FileError> set_entry_modified(const std::filesystem::path& path, FileTime time) {
    // UTIME_OMIT keeps the access time; AT_SYMLINK_NOFOLLOW changes a link's own time, not its
    // target's.
    const struct timespec times[2] = {{0, UTIME_OMIT}, to_timespec(time)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno_failure();
    return {};
}

// The moved-from object is left at -1, so only one destructor closes the descriptor.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<File, FileError> File::open_regular(const std::filesystem::path& path, LastLink last) {
    // Following links goes through open_regular_file, which clears O_NONBLOCK; on the path below,
    // O_NONBLOCK stays set on the returned descriptor.
    if (last == LastLink::follow) {
        auto fd = open_regular_file(path);
        if (!fd) return std::unexpected(fd.error());
        return File(*fd);
    }
    // O_NOFOLLOW makes a link at the last step fail in open; O_NONBLOCK keeps a named pipe from
    // blocking the open; a folder opens read-only and is turned away by the fstat check.
    File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!f.is_open()) return errno_failure();
    struct stat st{};
    if (::fstat(f.fd_, &st) != 0) return errno_failure();
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{EINVAL, std::string(kNotRegularFileText)});
    return f;
}

std::expected<File, FileError> File::create_new(const std::filesystem::path& path, std::uint32_t mode) {
    File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!f.is_open()) return errno_failure();
    return f;
}

std::expected<File, FileError> File::replace(const std::filesystem::path& path) {
    struct stat st{};
    // An existing link, pipe or socket is unlinked first, and an ENOENT from a concurrent removal
    // is tolerated. A folder is left for open to fail on.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
        ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno_failure();
    // If a link appears between the unlink and the open, O_NOFOLLOW makes the open fail; the fstat
    // check rejects any other non-regular file that was opened.
    File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!f.is_open()) return errno_failure();
    if (::fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(FileError{EINVAL, std::string(kNotRegularFileText)});
    return f;
}

std::expected<File, FileError> File::create_or_empty(const std::filesystem::path& path, std::uint32_t mode) {
    // Unlike the other creators this call has no O_NOFOLLOW, so a link at the path is followed.
    File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!f.is_open()) return errno_failure();
    return f;
}

std::expected<File, FileError> File::replace_privately(const std::filesystem::path& path, std::uint32_t mode,
                                                       std::string_view content, Writes writes) {
    const auto name = path.filename().string();
    // A path ending in a separator has no file name.
    if (name.empty()) return failure(EISDIR);
    // A dot name the program alone makes, so nobody takes it for a file of theirs.
    std::string temp = (path.parent_path() / ("." + name + ".new-XXXXXX")).string();
    const int flags = O_CLOEXEC | (writes == Writes::appended ? O_APPEND : 0);
    File f(::mkostemp(temp.data(), flags));
    if (!f.is_open()) return errno_failure();
    // Every failure after creation removes the temporary file, so only a completed rename leaves a
    // file behind.
    auto discard = [&](int code) {
        ::unlink(temp.c_str());
        return failure(code);
    };
    if (::fchmod(f.fd_, static_cast<mode_t>(mode)) != 0) return discard(errno);
    if (auto written = f.write_all(content); !written) return discard(written.error().code);
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno);
    // The returned File is open on the renamed file, now at `path`.
    return f;
}

std::expected<File, FileError> File::open_private(const std::filesystem::path& path, Access access) {
    const int how = access == Access::read_write ? O_RDWR : O_RDONLY;
    File f(::open(path.c_str(), how | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!f.is_open()) return errno_failure();
    struct stat st{};
    if (::fstat(f.fd_, &st) != 0) return errno_failure();
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{EINVAL, std::string(kNotRegularFileText)});
    // A second hard link would give st_nlink 2, so a file also reachable under another name is
    // refused.
    if (st.st_uid != ::geteuid() || st.st_nlink != 1)
        return std::unexpected(FileError{EPERM, std::string(kNotPrivateFileText)});
    return f;
}

std::expected<bool, FileError> File::try_lock() {
    for (;;) {
        // Returns false only when another descriptor holds the lock; EINTR retries.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return errno_failure();
    }
}

std::expected<std::size_t, FileError> File::read(char* data, std::size_t size) {
    for (;;) {
        // Returns 0 at end of file and may return fewer bytes than `size`.
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return errno_failure();
    }
}

std::expected<std::size_t, FileError> File::read_at(std::uint64_t offset, char* data, std::size_t size) {
    for (;;) {
        // pread leaves the descriptor's file offset unchanged.
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return errno_failure();
    }
}

std::expected<std::uint64_t, FileError> File::size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return errno_failure();
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, FileError> File::write_all(std::string_view data) {
    while (!data.empty()) {
        const std::size_t size = writable_now(data.size());
        // `data` is not empty, so a result of 0 can only mean the test budget is spent. Example:
        // budget 3 with 10 bytes writes 3, then fails with the fault code.
        if (size == 0) return failure(g_write_fault_code.load());
        const ssize_t n = ::write(fd_, data.data(), size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure();
        }
        // A short write just loops with the remaining bytes.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, FileError> File::write_all_at(std::uint64_t offset, std::string_view data) {
    while (!data.empty()) {
        const std::size_t size = writable_now(data.size());
        if (size == 0) return failure(g_write_fault_code.load());
        const ssize_t n = ::pwrite(fd_, data.data(), size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        // The offset moves with the bytes written, so a short pwrite resumes in the right place.
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<void, FileError> File::set_size(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno_failure();
    return {};
}

std::expected<void, FileError> File::set_permissions(std::uint32_t mode) {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return errno_failure();
    return {};
}

std::expected<void, FileError> File::set_modified(FileTime time) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, to_timespec(time)};
    if (::futimens(fd_, times) != 0) return errno_failure();
    return {};
}

std::expected<void, FileError> File::close() {
    // fd_ is set to -1 before the close runs, so the destructor never closes it again, even when
    // close fails.
    if (::close(std::exchange(fd_, -1)) != 0) return errno_failure();
    return {};
}

}  // namespace vantrix::platform
