// The device-identifier library: 16 bytes that stay the same for one machine, derived from
// the system's machine id, so that usage reports name a machine without revealing that id.

#include "vxid/vxid_derive.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace vantrix::vxid {
namespace {

// Keeps the identifier specific to this program: other programs hashing the same machine id
// get other values.
constexpr char kSalt[] = "com.brenhaven.vantrix/device-identifier/v1";
constexpr std::size_t kMaxMachineIdBytes = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::int32_t derive_identifier(const char* machine_id_path, std::uint8_t* out) {
    if (!out || !machine_id_path) return kStatusBadArgument;
    const int fd = ::open(machine_id_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kStatusNoMachineId;
    char text[kMaxMachineIdBytes];
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (size == sizeof text) break;
    }
    ::close(fd);
    std::size_t begin = 0;
    while (begin < size && is_space(text[begin])) ++begin;
    while (size > begin && is_space(text[size - 1])) --size;
    if (size == begin) return kStatusNoMachineId;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, kSalt, sizeof kSalt - 1) == 1 &&
                    EVP_DigestUpdate(ctx, text + begin, size - begin) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &digest_len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || digest_len < kIdentifierBytes) return kStatusDigestFailed;
    std::memcpy(out, digest, kIdentifierBytes);
    return kStatusOk;
}

}  // namespace vantrix::vxid

extern "C" __attribute__((visibility("default"))) std::int32_t VXIDGetIdentify(std::uint8_t* buffer) {
    return vantrix::vxid::derive_identifier(vantrix::vxid::kMachineIdPath, buffer);
}
