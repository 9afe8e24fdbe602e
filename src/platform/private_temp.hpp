#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrix::platform {

// A new folder of a unique name below `parent` (the temporary folder, which every user can
// write to), usable by the current user alone, removed with everything in it when the value
// ends. Files that hold secrets or code to be run go there, never under a fixed name in a
// shared folder where another user could plant or read them.
class PrivateTempDir {
public:
    // The folder is `parent`/`prefix` followed by random characters. The error is the cause
    // ("... (os error N)").
    static std::expected<PrivateTempDir, std::string> create(const std::filesystem::path& parent,
                                                             std::string_view prefix);

    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();
    std::filesystem::path path_;
};

}  // namespace vantrix::platform
