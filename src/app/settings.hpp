#pragma once

#include "base/env_lookup.hpp"
#include "deployment/install_tree.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrix::core {

// Addresses of the services the program talks to, and the contacts the page shows. Each has a build-time default that
// an environment variable of the same name overrides; an empty address means "not configured".
struct Settings {
    std::string cdn_base_url;
    std::string node_official_base_url;
    std::string npm_registry_mirror_url;
    std::string usage_report_base_url;
    std::string openclaw_install_base_url;
    std::string vxid_fallback_dir;
    std::string guide_url;
    std::string website_url;
    // Model provider hosts, keyed by the upper-case provider id (ZHIPU, QWEN, ...).
    std::map<std::string, std::string> provider_base_urls;
    // The gateway port when OpenClaw's configuration names none. Always OpenClaw's own default
    // in the program; tests set a free port so they never touch a gateway of the machine.
    std::uint16_t default_gateway_port = tree::kDefaultGatewayPort;
    // The providers' sign-up pages and API-key pages, keyed the same way.
    std::map<std::string, std::string> provider_register_urls;
    std::map<std::string, std::string> provider_api_key_urls;
    // Customer service: the QQ number and the WeChat service id, and the hosts their chat
    // links lead to.
    std::string customer_service_qq;
    std::string customer_service_qq_base_url;
    std::string customer_service_wechat_id;
    std::string customer_service_wechat_base_url;
};

Settings load_settings(const EnvLookup& env = process_env);

}  // namespace vantrix::core
