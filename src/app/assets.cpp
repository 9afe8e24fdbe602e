/*
 * Answers page requests from the embedded, zlib-compressed asset table. A request path is trimmed,
 * percent-decoded and turned into a key. serve_asset then tries a fixed list of candidate keys,
 * inflating the first entry that exists and inflates cleanly. The content type comes from the
 * body's leading bytes when a signature matches, else from the extension of the decoded request
 * path. Nothing is cached, so each request inflates again.
 */
#include "app/assets.hpp"

#include "app/zlib_codec.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <utility>

namespace vantrix::app {
namespace {

// Maps one hexadecimal digit to 0 through 15 in either case, for example 'b' or 'B' to 11, and
// anything else to -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A format matches when `magic` appears at byte `offset` of the body.
struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
};

// Binary formats recognised by their first bytes. Text formats are left to the path.
constexpr std::array<Signature, 12> kSignatures{{
    {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {0, std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},  // after "RIFF" and the size; checked together below
    {0, "BM", "image/bmp"},
    {0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    {0, "wOFF", "font/woff"},
    {0, "wOF2", "font/woff2"},
    {0, std::string_view("\x00\x01\x00\x00\x00", 5), "font/ttf"},
    {0, "OTTO", "font/otf"},
    {0, std::string_view("\0asm", 4), "application/wasm"},
}};

// Signatures are tried in table order and the first match wins. A body too short to hold a
// signature at its offset simply does not match it.
std::optional<std::string_view> sniff(std::string_view body) {
    for (const auto& s : kSignatures) {
        if (body.size() < s.offset + s.magic.size()) continue;
        if (body.substr(s.offset, s.magic.size()) != s.magic) continue;
        // WEBP at offset 8 alone is not enough; the body must also open with "RIFF".
        if (s.type == "image/webp" && !body.starts_with("RIFF")) continue;
        return s.type;
    }
    return std::nullopt;
}

// Only the last path segment counts, and only the text after its last dot. For
// "/assets/app.min.js" that gives "js", so the type is text/javascript. The match is
// case-sensitive: "APP.JS" and names with no dot or an unknown extension all fall back to
// text/html.
std::string_view type_for_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    const auto ext = name.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},      {"js", "text/javascript"},
        {"mjs", "text/javascript"}, {"css", "text/css"},
        {"less", "text/css"},       {"sass", "text/css"},
        {"styl", "text/css"},       {"json", "application/json"},
        {"svg", "image/svg+xml"},   {"ico", "image/vnd.microsoft.icon"},
        {"txt", "text/plain"},      {"bin", "application/octet-stream"},
    };
    for (const auto& [e, t] : kTypes)
        if (e == ext) return t;
    return "text/html";
}

// Linear scan for the first exact match. The pointer refers into the caller's table, so it lives
// as long as that table.
const EmbeddedAsset* find_entry(AssetTable table, std::string_view key) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.path == key; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

// For "a%20b" the result is "a b". A '%' needs two characters after it, and both must be hex
// digits; otherwise it is copied as is, so "%zz" and a trailing "%4" survive unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string content_type_for(std::string_view body, std::string_view requested_path) {
    if (auto t = sniff(body)) return std::string(*t);
    return std::string(type_for_extension(requested_path));
}

// For example, "/docs/" becomes "/docs", then "docs", and then the key "/docs". The candidates are
// "/docs", "/docs.html", "/docs/index.html" and finally "/index.html". Only one trailing slash is
// removed, and it is removed before decoding.
std::expected<ServedAsset, std::string> serve_asset(AssetTable table, std::string_view request_path) {
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.starts_with('/')) path.erase(0, 1);
    // An empty request or a bare "/" maps to the index page.
    if (path.empty()) path = "index.html";
    const std::string key = "/" + path;

    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        const EmbeddedAsset* entry = find_entry(table, candidate);
        if (!entry) continue;
        auto body = inflate_bytes(entry->stored, entry->stored.size());
        // An entry that fails to inflate is treated like a missing one, and the next candidate is
        // tried.
        if (!body) continue;
        ServedAsset served{candidate, std::move(*body), {}};
        // The type is taken from the decoded request path, not from the candidate that answered. A
        // request for "/docs" answered by "/docs/index.html" therefore has no extension and gets
        // text/html.
        served.content_type = content_type_for(served.body, path);
        return served;
    }
    return std::unexpected(fmt::format("asset not found: {}", key));
}

}  // namespace vantrix::app
