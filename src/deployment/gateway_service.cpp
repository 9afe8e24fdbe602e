#include "deployment/gateway_service.hpp"

#include "deployment/child_output.hpp"
#include "deployment/install_root.hpp"
#include "deployment/process_scan.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUnitFileLimit = 64 * 1024;
// systemctl's own words in a failure message: enough for a cause, never a whole dump.
constexpr std::size_t kCauseBytes = 400;
constexpr std::string_view kSystemctl = "systemctl";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The logical lines of a unit file: a line that ends in a backslash goes on in the next one.
std::vector<std::string> logical_lines(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (auto line : split_output_lines(text)) {
        line = trimmed(line);
        if (current.empty() && (line.starts_with('#') || line.starts_with(';'))) continue;
        if (line.ends_with('\\')) {
            current.append(line.substr(0, line.size() - 1));
            current += ' ';
            continue;
        }
        current.append(line);
        out.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

char escaped(char c) {
    switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        default: return c;
    }
}

// systemd's word splitting of a command line.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        char quote = 0;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (quote) {
                if (c == quote) {
                    quote = 0;
                } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                    word += escaped(line[++i]);
                } else {
                    word += c;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '\\' && i + 1 < line.size()) {
                word += escaped(line[++i]);
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::string cause_of(const platform::RunOutput& out) {
    std::string text(trim_blank(strip_ansi(out.stderr_text.empty() ? out.stdout_text : out.stderr_text)));
    if (text.size() > kCauseBytes) text = std::string(platform::utf8_prefix(text, kCauseBytes)) + "…";
    if (text.empty()) text = fmt::format("退出码 {}", out.exit_code);
    return text;
}

}  // namespace

fs::path gateway_unit_dir(const fs::path& home) { return home / ".config" / "systemd" / "user"; }
fs::path gateway_unit_file(const fs::path& home) { return gateway_unit_dir(home) / std::string(kGatewayUnit); }

std::vector<std::string> parse_exec_start(std::string_view unit_text) {
    bool in_service = false;
    for (const auto& line : logical_lines(unit_text)) {
        const std::string_view l = trimmed(line);
        if (l.starts_with('[')) {
            in_service = l == "[Service]";
            continue;
        }
        if (!in_service || !l.starts_with("ExecStart=")) continue;
        std::string_view value = trimmed(l.substr(std::string_view("ExecStart=").size()));
        // "-" ignores the exit status, "@" names argv[0] apart, ":+!" change privileges or
        // expansion: none changes which program runs what.
        while (!value.empty() && std::string_view("-@:+!").find(value.front()) != std::string_view::npos)
            value.remove_prefix(1);
        auto words = split_words(value);
        if (!words.empty()) return words;
    }
    return {};
}

bool exec_points_into_deployment(const std::vector<std::string>& exec, const fs::path& cwd, const fs::path& home) {
    if (exec.empty() || home.empty()) return false;
    const fs::path program = exec.front();
    if (!program.is_absolute()) return false;
    const auto tools = deployment_tools_dirs(home);
    if (std::none_of(tools.begin(), tools.end(), [&](const fs::path& t) { return lies_in(program, t); })) return false;
    ProcessInfo as_run;
    as_run.exe = program;
    as_run.args = exec;
    as_run.cwd = cwd;
    const auto script = node_script(as_run);
    if (!script) return false;
    const auto packages = deployment_package_dirs(home);
    return std::any_of(packages.begin(), packages.end(), [&](const fs::path& p) { return lies_in(*script, p); });
}

std::optional<std::uint16_t> exec_port(const std::vector<std::string>& exec) {
    const auto flag = std::find(exec.begin(), exec.end(), "--port");
    if (flag == exec.end() || std::next(flag) == exec.end()) return std::nullopt;
    const std::string& text = *std::next(flag);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
    return port;
}

std::optional<GatewayUnit> read_gateway_unit(const fs::path& home) {
    if (home.empty()) return std::nullopt;
    GatewayUnit unit;
    unit.file = gateway_unit_file(home);
    auto text = platform::read_regular_file(unit.file, kUnitFileLimit);
    if (!text) return std::nullopt;
    unit.exec = parse_exec_start(*text);
    // OpenClaw's unit runs in the home folder; a relative script would be taken from there.
    unit.ours = exec_points_into_deployment(unit.exec, home, home);
    return unit;
}

bool ServiceState::up() const {
    // "activating" also covers the wait for a restart ("auto-restart").
    return active_state == "active" || active_state == "activating" || active_state == "reloading";
}

ServiceState parse_service_show(std::string_view text) {
    ServiceState state;
    for (auto line : split_output_lines(text)) {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = line.substr(0, eq);
        const auto value = trimmed(line.substr(eq + 1));
        if (name == "LoadState") state.load_state = value;
        if (name == "ActiveState") state.active_state = value;
        if (name == "SubState") state.sub_state = value;
        if (name == "MainPID") {
            std::uint32_t pid = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pid);
            if (ec == std::errc() && end == value.data() + value.size()) state.main_pid = pid;
        }
    }
    return state;
}

platform::Command systemctl_user(std::vector<std::string> args) {
    platform::Command cmd;
    cmd.program = std::string(kSystemctl);
    cmd.args = {"--user"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    return cmd;
}

std::optional<ServiceState> query_gateway_service(platform::ProcessRunner& runner, std::chrono::milliseconds limit) {
    const auto options = platform::RunOptions::within(limit);
    auto out = runner.run(
        systemctl_user({"show", "-p", "LoadState,ActiveState,SubState,MainPID", "--", std::string(kGatewayUnit)}),
        options);
    if (!out || !out->success()) return std::nullopt;
    auto state = parse_service_show(out->stdout_text);
    if (state.load_state.empty() && state.active_state.empty()) return std::nullopt;
    return state;
}

std::optional<OurService> our_gateway_service(platform::ProcessRunner& runner, const fs::path& home) {
    auto unit = read_gateway_unit(home);
    if (!unit || !unit->ours) return std::nullopt;
    auto state = query_gateway_service(runner);
    if (!state || !state->loaded()) return std::nullopt;
    return OurService{std::move(*unit), std::move(*state)};
}

std::uint32_t our_service_main_pid(const fs::path& home) {
    const auto unit = read_gateway_unit(home);
    if (!unit || !unit->ours) return 0;
    // The ownership check has no command context; systemctl is found on the program's PATH.
    static const auto runner = platform::make_system_process_runner();
    const auto state = query_gateway_service(*runner);
    if (!state || !state->loaded() || !state->up()) return 0;
    return state->main_pid;
}

std::expected<void, std::string> gateway_service_action(platform::ProcessRunner& runner, std::string_view verb,
                                                        std::chrono::milliseconds limit) {
    const auto options = platform::RunOptions::within(limit);
    auto out = runner.run(systemctl_user({std::string(verb), "--", std::string(kGatewayUnit)}), options);
    if (!out) return std::unexpected(out.error());
    if (out->timed_out)
        return std::unexpected(
            fmt::format("systemctl --user {} 超过 {} 秒未结束，已终止", verb, (limit.count() + 999) / 1000));
    if (!out->success()) return std::unexpected(cause_of(*out));
    return {};
}

}  // namespace vantrix::core
