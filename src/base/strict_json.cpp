/*
 * Turns text or a file into checked JSON input: parse_strict_json refuses a leading byte-order
 * mark and invalid UTF-8 before read_json builds the value under kMaxJsonDepth, and read_utf8_file
 * reads a size-bounded regular file and then checks its encoding.
 */
#include "base/strict_json.hpp"

#include "platform/files.hpp"
#include "platform/utf8.hpp"

#include <cerrno>

namespace vantrix::core {

std::expected<JsonDocument, std::string> parse_strict_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("a byte-order mark is not JSON"));
    if (!platform::is_valid_utf8(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
    auto doc = read_json<JsonDocument>(text, kMaxJsonDepth);
    if (!doc) return std::unexpected(std::move(doc.error().cause));
    return std::move(*doc);
}

std::expected<std::string, TextFileError> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = platform::read_regular_file(path, kMaxJsonFileBytes);
    if (!bytes) {
        // Only ENOENT counts as missing; every other read failure is unreadable and keeps the
        // platform's message.
        const auto kind = bytes.error().code == ENOENT ? TextFileError::Kind::missing : TextFileError::Kind::unreadable;
        return std::unexpected(TextFileError{kind, bytes.error().message});
    }
    if (!platform::is_valid_utf8(*bytes))
        return std::unexpected(TextFileError{TextFileError::Kind::not_utf8, "the file is not valid UTF-8 text"});
    return std::move(*bytes);
}

}  // namespace vantrix::core
