#pragma once

#include "platform/listeners.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/system_info.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vantrix::platform {

// The temporary folder and the program's own path (see paths.hpp).
class SystemPaths {
public:
    virtual ~SystemPaths() = default;
    virtual std::filesystem::path temp_dir() = 0;
    virtual std::expected<std::filesystem::path, std::string> program_path() = 0;
};

std::shared_ptr<SystemPaths> make_system_paths();

// The operating-system facilities a command reaches through its context. A default-built
// value holds this machine's; tests replace a member with a fake of their own. The registry
// stand-in (registry.hpp) and the autostart entry (autostart.hpp) are reached directly: their
// files follow VANTRIX_REGISTRY_ROOT and XDG_CONFIG_HOME, which tests point at a folder of
// their own.
struct Facilities {
    std::shared_ptr<ProcessRunner> processes;
    std::shared_ptr<ListenerTable> listeners;
    std::shared_ptr<SystemInfo> system;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<SystemPaths> paths;

    Facilities();
};

}  // namespace vantrix::platform
