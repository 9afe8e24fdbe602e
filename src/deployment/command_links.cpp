/*
 * Links the deployment's commands into the user's command folder and removes them again. A
 * per-command record of {link, target}, written through write_reg_value, lets the program tell its
 * own links from the user's files. link_deployment_commands writes the record before it makes or
 * repoints a link, and restores or drops the record when the link fails. remove_command_links
 * removes a link only while it still points at the recorded target. step_left reads PATH and the
 * login files to say what the user must still do.
 */
#include "deployment/command_links.hpp"

#include "base/path_text.hpp"
#include "deployment/home.hpp"
#include "deployment/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/registry.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

// Relative to the home folder, and also the text searched for in the login files.
constexpr std::string_view kCommandDir = ".local/bin";
// The files a bash login shell reads its settings from: the first of these that exists, alone.
constexpr std::string_view kLoginFiles[] = {".bash_profile", ".bash_login", ".profile"};
constexpr std::size_t kMaxLoginFileBytes = 1024 * 1024;

bool is_link_to(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link still matches. The raw link text
    // is compared, so another spelling of the same target does not match.
    if (!fs::is_symlink(fs::symlink_status(link, ec))) return false;
    const auto to = fs::read_symlink(link, ec);
    return !ec && to == target;
}

bool something_at(const fs::path& p) {
    std::error_code ec;
    // Anything but not_found counts as occupied, including a dangling link and a path whose status
    // cannot be read.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

std::expected<void, std::string> record(std::string_view command, const CommandLink& link) {
    return platform::write_reg_value(Hive::current_user, kCommandLinksKey, command,
                                     platform::RegValue::multi_sz({link.link.string(), link.target.string()}));
}

// A failed delete is ignored.
void forget(std::string_view command) {
    (void)platform::delete_reg_value(Hive::current_user, kCommandLinksKey, command);
}

// Points an existing link of ours at a new target in one step: a new link beside it takes its
// name, so the command is never missing meanwhile.
std::expected<void, std::string> repoint(const fs::path& link, const fs::path& target) {
    // The process id plus a per-process counter keep the temporary names of concurrent calls
    // apart. On POSIX the rename replaces the old link in one step; on failure the temporary link
    // is removed.
    static std::atomic<unsigned> serial{0};
    const fs::path fresh =
        link.parent_path() / fmt::format(".{}.vantrix-{}-{}", link.filename().string(), ::getpid(), ++serial);
    std::error_code ec;
    fs::create_symlink(target, fresh, ec);
    if (!ec) fs::rename(fresh, link, ec);
    if (!ec) return {};
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return std::unexpected(platform::os_error_text(ec));
}

// The login file that puts the folder on PATH, when the one a login shell reads names it.
std::optional<fs::path> login_file_adding_command_dir(const fs::path& home) {
    // Only the first existing file is looked at. When .bash_profile exists without ".local/bin",
    // the answer is nothing, even if .profile names the folder. The match is a plain substring,
    // and an unreadable file also gives nothing.
    for (const auto name : kLoginFiles) {
        const fs::path file = home / name;
        if (!something_at(file)) continue;
        const auto text = platform::read_regular_file(file, kMaxLoginFileBytes);
        if (text && text->find(kCommandDir) != std::string::npos) return file;
        return std::nullopt;
    }
    return std::nullopt;
}

bool on_program_path(const fs::path& dir) {
    // An unset PATH counts as empty.
    for (const auto& entry : split_path_list(platform::get_env("PATH").value_or("")))
        if (entry_names_folder(entry, dir.string())) return true;
    return false;
}

// The one step left before a terminal finds the linked commands.
std::string step_left(const fs::path& home, const fs::path& dir, std::string_view names) {
    // Three cases: the folder is already on PATH; a login file adds it at the next login; or the
    // user must add it.
    if (on_program_path(dir)) return fmt::format("新开一个终端即可使用 {} 命令", names);
    if (const auto file = login_file_adding_command_dir(home))
        return fmt::format(
            "当前会话的 PATH 中还没有 {0}（登录时由 {1} 加入）：重新登录，或新开一个终端并执行 source {1} "
            "后，即可使用 {2} 命令",
            path_text(dir), path_text(*file), names);
    return fmt::format(
        "⚠️ 登录配置不会把 {} 加入 PATH：请自行将它加入 PATH，之后新开一个终端即可使用 {} 命令（本程序不修改 shell "
        "配置文件）",
        path_text(dir), names);
}

std::optional<CommandLink> sound_link(std::string_view command, const platform::RegValue& value) {
    const auto* texts = std::get_if<std::vector<std::string>>(&value.data);
    if (value.type != platform::RegType::multi_sz || !texts || texts->size() != 2) return std::nullopt;
    CommandLink link{fs::path((*texts)[0]), fs::path((*texts)[1])};
    // {"/home/u/.local/bin/node", "/opt/n/node"} is sound for "node"; a link named "nodejs", or
    // any relative path, is rejected.
    if (!link.link.is_absolute() || !link.target.is_absolute() || link.link.filename() != command) return std::nullopt;
    return link;
}

}  // namespace

std::optional<fs::path> user_command_dir() {
    const auto home = absolute_home_dir();
    if (!home) return std::nullopt;
    return *home / kCommandDir;
}

std::expected<std::optional<CommandLink>, std::string> recorded_command_link(std::string_view command) {
    auto value = platform::read_reg_value(Hive::current_user, kCommandLinksKey, command);
    // A read failure is passed up as the error, while a missing value is an empty optional and not
    // an error.
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<CommandLink>();
    return sound_link(command, **value);
}

void link_deployment_commands(const LogLine& log, const fs::path& folder) {
    std::vector<std::string_view> present;
    std::error_code ec;
    // exists follows links, so a dangling link in `folder` is skipped, and an error counts as
    // absent.
    for (const auto command : kLinkedCommands)
        if (fs::exists(folder / command, ec)) present.push_back(command);
    if (present.empty()) return;
    const auto home = absolute_home_dir();
    if (!home) {
        log("⚠️ 无法获取 HOME 目录，未创建命令链接");
        return;
    }
    const fs::path dir = *home / kCommandDir;
    fs::create_directories(dir, ec);
    if (ec) {
        log(fmt::format("⚠️ 无法创建目录 {}: {}，未创建命令链接", path_text(dir), platform::os_error_text(ec)));
        return;
    }
    // A folder that is the command folder itself needs no links (they would name themselves).
    if (fs::equivalent(dir, folder, ec)) return;

    std::vector<std::string_view> made, ours;
    for (const auto command : present) {
        const CommandLink wanted{dir / command, folder / command};
        const auto recorded = recorded_command_link(command);
        // An unreadable record is treated as no record.
        const auto earlier = recorded ? *recorded : std::nullopt;
        // The old link may be replaced only when the record names this same link and the link
        // still points at the recorded target.
        const bool earlier_ours = earlier && earlier->link == wanted.link && is_link_to(wanted.link, earlier->target);
        if (is_link_to(wanted.link, wanted.target)) {
            // Already in place (made before, or a record lost): it is ours as it is.
            if (!earlier || earlier->target != wanted.target) (void)record(command, wanted);
            ours.push_back(command);
            continue;
        }
        if (something_at(wanted.link) && !earlier_ours) {
            if (earlier && earlier->link == wanted.link) forget(command);  // the user replaced it
            log(fmt::format("⚠️ {} 已被占用（不是本程序创建的链接），未改动", path_text(wanted.link)));
            continue;
        }
        // Recorded before it is made, so no link of ours is ever without its record.
        if (auto kept = record(command, wanted); !kept) {
            log(fmt::format("⚠️ 无法记录命令链接 {}: {}，未创建", path_text(wanted.link), kept.error()));
            continue;
        }
        std::expected<void, std::string> linked;
        if (earlier_ours) {
            linked = repoint(wanted.link, wanted.target);
        } else {
            fs::create_symlink(wanted.target, wanted.link, ec);
            if (ec) linked = std::unexpected(platform::os_error_text(ec));
        }
        if (!linked) {
            // Brings the record back in line with what is on disk: the earlier record is restored,
            // or the new one is dropped.
            if (earlier_ours)
                (void)record(command, *earlier);
            else
                forget(command);
            log(fmt::format("⚠️ 无法创建命令链接 {}: {}", path_text(wanted.link), linked.error()));
            continue;
        }
        made.push_back(command);
        ours.push_back(command);
    }
    // When nothing new was made, nothing more is logged, even if some names were taken (those
    // warnings are already out).
    if (made.empty()) return;
    log(fmt::format("已在 {} 中创建命令链接: {} ✅", path_text(dir), fmt::join(made, ", ")));
    // `ours` also lists links that were already in place.
    log(step_left(*home, dir, fmt::format("{}", fmt::join(ours, "、"))));
}

CommandLinkRemoval remove_command_links() {
    CommandLinkRemoval out;
    for (const auto command : kLinkedCommands) {
        const auto recorded = recorded_command_link(command);
        // An unreadable record stops the loop, so later commands keep their links and records.
        if (!recorded) {
            out.unreadable = recorded.error();
            break;
        }
        if (!*recorded) {
            // Also clears a record that is there but not sound, since recorded_command_link
            // answers nothing for one.
            forget(command);  // nothing, or no record this program wrote
            continue;
        }
        const CommandLink& link = **recorded;
        if (is_link_to(link.link, link.target)) {
            std::error_code ec;
            // remove answering false with no error means the link was already gone, and it is
            // still listed as removed.
            if (!fs::remove(link.link, ec) && ec) {
                out.failures.emplace_back(link.link, platform::os_error_text(ec));
                continue;
            }
            out.removed.push_back(link.link);
        } else if (something_at(link.link)) {
            out.kept.push_back(link.link);
        }
        forget(command);
    }
    return out;
}

}  // namespace vantrix::core
