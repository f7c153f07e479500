/*
 * Sums whole days from years, months and leap days, then scales them to seconds.
 */
#include "secondsSince1901.h"

extern "C" uint64_t secondsSince1901(int year, int month, int day, int hour, int minute, int second) {
  static const int64_t daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (year < 1901 || month < 1 || month > 12) return 0;
  int64_t years = year - 1901;
  // years / 4 counts only finished leap years: 1904 gives 3 / 4 = 0, 1905 gives 1; from March the
  // current year's own leap day is added.
  int64_t days = years * 365 + years / 4 + daysBeforeMonth[month - 1] + (year % 4 == 0 && month >= 3 ? 1 : 0) +
                 (day - 1);
  int64_t seconds = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}
