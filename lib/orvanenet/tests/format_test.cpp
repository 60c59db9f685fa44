/*
 * Checks the exact text that the size and number formatters produce, at the points where it
 * changes shape. Table-driven cases put byte counts on both sides of each unit step and run whole
 * values through the integer overload too. The remaining tests cover thousands grouping, fractions
 * and sizes that arrive as text.
 */
#include <orvanenet/format.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using orvanenet::comma_format;
using orvanenet::size_format;

struct SizeCase {
    double bytes;
    const char* text;
};

class SizeFormat : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeFormat, PicksUnitAndRounds) {
    EXPECT_EQ(size_format(GetParam().bytes), GetParam().text);
    // 1023.9 goes through the double overload only, since the cast would drop its fraction. The
    // 9e18 bound keeps out values such as -1e70, whose conversion to a 64-bit integer is
    // undefined.
    if (GetParam().bytes == std::trunc(GetParam().bytes) && std::fabs(GetParam().bytes) < 9e18) {
        EXPECT_EQ(size_format(static_cast<std::int64_t>(GetParam().bytes)), GetParam().text);
    }
}

// The unit is picked before rounding: 1048575 is one short of 1048576, so it stays in KBytes and
// 1023.999 rounds up to "1024.0". Negative values stay in bytes however large, and PBytes is the
// last unit, so 2048 of them are not converted further.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, SizeFormat,
    testing::Values(SizeCase{0, "0 bytes"}, SizeCase{1023, "1023 bytes"},
                    SizeCase{1023.9, "1023 bytes"}, SizeCase{-5, "-5 bytes"},
                    SizeCase{1024, "1.0 KBytes"}, SizeCase{1536, "1.5 KBytes"},
                    SizeCase{1048575, "1024.0 KBytes"}, SizeCase{1048576, "1.0 MBytes"},
                    SizeCase{1073741824.0, "1.0 GBytes"}, SizeCase{1099511627776.0, "1.0 TBytes"},
                    SizeCase{1125899906842624.0, "1.0 PBytes"},
                    SizeCase{1125899906842624.0 * 2048, "2048.0 PBytes"},
                    // Far beyond 64 bits the unit text is still there.
                    SizeCase{-1e70,
                             "-10000000000000000725314363815292351261583744096465"
                             "219555182101554790400 bytes"},
                    SizeCase{1125899906842624.0 * 1e20, "100000000000000000000.0 PBytes"}));

TEST(CommaFormat, GroupsThousandsFromTheRight) {
    EXPECT_EQ(comma_format(std::int64_t{999}), "999");
    EXPECT_EQ(comma_format(std::int64_t{1000}), "1,000");
    EXPECT_EQ(comma_format(std::int64_t{1000000}), "1,000,000");
    EXPECT_EQ(comma_format(std::int64_t{-1234567}), "-1,234,567");
    EXPECT_EQ(comma_format(std::int64_t{0}), "0");
    // The smallest 64-bit value has no positive counterpart, so negating it as a signed integer
    // would overflow.
    EXPECT_EQ(comma_format(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(CommaFormat, KeepsShortestFraction) {
    EXPECT_EQ(comma_format(1000.5), "1,000.5");
    EXPECT_EQ(comma_format(-1234.25), "-1,234.25");
    EXPECT_EQ(comma_format(0.1), "0.1");
    // Values whose fixed form is long are written whole, not dropped.
    EXPECT_EQ(comma_format(1e21), "1,000,000,000,000,000,000,000");
    // One sign, 101 digits and a comma for each of the 33 full groups after the leading digits.
    EXPECT_EQ(comma_format(-1e100).size(), 1 + 101 + 33);
    EXPECT_EQ(comma_format(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(ReporterSizeFormat, AcceptsDecimalTextAndDropsFraction) {
    EXPECT_EQ(orvanenet::size_format_text("1536.9"), "1.5 KBytes");
    EXPECT_EQ(orvanenet::size_format_text("1023.99"), "1023 bytes");
    EXPECT_EQ(orvanenet::size_format_text("2048"), "2.0 KBytes");
    EXPECT_EQ(orvanenet::size_format_text("not a number"), "0 bytes");
}

}  // namespace
