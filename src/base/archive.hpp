#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Unpacking the downloaded Node.js and OpenClaw archives (gzip-compressed tar and zip) into
// a folder, entry by entry, with the program's own path rules:
//
//   - an entry is only ever written below the target folder: a leading "/" of its name is
//     dropped, and every folder on the way to it is checked after links are resolved;
//   - tar: an entry whose name holds a ".." step is passed over without error;
//   - zip: an entry whose name is absolute or climbs out of the folder stops the extraction;
//   - a symbolic link whose target lies outside the folder is refused (and never written
//     through); links inside it, such as Node.js's bin/npm, are kept;
//   - existing files are replaced (a file or link in the way is removed first, so nothing is
//     written through a link that was there before), permission bits survive (without
//     set-user-id, set-group-id and sticky bits), device nodes and fifos are passed over.
//
// The archive file is streamed through a 32 KiB read buffer and every entry goes straight to
// disk. Messages are the causes the commands show behind their own labels.

namespace vantrix::core::archive {

// The kind of archive, from the end of its path (exact and case-sensitive).
enum class Kind { tar_gz, zip, unsupported };
Kind kind_of(std::string_view path);

struct UnpackOptions {
    // Give files, links and folders the modification times recorded in the archive (folders
    // get theirs once everything below them is written); otherwise they keep the time of
    // unpacking.
    bool keep_times = true;
};

// What an unpacking wrote into the target folder, kept also when it fails later, since what it
// wrote until then stays:
//   - tops: the names it wrote directly in the folder (the top folders its entries lie in, and
//     files or links written there), each once, in the order first written;
//   - created: the outermost entries it created where nothing stood before, as paths of steps
//     joined by "/" below the folder, in the order created. A top folder that was there before
//     is not among them; what the unpacking created inside it is. An entry that replaced one
//     already there is not either.
using TopNames = std::vector<std::string>;
struct Written {
    TopNames tops;
    std::vector<std::string> created;
};

// Why an archive could not be read or unpacked.
struct Failure {
    enum class Stage {
        open,    // the file could not be opened
        start,   // the archive could not be started (not gzip/tar, damaged zip directory)
        unpack,  // an entry failed, or the data was damaged
    } stage;
    std::string message;
};

// One step of an entry-by-entry tar unpack.
struct TarItem {
    enum class Kind {
        unpacked,    // the entry was written (or passed over by the ".." rule, or a device node)
        refused,     // the path rules refused the entry (it leads outside through a link); the listing goes on
        failed,      // the entry could not be written (full disk, I/O error, damaged data); the listing goes on,
                     // but what was unpacked is incomplete
        read_error,  // the archive could not be read further; the listing has ended
        end,         // no more entries
    } kind = Kind::end;
    std::string path;     // the entry's name as text; "<unknown>" when it cannot be read
    std::string message;  // the cause, for refused, failed and read_error
};

// Reads a gzip-compressed tar and unpacks it one entry at a time into `dest`, which must
// exist.
class TarUnpacker {
public:
    // `written`, when given, receives what is written while the unpacker lives.
    static std::expected<TarUnpacker, Failure> open(const std::filesystem::path& archive_path,
                                                    const std::filesystem::path& dest, UnpackOptions options,
                                                    Written* written = nullptr);
    TarUnpacker(TarUnpacker&&) noexcept;
    TarUnpacker& operator=(TarUnpacker&&) noexcept;
    ~TarUnpacker();

    // Reads and unpacks the next entry. After read_error or end every call answers end.
    TarItem next();
    // Applies what waits for the end (folder times). Called by the destructor as well.
    void finish();

    struct State;

private:
    explicit TarUnpacker(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Unpacks a whole gzip-compressed tar into `dest` (which must exist), stopping at the first
// entry that is refused or fails, or the first read error. What was written before stays.
std::expected<void, Failure> unpack_tar_gz(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                                           UnpackOptions options = {}, Written* written = nullptr);

// Reads a zip archive's central directory, then extracts every entry into `dest` (which must
// exist), stopping at the first entry whose name is absolute or climbs out of the folder, or
// that cannot be written. What was written before stays.
std::expected<void, Failure> unpack_zip(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                                        UnpackOptions options = {}, Written* written = nullptr);

}  // namespace vantrix::core::archive
