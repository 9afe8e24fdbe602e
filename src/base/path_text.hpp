#pragma once

#include "platform/utf8.hpp"

#include <filesystem>
#include <string>

// Small file-system words the installation and removal share.
namespace vantrix::core {

// A path as text for a log line or an answer: bytes that are not UTF-8 become U+FFFD.
inline std::string path_text(const std::filesystem::path& p) { return platform::utf8_lossy(p.native()); }

// Whether something exists at the path (links followed); an unreadable path does not.
inline bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

inline bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

}  // namespace vantrix::core
