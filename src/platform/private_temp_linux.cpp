/*
 * Owns a folder made by mkdtemp and deletes it recursively when the owning value ends. A move
 * hands the path over and clears it in the source, so only one value removes a given folder; an
 * empty path marks a value with nothing to remove.
 */
#include "platform/private_temp.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vantrix::platform {

std::expected<PrivateTempDir, std::string> PrivateTempDir::create(const std::filesystem::path& parent,
                                                                  std::string_view prefix) {
    // mkdtemp makes the folder 0700 under a name nobody could have created beforehand.
    const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return std::unexpected(last_os_error_text());
    return PrivateTempDir(std::filesystem::path(buffer.data()));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
    if (this != &other) {
        // The folder this value already held is removed before it takes over the other's.
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

PrivateTempDir::~PrivateTempDir() { remove(); }

void PrivateTempDir::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Errors are dropped because this runs from the destructor and the noexcept move assignment.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace vantrix::platform
