#include "platform/folder_handle.hpp"

#include "platform/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrix::platform {
namespace {

namespace fs = std::filesystem;

// Deeper trees than this are no install's: the walk stops there instead of running out of
// handles or stack.
constexpr int kMaxDepth = 128;
constexpr mode_t kOwnerAll = S_IRWXU;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A group is the user's own when it is the user's primary group and lists no other member:
// the private group that distributions with a umask of 002 give every account, so their
// group-writable folders are writable by the user alone.
bool is_users_own_group(gid_t gid) {
    if (gid != ::getegid()) return false;
    std::vector<char> buffer(16384);
    struct passwd pw{};
    struct passwd* user = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) return false;
    const std::string name = user->pw_name;
    struct group gr{};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member) return false;
    }
    return true;
}

std::unexpected<FileError> failure(int code) { return std::unexpected(FileError{code, os_error_text(code)}); }

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
std::function<void(const fs::path&)>& hook() {
    static std::function<void(const fs::path&)> h;
    return h;
}

void run_hook(const fs::path& opened) {
    std::function<void(const fs::path&)> h;
    {
        const std::lock_guard lock(hook_mutex());
        h = hook();
    }
    if (h) h(opened);
}

bool is_single_step(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The file system a folder lies on: its device and, where the system tells it, its mount. A
// bind mount of another folder of the same file system shares the device but not the mount.
struct Where {
    dev_t dev = 0;
    std::uint64_t mount = 0;
    bool has_mount = false;
    bool same(const Where& o) const { return dev == o.dev && (!has_mount || !o.has_mount || mount == o.mount); }
};

std::optional<Where> where_of(int fd) {
    struct statx sx{};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    Where w;
    w.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    w.has_mount = (sx.stx_mask & STATX_MNT_ID) != 0;
    w.mount = sx.stx_mnt_id;
    return w;
}

// A folder of the walk that lies on another file system (or mount) than the folder the walk
// began in: nothing in it is the tree's, and nothing there is removed.
std::unexpected<FileError> other_file_system(const fs::path& path) {
    return std::unexpected(
        FileError{EXDEV, fmt::format("{} 是挂载在其中的另一个文件系统，未删除其中的内容", path.string())});
}

// Opens the folder `name` below `dir`, a link refused. A folder its owner cannot read is given
// its owner's bits once (through a handle that names it alone, so a swap meanwhile changes
// nothing else) and opened again.
int open_folder_at(int dir, const std::string& name) {
    int fd = ::openat(dir, name.c_str(), kOpenFolder);
    if (fd >= 0 || errno != EACCES) return fd;
    Fd path_only(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (path_only.fd < 0) return -1;
    struct stat st{};
    if (::fstat(path_only.fd, &st) != 0) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(path_only.fd);
    if (::chmod(self.c_str(), (st.st_mode & 07777) | kOwnerAll) != 0) {
        errno = EACCES;
        return -1;
    }
    return ::openat(dir, name.c_str(), kOpenFolder);
}

// The names in an open folder (read through a copy of its descriptor, so `fd` stays open).
std::expected<std::vector<std::string>, FileError> names_in(int fd) {
    const int copy = ::dup(fd);
    if (copy < 0) return failure(errno);
    DIR* d = ::fdopendir(copy);
    if (!d) {
        const int code = errno;
        ::close(copy);
        return failure(code);
    }
    ::rewinddir(d);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    const int code = errno;
    ::closedir(d);
    if (code != 0) return failure(code);
    return names;
}

// The failure of opening `name` below `dir` as a folder: a link there is ELOOP (the system says
// ENOTDIR for a link when a folder is asked for).
std::unexpected<FileError> open_failure(int dir, const char* name, int code) {
    struct stat st{};
    if (code == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) code = ELOOP;
    return failure(code);
}

std::expected<void, FileError> remove_at(int dir, const fs::path& dir_path, const std::string& name, int depth,
                                         const Where& top);

// Empties the folder open as `fd` (on `top`'s file system) and answers the first failure.
std::expected<void, FileError> empty_folder(int fd, const fs::path& path, int depth, const Where& top) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && (st.st_mode & kOwnerAll) != kOwnerAll)
        (void)::fchmod(fd, (st.st_mode & 07777) | kOwnerAll);
    run_hook(path);
    auto names = names_in(fd);
    if (!names) return std::unexpected(names.error());
    std::expected<void, FileError> result;
    for (const auto& n : *names)
        if (auto r = remove_at(fd, path / n, n, depth + 1, top); !r && result) result = std::unexpected(r.error());
    return result;
}

// Removes `name` below `dir`, never leaving `top`, the file system of the folder the removal
// began in.
std::expected<void, FileError> remove_at(int dir, const fs::path& entry_path, const std::string& name, int depth,
                                         const Where& top) {
    // A file or a link goes at once; only a folder needs a walk (Linux answers EISDIR for it,
    // other systems EPERM).
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR && errno != EPERM) return failure(errno);
    if (depth > kMaxDepth) return failure(ELOOP);
    Fd child(open_folder_at(dir, name));
    if (child.fd < 0) {
        // A folder swapped for a link or a file meanwhile: that entry itself goes, never what it
        // leads to.
        if (errno == ELOOP || errno == ENOTDIR) {
            if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
        }
        return failure(errno);
    }
    const auto here = where_of(child.fd);
    if (!here) return failure(errno);
    if (!top.same(*here)) return other_file_system(entry_path);
    auto emptied = empty_folder(child.fd, entry_path, depth, top);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return emptied;
    const int code = errno;
    if (!emptied) return emptied;
    return failure(code);
}

// The bytes below `name`, counting only what lies on `top`'s file system (the removal leaves the
// rest there).
std::uint64_t size_at(int dir, const std::string& name, int depth, const std::optional<Where>& top) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (depth > kMaxDepth) return 0;
    Fd child(::openat(dir, name.c_str(), kOpenFolder));
    if (child.fd < 0) return 0;
    const auto here = where_of(child.fd);
    if (!here || !top || !top->same(*here)) return 0;
    auto names = names_in(child.fd);
    if (!names) return 0;
    std::uint64_t total = 0;
    for (const auto& n : *names) total += size_at(child.fd, n, depth + 1, top);
    return total;
}

}  // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<FolderHandle, FileError> FolderHandle::open(const fs::path& path, LastLink last) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last == LastLink::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return open_failure(AT_FDCWD, path.c_str(), errno);
    return FolderHandle(fd, path);
}

std::expected<FolderHandle, FileError> FolderHandle::open_child(std::string_view name) const {
    if (!is_single_step(name)) return failure(EINVAL);
    const std::string n(name);
    const int fd = ::openat(fd_, n.c_str(), kOpenFolder);
    if (fd < 0) return open_failure(fd_, n.c_str(), errno);
    return FolderHandle(fd, path_ / n);
}

std::expected<FolderInfo, FileError> FolderHandle::info() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return failure(errno);
    const bool group_writes = (st.st_mode & S_IWGRP) != 0 && !is_users_own_group(st.st_gid);
    return FolderInfo{st.st_uid == ::geteuid(), (st.st_mode & S_IWOTH) != 0 || group_writes};
}

std::expected<EntryStatus, FileError> FolderHandle::child_status(std::string_view name) const {
    if (!is_single_step(name)) return failure(EINVAL);
    struct stat st{};
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return EntryStatus{};
        return failure(errno);
    }
    EntryKind kind = EntryKind::other;
    if (S_ISREG(st.st_mode)) kind = EntryKind::regular;
    if (S_ISDIR(st.st_mode)) kind = EntryKind::folder;
    if (S_ISLNK(st.st_mode)) kind = EntryKind::link;
    return EntryStatus{kind, static_cast<std::uint64_t>(st.st_size)};
}

std::expected<void, FileError> FolderHandle::remove_child(std::string_view name) const {
    if (!is_single_step(name)) return failure(EINVAL);
    const std::string n(name);
    const auto here = where_of(fd_);
    if (!here) return failure(errno);
    return remove_at(fd_, path_ / n, n, 0, *here);
}

bool FolderHandle::same_file_system(const FolderHandle& other) const {
    const auto a = where_of(fd_);
    const auto b = where_of(other.fd_);
    return a && b && a->same(*b);
}

bool FolderHandle::remove_child_if_empty(std::string_view name) const {
    if (!is_single_step(name)) return false;
    return ::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

std::uint64_t FolderHandle::child_size(std::string_view name) const {
    if (!is_single_step(name)) return 0;
    const auto here = where_of(fd_);
    return here ? size_at(fd_, std::string(name), 0, *here) : 0;
}

void set_removal_step_hook_for_tests(std::function<void(const fs::path&)> h) {
    const std::lock_guard lock(hook_mutex());
    hook() = std::move(h);
}

}  // namespace vantrix::platform
