#pragma once

#include "support/machine_env.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The fake `systemctl --user` of tests/support/fake_systemctl: one user unit,
// openclaw-gateway.service, read from $HOME/.config/systemd/user; its ExecStart runs as the
// unit's main process in a session of its own.
namespace vantrix::test {

struct FakeSystemctl {
    std::filesystem::path state;  // its FAKE_SYSTEMCTL_DIR

    // The arguments of every run, in order ("--user show -p ...").
    std::vector<std::string> calls() const;
    // The unit's main process while it runs.
    std::optional<std::uint32_t> main_pid() const;
};

// Puts the fake first on the PATH of `env`, with its state in a folder below `root`.
FakeSystemctl install_fake_systemctl(ScopedEnv& env, const std::filesystem::path& root);

}  // namespace vantrix::test
