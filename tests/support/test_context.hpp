#pragma once

#include "bridge/context.hpp"
#include "support/recording_sink.hpp"

#include <memory>

namespace vantrix::test {

// A command context with a recording event sink and a runtime of its own. `platform` holds
// this machine's facilities (real child processes, the real listener table, ...); a test
// swaps in a fake for one member where the real one is out of reach (machine_fakes.hpp),
// e.g. `tc.platform.system = std::make_shared<FakeSystemInfo>()`. Tests that touch HOME,
// the temporary folder or the registry also hold a MachineEnv (machine_env.hpp).
struct TestContext {
    RecordingSink sink;
    core::Settings settings;
    platform::Facilities platform;
    bridge::Runtime runtime;
    bridge::Context ctx{sink, runtime, settings, platform};
};

}  // namespace vantrix::test
