#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Archives built by the tests themselves, entry by entry, with names exactly as given (a
// name may be absolute or hold ".." steps: that is what the unpacking rules are tested on).
namespace vantrix::test {

struct ArchiveEntry {
    enum class Type { file, folder, symlink, hardlink } type = Type::file;
    std::string name;
    std::string content;     // file data
    std::string link;        // target of a symbolic or hard link
    unsigned mode = 0644;    // permission bits
    std::int64_t mtime = 0;  // seconds since the epoch; 0: leave unset

    static ArchiveEntry file(std::string name, std::string content, unsigned mode = 0644) {
        return {Type::file, std::move(name), std::move(content), {}, mode, 0};
    }
    static ArchiveEntry folder(std::string name, unsigned mode = 0755) {
        return {Type::folder, std::move(name), {}, {}, mode, 0};
    }
    static ArchiveEntry symlink(std::string name, std::string target) {
        return {Type::symlink, std::move(name), {}, std::move(target), 0777, 0};
    }
    static ArchiveEntry hardlink(std::string name, std::string target) {
        return {Type::hardlink, std::move(name), {}, std::move(target), 0644, 0};
    }
    ArchiveEntry with_mtime(std::int64_t t) && {
        mtime = t;
        return std::move(*this);
    }
};

// Writes a gzip-compressed tar (pax format) or a zip archive holding the entries in order.
void write_tar_gz(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries);
void write_zip(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries);

// Cuts a file down to `size` bytes.
void truncate_file(const std::filesystem::path& file, std::uintmax_t size);

}  // namespace vantrix::test
