#pragma once

#include "platform/files.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

// Open files the program owns, and the operations on folder entries that must not follow a
// link at the last step: for the code that writes trees and streams (the unpacker, the
// download) or reads a file in blocks. A failure carries the system's error code (errno) and
// its text, as FileError does everywhere; the message of a code is os_error_text's.
namespace vantrix::platform {

// A file time: seconds and nanoseconds since 1970-01-01 00:00 UTC.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

enum class EntryKind { missing, regular, folder, link, other };

// What stands at a path, a link at its last step not followed.
struct EntryStatus {
    EntryKind kind = EntryKind::missing;
    std::uint64_t size = 0;  // as the folder lists it (a link: the length of its target)
};

// `missing` when nothing is there (ENOENT); any other failure is an error.
std::expected<EntryStatus, FileError> entry_status(const std::filesystem::path& path);

// The path with every link resolved; the path must exist.
std::expected<std::filesystem::path, FileError> real_path(const std::filesystem::path& path);

// Creates one folder with `mode` (the process's umask applies); an existing entry is EEXIST.
std::expected<void, FileError> make_folder(const std::filesystem::path& path, std::uint32_t mode);

// Removes a file or a link (never what the link leads to); a folder is an error.
std::expected<void, FileError> remove_entry(const std::filesystem::path& path);

// Sets the modification time of the entry itself, a link included (its access time stays).
std::expected<void, FileError> set_entry_modified(const std::filesystem::path& path, FileTime time);

enum class LastLink { follow, refuse };

// How writes to a file land: where the file's offset stands, or always at its end (so another
// process may shorten the file meanwhile and the next write still follows the last byte).
enum class Writes { at_offset, appended };

enum class Access { read, read_write };

// The cause text of a file that another user owns or that has another name (a hard link).
inline constexpr std::string_view kNotPrivateFileText = "不是本用户独有的文件";

// One open file, closed when the value ends. Every descriptor is close-on-exec, so no child
// process inherits it.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // A regular file for reading, as open_regular_file opens it: the open never waits, a
    // folder is EISDIR, a named pipe, a device or a socket is EINVAL (kNotRegularFileText).
    // With LastLink::refuse a link at the path is refused too (ELOOP).
    static std::expected<File, FileError> open_regular(const std::filesystem::path& path,
                                                       LastLink last = LastLink::follow);
    // A new file for writing, created with `mode`; anything at the path (a link included) is
    // EEXIST, so nothing is ever written through a link.
    static std::expected<File, FileError> create_new(const std::filesystem::path& path, std::uint32_t mode);
    // A file for writing that replaces what stands at the path: a link, a named pipe or a
    // socket there is removed first (never written through), an existing regular file is
    // emptied, a folder is refused. A new file gets 0666 less the umask. Something put back at
    // the path in between that is no regular file is refused with kNotRegularFileText.
    static std::expected<File, FileError> replace(const std::filesystem::path& path);
    // A file for writing, created with `mode` or emptied, links followed; the open never
    // waits (a named pipe nobody reads is an error).
    static std::expected<File, FileError> create_or_empty(const std::filesystem::path& path, std::uint32_t mode);
    // A new file that takes the place of whatever entry stands at the path: it is created
    // beside it under a name of its own (mode `mode`, the umask left out), `content` is written
    // to it, and it is renamed over the entry. So nothing that stood there is opened or written:
    // a link is replaced, not followed; a hard link's other names keep their content; a named
    // pipe cannot make the call wait; and readers see the old entry or the whole new content.
    // A folder at the path is refused. The answer is open for writing (and reading).
    static std::expected<File, FileError> replace_privately(const std::filesystem::path& path, std::uint32_t mode,
                                                            std::string_view content = {},
                                                            Writes writes = Writes::at_offset);
    // An existing regular file that the current user owns and that has no other name: a link
    // at the path is ELOOP, a folder EISDIR, anything else that is no regular file EINVAL
    // (kNotRegularFileText), another owner or a second name EPERM (kNotPrivateFileText). The
    // open never waits.
    static std::expected<File, FileError> open_private(const std::filesystem::path& path, Access access);

    bool is_open() const { return fd_ >= 0; }
    // The system's descriptor, for a library that reads the file itself (libarchive).
    int descriptor() const { return fd_; }

    // Reads up to `size` bytes; 0 at the end.
    std::expected<std::size_t, FileError> read(char* data, std::size_t size);
    // Reads up to `size` bytes from `offset` in one request; fewer at the end.
    std::expected<std::size_t, FileError> read_at(std::uint64_t offset, char* data, std::size_t size);
    std::expected<std::uint64_t, FileError> size() const;

    std::expected<void, FileError> write_all(std::string_view data);
    std::expected<void, FileError> write_all_at(std::uint64_t offset, std::string_view data);
    // Sets the length (a file ending in a hole gets its end).
    std::expected<void, FileError> set_size(std::uint64_t size);
    std::expected<void, FileError> set_permissions(std::uint32_t mode);
    // Sets the modification time (the access time stays).
    std::expected<void, FileError> set_modified(FileTime time);

    // Takes the advisory exclusive lock of the file without waiting: false when another
    // descriptor holds it. It ends with the descriptor.
    std::expected<bool, FileError> try_lock();

    // Closes now and reports a failure of the close itself (a delayed write error).
    std::expected<void, FileError> close();

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A seam for the tests of a full disk: while it is set, the data writes of every File
// (write_all, write_all_at) take at most `budget` more bytes in all, then fail with `code`, as
// writes on a full file system do (ENOSPC). Resizes, permissions and times are left alone, as on
// a full disk, where a file can still be given a hole at its end. Process-wide; off by default.
void set_write_fault_for_tests(std::uint64_t budget, int code);
void clear_write_fault_for_tests();

}  // namespace vantrix::platform
