#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// SHA-256 and MD5 (OpenSSL's EVP interface) and their hexadecimal forms.
namespace vantrix::core {

// Two digits per byte, most significant first, no separators.
std::string encode_hex_lower(std::span<const std::uint8_t> bytes);
std::string encode_hex_upper(std::span<const std::uint8_t> bytes);

// True for exactly 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

// ASCII lower case; other bytes unchanged (digests are compared this way, untrimmed).
std::string ascii_lower(std::string_view text);

// An incremental SHA-256. Movable, not copyable; `finish` may be called once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    std::array<std::uint8_t, 32> finish();
    // The digest as 64 lower-case hexadecimal characters.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);

} // namespace vantrix::core
