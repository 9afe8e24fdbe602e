/*
 * Checks how version texts compare and split. A text splits at every dot into unsigned parts, and
 * missing trailing parts equal zero. The table expects a part that does not read as a whole number
 * to count as zero: a suffix, a sign other than one '+', a leading space, or a value above the
 * 64-bit range.
 */
#include "base/versions.hpp"

#include <gtest/gtest.h>

using namespace vantrix;

namespace {

TEST(Versions, ComparisonTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.2.20", "1.2.3", 1},
        {"1.2.3", "1.2.20", -1},
        {"1.2", "1.2.0", 0},
        {"1.2.3-beta", "1.2.3", -1},
        {"v2.0", "1.0", -1},
        {"+1", "1", 0},
        {"1.-1", "1.0", 0},
        {"99999999999999999999", "0", 0},
        {"18446744073709551615", "18446744073709551614", 1},
        {" 1", "1", -1},
        {"", "0", 0},
        {"1.0.0.1", "1", 1},
        {"1..2", "1.0.2", 0},
        {"1.", "1.0", 0},
        {"++1", "0", 0},
        {"1.2.20", "1.2.20", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(core::compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(Versions, PartsAreSplitAtEveryDot) {
    EXPECT_EQ(core::parse_version_parts(""), std::vector<std::uint64_t>{0});
    // Empty parts between or after dots count as zero; they are never dropped.
    EXPECT_EQ(core::parse_version_parts("1..3."), (std::vector<std::uint64_t>{1, 0, 3, 0}));
    EXPECT_EQ(core::parse_version_parts("24.21.0"), (std::vector<std::uint64_t>{24, 21, 0}));
}

}  // namespace
