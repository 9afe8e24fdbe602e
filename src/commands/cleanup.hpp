#pragma once

#include "bridge/command.hpp"

#include <chrono>
#include <filesystem>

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
    // How many times faster than real time the removal's clock runs: 1, but in tests, which
    // keep the values above and run them on a quicker clock.
    double clock_speed = 1.0;
};

// A seam for tests: the bounds of every later removal (the defaults above until it is called).
void set_removal_bounds_for_tests(const RemovalBounds& bounds);

// What a removal could not ask of a user service manager that did not answer (stopping, disabling
// the units it removed, `daemon-reload`, `reset-failed`) is kept in a small record of the
// program's own; this makes it up once the manager answers again, within the removal's query
// bounds, and forgets what it did. Called before anything that installs or reads the service
// (onboarding, the removal itself, a status check); it says nothing when there is nothing to do.
void make_up_skipped_service_work(bridge::Context& ctx);

// The record's file.
std::filesystem::path skipped_service_work_file();

}  // namespace vantrix::commands::cleanup
