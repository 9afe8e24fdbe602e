/*
 * Builds tar.gz or zip archives from ArchiveEntry lists with libarchive. Both public writers go
 * through write_archive, which sets the format, opens the file, writes one header per entry and
 * data for non-empty files, then closes the archive. The unique_ptr deleters free the writer and
 * each entry even when check() throws midway.
 */
#include "support/install_archives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <memory>
#include <stdexcept>

namespace vantrix::test {
namespace {

struct WriterFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Warnings pass; any lower result throws with libarchive's message, or "?" when it gives none.
void check(struct archive* a, int r, const char* what) {
    if (r < ARCHIVE_WARN)
        throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
}

void write_archive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries, bool zip) {
    std::unique_ptr<struct archive, WriterFree> a(archive_write_new());
    if (zip) {
        check(a.get(), archive_write_set_format_zip(a.get()), "zip format");
    } else {
        check(a.get(), archive_write_set_format_pax_restricted(a.get()), "pax format");
        check(a.get(), archive_write_add_filter_gzip(a.get()), "gzip");
    }
    check(a.get(), archive_write_open_filename(a.get(), file.c_str()), "open");
    for (const auto& entry : entries) {
        std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
        // Names are written as their bytes (UTF-8), whatever the locale.
        archive_entry_copy_pathname(e.get(), entry.name.c_str());
        archive_entry_set_perm(e.get(), static_cast<mode_t>(entry.mode));
        // An mtime of 0 leaves the time unset, so a test cannot ask for the epoch itself.
        if (entry.mtime) archive_entry_set_mtime(e.get(), entry.mtime, 0);
        switch (entry.type) {
            case ArchiveEntry::Type::file:
                archive_entry_set_filetype(e.get(), AE_IFREG);
                archive_entry_set_size(e.get(), static_cast<la_int64_t>(entry.content.size()));
                break;
            case ArchiveEntry::Type::folder: archive_entry_set_filetype(e.get(), AE_IFDIR); break;
            case ArchiveEntry::Type::symlink:
                archive_entry_set_filetype(e.get(), AE_IFLNK);
                archive_entry_copy_symlink(e.get(), entry.link.c_str());
                break;
            // A hard link goes out as a regular file of size 0 naming its target, so no data
            // follows its header.
            case ArchiveEntry::Type::hardlink:
                archive_entry_set_filetype(e.get(), AE_IFREG);
                archive_entry_copy_hardlink(e.get(), entry.link.c_str());
                archive_entry_set_size(e.get(), 0);
                break;
        }
        check(a.get(), archive_write_header(a.get(), e.get()), "header");
        if (entry.type == ArchiveEntry::Type::file && !entry.content.empty()) {
            const auto n = archive_write_data(a.get(), entry.content.data(), entry.content.size());
            // A negative count is turned into a throw by passing ARCHIVE_FATAL to check.
            if (n < 0) check(a.get(), ARCHIVE_FATAL, "data");
        }
    }
    // Closing finishes the archive and its compression; a failure there throws as well.
    check(a.get(), archive_write_close(a.get()), "close");
}

}  // namespace

void write_tar_gz(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries) {
    write_archive(file, entries, false);
}

void write_zip(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries) {
    write_archive(file, entries, true);
}

// A size larger than the file extends it with zero bytes instead.
void truncate_file(const std::filesystem::path& file, std::uintmax_t size) { std::filesystem::resize_file(file, size); }

}  // namespace vantrix::test
