#include "bridge/events.hpp"

#include "base/secret_mask.hpp"
#include "bridge/records.hpp"
#include "platform/char_class.hpp"

namespace vantrix::bridge {
namespace {

// Decodes one UTF-8 sequence; answers false on malformed input.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b >> 6) != 0x2) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    out = cp;
    return true;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        if (!next_code_point(name, i, cp)) return false;
        if (cp == '-' || cp == '/' || cp == ':' || cp == '_') continue;
        if (!platform::is_unicode_alphanumeric(cp)) return false;
    }
    return true;
}

SendStatus emit(EventSink& sink, std::string_view event, const Json& payload) {
    if (!is_valid_event_name(event)) return SendStatus::illegal_name;
    sink.send(event, to_json_text(payload));
    return SendStatus::sent;
}

// Every line and message that reaches the page passes the masking rule's places (an address's
// password, "Bearer …", "?token=…"): whoever sends it, no credential written there is shown.
void emit_log(EventSink& sink, std::string_view line) {
    emit(sink, kLogEvent, to_json(LogPayload{core::mask_text(line)}));
}

std::function<void(std::string_view)> log_to(EventSink& sink) {
    return [&sink](std::string_view line) { emit_log(sink, line); };
}

void emit_error(EventSink& sink, std::uint32_t step, std::string_view message) {
    emit(sink, kErrorEvent, to_json(ErrorPayload{step, core::mask_text(message)}));
}

}  // namespace vantrix::bridge
