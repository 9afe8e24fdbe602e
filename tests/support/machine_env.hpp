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

} // namespace vantrix::test
