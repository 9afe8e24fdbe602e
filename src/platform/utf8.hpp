#pragma once

#include <string>
#include <string_view>

namespace vantrix::platform {

// Well-formed UTF-8 by the Unicode rules: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD (the
// usual "lossy" decoding of a child's output).
std::string utf8_lossy(std::string_view bytes);

// The longest start of `text` of at most `max_bytes` bytes that ends on a character's
// boundary, for cutting a text short without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace vantrix::platform
