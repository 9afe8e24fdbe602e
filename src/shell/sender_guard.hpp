#pragma once

#include <string>
#include <string_view>

namespace vantrix::shell {

// The window's page is served on this scheme and host.
inline constexpr std::string_view kPageScheme = "vantrix";
inline constexpr std::string_view kPageOrigin = "vantrix://localhost";

// Whether an address belongs to the program's own page (scheme and host exactly).
bool is_own_page_uri(std::string_view uri);

// Who sent a call: the window's label, the address its page shows, and the secret that the
// shell gave only that page.
struct Caller {
    std::string_view window_label;
    std::string_view page_uri;
    std::string_view secret;
};

// Only the window "main" showing the program's own page, with the right secret, reaches the
// bridge. Anything else is refused like an unknown command.
bool is_trusted_caller(const Caller& caller, std::string_view expected_secret);

// Compares secrets in time independent of where they differ.
bool secrets_equal(std::string_view a, std::string_view b);

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_secret();

}  // namespace vantrix::shell
