#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The head of one HTTP/1.x request as the loopback transport reads it: the request line and
// the header fields, already bounded in size by the reader.
namespace vantrix::shell {

struct RequestHead {
    std::string method;
    std::string target;                                        // as sent: path, then an optional query
    int minor_version = 1;                                     // HTTP/1.<minor>
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed

    // The one value of a header; nothing when it is missing or given more than once.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    std::size_t count(std::string_view lower_name) const;
    // The target's path, without the query.
    std::string_view path() const;
    // A query parameter, percent-decoded ("+" as a blank); nothing when it is missing.
    std::optional<std::string> query_param(std::string_view name) const;
    // Whether the connection stays open after the answer.
    bool keep_alive() const;
};

// Parses the head up to and including its empty line. The error is a short reason (400).
std::expected<RequestHead, std::string> parse_request_head(std::string_view text, std::size_t max_headers);

// Whether a Host header value names this machine's loopback: "localhost" (any letter case), a
// dotted IPv4 address of 127.0.0.0/8 in its plain form (four decimal parts of 0 to 255, no
// leading zeros) or "[::1]", each with no port or with a port of 1 to 65535 in decimal. The port
// may be any: a tunnel (`ssh -L 8080:127.0.0.1:<port>`) brings the page in under its own. Any
// other name, a userinfo part, a name that merely begins with a loopback one, an empty value or
// a bad port is refused, so no page of another site that a name was pointed at can reach here.
bool is_loopback_host(std::string_view host);

// A Content-Length value: decimal digits only, no sign, no blanks, no overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace vantrix::shell
