/*
 * Plain records whose members all have defaults, so a value-initialised record already has a
 * complete shape. Each field is written under the member of the same name by the matching to_json
 * overload below, which lists the names itself and must change along with its struct.
 */
#pragma once

#include "bridge/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The records that commands answer with and events carry. Each is written as one compact
// JSON object with its members in declaration order; an absent optional is null and the
// member is always present.
namespace vantrix::bridge {

struct LogPayload {
    std::string line;
};

struct ErrorPayload {
    std::uint32_t step = 0;
    std::string message;
};

struct ProgressPayload {
    std::uint32_t step = 0;
    double percent = 0;
    double speed_kbps = 0;
};

struct UpdateProgressPayload {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    // A whole number, unlike ProgressPayload's double percent, so it is written directly, without
    // the null check for non-finite values.
    std::uint32_t percent = 0;
    double speed_kbps = 0;
};

struct SpeedTestResult {
    bool reachable = false;
    double speed_kbps = 0;
    std::uint64_t latency_ms = 0;
};

struct DownloadResult {
    bool success = false;
    std::string path;
    bool verified = false;
};

struct HashCheckResult {
    bool exists = false;
    bool hash_match = false;
    std::optional<std::string> local_hash;
};

struct GatewayStatus {
    bool running = false;
    std::optional<std::uint16_t> port;
    std::optional<std::uint32_t> pid;
};

struct SystemResources {
    double cpu_usage = 0;
    std::uint64_t memory_used_bytes = 0;
    std::uint64_t memory_total_bytes = 0;
    std::uint64_t disk_used_bytes = 0;
    std::uint64_t disk_total_bytes = 0;
};

struct DoctorCheck {
    std::string check;
    std::string status;
    std::string message;
};

struct PlatformInfo {
    std::string os;
    std::string arch;
};

struct DependencyStatus {
    bool installed = false;
    std::optional<std::string> version;
    bool meets_requirement = false;
};

struct PortCheckResult {
    bool available = false;
    std::uint16_t suggested_port = 0;
};

struct InstallResult {
    bool success = false;
    std::string path;
    std::optional<std::string> error;
};

struct CleanupResult {
    // Starts as true, unlike every other record's flag, so a default-built result reads as a
    // success until it is set otherwise.
    bool success = true;
    std::uint32_t total_cleaned = 0;
    std::optional<std::string> error;
};

// One overload per record: a caller writes to_json(record) and the argument type picks the writer,
// and each call returns a new Json value that the caller owns.
Json to_json(const LogPayload& r);
Json to_json(const ErrorPayload& r);
Json to_json(const ProgressPayload& r);
Json to_json(const UpdateProgressPayload& r);
Json to_json(const SpeedTestResult& r);
Json to_json(const DownloadResult& r);
Json to_json(const HashCheckResult& r);
Json to_json(const GatewayStatus& r);
Json to_json(const SystemResources& r);
Json to_json(const DoctorCheck& r);
// The only overload that takes a list; it writes a JSON array of the objects that the single
// DoctorCheck overload makes.
Json to_json(const std::vector<DoctorCheck>& list);
Json to_json(const PlatformInfo& r);
Json to_json(const DependencyStatus& r);
Json to_json(const PortCheckResult& r);
Json to_json(const InstallResult& r);
Json to_json(const CleanupResult& r);

}  // namespace vantrix::bridge
