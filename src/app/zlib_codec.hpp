#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrix::app {

// zlib streams (RFC 1950) at the best compression; the page's files are stored this way.
std::vector<std::uint8_t> deflate_bytes(std::span<const std::uint8_t> data);

// Inflates a whole stream. `size_hint` sizes the first buffer; the buffer grows as needed.
// Truncated, corrupt or trailing data is an error.
std::expected<std::string, std::string> inflate_bytes(std::span<const std::uint8_t> data, std::size_t size_hint);

}  // namespace vantrix::app
