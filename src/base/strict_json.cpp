#include "base/strict_json.hpp"

#include "platform/files.hpp"
#include "platform/utf8.hpp"

#include <cerrno>

namespace vantrix::core {

std::expected<JsonDocument, std::string> parse_strict_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("a byte-order mark is not JSON"));
    if (!platform::is_valid_utf8(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
    bool too_deep = false;
    const JsonDocument::parser_callback_t depth_guard = [&](int depth, JsonDocument::parse_event_t event,
                                                            JsonDocument&) {
        if ((event == JsonDocument::parse_event_t::object_start || event == JsonDocument::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kMaxJsonDepth)
            too_deep = true;
        return !too_deep;
    };
    try {
        // Strict: one value and nothing after it but white space; no comments.
        auto doc = JsonDocument::parse(text.begin(), text.end(), depth_guard, true, false);
        if (too_deep) return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return doc;
    } catch (const JsonDocument::exception& e) {
        if (too_deep) return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<std::string, TextFileError> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = platform::read_regular_file(path, kMaxJsonFileBytes);
    if (!bytes) {
        const auto kind = bytes.error().code == ENOENT ? TextFileError::Kind::missing : TextFileError::Kind::unreadable;
        return std::unexpected(TextFileError{kind, bytes.error().message});
    }
    if (!platform::is_valid_utf8(*bytes))
        return std::unexpected(TextFileError{TextFileError::Kind::not_utf8, "the file is not valid UTF-8 text"});
    return std::move(*bytes);
}

}  // namespace vantrix::core
