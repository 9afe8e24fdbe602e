#include "commands/cli_text.hpp"

#include "base/secret_mask.hpp"
#include "deployment/child_output.hpp"
#include "deployment/home.hpp"
#include "deployment/install_tree.hpp"
#include "platform/files.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantrix::commands::cli {

std::string lower_for_search(std::string_view text) {
    constexpr std::string_view kKelvin = "\u212A";
    constexpr std::string_view kDottedCapitalI = "\u0130";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with(kKelvin)) {
            out += 'k';
            i += kKelvin.size();
        } else if (text.substr(i).starts_with(kDottedCapitalI)) {
            out += "i\u0307";
            i += kDottedCapitalI.size();
        } else {
            const char c = text[i++];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return out;
}

std::string mask_secret(std::string_view text, std::string_view secret) {
    return core::mask_text(text, {std::string(secret)});
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    return core::mask_text(text, secrets);
}

platform::RunOptions within(std::chrono::milliseconds limit) { return platform::RunOptions::within(limit); }

std::string cli_timed_out_text(std::string_view what, std::chrono::milliseconds limit) {
    return fmt::format("openclaw {} 超过 {} 秒未结束，已终止", what, (limit.count() + 999) / 1000);
}

namespace {

// A configuration is small; these bound a hostile one all the same.
constexpr int kSecretDepth = 32;
constexpr std::size_t kSecretNodes = 100000;

enum class SecretNames { config, auth_profiles };

bool names_secret(std::string_view key, SecretNames names) {
    if (names == SecretNames::auth_profiles) {
        const std::string lower = lower_for_search(key);
        for (std::string_view name : {"key", "access", "refresh"})
            if (lower == name) return true;
    }
    return core::names_secret(key);
}

// OpenClaw's pointer to a secret kept elsewhere: it names where, not the secret.
bool is_secret_reference(const core::ConfigDocument& node) {
    const auto source = core::lookup_text(node, {"source"});
    return source && (*source == "env" || *source == "file" || *source == "exec") && node.contains("id");
}

void add_secret(const std::string& value, std::vector<std::string>& out) {
    if (value.empty()) return;
    out.push_back(value);
    // "Bearer <token>", "Basic <credentials>": the output may show the credentials alone.
    const auto blank = value.find(' ');
    if (blank != std::string::npos && blank > 0 && value.find_first_not_of(' ', blank) != std::string::npos) {
        const bool word = std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(blank),
                                      [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
        if (word) out.push_back(value.substr(value.find_first_not_of(' ', blank)));
    }
}

// A text under any name may still hold a secret where it stands: the password of a provider's
// "https://user:password@host" address, an address's "?key=…".
void add_placed_secrets(const std::string& value, std::vector<std::string>& out) {
    if (value.find_first_of(":=") == std::string::npos) return;
    for (auto& s : core::placed_secrets(value)) out.push_back(std::move(s));
}

void collect_secrets(const core::ConfigDocument& node, int depth, std::size_t& visited, bool secret, SecretNames names,
                     std::vector<std::string>& out) {
    if (depth > kSecretDepth || ++visited > kSecretNodes) return;
    if (node.is_string()) {
        const auto& text = node.get_ref<const std::string&>();
        if (secret) {
            add_secret(text, out);
        } else {
            add_placed_secrets(text, out);
        }
    } else if (node.is_object()) {
        if (secret && is_secret_reference(node)) return;
        for (const auto& [key, value] : node.items())
            collect_secrets(value, depth + 1, visited, secret || names_secret(key, names), names, out);
    } else if (node.is_array()) {
        for (const auto& value : node) collect_secrets(value, depth + 1, visited, secret, names, out);
    }
}

std::vector<std::string> secrets_of(const core::ConfigDocument& doc, SecretNames names) {
    std::vector<std::string> out;
    std::size_t visited = 0;
    collect_secrets(doc, 0, visited, false, names, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// One JSON file of at most kSecretFileBytes; nothing for a missing, large, odd or broken one.
std::optional<core::ConfigDocument> small_document(const std::filesystem::path& file) {
    auto text = platform::read_regular_file(file, kSecretFileBytes);
    if (!text) return std::nullopt;
    auto doc = core::parse_strict_json(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

}  // namespace

std::vector<std::string> config_secrets(const core::ConfigDocument& doc) {
    return secrets_of(doc, SecretNames::config);
}

std::vector<std::string> auth_profile_secrets(const core::ConfigDocument& doc) {
    return secrets_of(doc, SecretNames::auth_profiles);
}

std::vector<std::string> deployment_secrets(const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    const auto take = [&](std::vector<std::string> found) { out.insert(out.end(), found.begin(), found.end()); };
    if (auto doc = small_document(core::tree::config_file(home))) take(config_secrets(*doc));
    std::error_code ec;
    fs::directory_iterator it(core::tree::openclaw_home(home) / "agents", ec);
    std::size_t agents = 0;
    for (const fs::directory_iterator end; !ec && it != end && agents < kSecretAgents; it.increment(ec)) {
        ++agents;
        const fs::path agent = it->path() / "agent";
        if (auto doc = small_document(agent / "auth-profiles.json")) take(auth_profile_secrets(*doc));
        if (auto doc = small_document(agent / "models.json")) take(config_secrets(*doc));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> current_deployment_secrets() {
    const auto home = core::absolute_home_dir();
    return home ? deployment_secrets(*home) : std::vector<std::string>{};
}

void forward_output_masked(bridge::EventSink& sink, const platform::RunOutput& output,
                           const std::vector<std::string>& secrets, core::LineTrim trim) {
    for (const std::string* stream : {&output.stdout_text, &output.stderr_text}) {
        // Each line freed of its escape sequences first (colour codes cannot split a secret), then
        // the stream masked whole, so a secret broken across two lines is masked on both.
        std::string cleaned;
        cleaned.reserve(stream->size());
        for (auto line : core::split_output_lines(*stream)) {
            cleaned += core::strip_ansi(line);
            cleaned += '\n';
        }
        const std::string masked = mask_secrets(cleaned, secrets);
        for (auto line : core::split_output_lines(masked)) {
            if (core::is_blank(line)) continue;
            bridge::emit_log(sink, trim == core::LineTrim::both_ends ? core::trim_blank(line) : line);
        }
    }
}

}  // namespace vantrix::commands::cli
