#include "base/archive.hpp"

#include "platform/files.hpp"
#include "platform/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace vantrix::core::archive {
namespace {

namespace fs = std::filesystem;
using platform::os_error_text;

// The read buffer of the archive file.
constexpr std::size_t kReadBlock = 32 * 1024;
// Permission bits an entry may carry; set-id and sticky bits are dropped.
constexpr mode_t kPermissionBits = 0777;
// A folder stays usable by its owner, so the entries below it can be written.
constexpr mode_t kFolderOwnerBits = 0700;
// Folders an archive does not list itself.
constexpr mode_t kImplicitFolderMode = 0755;
// New files are private until their own bits are applied.
constexpr mode_t kNewFileMode = 0600;

constexpr std::string_view kUnknownName = "<unknown>";

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes now and reports a failure of the close itself (a delayed write error).
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

std::string archive_message(struct archive* a) {
    const char* s = archive_error_string(a);
    if (s && *s) return s;
    const int code = archive_errno(a);
    return code ? os_error_text(code) : std::string("archive error");
}

// The entry's name as UTF-8 when the archive says how it is encoded, else its bytes.
std::optional<std::string> text_of(const char* utf8, const char* raw) {
    if (utf8) return std::string(utf8);
    if (raw) return std::string(raw);
    return std::nullopt;
}

std::optional<std::string> entry_name(archive_entry* e) {
    return text_of(archive_entry_pathname_utf8(e), archive_entry_pathname(e));
}

enum class NameRule { tar, zip };

struct Name {
    enum class Verdict { ok, parent_step, absolute, climbs } verdict = Verdict::ok;
    std::vector<std::string> parts;  // empty: the target folder itself
};

// Splits an entry's name into the steps below the target folder.
//   tar: leading "/" dropped, "." and empty steps dropped, any ".." step: parent_step.
//   zip: "\" counts as "/" (archives written on Windows); a leading "/" or a drive ("C:") is
//        absolute; ".." goes back one step, and going back past the folder climbs.
Name split_name(std::string_view name, NameRule rule) {
    Name out;
    std::string text(name);
    if (rule == NameRule::zip) {
        for (auto& c : text)
            if (c == '\\') c = '/';
        const bool drive = text.size() >= 2 && text[1] == ':' &&
                           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
        if (text.starts_with('/') || drive) {
            out.verdict = Name::Verdict::absolute;
            return out;
        }
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (rule == NameRule::tar) {
                out.verdict = Name::Verdict::parent_step;
                return out;
            }
            if (out.parts.empty()) {
                out.verdict = Name::Verdict::climbs;
                return out;
            }
            out.parts.pop_back();
            continue;
        }
        out.parts.emplace_back(step);
    }
    return out;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) {
        if (!s.empty()) s += '/';
        s += p;
    }
    return s;
}

// Why one entry was not written: a refusal by the path rules (the entry is passed over), or a
// failure of the machine or the data (the unpacking cannot be trusted any further).
struct EntryError {
    std::string message;
    bool refused = false;
};
using EntryResult = std::expected<void, EntryError>;

struct timespec mtime_of(archive_entry* e) {
    struct timespec ts {};
    ts.tv_sec = archive_entry_mtime(e);
    ts.tv_nsec = archive_entry_mtime_nsec(e);
    return ts;
}

// Writes entries below one folder by the rules in the header.
class Extractor {
public:
    Extractor(fs::path dest, UnpackOptions options) : dest_(std::move(dest)), options_(options) {}

    // The folder that receives the entries, resolved once so every check compares real paths.
    static std::expected<Extractor, std::string> make(const fs::path& dest, UnpackOptions options) {
        char* real = ::realpath(dest.c_str(), nullptr);
        if (!real) return std::unexpected(fmt::format("{}: {}", dest.string(), platform::last_os_error_text()));
        fs::path canonical(real);
        std::free(real);
        return Extractor(std::move(canonical), options);
    }

    EntryResult write(struct archive* a, archive_entry* e, const Name& name, NameRule rule) {
        if (name.parts.empty()) return {};  // the folder itself
        auto parent = make_parents(name.parts);
        if (!parent) return std::unexpected(parent.error());
        const fs::path target = *parent / name.parts.back();

        if (const char* hard = archive_entry_hardlink(e); hard) return write_hardlink(e, target, rule);
        switch (archive_entry_filetype(e)) {
            case AE_IFDIR: return write_folder(e, target);
            case AE_IFREG: return write_file(a, e, target);
            case AE_IFLNK: return write_symlink(e, *parent, target);
            default: return {};  // device nodes, fifos and sockets are not unpacked
        }
    }

    // Folder times go last: writing into a folder changes its time.
    void finish() {
        for (auto it = folder_times_.rbegin(); it != folder_times_.rend(); ++it) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, it->second};
            ::utimensat(AT_FDCWD, it->first.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        folder_times_.clear();
    }

private:
    bool inside(const fs::path& p) const {
        const std::string& d = dest_.native();
        const std::string& s = p.native();
        if (s.size() < d.size() || s.compare(0, d.size(), d) != 0) return false;
        return s.size() == d.size() || s[d.size()] == '/' || d == "/";
    }

    static std::unexpected<EntryError> os_failure(const fs::path& p, int code) {
        return std::unexpected(EntryError{fmt::format("{}: {}", p.string(), os_error_text(code))});
    }

    std::unexpected<EntryError> outside(const fs::path& p) const {
        return std::unexpected(
            EntryError{fmt::format("{}: 经由链接指向解压目录 {} 之外", p.string(), dest_.string()), true});
    }

    // Creates the folders on the way to an entry (all steps but the last) and answers the real
    // path of its parent. A link on the way is followed only when it leads to a folder inside.
    std::expected<fs::path, EntryError> make_parents(const std::vector<std::string>& parts) {
        fs::path cur = dest_;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            fs::path next = cur / parts[i];
            struct stat st {};
            if (::lstat(next.c_str(), &st) != 0) {
                if (errno != ENOENT) return os_failure(next, errno);
                if (::mkdir(next.c_str(), kImplicitFolderMode) != 0 && errno != EEXIST) return os_failure(next, errno);
                cur = std::move(next);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                cur = std::move(next);
                continue;
            }
            if (!S_ISLNK(st.st_mode)) return os_failure(next, ENOTDIR);
            auto real = resolve_inside(next);
            if (!real) return std::unexpected(real.error());
            cur = std::move(*real);
        }
        return cur;
    }

    // The real path of a link that must lead to a folder inside the target folder.
    std::expected<fs::path, EntryError> resolve_inside(const fs::path& link) const {
        char* real = ::realpath(link.c_str(), nullptr);
        if (!real) return os_failure(link, errno);
        fs::path resolved(real);
        std::free(real);
        if (!inside(resolved)) return outside(link);
        struct stat st {};
        if (::stat(resolved.c_str(), &st) != 0) return os_failure(link, errno);
        if (!S_ISDIR(st.st_mode)) return os_failure(link, ENOTDIR);
        return resolved;
    }

    // Removes a file or link where an entry goes, so the entry never writes through a link.
    // A folder in the way is an error.
    static EntryResult clear_way(const fs::path& target) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return os_failure(target, errno);
        }
        if (S_ISDIR(st.st_mode)) return os_failure(target, EISDIR);
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) return os_failure(target, errno);
        return {};
    }

    EntryResult write_folder(archive_entry* e, const fs::path& target) {
        const mode_t mode = (archive_entry_perm(e) & kPermissionBits) | kFolderOwnerBits;
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            if (::unlink(target.c_str()) != 0) return os_failure(target, errno);
        }
        if (::mkdir(target.c_str(), mode) != 0) {
            if (errno != EEXIST) return os_failure(target, errno);
            if (::chmod(target.c_str(), mode) != 0) return os_failure(target, errno);
        }
        if (options_.keep_times && archive_entry_mtime_is_set(e)) folder_times_.emplace_back(target, mtime_of(e));
        return {};
    }

    EntryResult write_file(struct archive* a, archive_entry* e, const fs::path& target) {
        if (auto way = clear_way(target); !way) return way;
        Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
        if (fd.get() < 0) return os_failure(target, errno);
        la_int64_t end = 0;
        for (;;) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &buf, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN)
                return std::unexpected(EntryError{fmt::format("{}: {}", target.string(), archive_message(a))});
            if (auto w = write_at(fd.get(), static_cast<const char*>(buf), size, offset); !w)
                return os_failure(target, w.error());
            end = std::max<la_int64_t>(end, offset + static_cast<la_int64_t>(size));
        }
        // A sparse file may end in a hole.
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > end &&
            ::ftruncate(fd.get(), archive_entry_size(e)) != 0)
            return os_failure(target, errno);
        if (::fchmod(fd.get(), archive_entry_perm(e) & kPermissionBits) != 0) return os_failure(target, errno);
        if (options_.keep_times && archive_entry_mtime_is_set(e)) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, mtime_of(e)};
            if (::futimens(fd.get(), times) != 0) return os_failure(target, errno);
        }
        if (fd.close() != 0) return os_failure(target, errno);
        return {};
    }

    static std::expected<void, int> write_at(int fd, const char* data, std::size_t size, la_int64_t offset) {
        while (size > 0) {
            const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
        return {};
    }

    EntryResult write_symlink(archive_entry* e, const fs::path& parent, const fs::path& target) {
        const auto link = text_of(archive_entry_symlink_utf8(e), archive_entry_symlink(e));
        if (!link || link->empty()) return os_failure(target, EINVAL);
        // The link's own target, read from where the link lies, must stay inside.
        if (link->starts_with('/') || !inside((parent / *link).lexically_normal())) return outside(target);
        if (auto way = clear_way(target); !way) return way;
        if (::symlink(link->c_str(), target.c_str()) != 0) return os_failure(target, errno);
        // A chain through links written earlier may still lead out: follow it as it now stands.
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec || !inside(resolved)) {
            ::unlink(target.c_str());
            return outside(target);
        }
        if (options_.keep_times && archive_entry_mtime_is_set(e)) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, mtime_of(e)};
            ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return {};
    }

    // A hard link names an entry written earlier; it must be a plain file inside the folder.
    EntryResult write_hardlink(archive_entry* e, const fs::path& target, NameRule rule) {
        const auto source_name = text_of(archive_entry_hardlink_utf8(e), archive_entry_hardlink(e));
        if (!source_name) return os_failure(target, EINVAL);
        const Name source = split_name(*source_name, rule);
        if (source.verdict != Name::Verdict::ok || source.parts.empty()) return outside(target);
        fs::path source_path = dest_ / join_parts(source.parts);
        char* real_parent = ::realpath(source_path.parent_path().c_str(), nullptr);
        if (!real_parent) return os_failure(source_path, errno);
        const fs::path parent(real_parent);
        std::free(real_parent);
        if (!inside(parent)) return outside(target);
        source_path = parent / source.parts.back();
        struct stat st {};
        if (::lstat(source_path.c_str(), &st) != 0) return os_failure(source_path, errno);
        if (!S_ISREG(st.st_mode)) return os_failure(source_path, EINVAL);
        if (source_path == target) return {};
        if (auto way = clear_way(target); !way) return way;
        if (::link(source_path.c_str(), target.c_str()) != 0) return os_failure(target, errno);
        return {};
    }

    fs::path dest_;
    UnpackOptions options_;
    std::vector<std::pair<fs::path, struct timespec>> folder_times_;
};

std::expected<Fd, Failure> open_archive_file(const fs::path& path) {
    // Only a regular file: a named pipe at the path would block the open and the unpack.
    auto fd = platform::open_regular_file(path);
    if (!fd) return std::unexpected(Failure{Failure::Stage::open, fd.error().message});
    return Fd(*fd);
}

std::expected<ArchivePtr, Failure> start_reading(int fd, NameRule rule) {
    ArchivePtr a(archive_read_new());
    if (!a) return std::unexpected(Failure{Failure::Stage::start, os_error_text(ENOMEM)});
    if (rule == NameRule::tar) {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    } else {
        archive_read_support_format_zip_seekable(a.get());
    }
    if (archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK)
        return std::unexpected(Failure{Failure::Stage::start, archive_message(a.get())});
    return a;
}

// An archive file opened for unpacking into a folder.
struct Opened {
    Fd fd;
    ArchivePtr archive;
    Extractor extractor;
};

std::expected<Opened, Failure> open_for_unpacking(const fs::path& archive_path, const fs::path& dest,
                                                  UnpackOptions options, NameRule rule) {
    auto fd = open_archive_file(archive_path);
    if (!fd) return std::unexpected(fd.error());
    auto extractor = Extractor::make(dest, options);
    if (!extractor) return std::unexpected(Failure{Failure::Stage::start, extractor.error()});
    auto a = start_reading(fd->get(), rule);
    if (!a) return std::unexpected(a.error());
    return Opened{std::move(*fd), std::move(*a), std::move(*extractor)};
}

}  // namespace

Kind kind_of(std::string_view path) {
    if (path.size() >= 7 && path.ends_with(".tar.gz")) return Kind::tar_gz;
    if (path.ends_with(".tgz")) return Kind::tar_gz;
    if (path.ends_with(".zip")) return Kind::zip;
    return Kind::unsupported;
}

struct TarUnpacker::State {
    Opened opened;
    bool ended = false;
};

TarUnpacker::TarUnpacker(std::unique_ptr<State> state) : state_(std::move(state)) {}
TarUnpacker::TarUnpacker(TarUnpacker&&) noexcept = default;
TarUnpacker& TarUnpacker::operator=(TarUnpacker&&) noexcept = default;
TarUnpacker::~TarUnpacker() { finish(); }

std::expected<TarUnpacker, Failure> TarUnpacker::open(const fs::path& archive_path, const fs::path& dest,
                                                      UnpackOptions options) {
    auto opened = open_for_unpacking(archive_path, dest, options, NameRule::tar);
    if (!opened) return std::unexpected(opened.error());
    return TarUnpacker(std::make_unique<State>(State{std::move(*opened)}));
}

TarItem TarUnpacker::next() {
    TarItem item;
    if (!state_ || state_->ended) return item;
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(state_->opened.archive.get(), &e);
    if (r == ARCHIVE_EOF) {
        state_->ended = true;
        return item;
    }
    if (r < ARCHIVE_WARN) {
        state_->ended = true;
        return {TarItem::Kind::read_error, std::string(kUnknownName), archive_message(state_->opened.archive.get())};
    }
    const auto name = entry_name(e);
    if (!name) return {TarItem::Kind::failed, std::string(kUnknownName), os_error_text(EILSEQ)};
    item.path = *name;
    const Name split = split_name(*name, NameRule::tar);
    if (split.verdict == Name::Verdict::parent_step) {
        item.kind = TarItem::Kind::unpacked;
        return item;
    }
    if (auto w = state_->opened.extractor.write(state_->opened.archive.get(), e, split, NameRule::tar); !w) {
        item.kind = w.error().refused ? TarItem::Kind::refused : TarItem::Kind::failed;
        item.message = std::move(w.error().message);
        return item;
    }
    item.kind = TarItem::Kind::unpacked;
    return item;
}

void TarUnpacker::finish() {
    if (state_) state_->opened.extractor.finish();
}

std::expected<void, Failure> unpack_tar_gz(const fs::path& archive_path, const fs::path& dest, UnpackOptions options) {
    auto unpacker = TarUnpacker::open(archive_path, dest, options);
    if (!unpacker) return std::unexpected(unpacker.error());
    for (;;) {
        TarItem item = unpacker->next();
        switch (item.kind) {
            case TarItem::Kind::end: unpacker->finish(); return {};
            case TarItem::Kind::unpacked: continue;
            case TarItem::Kind::refused:
            case TarItem::Kind::failed:
            case TarItem::Kind::read_error:
                unpacker->finish();
                return std::unexpected(Failure{Failure::Stage::unpack, std::move(item.message)});
        }
    }
}

std::expected<void, Failure> unpack_zip(const fs::path& archive_path, const fs::path& dest, UnpackOptions options) {
    auto opened = open_for_unpacking(archive_path, dest, options, NameRule::zip);
    if (!opened) return std::unexpected(opened.error());
    auto& a = opened->archive;
    auto& extractor = opened->extractor;

    // The central directory is read with the first entry.
    bool first = true;
    auto fail = [&](Failure::Stage stage, std::string message) {
        extractor.finish();
        return std::unexpected(Failure{stage, std::move(message)});
    };
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN)
            return fail(first ? Failure::Stage::start : Failure::Stage::unpack, archive_message(a.get()));
        first = false;
        const auto name = entry_name(e);
        if (!name) return fail(Failure::Stage::unpack, fmt::format("{}: {}", kUnknownName, os_error_text(EILSEQ)));
        const Name split = split_name(*name, NameRule::zip);
        if (split.verdict == Name::Verdict::absolute)
            return fail(Failure::Stage::unpack, fmt::format("条目名称是绝对路径: {}", *name));
        if (split.verdict == Name::Verdict::climbs)
            return fail(Failure::Stage::unpack, fmt::format("条目名称越出解压目录: {}", *name));
        if (auto w = extractor.write(a.get(), e, split, NameRule::zip); !w)
            return fail(Failure::Stage::unpack, std::move(w.error().message));
    }
    extractor.finish();
    return {};
}

}  // namespace vantrix::core::archive
