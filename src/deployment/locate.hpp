#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Finding the deployment afresh on every call: in the install root the wizard last used when
// that record is sound (install_root.hpp), then in the default install root under the home
// folder (home.hpp, install_tree.hpp). Nothing is cached: installation and removal change the
// tree while the program runs. None of these fails; each answers a value, nothing or a
// default, and they may run on any thread at once.
namespace vantrix::core {

// The portable Node.js folder D (the folder holding the node executable): in the chosen root's
// tools folder, else in <home>/bhvopenclaw/tools, a folder whose name begins with "node-"
// (case-sensitive) and which holds the node executable where this system's layout puts it
// (Linux: its bin/node, so D is its bin folder): the first such folder the root's install
// record names (install_root.hpp), else the first in listing order (an install made before
// the record). Without a home folder only the chosen root is searched.
std::optional<std::filesystem::path> find_portable_node_dir();

// The PATH given to node and OpenClaw children: D, ":", then the program's PATH; the
// program's PATH alone without D, and D alone when the program's PATH is empty (an empty
// entry would name the working folder).
std::string path_with_node_dir();

// The first "node" along the program's PATH, entries taken as they are (an empty entry is
// the working folder, giving the relative path "node"). Nothing when PATH is unset or not
// valid text, or no entry holds one.
std::optional<std::filesystem::path> find_node_on_path();

struct OpenClawLocation {
    std::filesystem::path node;          // the node executable
    std::filesystem::path entry_script;  // OpenClaw's openclaw.mjs
};

// OpenClaw's entry script of a finished install (tree::is_package_complete): the package copy
// in tools/openclaw/package of the chosen root, else of the default root, else npm's global
// install under D.
std::optional<std::filesystem::path> find_entry_script();

// Whether the OpenClaw install the search would take was begun and not finished (its incomplete
// marker is there): of the chosen root and the default root, the first that holds the marker or
// a package decides. The next deployment then installs it again.
bool openclaw_install_unfinished();

// The node executable (in D, else along the PATH) and the entry script (find_entry_script);
// nothing unless both are found.
// Without a home folder the package path is relative to the working folder.
std::optional<OpenClawLocation> locate_openclaw();

// gateway.port of <home>/.openclaw/openclaw.json by the port rule, else `default_port` (no
// file, not UTF-8, not JSON, no port); callers pass Settings::default_gateway_port, 18789.
// Without a home folder the file is looked for relative to the working folder.
std::uint16_t read_gateway_port(std::uint16_t default_port);

}  // namespace vantrix::core
