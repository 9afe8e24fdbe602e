#pragma once

#include "bridge/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrix::bridge {

// `path` is a text that names a file or folder: it reaches the operating system as a C string,
// so a NUL byte in it would cut it short, and is refused instead.
enum class ArgType { text, path, boolean, u16, u32, i32, u64, text_list };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool required;
};

using ArgValue = std::variant<std::monostate, std::string, bool, std::uint16_t, std::uint32_t, std::int32_t,
                              std::uint64_t, std::vector<std::string>>;

// Arguments of one call, decoded by the command's declaration. Accessors take the key as
// declared; asking for an undeclared key or the wrong type is a programming error.
class Args {
public:
    Args() = default;
    Args(std::span<const ArgSpec> specs, std::vector<ArgValue> values);

    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint16_t u16(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::int32_t i32(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    const std::vector<std::string>& text_list(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_text_list(std::string_view key) const;
    bool has(std::string_view key) const;

private:
    const ArgValue& value(std::string_view key) const;
    std::span<const ArgSpec> specs_;
    std::vector<ArgValue> values_;
};

// What the page sent as arguments: a JSON value, or raw bytes.
struct BytesPayload {
    std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<Json, BytesPayload>;

// Decodes in declaration order; the first failing argument gives the error text.
std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                             const Payload& payload);

}  // namespace vantrix::bridge
