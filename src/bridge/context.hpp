#pragma once

#include "app/settings.hpp"
#include "bridge/events.hpp"
#include "bridge/runtime.hpp"
#include "platform/facilities.hpp"

namespace vantrix::bridge {

// Everything a command may reach besides its arguments. It outlives every call.
struct Context {
    EventSink& events;
    Runtime& runtime;
    const core::Settings& settings;
    platform::Facilities& platform;
};

}  // namespace vantrix::bridge
