#include "commands/cli.hpp"

#include "base/heartbeat.hpp"
#include "base/loopback_http.hpp"
#include "bridge/context.hpp"
#include "bridge/records.hpp"
#include "commands/cli_gateway.hpp"
#include "commands/cli_install_script.hpp"
#include "commands/cli_onboard.hpp"
#include "commands/cli_text.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "deployment/home.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/locate.hpp"
#include "deployment/openclaw_config.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <future>

namespace vantrix::commands::cli {
namespace {

namespace fs = std::filesystem;
namespace tree = core::tree;

constexpr std::string_view kNoHome = "无法获取 HOME 目录";
// A new configuration folder and file hold the gateway token and the API keys.
constexpr fs::perms kNewConfigDirPerms = fs::perms::owner_all;
constexpr std::uint32_t kNewConfigFileMode = 0600;

bridge::CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

// A port argument of 0, refused in the words of the bridge's own argument errors.
std::string zero_port_text(std::string_view command) {
    return fmt::format(
        "invalid args `port` for command `{}`: invalid value: integer `0`, expected a port from 1 to 65535", command);
}

// Whether the file system can report on the path (a file, a folder or anything else).
bool metadata_readable(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

bool is_read_failure(const core::ConfigLoadError& e) { return e.kind != core::ConfigLoadError::Kind::not_json; }

// An object with at least one member at `steps` of the file, when the file exists and reads
// as JSON; read and parse failures count as nothing there.
bool has_members(const fs::path& file, std::initializer_list<std::string_view> steps) {
    if (!metadata_readable(file)) return false;
    auto doc = core::load_config_document(file);
    if (!doc) return false;
    const auto* v = core::lookup_object(*doc, steps);
    return v && !v->empty();
}

// Creates <home>/.openclaw (and the home folder's missing parents) for a new configuration.
std::expected<void, std::string> create_config_dir(const fs::path& home) {
    std::error_code ec;
    const auto dir = tree::openclaw_home(home);
    if (!home.empty()) fs::create_directories(home, ec);
    if (ec) return std::unexpected(platform::os_error_text(ec));
    if (fs::create_directory(dir, ec)) fs::permissions(dir, kNewConfigDirPerms, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(platform::os_error_text(ec));
    return {};
}

// The reference without the credential it pins ("<provider>/<model>@<provider>:<profile>").
std::string without_pin(std::string ref) {
    const auto slash = ref.rfind('/');
    const auto at = ref.find('@', slash == std::string::npos ? 0 : slash + 1);
    if (at != std::string::npos && ref.find(':', at) != std::string::npos) ref.resize(at);
    return ref;
}

// The provider and model the agent "main" runs with ("<provider>/<model>": its own entry's
// model before `agents.defaults.model.primary`), when that provider is present.
std::optional<std::pair<const core::ConfigDocument&, std::string>> active_provider(
    const core::ConfigDocument& doc, const core::ConfigDocument& providers) {
    const auto current = agent_model(doc, "main");
    if (!current) return std::nullopt;
    const auto primary = std::optional<std::string>(without_pin(current->primary));
    const auto slash = primary->find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == primary->size()) return std::nullopt;
    const auto it = providers.find(primary->substr(0, slash));
    if (it == providers.end() || !it->is_object()) return std::nullopt;
    return std::pair<const core::ConfigDocument&, std::string>{*it, primary->substr(slash + 1)};
}

bridge::Json configured_model_of(const core::ConfigDocument& provider, std::optional<std::string> model) {
    std::string model_id;
    if (model) {
        model_id = std::move(*model);
    } else if (const auto* models = core::lookup(provider, {"models"});
               models && models->is_array() && !models->empty()) {
        model_id = core::lookup_text(models->front(), {"id"}).value_or("");
    }
    bridge::Json answer = bridge::Json::object();
    answer["apiKey"] = core::lookup_text(provider, {"apiKey"}).value_or("");
    answer["baseUrl"] = core::lookup_text(provider, {"baseUrl"}).value_or("");
    answer["modelId"] = model_id;
    return answer;
}

// One health-check line: marks in its written form, words in its lower-cased form.
std::string classify_doctor_line(std::string_view line) {
    const std::string lower = lower_for_search(line);
    auto has = [&](std::string_view s) { return line.find(s) != std::string_view::npos; };
    auto word = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
    if (has("\u2713") || has("\u2705")) return "pass";
    if (word("pass") || word("ok")) return "pass";
    if (has("\u2717") || has("\u274C")) return "fail";
    if (word("fail") || word("error")) return "fail";
    if (has("\u26A0") || word("warn") || word("skip")) return "warn";
    return "pass";
}

}  // namespace

// ---- configuration ---------------------------------------------------------------------

bridge::CommandResult get_gateway_token(const bridge::Args&, bridge::Context&) {
    const auto home = core::home_dir();
    if (!home) return fail(std::string(kNoHome));
    const auto file = tree::config_file(*home);
    auto doc = core::load_config_document(file);
    if (!doc && is_read_failure(doc.error()))
        return fail(fmt::format("无法读取配置文件 {}: {}", file.string(), doc.error().cause));
    if (!doc) return fail(fmt::format("解析配置文件失败: {}", doc.error().cause));
    auto token = core::lookup_text(*doc, {"gateway", "auth", "token"});
    if (!token) return fail("配置文件中未找到 gateway token");
    return bridge::Json(std::move(*token));
}

bridge::CommandResult update_gateway_port(const bridge::Args& args, bridge::Context& ctx) {
    const std::uint16_t port = args.u16("port");
    // OpenClaw refuses a gateway port of 0.
    if (port == 0) return fail(zero_port_text("update_gateway_port"));
    const auto home = core::home_dir();
    if (!home) return fail(std::string(kNoHome));
    const auto file = tree::config_file(*home);

    core::ConfigDocument doc = core::ConfigDocument::object();
    std::optional<std::uint16_t> current_port;
    if (!metadata_readable(file)) {
        if (auto made = create_config_dir(*home); !made) return fail(fmt::format("创建配置目录失败: {}", made.error()));
    } else {
        auto loaded = core::load_config_document(file);
        if (!loaded && is_read_failure(loaded.error()))
            return fail(fmt::format("读取配置文件失败: {}", loaded.error().cause));
        if (!loaded) return fail(fmt::format("解析配置文件失败: {}", loaded.error().cause));
        doc = std::move(*loaded);
        current_port = core::gateway_port(doc).value_or(ctx.settings.default_gateway_port);
    }
    if (doc.is_null()) doc = core::ConfigDocument::object();
    if (!doc.is_object()) return fail("更新配置失败: 配置文件的顶层不是 JSON 对象");
    auto& gateway = doc["gateway"];
    if (gateway.is_null()) gateway = core::ConfigDocument::object();
    if (!gateway.is_object()) return fail("更新配置失败: 配置文件中的 gateway 不是 JSON 对象");
    gateway["port"] = port;

    auto text = core::render_config_document(doc);
    if (!text) return fail(fmt::format("序列化配置失败: {}", text.error()));
    // A running gateway does not move to the new port: it is ended on the old one, and the
    // restart that follows starts it on the new one.
    // Held over the write too, so that no start brings the gateway up on the old port meanwhile.
    const auto lifecycle = gateway_lifecycle_lock();
    if (current_port) {
        std::string failure;
        stop_gateway_for_port_change(ctx, *current_port, port, &failure);
        // A service its manager did not stop stays on the old port: the port is not changed.
        if (!failure.empty()) return fail(std::move(failure));
    }
    // The service's unit carries the port too; it is written anew before the configuration, so
    // that a failure leaves both on the old port.
    if (current_port && *current_port != port)
        if (auto moved = move_service_to_port(ctx, port, CliLimits{}.service_install); !moved)
            return fail(moved.error());
    if (auto ok = platform::write_file_atomic(file, *text, kNewConfigFileMode); !ok)
        return fail(fmt::format("写入配置文件失败: {}", ok.error()));
    return bridge::Json(nullptr);
}

bridge::CommandResult get_config_gateway_port(const bridge::Args&, bridge::Context& ctx) {
    return bridge::Json(core::read_gateway_port(ctx.settings.default_gateway_port));
}

bridge::CommandResult is_ai_auth_configured(const bridge::Args&, bridge::Context&) {
    const auto home = core::home_dir();
    if (!home) return fail(std::string(kNoHome));
    if (has_members(tree::config_file(*home), {"models", "providers"})) return bridge::Json(true);
    return bridge::Json(has_members(tree::models_file(*home), {"providers"}));
}

bridge::CommandResult get_configured_model(const bridge::Args&, bridge::Context&) {
    const auto home = core::home_dir();
    if (!home) return fail(std::string(kNoHome));
    const auto file = tree::config_file(*home);
    if (!metadata_readable(file)) return bridge::Json(nullptr);
    auto doc = core::load_config_document(file);
    if (!doc && is_read_failure(doc.error())) return fail(fmt::format("读取配置失败: {}", doc.error().cause));
    if (!doc) return fail(fmt::format("解析配置失败: {}", doc.error().cause));
    const auto* providers = core::lookup_object(*doc, {"models", "providers"});
    if (!providers || providers->empty()) return bridge::Json(nullptr);
    // A save onto another provider adds a new entry beside the old one, so the provider the
    // default model names is the one in use; without such a reference, the first name (the
    // document keeps its keys in byte order) is taken.
    if (auto active = active_provider(*doc, *providers)) return configured_model_of(active->first, active->second);
    return configured_model_of(providers->begin().value(), std::nullopt);
}

// ---- dashboard ---------------------------------------------------------------------------

// The status check is cli_gateway_status.cpp's.

bridge::CommandResult open_dashboard(const bridge::Args& args, bridge::Context& ctx) {
    const std::uint16_t port = args.u16("port");
    // No gateway listens on port 0.
    if (port == 0) return fail(zero_port_text("open_dashboard"));
    const auto address = fmt::format("http://127.0.0.1:{}/", port);
    if (auto opened = ctx.platform.opener->open_checked(address); !opened)
        return fail(fmt::format("打开浏览器失败: {}", opened.error()));
    return bridge::Json(nullptr);
}

// ---- onboarding, health and version -----------------------------------------------------

bridge::CommandResult run_onboard(const bridge::Args& args, bridge::Context& ctx) {
    return run_onboarding(ctx, onboard_request_of(args), CliLimits{});
}

bridge::CommandResult run_doctor(const bridge::Args& args, bridge::Context& ctx) {
    return run_doctor_with(ctx, openclaw_program(args), CliLimits{});
}

bridge::CommandResult run_doctor_with(bridge::Context& ctx, const std::string& program, const CliLimits& limits,
                                      std::chrono::milliseconds heartbeat) {
    bridge::emit_log(ctx.events, "正在执行 openclaw doctor --non-interactive ...");
    // OpenClaw prints its report only when it ends (half a minute and more, most of it waiting
    // for the gateway's answer): until then the heartbeat is the health step's only line. It
    // ends with the run, before the report's lines.
    auto out = [&] {
        const core::Heartbeat beat(bridge::log_to(ctx.events), "openclaw doctor (检查配置并等待 Gateway 应答)",
                                   heartbeat);
        return ctx.platform.processes->run(core::build_cli_command(program, {"doctor", "--non-interactive"}),
                                           within(limits.doctor));
    }();
    if (!out) return fail(fmt::format("无法执行 openclaw doctor: {}", out.error()));
    std::vector<bridge::DoctorCheck> checks;
    const std::string joined = out->stdout_text + "\n" + out->stderr_text;
    // The cleaned lines are masked as one text (a secret broken across lines is masked too);
    // masking keeps every line feed, so each line keeps its place.
    std::string cleaned;
    for (auto line : core::split_output_lines(joined)) {
        const auto trimmed = core::trim_blank(line);
        if (trimmed.empty()) continue;
        if (!checks.empty()) cleaned += '\n';
        cleaned += core::strip_ansi(trimmed);
        checks.emplace_back();
    }
    const std::string masked = mask_secrets(cleaned, current_deployment_secrets());
    std::string_view rest = masked;
    for (auto& check : checks) {
        const auto feed = rest.find('\n');
        const std::string line(rest.substr(0, feed));
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        core::emit_clean_log(bridge::log_to(ctx.events), line);
        check = {line, classify_doctor_line(line), line};
    }
    // What it printed until then is in the log; a report cut off is no report.
    if (out->timed_out) return fail(cli_timed_out_text("doctor", limits.doctor));
    if (checks.empty()) {
        const bool ok = out->exit_code == 0;
        checks.push_back({"doctor 命令", ok ? "pass" : "fail", ok ? "检查通过" : "检查失败"});
    }
    return bridge::to_json(checks);
}

bridge::CommandResult get_openclaw_version(const bridge::Args& args, bridge::Context& ctx) {
    return openclaw_version_with(ctx, openclaw_program(args), CliLimits{});
}

bridge::CommandResult openclaw_version_with(bridge::Context& ctx, const std::string& program, const CliLimits& limits) {
    auto out = ctx.platform.processes->run(core::build_cli_command(program, {"--version"}), within(limits.version));
    if (!out) return fail(fmt::format("无法执行 openclaw --version: {}", out.error()));
    if (out->timed_out) return fail(cli_timed_out_text("--version", limits.version));
    // Printed as OpenClaw prints it: "2026.3.1", or "OpenClaw 2026.9.6 (<commit>)".
    const std::string version = core::strip_ansi(core::trim_blank(out->stdout_text));
    const bool error_words =
        version.find("Error:") != std::string::npos || version.find("throw err") != std::string::npos;
    if (version.empty() || (out->exit_code != 0 && error_words)) return fail("未安装或版本获取失败");
    return bridge::Json(version);
}

// ---- gateway -------------------------------------------------------------------------------

bridge::CommandResult start_gateway(const bridge::Args& args, bridge::Context& ctx) {
    return start_gateway_with(ctx, openclaw_program(args), default_gateway_waits());
}

bridge::CommandResult stop_gateway(const bridge::Args& args, bridge::Context& ctx) {
    return stop_gateway_with(ctx, openclaw_program(args), default_gateway_waits());
}

bridge::CommandResult restart_gateway(const bridge::Args& args, bridge::Context& ctx) {
    return restart_gateway_with(ctx, openclaw_program(args), default_gateway_waits());
}

bridge::CommandResult run_install_script(const bridge::Args& args, bridge::Context& ctx) {
    return run_official_install_script(ctx, args.text("scriptType"), args.text_list("flags"));
}

}  // namespace vantrix::commands::cli
