#pragma once

namespace vantrix::platform {

// Whether a code point is a letter or a digit by the full Unicode character classes, the same
// whatever the user's locale is.
bool is_unicode_alphanumeric(char32_t cp);

}  // namespace vantrix::platform
