#pragma once

#include <cstddef>
#include <cstdint>

// The device-identifier library's derivation: SHA-256 of a fixed application salt and the
// machine id (white space at its ends dropped), first 16 bytes. Exported as
// `int32_t VXIDGetIdentify(uint8_t buffer[16])`, a negative status meaning failure.
namespace vantrix::vxid {

inline constexpr const char* kMachineIdPath = "/etc/machine-id";
inline constexpr std::size_t kIdentifierBytes = 16;

inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusNoMachineId = -1;  // missing, unreadable or empty
inline constexpr std::int32_t kStatusDigestFailed = -2;
inline constexpr std::int32_t kStatusBadArgument = -3;

std::int32_t derive_identifier(const char* machine_id_path, std::uint8_t* out);

}  // namespace vantrix::vxid
