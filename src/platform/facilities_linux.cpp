/*
 * Builds this machine's facilities. LinuxPaths forwards to the free functions of paths.hpp, and
 * the Facilities constructor makes each member, handing the opener the process runner it just
 * made, which works because processes is declared, and so initialised, before opener.
 */
#include "platform/facilities.hpp"

#include "platform/paths.hpp"

namespace vantrix::platform {
namespace {

class LinuxPaths final : public SystemPaths {
public:
    std::filesystem::path temp_dir() override { return platform::temp_dir(); }
    std::expected<std::filesystem::path, std::string> program_path() override { return platform::program_path(); }
};

}  // namespace

std::shared_ptr<SystemPaths> make_system_paths() { return std::make_shared<LinuxPaths>(); }

Facilities::Facilities()
    : processes(make_system_process_runner()),
      listeners(make_system_listener_table()),
      system(make_system_info()),
      opener(make_system_opener(processes)),
      paths(make_system_paths()) {}

}  // namespace vantrix::platform
