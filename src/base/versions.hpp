#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantrix::core {

// One number per "."-separated part. A part is a number only when it is at most one "+" and
// then ASCII digits alone, not above 2^64-1; any other part (empty, "-1", "3-beta", "v1",
// " 1") counts as 0. Nothing is trimmed.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);

// 1 when a is newer, -1 when older, 0 when equal; missing parts count as 0 (1.2 == 1.2.0).
int compare_versions(std::string_view a, std::string_view b);

}  // namespace vantrix::core
