#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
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

// SHA-256 computed on a thread of its own, so that hashing (and, with a consumer, writing)
// a download overlaps with receiving it. `update` gathers the bytes into one of a few reused
// blocks (waiting when all are queued); the worker hands each block, in order, to the
// consumer and then to the digest. A consumer that fails stops the pipeline: later updates
// answer false and `failure` tells why. `finish` waits for the queue to drain.
class BackgroundSha256 {
public:
    // Answers an error text to stop, nothing to go on.
    using Consumer = std::function<std::optional<std::string>(std::string_view)>;

    explicit BackgroundSha256(Consumer consumer = {});
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    bool update(std::string_view data);
    // Drains the queue; answers the digest (64 lower-case hexadecimal characters), or the
    // consumer's failure.
    std::expected<std::string, std::string> finish();
    std::optional<std::string> failure() const;

private:
    struct Queue;
    std::unique_ptr<Queue> queue_;
};

std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);

}  // namespace vantrix::core
