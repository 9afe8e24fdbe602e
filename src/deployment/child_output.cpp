/*
 * Cleans a child's captured output for the log. strip_ansi removes terminal escape sequences,
 * trim_blank and is_blank judge Unicode white space by decoding UTF-8 code points from both ends,
 * and split_output_lines cuts text at line feeds. forward_child_output ties these together: each
 * stream is split, and each line is stripped and then either passed whole when not blank or
 * trimmed and passed when anything is left.
 */
#include "deployment/child_output.hpp"

namespace vantrix::core {
namespace {

constexpr char kEsc = '\x1B';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Decodes one code point of well-formed UTF-8 at `i` (the output of children is decoded with
// replacement, so it is well formed); answers its length, 1 for a stray byte.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte: 0xE2 gives (0xE2 >> 4) == 0xE, so 3. A continuation
    // byte (0x80–0xBF) or a byte from 0xF8 up counts as 1.
    const std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the text is taken as one byte, so no read goes past
    // s.size().
    if (len == 1 || i + len > s.size()) {
        cp = b0;
        return 1;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    // E2 80 AF gives 0x2, then 0x80, then 0x202F, a white-space code point.
    cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != kEsc) {
            out += text[i++];
            continue;
        }
        // An ESC as the last byte is dropped, and the loop ends.
        if (i + 1 >= text.size()) break;
        if (text[i + 1] != '[') {
            ++i;  // only the ESC goes; what follows is looked at afresh
            continue;
        }
        // Skips from just after "[" to the first ASCII letter. With "\x1B[31mred" the scan stops
        // at 'm' and only "red" is kept; with no letter, the rest of the text is dropped.
        std::size_t j = i + 2;
        while (j < text.size() && !is_ascii_letter(text[j])) ++j;
        if (j >= text.size()) break;
        i = j + 1;
    }
    return out;
}

std::string_view trim_blank(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t n = decode(text, begin, cp);
        if (!is_white_space(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    // The loop stops at `begin`, so text that is all white space yields an empty view.
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        decode(text, start, cp);
        if (!is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_blank(text).empty(); }

void emit_clean_log(const LogLine& log, std::string_view text) {
    const std::string clean = strip_ansi(text);
    if (is_blank(clean)) return;
    log(clean);
}

// Always answers at least one line: an empty text gives one empty line, and a trailing feed gives
// a final empty line. A carriage return at the very end, with no feed after it, stays.
std::vector<std::string_view> split_output_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

void forward_child_output(const LogLine& log, const platform::RunOutput& output, LineTrim trim) {
    // All standard output lines go before any standard error line, so their interleaving is not
    // kept.
    for (const std::string* stream : {&output.stdout_text, &output.stderr_text}) {
        for (auto line : split_output_lines(*stream)) {
            if (trim == LineTrim::none) {
                emit_clean_log(log, line);
            } else {
                // `trimmed` views into `clean`, so it is logged while `clean` still lives.
                const std::string clean = strip_ansi(line);
                const auto trimmed = trim_blank(clean);
                if (!trimmed.empty()) log(trimmed);
            }
        }
    }
}

}  // namespace vantrix::core
