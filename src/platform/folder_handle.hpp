#pragma once

#include "platform/file_handle.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

// A folder held open by its handle, for work below it that must never pass through a link: the
// removal of what an install put into a folder that others may change meanwhile. Every step
// below the handle is opened relative to it with a link refused (so swapping a folder for a link
// after it was opened leads nowhere), and entries are removed by name relative to their folder's
// handle. Names are single steps: one with "/", ".", ".." or nothing is refused (EINVAL).
namespace vantrix::platform {

struct FolderInfo {
    bool owned = false;  // the current user owns it
    // Others may write into it, or a group other than the user's own private one.
    bool writable_by_others = false;
};

class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // Opens the folder at `path`. With LastLink::refuse a link at its last step is ELOOP; the
    // steps before it are the caller's to trust. Anything that is no folder is ENOTDIR.
    static std::expected<FolderHandle, FileError> open(const std::filesystem::path& path,
                                                       LastLink last = LastLink::refuse);

    // The folder `name` below this one, a link there refused (ELOOP).
    std::expected<FolderHandle, FileError> open_child(std::string_view name) const;

    // Who owns the folder and who may write into it.
    std::expected<FolderInfo, FileError> info() const;

    // What stands at `name` below, a link not followed.
    std::expected<EntryStatus, FileError> child_status(std::string_view name) const;

    // Removes the entry `name` below: a file or a link itself, a folder with everything below it,
    // walked down by handles. A folder inside that its owner cannot write or list is made so first.
    // A folder on another file system or mount than this one (a disk or a bind mount inside) is
    // not entered: nothing there goes, and it is the failure (EXDEV). Nothing there is no
    // failure. The error is the first entry that could not be removed.
    std::expected<void, FileError> remove_child(std::string_view name) const;

    // Removes the folder `name` below when it is empty; false when something is in it or it is
    // no folder.
    bool remove_child_if_empty(std::string_view name) const;

    // The bytes stored below `name`: files and links count their size, folders (never a link to
    // one) their content, on this folder's file system only. What cannot be read counts nothing.
    std::uint64_t child_size(std::string_view name) const;

    // Whether both folders lie on the same file system and mount.
    bool same_file_system(const FolderHandle& other) const;

    // The path the handle was opened as, for messages.
    const std::filesystem::path& path() const { return path_; }

private:
    FolderHandle(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// A seam for the tests of a folder swapped for a link while a removal runs: while it is set, it
// is called with the path of every folder a removal has opened (by its handle) and is about to
// empty, before anything in it is touched. Process-wide; off by default.
void set_removal_step_hook_for_tests(std::function<void(const std::filesystem::path&)> hook);

}  // namespace vantrix::platform
