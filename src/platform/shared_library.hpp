#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// A shared library loaded at run time (the device-identifier library), unloaded when the
// value ends.
namespace vantrix::platform {

class SharedLibrary {
public:
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // Loads the library at `path` with all its symbols bound now and kept to itself (no other
    // library sees them). The error is the loader's own text.
    static std::expected<SharedLibrary, std::string> load(const std::filesystem::path& path);

    // The address of an exported symbol. The error is the loader's own text.
    std::expected<void*, std::string> symbol(std::string_view name) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace vantrix::platform
