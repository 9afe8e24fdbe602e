#pragma once

#include "base/strict_json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// OpenClaw's configuration document, openclaw.json in <home>/.openclaw (see install_tree.hpp
// for its path and the per-agent models.json). OpenClaw writes it; the program reads a few
// entries and rewrites the gateway port. Every reader parses the file whole and afresh.
//
// Entries the program relies on (every other entry is kept unchanged on a rewrite):
//   gateway.port                  the gateway's TCP port on 127.0.0.1, by the port rule
//   gateway.auth.token            the gateway's access token (text)
//   models.providers              provider name -> { baseUrl, apiKey, models: [{ id }] }
// and in models.json the top-level `providers` object.
namespace vantrix::core {

using ConfigDocument = JsonDocument;

struct ConfigLoadError {
    // not_utf8 is a read failure to the commands, not_json a parse failure.
    enum class Kind { missing, unreadable, not_utf8, not_json } kind;
    std::string cause;
};

// Reads and parses one document strictly (strict_json.hpp).
std::expected<ConfigDocument, ConfigLoadError> load_config_document(const std::filesystem::path& path);

// The lookup rule: each step is a key of an object; a step into a value that is not an object,
// or a missing key, gives nothing.
const ConfigDocument* lookup(const ConfigDocument& doc, std::initializer_list<std::string_view> steps);
// The same, counting a value of another type as missing.
std::optional<std::string> lookup_text(const ConfigDocument& doc, std::initializer_list<std::string_view> steps);
const ConfigDocument* lookup_object(const ConfigDocument& doc, std::initializer_list<std::string_view> steps);

// The port rule: a JSON number written as a whole number without sign, fraction or exponent,
// not above 65535 (18789 and 0 are ports; 70000, -1, 18789.0, 1.8789e4 and "18789" are not).
std::optional<std::uint16_t> port_of(const ConfigDocument& value);
// gateway.port by the port rule.
std::optional<std::uint16_t> gateway_port(const ConfigDocument& doc);

// The layout of a rewritten file: two-space indentation, keys in byte order, texts in UTF-8
// with only the escapes JSON requires (control characters as \u00xx in lower case), whole
// numbers as integers and other numbers in their shortest form (2.0 stays "2.0"), and no line
// feed after the final brace. The error is the writer's cause.
std::expected<std::string, std::string> render_config_document(const ConfigDocument& doc);

// Writes the document in that layout, replacing the file atomically so a failed write never
// leaves it empty or half written (its permissions are kept). The folder must exist. The
// error is the cause: the writer's, or the file system's ("... (os error N)").
struct ConfigSaveError {
    enum class Kind { render, write } kind;
    std::string cause;
};
std::expected<void, ConfigSaveError> save_config_document(const std::filesystem::path& path, const ConfigDocument& doc);

}  // namespace vantrix::core
