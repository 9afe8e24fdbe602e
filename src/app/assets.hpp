#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrix::app {

// One file of the page, stored zlib-compressed in the executable.
struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
    std::span<const std::uint8_t> stored;
    std::size_t size;  // bytes once inflated
};

using AssetTable = std::span<const EmbeddedAsset>;

struct ServedAsset {
    std::string key;  // the store entry that answered
    std::string body;
    std::string content_type;
};

// Percent-decodes a request path; a '%' not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type of a served file: from its bytes when they are recognisable as a binary
// format, otherwise from the last dot-separated part of the requested path.
std::string content_type_for(std::string_view body, std::string_view requested_path);

// Serves one request path from the store: exact key, then key + ".html", key + "/index.html",
// then "/index.html". An entry that does not inflate counts as missing. Nothing is cached.
// Fails with "asset not found: {path}" only when not even index.html can be produced.
std::expected<ServedAsset, std::string> serve_asset(AssetTable table, std::string_view request_path);

}  // namespace vantrix::app
