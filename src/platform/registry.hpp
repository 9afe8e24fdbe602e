#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A stand-in for the Windows registry: typed values under key paths in two hives, kept as
// one JSON file per hive:
//   current user:  $XDG_CONFIG_HOME/vantrix/registry/HKEY_CURRENT_USER.json
//   local machine: /etc/vantrix/registry/HKEY_LOCAL_MACHINE.json
// Both files lie directly in $VANTRIX_REGISTRY_ROOT when that is set (tests). Key paths use
// "\" between their steps ("SOFTWARE\\Brenhaven\\Vantrix"); key paths and value names match
// without regard to ASCII case, as Windows does, and keep the case they were created with.
// Every write replaces the hive file atomically, under a lock that also holds off other
// processes. Failures are error texts carrying the cause ("... (os error N)").
//
// The file holds one object: key path -> { value name -> {"type": "REG_SZ", "data": ...} },
// data being a text (REG_SZ, REG_EXPAND_SZ), a list of texts (REG_MULTI_SZ), a number
// (REG_DWORD, REG_QWORD) or lower-case hexadecimal bytes (REG_BINARY, REG_NONE).
namespace vantrix::platform {

enum class Hive { current_user, local_machine };

enum class RegType { none, sz, expand_sz, binary, dword, multi_sz, qword };

// "HKEY_CURRENT_USER", "REG_SZ", ...
std::string_view hive_name(Hive hive);
std::string_view reg_type_name(RegType type);
std::optional<RegType> reg_type_from_name(std::string_view name);

struct RegValue {
    using Data = std::variant<std::string, std::vector<std::string>, std::uint64_t, std::vector<std::uint8_t>>;
    RegType type = RegType::sz;
    Data data = std::string();

    static RegValue sz(std::string text) { return {RegType::sz, std::move(text)}; }
    static RegValue expand_sz(std::string text) { return {RegType::expand_sz, std::move(text)}; }
    static RegValue multi_sz(std::vector<std::string> texts) { return {RegType::multi_sz, std::move(texts)}; }
    static RegValue dword(std::uint32_t v) { return {RegType::dword, std::uint64_t{v}}; }
    static RegValue qword(std::uint64_t v) { return {RegType::qword, v}; }
    static RegValue binary(std::vector<std::uint8_t> bytes) { return {RegType::binary, std::move(bytes)}; }

    // REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ.
    bool is_text_type() const;
    // The text of a REG_SZ or REG_EXPAND_SZ value.
    const std::string* text() const;
    // The number of a REG_DWORD or REG_QWORD value.
    std::optional<std::uint64_t> number() const;

    bool operator==(const RegValue&) const = default;
};

// Where the hive's file lies (see above).
std::filesystem::path hive_file(Hive hive);

// The value, or nothing when its key or the value does not exist. An error when the hive
// file cannot be read or is damaged.
std::expected<std::optional<RegValue>, std::string> read_reg_value(Hive hive, std::string_view key,
                                                                   std::string_view name);

// Whether the key exists (it has been created, or holds a value).
std::expected<bool, std::string> reg_key_exists(Hive hive, std::string_view key);

// Creates the key when it is missing ("open, creating").
std::expected<void, std::string> create_reg_key(Hive hive, std::string_view key);

// Writes the value, creating its key; an existing value of that name is replaced.
std::expected<void, std::string> write_reg_value(Hive hive, std::string_view key, std::string_view name,
                                                 const RegValue& value);

// Deletes the value; answers whether there was one.
std::expected<bool, std::string> delete_reg_value(Hive hive, std::string_view key, std::string_view name);

}  // namespace vantrix::platform
