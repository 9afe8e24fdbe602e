/*
 * Keeps two per-user records of where installs went. The last install root is one text value in
 * the current user's registry hive; it is written in plain absolute form and trusted on reading
 * only while it still holds the install tree. What installs created below each root lives in one
 * JSON file beside that hive file, keyed by the root's plain text. add_to_install_record reads
 * that file, merges the new paths and names into the root's entry and writes it back atomically
 * under a process-wide mutex. read_install_record parses entries through record_of, which also
 * reads the older "tools" lists.
 */
#include "deployment/install_root.hpp"

#include "base/path_text.hpp"
#include "base/strict_json.hpp"
#include "deployment/install_tree.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <mutex>
#include <set>

namespace vantrix::core {
namespace fs = std::filesystem;

namespace {

// An absolute path without "." or ".." steps and without a trailing separator, that is not the
// file-system root itself; nothing otherwise.
std::optional<fs::path> plain_absolute(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    for (const auto& step : path.relative_path())
        if (step == "." || step == "..") return std::nullopt;
    // Trailing separators are dropped: "/a/b/" has an empty filename, so its parent "/a/b" is
    // taken; the file-system root "/" has no relative path and is refused.
    fs::path out = path;
    while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    if (!out.has_relative_path()) return std::nullopt;
    return out;
}

// symlink_status does not follow a link, so a symbolic link to a folder does not count as a plain
// folder.
bool is_plain_folder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

}  // namespace

bool holds_install_tree(const fs::path& root) {
    if (!is_folder(root)) return false;
    const fs::path tools = tree::root_tools_dir(root);
    if (!is_plain_folder(tools)) return false;
    // The package folder alone is enough; otherwise a listing error ends the loop with false, and
    // only kNodeDirPrefix entries that node_dir_of accepts count.
    if (is_folder(tools / tree::kOpenClawDir / tree::kPackageDir)) return true;
    std::error_code ec;
    for (fs::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(tree::kNodeDirPrefix)) continue;
        if (is_folder(it->path()) && tree::node_dir_of(it->path())) return true;
    }
    return false;
}

// Example: "/x/R/tools/" becomes "/x/R/tools", which ends in kToolsDir, so "/x/R" is returned;
// "/tools" gives nothing, because its parent "/" is refused.
std::optional<fs::path> root_of_node_install_dir(const fs::path& install_dir) {
    const auto dir = plain_absolute(install_dir);
    if (!dir || dir->filename() != tree::kToolsDir) return std::nullopt;
    return plain_absolute(dir->parent_path());
}

// One level deeper: the path must end in kOpenClawDir, and its parent then goes through the node
// rule.
std::optional<fs::path> root_of_openclaw_install_dir(const fs::path& install_dir) {
    const auto dir = plain_absolute(install_dir);
    if (!dir || dir->filename() != tree::kOpenClawDir) return std::nullopt;
    return root_of_node_install_dir(dir->parent_path());
}

std::expected<void, std::string> remember_install_root(const fs::path& root) {
    const auto plain = plain_absolute(root);
    if (!plain) return std::unexpected("安装目录不是绝对路径: " + path_text(root));
    const std::string& text = plain->native();
    // Only valid UTF-8 of at most kMaxInstallRootBytes is written; remembered_install_root_path
    // refuses longer text, so a longer record could not be read back.
    if (!platform::is_valid_utf8(text) || text.size() > kMaxInstallRootBytes)
        return std::unexpected("安装目录无法记录: " + path_text(root));
    return platform::write_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue,
                                     platform::RegValue::sz(text));
}

std::optional<fs::path> remembered_install_root_path() {
    const auto value = platform::read_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue);
    if (!value || !*value) return std::nullopt;
    const std::string* text = (*value)->text();
    if (!text || text->empty() || text->size() > kMaxInstallRootBytes) return std::nullopt;
    // A NUL byte cannot occur in a path this program writes, so text holding one is refused.
    if (text->find('\0') != std::string::npos) return std::nullopt;
    // Only the shape is checked here; whether the folder still holds an install tree is
    // remembered_install_root's test.
    return plain_absolute(fs::path(*text));
}

std::optional<fs::path> remembered_install_root() {
    auto root = remembered_install_root_path();
    if (!root || !holds_install_tree(*root)) return std::nullopt;
    return root;
}

void forget_install_root(const fs::path& root) {
    const auto value = platform::read_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue);
    if (!value || !*value) return;
    const std::string* text = (*value)->text();
    // The value is deleted only when it names `root`, by text or by folder; a value that is not
    // text is deleted too, and the delete's result is dropped.
    if (text && !same_root(fs::path(*text), root)) return;
    (void)platform::delete_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue);
}

bool same_root(const fs::path& a, const fs::path& b) {
    // Example: "/a/b/./" normalizes to "/a/b/" and trims to "/a/b", equal to "/a/b" without
    // touching any file.
    const auto trimmed = [](const fs::path& p) {
        fs::path out = p.lexically_normal();
        while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
        return out;
    };
    if (trimmed(a) == trimmed(b)) return true;
    // Otherwise both must exist as the same file; any error makes them different.
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::optional<fs::path> chosen_install_root(const fs::path& home) {
    auto root = remembered_install_root();
    if (!root || same_root(*root, tree::default_install_root(home))) return std::nullopt;
    return root;
}

std::vector<fs::path> deployment_tools_dirs(const fs::path& home) {
    std::vector<fs::path> dirs;
    // The chosen root's tools folder comes first so searches over this list prefer it; the default
    // one is always added.
    if (auto chosen = chosen_install_root(home)) dirs.push_back(tree::root_tools_dir(*chosen));
    dirs.push_back(tree::tools_dir(home));
    return dirs;
}

namespace {

constexpr std::string_view kRecordFileName = "install-record.json";
constexpr std::string_view kRootsKey = "roots";
constexpr std::string_view kCreatedKey = "created";
constexpr std::string_view kOldToolsKey = "tools";
constexpr std::string_view kDownloadsKey = "downloads";
constexpr std::string_view kNodeKey = "node";
// What an OpenClaw install creates in its folder, for records that name the folder itself.
constexpr std::string_view kOldOpenClawParts[] = {"openclaw/package", "openclaw/.vantrix-install-incomplete"};
constexpr std::uint32_t kRecordFileMode = 0600;

// One writer at a time within the program: a read, an addition and the write back.
std::mutex& record_mutex() {
    // A function-local static made on first use; it orders writers inside this process only.
    static std::mutex m;
    return m;
}

// The key of a root in the file: its plain absolute text.
std::optional<std::string> root_key(const fs::path& root) {
    const auto plain = plain_absolute(root);
    if (!plain || !platform::is_valid_utf8(plain->native()) || plain->native().size() > kMaxInstallRootBytes)
        return std::nullopt;
    return plain->native();
}

// The whole file: its "roots" object, or the cause when it cannot be read. No file is no roots.
std::expected<JsonDocument, std::string> read_roots() {
    // The read is bounded by kMaxInstallRecordFileBytes; a missing file (ENOENT) means no roots,
    // and any other read error passes on its message.
    auto text = platform::read_regular_file(install_record_file(), kMaxInstallRecordFileBytes);
    if (!text) {
        if (text.error().code == ENOENT) return JsonDocument::object();
        return std::unexpected(text.error().message);
    }
    auto doc = parse_strict_json(*text);
    if (!doc) return std::unexpected(std::string("安装记录已损坏，不是有效的 JSON"));
    if (!doc->is_object()) return std::unexpected(std::string("安装记录不是 JSON 对象"));
    const auto roots = doc->find(kRootsKey);
    if (roots == doc->end()) return JsonDocument::object();
    // More than kMaxRecordedRoots members, or a "roots" that is not an object, marks the whole
    // file unreadable.
    if (!roots->is_object() || roots->size() > kMaxRecordedRoots)
        return std::unexpected(std::string("安装记录的 roots 不是有效的对象"));
    return std::move(*roots);
}

// The member of `roots` that names `root`: its own text, else a text naming the same folder.
JsonDocument::iterator find_root(JsonDocument& roots, const fs::path& root, const std::string& key) {
    // The exact key is tried first; only then is each key compared with same_root, which may ask
    // the file system, so a folder recorded under another text is still found.
    if (auto it = roots.find(key); it != roots.end()) return it;
    for (auto it = roots.begin(); it != roots.end(); ++it)
        if (same_root(fs::path(it.key()), root)) return it;
    return roots.end();
}

// The sound names of one list; a list that is no list is the cause.
std::expected<std::vector<std::string>, std::string> names_of(const JsonDocument& entry, std::string_view key,
                                                              bool (*sound)(std::string_view), std::size_t limit) {
    // A missing list is empty; a non-array or an over-long list fails the entry, while a member
    // that is not a string or fails `sound` is simply left out.
    std::vector<std::string> out;
    const auto it = entry.find(key);
    if (it == entry.end()) return out;
    if (!it->is_array() || it->size() > limit) return std::unexpected(fmt::format("安装记录的 {} 不是有效的列表", key));
    for (const auto& name : *it)
        if (name.is_string() && sound(name.get_ref<const std::string&>())) out.push_back(name.get<std::string>());
    return out;
}

// Adds the paths that no recorded one covers, and drops the recorded ones an added one covers;
// the order of the rest is kept. Quick for many paths: a path has few steps to look up.
void merge_paths(std::vector<std::string>& into, const std::vector<std::string>& added) {
    std::set<std::string, std::less<>> have(into.begin(), into.end());
    // A path is covered when it, or any prefix ending before one of its slashes, is held: "a/b/c"
    // checks "a", "a/b" and itself.
    const auto covered = [&](std::string_view path) {
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            if (have.contains(path.substr(0, slash))) return true;
        return have.contains(path);
    };
    std::set<std::string, std::less<>> dropped;
    // Example: holding "a/b" and "c", adding "a" drops "a/b" and appends "a", leaving ["c", "a"];
    // adding "c/d" after that is skipped as covered.
    for (const auto& path : added) {
        if (!is_recordable_path(path) || covered(path)) continue;
        // What lies below the added path sorts right after "path/".
        const std::string below = path + "/";
        for (auto it = have.lower_bound(below); it != have.end() && it->starts_with(below);) {
            dropped.insert(*it);
            it = have.erase(it);
        }
        have.insert(path);
        into.push_back(path);
    }
    if (!dropped.empty()) std::erase_if(into, [&](const std::string& p) { return dropped.contains(p); });
}

std::expected<InstallRecord, std::string> record_of(const JsonDocument& entry) {
    // Any malformed list fails the whole entry. Created paths merge first, so old "tools" names
    // they already cover are not repeated.
    if (!entry.is_object()) return std::unexpected(std::string("安装记录的条目不是 JSON 对象"));
    auto created = names_of(entry, kCreatedKey, is_recordable_path, kMaxRecordedPaths);
    if (!created) return std::unexpected(created.error());
    auto old = names_of(entry, kOldToolsKey, is_recordable_name, kMaxRecordedNames);
    if (!old) return std::unexpected(old.error());
    auto downloads = names_of(entry, kDownloadsKey, is_recordable_name, kMaxRecordedNames);
    if (!downloads) return std::unexpected(downloads.error());
    InstallRecord record;
    merge_paths(record.tools, *created);
    for (const auto& name : *old) {
        // An old kOpenClawDir name may be a folder of the user's, so it stands only for the two
        // parts the install makes in it.
        if (name == tree::kOpenClawDir)
            merge_paths(record.tools,
                        std::vector<std::string>(std::begin(kOldOpenClawParts), std::end(kOldOpenClawParts)));
        else
            merge_paths(record.tools, {name});
    }
    record.downloads = std::move(*downloads);
    if (const auto node = entry.find(kNodeKey); node != entry.end()) {
        // A "node" that is not a string fails the entry; an unsound string is only left out.
        if (!node->is_string()) return std::unexpected(fmt::format("安装记录的 {} 不是有效的名称", kNodeKey));
        if (is_recordable_name(node->get_ref<const std::string&>())) record.node = node->get<std::string>();
    }
    return record;
}

std::expected<void, std::string> write_roots(JsonDocument roots) {
    const JsonDocument doc = {{std::string(kRootsKey), std::move(roots)}};
    const std::string text = doc.dump(2);
    if (text.size() > kMaxInstallRecordFileBytes) return std::unexpected(std::string("安装记录过大"));
    const fs::path file = install_record_file();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    return platform::write_file_atomic(file, text + "\n", kRecordFileMode);
}

void merge_names(std::vector<std::string>& into, const std::vector<std::string>& added) {
    // Unsound or already listed names are skipped, and the order of first appearance is kept.
    for (const auto& name : added)
        if (is_recordable_name(name) && std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
}

}  // namespace

fs::path install_record_file() {
    return platform::hive_file(platform::Hive::current_user).parent_path() / kRecordFileName;
}

bool is_recordable_name(std::string_view name) {
    // Example: "node-v24" passes; "", ".", "..", "a/b", a name holding a NUL, or one over
    // kMaxRecordedNameBytes fails.
    if (name.empty() || name.size() > kMaxRecordedNameBytes || name == "." || name == "..") return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    return platform::is_valid_utf8(name);
}

std::vector<std::string> recorded_steps(std::string_view path) {
    std::vector<std::string> steps;
    // Empty steps are kept: "a//b" gives ["a", "", "b"] and "a/" gives ["a", ""], so
    // is_recordable_path refuses such paths.
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        steps.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return steps;
        start = slash + 1;
    }
}

bool is_recordable_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxRecordedPathBytes) return false;
    const auto steps = recorded_steps(path);
    return steps.size() <= kMaxRecordedSteps &&
           std::all_of(steps.begin(), steps.end(), [](const std::string& s) { return is_recordable_name(s); });
}

std::expected<void, std::string> add_to_install_record(const fs::path& root, const InstallRecord& added) {
    // The key is made before the lock; a root with no key is refused without touching the file.
    const auto key = root_key(root);
    if (!key) return std::unexpected("安装目录无法记录: " + path_text(root));
    const std::lock_guard lock(record_mutex());
    // A file that cannot be read holds no record this program can use: the new one replaces it.
    JsonDocument roots = read_roots().value_or(JsonDocument::object());
    InstallRecord record;
    auto it = find_root(roots, root, *key);
    if (it != roots.end()) {
        // An entry found under another text for the same folder is erased and rewritten under this
        // key; when it cannot be read, the merge starts empty.
        if (auto old = record_of(*it)) record = std::move(*old);
        roots.erase(it);
    }
    merge_paths(record.tools, added.tools);
    merge_names(record.downloads, added.downloads);
    if (added.node && is_recordable_name(*added.node)) record.node = added.node;
    // Bounds are checked after merging, and nothing is written when they are passed.
    if (record.tools.size() > kMaxRecordedPaths || record.downloads.size() > kMaxRecordedNames)
        return std::unexpected(std::string("安装记录过大"));
    // At capacity, another root's entry is erased; this root's own entry was already taken out, so
    // it is never the one dropped.
    if (roots.size() >= kMaxRecordedRoots) roots.erase(roots.begin());
    // Entries are always written with "created" and "downloads", so an older "tools" list is
    // converted at the first addition.
    JsonDocument entry = {{std::string(kCreatedKey), record.tools}, {std::string(kDownloadsKey), record.downloads}};
    if (record.node) entry[std::string(kNodeKey)] = *record.node;
    roots[*key] = std::move(entry);
    return write_roots(std::move(roots));
}

std::expected<std::optional<InstallRecord>, std::string> read_install_record(const fs::path& root) {
    const auto key = root_key(root);
    // A root that cannot form a key has no record, which is not an error; an entry that names the
    // root but cannot be read is one.
    if (!key) return std::nullopt;
    auto roots = read_roots();
    if (!roots) return std::unexpected(roots.error());
    const auto it = find_root(*roots, root, *key);
    if (it == roots->end()) return std::nullopt;
    auto record = record_of(*it);
    if (!record) return std::unexpected(record.error());
    return std::optional<InstallRecord>(std::move(*record));
}

void forget_install_record(const fs::path& root) {
    const auto key = root_key(root);
    // An unreadable file is left as it is, and a failed write back is not reported.
    if (!key) return;
    const std::lock_guard lock(record_mutex());
    auto roots = read_roots();
    if (!roots) return;
    auto it = find_root(*roots, root, *key);
    if (it == roots->end()) return;
    roots->erase(it);
    (void)write_roots(std::move(*roots));
}

std::optional<std::string> download_name_in(const fs::path& root, const fs::path& archive) {
    const auto file = plain_absolute(archive);
    // The archive must lie directly in the root's downloads folder: "<R>/downloads/a.zip" gives
    // "a.zip", while a file in a subfolder gives nothing.
    if (!file || !same_root(file->parent_path(), tree::root_downloads_dir(root))) return std::nullopt;
    std::string name = file->filename().string();
    if (!is_recordable_name(name)) return std::nullopt;
    return name;
}

}  // namespace vantrix::core
