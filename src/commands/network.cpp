/*
 * Implements the network commands: a speed probe over a list of addresses, a streamed file
 * download with an optional SHA-256 check, a manifest fetch, a local file digest and an API-key
 * check. Each command reads its arguments, builds an HTTP client from a profile made by a small
 * helper, and turns the result or the error text into a command result. Progress and log lines go
 * out through the context's event sink while the work runs. The speed probe gives every address
 * and attempt one shared deadline, so later addresses get only the time earlier ones left.
 */
#include "commands/network.hpp"

#include "base/digest.hpp"
#include "base/http_download.hpp"
#include "bridge/context.hpp"
#include "commands/cli_text.hpp"
#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <thread>

namespace vantrix::commands::network {
namespace {

namespace http = core::http;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Each address gets at most this many tries, and only the second try is preceded by a pause.
constexpr int kSpeedAttempts = 2;
constexpr milliseconds kSpeedConnectTimeout = seconds(10);
// When the body took less than this, the rate is taken over the time since the request started, so
// a near-instant body does not give an inflated speed.
constexpr double kSmallDurationSeconds = 0.01;
constexpr std::string_view kSpeedLogPrefix = "[测速] ";

constexpr milliseconds kManifestTimeout = seconds(15);
constexpr milliseconds kApiKeyTimeout = seconds(30);

// Bytes read per step while hashing; the buffer is a local array, so this many bytes sit on the
// stack.
constexpr std::size_t kHashBlockBytes = 64 * 1024;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;
// Longer than any real wait, short enough that a deadline never overflows the clock.
constexpr std::uint64_t kMaxTimeoutMs = 365ULL * 24 * 3600 * 1000;

// Errors of these kinds come before any response head, so the head callback never ran and the
// status is still zero; callers use this to tell a connection failure from a failed body read.
bool is_before_head(http::ErrorKind kind) {
    return kind == http::ErrorKind::builder || kind == http::ErrorKind::send || kind == http::ErrorKind::redirect;
}

// Puts the probe's tag in front of every speed-probe log line before emitting it.
template <typename... A>
void speed_log(bridge::EventSink& events, fmt::format_string<A...> f, A&&... a) {
    bridge::emit_log(events, fmt::format("{}{}", kSpeedLogPrefix, fmt::format(f, std::forward<A>(a)...)));
}

// Two attempts at one address; a measured speed or a non-2xx status ends it at once.
std::expected<bridge::SpeedTestResult, std::string> probe_url_speed(bridge::EventSink& events, const std::string& url,
                                                                    std::uint64_t timeout_ms,
                                                                    std::uint64_t sample_bytes,
                                                                    const SpeedProbeOptions& options,
                                                                    Clock::time_point deadline) {
    for (int k = 0; k < kSpeedAttempts; ++k) {
        // The pause comes before the retry, so a failed final try returns without waiting.
        if (k == 1) {
            speed_log(events, "第{}次重试...", 2);
            std::this_thread::sleep_for(options.retry_pause);
        }
        // Time left under the shared deadline; once it is used up no further attempt starts.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // The attempt timeout is the smallest of the caller's timeout, the one-year cap and the
        // time left: 20000 ms asked with 7500 ms left gives 7500 ms.
        const auto attempt_ms = std::min({timeout_ms, kMaxTimeoutMs, static_cast<std::uint64_t>(left)});
        // A new client is built for each attempt because its timeout differs each time; a build
        // error ends this address at once instead of counting as a failed try.
        auto profile = http::make_profile(milliseconds(attempt_ms), kSpeedConnectTimeout, true);
        profile.env = options.env;
        auto client = http::Client::build(std::move(profile));
        if (!client) return std::unexpected(client.error());

        http::Request request;
        request.url = url;
        request.headers = {{"Accept", "*/*"},
                           {"Accept-Encoding", "identity"},
                           {"Range", fmt::format("bytes=0-{}", sample_bytes == 0 ? 0 : sample_bytes - 1)}};
        const auto start = Clock::now();
        Clock::time_point body_start;
        std::uint64_t latency_ms = 0;
        int status = 0;
        std::uint64_t received = 0;
        auto result = client->exchange(
            request,
            [&](const http::ResponseHead& head) {
                // Latency is the time to the response head, counted from just before the exchange.
                latency_ms =
                    static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
                status = head.status;
                speed_log(events, "HTTP {} | Content-Length: {} | 延迟: {}ms", head.status,
                          head.content_length.value_or(0), latency_ms);
                // The body clock starts at the head, so body time leaves out connection and server
                // delay.
                body_start = Clock::now();
                return http::is_success(head.status);
            },
            [&](std::string_view chunk) {
                // Only the size matters, so the sample is counted rather than kept.
                received += chunk.size();
                return true;
            });
        // A failure before the head is logged and retried; the status is still zero here, so this
        // test must stay ahead of the status test below.
        if (!result && is_before_head(result.error().kind)) {
            speed_log(events, "attempt {} 连接失败: {}", k + 1, result.error().message);
            continue;
        }
        // A non-2xx reply still shows the address answers, so it returns reachable with zero speed
        // and no retry; a 416 reply to the Range header, for instance, ends up here.
        if (!http::is_success(status)) return bridge::SpeedTestResult{true, 0, latency_ms};
        // Reaching this point means a 2xx head arrived but the body read failed, so that attempt
        // is retried.
        if (!result) {
            speed_log(events, "attempt {} 读取body失败: {}", k + 1, result.error().message);
            continue;
        }
        const auto now = Clock::now();
        const double body_s = http::seconds_between(body_start, now);
        const double total_s = http::seconds_between(start, now);
        speed_log(events, "下载 {} bytes 耗时 {:.3f}s (纯下载), 总耗时 {:.3f}s", received, body_s, total_s);
        // An empty 2xx body gives no rate, so it counts as a failed attempt.
        if (received == 0) continue;
        const double s = body_s >= kSmallDurationSeconds ? body_s : http::seconds_between(start, Clock::now());
        // Speed in KB/s: 65536 bytes over 0.5 s gives 65536 / 1024 / 0.5 = 128 KB/s.
        const double speed = static_cast<double>(received) / 1024.0 / s;
        speed_log(events, "计算速度: {:.1f} KB/s ({:.2f} MB/s)", speed, speed / 1024.0);
        return bridge::SpeedTestResult{true, speed, latency_ms};
    }
    // Both attempts failed or the deadline ran out: unreachable, with zero speed and zero latency.
    return bridge::SpeedTestResult{false, 0, 0};
}

std::string request_failure(std::string_view label, const http::Error& e) {
    return fmt::format("{}{}", label, e.message);
}

}  // namespace

// ---- route speed probe ------------------------------------------------------------------

bridge::SpeedTestResult probe_routes(bridge::EventSink& events, const std::vector<std::string>& urls,
                                     std::uint64_t timeout_ms, std::uint64_t sample_bytes,
                                     const SpeedProbeOptions& options) {
    // Holds the latest result that was reachable but had zero speed, so a later such address
    // overwrites an earlier one; if none answered, the default-built result is returned.
    bridge::SpeedTestResult kept;
    const auto deadline = Clock::now() + options.total_limit;
    // Only the first max_addresses are tried: five addresses with a limit of three test the first
    // three.
    const std::size_t count = std::min(urls.size(), options.max_addresses);
    if (count < urls.size()) speed_log(events, "地址过多: 共 {} 个，只测试前 {} 个", urls.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        // Checked here too, so that no address is logged and started after time has run out;
        // probe_url_speed checks again before each attempt.
        if (Clock::now() >= deadline) {
            speed_log(events, "测速已用满 {} 秒，其余地址不再测试",
                      std::chrono::duration_cast<seconds>(options.total_limit).count());
            break;
        }
        speed_log(events, "{} #{}: {}", i == 0 ? "主URL" : "备选URL", i + 1, urls[i]);
        auto r = probe_url_speed(events, urls[i], timeout_ms, sample_bytes, options, deadline);
        // A client build error skips to the next address instead of failing the whole command.
        if (!r) {
            speed_log(events, "错误: {}", r.error());
            continue;
        }
        speed_log(events, "结果: reachable={}, speed={:.1f} KB/s, latency={}ms", r->reachable, r->speed_kbps,
                  r->latency_ms);
        // The first address with a measured speed wins, and the remaining addresses are not tried.
        if (r->speed_kbps > 0) return *r;
        if (r->reachable) kept = *r;
    }
    return kept;
}

bridge::CommandResult test_network_speed(const bridge::Args& args, bridge::Context& ctx) {
    // The primary url always comes first, so it is the one logged as the main address, and the
    // fallbacks follow in the order given.
    std::vector<std::string> urls{args.text("url")};
    if (auto more = args.opt_text_list("fallbackUrls")) urls.insert(urls.end(), more->begin(), more->end());
    // The options argument is left out here, so its default applies.
    return bridge::to_json(probe_routes(ctx.events, urls, args.u64("timeoutMs"), args.u64("sampleBytes")));
}

// ---- streamed download ------------------------------------------------------------------

http::ClientConfig download_profile() { return http::download_client_profile(); }

bridge::ProgressPayload download_progress(std::uint32_t step, std::uint64_t bytes, std::uint64_t expected,
                                          double elapsed) {
    // Percent and KB/s, each zero when its divisor is zero: 5 MiB of an expected 10 MiB after 2 s
    // gives 50% and 2560 KB/s.
    const auto b = static_cast<double>(bytes);
    return {step, expected != 0 ? b / static_cast<double>(expected) * 100.0 : 0.0,
            elapsed > 0 ? b / 1024.0 / elapsed : 0.0};
}

// Streams the body to dest_path and emits one progress event per tick, then checks the digest if
// one was given.
std::expected<bridge::DownloadResult, std::string> download_file(bridge::EventSink& events, const FileDownload& request,
                                                                 const http::ClientConfig& profile) {
    auto client = http::Client::build(profile);
    if (!client) return std::unexpected(client.error());
    bridge::emit_log(events, fmt::format("开始下载: {}", request.url));

    auto outcome = http::stream_to_file(*client, request.url, request.dest_path, [&](const http::DownloadTick& t) {
        // Elapsed time counts from the response head, so connection time does not lower the
        // reported rate.
        const double elapsed = http::seconds_between(t.times.head, t.now);
        bridge::emit(events, bridge::kProgressEvent,
                     bridge::to_json(download_progress(request.step, t.bytes, t.expected, elapsed)));
    });
    if (!outcome) {
        const auto& f = outcome.error();
        // Only the send, status and stalled stages get a prefixed message; any other stage passes
        // its cause through unchanged.
        switch (f.stage) {
            case http::DownloadStage::send: return std::unexpected(fmt::format("连接失败: {}", f.cause));
            case http::DownloadStage::status: return std::unexpected(fmt::format("HTTP 错误: {}", f.cause));
            case http::DownloadStage::stalled: return std::unexpected(fmt::format("下载中断: {}", f.cause));
            default: return std::unexpected(f.cause);
        }
    }
    if (request.sha256) {
        // Only the expected digest is lowercased, so an upper-case hex string still matches; the
        // computed digest is compared as it comes.
        if (outcome->sha256 == core::ascii_lower(*request.sha256)) {
            bridge::emit_log(events, "SHA256 校验通过 ✅");
        } else {
            const std::string text =
                fmt::format("SHA256 校验失败 ❌ 期望: {} 实际: {}", *request.sha256, outcome->sha256);
            bridge::emit_log(events, text);
            std::error_code ignored;
            // A file that fails the check is deleted; a failed delete is ignored, so the checksum
            // error is what gets reported.
            std::filesystem::remove(request.dest_path, ignored);
            return std::unexpected(text);
        }
    }
    const double elapsed = http::seconds_between(outcome->times.head, Clock::now());
    // Sizes use MiB: 20971520 bytes over 4 s logs 20.0 MB at 5.00 MB/s.
    const double size_mb = static_cast<double>(outcome->bytes) / kBytesPerMegabyte;
    bridge::emit_log(events, fmt::format("文件已保存: {} ({:.1f} MB, 平均 {:.2f} MB/s)", request.dest_path, size_mb,
                                         elapsed > 0 ? size_mb / elapsed : 0.0));
    return bridge::DownloadResult{true, request.dest_path, true};
}

bridge::CommandResult download_to_file(const bridge::Args& args, bridge::Context& ctx) {
    // The digest is optional, and when it is absent the download is not checked.
    FileDownload request{args.text("url"), args.text("destPath"), args.opt_text("sha256"), args.u32("step")};
    auto r = download_file(ctx.events, request, download_profile());
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::to_json(*r);
}

// ---- manifest ---------------------------------------------------------------------------

http::ClientConfig manifest_profile() { return http::make_profile(kManifestTimeout, std::nullopt, true); }

// Reads the whole body into memory, then decodes it to text using the response's content type.
std::expected<std::string, std::string> fetch_manifest(const std::string& url, const http::ClientConfig& profile) {
    auto client = http::Client::build(profile);
    if (!client) return std::unexpected(fmt::format("HTTP client error: {}", client.error()));
    http::Request request;
    request.url = url;
    http::ResponseHead head;
    std::string body;
    auto result = client->exchange(
        request,
        [&](const http::ResponseHead& h) {
            head = h;
            return http::is_success(h.status);
        },
        [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        });
    // The order matters: a failure before the head is reported first, because the head and its
    // status are unset then; a non-2xx status takes precedence over a body read error.
    if (!result && is_before_head(result.error().kind))
        return std::unexpected(request_failure("请求失败: ", result.error()));
    if (!http::is_success(head.status)) return std::unexpected(fmt::format("HTTP {}", http::status_text(head.status)));
    if (!result) return std::unexpected(request_failure("读取响应失败: ", result.error()));
    return http::decode_body_text(body, head.content_type);
}

bridge::CommandResult fetch_cdn_manifest(const bridge::Args& args, bridge::Context&) {
    auto r = fetch_manifest(args.text("url"), manifest_profile());
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::Json(std::move(*r));
}

// ---- local file digest ------------------------------------------------------------------

std::expected<bridge::HashCheckResult, std::string> check_file_hash(const std::string& path,
                                                                    const std::string& expected_sha256) {
    std::error_code ec;
    // A missing path, or one whose status cannot be read, is not an error: it gives both flags
    // false and no digest.
    if (const auto found = std::filesystem::status(path, ec); ec || !std::filesystem::exists(found))
        return bridge::HashCheckResult{false, false, std::nullopt};

    // The open never waits at a named pipe; a folder or anything else but a regular file is refused.
    auto file = platform::File::open_regular(path);
    if (!file) return std::unexpected(fmt::format("打开文件失败: {}", file.error().message));

    core::Sha256 digest;
    std::array<char, kHashBlockBytes> block;
    for (;;) {
        // Reads until a read returns zero bytes; any read error aborts without returning a partial
        // digest.
        const auto n = file->read(block.data(), block.size());
        if (!n) return std::unexpected(fmt::format("读取文件失败: {}", n.error().message));
        if (*n == 0) break;
        digest.update(block.data(), *n);
    }
    std::string local = digest.finish_hex();
    // Only the expected value is lowercased; the computed hex is compared as it comes.
    const bool match = local == core::ascii_lower(expected_sha256);
    return bridge::HashCheckResult{true, match, std::move(local)};
}

bridge::CommandResult verify_local_file_hash(const bridge::Args& args, bridge::Context&) {
    auto r = check_file_hash(args.text("filePath"), args.text("expectedSha256"));
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::to_json(*r);
}

// ---- API-key probe ----------------------------------------------------------------------

http::ClientConfig api_key_profile() { return http::make_profile(kApiKeyTimeout, std::nullopt, false); }

std::string api_key_request_body(const std::string& model_id) {
    // Members in byte order, written compactly, as the providers' examples have them.
    bridge::Json message = bridge::Json::object();
    message["content"] = "Hi";
    message["role"] = "user";
    bridge::Json body = bridge::Json::object();
    // A five-token limit keeps the test reply short.
    body["max_tokens"] = 5;
    body["messages"] = bridge::Json::array({message});
    body["model"] = model_id;
    body["stream"] = false;
    return bridge::to_json_text(body);
}

std::string utf8_excerpt(const std::string& text, std::size_t max_bytes) {
    return std::string(platform::utf8_prefix(text, max_bytes));
}

// POSTs a minimal chat request and returns a success text for any 2xx reply, or else an error
// carrying a masked excerpt of the body.
std::expected<std::string, std::string> probe_api_key(const std::string& base_url, const std::string& api_key,
                                                      const std::string& model_id, const http::ClientConfig& profile) {
    auto client = http::Client::build(profile);
    if (!client) return std::unexpected(fmt::format("HTTP client error: {}", client.error()));
    std::string_view base = base_url;
    while (base.ends_with('/')) base.remove_suffix(1);

    http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/chat/completions", base);
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", fmt::format("Bearer {}", api_key)}};
    // Serialising can throw, and the exception becomes an error result instead of leaving the
    // command.
    try {
        request.body = api_key_request_body(model_id);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("JSON 序列化错误: {}", e.what()));
    }
    auto response = client->fetch(request);
    // The key is masked out of the transport error text before that text is returned.
    if (!response) return std::unexpected(cli::mask_secret(request_failure("请求失败: ", response.error()), api_key));

    const int status = response->head.status;
    // Any 2xx counts as a valid key, and the body is not read.
    if (http::is_success(status)) return fmt::format("API 验证成功 (HTTP {})", status);
    // An unreadable body leaves the excerpt empty; the status still decides. Some providers echo
    // the key they refused: it is masked before the excerpt is cut, so no part of it is shown.
    const std::string text =
        response->body_error ? std::string() : http::decode_body_text(response->body, response->head.content_type);
    const std::string excerpt = utf8_excerpt(cli::mask_secret(text, api_key));
    // 401 and 403 are reported as an invalid or expired key; every other status, such as 429 or
    // 500, is reported as a general failure.
    if (status == 401 || status == 403)
        return std::unexpected(fmt::format("API Key 无效或已过期 (HTTP {}): {}", status, excerpt));
    return std::unexpected(fmt::format("API 请求失败 (HTTP {}): {}", status, excerpt));
}

bridge::CommandResult verify_api_key(const bridge::Args& args, bridge::Context&) {
    auto r = probe_api_key(args.text("baseUrl"), args.text("apiKey"), args.text("modelId"), api_key_profile());
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::Json(std::move(*r));
}

}  // namespace vantrix::commands::network
