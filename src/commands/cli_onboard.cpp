#include "commands/cli_onboard.hpp"

#include "base/heartbeat.hpp"
#include "commands/cleanup.hpp"
#include "commands/cli_gateway.hpp"
#include "commands/cli_text.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/gateway_port.hpp"
#include "deployment/gateway_service.hpp"
#include "deployment/home.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/openclaw_config.hpp"
#include "platform/files.hpp"
#include "platform/folder_handle.hpp"
#include "platform/private_temp.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace vantrix::commands::cli {
namespace {

constexpr std::uint32_t kOnboardStep = 4;
constexpr std::string_view kSkipChoice = "skip";
constexpr std::string_view kCustomChoice = "custom-api-key";
// OpenClaw's onboarding reads a custom provider's key from here when no option gives it.
constexpr std::string_view kCustomKeyEnv = "CUSTOM_API_KEY";
// Z.AI's provider reads its key from here, and from the older spelling when this one is unset.
constexpr std::string_view kZaiKeyEnv = "ZAI_API_KEY";
constexpr std::string_view kZaiLegacyKeyEnv = "Z_AI_API_KEY";
// How much of a refused choice the error shows.
constexpr std::size_t kShownChoiceBytes = 64;
constexpr std::string_view kNoKeyPlaceholder = "__none__";
constexpr std::string_view kReplacementRefusal = "Replacement credential saved but inactive";
constexpr std::string_view kActivateCommand = "models auth activate ";
constexpr std::string_view kCustomModelSuffix = " (Custom Provider)";
constexpr std::string_view kDefaultAgent = "main";
// Holds the API key: private to the user, removed once the patch is applied. Its folder lies in
// OpenClaw's own folder, which holds the key anyway; one an interrupted save left behind there
// (or in the temporary folder, where earlier versions wrote it) goes at the next save.
constexpr std::uint32_t kPatchFileMode = 0600;
constexpr std::string_view kPatchFolderPrefix = ".vantrix-model-";
constexpr std::string_view kOldPatchFolderPrefix = "vantrix-model-";
constexpr std::size_t kSweptEntryLimit = 4096;
// What OpenClaw's onboarding writes for a custom provider's new model.
constexpr std::int64_t kCustomContextWindow = 128000;
constexpr std::int64_t kCustomMaxTokens = 4096;
// How often a line says that the save still waits for OpenClaw: no wait goes without one for
// longer than this.
constexpr std::chrono::milliseconds kSaveHeartbeat{10'000};
std::atomic<std::int64_t> save_heartbeat_ms{kSaveHeartbeat.count()};

// One save writes and removes its patch folder at a time, so the sweep of leftovers never takes
// the folder of a save that runs.
std::mutex& patch_folder_mutex() {
    static std::mutex m;
    return m;
}

// Runs one of OpenClaw's command lines within `limit`; while it runs, a line every
// kSaveHeartbeat names what the save waits for and the time it took so far.
std::expected<platform::RunOutput, std::string> run_openclaw(bridge::Context& ctx, const platform::Command& cmd,
                                                             std::chrono::milliseconds limit, std::string what) {
    const core::Heartbeat beat(bridge::log_to(ctx.events), std::move(what),
                               std::chrono::milliseconds(save_heartbeat_ms.load()));
    return ctx.platform.processes->run(cmd, within(limit));
}

// Removes the patch folders (with the key in them) that an interrupted save left: folders of the
// current user named by the prefix, never a link.
void sweep_patch_folders(const std::filesystem::path& folder, std::string_view prefix) {
    auto dir = platform::FolderHandle::open(folder, platform::LastLink::follow);
    if (!dir) return;
    std::vector<std::string> names;
    std::error_code ec;
    std::size_t seen = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end && seen < kSweptEntryLimit;
         it.increment(ec), ++seen) {
        const auto name = it->path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    for (const auto& name : names) {
        const auto child = dir->open_child(name);
        if (!child) continue;  // a link or no folder: not the program's
        const auto info = child->info();
        if (!info || !info->owned) continue;
        (void)dir->remove_child(name);
    }
}

void sweep_left_patch_folders(bridge::Context& ctx) {
    const std::lock_guard lock(patch_folder_mutex());
    if (const auto home = core::absolute_home_dir())
        sweep_patch_folders(core::tree::openclaw_home(*home), kPatchFolderPrefix);
    sweep_patch_folders(ctx.platform.paths->temp_dir(), kOldPatchFolderPrefix);
}

bridge::CommandResult fail_onboard(bridge::Context& ctx, std::string message) {
    bridge::emit_error(ctx.events, kOnboardStep, message);
    return std::unexpected(std::move(message));
}

std::string key_of(const OnboardRequest& r) { return r.api_key.value_or(""); }

// What onboarding's lines must not show: the key being set, and the secrets of OpenClaw's files
// (a gateway token, other keys) as they stand now, added to those already known.
void add_current_secrets(std::vector<std::string>& secrets, const OnboardRequest& r) {
    if (!key_of(r).empty()) secrets.push_back(key_of(r));
    if (const auto home = core::home_dir(); home && !home->empty()) {
        const auto found = deployment_secrets(*home);
        secrets.insert(secrets.end(), found.begin(), found.end());
    }
}

// A text for the user: the program's own sentence first, then, after an empty line, OpenClaw's
// own words when there are any (the page folds what follows the first empty line).
std::string with_detail(std::string sentence, std::string_view detail) {
    if (!detail.empty()) sentence += fmt::format("\n\n{}", detail);
    return sentence;
}

// OpenClaw's words of a failed run: its standard error, trimmed, without escape sequences.
std::string openclaw_words(const platform::RunOutput& out) {
    return std::string(core::strip_ansi(core::trim_blank(out.stderr_text)));
}

// A failed run of OpenClaw's `what`: what failed in the program's words, then OpenClaw's own
// (the secrets masked); a run its limit ended says so.
std::string failure_text(const platform::RunOutput& out, std::string_view what, std::chrono::milliseconds limit,
                         const std::vector<std::string>& secrets) {
    if (out.timed_out) return fmt::format("OpenClaw 未能保存配置: {}", cli_timed_out_text(what, limit));
    const std::string words = openclaw_words(out);
    std::string sentence = out.signal != 0
                               ? fmt::format("OpenClaw 未能保存配置（openclaw {} 被信号 {} 终止）", what, out.signal)
                               : fmt::format("OpenClaw 未能保存配置（openclaw {} 退出码 {}）", what, out.exit_code);
    // The running gateway holds OpenClaw's state while OpenClaw's command line wants it.
    if (words.find("another OpenClaw process owns") != std::string::npos)
        sentence += "：OpenClaw 的状态正被另一个 OpenClaw 进程（正在运行的 Gateway）占用，请稍后重试";
    return mask_secrets(with_detail(sentence + "。", words), secrets);
}

std::string_view next_token(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_first_of(" \t\r\n", begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

std::string unquoted(std::string_view token) {
    if (token.size() >= 2 && (token.front() == '\'' || token.front() == '"') && token.back() == token.front())
        token = token.substr(1, token.size() - 2);
    return std::string(token);
}

// The provider whose base address is the one being saved: the one the default model names
// first, else the first by name.
std::optional<std::string> provider_of_address(const core::ConfigDocument& doc, const OnboardRequest& r) {
    const auto* providers = core::lookup_object(doc, {"models", "providers"});
    if (!providers || !r.base_url) return std::nullopt;
    const auto primary = core::lookup_text(doc, {"agents", "defaults", "model", "primary"}).value_or("");
    std::optional<std::string> found;
    for (const auto& [name, provider] : providers->items()) {
        if (core::lookup_text(provider, {"baseUrl"}) != r.base_url) continue;
        if (primary.starts_with(name + "/")) return name;
        if (!found) found = name;
    }
    return found;
}

// The provider of the configuration that the refused onboarding meant: the refusal's own, else
// the one with the same base address.
std::optional<std::string> provider_to_update(const core::ConfigDocument& doc, const OnboardRequest& r,
                                              const RefusedReplacement& refusal) {
    const auto* providers = core::lookup_object(doc, {"models", "providers"});
    if (!providers) return std::nullopt;
    if (auto it = providers->find(refusal.provider_id); it != providers->end() && it->is_object())
        return refusal.provider_id;
    return provider_of_address(doc, r);
}

// The model's entry in the provider's list, shaped like the entries OpenClaw wrote there.
core::ConfigDocument model_entry(const core::ConfigDocument& provider, const std::string& model_id) {
    const auto* models = core::lookup(provider, {"models"});
    if (models && models->is_array()) {
        for (const auto& m : *models)
            if (core::lookup_text(m, {"id"}) == model_id) return m;
        if (!models->empty() && models->front().is_object()) {
            auto entry = models->front();
            const auto name = core::lookup_text(entry, {"name"}).value_or("");
            entry["id"] = model_id;
            entry["name"] = name.ends_with(kCustomModelSuffix) ? model_id + std::string(kCustomModelSuffix) : model_id;
            return entry;
        }
    }
    return core::ConfigDocument{{"id", model_id}, {"name", model_id}};
}

// The "<provider>/<model>" reference a save makes the default: the model given, else the
// provider's first.
std::string model_ref(const core::ConfigDocument& doc, const std::string& provider_id, const OnboardRequest& r) {
    if (r.model_id) return provider_id + "/" + *r.model_id;
    const auto* models = core::lookup(doc, {"models", "providers", provider_id, "models"});
    const auto first = models && models->is_array() && !models->empty()
                           ? core::lookup_text(models->front(), {"id"}).value_or("")
                           : std::string();
    return provider_id + "/" + first;
}

// Sets the agent's own model entry to `primary`, in the form it has (a text, or an object's
// `primary`).
void set_agent_model(core::ConfigDocument& patch, const core::ConfigDocument& doc, std::string_view agent,
                     const std::string& primary) {
    const auto* own = core::lookup(doc, {"agents", "entries", agent, "model"});
    auto& target = patch["agents"]["entries"][std::string(agent)]["model"];
    if (own && own->is_object())
        target["primary"] = primary;
    else
        target = primary;
}

// One validated write through OpenClaw's own `config patch`. The gateway token, the workspace,
// the sessions and every other setting stay.
struct ModelPatch {
    core::ConfigDocument document;
    std::vector<std::string> replace_paths;
};

// The provider's key and address, and its model as the only entry of its list and the default
// model; an agent whose own entry pins a credential keeps that pin on the new model. The key
// goes back beside the activated copy, so that the configuration shows the key in use.
ModelPatch model_patch(const core::ConfigDocument& doc, const std::string& provider_id, const OnboardRequest& r,
                       std::string_view agent, const std::string& profile) {
    ModelPatch patch{core::ConfigDocument::object(), {}};
    const auto& provider = *core::lookup(doc, {"models", "providers", provider_id});
    auto& target = patch.document["models"]["providers"][provider_id];
    target["apiKey"] = key_of(r);
    if (r.base_url) target["baseUrl"] = *r.base_url;
    const std::string ref = model_ref(doc, provider_id, r);
    if (r.model_id) {
        target["models"] = core::ConfigDocument::array({model_entry(provider, *r.model_id)});
        patch.replace_paths.push_back(fmt::format("models.providers.{}.models", provider_id));
    }
    patch.document["agents"]["defaults"]["model"]["primary"] = ref;
    patch.document["agents"]["defaults"]["models"][ref] = core::ConfigDocument::object();
    if (const auto current = agent_model(doc, agent); current && current->own_entry)
        set_agent_model(patch.document, doc, agent, ref + "@" + profile);
    return patch;
}

// Runs `openclaw config patch` of `patch`, from a private file removed afterwards; its output is
// forwarded. The error is the failure's text for the user.
std::expected<platform::RunOutput, std::string> run_patch(bridge::Context& ctx, const OnboardRequest& r,
                                                          const ModelPatch& patch, const CliLimits& limits,
                                                          const std::vector<std::string>& secrets) {
    std::expected<platform::RunOutput, std::string> out;
    {
        const std::lock_guard lock(patch_folder_mutex());
        const auto home = core::absolute_home_dir();
        if (!home) return std::unexpected(std::string("保存模型配置失败: 无法确定用户主目录"));
        auto dir = platform::PrivateTempDir::create(core::tree::openclaw_home(*home), kPatchFolderPrefix);
        if (!dir) return std::unexpected(fmt::format("保存模型配置失败: 创建临时文件失败: {}", dir.error()));
        const auto file = *dir / "model-patch.json";
        const auto text = patch.document.dump(2, ' ', false, core::ConfigDocument::error_handler_t::replace);
        if (auto ok = platform::write_file_atomic(file, text, kPatchFileMode); !ok)
            return std::unexpected(fmt::format("保存模型配置失败: 写入临时文件失败: {}", ok.error()));
        std::vector<std::string> args = {"config", "patch", "--file", file.string()};
        for (const auto& p : patch.replace_paths) args.insert(args.end(), {"--replace-path", p});
        out = run_openclaw(ctx, core::build_cli_command(r.program, args), limits.config_patch,
                           "openclaw config patch（写入模型配置）");
    }
    if (!out) return std::unexpected(mask_secrets(fmt::format("无法执行 openclaw: {}", out.error()), secrets));
    forward_output_masked(ctx.events, *out, secrets);
    return std::move(*out);
}

// Writes `patch` through `openclaw config patch`; a failure is the command's answer.
std::optional<bridge::CommandResult> apply_patch(bridge::Context& ctx, const OnboardRequest& r, const ModelPatch& patch,
                                                 const CliLimits& limits, std::vector<std::string>& secrets) {
    auto out = run_patch(ctx, r, patch, limits, secrets);
    if (!out) return fail_onboard(ctx, out.error());
    if (!out->success()) return fail_onboard(ctx, failure_text(*out, "config patch", limits.config_patch, secrets));
    return std::nullopt;
}

// The host and port of an address as a URL parser gives them: the host lower-cased, the port
// empty when it is the scheme's own.
struct UrlHost {
    std::string host;
    std::string port;
};
std::optional<UrlHost> url_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    const std::string scheme = lower_for_search(url.substr(0, scheme_end));
    auto rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    UrlHost out;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(rest.substr(1, close - 1));
        if (close + 1 < rest.size() && rest[close + 1] == ':') out.port = std::string(rest.substr(close + 2));
    } else {
        const auto colon = rest.rfind(':');
        out.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) out.port = std::string(rest.substr(colon + 1));
    }
    if (out.host.empty()) return std::nullopt;
    out.host = lower_for_search(out.host);
    while (out.port.size() > 1 && out.port.front() == '0') out.port.erase(out.port.begin());
    if ((scheme == "http" && out.port == "80") || (scheme == "https" && out.port == "443")) out.port.clear();
    return out;
}

// Every run of characters other than lower-case letters, digits (and `keep`) made one "-".
std::string dashed(std::string_view text, bool keep_dash) {
    std::string out;
    bool run = false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (keep_dash && c == '-');
        if (plain) {
            out.push_back(c);
            run = false;
        } else if (!run) {
            out.push_back('-');
            run = true;
        }
    }
    return out;
}

// The id OpenClaw's onboarding gives a custom provider at `base_url`: "custom-<host>-<port>", the
// host's other characters made "-"; "-2", "-3", ... when a provider of that id has another address.
std::string custom_provider_id(const core::ConfigDocument& doc, const std::string& base_url) {
    std::string id = "custom";
    if (const auto url = url_host(base_url)) {
        std::string raw = "custom-" + dashed(url->host, false) + (url->port.empty() ? "" : "-" + url->port);
        raw = dashed(lower_for_search(raw), true);
        while (raw.starts_with('-')) raw.erase(raw.begin());
        while (raw.ends_with('-')) raw.pop_back();
        if (!raw.empty()) id = raw;
    }
    const auto* providers = core::lookup_object(doc, {"models", "providers"});
    const auto taken = [&](const std::string& name) { return providers && providers->contains(name); };
    const auto address = [&](const std::string& name) {
        return providers ? core::lookup_text((*providers)[name], {"baseUrl"}) : std::nullopt;
    };
    if (!taken(id) || !address(id) || address(id) == base_url) return id;
    for (int suffix = 2;; ++suffix)
        if (const auto candidate = fmt::format("{}-{}", id, suffix); !taken(candidate)) return candidate;
}

// A new custom provider as OpenClaw's onboarding writes it, made the default model (and the
// model of an agent that has its own entry).
ModelPatch new_provider_patch(const core::ConfigDocument& doc, const std::string& provider_id,
                              const OnboardRequest& r) {
    ModelPatch patch{core::ConfigDocument::object(), {}};
    patch.document["models"]["mode"] = core::lookup_text(doc, {"models", "mode"}).value_or("merge");
    auto& provider = patch.document["models"]["providers"][provider_id];
    provider["baseUrl"] = *r.base_url;
    const std::string compat = r.compatibility.value_or("openai");
    provider["api"] = compat == "anthropic"          ? "anthropic-messages"
                      : compat == "openai-responses" ? "openai-responses"
                                                     : "openai-completions";
    provider["apiKey"] = key_of(r);
    provider["models"] = core::ConfigDocument::array({core::ConfigDocument{
        {"id", *r.model_id},
        {"name", *r.model_id + std::string(kCustomModelSuffix)},
        {"contextWindow", kCustomContextWindow},
        {"maxTokens", kCustomMaxTokens},
        {"input", core::ConfigDocument::array({"text"})},
        {"cost", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}},
        {"reasoning", false},
    }});
    const std::string ref = provider_id + "/" + *r.model_id;
    patch.document["agents"]["defaults"]["model"]["primary"] = ref;
    patch.document["agents"]["defaults"]["models"][ref] = core::ConfigDocument::object();
    if (const auto current = agent_model(doc, kDefaultAgent); current && current->own_entry)
        set_agent_model(patch.document, doc, kDefaultAgent, ref);
    return patch;
}

// OpenClaw's verdict: the last non-blank line of standard error, else of standard output, cleaned
// and cut to kServiceCauseBytes (its diagnostics come before it).
std::string last_line(std::string_view stderr_text, std::string_view stdout_text) {
    for (const std::string_view text : {stderr_text, stdout_text}) {
        std::string last;
        for (auto line : core::split_output_lines(text))
            if (auto clean = std::string(core::trim_blank(core::strip_ansi(line))); !clean.empty())
                last = std::move(clean);
        if (last.size() > kServiceCauseBytes) last = std::string(platform::utf8_prefix(last, kServiceCauseBytes)) + "…";
        if (!last.empty()) return last;
    }
    return "OpenClaw 未说明原因";
}

// The key saved is not the one OpenClaw uses: why, in the program's words, then what to do.
std::string key_not_active_text(std::string_view cause) {
    return fmt::format(
        "新的 API Key 未被 OpenClaw 启用（{}），OpenClaw 仍在使用原来的 Key。请检查 API Key、API "
        "地址和模型名称后重新保存。",
        cause);
}

// The provider's answer to OpenClaw's trial of a key: the HTTP status in OpenClaw's words
// ("provider returned HTTP 401"), when it names one.
std::optional<int> provider_status(std::string_view words) {
    constexpr std::string_view kHttp = "HTTP ";
    for (auto at = words.find(kHttp); at != std::string_view::npos; at = words.find(kHttp, at + 1)) {
        const auto digits = words.substr(at + kHttp.size(), 3);
        if (digits.size() == 3 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    }
    return std::nullopt;
}

// A key OpenClaw's trial did not take: a refused key is said so in one sentence first.
std::string activation_failure_text(std::string_view words) {
    const auto status = provider_status(words);
    if (status == 401 || status == 403)
        return with_detail(
            fmt::format("API Key 无效（服务商返回 HTTP {}），OpenClaw 仍在使用原来的 Key。请检查后重新输入。", *status),
            words);
    if (status)
        return with_detail(
            fmt::format("服务商未接受新的 API Key（HTTP {}），OpenClaw 仍在使用原来的 Key。请检查 API Key、API "
                        "地址和模型名称后重新保存。",
                        *status),
            words);
    return with_detail(key_not_active_text("OpenClaw 试用新的 Key 未成功"), words);
}

// The stored credentials OpenClaw holds for the provider, by id; nothing when it cannot say.
std::optional<std::vector<std::string>> stored_profiles(bridge::Context& ctx, const OnboardRequest& r,
                                                        const std::string& provider_id, const CliLimits& limits) {
    auto out = run_openclaw(ctx,
                            core::build_cli_command(r.program, {"models", "auth", "list", "--json", "--provider",
                                                                provider_id, "--agent", std::string(kDefaultAgent)}),
                            limits.models_auth, "openclaw models auth list（读取已保存的凭据）");
    if (!out || !out->success()) return std::nullopt;
    // Its notices stand before the JSON on the same stream.
    const auto brace = out->stdout_text.find('{');
    if (brace == std::string::npos) return std::nullopt;
    auto doc = core::parse_strict_json(std::string_view(out->stdout_text).substr(brace));
    if (!doc) return std::nullopt;
    const auto* profiles = core::lookup(*doc, {"profiles"});
    if (!profiles || !profiles->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& p : *profiles) {
        // A profile's provider is its own field, else the part of its id before ":".
        const auto id = core::lookup_text(p, {"id"}).value_or("");
        const auto provider = core::lookup_text(p, {"provider"}).value_or(id.substr(0, id.find(':')));
        if (provider == provider_id) ids.push_back(id.empty() ? "?" : id);
    }
    return ids;
}

// After a save, which key OpenClaw's agent will use: the model saved must be the agent's, and
// its credential either the profile activated for it (`profile`), or, unpinned, the key of the
// configuration with no stored credential of the provider before it.
std::optional<bridge::CommandResult> check_key_in_use(bridge::Context& ctx, const OnboardRequest& r,
                                                      const std::string& provider_id,
                                                      const std::optional<std::string>& profile, bool had_config,
                                                      const CliLimits& limits) {
    const auto home = core::home_dir();
    auto doc =
        home ? core::load_config_document(core::tree::config_file(*home))
             : std::expected<core::ConfigDocument, core::ConfigLoadError>(std::unexpected(core::ConfigLoadError{}));
    if (!doc) return fail_onboard(ctx, key_not_active_text("无法读取 OpenClaw 的配置文件"));
    const std::string ref = model_ref(*doc, provider_id, r);
    const auto current = agent_model(*doc, kDefaultAgent);
    if (!current || (current->primary != ref && !current->primary.starts_with(ref + "@")))
        return fail_onboard(ctx, fmt::format("OpenClaw 的 main 仍在使用模型 {}，而不是刚保存的 {}。请重新保存。",
                                             current ? current->primary : std::string("(无)"), ref));
    const std::string pin = current->primary.size() > ref.size() ? current->primary.substr(ref.size() + 1) : "";
    if (core::lookup_text(*doc, {"models", "providers", provider_id, "apiKey"}) != r.api_key)
        return fail_onboard(ctx, key_not_active_text("配置文件中没有刚保存的 Key"));
    if (profile) {
        if (pin != *profile)
            return fail_onboard(
                ctx, key_not_active_text(fmt::format("main 使用的凭据是 {}", pin.empty() ? "配置文件中的 Key" : pin)));
        return std::nullopt;
    }
    if (!pin.empty()) return fail_onboard(ctx, key_not_active_text(fmt::format("main 固定使用凭据 {}", pin)));
    // Without an earlier configuration there is no credential store of OpenClaw's yet.
    if (!had_config) return std::nullopt;
    // A credential stored for the provider (`openclaw doctor --fix` moves keys there) comes
    // before the configuration's key.
    const auto stored = stored_profiles(ctx, r, provider_id, limits);
    if (!stored) {
        bridge::emit_log(ctx.events, "⚠️ 无法向 OpenClaw 确认已保存的凭据，已按配置文件中的 Key 继续");
        return std::nullopt;
    }
    if (!stored->empty()) {
        std::string ids;
        for (const auto& id : *stored) ids += (ids.empty() ? "" : ", ") + id;
        return fail_onboard(ctx,
                            key_not_active_text(fmt::format("凭据库中该服务商的凭据 {} 优先于配置文件中的 Key", ids)));
    }
    return std::nullopt;
}

// The newer OpenClaw refuses to onboard again over a provider whose key is in use, and saves
// the new key inactive. It is activated the way OpenClaw itself says (which tries it against
// the provider once), then the model and address go in through its configuration command, and
// the agent's credential is checked.
std::optional<bridge::CommandResult> replace_key_in_place(bridge::Context& ctx, const OnboardRequest& r,
                                                          const RefusedReplacement& refusal, const CliLimits& limits,
                                                          std::vector<std::string>& secrets) {
    const auto home = core::home_dir();
    if (!home) return std::nullopt;
    auto doc = core::load_config_document(core::tree::config_file(*home));
    if (!doc) return std::nullopt;
    const auto provider_id = provider_to_update(*doc, r, refusal);
    if (!provider_id) return std::nullopt;

    bridge::emit_log(ctx.events, "检测到已有模型配置，正在通过 openclaw models auth activate 启用新的 API Key...");
    auto activated = run_openclaw(
        ctx,
        core::build_cli_command(r.program, {"models", "auth", "activate", refusal.profile, "--agent", refusal.agent}),
        limits.models_auth, "openclaw models auth activate（向服务商验证新的 API Key）");
    if (!activated)
        return fail_onboard(ctx, mask_secrets(fmt::format("无法执行 openclaw: {}", activated.error()), secrets));
    add_current_secrets(secrets, r);
    forward_output_masked(ctx.events, *activated, secrets);
    if (!activated->success()) {
        // The inactive copy of the key would only clutter OpenClaw's store (best effort).
        auto logout = run_openclaw(ctx,
                                   core::build_cli_command(r.program, {"models", "auth", "logout", refusal.profile,
                                                                       "--agent", refusal.agent, "--yes"}),
                                   limits.models_auth, "openclaw models auth logout（删除未启用的凭据）");
        if (logout) forward_output_masked(ctx.events, *logout, secrets);
        if (activated->timed_out)
            return fail_onboard(ctx,
                                key_not_active_text(cli_timed_out_text("models auth activate", limits.models_auth)));
        return fail_onboard(
            ctx,
            mask_secrets(activation_failure_text(last_line(activated->stderr_text, activated->stdout_text)), secrets));
    }

    doc = core::load_config_document(core::tree::config_file(*home));
    if (!doc || !core::lookup_object(*doc, {"models", "providers", *provider_id}))
        return fail_onboard(ctx, key_not_active_text("配置文件中找不到该服务商"));
    bridge::emit_log(ctx.events, "正在通过 openclaw config patch 更新模型与 API 地址...");
    if (auto failed =
            apply_patch(ctx, r, model_patch(*doc, *provider_id, r, refusal.agent, refusal.profile), limits, secrets))
        return failed;
    if (auto failed = check_key_in_use(ctx, r, *provider_id, refusal.profile, true, limits)) return failed;
    bridge::emit_log(ctx.events, "openclaw onboard 执行成功 ✅");
    return bridge::Json(true);
}

// After an onboarding that wrote the provider: an agent whose own entry still names another
// model (a credential activated for it earlier pins it) is moved to the new one, and the key
// OpenClaw will use is checked. Nothing for any other choice.
std::optional<bridge::CommandResult> settle_new_key(bridge::Context& ctx, const OnboardRequest& r, bool had_config,
                                                    const CliLimits& limits, std::vector<std::string>& secrets) {
    if (r.auth_choice != kCustomChoice || !r.api_key) return std::nullopt;
    const auto home = core::home_dir();
    if (!home) return std::nullopt;
    auto doc = core::load_config_document(core::tree::config_file(*home));
    if (!doc) return std::nullopt;
    const auto provider_id = provider_of_address(*doc, r);
    if (!provider_id) return fail_onboard(ctx, key_not_active_text("配置文件中找不到刚保存的服务商"));
    const std::string ref = model_ref(*doc, *provider_id, r);
    if (const auto current = agent_model(*doc, kDefaultAgent);
        current && current->own_entry && current->primary != ref) {
        bridge::emit_log(ctx.events,
                         fmt::format("OpenClaw 的 main 仍固定使用 {}，正在改为 {}...", current->primary, ref));
        ModelPatch patch{core::ConfigDocument::object(), {}};
        set_agent_model(patch.document, *doc, kDefaultAgent, ref);
        if (auto failed = apply_patch(ctx, r, patch, limits, secrets)) return failed;
    }
    return check_key_in_use(ctx, r, *provider_id, std::nullopt, had_config, limits);
}

// The gateway port of the configuration as it stands, when it has one.
std::optional<std::uint16_t> configured_gateway_port() {
    const auto home = core::home_dir();
    if (!home) return std::nullopt;
    auto doc = core::load_config_document(core::tree::config_file(*home));
    if (!doc) return std::nullopt;
    return core::gateway_port(*doc);
}

// A model save onto a provider the configuration does not hold yet, over a configuration that
// exists on the same port: written through OpenClaw's own `config patch`, which a running gateway
// applies by itself. Onboarding would contend with that gateway for OpenClaw's state (and fail
// after a minute while the service runs). Nothing when this route does not apply (a first
// onboarding, a provider already there, a port change, no gateway token yet, a service still to
// install, an OpenClaw without `config patch`): onboarding runs then.
std::optional<bridge::CommandResult> save_new_provider(bridge::Context& ctx, const OnboardRequest& r,
                                                       const CliLimits& limits, std::vector<std::string>& secrets) {
    if (r.auth_choice != kCustomChoice || !r.api_key || !r.base_url || !r.model_id) return std::nullopt;
    const auto home = core::home_dir();
    if (!home) return std::nullopt;
    const auto doc = core::load_config_document(core::tree::config_file(*home));
    if (!doc || provider_of_address(*doc, r)) return std::nullopt;
    if (core::gateway_port(*doc) != r.port) return std::nullopt;
    // Onboarding writes the gateway's token, without which the gateway refuses to start.
    const auto token = core::lookup_text(*doc, {"gateway", "auth", "token"});
    if (!token || token->empty()) return std::nullopt;
    if (r.install_daemon && !deployment_service_installed(ctx)) return std::nullopt;
    const std::string provider_id = custom_provider_id(*doc, *r.base_url);
    bridge::emit_log(
        ctx.events,
        fmt::format("正在通过 openclaw config patch 添加模型服务商 {}（运行中的 Gateway 会自动应用）...", provider_id));
    auto out = run_patch(ctx, r, new_provider_patch(*doc, provider_id, r), limits, secrets);
    if (!out) return fail_onboard(ctx, out.error());
    if (!out->success()) {
        const std::string said = lower_for_search(out->stdout_text + "\n" + out->stderr_text);
        // An OpenClaw without the configuration command onboards again as before.
        if (!out->timed_out && said.find("unknown command") != std::string::npos) {
            bridge::emit_log(ctx.events, "当前 OpenClaw 不支持 config patch，改为重新执行 onboard");
            return std::nullopt;
        }
        return fail_onboard(ctx, failure_text(*out, "config patch", limits.config_patch, secrets));
    }
    add_current_secrets(secrets, r);
    if (auto failed = check_key_in_use(ctx, r, provider_id, std::nullopt, true, limits)) return failed;
    bridge::emit_log(ctx.events, "模型配置已保存 ✅");
    return bridge::Json(true);
}

// A gateway already running on another port than the one onboarding is about to write stays
// on its old port, so it is ended first (one lifecycle step, which takes the lock itself).
void stop_gateway_on_old_port(bridge::Context& ctx, std::optional<std::uint16_t> current, std::uint16_t next) {
    if (current && stop_gateway_for_port_change(ctx, *current, next))
        bridge::emit_log(ctx.events, fmt::format("网关端口已变更，已停止旧端口 {} 上的 Gateway", *current));
}

// The lock is not held while OpenClaw runs, so a start sent meanwhile may have brought our
// gateway up on the old port before the new one was written: once the configuration names the
// new port, such a gateway is ended too.
void stop_gateway_left_on_old_port(bridge::Context& ctx, std::optional<std::uint16_t> old, std::uint16_t next) {
    if (!old || *old == next) return;
    const auto lifecycle = gateway_lifecycle_lock();
    if (configured_gateway_port() != next || !core::is_port_listening(*old)) return;
    stop_gateway_on_old_port(ctx, old, next);
}

}  // namespace

void set_save_heartbeat_for_tests(std::chrono::milliseconds interval) {
    save_heartbeat_ms = interval.count() > 0 ? interval.count() : kSaveHeartbeat.count();
}

OnboardRequest onboard_request_of(const bridge::Args& args) {
    OnboardRequest r;
    r.auth_choice = args.text("authChoice");
    r.api_key = args.opt_text("apiKey");
    r.base_url = args.opt_text("baseUrl");
    r.model_id = args.opt_text("modelId");
    r.compatibility = args.opt_text("compatibility");
    r.port = args.u16("port");
    r.install_daemon = args.boolean("installDaemon");
    r.program = openclaw_program(args);
    return r;
}

std::optional<std::string> onboard_choice_error(std::string_view choice) {
    for (const auto known : kOnboardChoices)
        if (choice == known) return std::nullopt;
    std::string shown(choice.substr(0, kShownChoiceBytes));
    while (!shown.empty() && shown.size() < choice.size() &&
           (static_cast<unsigned char>(choice[shown.size()]) & 0xC0) == 0x80)
        shown.pop_back();
    if (shown.size() < choice.size()) shown += "…";
    std::string expected;
    for (const auto known : kOnboardChoices) expected += (expected.empty() ? "`" : ", `") + std::string(known) + "`";
    return fmt::format(
        "invalid args `authChoice` for command `run_onboard`: invalid value: string {}, expected one of {}",
        nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), expected);
}

std::string kept_gateway_bind(const core::ConfigDocument* doc) {
    // The binds onboarding's --gateway-bind accepts.
    constexpr std::string_view kBinds[] = {"loopback", "tailnet", "lan", "auto", "custom"};
    const auto bind = doc ? core::lookup_text(*doc, {"gateway", "bind"}) : std::nullopt;
    for (const auto known : kBinds)
        if (bind == known) return *bind;
    return "loopback";
}

std::optional<AgentModel> agent_model(const core::ConfigDocument& doc, std::string_view agent) {
    const auto primary_of = [](const core::ConfigDocument* v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        if (v->is_string()) return v->get<std::string>();
        return core::lookup_text(*v, {"primary"});
    };
    if (auto own = primary_of(core::lookup(doc, {"agents", "entries", agent, "model"})); own && !own->empty())
        return AgentModel{std::move(*own), true};
    if (auto defaults = primary_of(core::lookup(doc, {"agents", "defaults", "model"})); defaults && !defaults->empty())
        return AgentModel{std::move(*defaults), false};
    return std::nullopt;
}

std::vector<std::string> build_onboard_args(const OnboardRequest& r) {
    std::vector<std::string> args = {
        "onboard",
        "--non-interactive",
        "--accept-risk",
        "--mode",
        "local",
        "--auth-choice",
        r.auth_choice,
        "--gateway-port",
        std::to_string(r.port),
        "--gateway-bind",
        r.gateway_bind,
        "--daemon-runtime",
        "node",
        "--skip-skills",
        // The program runs its own health step afterwards; OpenClaw's own would wait for a
        // gateway that is not started yet and fail after saving everything.
        "--skip-health",
    };
    if (r.install_daemon) args.emplace_back("--install-daemon");
    if (r.auth_choice == kSkipChoice) return args;
    // The key itself travels in the child's environment (onboard_key_env); it is stored as
    // given, not as a reference to that variable.
    if (r.api_key) args.insert(args.end(), {"--secret-input-mode", "plaintext"});
    if (r.auth_choice == kCustomChoice) {
        if (r.base_url) args.insert(args.end(), {"--custom-base-url", *r.base_url});
        if (r.model_id) args.insert(args.end(), {"--custom-model-id", *r.model_id});
        if (r.compatibility) args.insert(args.end(), {"--custom-compatibility", *r.compatibility});
    }
    return args;
}

std::vector<platform::EnvChange> onboard_key_env(const OnboardRequest& r) {
    if (r.auth_choice == kCustomChoice) return {{std::string(kCustomKeyEnv), r.api_key}};
    if (r.auth_choice == "zai-api-key" || r.auth_choice == "zai-coding-cn")
        return {{std::string(kZaiKeyEnv), r.api_key}, {std::string(kZaiLegacyKeyEnv), std::nullopt}};
    return {};
}

std::string displayed_onboard_line(const std::vector<std::string>& args, const std::optional<std::string>& api_key) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return mask_secret(line, api_key ? std::string_view(*api_key) : kNoKeyPlaceholder);
}

bool is_gateway_not_ready(std::string_view stdout_text, std::string_view stderr_text) {
    const std::string text = lower_for_search(std::string(stdout_text) + "\n" + std::string(stderr_text));
    auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    return has("gateway closed") || has("1006") || has("abnormal closure") || has("no close reason") ||
           (has("gateway") && has("websocket"));
}

std::optional<RefusedReplacement> refused_replacement(std::string_view output) {
    if (output.find(kReplacementRefusal) == std::string_view::npos) return std::nullopt;
    const auto at = output.find(kActivateCommand);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = output.substr(at + kActivateCommand.size());
    const auto token = next_token(rest);
    RefusedReplacement r{unquoted(token), {}, std::string(kDefaultAgent)};
    const auto colon = r.profile.find(':');
    if (r.profile.empty() || colon == std::string::npos || colon == 0) return std::nullopt;
    r.provider_id = r.profile.substr(0, colon);
    rest = rest.substr(rest.find(token) + token.size());
    const auto line_end = rest.find('\n');
    const auto line = rest.substr(0, line_end);
    if (const auto agent_at = line.find("--agent "); agent_at != std::string_view::npos) {
        const auto agent = unquoted(next_token(line.substr(agent_at + 8)));
        if (!agent.empty()) r.agent = agent;
    }
    return r;
}

// Up to `count` non-blank lines of `text`, cleaned and joined with blanks, cut to
// kServiceCauseBytes.
std::string cause_lines(std::string_view text, int count) {
    std::string cause;
    int lines = 0;
    for (auto line : core::split_output_lines(text)) {
        const std::string clean(core::trim_blank(core::strip_ansi(line)));
        if (clean.empty()) {
            if (cause.empty()) continue;
            break;
        }
        if (!cause.empty()) cause += ' ';
        cause += clean;
        if (++lines >= count) break;
    }
    if (cause.size() > kServiceCauseBytes) cause = std::string(platform::utf8_prefix(cause, kServiceCauseBytes)) + "…";
    return cause;
}

std::optional<std::string> service_install_failure(std::string_view stdout_text, std::string_view stderr_text) {
    // OpenClaw's words when it could not write or verify its unit (a user manager without a
    // system bus): the cause follows the marker, over a few lines.
    constexpr std::string_view kFailed = "Gateway service install failed:";
    // Its words when no user manager answers at all: the sentence itself is the cause (the
    // lines after it are advice for its own command line).
    constexpr std::string_view kUnavailable = "Gateway service install is unavailable";
    constexpr int kCauseLines = 4;
    for (const std::string_view text : {stderr_text, stdout_text})
        if (const auto at = text.find(kFailed); at != std::string_view::npos)
            return cause_lines(text.substr(at + kFailed.size()), kCauseLines);
    for (const std::string_view text : {stderr_text, stdout_text})
        if (const auto at = text.find(kUnavailable); at != std::string_view::npos)
            return cause_lines(text.substr(at), 1);
    return std::nullopt;
}

std::optional<std::string> service_install_fix(std::string_view stdout_text, std::string_view stderr_text) {
    constexpr std::string_view kFix = "Fix:";
    for (const std::string_view text : {stderr_text, stdout_text})
        for (auto line : core::split_output_lines(text)) {
            std::string clean(core::trim_blank(core::strip_ansi(line)));
            if (!clean.starts_with(kFix)) continue;
            if (clean.size() > kServiceCauseBytes)
                clean = std::string(platform::utf8_prefix(clean, kServiceCauseBytes)) + "…";
            return clean;
        }
    return std::nullopt;
}

bridge::CommandResult run_onboarding(bridge::Context& ctx, const OnboardRequest& request, const CliLimits& limits) {
    // Refused as the command bridge refuses a bad argument: before anything is sent or run.
    if (auto refused = onboard_choice_error(request.auth_choice)) return std::unexpected(std::move(*refused));
    // A configuration that exists keeps its gateway's bind: saving a model changes the model.
    OnboardRequest r = request;
    bool had_config = false;
    if (const auto home = core::home_dir()) {
        const auto doc = core::load_config_document(core::tree::config_file(*home));
        std::error_code ec;
        had_config = std::filesystem::exists(core::tree::config_file(*home), ec);
        r.gateway_bind = kept_gateway_bind(doc ? &*doc : nullptr);
    }
    // A key an interrupted save left on disk goes, and so does what a silent service manager made
    // an earlier removal skip, before anything installs the service again.
    sweep_left_patch_folders(ctx);
    cleanup::make_up_skipped_service_work(ctx);
    std::vector<std::string> secrets;
    add_current_secrets(secrets, r);
    if (auto done = save_new_provider(ctx, r, limits, secrets)) return std::move(*done);
    bridge::emit_log(ctx.events, "正在执行 openclaw onboard --non-interactive ...");
    const auto args = build_onboard_args(r);
    bridge::emit_log(ctx.events, "命令: openclaw " + displayed_onboard_line(args, r.api_key));
    const auto old_port = configured_gateway_port();
    {
        const core::Heartbeat beat(bridge::log_to(ctx.events), "停止旧端口上的 Gateway",
                                   std::chrono::milliseconds(save_heartbeat_ms.load()));
        stop_gateway_on_old_port(ctx, old_port, r.port);
    }

    auto command = core::build_cli_command(r.program, args);
    for (const auto& [name, value] : onboard_key_env(r)) command.set_env(name, value);
    // "--install-daemon" enables the unit: the user's choice of login start is put back after.
    std::optional<core::LoginStartKept> login;
    if (const auto home = core::absolute_home_dir(); r.install_daemon && home)
        login.emplace(*ctx.platform.processes, *home, bridge::log_to(ctx.events));
    auto out = run_openclaw(ctx, command, limits.onboard, "openclaw onboard（写入配置）");
    if (!out) return fail_onboard(ctx, mask_secrets(fmt::format("无法执行 openclaw: {}", out.error()), secrets));
    // What the run wrote (a new gateway token, the key in OpenClaw's own store) is masked too.
    add_current_secrets(secrets, r);
    forward_output_masked(ctx.events, *out, secrets);
    stop_gateway_left_on_old_port(ctx, old_port, r.port);
    if (out->timed_out) return fail_onboard(ctx, failure_text(*out, "onboard", limits.onboard, secrets));
    if (out->exit_code == 0) {
        if (auto failed = settle_new_key(ctx, r, had_config, limits, secrets)) return std::move(*failed);
        bridge::emit_log(ctx.events, "openclaw onboard 执行成功 ✅");
        return bridge::Json(true);
    }
    if (r.auth_choice == kCustomChoice && r.api_key) {
        if (auto refusal = refused_replacement(out->stdout_text + "\n" + out->stderr_text)) {
            if (auto done = replace_key_in_place(ctx, r, *refusal, limits, secrets)) return std::move(*done);
        }
    }
    // Everything but the background service: the deployment goes on without it, and says so.
    if (const auto cause =
            r.install_daemon ? service_install_failure(out->stdout_text, out->stderr_text) : std::nullopt;
        cause && core::load_config_document(core::tree::config_file(core::home_dir_or_empty()))) {
        if (auto failed = settle_new_key(ctx, r, had_config, limits, secrets)) return std::move(*failed);
        const std::string shown = mask_secrets(*cause, secrets);
        bridge::emit_log(ctx.events, fmt::format("⚠️ 后台服务未安装: {}", shown));
        const auto fix = service_install_fix(out->stdout_text, out->stderr_text);
        if (fix) bridge::emit_log(ctx.events, mask_secrets(*fix, secrets));
        bridge::emit_log(ctx.events, "openclaw onboard 配置已保存 ✅ (后台服务未安装，Gateway 将由本程序直接启动)");
        return bridge::Json{{"service_installed", false},
                            {"service_error", shown},
                            {"service_fix", fix ? bridge::Json(mask_secrets(*fix, secrets)) : bridge::Json(nullptr)}};
    }
    if (is_gateway_not_ready(out->stdout_text, out->stderr_text)) {
        if (auto failed = settle_new_key(ctx, r, had_config, limits, secrets)) return std::move(*failed);
        bridge::emit_log(ctx.events, "openclaw onboard 配置已保存 ✅ (Gateway 尚未就绪，将自动重启)");
        return bridge::Json(true);
    }
    return fail_onboard(ctx, failure_text(*out, "onboard", limits.onboard, secrets));
}

}  // namespace vantrix::commands::cli
