#include "shell/sender_guard.hpp"

#include "app/app_config.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace vantrix::shell {

bool is_own_page_uri(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    const auto rest = uri.substr(kPageOrigin.size());
    // "vantrix://localhost.evil" or "vantrix://localhost:1@x" are other hosts.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_trusted_caller(const Caller& caller, std::string_view expected_secret) {
    if (caller.window_label != app::kMainWindowLabel) return false;
    if (!is_own_page_uri(caller.page_uri)) return false;
    if (expected_secret.empty()) return false;
    return secrets_equal(caller.secret, expected_secret);
}

bool secrets_equal(std::string_view a, std::string_view b) {
    // The length is no secret (every token has 64 characters); the bytes are compared whole,
    // in a time that does not depend on where they differ.
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_secret() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for the page secret");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

}  // namespace vantrix::shell
