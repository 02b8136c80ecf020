// Day arithmetic of the calendar library: ordinals, weekdays, week flags,
// classes, validation, stepping and today's date.
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_dates.h"
#include "win32/hosting.h"

namespace {

using caltest::D;

// Each row is checked in both directions, date to ordinal and back. The neighbours 1989-12-31 and
// 1990-01-01 have ordinals 726833 and 726834, and their weekdays wrap from 6 to 0.
TEST(CalendarOrdinal, KnownDays) {
  struct Case {
    CalDate date;
    std::int32_t ordinal;
    int weekday;  // 0 Monday
  } cases[] = {
      {{1601, 1, 1}, 584755, 0},   {{1989, 12, 31}, 726833, 6}, {{1990, 1, 1}, 726834, 0},
      {{1900, 3, 1}, 694021, 3},   {{2000, 2, 29}, 730545, 1},  {{2000, 3, 1}, 730546, 2},
      {{2100, 3, 1}, 767070, 0},   {{4500, 12, 31}, 1643957, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(caltest::str(c.date));
    EXPECT_EQ(calDayOrdinal(c.date), c.ordinal);
    EXPECT_EQ(calWeekday(c.date), c.weekday);
    EXPECT_EQ(caltest::str(calDateFromOrdinal(c.ordinal)), caltest::str(c.date));
  }
  // Day 0 is the previous month's last day.
  EXPECT_EQ(calDayOrdinal(D(2000, 3, 0)), calDayOrdinal(D(2000, 2, 29)));
  // 2000-03-00 stands for 2000-02-29, a Tuesday, hence 1.
  EXPECT_EQ(calWeekday(D(2000, 3, 0)), 1);
}

// Every day from 1601 to 4500: ordinals run on by one, weekdays by one mod 7,
// stepping by one day agrees with the ordinal, and every date stepped onto is valid.
TEST(CalendarOrdinal, EveryDayFrom1601To4500) {
  CalDate d = D(1601, 1, 1);
  std::int32_t ordinal = calDayOrdinal(d);
  int weekday = calWeekday(d);
  // Starts at 1 because the loop counts only days stepped onto, and 1601-01-01 is not one of them.
  // The expected leap years are 725 multiples of 4, less 29 century years, plus the 7 divisible by
  // 400, which makes 703.
  int days = 1;
  while (calCompare(d, D(4500, 12, 31)) < 0) {
    // ASSERT ends the test at the first bad day; the expected values build on the day before, so
    // going on would report the same error for each later day.
    ASSERT_EQ(calAddDays(&d, 1), 1);
    ++ordinal;
    weekday = (weekday + 1) % 7;
    ++days;
    ASSERT_EQ(calIsValidDate(&d), 1) << caltest::str(d);
    ASSERT_EQ(calDayOrdinal(d), ordinal) << caltest::str(d);
    ASSERT_EQ(calWeekday(d), weekday) << caltest::str(d);
    ASSERT_EQ(calCompare(calDateFromOrdinal(ordinal), d), 0) << caltest::str(d);
  }
  // 2900 years, of which 703 are leap years.
  EXPECT_EQ(days, 2900 * 365 + 703);
}

// 1600 and 4504 separate the two rules: both are Gregorian leap years, yet calIsLeapYear gives 0
// because they lie outside 1601 to 4500.
TEST(CalendarLeapYears, SetYearAndRangedRule) {
  struct Case {
    int year;
    int setYear;  // calSetYear: Gregorian, no range
    int ranged;   // calIsLeapYear: only 1601..4500
  } cases[] = {
      {1600, 1, 0}, {1601, 0, 0}, {1604, 1, 1}, {1900, 0, 0}, {2000, 1, 1}, {2001, 0, 0},
      {2004, 1, 1}, {2100, 0, 0}, {2400, 1, 1}, {4496, 1, 1}, {4500, 0, 0}, {4504, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(calSetYear(c.year), c.setYear);
    // The table of lengths is read after calSetYear because its February entry is expected to
    // follow the year just set.
    EXPECT_EQ(calMonthLengths()[1], 28 + c.setYear);
    EXPECT_EQ(calMonthLength(c.year, 2), 28 + c.setYear);
    EXPECT_EQ(calIsLeapYear(c.year), c.ranged);
  }
  // Months outside 1 to 12 have length 0.
  EXPECT_EQ(calMonthLength(2000, 0), 0);
  EXPECT_EQ(calMonthLength(2000, 13), 0);
}

// The rows sit on both sides of each limit: the first and last valid day, February 29 in leap and
// common years, and month or day 0.
TEST(CalendarValidDate, Table) {
  struct Case {
    CalDate date;
    int valid;
  } cases[] = {
      {{1601, 1, 1}, 1},  {{1600, 12, 31}, 0}, {{4500, 12, 31}, 1}, {{4501, 1, 1}, 0},
      {{2000, 2, 29}, 1}, {{2001, 2, 29}, 0},  {{1900, 2, 29}, 0},  {{2000, 13, 1}, 0},
      {{2000, 0, 1}, 0},  {{2000, 1, 0}, 0},   {{2000, 4, 31}, 0},  {{2000, -1, 5}, 0},
      {{0, 0, 0}, 0},     {{-32768, 1, 1}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(calIsValidDate(&c.date), c.valid) << caltest::str(c.date);
  EXPECT_EQ(calIsValidDate(nullptr), 0);
}

// Days 1 to 28 carry 1, 2, 4 or 8 by block of seven, and the month's last seven days carry 16 as
// well. In a February of 29 days those begin on the 23rd, so 2000-02-22 has only 8. Day numbers
// outside the month are not refused: day 0 gives 0 and day 40 gives 16.
TEST(CalendarWeekFlags, Table) {
  struct Case {
    CalDate date;
    int flags;
  } cases[] = {
      {{2001, 2, 28}, 8 | 16}, {{2000, 2, 28}, 8 | 16}, {{2000, 2, 22}, 8}, {{2000, 2, 29}, 16}, {{2001, 3, 22}, 8},
      {{2001, 3, 25}, 8 | 16}, {{2001, 3, 1}, 1},  {{2001, 3, 14}, 2},  {{2001, 3, 15}, 4},
      {{2001, 4, 24}, 8 | 16}, {{2001, 4, 23}, 8}, {{2001, 3, 0}, 0},   {{2001, 3, 40}, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(calWeekFlags(c.date), c.flags) << caltest::str(c.date);
}

// Days 29 to 31 lie in the fifth block and in the last seven days at once:
// the last-week flag is or-ed, so they carry 16, not 32.
TEST(CalendarWeekFlags, RegressionLastWeekFlagIsOredNotAdded) {
  for (int day = 29; day <= 31; ++day) EXPECT_EQ(calWeekFlags(D(2001, 1, day)), kCalLastWeek) << day;
}

TEST(CalendarClasses, Table) {
  // 2001-01-01 is a Monday.
  for (int day = 1; day <= 7; ++day) {
    const CalDate d = D(2001, 1, day);
    // With the 1st a Monday, days 6 and 7 are Saturday and Sunday.
    const bool weekend = day >= 6;
    EXPECT_EQ(calMatchesClass(d, kCalClassAnyDay), 1);
    EXPECT_EQ(calMatchesClass(d, kCalClassWeekday), weekend ? 0 : 1) << day;
    EXPECT_EQ(calMatchesClass(d, kCalClassWeekend), weekend ? 1 : 0) << day;
    // A code that names no class matches no day, rather than every day.
    EXPECT_EQ(calMatchesClass(d, 104), 0);
    EXPECT_EQ(calMatchesClass(d, 0), 0);
  }
}

TEST(CalendarCompare, Table) {
  EXPECT_LT(calCompare(D(1999, 12, 31), D(2000, 1, 1)), 0);
  EXPECT_GT(calCompare(D(2000, 2, 1), D(2000, 1, 31)), 0);
  EXPECT_GT(calCompare(D(2000, 1, 2), D(2000, 1, 1)), 0);
  EXPECT_EQ(calCompare(D(2000, 1, 1), D(2000, 1, 1)), 0);
  // The years differ by -65535, which would wrap to 1 in 16 bits and reverse the order.
  EXPECT_LT(calCompare(D(-32768, 1, 1), D(32767, 1, 1)), 0);
}

// Stepping is not held to the valid range: 1059203 days, the full length of 1601 to 4500, lead
// from 1601-01-01 to 4501-01-01. The 146097 days of the last row are one 400-year Gregorian cycle,
// so going back by them changes only the year.
TEST(CalendarAddDays, Table) {
  struct Case {
    CalDate from;
    std::int32_t count;
    CalDate to;
  } cases[] = {
      {{2000, 2, 28}, 1, {2000, 2, 29}},   {{2000, 2, 28}, 2, {2000, 3, 1}},
      {{2001, 1, 1}, -1, {2000, 12, 31}},  {{1900, 2, 28}, 1, {1900, 3, 1}},
      {{2100, 2, 28}, 1, {2100, 3, 1}},    {{2000, 3, 1}, -1, {2000, 2, 29}},
      {{2000, 1, 1}, 0, {2000, 1, 1}},     {{2000, 1, 1}, 366, {2001, 1, 1}},
      {{1601, 1, 1}, 1059203, {4501, 1, 1}}, {{2000, 3, 0}, 1, {2000, 3, 1}},
      {{2000, 1, 1}, -146097, {1600, 1, 1}},
  };
  for (const Case& c : cases) {
    CalDate d = c.from;
    EXPECT_EQ(calAddDays(&d, c.count), 1);
    EXPECT_EQ(caltest::str(d), caltest::str(c.to)) << caltest::str(c.from) << " + " << c.count;
  }
}

// A refused step returns 0 and must leave the date as it was. The first would need year 32768, and
// the second goes back millions of years.
TEST(CalendarAddDays, OutOfRangeLeavesDateAndNullIsIgnored) {
  CalDate d = D(32767, 12, 31);
  EXPECT_EQ(calAddDays(&d, 1), 0);
  EXPECT_EQ(caltest::str(d), "32767-12-31");
  d = D(2000, 1, 1);
  EXPECT_EQ(calAddDays(&d, std::numeric_limits<std::int32_t>::min()), 0);
  EXPECT_EQ(caltest::str(d), "2000-01-01");
  EXPECT_EQ(calAddDays(nullptr, 5), 0);
}

TEST(CalendarToday, ReadsThePinnedClockInLocalTime) {
  // The pin has to exist before calToday runs. Helsinki is two hours ahead of UTC in December, so
  // a clock read in UTC would show the 22nd and fail the date check.
  caltest::PinnedToday pin(2026, 12, 22, "Europe/Helsinki", 23, 30);  // 23:30 UTC is 01:30 local
  CalDate date{};
  CalTime time{};
  calToday(&date, &time);
  EXPECT_EQ(caltest::str(date), "2026-12-23");
  EXPECT_EQ(time.hour, 1);
  EXPECT_EQ(time.minute, 30);
  // Both outputs are optional; this call passes if it returns without writing through null.
  calToday(nullptr, nullptr);
}

}  // namespace
