#pragma once

#include "bridge/json.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantrix::bridge {

inline constexpr std::string_view kLogEvent = "deploy:log";
inline constexpr std::string_view kErrorEvent = "deploy:error";
inline constexpr std::string_view kProgressEvent = "deploy:progress";
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";

// Where events go: the shell broadcasts them to its pages, tests record them.
// Implementations may be called from any thread and must not block on the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void send(std::string_view event, std::string payload_json) = 0;
};

// Letters and digits (Unicode), '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

enum class SendStatus { sent, illegal_name };

// Checks the name, writes the payload compactly and hands it to the sink. Callers may
// ignore the outcome: a failed send never stops the work that sent it.
SendStatus emit(EventSink& sink, std::string_view event, const Json& payload);

void emit_log(EventSink& sink, std::string_view line);

// A line callback that sends each line to `sink` as a log event; the sink must outlive it.
std::function<void(std::string_view)> log_to(EventSink& sink);
void emit_error(EventSink& sink, std::uint32_t step, std::string_view message);

}  // namespace vantrix::bridge
