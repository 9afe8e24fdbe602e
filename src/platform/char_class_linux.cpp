#include "platform/char_class.hpp"

#include <locale.h>
#include <cwctype>

namespace vantrix::platform {

bool is_unicode_alphanumeric(char32_t cp) {
    // C.UTF-8 carries the full Unicode character classes, independent of the user's locale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8);
}

}  // namespace vantrix::platform
