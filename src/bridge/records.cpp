/*
 * Turns each bridge record into a JSON object from an initializer list of name and value pairs,
 * which the ordered Json type keeps in the listed order. Doubles pass through number() and
 * optionals through optional(), so no member is ever dropped, only set to null. Integers, booleans
 * and strings go in as they are.
 */
#include "bridge/records.hpp"

#include <cmath>

namespace vantrix::bridge {
namespace {

// Non-finite values (a speed over a zero duration) are written as null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// An empty optional becomes null; a set one goes through Json's own constructor for T, so a port
// of 8080 gives the number 8080 and a version string stays a string.
template <typename T>
Json optional(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json to_json(const LogPayload& r) { return Json{{"line", r.line}}; }

Json to_json(const ErrorPayload& r) { return Json{{"step", r.step}, {"message", r.message}}; }

Json to_json(const ProgressPayload& r) {
    // With step 2, percent 50 and speed_kbps of 1.0/0.0 (infinite), this gives
    // {"step":2,"percent":50.0,"speed_kbps":null}.
    return Json{{"step", r.step}, {"percent", number(r.percent)}, {"speed_kbps", number(r.speed_kbps)}};
}

Json to_json(const UpdateProgressPayload& r) {
    return Json{
        {"downloaded", r.downloaded}, {"total", r.total}, {"percent", r.percent}, {"speed_kbps", number(r.speed_kbps)}};
}

Json to_json(const SpeedTestResult& r) {
    return Json{{"reachable", r.reachable}, {"speed_kbps", number(r.speed_kbps)}, {"latency_ms", r.latency_ms}};
}

Json to_json(const DownloadResult& r) {
    return Json{{"success", r.success}, {"path", r.path}, {"verified", r.verified}};
}

Json to_json(const HashCheckResult& r) {
    return Json{{"exists", r.exists}, {"hash_match", r.hash_match}, {"local_hash", optional(r.local_hash)}};
}

Json to_json(const GatewayStatus& r) {
    return Json{{"running", r.running}, {"port", optional(r.port)}, {"pid", optional(r.pid)}};
}

Json to_json(const SystemResources& r) {
    return Json{{"cpu_usage", number(r.cpu_usage)},
                {"memory_used_bytes", r.memory_used_bytes},
                {"memory_total_bytes", r.memory_total_bytes},
                {"disk_used_bytes", r.disk_used_bytes},
                {"disk_total_bytes", r.disk_total_bytes}};
}

Json to_json(const DoctorCheck& r) { return Json{{"check", r.check}, {"status", r.status}, {"message", r.message}}; }

Json to_json(const std::vector<DoctorCheck>& list) {
    // Starts from an explicit array, so an empty list is written as [] rather than as the null a
    // default Json would be.
    Json out = Json::array();
    for (const auto& item : list) out.push_back(to_json(item));
    return out;
}

Json to_json(const PlatformInfo& r) { return Json{{"os", r.os}, {"arch", r.arch}}; }

Json to_json(const DependencyStatus& r) {
    return Json{
        {"installed", r.installed}, {"version", optional(r.version)}, {"meets_requirement", r.meets_requirement}};
}

Json to_json(const PortCheckResult& r) {
    return Json{{"available", r.available}, {"suggested_port", r.suggested_port}};
}

Json to_json(const InstallResult& r) {
    return Json{{"success", r.success}, {"path", r.path}, {"error", optional(r.error)}};
}

Json to_json(const CleanupResult& r) {
    return Json{{"success", r.success}, {"total_cleaned", r.total_cleaned}, {"error", optional(r.error)}};
}

}  // namespace vantrix::bridge
