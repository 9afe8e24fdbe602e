#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The install root the wizard last installed into, remembered so that a deployment in a folder
// of the user's choice is found again after a restart: by detection, by the search for node and
// OpenClaw, by the gateway's ownership test and by the removal.
//
// The record is the text value "InstallRoot" under HKEY_CURRENT_USER "SOFTWARE\Brenhaven\Vantrix"
// of the registry stand-in (registry.hpp), which replaces its file atomically under a lock.
// It is read afresh at every use and trusted only when it still names an absolute, plain folder
// (no "." or ".." steps, not the file-system root) that holds this program's install tree;
// anything else reads as no record.
namespace vantrix::core {

inline constexpr std::string_view kInstallRootKey = "SOFTWARE\\Brenhaven\\Vantrix";
inline constexpr std::string_view kInstallRootValue = "InstallRoot";
// A longer record is no path this program wrote.
inline constexpr std::size_t kMaxInstallRootBytes = 4096;

// Whether `root` holds the install tree this program makes: a "tools" folder (not a link) with a
// portable Node.js folder in it or OpenClaw's package folder.
bool holds_install_tree(const std::filesystem::path& root);

// The install root of an installation folder the wizard passes: "<R>/tools" for Node.js and
// "<R>/tools/openclaw" for OpenClaw. Nothing for a folder of another shape, a relative one, or one
// with "." or ".." steps.
std::optional<std::filesystem::path> root_of_node_install_dir(const std::filesystem::path& install_dir);
std::optional<std::filesystem::path> root_of_openclaw_install_dir(const std::filesystem::path& install_dir);

// Records `root` as the install root; the error is the cause.
std::expected<void, std::string> remember_install_root(const std::filesystem::path& root);

// The recorded root when the record is sound (see above); nothing otherwise.
std::optional<std::filesystem::path> remembered_install_root();
// The recorded root when it is a plain absolute path, whatever the folder holds now.
std::optional<std::filesystem::path> remembered_install_root_path();

// Drops the record when it names `root`.
void forget_install_root(const std::filesystem::path& root);

// Whether two paths name the same install root (the same text, or the same existing folder).
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b);

// The remembered root when it is not the default root below `home`; nothing otherwise.
std::optional<std::filesystem::path> chosen_install_root(const std::filesystem::path& home);

// The "tools" folders of this deployment: the chosen root's, then the default root's.
std::vector<std::filesystem::path> deployment_tools_dirs(const std::filesystem::path& home);

// What the program created below an install root, so that the removal in a folder the user chose
// takes exactly that and nothing else of the same shape, also where an install unpacked into a
// folder of the user's that was there before:
//   - tools: what the installs created in the root's "tools" folder, each a path of steps
//     joined by "/" below it: a top folder an archive created ("node-v24…", "openclaw"), or,
//     inside a folder that was there before, what was created there ("openclaw/package");
//     (at most kMaxRecordedPaths);
//   - downloads: the names in its "downloads" folder of the archives it installed from;
//   - node: the portable Node.js folder in "tools" where the Node.js install found its node,
//     whether or not it created that folder (the search for node takes it first; the removal
//     never takes it for this).
// Each step is a single name (no "/", not "." or ".."); the removal goes no deeper than a path.
//
// The records of every root lie in one JSON file beside the registry stand-in's hive file
// (install-record.json, 0600, replaced atomically), {"roots": {"<root>": {"created": [...],
// "downloads": [...], "node": "..."}}}. It is read afresh at every use and bounded: a larger
// file, or more roots or names than below, is no record this program wrote. A name that is not
// sound is left out alone; a root whose record is not an object of lists reads as unreadable.
//
// Records written before "created" existed name their top folders under "tools", each written
// into whether or not it was there before. They are read as follows: "openclaw" (recorded before
// the unpack, so possibly a folder of the user's) stands for what the OpenClaw install creates in
// it, its "package" folder and the install's marker file; every other name stands for itself.
struct InstallRecord {
    std::vector<std::string> tools;
    std::vector<std::string> downloads;
    std::optional<std::string> node;
    bool operator==(const InstallRecord&) const = default;
};

// The paths of one root hold every file of a Node.js distribution, or of OpenClaw's packages,
// that an unpacking created inside a folder that was there before (a retry after an unpacking
// was ended half-way), with room to spare.
inline constexpr std::size_t kMaxInstallRecordFileBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxRecordedRoots = 64;
inline constexpr std::size_t kMaxRecordedPaths = 200'000;
inline constexpr std::size_t kMaxRecordedNames = 256;
inline constexpr std::size_t kMaxRecordedNameBytes = 255;
inline constexpr std::size_t kMaxRecordedSteps = 16;
inline constexpr std::size_t kMaxRecordedPathBytes = 1024;

std::filesystem::path install_record_file();

// Whether a name can stand in a record: one step below a folder, valid UTF-8, not too long.
bool is_recordable_name(std::string_view name);
// Whether a path can stand in the record of "tools": recordable names joined by "/", not too
// many nor too long.
bool is_recordable_path(std::string_view path);
// The steps of a recorded path.
std::vector<std::string> recorded_steps(std::string_view path);

// Adds to the record of `root`: paths already there, or lying in one that is, are not repeated,
// and paths lying in an added one give way to it; a `node` replaces the one recorded. The error
// is the cause. A record file that cannot be read is started afresh.
std::expected<void, std::string> add_to_install_record(const std::filesystem::path& root, const InstallRecord& added);

// The record of `root`: nothing when no record names it (or no file exists); the cause when the
// file, or this root's part of it, cannot be read.
std::expected<std::optional<InstallRecord>, std::string> read_install_record(const std::filesystem::path& root);

// Drops the record of `root`.
void forget_install_record(const std::filesystem::path& root);

// The name an archive at `archive` has in the downloads folder of `root`, when it lies directly
// in that folder; nothing otherwise.
std::optional<std::string> download_name_in(const std::filesystem::path& root, const std::filesystem::path& archive);

}  // namespace vantrix::core
