#include "base/archive.hpp"

#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vantrix::core::archive {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::os_error_text;

// The read buffer of the archive file.
constexpr std::size_t kReadBlock = 32 * 1024;
// Permission bits an entry may carry; set-id and sticky bits are dropped.
constexpr std::uint32_t kPermissionBits = 0777;
// A folder stays usable by its owner, so the entries below it can be written.
constexpr std::uint32_t kFolderOwnerBits = 0700;
// Folders an archive does not list itself.
constexpr std::uint32_t kImplicitFolderMode = 0755;
// New files are private until their own bits are applied.
constexpr std::uint32_t kNewFileMode = 0600;

constexpr std::string_view kUnknownName = "<unknown>";

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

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

platform::FileTime mtime_of(archive_entry* e) { return {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}; }

// Writes entries below one folder by the rules in the header.
class Extractor {
public:
    Extractor(fs::path dest, UnpackOptions options, Written* written)
        : dest_(std::move(dest)), options_(options), written_(written) {}

    // The folder that receives the entries, resolved once so every check compares real paths.
    static std::expected<Extractor, std::string> make(const fs::path& dest, UnpackOptions options, Written* written) {
        auto real = platform::real_path(dest);
        if (!real) return std::unexpected(fmt::format("{}: {}", dest.string(), real.error().message));
        return Extractor(std::move(*real), options, written);
    }

    EntryResult write(struct archive* a, archive_entry* e, const Name& name, NameRule rule) {
        if (name.parts.empty()) return {};  // the folder itself
        auto parent = make_parents(name.parts);
        if (!parent) return std::unexpected(parent.error());
        const fs::path target = *parent / name.parts.back();
        const auto before = platform::entry_status(target);
        const bool was_missing = before && before->kind == EntryKind::missing;
        auto done = write_entry(a, e, *parent, target, rule);
        // An entry at the top counts once it is written: one that failed there may have met
        // something of another's in its way.
        if (done && name.parts.size() == 1) note_top(name.parts.front());
        if (done && was_missing) note_created(name.parts, name.parts.size());
        return done;
    }

    // Folder times go last: writing into a folder changes its time.
    void finish() {
        for (auto it = folder_times_.rbegin(); it != folder_times_.rend(); ++it)
            (void)platform::set_entry_modified(it->first, it->second);
        folder_times_.clear();
    }

private:
    EntryResult write_entry(struct archive* a, archive_entry* e, const fs::path& parent, const fs::path& target,
                            NameRule rule) {
        if (const char* hard = archive_entry_hardlink(e); hard) return write_hardlink(e, target, rule);
        switch (archive_entry_filetype(e)) {
            case AE_IFDIR: return write_folder(e, target);
            case AE_IFREG: return write_file(a, e, target);
            case AE_IFLNK: return write_symlink(e, parent, target);
            default: return {};  // device nodes, fifos and sockets are not unpacked
        }
    }

    void note_top(const std::string& name) {
        if (written_ && std::find(written_->tops.begin(), written_->tops.end(), name) == written_->tops.end())
            written_->tops.push_back(name);
    }

    // The entry of the first `count` steps was created: named unless it lies in one already named.
    void note_created(const std::vector<std::string>& parts, std::size_t count) {
        if (!written_) return;
        std::string path;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) path += '/';
            path += parts[i];
            if (created_.contains(path)) return;
        }
        created_.insert(path);
        written_->created.push_back(std::move(path));
    }

    bool inside(const fs::path& p) const {
        const std::string& d = dest_.native();
        const std::string& s = p.native();
        if (s.size() < d.size() || s.compare(0, d.size(), d) != 0) return false;
        return s.size() == d.size() || s[d.size()] == '/' || d == "/";
    }

    static std::unexpected<EntryError> os_failure(const fs::path& p, int code) {
        return std::unexpected(EntryError{fmt::format("{}: {}", p.string(), os_error_text(code))});
    }
    static std::unexpected<EntryError> os_failure(const fs::path& p, const platform::FileError& e) {
        return std::unexpected(EntryError{fmt::format("{}: {}", p.string(), e.message)});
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
            // The top folder is written into once the way goes past it.
            if (i == 1) note_top(parts.front());
            fs::path next = cur / parts[i];
            const auto st = platform::entry_status(next);
            if (!st) return os_failure(next, st.error());
            if (st->kind == EntryKind::missing) {
                if (auto made = platform::make_folder(next, kImplicitFolderMode); made)
                    note_created(parts, i + 1);
                else if (made.error().code != EEXIST)
                    return os_failure(next, made.error());
                cur = std::move(next);
                continue;
            }
            if (st->kind == EntryKind::folder) {
                cur = std::move(next);
                continue;
            }
            if (st->kind != EntryKind::link) return os_failure(next, ENOTDIR);
            auto real = resolve_inside(next);
            if (!real) return std::unexpected(real.error());
            cur = std::move(*real);
        }
        if (parts.size() > 1) note_top(parts.front());
        return cur;
    }

    // The real path of a link that must lead to a folder inside the target folder.
    std::expected<fs::path, EntryError> resolve_inside(const fs::path& link) const {
        auto resolved = platform::real_path(link);
        if (!resolved) return os_failure(link, resolved.error());
        if (!inside(*resolved)) return outside(link);
        std::error_code ec;
        const auto st = fs::status(*resolved, ec);
        if (ec) return os_failure(link, ec.value());
        if (!fs::is_directory(st)) return os_failure(link, ENOTDIR);
        return std::move(*resolved);
    }

    // Removes a file or link where an entry goes, so the entry never writes through a link.
    // A folder in the way is an error.
    static EntryResult clear_way(const fs::path& target) {
        const auto st = platform::entry_status(target);
        if (!st) return os_failure(target, st.error());
        if (st->kind == EntryKind::missing) return {};
        if (st->kind == EntryKind::folder) return os_failure(target, EISDIR);
        if (auto removed = platform::remove_entry(target); !removed && removed.error().code != ENOENT)
            return os_failure(target, removed.error());
        return {};
    }

    EntryResult write_folder(archive_entry* e, const fs::path& target) {
        const std::uint32_t mode = (archive_entry_perm(e) & kPermissionBits) | kFolderOwnerBits;
        if (const auto st = platform::entry_status(target);
            st && st->kind != EntryKind::missing && st->kind != EntryKind::folder) {
            if (auto removed = platform::remove_entry(target); !removed) return os_failure(target, removed.error());
        }
        if (auto made = platform::make_folder(target, mode); !made) {
            if (made.error().code != EEXIST) return os_failure(target, made.error());
            std::error_code ec;
            fs::permissions(target, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
            if (ec) return os_failure(target, ec.value());
        }
        if (options_.keep_times && archive_entry_mtime_is_set(e)) folder_times_.emplace_back(target, mtime_of(e));
        return {};
    }

    EntryResult write_file(struct archive* a, archive_entry* e, const fs::path& target) {
        if (auto way = clear_way(target); !way) return way;
        auto file = platform::File::create_new(target, kNewFileMode);
        if (!file) return os_failure(target, file.error());
        la_int64_t end = 0;
        for (;;) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &buf, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN)
                return std::unexpected(EntryError{fmt::format("{}: {}", target.string(), archive_message(a))});
            if (auto w = file->write_all_at(static_cast<std::uint64_t>(offset),
                                            std::string_view(static_cast<const char*>(buf), size));
                !w)
                return os_failure(target, w.error());
            end = std::max<la_int64_t>(end, offset + static_cast<la_int64_t>(size));
        }
        // A sparse file may end in a hole.
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > end)
            if (auto sized = file->set_size(static_cast<std::uint64_t>(archive_entry_size(e))); !sized)
                return os_failure(target, sized.error());
        if (auto p = file->set_permissions(archive_entry_perm(e) & kPermissionBits); !p)
            return os_failure(target, p.error());
        if (options_.keep_times && archive_entry_mtime_is_set(e))
            if (auto t = file->set_modified(mtime_of(e)); !t) return os_failure(target, t.error());
        if (auto closed = file->close(); !closed) return os_failure(target, closed.error());
        return {};
    }

    EntryResult write_symlink(archive_entry* e, const fs::path& parent, const fs::path& target) {
        const auto link = text_of(archive_entry_symlink_utf8(e), archive_entry_symlink(e));
        if (!link || link->empty()) return os_failure(target, EINVAL);
        // The link's own target, read from where the link lies, must stay inside.
        if (link->starts_with('/') || !inside((parent / *link).lexically_normal())) return outside(target);
        if (auto way = clear_way(target); !way) return way;
        std::error_code ec;
        fs::create_symlink(*link, target, ec);
        if (ec) return os_failure(target, ec.value());
        // A chain through links written earlier may still lead out: follow it as it now stands.
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec || !inside(resolved)) {
            (void)platform::remove_entry(target);
            return outside(target);
        }
        if (options_.keep_times && archive_entry_mtime_is_set(e))
            (void)platform::set_entry_modified(target, mtime_of(e));
        return {};
    }

    // A hard link names an entry written earlier; it must be a plain file inside the folder.
    EntryResult write_hardlink(archive_entry* e, const fs::path& target, NameRule rule) {
        const auto source_name = text_of(archive_entry_hardlink_utf8(e), archive_entry_hardlink(e));
        if (!source_name) return os_failure(target, EINVAL);
        const Name source = split_name(*source_name, rule);
        if (source.verdict != Name::Verdict::ok || source.parts.empty()) return outside(target);
        fs::path source_path = dest_ / join_parts(source.parts);
        const auto parent = platform::real_path(source_path.parent_path());
        if (!parent) return os_failure(source_path, parent.error());
        if (!inside(*parent)) return outside(target);
        source_path = *parent / source.parts.back();
        const auto st = platform::entry_status(source_path);
        if (!st) return os_failure(source_path, st.error());
        if (st->kind == EntryKind::missing) return os_failure(source_path, ENOENT);
        if (st->kind != EntryKind::regular) return os_failure(source_path, EINVAL);
        if (source_path == target) return {};
        if (auto way = clear_way(target); !way) return way;
        std::error_code ec;
        fs::create_hard_link(source_path, target, ec);
        if (ec) return os_failure(target, ec.value());
        return {};
    }

    fs::path dest_;
    UnpackOptions options_;
    Written* written_ = nullptr;
    std::unordered_set<std::string> created_;
    std::vector<std::pair<fs::path, platform::FileTime>> folder_times_;
};

std::expected<platform::File, Failure> open_archive_file(const fs::path& path) {
    // Only a regular file: a named pipe at the path would block the open and the unpack.
    auto file = platform::File::open_regular(path);
    if (!file) return std::unexpected(Failure{Failure::Stage::open, file.error().message});
    return std::move(*file);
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
    platform::File file;
    ArchivePtr archive;
    Extractor extractor;
};

std::expected<Opened, Failure> open_for_unpacking(const fs::path& archive_path, const fs::path& dest,
                                                  UnpackOptions options, NameRule rule, Written* written) {
    auto file = open_archive_file(archive_path);
    if (!file) return std::unexpected(file.error());
    auto extractor = Extractor::make(dest, options, written);
    if (!extractor) return std::unexpected(Failure{Failure::Stage::start, extractor.error()});
    auto a = start_reading(file->descriptor(), rule);
    if (!a) return std::unexpected(a.error());
    return Opened{std::move(*file), std::move(*a), std::move(*extractor)};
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
                                                      UnpackOptions options, Written* written) {
    auto opened = open_for_unpacking(archive_path, dest, options, NameRule::tar, written);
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

std::expected<void, Failure> unpack_tar_gz(const fs::path& archive_path, const fs::path& dest, UnpackOptions options,
                                           Written* written) {
    auto unpacker = TarUnpacker::open(archive_path, dest, options, written);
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

std::expected<void, Failure> unpack_zip(const fs::path& archive_path, const fs::path& dest, UnpackOptions options,
                                        Written* written) {
    auto opened = open_for_unpacking(archive_path, dest, options, NameRule::zip, written);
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
