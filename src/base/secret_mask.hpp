#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The one rule by which secrets are kept out of what the program shows: log lines, error texts
// and the output of the programs it runs. The page applies the same rule to what it keeps.
namespace vantrix::core {

inline constexpr std::string_view kSecretMask = "***";

// Known secrets shorter than this (in characters) are not masked where they stand alone: a key
// "1" would otherwise star every 1 of a text. Where a text itself says a credential stands
// (below), it is masked whatever its length.
inline constexpr std::size_t kMinSecretLength = 8;

// Bounds for a hostile list or text; a real deployment has a few dozen secrets.
inline constexpr std::size_t kMaxMaskedSecrets = 1024;
inline constexpr std::size_t kMaxSecretBytes = 16 * 1024;

// Whether a configuration key, header, option or parameter name names a secret. The name is
// split into words (camelCase, snake_case, kebab-case, dots), and its last word decides:
// "secret", "token", "password", "passwd", "pwd", "passphrase", "credential", "cred",
// "cookie", "signature" or "authorization" (a final "s" aside); "key", "auth" and "pass" only
// after another word ("apiKey", "signingKey", "basicAuth"; alone they name an entry, a mode
// or a result as often as a secret); "id" after "key" ("accessKeyId"). A "token" counted by
// another word ("maxTokens", "contextTokens") is none. A name of one word that ends in
// "key", "secret", "token", "password", "passphrase" or "credential" ("apikey", "authtoken")
// names one too, but for a few ordinary words ("hotkey", "monkey").
bool names_secret(std::string_view name);

// The text with every secret masked as "***":
// - each of `secrets` of at least kMinSecretLength characters, wherever it stands whole: as it
//   is, %-encoded (any hex case) or JSON-escaped, also when broken across lines (a line feed,
//   with blanks or a box's "│" around it, inside the value: each piece is masked and the break
//   kept);
// - in an address "scheme://user:password@host", the password; a user part without a password
//   when it has kMinSecretLength characters or more (a token used as the user name);
// - the value of a query or fragment parameter whose name names a secret, or is "key", "auth",
//   "pass" or "sig" ("?token=…", "#token=…", "&api_key=…");
// - in a webhook address (a path part "hook", "hooks", "webhook" or "webhooks", or a host
//   whose first label is "hooks" or starts with "webhook": then after the first path part),
//   every later path part of kMinSecretLength characters or more; short action names such as
//   "/hooks/wake" stay. A Telegram bot path part "bot<id>:<token>" keeps only "bot";
// - the credentials after "Bearer " and after an "Authorization" header's scheme, unless they
//   are only lower-case letters (a word of the text, as in "Bearer token");
// - a quoted value after a secret's name and ":" or "=" ("apiKey": "…", token: '…',
//   password="…"), and the value of an option "--<secret name> value" or "--<name>=value".
// Other text is left exactly as it is.
std::string mask_text(std::string_view text, const std::vector<std::string>& secrets = {});

// What mask_text masks in `text` by where it stands alone (no known secrets): each masked
// stretch as it is written there, such as the password of an address in a configuration value.
std::vector<std::string> placed_secrets(std::string_view text);

}  // namespace vantrix::core
