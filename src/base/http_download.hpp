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

enum class DownloadStage { send, status, create_dir, create_file, write, body };

struct DownloadFailure {
    DownloadStage stage = DownloadStage::send;
    std::string cause;  // the client's or the system's text; for `status` the status text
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

// Seconds between two points, with fractions.
double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to);

}  // namespace vantrix::core::http
