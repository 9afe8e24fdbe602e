#include "base/secret_mask.hpp"

#include <algorithm>
#include <array>

namespace vantrix::core {
namespace {

constexpr std::array<std::string_view, 11> kSecretWords = {
    "secret",     "token", "password", "passwd",    "pwd",           "passphrase",
    "credential", "cred",  "cookie",   "signature", "authorization",
};
// Secret words that name a secret only after another word.
constexpr std::array<std::string_view, 3> kCompoundOnly = {"key", "auth", "pass"};
// The ends of a one-word name that name a secret ("apikey", "authtoken").
constexpr std::array<std::string_view, 6> kSecretEnds = {"key",        "secret",     "token",
                                                         "passphrase", "credential", "password"};
constexpr std::array<std::string_view, 7> kOrdinaryWords = {"hotkey", "monkey", "turkey", "hockey",
                                                            "jockey", "donkey", "whiskey"};
// Words that make a "token" a count of a model's tokens.
constexpr std::array<std::string_view, 17> kCountWords = {
    "max",    "min",    "num",     "total",      "count",     "limit",  "used",  "usage",   "input",
    "output", "prompt", "context", "completion", "reasoning", "cached", "cache", "reserve",
};
// Parameter names of an address that name a secret there, though not in a configuration.
constexpr std::array<std::string_view, 4> kAddressSecretNames = {"key", "auth", "pass", "sig"};
constexpr std::array<std::string_view, 4> kHookParts = {"hook", "hooks", "webhook", "webhooks"};
constexpr std::string_view kGutter = "\u2502";  // "│", the side of OpenClaw's boxes
// A name is looked for this far before its ":" or "="; a quoted value this far after it.
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxValueBytes = 16 * 1024;

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_lower(c) || is_upper(c) || is_digit(c); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!is_alnum(c)) {
            flush();
            continue;
        }
        if (is_upper(c) && !word.empty()) {
            const char prev = name[i - 1];
            const char next = i + 1 < name.size() ? name[i + 1] : '\0';
            // "apiKey" and "oauth2Token" split before the capital, "APIKey" before its last one.
            if (is_lower(prev) || is_digit(prev) || (is_upper(prev) && is_lower(next))) flush();
        }
        word += lower(c);
    }
    flush();
    return words;
}

// "tokens" is "token", "creds" is "cred"; other words keep their "s".
std::string singular(std::string word) {
    if (word.size() > 1 && word.back() == 's') {
        const std::string_view one = std::string_view(word).substr(0, word.size() - 1);
        if (one_of(one, kSecretWords) || one_of(one, kCompoundOnly) || one_of(one, kSecretEnds)) word.pop_back();
    }
    return word;
}

bool one_word_secret(const std::string& word) {
    if (one_of(std::string_view(word), kOrdinaryWords)) return false;
    for (const auto end : kSecretEnds) {
        if (word.size() <= end.size() || !word.ends_with(end)) continue;
        const std::string_view before = std::string_view(word).substr(0, word.size() - end.size());
        return !(end == "token" && one_of(before, kCountWords));
    }
    return false;
}

bool names_address_secret(std::string_view name) {
    return names_secret(name) || one_of(std::string_view(lowered(name)), kAddressSecretNames);
}

bool names_authorization(std::string_view name) {
    const auto words = name_words(name);
    return !words.empty() && words.back() == "authorization";
}

// What one masking pass knows of its text: where line breaks stand (a secret may go on across
// one) and which bytes are to be masked.
struct Masking {
    std::string_view text;
    std::vector<bool> in_break;
    std::vector<bool> covered;

    void cover(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < text.size(); ++i)
            if (!in_break[i]) covered[i] = true;
    }
};

bool gutter_at(std::string_view text, std::size_t i) { return text.substr(i).starts_with(kGutter); }
bool gutter_before(std::string_view text, std::size_t i) {
    return i >= kGutter.size() && text.substr(i - kGutter.size(), kGutter.size()) == kGutter;
}

// A line feed with a carriage return, blanks and the gutters of a box around it.
std::vector<bool> line_breaks(std::string_view text) {
    std::vector<bool> in_break(text.size(), false);
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', feed + 1)) {
        std::size_t from = feed;
        for (;;) {
            if (from > 0 && (is_blank(text[from - 1]) || text[from - 1] == '\r')) {
                --from;
            } else if (gutter_before(text, from)) {
                from -= kGutter.size();
            } else {
                break;
            }
        }
        std::size_t to = feed + 1;
        for (;;) {
            if (to < text.size() && is_blank(text[to])) {
                ++to;
            } else if (gutter_at(text, to)) {
                to += kGutter.size();
            } else {
                break;
            }
        }
        std::fill(in_break.begin() + static_cast<std::ptrdiff_t>(from),
                  in_break.begin() + static_cast<std::ptrdiff_t>(to), true);
    }
    return in_break;
}

// The text without its line breaks, in one of two readings; each character remembers the bytes
// it was read from.
struct View {
    std::string chars;
    std::vector<std::size_t> from;
    std::vector<std::size_t> to;

    void add(char c, std::size_t begin, std::size_t end) {
        chars += c;
        from.push_back(begin);
        to.push_back(end);
    }
};

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

View read_view(const Masking& m, bool decode) {
    View v;
    const auto& t = m.text;
    for (std::size_t i = 0; i < t.size();) {
        if (m.in_break[i]) {
            ++i;
            continue;
        }
        if (decode && t[i] == '%' && i + 2 < t.size() && !m.in_break[i + 1] && !m.in_break[i + 2] &&
            hex_value(t[i + 1]) >= 0 && hex_value(t[i + 2]) >= 0) {
            v.add(static_cast<char>(hex_value(t[i + 1]) * 16 + hex_value(t[i + 2])), i, i + 3);
            i += 3;
        } else if (decode && t[i] == '\\' && i + 1 < t.size() &&
                   (t[i + 1] == '"' || t[i + 1] == '\\' || t[i + 1] == '/')) {
            v.add(t[i + 1], i, i + 2);
            i += 2;
        } else {
            v.add(t[i], i, i + 1);
            ++i;
        }
    }
    return v;
}

void cover_known(Masking& m, const View& v, std::string_view secret) {
    for (auto at = v.chars.find(secret); at != std::string::npos; at = v.chars.find(secret, at + 1))
        m.cover(v.from[at], v.to[at + secret.size() - 1]);
}

// Where an address ends in running text.
bool ends_address(char c) {
    return is_space(c) || static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == '`' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^';
}

bool is_scheme_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

bool telegram_bot_part(std::string_view part) {
    if (!part.starts_with("bot")) return false;
    std::size_t i = 3;
    while (i < part.size() && is_digit(part[i])) ++i;
    return i > 3 && i + 1 < part.size() && part[i] == ':';
}

void cover_hook_path(Masking& m, std::string_view host, std::size_t path_begin, std::size_t path_end) {
    const std::string first_label = lowered(host.substr(0, host.find('.')));
    bool secret_after = first_label == "hooks" || first_label.starts_with("webhook");
    bool first = true;
    for (std::size_t at = path_begin; at < path_end;) {
        const std::size_t begin = at + 1;  // past the "/"
        std::size_t end = m.text.find('/', begin);
        if (end == std::string_view::npos || end > path_end) end = path_end;
        const std::string_view part = m.text.substr(begin, end - begin);
        if (telegram_bot_part(part)) {
            m.cover(begin + 3, end);
        } else if (secret_after && !first && code_points(part) >= kMinSecretLength) {
            m.cover(begin, end);
        }
        if (one_of(std::string_view(lowered(part)), kHookParts)) secret_after = true;
        first = false;
        at = end;
    }
}

// "scheme://user:password@host/path?query#fragment": the user part and a webhook's path.
void cover_addresses(Masking& m) {
    const auto& t = m.text;
    for (auto sep = t.find("://"); sep != std::string_view::npos; sep = t.find("://", sep + 3)) {
        std::size_t scheme = sep;
        while (scheme > 0 && is_scheme_char(t[scheme - 1])) --scheme;
        while (scheme < sep && !is_lower(lower(t[scheme]))) ++scheme;
        if (scheme == sep) continue;
        const std::size_t begin = sep + 3;
        std::size_t end = begin;
        while (end < t.size() && !ends_address(t[end])) ++end;
        std::size_t authority_end = t.find_first_of("/?#", begin);
        if (authority_end == std::string_view::npos || authority_end > end) authority_end = end;
        std::size_t host = begin;
        const auto at = t.substr(begin, authority_end - begin).rfind('@');
        if (at != std::string_view::npos) {
            const std::size_t user_end = begin + at;
            const auto colon = t.substr(begin, at).find(':');
            if (colon != std::string_view::npos) {
                m.cover(begin + colon + 1, user_end);
            } else if (code_points(t.substr(begin, at)) >= kMinSecretLength) {
                m.cover(begin, user_end);
            }
            host = user_end + 1;
        }
        std::size_t path_end = t.find_first_of("?#", authority_end);
        if (path_end == std::string_view::npos || path_end > end) path_end = end;
        cover_hook_path(m, t.substr(host, authority_end - host), authority_end, path_end);
    }
}

bool only_lower_letters(std::string_view s) { return std::all_of(s.begin(), s.end(), is_lower); }

// The credentials that start at `at`: up to a blank, a quote or a separator.
std::size_t credential_end(std::string_view t, std::size_t at) {
    std::size_t end = at;
    while (end < t.size() && !is_space(t[end]) && t[end] != '"' && t[end] != '\'' && t[end] != ',' && t[end] != ';' &&
           t[end] != '<' && t[end] != '>')
        ++end;
    return end;
}

void cover_word_checked(Masking& m, std::size_t at) {
    const std::size_t end = credential_end(m.text, at);
    if (end > at && !only_lower_letters(m.text.substr(at, end - at))) m.cover(at, end);
}

// "Bearer <credentials>", in a header or anywhere else.
void cover_bearer(Masking& m) {
    const std::string low = lowered(m.text);
    for (auto at = low.find("bearer"); at != std::string::npos; at = low.find("bearer", at + 1)) {
        if (at > 0 && is_alnum(low[at - 1])) continue;
        std::size_t value = at + 6;
        if (value >= low.size() || !is_blank(low[value])) continue;
        while (value < low.size() && is_blank(low[value])) ++value;
        cover_word_checked(m, value);
    }
}

bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

// The end of a quoted value that starts after the quote at `open`, on the same line; npos when it
// does not end within the bound.
std::size_t closing_quote(std::string_view t, std::size_t open) {
    const char quote = t[open];
    const std::size_t limit = std::min(t.size(), open + 1 + kMaxValueBytes);
    for (std::size_t i = open + 1; i < limit; ++i) {
        if (t[i] == '\\') {
            ++i;
        } else if (t[i] == quote) {
            return i;
        } else if (t[i] == '\n') {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// The value after `name` and the ":" or "=" at `sign`.
void cover_named_value(Masking& m, std::string_view name, char before, std::size_t sign) {
    const auto& t = m.text;
    std::size_t value = sign + 1;
    while (value < t.size() && is_blank(t[value])) ++value;
    if (value >= t.size()) return;
    const bool option = name.starts_with("--");
    if (t[value] == '"' || t[value] == '\'') {
        if (!names_secret(name)) return;
        if (const auto close = closing_quote(t, value); close != std::string_view::npos) m.cover(value + 1, close);
        return;
    }
    if (t[sign] == '=' && option && value == sign + 1) {
        if (names_secret(name)) m.cover(value, credential_end(t, value));
    } else if (t[sign] == '=' && (before == '?' || before == '&' || before == '#') && value == sign + 1) {
        if (!names_address_secret(name)) return;
        std::size_t end = value;
        while (end < t.size() && !ends_address(t[end]) && t[end] != '&' && t[end] != '#') ++end;
        m.cover(value, end);
    } else if (t[sign] == '=' && value == sign + 1 && (before == '\0' || is_space(before))) {
        // token=… or OPENAI_API_KEY=… as a shell or a log writes it.
        if (names_secret(name)) m.cover(value, credential_end(t, value));
    } else if (names_authorization(name)) {
        // "Authorization: Basic <credentials>": the scheme stays.
        std::size_t scheme_end = value;
        while (scheme_end < t.size() && (is_lower(t[scheme_end]) || is_upper(t[scheme_end]))) ++scheme_end;
        if (scheme_end > value && scheme_end < t.size() && is_blank(t[scheme_end])) {
            value = scheme_end;
            while (value < t.size() && is_blank(t[value])) ++value;
        }
        cover_word_checked(m, value);
    } else if (t[sign] == ':' && value > sign + 1 && names_secret(name)) {
        // "X-Api-Key: sk-…" as a header dump or a report line shows it; a word or a count stays
        // ("token: invalid", "tokens: 4096").
        const std::size_t end = credential_end(t, value);
        const auto shown = t.substr(value, end - value);
        if (!shown.empty() && !only_lower_letters(shown) && !std::all_of(shown.begin(), shown.end(), is_digit))
            m.cover(value, end);
    }
}

// name: value, "name": "value", name=value, ?name=value, --name=value.
void cover_named_values(Masking& m) {
    const auto& t = m.text;
    for (std::size_t sign = t.find_first_of(":="); sign != std::string_view::npos;
         sign = t.find_first_of(":=", sign + 1)) {
        std::size_t end = sign;
        while (end > 0 && is_blank(t[end - 1])) --end;
        char quote = '\0';
        if (end > 0 && (t[end - 1] == '"' || t[end - 1] == '\'')) quote = t[--end];
        std::size_t begin = end;
        while (begin > 0 && end - begin < kMaxNameBytes && is_name_char(t[begin - 1])) --begin;
        if (begin == end) continue;
        if (quote) {
            if (begin == 0 || t[begin - 1] != quote) continue;
            cover_named_value(m, t.substr(begin, end - begin), begin >= 2 ? t[begin - 2] : '\0', sign);
        } else {
            cover_named_value(m, t.substr(begin, end - begin), begin >= 1 ? t[begin - 1] : '\0', sign);
        }
    }
}

// "--name value" with a secret's name.
void cover_options(Masking& m) {
    const auto& t = m.text;
    for (auto at = t.find("--"); at != std::string_view::npos; at = t.find("--", at + 2)) {
        if (at > 0 && !is_space(t[at - 1])) continue;
        std::size_t end = at + 2;
        while (end < t.size() && (is_alnum(t[end]) || t[end] == '_' || t[end] == '-')) ++end;
        if (end >= t.size() || !is_blank(t[end]) || !names_secret(t.substr(at, end - at))) continue;
        std::size_t value = end;
        while (value < t.size() && is_blank(t[value])) ++value;
        if (value >= t.size() || t[value] == '-') continue;
        if (t[value] == '"' || t[value] == '\'') {
            if (const auto close = closing_quote(t, value); close != std::string_view::npos) m.cover(value + 1, close);
        } else {
            std::size_t stop = value;
            while (stop < t.size() && !is_space(t[stop])) ++stop;
            m.cover(value, stop);
        }
    }
}

}  // namespace

bool names_secret(std::string_view name) {
    const auto words = name_words(name);
    if (words.empty()) return false;
    const std::size_t n = words.size();
    const std::string last = singular(words.back());
    if (last == "id") return n >= 3 && singular(words[n - 2]) == "key";
    if (one_of(std::string_view(last), kCompoundOnly)) return n >= 2;
    if (last == "token")
        return std::none_of(words.begin(), words.end() - 1,
                            [](const auto& w) { return one_of(std::string_view(w), kCountWords); });
    if (one_of(std::string_view(last), kSecretWords)) return true;
    return n == 1 && one_word_secret(last);
}

namespace {

void cover_places(Masking& m) {
    cover_addresses(m);
    cover_bearer(m);
    cover_named_values(m);
    cover_options(m);
}

}  // namespace

std::vector<std::string> placed_secrets(std::string_view text) {
    Masking m{text, line_breaks(text), std::vector<bool>(text.size(), false)};
    cover_places(m);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        if (!m.covered[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && m.covered[end]) ++end;
        out.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string mask_text(std::string_view text, const std::vector<std::string>& secrets) {
    Masking m{text, line_breaks(text), std::vector<bool>(text.size(), false)};
    std::vector<std::string_view> known;
    for (const auto& s : secrets)
        if (code_points(s) >= kMinSecretLength && s.size() <= kMaxSecretBytes) known.push_back(s);
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    if (known.size() > kMaxMaskedSecrets) known.resize(kMaxMaskedSecrets);
    if (!known.empty()) {
        const View plain = read_view(m, false);
        const View decoded = read_view(m, true);
        const bool same = decoded.chars == plain.chars;
        for (const auto s : known) {
            cover_known(m, plain, s);
            if (!same) cover_known(m, decoded, s);
        }
    }
    cover_places(m);

    std::string out;
    out.reserve(text.size());
    bool masking = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (m.covered[i]) {
            if (!masking) out += kSecretMask;
            masking = true;
        } else {
            masking = false;
            out += text[i];
        }
    }
    return out;
}

}  // namespace vantrix::core
