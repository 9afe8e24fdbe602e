/*
 * Fills a Settings record from an environment lookup. Each field is read from a VANTRIX_-prefixed
 * variable, and if the lookup has no value for it, the build-time macro of the matching name is
 * used. For each provider id, three variables are read into three maps keyed by that id.
 * default_gateway_port is not read here and keeps the value Settings starts with. The lookup is
 * passed in, so tests can supply their own variables instead of the process environment.
 */
#include "app/settings.hpp"

#include <cstdlib>

#ifndef VANTRIX_DEFAULT_CDN_BASE_URL
// The build may define any of these macros to set a default; each block supplies one only when it
// does not.
#define VANTRIX_DEFAULT_CDN_BASE_URL ""
#endif
#ifndef VANTRIX_DEFAULT_NODE_OFFICIAL_BASE_URL
#define VANTRIX_DEFAULT_NODE_OFFICIAL_BASE_URL ""
#endif
#ifndef VANTRIX_DEFAULT_NPM_REGISTRY_MIRROR_URL
#define VANTRIX_DEFAULT_NPM_REGISTRY_MIRROR_URL ""
#endif
#ifndef VANTRIX_DEFAULT_USAGE_REPORT_BASE_URL
#define VANTRIX_DEFAULT_USAGE_REPORT_BASE_URL ""
#endif
#ifndef VANTRIX_DEFAULT_OPENCLAW_INSTALL_BASE_URL
#define VANTRIX_DEFAULT_OPENCLAW_INSTALL_BASE_URL ""
#endif
#ifndef VANTRIX_DEFAULT_VXID_FALLBACK_DIR
#define VANTRIX_DEFAULT_VXID_FALLBACK_DIR ""
#endif
#ifndef VANTRIX_DEFAULT_GUIDE_URL
#define VANTRIX_DEFAULT_GUIDE_URL ""
#endif
#ifndef VANTRIX_DEFAULT_WEBSITE_URL
#define VANTRIX_DEFAULT_WEBSITE_URL ""
#endif

#ifndef VANTRIX_DEFAULT_CUSTOMER_SERVICE_QQ
#define VANTRIX_DEFAULT_CUSTOMER_SERVICE_QQ ""
#endif
#ifndef VANTRIX_DEFAULT_CUSTOMER_SERVICE_QQ_BASE_URL
#define VANTRIX_DEFAULT_CUSTOMER_SERVICE_QQ_BASE_URL ""
#endif
#ifndef VANTRIX_DEFAULT_CUSTOMER_SERVICE_WECHAT_ID
#define VANTRIX_DEFAULT_CUSTOMER_SERVICE_WECHAT_ID ""
#endif
#ifndef VANTRIX_DEFAULT_CUSTOMER_SERVICE_WECHAT_BASE_URL
#define VANTRIX_DEFAULT_CUSTOMER_SERVICE_WECHAT_BASE_URL ""
#endif

namespace vantrix::core {
namespace {

// `id` is both the map key in Settings and the middle part of the variable names read for that
// provider.
struct ProviderDefault {
    const char* id;
    const char* url;
};

// Providers of the page's model tables; each host is a setting of its own.
constexpr ProviderDefault kProviderDefaults[] = {
    {"ZHIPU", ""}, {"QWEN", ""}, {"TONGYI", ""}, {"DEEPSEEK", ""}, {"DOUBAO", ""}, {"SCNET", ""},
};

// Whether the lookup returns a value decides the result, not what that value holds. A variable
// that is set wins even when its value is empty. `fallback` is turned into a std::string, so it
// must point to a string; every caller here passes a literal.
std::string pick(const EnvLookup& env, std::string_view name, const char* fallback) {
    if (auto v = env(name)) return *v;
    return fallback;
}

}  // namespace

// The fields are independent, so the order of these reads does not matter.
Settings load_settings(const EnvLookup& env) {
    Settings s;
    s.cdn_base_url = pick(env, "VANTRIX_CDN_BASE_URL", VANTRIX_DEFAULT_CDN_BASE_URL);
    s.node_official_base_url = pick(env, "VANTRIX_NODE_OFFICIAL_BASE_URL", VANTRIX_DEFAULT_NODE_OFFICIAL_BASE_URL);
    s.npm_registry_mirror_url = pick(env, "VANTRIX_NPM_REGISTRY_MIRROR_URL", VANTRIX_DEFAULT_NPM_REGISTRY_MIRROR_URL);
    s.usage_report_base_url = pick(env, "VANTRIX_USAGE_REPORT_BASE_URL", VANTRIX_DEFAULT_USAGE_REPORT_BASE_URL);
    s.openclaw_install_base_url =
        pick(env, "VANTRIX_OPENCLAW_INSTALL_BASE_URL", VANTRIX_DEFAULT_OPENCLAW_INSTALL_BASE_URL);
    s.vxid_fallback_dir = pick(env, "VANTRIX_VXID_FALLBACK_DIR", VANTRIX_DEFAULT_VXID_FALLBACK_DIR);
    s.guide_url = pick(env, "VANTRIX_GUIDE_URL", VANTRIX_DEFAULT_GUIDE_URL);
    s.website_url = pick(env, "VANTRIX_WEBSITE_URL", VANTRIX_DEFAULT_WEBSITE_URL);
    // For id "QWEN" the variables read are VANTRIX_PROVIDER_QWEN_BASE_URL,
    // VANTRIX_PROVIDER_QWEN_REGISTER_URL and VANTRIX_PROVIDER_QWEN_API_KEY_URL. Every listed id
    // gets an entry in all three maps whether or not a variable is set, so lookups by these ids
    // always find a key.
    for (const auto& p : kProviderDefaults) {
        const std::string prefix = std::string("VANTRIX_PROVIDER_") + p.id;
        s.provider_base_urls[p.id] = pick(env, prefix + "_BASE_URL", p.url);
        // The sign-up and API-key pages have no build-time macro; only the environment can set
        // them.
        s.provider_register_urls[p.id] = pick(env, prefix + "_REGISTER_URL", "");
        s.provider_api_key_urls[p.id] = pick(env, prefix + "_API_KEY_URL", "");
    }
    s.customer_service_qq = pick(env, "VANTRIX_CUSTOMER_SERVICE_QQ", VANTRIX_DEFAULT_CUSTOMER_SERVICE_QQ);
    s.customer_service_qq_base_url =
        pick(env, "VANTRIX_CUSTOMER_SERVICE_QQ_BASE_URL", VANTRIX_DEFAULT_CUSTOMER_SERVICE_QQ_BASE_URL);
    s.customer_service_wechat_id =
        pick(env, "VANTRIX_CUSTOMER_SERVICE_WECHAT_ID", VANTRIX_DEFAULT_CUSTOMER_SERVICE_WECHAT_ID);
    s.customer_service_wechat_base_url =
        pick(env, "VANTRIX_CUSTOMER_SERVICE_WECHAT_BASE_URL", VANTRIX_DEFAULT_CUSTOMER_SERVICE_WECHAT_BASE_URL);
    return s;
}

}  // namespace vantrix::core
