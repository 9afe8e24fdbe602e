#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Strict reading of JSON documents that other programs write. The JSON library alone would
// skip a byte-order mark and could be steered into comments; here a document is exactly one
// value of standard JSON in UTF-8, with only blanks, tabs, line feeds and carriage returns
// around it.
namespace vantrix::core {

// Objects keep their keys in byte order of their UTF-8 text.
using JsonDocument = nlohmann::json;

// Nesting deeper than this is refused: real documents are shallow, and writing a deeper
// one back would recurse without bound.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The document, or the reader's cause (which names the place of the fault).
std::expected<JsonDocument, std::string> parse_strict_json(std::string_view text);

struct TextFileError {
    enum class Kind { missing, unreadable, not_utf8 } kind;
    std::string cause;  // "... (os error N)", or what is wrong with the text
};

// Documents larger than this are refused unread: real ones are a few kilobytes, and a link to
// an endless device must not exhaust the program.
inline constexpr std::size_t kMaxJsonFileBytes = 8 * 1024 * 1024;

// A whole regular file of at most kMaxJsonFileBytes as UTF-8 text. A named pipe, a device or
// a folder is unreadable, and the open never waits.
std::expected<std::string, TextFileError> read_utf8_file(const std::filesystem::path& path);

}  // namespace vantrix::core
