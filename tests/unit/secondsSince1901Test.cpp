// Seconds since 1901 as the file times and the host clocks count them: every fourth year a leap
// year, in 64 bits. The expected values are Python's datetime differences.
#include <gtest/gtest.h>

#include "plugins/FilePlugin/secondsSince1901.h"

namespace {

TEST(SecondsSince1901, CountEveryFourthYearAsLeapAndGoPast32Bits) {
  struct Case { int y, mo, d, h, mi, s; uint64_t seconds; } cases[] = {
      {1901, 1, 1, 0, 0, 0, 0u},
      {1904, 3, 1, 0, 0, 0, 99792000u},  // (3 * 365 + 31 + 29) * 86400
      {1904, 2, 29, 23, 59, 59, 99791999u},
      {1970, 1, 1, 0, 0, 0, 2177452800u},
      {2000, 3, 1, 12, 34, 56, 3129366896u},  // 2000 a leap year
      {2036, 2, 29, 23, 59, 59, 4265395199u},
      {2037, 2, 6, 6, 28, 15, 4294967295u},
      {2037, 2, 6, 6, 28, 16, 4294967296u},  // where 32 bits would wrap to 0
      {2040, 1, 1, 0, 0, 0, 4386441600u},    // 32 bits gave 91,474,304
      {2099, 12, 31, 23, 59, 59, 6279897599u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(secondsSince1901(c.y, c.mo, c.d, c.h, c.mi, c.s), c.seconds) << c.y << "-" << c.mo << "-" << c.d;
}

TEST(SecondsSince1901, TimesTheCalendarCannotGiveAreZero) {
  EXPECT_EQ(secondsSince1901(1601, 1, 1, 0, 0, 0), 0u);  // a file time of 0
  EXPECT_EQ(secondsSince1901(1900, 12, 31, 23, 59, 59), 0u);
  EXPECT_EQ(secondsSince1901(2000, 0, 1, 0, 0, 0), 0u);
  EXPECT_EQ(secondsSince1901(2000, 13, 1, 0, 0, 0), 0u);
}

}  // namespace
