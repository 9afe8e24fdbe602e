#pragma once

#include "bridge/command.hpp"
#include "bridge/context.hpp"

#include <string>
#include <string_view>
#include <vector>

// OpenClaw's official install script, run in place of the archives.
namespace vantrix::commands::cli {

// The PowerShell command text of the Windows script: "irm <base>/install.ps1 | iex" and each
// flag as one single-quoted PowerShell string (its single quotes doubled), so a flag can add
// no statement of its own.
std::string powershell_install_command(std::string_view base_url, const std::vector<std::string>& flags);

// "sh": the shell script fetched over HTTPS alone into a private temporary file and run with
// bash and the flags; "ps1": Windows PowerShell, which only a Windows build has.
bridge::CommandResult run_official_install_script(bridge::Context& ctx, const std::string& script_type,
                                                  const std::vector<std::string>& flags);

}  // namespace vantrix::commands::cli
