#include "commands/info.hpp"

#include <fmt/format.h>

namespace vantrix::commands::info {

bridge::CommandResult greet(const bridge::Args& args, bridge::Context&) {
    return bridge::Json(fmt::format("你好, {}! 欢迎使用 OpenClaw!", args.text("name")));
}

bridge::CommandResult get_home_dir(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_home_dir"); }
bridge::CommandResult get_temp_dir(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_temp_dir"); }
bridge::CommandResult get_disk_info(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_disk_info"); }
bridge::CommandResult open_directory(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("open_directory"); }
bridge::CommandResult get_app_version(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_app_version"); }
bridge::CommandResult get_platform_key(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_platform_key"); }
bridge::CommandResult compare_versions(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("compare_versions"); }
bridge::CommandResult get_autostart(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_autostart"); }
bridge::CommandResult set_autostart(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("set_autostart"); }
bridge::CommandResult get_system_resources(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_system_resources"); }

} // namespace vantrix::commands::info
