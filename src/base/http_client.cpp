/*
 * An HTTP client over libcurl that performs one request, follows redirects itself and streams the
 * answer to the caller's callbacks. exchange first validates the request. For each hop it then
 * resets the single easy handle and sets the proxy taken from the environment, what remains of one
 * overall deadline, and the header, body and progress callbacks, which all share one Hop record.
 * The header callback gathers each header block and either notes a redirect or hands the final
 * head to the caller; the body callback passes the chunks on; the progress callback feeds a
 * StallWatch. Afterwards exchange sorts the outcome into stalled, redirect, send, aborted and body
 * errors. Helpers also decode a body to UTF-8 and pick a proxy.
 */
#include "base/http_client.hpp"

#include "base/digest.hpp"
#include "platform/utf8.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>

namespace vantrix::core::http {
namespace {

using Clock = std::chrono::steady_clock;

// Large receive buffers keep the per-chunk overhead low on fast links (libcurl's maximum).
constexpr long kReceiveBufferBytes = 512L * 1024;
// A stall window is sampled this many times, so its check costs the same however often the
// library reports progress.
constexpr int kStallSamplesPerWindow = 16;
// Reported when libcurl answers success although no final head was ever completed.
constexpr std::string_view kClosedInHead = "the server closed the connection before the end of the response head";

// curl_global_init runs once per process, before Client::build creates the first handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Case-insensitive comparison of ASCII names, used for header names and the charset parameter.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// ---- addresses --------------------------------------------------------------------------

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Answers an empty string when the part is absent or cannot be read. The copy that libcurl
// allocates is freed here.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

struct ParsedUrl {
    std::string text;    // normalised, as sent
    std::string scheme;  // lower case
    std::string host;    // lower case; IPv6 in brackets
    std::string port;    // explicit or the scheme's default
};

std::expected<ParsedUrl, std::string> parse_url(const std::string& text, CURLU* base = nullptr) {
    UrlHandle u(base ? curl_url_dup(base) : curl_url());
    if (!u) return std::unexpected(std::string("out of memory"));
    const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    ParsedUrl p;
    p.text = url_part(u.get(), CURLUPART_URL);
    p.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME));
    p.host = ascii_lower(url_part(u.get(), CURLUPART_HOST));
    p.port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (p.scheme != "http" && p.scheme != "https") return std::unexpected(std::string("URL scheme is not allowed"));
    if (p.host.empty()) return std::unexpected(std::string("empty host"));
    return p;
}

// Resolves a Location value against the address it came from.
std::expected<ParsedUrl, std::string> resolve_location(const std::string& from, const std::string& location) {
    UrlHandle base(curl_url());
    if (!base || curl_url_set(base.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK)
        return std::unexpected(std::string("bad base address"));
    // The hop's own URL is the base, so a Location of "/next" keeps that URL's scheme, host and
    // port.
    return parse_url(location, base.get());
}

// ---- proxies ----------------------------------------------------------------------------

std::string unbracket(std::string_view host) {
    // Only a host that is fully bracketed loses its brackets: "[::1]" gives "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

// A dotted-quad IPv4 address, in host byte order.
std::optional<std::uint32_t> ipv4_of(const std::string& text) {
    asio::error_code ec;
    const auto a = asio::ip::make_address_v4(text, ec);
    if (ec) return std::nullopt;
    return a.to_uint();
}

// Loopback hosts are "localhost", any name ending in ".localhost", any 127.x.y.z address and the
// IPv6 loopback. proxy_for never sends these through a proxy.
bool is_loopback_host(std::string_view host_in) {
    const std::string host = ascii_lower(unbracket(host_in));
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (const auto v4 = ipv4_of(host)) return (*v4 >> 24) == 127;
    // A bare address: asio would also take a "%zone" suffix.
    if (host.find('%') != std::string::npos) return false;
    asio::error_code ec;
    const auto v6 = asio::ip::make_address_v6(host, ec);
    return !ec && v6.is_loopback();
}

// One NO_PROXY entry: "*", an IP address, an IPv4 network in CIDR form, or a domain that
// also covers its subdomains (with or without a leading dot).
bool no_proxy_entry_matches(std::string_view entry_in, const std::string& host) {
    const std::string entry = ascii_lower(trim(entry_in));
    if (entry.empty()) return false;
    if (entry == "*") return true;
    const std::string bare = unbracket(host);
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
        int bits = -1;
        const std::string len = entry.substr(slash + 1);
        std::from_chars(len.data(), len.data() + len.size(), bits);
        if (bits < 0 || bits > 32) return false;
        const auto net = ipv4_of(entry.substr(0, slash));
        const auto addr = ipv4_of(bare);
        if (!net || !addr) return false;
        // Zero bits is handled apart because shifting a 32-bit value by 32 is undefined. Its mask
        // of 0 matches every IPv4 host.
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (*net & mask) == (*addr & mask);
    }
    const std::string name = unbracket(entry);
    if (name == bare) return true;
    // Domain form: "corp.test" and ".corp.test" both match the host "corp.test" itself and
    // "a.corp.test". They do not match "xcorp.test", because the suffix has to start with the dot.
    const std::string dotted = name.starts_with('.') ? name : "." + name;
    if (dotted.substr(1) == bare) return true;
    return bare.size() > dotted.size() && bare.ends_with(dotted);
}

// The upper-case name is tried before the lower-case one. A value that is blank after trimming
// counts as unset, and a value that is used comes back trimmed.
std::optional<std::string> env_either_case(const EnvLookup& env, std::string_view upper_name) {
    for (const std::string& name : {std::string(upper_name), ascii_lower(upper_name)})
        if (auto v = env(name); v && !trim(*v).empty()) return std::string(trim(*v));
    return std::nullopt;
}

// ---- reading the body as text -----------------------------------------------------------

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// Converts into a 4096-byte buffer in rounds, appending each round's output before looking at the
// error. E2BIG only means the buffer filled, so the loop goes on. A byte that does not decode
// becomes U+FFFD, is skipped, and the shift state is reset. A sequence cut off at the end becomes
// a single U+FFFD and ends the loop.
std::string decode_with_iconv(iconv_t cd, std::string_view in) {
    std::string out;
    char buffer[4096];
    auto* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    while (src_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        out += kReplacementUtf8;
        if (errno == EINVAL) break;  // a sequence cut off at the end
        ++src, --src_left;           // EILSEQ: skip the byte that does not decode
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Takes the charset parameter from a Content-Type header, in lower case and without quotes:
// `text/html; Charset="Shift_JIS"` gives "shift_jis". Text before the first ';' is never read as a
// parameter, and a header with no charset gives an empty string.
std::string charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        content_type.remove_prefix(pos + 1);
        const std::size_t next = content_type.find(';');
        std::string_view param = trim(content_type.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim(param.substr(0, eq)), "charset")) {
            std::string_view value = trim(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return ascii_lower(trim(value));
        }
        pos = next;
    }
    return {};
}

// Common labels mapped the way browsers read them; other names are tried as iconv knows them.
std::string iconv_name_for(const std::string& label) {
    // Example: "iso-8859-1" opens as WINDOWS-1252, while "koi8-r" goes to iconv unchanged.
    static const std::pair<const char*, const char*> kAliases[] = {
        {"iso-8859-1", "WINDOWS-1252"}, {"latin1", "WINDOWS-1252"}, {"us-ascii", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},      {"gb2312", "GBK"},          {"x-gbk", "GBK"},
        {"big5", "BIG5-HKSCS"},         {"utf-16", "UTF-16LE"},     {"sjis", "SHIFT_JIS"},
    };
    for (const auto& [from, to] : kAliases)
        if (label == from) return to;
    return label;
}

// ---- stalls -----------------------------------------------------------------------------

// Watches one hop: the bytes moved so far, sampled now and then, and whether fewer than the
// limit's share moved over the last whole window.
class StallWatch {
public:
    // The first sample is the start time with zero bytes moved, so no stall can be reported before
    // one whole window has passed.
    StallWatch(const StallLimit& limit, Clock::time_point start) : limit_(limit) { samples_.push_back({start, 0}); }

    // Called from the progress callback with the running byte count. Example: a 10 s window at
    // 1000 bytes/s needs 10000 bytes per window, and samples are taken at most every 625 ms. At 12
    // s, if the newest sample at or before 2 s shows 50000 bytes and moved is 55000, only 5000
    // bytes moved in the window and the hop counts as stalled.
    bool stalled(Clock::time_point now, std::uint64_t moved) {
        const auto window_start = now - limit_.window;
        // The newest sample at or before the window's start stays first.
        while (samples_.size() > 1 && samples_[1].at <= window_start) samples_.pop_front();
        if (samples_.front().at <= window_start && moved - samples_.front().moved < least_per_window()) return true;
        if (now - samples_.back().at >= limit_.window / kStallSamplesPerWindow) samples_.push_back({now, moved});
        return false;
    }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t moved;
    };
    // The byte quota of one window. It is at least 1, so even a zero rate reports a window in
    // which nothing moved at all.
    std::uint64_t least_per_window() const {
        const double seconds = std::chrono::duration<double>(limit_.window).count();
        const auto bytes = static_cast<std::uint64_t>(static_cast<double>(limit_.min_bytes_per_second) * seconds);
        return std::max<std::uint64_t>(1, bytes);
    }

    StallLimit limit_;
    std::deque<Sample> samples_;
};

// ---- the exchange -----------------------------------------------------------------------

bool valid_header_name(std::string_view name) {
    // A name must be printable ASCII other than space and the listed separators. An empty name is
    // refused.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && !std::strchr("()<>@,;:\\\"/[]?={}", c);
    });
}

// Control characters other than tab, and DEL, are refused, so a value cannot carry CR or LF into
// another header line.
bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// Everything one hop shares between exchange and the three libcurl callbacks, which each get it as
// their user pointer.
struct Hop {
    const HeadHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;
    std::string url;
    int status = 0;
    std::vector<Header> headers;  // of the current header block
    bool head_done = false;
    bool stopped_at_head = false;  // the caller did not want the body
    bool chunk_aborted = false;
    // Set from Location when a followed redirect ends its header block; exchange then starts the
    // next hop with it.
    std::optional<std::string> redirect_to;
    std::uint64_t header_bytes = 0;  // header lines count as bytes moved for the stall watch
    std::optional<StallWatch> stall_watch;
    bool stalled = false;
};

// 304 and all other 3xx answers are handed to the caller as final heads.
bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return &h.value;
    return nullptr;
}

// Content-Length is used only when Transfer-Encoding is not chunked and the whole value parses as
// a number. "12abc" parses 12 but stops early, so content_length stays unset.
ResponseHead make_head(const Hop& hop) {
    ResponseHead head;
    head.status = hop.status;
    head.url = hop.url;
    if (const auto* ct = find_header(hop.headers, "Content-Type")) head.content_type = *ct;
    const auto* te = find_header(hop.headers, "Transfer-Encoding");
    const bool chunked = te && ascii_lower(*te).find("chunked") != std::string::npos;
    if (const auto* cl = find_header(hop.headers, "Content-Length"); cl && !chunked) {
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
        if (ec == std::errc() && end == cl->data() + cl->size()) head.content_length = n;
    }
    return head;
}

// Ends the current header block: skips interim answers, notes a redirect to follow, or
// hands the final head to the caller. Answers false to stop the transfer.
bool end_header_block(Hop& hop) {
    // 1xx answers such as 100 Continue are dropped, and the next header block is awaited.
    if (hop.status >= 100 && hop.status < 200) {
        hop.headers.clear();
        return true;
    }
    if (is_followed_redirect(hop.status)) {
        // A redirect without a Location header falls through and is handed to the caller like any
        // final answer.
        if (const auto* location = find_header(hop.headers, "Location")) {
            hop.redirect_to = *location;
            // Answering false makes on_header_line return 0, and libcurl then aborts this
            // transfer. exchange sees redirect_to afterwards.
            return false;
        }
    }
    hop.head_done = true;
    // The caller's head handler can decline the body. stopped_at_head lets exchange count the
    // abort that follows as success.
    if (!(*hop.on_head)(make_head(hop))) {
        hop.stopped_at_head = true;
        return false;
    }
    return true;
}

// libcurl calls this once for each header line, including the status lines of interim and redirect
// answers. Each status line starts a new block and resets status and headers.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t n = size * count;
    hop.header_bytes += n;
    // Lines after the final head are trailers: they count for the stall watch but are not parsed.
    if (hop.head_done) return n;  // trailers
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        hop.headers.clear();
        hop.status = 0;
        const std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            // Reads the three characters after the first space, so "HTTP/1.1 302 Found" and
            // "HTTP/2 302" both give 302. A code that does not parse leaves status at 0.
            const std::string_view code = line.substr(sp + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), hop.status);
        }
        return n;
    }
    if (line.empty()) return end_header_block(hop) ? n : 0;
    const std::size_t colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon != std::string_view::npos)
        hop.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return n;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t n = size * count;
    // Body bytes that arrive before the head has been delivered are refused, which aborts the
    // transfer.
    if (!hop.head_done) return 0;
    if (!(*hop.on_chunk)(std::string_view(data, n))) {
        hop.chunk_aborted = true;
        return 0;
    }
    return n;
}

// Header bytes are added to the download and upload counts, so a head that arrives slowly still
// counts as progress.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& hop = *static_cast<Hop*>(user);
    const auto moved = static_cast<std::uint64_t>(std::max<curl_off_t>(0, dlnow)) +
                       static_cast<std::uint64_t>(std::max<curl_off_t>(0, ulnow)) + hop.header_bytes;
    if (!hop.stall_watch || !hop.stall_watch->stalled(Clock::now(), moved)) return 0;
    hop.stalled = true;
    return 1;  // ends the transfer
}

// Owns the libcurl header list. When allocation fails, add leaves the list as it was and answers
// false.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// Builds messages such as "error sending request for url (U): cause". An empty cause adds nothing
// after the URL.
std::string with_url(std::string_view phrase, const std::string& url, std::string_view cause) {
    std::string out = fmt::format("{} for url ({})", phrase, url);
    if (!cause.empty()) out += fmt::format(": {}", cause);
    return out;
}

}  // namespace

// Sets only the timeouts and, when asked, the browser user agent; every other field keeps its
// default.
ClientConfig make_profile(std::chrono::milliseconds total_timeout,
                          std::optional<std::chrono::milliseconds> connect_timeout, bool browser_agent) {
    ClientConfig c;
    c.total_timeout = total_timeout;
    c.connect_timeout = connect_timeout;
    if (browser_agent) c.user_agent = std::string(kBrowserUserAgent);
    return c;
}

// The configuration and the single easy handle that every exchange of this client reuses. The
// handle is freed together with the Impl.
struct Client::Impl {
    ClientConfig config;
    CURL* curl = nullptr;
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const ClientConfig& Client::config() const { return impl_->config; }

// Fails only when libcurl cannot create a handle.
std::expected<Client, std::string> Client::build(ClientConfig config) {
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->curl = curl_easy_init();
    if (!impl->curl) return std::unexpected(std::string("builder error: the HTTP library could not start a client"));
    return Client(std::move(impl));
}

std::expected<void, Error> Client::exchange(const Request& request, const HeadHandler& on_head,
                                            const ChunkHandler& on_chunk) {
    const ClientConfig& cfg = impl_->config;
    CURL* curl = impl_->curl;
    // One deadline covers all hops, and each hop gets only what is left of total_timeout.
    const auto deadline = Clock::now() + cfg.total_timeout;

    // Header names and values are checked before anything is sent, so a bad header gives a builder
    // error and no request goes out.
    for (const auto& h : request.headers) {
        if (!valid_header_name(h.name))
            return std::unexpected(Error{ErrorKind::builder, "builder error: invalid header name"});
        if (!valid_header_value(h.value))
            return std::unexpected(
                Error{ErrorKind::builder, fmt::format("builder error: invalid value for header {}", h.name)});
    }
    auto first = parse_url(request.url);
    if (!first) return std::unexpected(Error{ErrorKind::builder, fmt::format("builder error: {}", first.error())});

    ParsedUrl url = std::move(*first);
    std::string method = request.method;
    std::string body = request.body;
    std::vector<Header> headers = request.headers;

    // Each pass is one hop. A redirect updates url, method, body and headers and goes round again.
    for (int redirects = 0;; ++redirects) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A total_timeout of zero or less fails at once with the timeout message, and so does a
        // deadline that earlier hops have used up.
        if (cfg.total_timeout.count() <= 0 || remaining.count() <= 0)
            return std::unexpected(
                Error{ErrorKind::send, with_url("error sending request", url.text, "operation timed out")});

        Hop hop;
        hop.on_head = &on_head;
        hop.on_chunk = &on_chunk;
        hop.url = url.text;
        HeaderList list;
        for (const auto& h : headers)
            if (!list.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
                return std::unexpected(Error{ErrorKind::builder, "builder error: out of memory"});
        if (!body.empty()) list.add("Expect:");  // send the body at once, never wait for 100-continue

        char errbuf[CURL_ERROR_SIZE] = {};
        // The proxy is set even when the string is empty, so libcurl uses no proxy instead of
        // reading the environment on its own.
        const std::string proxy = proxy_for(url.scheme, url.host, cfg.env);
        // The reset clears every option of the previous hop, so each option this hop needs is set
        // again below.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.text.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here rather than by libcurl, so credentials can be stripped and
        // the method rewritten for each hop.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not ours
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        // At least 1 ms, since libcurl reads 0 as no timeout. Example: with a 30 s total and 29.5
        // s already used, this hop gets 500 ms.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));
        // The connect timeout never exceeds what is left of the total, and it is also at least 1
        // ms.
        if (cfg.connect_timeout)
            curl_easy_setopt(
                curl, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(std::max<long long>(1, std::min(cfg.connect_timeout->count(), remaining.count()))));
        if (cfg.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, cfg.user_agent->c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
        if (method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // libcurl does not copy POSTFIELDS, so body has to stay alive until perform returns.
            // It is a local of this call, so it does.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (!body.empty()) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            }
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_data);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
        if (cfg.stall && cfg.stall->window.count() > 0) {
            hop.stall_watch.emplace(*cfg.stall, Clock::now());
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
        }

        const CURLcode rc = curl_easy_perform(curl);
        // The list is freed at the end of this pass, so the handle must not keep pointing at it.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        // The text in the error buffer is preferred; libcurl's generic text for the code is used
        // when the buffer is empty.
        const std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));

        // Outcomes are checked in this order: stall, redirect, unfinished head, success, receiver
        // stop, body error. A stall wins even though libcurl reports it as an abort.
        if (hop.stalled) {
            const double window_s = std::chrono::duration<double>(cfg.stall->window).count();
            return std::unexpected(Error{
                ErrorKind::stalled,
                with_url("transfer stalled", url.text,
                         fmt::format("less than {} bytes/s for {:g} s", cfg.stall->min_bytes_per_second, window_s))});
        }
        if (hop.redirect_to) {
            // redirects counts the hops already followed, so this check refuses the one hop that
            // would go past kMaxRedirects.
            if (redirects + 1 > kMaxRedirects)
                return std::unexpected(
                    Error{ErrorKind::redirect, with_url("error following redirect", url.text, "too many redirects")});
            auto next = resolve_location(url.text, *hop.redirect_to);
            if (!next)
                return std::unexpected(
                    Error{ErrorKind::redirect, with_url("error following redirect", url.text, next.error())});
            // Credentials stay with the host they were meant for.
            if (next->host != url.host || next->port != url.port || next->scheme != url.scheme)
                std::erase_if(headers, [](const Header& h) {
                    return iequals(h.name, "Authorization") || iequals(h.name, "Cookie") ||
                           iequals(h.name, "Proxy-Authorization");
                });
            // A 301, 302 or 303 turns the request into a GET without a body, except that HEAD
            // stays HEAD. A 307 or 308 sends the same method and body again.
            if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
                body.clear();
                std::erase_if(headers, [](const Header& h) {
                    return iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length") ||
                           iequals(h.name, "Content-Encoding") || iequals(h.name, "Transfer-Encoding");
                });
                if (method != "GET" && method != "HEAD") method = "GET";
            }
            url = std::move(*next);
            continue;
        }
        // The transfer ended before a final head arrived: either a network failure, or libcurl's
        // success on a connection closed right after the status line.
        if (!hop.head_done) {
            // The library counts a connection closed after a status line as a whole answer and
            // has no cause to give ("No error").
            const std::string why = rc == CURLE_OK ? std::string(kClosedInHead) : cause;
            return std::unexpected(Error{ErrorKind::send, with_url("error sending request", url.text, why)});
        }
        // A declined body makes libcurl abort, but the caller asked for that, so it counts as
        // success.
        if (rc == CURLE_OK || hop.stopped_at_head) return {};
        // The chunk handler answered false, and the error carries no URL.
        if (hop.chunk_aborted) return std::unexpected(Error{ErrorKind::aborted, "stopped by the receiver"});
        return std::unexpected(Error{ErrorKind::body, with_url("request or response body error", url.text, cause)});
    }
}

// Gathers the whole answer in memory. A body error still yields the head and the bytes received so
// far, with the error kept in body_error; every other error is returned as it is.
std::expected<Response, Error> Client::fetch(const Request& request) {
    Response response;
    auto result = exchange(
        request,
        [&](const ResponseHead& head) {
            response.head = head;
            return true;
        },
        [&](std::string_view chunk) {
            response.body.append(chunk);
            return true;
        });
    if (!result) {
        if (result.error().kind != ErrorKind::body) return std::unexpected(std::move(result.error()));
        response.body_error = std::move(result.error());
    }
    return response;
}

// Answers "404 Not Found" for a known code and, for example, "599 <unknown status code>" for any
// other.
std::string status_text(int status) {
    static const std::pair<int, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return fmt::format("{} {}", status, phrase);
    return fmt::format("{} <unknown status code>", status);
}

// A label that names UTF-8, or no label at all, skips iconv. Other labels go through
// iconv_name_for, and when iconv does not know the name the bytes are read as lossy UTF-8 instead.
// The UTF-8 byte order mark is dropped only on that UTF-8 path.
std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
    const std::string label = charset_of(content_type);
    const bool utf8 = label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
    if (!utf8) {
        const iconv_t cd = iconv_open("UTF-8", iconv_name_for(label).c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            std::string out = decode_with_iconv(cd, bytes);
            iconv_close(cd);
            return out;
        }
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return platform::utf8_lossy(bytes);
}

// Answers a proxy URL, or an empty string for none. Loopback hosts never get a proxy. Otherwise
// each comma-separated NO_PROXY entry is tried first, then HTTPS_PROXY or HTTP_PROXY depending on
// the scheme, and finally ALL_PROXY. Example: for https to a.corp.test with NO_PROXY set to
// "corp.test", the answer is empty.
std::string proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env) {
    if (is_loopback_host(host)) return {};
    const std::string h = ascii_lower(host);
    if (auto no_proxy = env_either_case(env, "NO_PROXY")) {
        std::string_view list = *no_proxy;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            if (no_proxy_entry_matches(list.substr(0, comma), h)) return {};
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    const auto own = env_either_case(env, scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY");
    if (own) return *own;
    return env_either_case(env, "ALL_PROXY").value_or(std::string());
}

}  // namespace vantrix::core::http
