/*
 * Wraps zlib for the embedded assets. deflate_bytes compresses a whole buffer in one call.
 * inflate_bytes streams the other way: it feeds input in chunks of at most kBlock bytes, drains
 * output through a kBlock stack buffer, and turns zlib failures into error text instead of
 * throwing.
 */
#include "app/zlib_codec.hpp"

#include <zlib.h>

#include <fmt/format.h>
#include <limits>
#include <stdexcept>

namespace vantrix::app {
namespace {

// Inflation and deflation work through blocks of this size, so one request never asks
// zlib for more than a bounded step.
constexpr std::size_t kBlock = 4096;

}  // namespace

// The length check guards the cast to uLong, which can be narrower than size_t. compressBound
// sizes the buffer for the worst case, and compress2 rewrites `bound` with the real length, so the
// resize only shrinks.
std::vector<std::uint8_t> deflate_bytes(std::span<const std::uint8_t> data) {
    if (data.size() > std::numeric_limits<uLong>::max()) throw std::length_error("asset too large");
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(bound);
    const int rc = compress2(out.data(), &bound, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error(fmt::format("zlib compress failed: {}", rc));
    out.resize(bound);
    return out;
}

// `size_hint` only reserves space in advance; a wrong hint costs reallocations, not correctness.
std::expected<std::string, std::string> inflate_bytes(std::span<const std::uint8_t> data, std::size_t size_hint) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::unexpected(std::string("zlib init failed"));
    std::string out;
    out.reserve(size_hint);
    std::size_t offset = 0;
    int rc = Z_OK;
    char block[kBlock];
    while (rc != Z_STREAM_END) {
        // New input is handed over only after zlib has used up the previous chunk. Each chunk is
        // at most kBlock bytes, so it fits avail_in's uInt.
        if (zs.avail_in == 0 && offset < data.size()) {
            const std::size_t n = std::min(kBlock, data.size() - offset);
            // zlib's interface takes a non-const pointer but never writes through it.
            zs.next_in = const_cast<Bytef*>(data.data() + offset);
            zs.avail_in = static_cast<uInt>(n);
            offset += n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(block);
        zs.avail_out = static_cast<uInt>(kBlock);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Z_BUF_ERROR after all input was handed over means the stream stopped early, for
            // example when a valid stream is cut in half. Every other code is reported as
            // corruption.
            const bool truncated = rc == Z_BUF_ERROR && offset >= data.size();
            inflateEnd(&zs);
            return std::unexpected(truncated ? std::string("truncated zlib stream")
                                             : fmt::format("corrupt zlib stream ({})", rc));
        }
        // Appends only what this call produced. For example, if 1000 bytes of the block are still
        // free, 4096 - 1000 = 3096 bytes are added.
        out.append(block, kBlock - zs.avail_out);
    }
    // Input left unconsumed inside zlib, or never handed to it, means bytes followed the end of
    // the stream.
    const bool trailing = zs.avail_in != 0 || offset < data.size();
    inflateEnd(&zs);
    if (trailing) return std::unexpected(std::string("trailing data after zlib stream"));
    return out;
}

}  // namespace vantrix::app
