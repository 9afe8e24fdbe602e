/*
 * Streams one GET body into a file while hashing it with SHA-256, reporting throttled progress and
 * sorting any failure into a stage. stream_to_file drives Client::exchange with two handlers that
 * share its locals: the head handler refuses a non-2xx status and only then creates parent folders
 * and the file, and the chunk handler hands each chunk to BackgroundSha256, whose worker writes it
 * through OutputFile. Once the exchange returns, the digest is finished and the file closed before
 * any result is judged. A failure recorded by a handler outranks a digest error, which outranks
 * the client's error.
 */
#include "base/http_download.hpp"

#include "base/digest.hpp"
#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>

namespace vantrix::core::http {
namespace {

// The file the body goes to: created or emptied only once a 2xx head has arrived.
class OutputFile {
public:
    // The download replaces whatever else stands at the path (a link, a named pipe, a socket)
    // and never writes through it; an existing regular file is truncated, a folder refused.
    std::optional<std::string> create(const std::filesystem::path& path) {
        auto opened = platform::File::replace(path);
        if (!opened) return std::move(opened.error().message);
        file_ = std::move(*opened);
        return std::nullopt;
    }
    std::optional<std::string> write_all(std::string_view data) {
        if (auto written = file_.write_all(data); !written) return std::move(written.error().message);
        return std::nullopt;
    }
    // Assigning an empty File drops the open handle, so the written file is closed.
    void close() { file_ = platform::File(); }

private:
    platform::File file_;
};

}  // namespace

// The download profile has the overall limit, no connect time-out, the browser User-Agent and the
// download stall limit.
ClientConfig download_client_profile() {
    ClientConfig profile = make_profile(kDownloadOverallLimit, std::nullopt, true);
    profile.stall = kDownloadStall;
    return profile;
}

// For example, a 30 s window at 2048 B/s reads "30 秒… 2 KB/s", while 1000 B/s stays "1000 B/s". A
// rate of 0 uses the "no data at all" wording, and {:g} prints 1.5 s as 1.5.
std::string stall_text(const StallLimit& limit, const std::string& url) {
    const double seconds = std::chrono::duration<double>(limit.window).count();
    const std::uint64_t rate = limit.min_bytes_per_second;
    if (rate == 0) return fmt::format("连续 {:g} 秒没有收到任何数据，下载已停滞 ({})", seconds, url);
    const std::string least = rate % 1024 == 0 ? fmt::format("{} KB/s", rate / 1024) : fmt::format("{} B/s", rate);
    return fmt::format("连续 {:g} 秒收到的数据低于 {}，下载已停滞 ({})", seconds, least, url);
}

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::expected<DownloadOutcome, DownloadFailure> stream_to_file(
    Client& client, const std::string& url, const std::filesystem::path& dest,
    const std::function<void(const DownloadTick&)>& on_tick) {
    Request request;
    request.url = url;
    request.headers = {{"Accept", "*/*"}};

    std::optional<DownloadFailure> failure;
    OutputFile file;
    // The file is written and hashed on the digest's worker, so both overlap the transfer.
    BackgroundSha256 digest([&file](std::string_view block) { return file.write_all(block); });
    DownloadOutcome outcome;
    SteadyClock::time_point last_tick;

    // Each false answer records its own stage in `failure`, so the caller learns why the body was
    // skipped rather than receiving a generic exchange error.
    const auto on_head = [&](const ResponseHead& head) {
        if (!is_success(head.status)) {
            failure = DownloadFailure{DownloadStage::status, status_text(head.status)};
            return false;
        }
        // Without a Content-Length the expected size is 0.
        outcome.expected = head.content_length.value_or(0);
        outcome.times.head = SteadyClock::now();
        if (const auto parent = dest.parent_path(); !parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) {
                failure = DownloadFailure{DownloadStage::create_dir, platform::os_error_text(ec)};
                return false;
            }
        }
        if (auto err = file.create(dest)) {
            failure = DownloadFailure{DownloadStage::create_file, std::move(*err)};
            return false;
        }
        // Starting last_tick here delays the first progress tick by one kProgressInterval from
        // when the file opened.
        outcome.times.stream = last_tick = SteadyClock::now();
        return true;
    };
    const auto on_chunk = [&](std::string_view chunk) {
        // The update fails once the worker's write has failed, and the worker's message becomes
        // the write failure.
        if (!digest.update(chunk)) {
            failure = DownloadFailure{DownloadStage::write, digest.failure().value_or(std::string())};
            return false;
        }
        outcome.bytes += chunk.size();
        const auto now = SteadyClock::now();
        if (now - last_tick >= kProgressInterval) {
            on_tick(DownloadTick{outcome.bytes, outcome.expected, outcome.times, now});
            last_tick = now;
        }
        return true;
    };

    auto result = client.exchange(request, on_head, on_chunk);
    // Whatever was received is written before the outcome is judged.
    auto hashed = digest.finish();
    file.close();
    if (failure) return std::unexpected(std::move(*failure));
    if (!hashed) return std::unexpected(DownloadFailure{DownloadStage::write, std::move(hashed.error())});
    if (!result) {
        const Error& e = result.error();
        // A stall gets readable text only when the profile carries a StallLimit; otherwise it
        // falls through to the body stage.
        if (e.kind == ErrorKind::stalled && client.config().stall)
            return std::unexpected(DownloadFailure{DownloadStage::stalled, stall_text(*client.config().stall, url)});
        // These kinds mean no head arrived, so they count as a send failure; body, aborted and the
        // rest count as body failures.
        const bool before_head =
            e.kind == ErrorKind::builder || e.kind == ErrorKind::send || e.kind == ErrorKind::redirect;
        return std::unexpected(DownloadFailure{before_head ? DownloadStage::send : DownloadStage::body, e.message});
    }
    outcome.sha256 = std::move(*hashed);
    return outcome;
}

}  // namespace vantrix::core::http
