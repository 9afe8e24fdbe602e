#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrix::platform {

struct FileError {
    int code = 0;         // errno
    std::string message;  // the cause as the program shows it ("... (os error N)")
};

// Reads a whole file.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path);

// The cause texts of a path that is no regular file, and of one above a reader's limit.
inline constexpr std::string_view kNotRegularFileText = "不是普通文件";
std::string too_large_text(std::size_t max_bytes);

// Opens a regular file for reading (links followed). The open never waits: a named pipe, a
// device or a socket at the path is refused with EINVAL and kNotRegularFileText, a folder
// with EISDIR. The caller owns the descriptor.
std::expected<int, FileError> open_regular_file(const std::filesystem::path& path);

// Reads a whole regular file of at most `max_bytes` (opened as above); a longer one is
// refused with EFBIG and too_large_text, also when it grows while it is read.
std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces `path` with `data` so that readers see the old content or the new, never a
// part: the data goes to a temporary file in the same folder, is flushed, and is renamed
// over the target. An existing target keeps its permission bits; a new one gets
// `new_file_mode`. A target that is a symbolic link is followed, so the link stays.
// The parent folder must exist. The copy is named ".<name>.vantrix-" and six letters or digits
// and stays 0600 until it holds all the data. Copies that an earlier writer, ended before its
// rename, left behind are removed first: only entries of that name that are regular files of
// this user with mode 0600 and one link, at least 10 s old and locked by no writer; anything
// else of such a name is left alone.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   std::uint32_t new_file_mode = 0644);

}  // namespace vantrix::platform
