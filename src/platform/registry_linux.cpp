/*
 * Keeps each hive as one insertion-ordered JSON object that is loaded whole from disk on every
 * call. The read functions (read_reg_value, reg_key_exists) load and search without locking.
 * Writes go through modify, which takes a WriteLock, reloads the file, lets a callback edit the
 * document and stores it only when the callback reports a change. Key paths and value names are
 * found by a linear scan that folds ASCII case. encode and decode convert between RegValue and
 * {"type","data"} entries, and a malformed entry is reported as a damaged file only when that
 * entry is read.
 */
#include "platform/registry.hpp"

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

namespace vantrix::platform {
namespace {

// Insertion order is kept so keys and values list in the order they were created.
using Doc = nlohmann::ordered_json;

// Owner read/write only; used for both the hive file and its lock file.
constexpr mode_t kHiveFileMode = 0600;
// A hive holds a few values; a file far larger is refused unread.
constexpr std::size_t kMaxHiveBytes = 8 * 1024 * 1024;

// Only A–Z is folded, so bytes outside ASCII, including UTF-8 sequences, must match exactly: "É"
// and "é" are different names.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    // Folding ASCII never changes length, so names of different sizes can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Steps are separated by one "\"; leading and trailing separators carry no meaning.
std::string normal_key(std::string_view key) {
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    // Only outer separators are stripped: "\\A\\B\\" becomes "A\\B", but a doubled inner separator
    // is kept, so "A\\\\B" is a different key.
    return std::string(key);
}

// The first member in file order that matches wins, so if a file holds two names that differ only
// in case, the later one is never seen.
Doc::iterator find_member(Doc& obj, std::string_view name) {
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (same_name(it.key(), name)) return it;
    return obj.end();
}

// The key's values, when the key exists and is sound.
Doc* find_key(Doc& doc, std::string_view key) {
    auto it = find_member(doc, key);
    // A member that is not an object gives nullptr, the same as a missing key; this is how a
    // damaged key reads as missing.
    return it != doc.end() && it->is_object() ? &*it : nullptr;
}

std::string damaged(Hive hive, std::string_view what) {
    // EBADMSG supplies the cause text, so damage is reported in the same "(os error N)" form as
    // I/O failures.
    return fmt::format("{} ({}): {}", hive_file(hive).string(), what, os_error_text(EBADMSG));
}

std::expected<Doc, std::string> load(Hive hive) {
    const auto file = hive_file(hive);
    auto text = read_regular_file(file, kMaxHiveBytes);
    if (!text) {
        // A missing file is an empty hive, so reads before the first write answer "not there"
        // instead of failing.
        if (text.error().code == ENOENT) return Doc::object();
        return std::unexpected(fmt::format("{}: {}", file.string(), text.error().message));
    }
    // Passing false for allow_exceptions makes bad JSON come back as a discarded value instead of
    // throwing.
    Doc doc = Doc::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(damaged(hive, "not a registry file"));
    // A key that is not an object is damaged alone: it reads as missing, the others stay readable,
    // and it is kept as it is until a write to it replaces it.
    return doc;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Two lower-case digits per byte: {0x0A, 0xFF} gives "0aff".
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::optional<std::vector<std::uint8_t>> unhex(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> out;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        // Upper-case digits are accepted too, so "0AFF" decodes to {0x0A, 0xFF} even though hex
        // only writes lower case.
        c = ascii_lower(c);
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = nib(s[i]), lo = nib(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// The data alternative must match the type, as the RegValue factories guarantee; otherwise
// std::get throws std::bad_variant_access.
Doc encode(const RegValue& v) {
    Doc data;
    switch (v.type) {
        case RegType::sz:
        case RegType::expand_sz: data = std::get<std::string>(v.data); break;
        case RegType::multi_sz: data = std::get<std::vector<std::string>>(v.data); break;
        case RegType::dword:
        case RegType::qword: data = std::get<std::uint64_t>(v.data); break;
        case RegType::binary:
        case RegType::none: data = hex(std::get<std::vector<std::uint8_t>>(v.data)); break;
    }
    return Doc{{"type", reg_type_name(v.type)}, {"data", std::move(data)}};
}

std::optional<RegValue> decode(const Doc& entry) {
    // Every unexpected shape gives nullopt, which read_reg_value turns into a damaged-file error.
    if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string() || !entry.contains("data"))
        return std::nullopt;
    const auto type = reg_type_from_name(entry["type"].get<std::string>());
    if (!type) return std::nullopt;
    const Doc& data = entry["data"];
    switch (*type) {
        case RegType::sz:
        case RegType::expand_sz:
            if (!data.is_string()) return std::nullopt;
            return RegValue{*type, data.get<std::string>()};
        case RegType::multi_sz: {
            if (!data.is_array()) return std::nullopt;
            std::vector<std::string> texts;
            for (const auto& t : data) {
                if (!t.is_string()) return std::nullopt;
                texts.push_back(t.get<std::string>());
            }
            return RegValue::multi_sz(std::move(texts));
        }
        case RegType::dword:
            // A REG_DWORD above 0xFFFFFFFF, such as 4294967296, is rejected rather than truncated.
            if (!data.is_number_unsigned() || data.get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
            return RegValue::dword(static_cast<std::uint32_t>(data.get<std::uint64_t>()));
        case RegType::qword:
            if (!data.is_number_unsigned()) return std::nullopt;
            return RegValue::qword(data.get<std::uint64_t>());
        case RegType::binary:
        case RegType::none: {
            if (!data.is_string()) return std::nullopt;
            auto bytes = unhex(data.get<std::string>());
            if (!bytes) return std::nullopt;
            return RegValue{*type, std::move(*bytes)};
        }
    }
    // Reached only if the enum holds a value outside its listed ones.
    return std::nullopt;
}

// Serialises writers: a mutex for this process's threads, an advisory lock on a file beside
// the hive for other processes.
class WriteLock {
public:
    // guard_ is the first member, so the process mutex is taken before any file work and stays
    // held even when error_ is set.
    explicit WriteLock(Hive hive) : guard_(mutex()) {
        const auto file = hive_file(hive);
        std::error_code ec;
        // The directory must exist because the lock file lies beside the hive file, even before
        // the hive has ever been written.
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            error_ = fmt::format("{}: {}", file.parent_path().string(), os_error_text(ec));
            return;
        }
        const auto lock_file = file.string() + ".lock";
        // The lock file is never removed; only the lock on it matters.
        fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kHiveFileMode);
        if (fd_ < 0) {
            error_ = fmt::format("{}: {}", lock_file, last_os_error_text());
            return;
        }
        // Blocks until other processes release the lock, retrying when a signal interrupts the
        // wait.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = fmt::format("{}: {}", lock_file, last_os_error_text());
                return;
            }
        }
    }
    ~WriteLock() {
        // Closing the descriptor drops the flock lock; the mutex is released afterwards, when
        // guard_ is destroyed after this body.
        if (fd_ >= 0) ::close(fd_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    const std::string& error() const { return error_; }

private:
    static std::mutex& mutex() {
        // There is one mutex for both hives, so in-process writes to different hives also wait for
        // each other.
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
    std::string error_;
};

std::expected<void, std::string> store(Hive hive, const Doc& doc) {
    const auto file = hive_file(hive);
    // The document is indented by two spaces; the insertion order of Doc decides the order of keys
    // in the file.
    auto ok = write_file_atomic(file, doc.dump(2) + "\n", kHiveFileMode);
    if (!ok) return std::unexpected(fmt::format("{}: {}", file.string(), ok.error()));
    return {};
}

// Loads, lets `change` edit the document (it answers whether anything changed), and stores.
template <typename Change>
auto modify(Hive hive, Change change) -> std::expected<decltype(change(std::declval<Doc&>())), std::string> {
    // The lock is taken before load, so a read-modify-write cannot lose another writer's change;
    // readers skip the lock and rely on the atomic replace.
    WriteLock lock(hive);
    if (!lock.error().empty()) return std::unexpected(lock.error());
    auto doc = load(hive);
    if (!doc) return std::unexpected(doc.error());
    auto result = change(*doc);
    // When nothing changed, the hive file is not rewritten, but the directory and lock file are
    // still created.
    if (result.changed) {
        if (auto ok = store(hive, *doc); !ok) return std::unexpected(ok.error());
    }
    return result;
}

// changed decides whether modify stores; existed is what delete_reg_value answers.
struct Changed {
    bool changed = false;
    bool existed = false;
};

}  // namespace

std::string_view hive_name(Hive hive) {
    // Any hive other than current_user maps to the local machine name.
    return hive == Hive::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string_view reg_type_name(RegType type) {
    switch (type) {
        case RegType::none: return "REG_NONE";
        case RegType::sz: return "REG_SZ";
        case RegType::expand_sz: return "REG_EXPAND_SZ";
        case RegType::binary: return "REG_BINARY";
        case RegType::dword: return "REG_DWORD";
        case RegType::multi_sz: return "REG_MULTI_SZ";
        case RegType::qword: return "REG_QWORD";
    }
    return "REG_NONE";
}

std::optional<RegType> reg_type_from_name(std::string_view name) {
    // A linear search over the seven types; the match is exact, so "reg_sz" is not accepted.
    for (auto t : {RegType::none, RegType::sz, RegType::expand_sz, RegType::binary, RegType::dword, RegType::multi_sz,
                   RegType::qword})
        if (reg_type_name(t) == name) return t;
    return std::nullopt;
}

bool RegValue::is_text_type() const {
    return type == RegType::sz || type == RegType::expand_sz || type == RegType::multi_sz;
}

const std::string* RegValue::text() const {
    if (type != RegType::sz && type != RegType::expand_sz) return nullptr;
    return std::get_if<std::string>(&data);
}

std::optional<std::uint64_t> RegValue::number() const {
    if (type != RegType::dword && type != RegType::qword) return std::nullopt;
    if (auto* n = std::get_if<std::uint64_t>(&data)) return *n;
    return std::nullopt;
}

std::filesystem::path hive_file(Hive hive) {
    const std::string file = std::string(hive_name(hive)) + ".json";
    // An empty VANTRIX_REGISTRY_ROOT counts as unset.
    if (auto root = get_env("VANTRIX_REGISTRY_ROOT"); root && !root->empty())
        return std::filesystem::path(*root) / file;
    if (hive == Hive::local_machine) return std::filesystem::path("/etc/vantrix/registry") / file;
    return xdg_config_home() / "vantrix" / "registry" / file;
}

std::expected<std::optional<RegValue>, std::string> read_reg_value(Hive hive, std::string_view key,
                                                                   std::string_view name) {
    auto doc = load(hive);
    if (!doc) return std::unexpected(doc.error());
    const auto k = normal_key(key);
    Doc* values = find_key(*doc, k);
    // A missing or damaged key is "not there", not an error.
    if (!values) return std::optional<RegValue>();
    auto v = find_member(*values, name);
    if (v == values->end()) return std::optional<RegValue>();
    auto value = decode(*v);
    // The message uses the value name as stored, which can differ in case from name.
    if (!value) return std::unexpected(damaged(hive, fmt::format("value {} of key {} is malformed", v.key(), k)));
    return value;
}

std::expected<bool, std::string> reg_key_exists(Hive hive, std::string_view key) {
    auto doc = load(hive);
    if (!doc) return std::unexpected(doc.error());
    // A key created empty counts as existing.
    return find_key(*doc, normal_key(key)) != nullptr;
}

std::expected<void, std::string> create_reg_key(Hive hive, std::string_view key) {
    auto r = modify(hive, [&](Doc& doc) {
        const auto k = normal_key(key);
        // An existing sound key needs no write.
        if (find_key(doc, k)) return Changed{false, true};
        // A damaged member is replaced by an empty object in place, keeping its position and
        // stored case; its old contents are dropped.
        if (auto kit = find_member(doc, k); kit != doc.end())
            *kit = Doc::object();
        else
            doc[k] = Doc::object();
        return Changed{true, false};
    });
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<void, std::string> write_reg_value(Hive hive, std::string_view key, std::string_view name,
                                                 const RegValue& value) {
    auto r = modify(hive, [&](Doc& doc) {
        const auto k = normal_key(key);
        auto kit = find_member(doc, k);
        if (kit != doc.end() && !kit->is_object()) *kit = Doc::object();
        // A new key is stored under the caller's normalised spelling.
        Doc& values = kit == doc.end() ? (doc[k] = Doc::object()) : *kit;
        auto vit = find_member(values, name);
        const bool existed = vit != values.end();
        // Replacing in place keeps the stored name and position: writing "path" over an existing
        // "Path" leaves the member named "Path".
        if (existed)
            *vit = encode(value);
        else
            values[std::string(name)] = encode(value);
        // Always reports a change, so every write stores the file, even when the value is the
        // same.
        return Changed{true, existed};
    });
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<bool, std::string> delete_reg_value(Hive hive, std::string_view key, std::string_view name) {
    auto r = modify(hive, [&](Doc& doc) {
        // A damaged key counts as missing and is left untouched.
        Doc* values = find_key(doc, normal_key(key));
        if (!values) return Changed{false, false};
        auto vit = find_member(*values, name);
        if (vit == values->end()) return Changed{false, false};
        // Removing the last value leaves an empty key, so reg_key_exists still answers true.
        values->erase(vit);
        return Changed{true, true};
    });
    if (!r) return std::unexpected(r.error());
    return r->existed;
}

}  // namespace vantrix::platform
