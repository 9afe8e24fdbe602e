#include "commands/cli_text.hpp"

#include "deployment/child_output.hpp"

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
    if (secret.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0;;) {
        const auto hit = text.find(secret, at);
        if (hit == std::string_view::npos) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, hit - at);
        out += "***";
        at = hit + secret.size();
    }
}

std::string mask_secrets(std::string_view text, std::vector<std::string> secrets) {
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out(text);
    for (const auto& s : secrets) out = mask_secret(out, s);
    return out;
}

namespace {

// A configuration is small; these bound a hostile one all the same.
constexpr int kSecretDepth = 32;
constexpr std::size_t kSecretNodes = 100000;

bool names_secret(std::string_view key) {
    const std::string lower = lower_for_search(key);
    for (std::string_view end : {"apikey", "api_key", "token", "password", "secret"})
        if (lower.ends_with(end)) return true;
    return false;
}

void collect_secrets(const core::ConfigDocument& node, int depth, std::size_t& visited, std::vector<std::string>& out) {
    if (depth > kSecretDepth || ++visited > kSecretNodes) return;
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            if (value.is_string()) {
                if (names_secret(key) && !value.get_ref<const std::string&>().empty())
                    out.push_back(value.get<std::string>());
            } else {
                collect_secrets(value, depth + 1, visited, out);
            }
        }
    } else if (node.is_array()) {
        for (const auto& value : node) collect_secrets(value, depth + 1, visited, out);
    }
}

}  // namespace

std::vector<std::string> config_secrets(const core::ConfigDocument& doc) {
    std::vector<std::string> out;
    std::size_t visited = 0;
    collect_secrets(doc, 0, visited, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void forward_output_masked(bridge::EventSink& sink, const platform::RunOutput& output, std::string_view secret) {
    for (const std::string* stream : {&output.stdout_text, &output.stderr_text}) {
        for (auto line : core::split_output_lines(*stream)) {
            if (core::is_blank(line)) continue;
            // Masked after the escape sequences are gone, so colour codes cannot split the key.
            core::emit_clean_log(bridge::log_to(sink), mask_secret(core::strip_ansi(line), secret));
        }
    }
}

}  // namespace vantrix::commands::cli
