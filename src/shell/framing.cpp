/*
 * Builds the texts the shell sends to the page (a JSON answer frame, a server-sent event and a
 * start-up script holding the settings) and parses the call messages the page sends back.
 */
#include "shell/framing.hpp"

#include <fmt/format.h>

namespace vantrix::shell {

std::string frame_answer(const bridge::CommandResult& result) {
    bridge::Json frame = bridge::Json::object();
    // A value fills "ok" and a failure fills "error", never both.
    if (result)
        frame["ok"] = *result;
    else
        frame["error"] = result.error();
    return bridge::to_json_text(frame);
}

std::string sse_event(std::string_view name, std::string_view payload_json) {
    std::string out = "event: ";
    // A line break in the name would start a new field; event names never hold one.
    for (const char c : name)
        if (c != '\n' && c != '\r') out.push_back(c);
    out += "\ndata: ";
    for (std::size_t i = 0; i < payload_json.size(); ++i) {
        const char c = payload_json[i];
        // A CR LF pair, a lone CR and a lone LF each end a line in the event-stream format, so
        // each starts a new data line: "a\r\nb" becomes "data: a" and "data: b".
        if (c == '\r') {
            if (i + 1 < payload_json.size() && payload_json[i + 1] == '\n') ++i;
            out += "\ndata: ";
        } else if (c == '\n') {
            out += "\ndata: ";
        } else {
            out.push_back(c);
        }
    }
    // The blank line closes the event.
    out += "\n\n";
    return out;
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    auto parsed = bridge::parse_call_json(text);
    // Nesting that is too deep keeps the parser's own message; every other parse failure and any
    // non-object get one generic text.
    if (!parsed && parsed.error().kind == bridge::CallJsonError::Kind::too_deep)
        return std::unexpected(parsed.error().text);
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string("malformed bridge message"));
    bridge::Json& message = *parsed;
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return std::unexpected(std::string("bridge message without a command"));
    PageMessage out;
    out.command = cmd->get<std::string>();
    const auto args = message.find("args");
    // Missing args become an empty object; a nonce that is absent or not a string leaves the field
    // empty.
    out.args = args == message.end() ? bridge::Json::object() : *args;
    const auto nonce = message.find("nonce");
    if (nonce != message.end() && nonce->is_string()) out.nonce = nonce->get<std::string>();
    return out;
}

bridge::Json page_settings(const core::Settings& s) {
    // Turns an id-to-address map into a JSON object with one member per id.
    const auto by_id = [](const std::map<std::string, std::string>& urls) {
        bridge::Json out = bridge::Json::object();
        for (const auto& [id, url] : urls) out[id] = url;
        return out;
    };
    return bridge::Json{
        {"cdnBaseUrl", s.cdn_base_url},
        {"nodeOfficialBaseUrl", s.node_official_base_url},
        {"npmRegistryMirrorUrl", s.npm_registry_mirror_url},
        {"usageReportBaseUrl", s.usage_report_base_url},
        {"openclawInstallBaseUrl", s.openclaw_install_base_url},
        {"guideUrl", s.guide_url},
        {"websiteUrl", s.website_url},
        {"providerBaseUrls", by_id(s.provider_base_urls)},
        {"providerRegisterUrls", by_id(s.provider_register_urls)},
        {"providerApiKeyUrls", by_id(s.provider_api_key_urls)},
        {"customerServiceQq", s.customer_service_qq},
        {"customerServiceQqBaseUrl", s.customer_service_qq_base_url},
        {"customerServiceWechatId", s.customer_service_wechat_id},
        {"customerServiceWechatBaseUrl", s.customer_service_wechat_base_url},
    };
}

std::string settings_script(const core::Settings& settings) {
    // Double encoding makes the settings one JSON string literal, which is also a valid
    // script string literal whatever the addresses hold.
    const std::string literal = bridge::to_json_text(bridge::Json(bridge::to_json_text(page_settings(settings))));
    // Braces are doubled for the formatter; the freeze function also freezes nested objects, and
    // the non-writable, non-configurable property keeps page scripts from replacing the object.
    return fmt::format(
        "Object.defineProperty(window, \"__VANTRIX_SETTINGS__\", {{ value: (function freeze(o) {{ "
        "Object.values(o).forEach(function (v) {{ if (v && typeof v === \"object\") freeze(v); }}); "
        "return Object.freeze(o); }})(JSON.parse({})), writable: false, configurable: false }});\n",
        literal);
}

}  // namespace vantrix::shell
