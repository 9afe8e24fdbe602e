#pragma once

#include "base/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

// Streams one GET into a file, hashing it as it is written. Shared by the archive download
// and the self-update download, which differ only in their texts, clocks and events.
namespace vantrix::core::http {

using SteadyClock = std::chrono::steady_clock;

// Progress is reported at most this often, driven by arriving chunks.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// A download is bounded by its stall, not by its length: it ends once less than 1 KB/s has
// arrived over the last 60 s (a silent server or a hung connection included), and otherwise
// runs as long as bytes keep coming, up to an overall bound of hours that only a line slower
// than about 2.2 KB/s for the 95 MB OpenClaw archive would reach.
inline constexpr StallLimit kDownloadStall{std::chrono::seconds(60), 1024};
inline constexpr std::chrono::hours kDownloadOverallLimit{12};

// The archive and self-update downloads' profile: the bounds above, the browser User-Agent,
// no connect time-out of its own (the stall bound covers a connection that hangs).
ClientConfig download_client_profile();

// `stalled`: the client's StallLimit ended the transfer, before or after the head.
enum class DownloadStage { send, status, create_dir, create_file, write, body, stalled };

struct DownloadFailure {
    DownloadStage stage = DownloadStage::send;
    // The client's or the system's text; for `status` the status text; for `stalled` the
    // stall described with the URL (see stall_text).
    std::string cause;
};

struct DownloadTimes {
    SteadyClock::time_point head;    // the 2xx head was accepted, before folders and file
    SteadyClock::time_point stream;  // the file was created and the body stream opened
};

struct DownloadTick {
    std::uint64_t bytes = 0;
    std::uint64_t expected = 0;  // announced length, 0 when none
    DownloadTimes times;
    SteadyClock::time_point now;
};

struct DownloadOutcome {
    std::uint64_t bytes = 0;
    std::uint64_t expected = 0;
    std::string sha256;  // 64 lower-case hexadecimal characters
    DownloadTimes times;
};

// GET `url` with "Accept: */*" (no Range: every call starts from the first byte). The file
// is created or truncated only after a 2xx head; after that a failure leaves what was written.
std::expected<DownloadOutcome, DownloadFailure> stream_to_file(Client& client, const std::string& url,
                                                               const std::filesystem::path& dest,
                                                               const std::function<void(const DownloadTick&)>& on_tick);

// "连续 60 秒收到的数据低于 1 KB/s，下载已停滞 (<url>)"; with no least rate, "连续 60 秒没有收到任何数据，…".
std::string stall_text(const StallLimit& limit, const std::string& url);

// Seconds between two points, with fractions.
double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to);

}  // namespace vantrix::core::http
