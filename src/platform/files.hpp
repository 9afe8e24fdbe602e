#pragma once

#include <sys/types.h>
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

// Replaces `path` with `data` so that readers see the old content or the new, never a
// part: the data goes to a temporary file in the same folder, is flushed, and is renamed
// over the target. An existing target keeps its permission bits; a new one gets
// `new_file_mode`. A target that is a symbolic link is followed, so the link stays.
// The parent folder must exist.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   mode_t new_file_mode = 0644);

}  // namespace vantrix::platform
