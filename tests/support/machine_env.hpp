#pragma once

#include "platform/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrix::test {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

// Sets or unsets variables of the program's environment for one scope and puts back what was
// there before.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Makes `folder` the process's working folder for one scope and goes back to the one before,
// however the scope ends: a later case must not find itself in a folder that is gone.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::filesystem::path& folder);
    ~ScopedWorkingDir();
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::filesystem::path before_;
};

// A machine of one's own for a test: HOME, TMPDIR, the XDG folders and the registry root all
// point into a temporary folder; USERPROFILE and the proxy variables are unset.
struct MachineEnv {
    TempDir root;
    ScopedEnv env;
    std::filesystem::path home = root / "home";
    std::filesystem::path tmp = root / "tmp";
    std::filesystem::path config = root / "config";
    std::filesystem::path registry = root / "registry";
    MachineEnv();
};

// Writes a file, creating its folders.
void write_text(const std::filesystem::path& path, const std::string& text);

// Pieces of a deployment under <home>/bhvopenclaw/tools, as installation leaves them:
// a portable Node.js folder `name` with an executable bin/node (answers its bin folder),
// the OpenClaw package's entry script, and npm's global install of it under a node folder.
std::filesystem::path make_portable_node(const std::filesystem::path& home,
                                         const std::string& name = "node-v24.21.0-linux-x64");
std::filesystem::path make_package_entry(const std::filesystem::path& home);
std::filesystem::path make_global_entry(const std::filesystem::path& node_dir);

}  // namespace vantrix::test
