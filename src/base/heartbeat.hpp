#pragma once

#include "base/log_line.hpp"

#include <chrono>
#include <string>
#include <thread>

namespace vantrix::core {

// While it lives, a line every `interval` says that `what` still runs and for how long
// ("<what> 仍在运行，已用时 N 秒..."), so a long step is never silent. It stops, and its thread
// is joined, when the scope that holds it ends, however that scope ends. `speed` is how many
// times faster than real time the caller's clock runs (1 but in tests): the interval and the
// time said are the caller's, the waits between lines real ones divided by it.
class Heartbeat {
public:
    Heartbeat(LogLine log, std::string what, std::chrono::milliseconds interval, double speed = 1.0);

private:
    std::jthread beat_;
};

}  // namespace vantrix::core
