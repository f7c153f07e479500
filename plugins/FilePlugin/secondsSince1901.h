// Seconds from 1 January 1901 00:00 to a calendar date and time (month and day from 1): the
// directory entries' file times and the host clocks count this way.
#pragma once
#include <cstdint>

extern "C" {

// Every fourth year is a leap year (no century rule: right from 1901 to 2099). Counted in 64 bits,
// so that times after 2037-02-06 06:28:16 go on growing; a time before 1901 or a month outside
// 1..12 answers 0.
uint64_t secondsSince1901(int year, int month, int day, int hour, int minute, int second);

}  // extern "C"
