#pragma once

#include "bridge/command.hpp"

#include <chrono>

// Removal of an earlier deployment.
namespace vantrix::commands::cleanup {

bridge::CommandResult cleanup_openclaw(const bridge::Args& args, bridge::Context& ctx);

// How long the removal waits on the user's service manager, and how often a long step says
// that it still runs.
struct RemovalBounds {
    std::chrono::milliseconds query_limit{10'000};       // a question, `disable`, `daemon-reload`
    std::chrono::milliseconds stop_limit{120'000};       // a stop (`stop`, `disable --now`)
    std::chrono::milliseconds systemctl_total{240'000};  // every systemctl run of one removal together
    std::chrono::milliseconds heartbeat{15'000};
};

// A seam for tests: the bounds of every later removal (the defaults above until it is called).
void set_removal_bounds_for_tests(const RemovalBounds& bounds);

}  // namespace vantrix::commands::cleanup
