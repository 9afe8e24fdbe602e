/*
 * Finds this deployment's systemd user unit for the gateway, tells whether its ExecStart runs this
 * deployment's node and package, and drives it through systemctl --user. read_gateway_unit reads
 * the unit file and runs parse_exec_start and exec_points_into_deployment over it. ask_unit runs
 * one "systemctl show" and turns its lines into a ServiceState. gateway_service_action,
 * service_failure_text and the login-start helpers build on those two paths. KnownServiceMain sets
 * a per-thread process id that our_service_main_pid returns in place of asking systemctl, and
 * LoginStartKept reads the enabled setting when it is built and puts it back when it is destroyed.
 */
#include "deployment/gateway_service.hpp"

#include "deployment/child_output.hpp"
#include "deployment/install_root.hpp"
#include "deployment/process_scan.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;

// The byte limit handed to read_regular_file for the unit file.
constexpr std::size_t kUnitFileLimit = 64 * 1024;
// systemctl's own words in a failure message: enough for a cause, never a whole dump.
constexpr std::size_t kCauseBytes = 400;
constexpr std::string_view kSystemctl = "systemctl";

// Spaces and tabs are cut at both ends, and a '\r' only at the end, so a unit saved with CRLF line
// ends parses like one with LF.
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

// Only n, t and r change, and any other character stands for itself, so a backslash before a quote
// or another backslash gives that character.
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

// `into` keeps its old value unless the whole text is a number that fits T, so "", "12x" and a
// value out of range all leave the default in place.
template <typename T>
void whole_number(std::string_view text, T& into) {
    T n{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) into = n;
}

// Every property a check needs, asked in one run.
constexpr std::string_view kShowProperties =
    "LoadState,ActiveState,SubState,MainPID,Result,ExecMainCode,ExecMainStatus,UnitFileState,Restart,ExecStart";
// One journal line in a message.
constexpr std::size_t kJournalLineBytes = 300;

// Rounds up to tenths of a second and leaves out a ".0": 2000 ms gives "2", 1500 ms gives "1.5",
// and 1001 ms gives "1.1".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto tenths = (limit.count() + 99) / 100;
    return tenths % 10 == 0 ? fmt::format("{}", tenths / 10) : fmt::format("{}.{}", tenths / 10, tenths % 10);
}

// sigabbrev_np (glibc) gives the name without its "SIG" prefix, or null for a number it does not
// know, so 9 gives "信号 9 (SIGKILL)" and an unknown number gives just the number.
std::string signal_text(int number) {
    const char* abbrev = ::sigabbrev_np(number);
    return abbrev ? fmt::format("信号 {} (SIG{})", number, abbrev) : fmt::format("信号 {}", number);
}

// stderr is used when it has text, otherwise stdout. Text over 400 bytes is cut at a UTF-8
// character boundary and marked with "…", and when nothing at all was printed the exit code stands
// in.
std::string cause_of(const platform::RunOutput& out) {
    std::string text(trim_blank(strip_ansi(out.stderr_text.empty() ? out.stdout_text : out.stderr_text)));
    if (text.size() > kCauseBytes) text = std::string(platform::utf8_prefix(text, kCauseBytes)) + "…";
    if (text.empty()) text = fmt::format("退出码 {}", out.exit_code);
    return text;
}

}  // namespace

fs::path gateway_unit_dir(const fs::path& home) { return home / ".config" / "systemd" / "user"; }
fs::path gateway_unit_file(const fs::path& home) { return gateway_unit_dir(home) / std::string(kGatewayUnit); }

// Only lines under a "[Service]" header count, and any other header ends that section. The first
// ExecStart that yields at least one word wins. A bare "ExecStart=" yields no words, so the search
// goes on to later lines.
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

// Two checks must both pass. The program must be an absolute path inside one of the deployment's
// tools folders. The script that node_script finds in the whole command line, with `cwd` for
// relative paths, must lie inside one of its package folders. Any failing step gives false.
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

// Only the separate form "--port N" is read, and only its first occurrence; "--port=N" is not
// recognised. A number above 65535 fails from_chars as out of range, and 0 is refused.
std::optional<std::uint16_t> exec_port(const std::vector<std::string>& exec) {
    const auto flag = std::find(exec.begin(), exec.end(), "--port");
    if (flag == exec.end() || std::next(flag) == exec.end()) return std::nullopt;
    const std::string& text = *std::next(flag);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
    return port;
}

// Gives nothing for an empty home or a unit file that cannot be read. A readable unit that points
// elsewhere is still returned, with ours false, so callers can tell "no unit" from "not ours".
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

// Any state other than exactly "enabled" or "disabled" is unknown, such as "static", "masked" or
// an empty value.
std::optional<bool> ServiceState::enabled() const {
    // "enabled-runtime" lasts until the next boot: it starts at this login but not the next.
    if (unit_file_state == "enabled") return true;
    if (unit_file_state == "disabled") return false;
    return std::nullopt;
}

bool ServiceState::up() const {
    // "activating" also covers the wait for a restart ("auto-restart").
    return active_state == "active" || active_state == "activating" || active_state == "reloading";
}

// Each line is read as Name=value and split at the first '='. Names not listed are ignored, and a
// name that appears again overwrites the earlier value. The numeric fields keep their defaults
// when the value is not a whole number.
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
        if (name == "Result") state.result = value;
        if (name == "UnitFileState") state.unit_file_state = value;
        if (name == "MainPID") whole_number(value, state.main_pid);
        if (name == "ExecMainCode") whole_number(value, state.exec_main_code);
        if (name == "ExecMainStatus") whole_number(value, state.exec_main_status);
        if (name == "Restart") state.restart = value;
        if (name == "ExecStart") state.exec = parse_shown_exec_start(value);
    }
    return state;
}

std::vector<std::string> parse_shown_exec_start(std::string_view value) {
    // Each field ends at " ;" (or the closing brace); the argv[] words are split as a unit
    // file's are, so a quoted word stays one.
    const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
        const auto at = value.find(name);
        if (at == std::string_view::npos) return std::nullopt;
        auto rest = value.substr(at + name.size());
        const auto end = rest.find(" ;");
        if (end != std::string_view::npos) rest = rest.substr(0, end);
        while (!rest.empty() && (rest.back() == '}' || rest.back() == ' ')) rest.remove_suffix(1);
        return trimmed(rest);
    };
    if (const auto argv = field("argv[]=")) {
        auto words = split_words(*argv);
        if (!words.empty()) {
            // The program run is path=, whatever argv[0] says.
            if (const auto path = field("path="); path && !path->empty()) words.front() = std::string(*path);
            return words;
        }
    }
    if (const auto path = field("path="); path && !path->empty()) return {std::string(*path)};
    return {};
}

bool says_no_user_bus(std::string_view stderr_text) {
    return stderr_text.find("Failed to connect to bus") != std::string_view::npos ||
           stderr_text.find("Failed to connect to user scope bus") != std::string_view::npos;
}

// Failures come in three kinds. If the runner could not run systemctl, the failure is marked
// unreachable. If it ran past `limit`, it is marked timed out. If it exited non-zero, it is
// unreachable only when stderr says the user bus could not be reached. The verb is copied first
// because `args` is moved into the command.
std::expected<platform::RunOutput, SystemctlFailure> run_systemctl(platform::ProcessRunner& runner,
                                                                   std::vector<std::string> args,
                                                                   std::chrono::milliseconds limit) {
    const std::string verb = args.empty() ? std::string() : args.front();
    auto out = runner.run(systemctl_user(std::move(args)), platform::RunOptions::within(limit));
    if (!out) return std::unexpected(SystemctlFailure{out.error(), false, true});
    if (out->timed_out)
        return std::unexpected(SystemctlFailure{
            fmt::format("systemctl --user {} 超过 {} 秒未应答，已终止", verb, seconds_text(limit)), true, false});
    if (!out->success()) {
        // No user bus: the manager is not there at all.
        const bool no_bus = says_no_user_bus(out->stderr_text);
        return std::unexpected(SystemctlFailure{cause_of(*out), false, no_bus});
    }
    return std::move(*out);
}

// "--" keeps a unit name that starts with '-' from being read as an option. Output that gives
// neither LoadState nor ActiveState is reported as unrecognised rather than turned into an empty
// state.
std::expected<ServiceState, SystemctlFailure> ask_unit(platform::ProcessRunner& runner, std::string_view unit,
                                                       std::chrono::milliseconds limit) {
    auto out = run_systemctl(runner, {"show", "-p", std::string(kShowProperties), "--", std::string(unit)}, limit);
    if (!out) return std::unexpected(std::move(out.error()));
    auto state = parse_service_show(out->stdout_text);
    if (state.load_state.empty() && state.active_state.empty())
        return std::unexpected(SystemctlFailure{"systemctl --user show 的输出无法识别", false, false});
    return state;
}

// Every call gets "--user" before the caller's arguments, so only the user's service manager is
// asked.
platform::Command systemctl_user(std::vector<std::string> args) {
    platform::Command cmd;
    cmd.program = std::string(kSystemctl);
    cmd.args = {"--user"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    return cmd;
}

std::expected<ServiceState, std::string> ask_gateway_service(platform::ProcessRunner& runner,
                                                             std::chrono::milliseconds limit) {
    auto state = ask_unit(runner, kGatewayUnit, limit);
    if (!state) return std::unexpected(std::move(state.error().cause));
    return std::move(*state);
}

// Any failure, whatever its cause, becomes no state here; ask_gateway_service keeps the cause
// text.
std::optional<ServiceState> query_gateway_service(platform::ProcessRunner& runner, std::chrono::milliseconds limit) {
    auto state = ask_gateway_service(runner, limit);
    if (!state) return std::nullopt;
    return std::move(*state);
}

// Both checks must hold: the unit file runs this deployment, and the manager reports the unit
// loaded.
std::optional<OurService> our_gateway_service(platform::ProcessRunner& runner, const fs::path& home,
                                              std::chrono::milliseconds limit) {
    auto unit = read_gateway_unit(home);
    if (!unit || !unit->ours) return std::nullopt;
    auto state = query_gateway_service(runner, limit);
    if (!state || !state->loaded()) return std::nullopt;
    return OurService{std::move(*unit), std::move(*state)};
}

namespace {
// Set only inside a KnownServiceMain scope on this thread. Each scope saves the value it found and
// puts it back when it ends, so nested scopes unwind in order.
thread_local std::optional<std::uint32_t> known_service_main;
}  // namespace

KnownServiceMain::KnownServiceMain(std::uint32_t pid) : previous_(known_service_main) { known_service_main = pid; }
KnownServiceMain::~KnownServiceMain() { known_service_main = previous_; }

// Returns 0 when the unit is not ours, when it is not loaded or not up, or when systemctl cannot
// be asked. The runner is made once, on the first call that gets this far, and is shared by later
// calls.
std::uint32_t our_service_main_pid(const fs::path& home) {
    if (known_service_main) return *known_service_main;
    const auto unit = read_gateway_unit(home);
    if (!unit || !unit->ours) return 0;
    // The ownership check has no command context; systemctl is found on the program's PATH.
    static const auto runner = platform::make_system_process_runner();
    const auto state = query_gateway_service(*runner);
    if (!state || !state->loaded() || !state->up()) return 0;
    return state->main_pid;
}

// ExecMainCode follows the siginfo codes: 1 is a normal exit, while 2 and 3 are deaths by a signal
// (3 with a core dump). start-limit-hit comes first and carries the main process's end along with
// it. After that, the main process's end beats Result, and an empty Result or "success" means no
// cause.
std::optional<std::string> service_failure_cause(const ServiceState& state) {
    std::string main;
    if (state.exec_main_code == 1 && state.exec_main_status == 203)
        main = "无法执行服务的程序 (203/EXEC)";
    else if (state.exec_main_code == 1 && state.exec_main_status != 0)
        main = fmt::format("主进程退出码 {}", state.exec_main_status);
    else if (state.exec_main_code == 2 || state.exec_main_code == 3)
        main = fmt::format("主进程被{}终止", signal_text(state.exec_main_status));
    if (state.result == "start-limit-hit")
        return main.empty() ? std::string("启动过于频繁，已达到启动次数限制 (start-limit-hit)")
                            : fmt::format("启动过于频繁，已达到启动次数限制 (start-limit-hit)；上次: {}", main);
    if (!main.empty()) return main;
    if (state.result.empty() || state.result == "success") return std::nullopt;
    if (state.result == "timeout") return std::string("启动或停止超时 (timeout)");
    return fmt::format("结果 {}", state.result);
}

// If journalctl fails or cannot be run, the result is empty. Blank lines and journalctl's own "--
// " notes are skipped, and each kept line is cut to 300 bytes at a UTF-8 boundary. Since the
// output can hold more lines than the entries asked for, only the last `count` are kept, and a
// negative count keeps none.
std::vector<std::string> service_journal_lines(platform::ProcessRunner& runner, int count,
                                               std::chrono::milliseconds limit) {
    platform::Command cmd;
    cmd.program = "journalctl";
    cmd.args = {"--user", "-u", std::string(kGatewayUnit), "-n", std::to_string(count), "--no-pager"};
    auto out = runner.run(cmd, platform::RunOptions::within(limit));
    if (!out || !out->success()) return {};
    std::vector<std::string> lines;
    for (auto line : split_output_lines(out->stdout_text)) {
        std::string clean(trim_blank(strip_ansi(line)));
        // journalctl's own notes ("-- No entries --", "-- Boot … --") say nothing of the cause.
        if (clean.empty() || clean.starts_with("-- ")) continue;
        if (clean.size() > kJournalLineBytes)
            clean = std::string(platform::utf8_prefix(clean, kJournalLineBytes)) + "…";
        lines.push_back(std::move(clean));
    }
    if (lines.size() > static_cast<std::size_t>(std::max(count, 0)))
        lines.erase(lines.begin(), lines.end() - std::max(count, 0));
    return lines;
}

// Always names the unit's active and sub state. The cause and the journal's last lines are added
// only when there are any.
std::string service_failure_text(platform::ProcessRunner& runner, const ServiceState& state) {
    std::string text = fmt::format("后台服务 {} 状态 {}/{}", kGatewayUnit, state.active_state, state.sub_state);
    if (const auto cause = service_failure_cause(state)) text += fmt::format("，原因: {}", *cause);
    const auto lines = service_journal_lines(runner);
    if (!lines.empty()) {
        text += "\n服务日志的最后几行:";
        for (const auto& line : lines) text += "\n" + line;
    }
    return text;
}

// The look before, the action and the look after share one deadline. left() never drops below 1
// ms, so a spent budget still gives systemctl a positive limit. Each look is also capped by
// kServiceQueryLimit. The reset-failed result is ignored, because the verb's own outcome reports
// any refusal.
std::expected<void, std::string> gateway_service_action(platform::ProcessRunner& runner, std::string_view verb,
                                                        std::chrono::milliseconds limit) {
    const bool brings_up = verb == "start" || verb == "restart";
    // The caller's limit bounds the whole call: the look before, the action, the look after.
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return std::max(rest, std::chrono::milliseconds{1});
    };
    const auto query_limit = [&] { return std::min(left(), kServiceQueryLimit); };
    // A unit at its start limit (or failed otherwise) stays refused until it is reset.
    if (brings_up)
        if (const auto state = query_gateway_service(runner, query_limit()); state && state->failed())
            (void)run_systemctl(runner, {"reset-failed", "--", std::string(kGatewayUnit)}, query_limit());
    auto out = run_systemctl(runner, {std::string(verb), "--", std::string(kGatewayUnit)}, left());
    // A run that returns after the deadline is reported as running over, whatever systemctl's own
    // result was.
    if ((!out && out.error().timed_out) || std::chrono::steady_clock::now() >= until)
        return std::unexpected(fmt::format("systemctl --user {} 超过 {} 秒未结束，已终止", verb, seconds_text(limit)));
    if (out) return {};
    std::string cause = std::move(out.error().cause);
    // When systemctl itself could not be run, there is no unit to ask, so the cause goes back
    // unchanged; a no-bus failure still goes on to the look below.
    if (out.error().unreachable && cause.find("Failed to connect") == std::string::npos) return std::unexpected(cause);
    // systemctl's own words point to the journal; the unit says what it found there.
    if (brings_up)
        if (const auto state = query_gateway_service(runner, query_limit());
            state && (state->failed() || service_failure_cause(*state)))
            cause += "\n" + service_failure_text(runner, *state);
    return std::unexpected(std::move(cause));
}

// Gives an empty LoginStart when the unit is not ours or not loaded. enabled is also empty for
// unit file states other than enabled or disabled.
LoginStart read_login_start(platform::ProcessRunner& runner, const fs::path& home, std::chrono::milliseconds limit) {
    const auto unit = read_gateway_unit(home);
    if (!unit || !unit->ours) return {};
    const auto state = query_gateway_service(runner, limit);
    if (!state || !state->loaded()) return {};
    return LoginStart{state->enabled()};
}

// Acts only when both the earlier and the current setting are known and they differ. For example,
// an earlier true and a current false run "enable". A timeout, a systemctl that could not be run,
// and a refusal each get their own wording.
std::expected<void, std::string> restore_login_start(platform::ProcessRunner& runner, const fs::path& home,
                                                     const LoginStart& before, std::chrono::milliseconds limit) {
    if (!before.enabled) return {};
    const auto now = read_login_start(runner, home, limit);
    // No unit of ours any more (removed, or now another installation's): nothing to put back.
    if (!now.enabled || *now.enabled == *before.enabled) return {};
    const std::string verb = *before.enabled ? "enable" : "disable";
    auto out = run_systemctl(runner, {verb, "--", std::string(kGatewayUnit)}, limit);
    if (out) return {};
    if (out.error().timed_out)
        return std::unexpected(fmt::format("systemctl --user {} 超过 {} 秒未结束，已终止", verb, seconds_text(limit)));
    if (out.error().unreachable && out.error().cause.find("Failed to connect") == std::string::npos)
        return std::unexpected(fmt::format("无法执行 systemctl --user {}: {}", verb, out.error().cause));
    return std::unexpected(fmt::format("systemctl --user {}: {}", verb, out.error().cause));
}

// Reads the setting at construction, so the object must be made before the step that may change
// it.
LoginStartKept::LoginStartKept(platform::ProcessRunner& runner, fs::path home,
                               std::function<void(std::string_view)> log)
    : runner_(runner), home_(std::move(home)), log_(std::move(log)), before_(read_login_start(runner_, home_)) {}

// Restores the setting and never throws. A failure is only passed to `log_`, and it is dropped
// when no log was given.
LoginStartKept::~LoginStartKept() {
    if (!before_.enabled) return;
    if (auto restored = restore_login_start(runner_, home_, before_); !restored && log_)
        log_(fmt::format("⚠️ 无法恢复后台服务 {} 的登录自启动设置 ({}): {}", kGatewayUnit,
                         *before_.enabled ? "已启用" : "已禁用", restored.error()));
}

}  // namespace vantrix::core
