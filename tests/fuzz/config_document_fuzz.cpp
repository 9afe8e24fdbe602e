// Feeds arbitrary bytes to the strict reader of OpenClaw's configuration document. The
// reader must accept or refuse without crashing; an accepted document must answer every
// lookup, render in the rewrite layout, and read back as the same document.
#include "deployment/openclaw_config.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantrix::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto doc = parse_strict_json(text);
        if (!doc) {
            if (doc.error().empty()) std::abort();
            return 0;
        }
        (void)gateway_port(*doc);
        (void)lookup_text(*doc, {"gateway", "auth", "token"});
        if (const auto* providers = lookup_object(*doc, {"models", "providers"}); providers && !providers->empty()) {
            const auto& first = providers->begin().value();
            (void)lookup_text(first, {"baseUrl"});
        }
        auto rendered = render_config_document(*doc);
        if (!rendered) std::abort();  // parsed text is valid UTF-8, so it always renders
        if (!rendered->empty() && rendered->back() == '\n') std::abort();
        auto again = parse_strict_json(*rendered);
        if (!again || *again != *doc) std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
