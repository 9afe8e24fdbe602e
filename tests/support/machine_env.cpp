/*
 * Gives each test a machine of its own. TempDir makes a unique folder and later removes it, and
 * ScopedEnv saves each variable's first earlier value before changing it and puts all of them back
 * on destruction. MachineEnv joins the two to point HOME, TMPDIR, the XDG folders and the registry
 * root into that folder. The make_* helpers write placeholder deployment files at the paths
 * core::tree gives.
 */
#include "support/machine_env.hpp"

#include <cstdlib>
#include "deployment/install_tree.hpp"

#include <unistd.h>
#include <fstream>
#include <stdexcept>

namespace vantrix::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR means /tmp; mkdtemp replaces the six X's in the buffer itself.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantrix-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders a test made unreadable must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Adding owner rwx to each real folder lets remove_all enter and empty one that a test set
        // to 0000; folders reached through a symlink are not touched. Every error lands in ec, so
        // the destructor never throws.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void ScopedEnv::remember(const std::string& name) {
    // Only the first earlier value of a name is kept, so setting HOME twice still restores the
    // value from before the first set.
    for (const auto& [n, v] : saved_)
        if (n == name) return;
    saved_.emplace_back(name, platform::get_env(name));
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    platform::set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    platform::unset_env(name);
}

ScopedWorkingDir::ScopedWorkingDir(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    std::error_code ec;
    // Errors are ignored so the destructor never throws, even when the earlier folder is gone.
    std::filesystem::current_path(before_, ec);
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        // A variable that was absent before is unset again, not set to an empty value.
        if (it->second)
            platform::set_env(it->first, *it->second);
        else
            platform::unset_env(it->first);
    }
}

MachineEnv::MachineEnv() {
    // Members are initialised in declaration order, so root already exists and home, tmp, config
    // and registry are paths inside it; the data, cache and state folders are only named here, not
    // created.
    for (const auto& dir : {home, tmp, config, registry}) std::filesystem::create_directories(dir);
    env.set("HOME", home.string());
    env.unset("USERPROFILE");
    env.set("TMPDIR", tmp.string());
    env.set("XDG_CONFIG_HOME", config.string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    env.set("XDG_CACHE_HOME", (root / "cache").string());
    env.set("XDG_STATE_HOME", (root / "state").string());
    env.set("VANTRIX_REGISTRY_ROOT", registry.string());
    // An empty runtime folder of the test's own and no session bus: OpenClaw and systemctl --user
    // fall back to /run/user/<uid> without XDG_RUNTIME_DIR and would reach the real user manager.
    const auto runtime = root / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env.set("XDG_RUNTIME_DIR", runtime.string());
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.unset(proxy);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path make_portable_node(const std::filesystem::path& home, const std::string& name) {
    const auto bin = core::tree::tools_dir(home) / name / "bin";
    write_text(bin / "node", "#!/bin/sh\n");
    std::filesystem::permissions(bin / "node", std::filesystem::perms::owner_all);
    return bin;
}

std::filesystem::path make_package_entry(const std::filesystem::path& home) {
    const auto entry = core::tree::package_entry_script(home);
    write_text(entry, "// entry\n");
    return entry;
}

std::filesystem::path make_global_entry(const std::filesystem::path& node_dir) {
    const auto entry = core::tree::global_entry_script(node_dir);
    write_text(entry, "// global entry\n");
    return entry;
}

}  // namespace vantrix::test
