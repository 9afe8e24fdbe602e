/*
 * Computes SHA-256 and MD5 digests through OpenSSL's EVP interface and renders digest bytes as
 * hexadecimal text. Sha256 keeps its EVP context behind a private State, so data can be fed in
 * pieces through update before finish reads the digest out. sha256_hex and md5_hex are one-shot
 * wrappers over the same context helper. A context that cannot be created or initialised throws
 * std::runtime_error.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>
#include <stdexcept>

namespace vantrix::core {
namespace {

// The high nibble comes first, so 0x3A gives "3a" with the lower-case table; `digits` must hold 16
// characters.
std::string encode_hex(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// Because the context sits in a unique_ptr, it is freed even when new_digest throws after
// allocating it.
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Throws instead of answering null, so every MdCtx handed out is already initialised for `md`.
MdCtx new_digest(const EVP_MD* md) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::runtime_error("digest initialisation failed");
    return ctx;
}

} // namespace

std::string encode_hex_lower(std::span<const std::uint8_t> bytes) { return encode_hex(bytes, "0123456789abcdef"); }
std::string encode_hex_upper(std::span<const std::uint8_t> bytes) { return encode_hex(bytes, "0123456789ABCDEF"); }

// Nothing is trimmed, so a digest with a trailing newline (65 bytes) or a "0x" prefix is rejected.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Only the bytes A to Z change; bytes above 0x7F, such as UTF-8 sequences, pass through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The context is built when State is, so a failed initialisation surfaces as an exception from
// Sha256's constructor.
struct Sha256::State {
    MdCtx ctx = new_digest(EVP_sha256());
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// A zero-size update never reaches OpenSSL, so `data` may be null when `size` is 0.
void Sha256::update(const void* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(state_->ctx.get(), data, size);
}

// SHA-256 always yields 32 bytes; `len` receives the written count and is not read.
std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len);
    return out;
}

std::string Sha256::finish_hex() {
    const auto d = finish();
    return encode_hex_lower(d);
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finish_hex();
}

// MD5 uses a context of its own; its 16 bytes become 32 hex characters.
std::string md5_hex(std::string_view data) {
    MdCtx ctx = new_digest(EVP_md5());
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    std::array<std::uint8_t, 16> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
    return encode_hex_lower(out);
}

} // namespace vantrix::core
