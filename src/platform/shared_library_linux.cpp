/*
 * Wraps a dlopen handle so each loaded library has exactly one owner: a move hands the handle over
 * and leaves the source null, and the library is closed by the destructor or by move assignment.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>
#include <utility>

namespace vantrix::platform {
namespace {

std::string loader_error() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

}  // namespace

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // The library held now is closed before the other's handle is taken, so it is not leaked.
        if (handle_) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

std::expected<SharedLibrary, std::string> SharedLibrary::load(const std::filesystem::path& path) {
    // Clears any earlier loader message so that a failure below reports this call's own text.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(loader_error());
    return SharedLibrary(handle);
}

std::expected<void*, std::string> SharedLibrary::symbol(std::string_view name) const {
    void* address = dlsym(handle_, std::string(name).c_str());
    if (!address) return std::unexpected(loader_error());
    return address;
}

}  // namespace vantrix::platform
