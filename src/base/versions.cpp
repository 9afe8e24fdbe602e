/*
 * Compares dotted version strings numerically, part by part: parse_version_parts maps each
 * dot-separated piece to a number, and compare_versions pads the shorter list with zeros.
 */
#include "base/versions.hpp"

#include <algorithm>
#include <charconv>

namespace vantrix::core {
namespace {

std::uint64_t part_value(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return 0;
    // Any non-digit zeroes the part, so "1.x" reads as [1, 0].
    for (char c : part)
        if (c < '0' || c > '9') return 0;
    std::uint64_t v = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    // from_chars fails above 2^64-1, which then counts as 0.
    return r.ec == std::errc() ? v : 0;
}

}  // namespace

std::vector<std::uint64_t> parse_version_parts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    for (;;) {
        const auto dot = version.find('.');
        // Splitting at every dot keeps empty pieces: "1..2" gives [1, 0, 2].
        parts.push_back(part_value(version.substr(0, dot)));
        if (dot == std::string_view::npos) return parts;
        version.remove_prefix(dot + 1);
    }
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto pa = parse_version_parts(a), pb = parse_version_parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

}  // namespace vantrix::core
