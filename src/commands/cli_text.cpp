#include "commands/cli_text.hpp"

#include "deployment/child_output.hpp"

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
