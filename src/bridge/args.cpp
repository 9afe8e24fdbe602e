/*
 * Decodes a call's JSON arguments against the command's declared ArgSpec list and serves them back
 * by key. decode_args walks the specs in order and makes exactly one ArgValue per spec, so values_
 * lines up index for index with specs_, with absent optional keys left as monostate. Args finds a
 * key by scanning the specs, and typed accessors throw std::logic_error when the slot holds
 * another alternative.
 */
#include "bridge/args.hpp"

#include <fmt/format.h>
#include <limits>
#include <stdexcept>

namespace vantrix::bridge {
namespace {

// Text and path share "a string"; the return after the switch covers an enum value that no case
// names.
std::string_view expected_name(ArgType type) {
    switch (type) {
        case ArgType::text:
        case ArgType::path: return "a string";
        case ArgType::boolean: return "a boolean";
        case ArgType::u16: return "u16";
        case ArgType::u32: return "u32";
        case ArgType::i32: return "i32";
        case ArgType::u64: return "u64";
        case ArgType::text_list: return "a sequence";
    }
    return "a value";
}

// The kind of a JSON value as a mismatch description names it.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::string: return "string " + to_json_text(v);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", to_json_text(v));
        case Json::value_t::number_float: return fmt::format("floating point `{}`", to_json_text(v));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

// Range-checks a JSON integer against T before narrowing; a number may arrive as unsigned or as
// signed, so both branches check, and floats, strings and the rest give a type error.
template <typename T>
std::expected<ArgValue, std::string> decode_integer(const Json& v, ArgType type) {
    const auto name = expected_name(type);
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // For u16, 70000 exceeds 65535 and gives an invalid-value error; for u64 this check never
        // fires.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, name));
        return ArgValue{static_cast<T>(n)};
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        // For i32, -3000000000 is below the minimum; for an unsigned T the minimum is 0, so every
        // negative value is refused, and the upper bound compares as unsigned.
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return std::unexpected(invalid_value(v, name));
        return ArgValue{static_cast<T>(n)};
    }
    return std::unexpected(invalid_type(v, name));
}

std::expected<ArgValue, std::string> decode_value(const Json& v, ArgType type) {
    switch (type) {
        case ArgType::text:
            if (!v.is_string()) return std::unexpected(invalid_type(v, expected_name(type)));
            return ArgValue{v.get<std::string>()};
        case ArgType::path:
            if (!v.is_string()) return std::unexpected(invalid_type(v, expected_name(type)));
            // An embedded NUL is refused as a value error rather than passed on.
            if (v.get_ref<const std::string&>().find('\0') != std::string::npos)
                return std::unexpected(invalid_value(v, "a path without NUL bytes"));
            return ArgValue{v.get<std::string>()};
        case ArgType::boolean:
            if (!v.is_boolean()) return std::unexpected(invalid_type(v, expected_name(type)));
            return ArgValue{v.get<bool>()};
        case ArgType::u16: return decode_integer<std::uint16_t>(v, type);
        case ArgType::u32: return decode_integer<std::uint32_t>(v, type);
        case ArgType::i32: return decode_integer<std::int32_t>(v, type);
        case ArgType::u64: return decode_integer<std::uint64_t>(v, type);
        case ArgType::text_list: {
            if (!v.is_array()) return std::unexpected(invalid_type(v, expected_name(type)));
            std::vector<std::string> items;
            items.reserve(v.size());
            for (const auto& item : v) {
                // The first non-string item fails the whole list, naming the text kind, e.g.
                // invalid type: integer `1`, expected a string.
                if (!item.is_string()) return std::unexpected(invalid_type(item, expected_name(ArgType::text)));
                items.push_back(item.get<std::string>());
            }
            return ArgValue{std::move(items)};
        }
    }
    return std::unexpected(std::string("unknown argument type"));
}

}  // namespace

std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                             const Payload& payload) {
    std::vector<ArgValue> values;
    values.reserve(specs.size());
    // A bytes payload leaves object null, so the first declared spec fails; a command with no
    // specs accepts either payload kind.
    const Json* object = std::get_if<Json>(&payload);
    for (const auto& spec : specs) {
        if (!object)
            return std::unexpected(fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload", command, spec.key));
        const Json* found = nullptr;
        // A JSON payload that is not an object, an array say, finds no keys, so each spec behaves
        // as if its key were absent.
        if (object->is_object()) {
            auto it = object->find(spec.key);
            if (it != object->end()) found = &*it;
        }
        if (!found) {
            if (spec.required)
                return std::unexpected(fmt::format("command {} missing required key {}", command, spec.key));
            // The empty slot keeps positions aligned with specs_.
            values.emplace_back();
            continue;
        }
        // Null counts as absent only for optional keys; a required key set to null reaches
        // decode_value and fails with an invalid-type error.
        if (found->is_null() && !spec.required) {
            values.emplace_back();
            continue;
        }
        auto decoded = decode_value(*found, spec.type);
        if (!decoded)
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, decoded.error()));
        values.push_back(std::move(*decoded));
    }
    // Args keeps only a span over specs, so the spec array must outlive the returned Args.
    return Args(specs, std::move(values));
}

Args::Args(std::span<const ArgSpec> specs, std::vector<ArgValue> values) : specs_(specs), values_(std::move(values)) {}

const ArgValue& Args::value(std::string_view key) const {
    for (std::size_t i = 0; i < specs_.size(); ++i)
        if (specs_[i].key == key) return values_[i];
    throw std::logic_error(fmt::format("argument {} is not declared", key));
}

namespace {
template <typename T>
const T& required(const ArgValue& v, std::string_view key) {
    // A monostate slot, from an absent or null optional key, also throws here, so required
    // accessors suit only keys that were given.
    if (const T* p = std::get_if<T>(&v)) return *p;
    throw std::logic_error(fmt::format("argument {} is absent or of another type", key));
}
template <typename T>
std::optional<T> optional_of(const ArgValue& v) {
    if (const T* p = std::get_if<T>(&v)) return *p;
    return std::nullopt;
}
}  // namespace

const std::string& Args::text(std::string_view key) const { return required<std::string>(value(key), key); }
std::optional<std::string> Args::opt_text(std::string_view key) const { return optional_of<std::string>(value(key)); }
bool Args::boolean(std::string_view key) const { return required<bool>(value(key), key); }
std::uint16_t Args::u16(std::string_view key) const { return required<std::uint16_t>(value(key), key); }
std::uint32_t Args::u32(std::string_view key) const { return required<std::uint32_t>(value(key), key); }
std::int32_t Args::i32(std::string_view key) const { return required<std::int32_t>(value(key), key); }
std::uint64_t Args::u64(std::string_view key) const { return required<std::uint64_t>(value(key), key); }
const std::vector<std::string>& Args::text_list(std::string_view key) const {
    return required<std::vector<std::string>>(value(key), key);
}
std::optional<std::vector<std::string>> Args::opt_text_list(std::string_view key) const {
    return optional_of<std::vector<std::string>>(value(key));
}
// True only when the key was given with a non-null value.
bool Args::has(std::string_view key) const { return !std::holds_alternative<std::monostate>(value(key)); }

}  // namespace vantrix::bridge
