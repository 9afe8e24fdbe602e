#pragma once

#include "bridge/context.hpp"
#include "support/recording_sink.hpp"

#include <memory>

namespace vantrix::test {

// A command context with a recording event sink and a runtime of its own.
struct TestContext {
    RecordingSink sink;
    core::Settings settings;
    platform::Facilities platform;
    bridge::Runtime runtime;
    bridge::Context ctx{sink, runtime, settings, platform};
};

} // namespace vantrix::test
