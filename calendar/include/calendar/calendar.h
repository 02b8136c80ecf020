// Calendar library: the date and time triples that the converter exchanges
// with its host, and the day arithmetic on which the recurrence engine walks
// (validation, day ordinals, weekdays, week-of-month flags, weekday classes,
// comparison, stepping by days, today's date). Dates are proleptic Gregorian;
// times of day play no part here. Used by the recurrence engine
// (calendar/recurrence.h), the date-time values (values/) and the record
// exchange. Owns one piece of process state: the month-length table that
// calSetYear keeps for the year under consideration.
#pragma once

#include <cstdint>

// A calendar date as it travels to the host: 6 bytes, little-endian.
//   offset 0  int16 year
//   offset 2  int16 month   1..12
//   offset 4  int16 day     1..31; 0 is a transient position before the 1st
// All zero stands for "no date".
struct CalDate {
  std::int16_t year;
  std::int16_t month;
  std::int16_t day;
};

// A time of day as it travels to the host: 6 bytes, little-endian.
//   offset 0  int16 hour    0..23
//   offset 2  int16 minute  0..59
//   offset 4  int16 second  0..59
struct CalTime {
  std::int16_t hour;
  std::int16_t minute;
  std::int16_t second;
};

static_assert(sizeof(CalDate) == 6 && alignof(CalDate) == 2);
static_assert(sizeof(CalTime) == 6 && alignof(CalTime) == 2);

// Weekdays of this library: 0 Monday .. 6 Sunday.
constexpr std::int16_t kCalMonday = 0;
constexpr std::int16_t kCalSunday = 6;

// Weekday classes accepted by calMatchesClass.
constexpr std::int16_t kCalClassAnyDay = 101;
constexpr std::int16_t kCalClassWeekday = 102;  // Monday to Friday
constexpr std::int16_t kCalClassWeekend = 103;  // Saturday or Sunday

// Week-of-month flags (calWeekFlags): one bit per seven-day block of the
// month, and kCalLastWeek for the last seven days of the month.
constexpr std::int16_t kCalWeek1 = 1;      // days 1..7
constexpr std::int16_t kCalWeek2 = 2;      // days 8..14
constexpr std::int16_t kCalWeek3 = 4;      // days 15..21
constexpr std::int16_t kCalWeek4 = 8;      // days 22..28
constexpr std::int16_t kCalLastWeek = 16;  // days 29..31, and any day > length - 7

// Ordinal of 1601-01-01 (calDayOrdinal counts 0000-01-01 as day 1).
constexpr std::int32_t kCalOrdinal1601 = 584755;

// Sets February of the shared month-length table for year y (Gregorian rule,
// no range check). Returns 1 for a leap year, else 0.
int calSetYear(int year);

// The shared month-length table, January first, as the last calSetYear left
// it. The library's own computations do not depend on it: they take month
// lengths from calMonthLength, so they are re-entrant.
const std::int16_t* calMonthLengths();

// Length of a month of a year by the Gregorian rule without range check
// (the length the table holds after calSetYear(year)); 0 when month is not
// 1..12.
int calMonthLength(int year, int month);

// 1 for a leap year between 1601 and 4500, else 0.
int calIsLeapYear(int year);

// 1 if d is a date between 1601-01-01 and 4500-12-31, else 0 (also for null).
int calIsValidDate(const CalDate* d);
inline int calIsValidDate(const CalDate& d) { return calIsValidDate(&d); }

// Day ordinal counted from 0000-01-01 as day 1 (proleptic Gregorian, year 0
// a leap year): 1601-01-01 is 584755, 1990-01-01 is 726834. Day 0 and days
// beyond the month's length count on from the month's start; a month outside
// 1..12 counts as no month (the result is the ordinal of day `day` counted
// from the year's start).
std::int32_t calDayOrdinal(CalDate d);

// The date of an ordinal; the inverse of calDayOrdinal for real dates.
CalDate calDateFromOrdinal(std::int32_t ordinal);

// Weekday 0 Monday .. 6 Sunday. Day 0 gives the weekday of the previous
// month's last day.
int calWeekday(CalDate d);

// Week-of-month flags of a date: the flag of its seven-day block (0 for a day
// above 35 or below 1) together with kCalLastWeek when day > length - 7.
int calWeekFlags(CalDate d);

// 1 when the date's weekday belongs to the class (101 any day, 102 Monday to
// Friday, 103 Saturday or Sunday), else 0 (also for any other class).
int calMatchesClass(CalDate d, int weekdayClass);

// Negative if a is earlier, 0 if equal, positive if later (by year, then
// month, then day).
int calCompare(CalDate a, CalDate b);

// Moves d by count days, forwards or backwards; 0 changes nothing. Returns 1,
// or 0 and leaves d unchanged when the result would leave the int16 years.
// A day outside the month's range counts on from the month's start, as in
// calDayOrdinal.
int calAddDays(CalDate* d, std::int32_t count);

// The machine's local date and time of day now (GetLocalTime). Either
// pointer may be null.
void calToday(CalDate* date, CalTime* time);
