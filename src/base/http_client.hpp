#pragma once

#include "base/env_lookup.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The HTTP client profile of the network commands, on libcurl. Each command builds its own
// client for its one call and drops it afterwards, so no connection, cookie or cache
// outlives the call.
//
// Profile: only http and https; redirects followed up to kMaxRedirects times by this code
// (so the Authorization header is never carried to another host, and 301/302/303 turn a
// POST into a GET without its body); proxies from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
// NO_PROXY in either case, never for loopback; the system's trusted certificates; curl's
// default "Accept: */*" unless a request sets its own; no compression asked for. The total
// time-out bounds the whole exchange, body and redirects included; a profile may also end an
// exchange that has stalled (see StallLimit).
namespace vantrix::core::http {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
inline constexpr int kMaxRedirects = 10;

// An exchange stalls when, over the last `window`, fewer than `window` × `min_bytes_per_second`
// bytes moved either way (at least one byte: with 0 the bound is "nothing at all"). It is
// watched from the moment a request is sent, so a silent server or a hung connection ends the
// same way as a body that stops arriving; each redirect hop starts its window afresh. The check
// runs when the HTTP library reports progress, which it does at least about once a second
// while nothing moves, so a stall is noticed within about a second after its window.
struct StallLimit {
    std::chrono::milliseconds window{0};
    std::uint64_t min_bytes_per_second = 0;
};

struct ClientConfig {
    std::chrono::milliseconds total_timeout{0};
    std::optional<StallLimit> stall;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::string> user_agent;
    // Where the proxy variables are read; the process environment unless a test injects one.
    EnvLookup env = process_env;
};

// A profile with the browser User-Agent when `browser_agent` is set, else none.
ClientConfig make_profile(std::chrono::milliseconds total_timeout,
                          std::optional<std::chrono::milliseconds> connect_timeout, bool browser_agent);

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;  // sent in this order
    std::string body;
};

// The final response's status line and the headers the commands look at.
struct ResponseHead {
    int status = 0;
    std::optional<std::uint64_t> content_length;
    std::string content_type;
    std::string url;  // after redirects
};

enum class ErrorKind {
    builder,   // the request could not be formed (bad address, scheme, header value)
    send,      // no response head: connection, TLS, time-out before the head
    redirect,  // too many redirects or an unusable Location
    body,      // the body could not be read to its end (the total time-out included)
    aborted,   // a handler of the caller stopped the body
    stalled,   // the profile's StallLimit was reached, before or after the head
};

struct Error {
    ErrorKind kind = ErrorKind::send;
    std::string message;
};

// Answers whether the body is to be read.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Answers false to stop the transfer (the exchange then fails with ErrorKind::aborted).
using ChunkHandler = std::function<bool(std::string_view)>;

struct Response {
    ResponseHead head;
    std::string body;
    std::optional<Error> body_error;  // set when the body could not be read whole
};

class Client {
public:
    // Fails with the client's error text when libcurl cannot give a handle.
    static std::expected<Client, std::string> build(ClientConfig config);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    const ClientConfig& config() const;

    // Sends the request, following redirects, and calls `on_head` once with the final
    // response head; when it answers true the body is streamed to `on_chunk`.
    std::expected<void, Error> exchange(const Request& request, const HeadHandler& on_head,
                                        const ChunkHandler& on_chunk);

    // Sends and reads the whole body. Failures before the head are the unexpected value;
    // a failure while reading the body is kept in `body_error` with what arrived.
    std::expected<Response, Error> fetch(const Request& request);

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

inline bool is_success(int status) { return status >= 200 && status <= 299; }

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status);

// The body as text in the charset its Content-Type names (UTF-8 when none or an unknown
// one); undecodable bytes become U+FFFD and a leading byte-order mark is dropped.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

// The proxy for one address as the profile picks it ("" for none).
std::string proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env);

}  // namespace vantrix::core::http
