/*
 * Parses the head of an HTTP/1.0 or 1.1 request. The text must already contain the blank line that
 * ends the head. The request line is read first, then header lines, whose names are lower-cased
 * and kept in order, duplicates included. RequestHead then answers lookups by header name, gives
 * the target's path and decoded query parameters, and decides whether the connection stays open.
 * is_loopback_host checks a Host value for a loopback name with an optional port, and
 * parse_content_length reads a strictly decimal length.
 */
#include "shell/request_head.hpp"

#include <charconv>

namespace vantrix::shell {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The punctuation allowed beside letters and digits is the HTTP token set used for methods and
    // header names.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and a valid %XX becomes one byte. A '%' without two hex digits after it is
// copied as it stands, so "a%2" stays "a%2" while "%41" becomes "A".
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The line must be exactly three parts separated by single spaces, such as "GET /x HTTP/1.1". An
// extra space anywhere leaves a fourth part or an empty target and fails.
bool parse_request_line(std::string_view line, RequestHead& head) {
    const auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
    const auto method = line.substr(0, sp1);
    const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty() || target.front() != '/') return false;
    // The target cannot contain spaces, control characters or DEL.
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    if (version == "HTTP/1.1")
        head.minor_version = 1;
    else if (version == "HTTP/1.0")
        head.minor_version = 0;
    else
        return false;
    head.method = method;
    head.target = target;
    return true;
}

constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kHighestPort = 65535;
constexpr unsigned kLoopbackFirstOctet = 127;

bool is_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Decimal digits of at most `max_digits`, without a leading zero unless "0" alone.
std::optional<unsigned> plain_number(std::string_view s, std::size_t max_digits) {
    // The digit limit keeps the unsigned value from overflowing. A leading zero is refused, so
    // "080" gives nothing while "0" gives 0.
    if (!is_digits(s) || s.size() > max_digits || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    unsigned n = 0;
    for (const char c : s) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
}

bool is_loopback_ipv4(std::string_view s) {
    constexpr std::size_t kOctets = 4;
    constexpr std::size_t kMaxOctetDigits = 3;
    constexpr unsigned kHighestOctet = 255;
    for (std::size_t i = 0; i < kOctets; ++i) {
        const auto dot = s.find('.');
        // A dot must follow each of the first three octets and must not follow the fourth.
        // "127.0.0" fails at the third octet, and "127.0.0.1.5" fails at the fourth.
        if ((dot == std::string_view::npos) != (i + 1 == kOctets)) return false;
        const auto octet = plain_number(s.substr(0, dot), kMaxOctetDigits);
        if (!octet || *octet > kHighestOctet || (i == 0 && *octet != kLoopbackFirstOctet)) return false;
        s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    }
    return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::optional<std::string_view> port;
    // The bracketed form keeps the brackets in the name, so only "[::1]" is accepted, with an
    // optional ":port" after the closing bracket.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        const auto rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    if (port) {
        const auto n = plain_number(*port, kMaxPortDigits);
        if (!n || *n == 0 || *n > kHighestPort) return false;
    }
    return lower(name) == "localhost" || name == "[::1]" || is_loopback_ipv4(name);
}

// Gives nothing both when the header is absent and when it is repeated, so a duplicated header is
// never read as one value; use count to tell these cases apart.
std::optional<std::string_view> RequestHead::header(std::string_view lower_name) const {
    std::optional<std::string_view> found;
    for (const auto& [name, value] : headers) {
        if (name != lower_name) continue;
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

std::size_t RequestHead::count(std::string_view lower_name) const {
    std::size_t n = 0;
    for (const auto& h : headers)
        if (h.first == lower_name) ++n;
    return n;
}

std::string_view RequestHead::path() const {
    const std::string_view t = target;
    return t.substr(0, t.find('?'));
}

// The fragment is cut off and names are decoded before comparison. The first match wins, and a key
// without '=' gives an empty string: for "?a=1&b", b gives "".
std::optional<std::string> RequestHead::query_param(std::string_view name) const {
    const std::string_view t = target;
    const auto q = t.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = t.substr(q + 1);
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

bool RequestHead::keep_alive() const {
    // Since header() gives nothing for a repeated Connection, two such headers are treated as if
    // none were sent.
    const std::string connection = lower(header("connection").value_or(""));
    if (connection.find("close") != std::string::npos) return false;
    // HTTP/1.0 closes unless keep-alive is asked for. HTTP/1.1 stays open unless "close" appears
    // anywhere in the value.
    if (minor_version == 0) return connection.find("keep-alive") != std::string::npos;
    return true;
}

std::expected<RequestHead, std::string> parse_request_head(std::string_view text, std::size_t max_headers) {
    RequestHead head;
    auto end = text.find(kLineEnd);
    if (end == std::string_view::npos || !parse_request_line(text.substr(0, end), head))
        return std::unexpected(std::string("malformed request line"));
    text.remove_prefix(end + kLineEnd.size());
    for (;;) {
        end = text.find(kLineEnd);
        // Text without the blank line that ends the head is refused rather than parsed in part.
        if (end == std::string_view::npos) return std::unexpected(std::string("unterminated head"));
        const auto line = text.substr(0, end);
        text.remove_prefix(end + kLineEnd.size());
        if (line.empty()) break;
        // Folded continuation lines are obsolete and refused.
        if (line.front() == ' ' || line.front() == '\t') return std::unexpected(std::string("folded header"));
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return std::unexpected(std::string("malformed header"));
        const auto value = trim_blanks(line.substr(colon + 1));
        // A tab is allowed inside a value; any other control character or DEL refuses the whole
        // head.
        for (const char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return std::unexpected(std::string("control character in a header"));
        // The check comes before the header is stored, so exactly max_headers headers are accepted
        // and one more fails.
        if (head.headers.size() == max_headers) return std::unexpected(std::string("too many headers"));
        head.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }
    return head;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars must consume the whole string, so "12a" is refused. A value too large for 64 bits
    // fails with an out-of-range error and gives nothing.
    if (ec != std::errc() || ptr != value.data() + value.size() || value.front() == '+' || value.front() == '-')
        return std::nullopt;
    return n;
}

}  // namespace vantrix::shell
