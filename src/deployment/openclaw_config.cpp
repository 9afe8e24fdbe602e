/*
 * Loads openclaw.json into a JSON document, answers nested object lookups, reads the gateway port
 * and writes the document back. Loading maps each read failure to a ConfigLoadError kind and keeps
 * its cause. Saving renders first and writes only when rendering succeeded, so a render error
 * leaves the file untouched. New files get owner-only permissions.
 */
#include "deployment/openclaw_config.hpp"

#include "platform/files.hpp"

namespace vantrix::core {
namespace {

// Configuration files may hold secrets (API keys, the gateway token).
constexpr std::uint32_t kNewConfigFileMode = 0600;
// The comparison runs on the 64-bit value before narrowing. 70000 is rejected instead of wrapping
// to 4464.
constexpr std::uint64_t kMaxPort = 65535;

}  // namespace

std::expected<ConfigDocument, ConfigLoadError> load_config_document(const std::filesystem::path& path) {
    auto text = read_utf8_file(path);
    if (!text) {
        using K = TextFileError::Kind;
        // Every read failure other than missing or not_utf8 is reported as unreadable.
        const auto kind = text.error().kind == K::missing    ? ConfigLoadError::Kind::missing
                          : text.error().kind == K::not_utf8 ? ConfigLoadError::Kind::not_utf8
                                                             : ConfigLoadError::Kind::unreadable;
        return std::unexpected(ConfigLoadError{kind, text.error().cause});
    }
    auto doc = parse_strict_json(*text);
    if (!doc) return std::unexpected(ConfigLoadError{ConfigLoadError::Kind::not_json, doc.error()});
    return std::move(*doc);
}

// An empty step list answers the document itself. For {"gateway":{"port":18789}}, the steps
// {"gateway","port"} reach the number, while {"gateway","port","x"} give null because a number is
// not an object.
const ConfigDocument* lookup(const ConfigDocument& doc, std::initializer_list<std::string_view> steps) {
    const ConfigDocument* at = &doc;
    for (auto step : steps) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(std::string(step));
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::optional<std::string> lookup_text(const ConfigDocument& doc, std::initializer_list<std::string_view> steps) {
    const auto* v = lookup(doc, steps);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

const ConfigDocument* lookup_object(const ConfigDocument& doc, std::initializer_list<std::string_view> steps) {
    const auto* v = lookup(doc, steps);
    return v && v->is_object() ? v : nullptr;
}

std::optional<std::uint16_t> port_of(const ConfigDocument& value) {
    // The reader keeps a number written without sign, fraction or exponent as an unsigned
    // integer; "-0", "-1", "18789.0" and "1.8789e4" are signed or floating.
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto n = value.get<std::uint64_t>();
    if (n > kMaxPort) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

std::optional<std::uint16_t> gateway_port(const ConfigDocument& doc) {
    // A missing gateway object, a missing port key, or a value that breaks the port rule all give
    // nothing.
    const auto* v = lookup(doc, {"gateway", "port"});
    return v ? port_of(*v) : std::nullopt;
}

std::expected<std::string, std::string> render_config_document(const ConfigDocument& doc) {
    try {
        // Two-space indentation, with non-ASCII text written as is. The strict handler makes the
        // writer throw on text it cannot write, and the catch turns that into the error value.
        return doc.dump(2, ' ', false, ConfigDocument::error_handler_t::strict);
    } catch (const ConfigDocument::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, ConfigSaveError> save_config_document(const std::filesystem::path& path,
                                                          const ConfigDocument& doc) {
    auto text = render_config_document(doc);
    if (!text) return std::unexpected(ConfigSaveError{ConfigSaveError::Kind::render, text.error()});
    // The 0600 mode applies to a file the write creates.
    auto ok = platform::write_file_atomic(path, *text, kNewConfigFileMode);
    if (!ok) return std::unexpected(ConfigSaveError{ConfigSaveError::Kind::write, ok.error()});
    return {};
}

}  // namespace vantrix::core
