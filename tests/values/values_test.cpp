// Date-time values: construction and readers of CalDateTime, day numbers and
// minute arithmetic across 1601..4500, comparisons, FILETIME conversions and
// the no-date value.
#include "values/datetime.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "values/timezone.h"
#include "values_test_util.h"

namespace {

using valtest::D;
using valtest::DT;
using valtest::str;
using valtest::T;

// Checks CalDateTime and the free functions around it: which parts a value holds, how setters and
// arithmetic carry over days, months and years, and how values map to day numbers, minutes since
// 1601 and FILETIME ticks. Small tables pin the edges with literal results. Two long loops, over
// each day and over random minutes, then check that the conversions undo one another and agree
// with the calendar library. Most results are compared as text through str(), which shows the
// stored fields whether or not their flags are set.
TEST(CalDateTimeValue, Construction) {
  const CalDateTime cleared;
  CalDate d{};
  CalTime t{};
  EXPECT_EQ(cleared.GetDate(d), -1);
  EXPECT_EQ(cleared.GetTime(t), -1);
  EXPECT_FALSE(cleared.HasValidDate());

  const CalDateTime dateOnly(D(2000, 1, 3));
  EXPECT_EQ(dateOnly.GetDate(d), 0);
  EXPECT_EQ(dateOnly.GetTime(t), -1);
  // One missing part is enough to fail the combined reader.
  EXPECT_EQ(dateOnly.GetDateAndTime(d, t), -1);
  EXPECT_EQ(valtest::str(d), "2000-01-03");
  EXPECT_EQ(dateOnly.DayOfWeek(), 1);  // Monday
  // Starts at 7 so that the 0 below proves the failing call writes its output.
  std::int32_t minute = 7;
  EXPECT_EQ(dateOnly.GetMinuteOfDay(minute), -1);
  EXPECT_EQ(minute, 0);

  const CalDateTime both = DT(2000, 1, 2, 10, 15, 30);
  EXPECT_EQ(both.GetDateAndTime(d, t), 0);
  EXPECT_EQ(both.GetMinuteOfDay(minute), 0);
  // 10 * 60 + 15; the 30 seconds do not count.
  EXPECT_EQ(minute, 615);
  EXPECT_EQ(both.DayOfWeek(), 0);  // Sunday
  EXPECT_EQ(both.Second(), 30);

  const CalDateTime zero = CalDateTime::FromMinutesSince1601(0);
  EXPECT_EQ(str(zero), "1601-01-01 00:00:00");
  EXPECT_TRUE(zero.HasValidDate());
  EXPECT_TRUE(zero.HasTime());
  EXPECT_EQ(zero.DayOfWeek(), 1);
}

TEST(CalDateTimeValue, CopyOfYearZeroHasNoDate) {
  CalDateTime v(D(2000, 5, 5), T(1, 2, 3));
  // Year 0 takes effect only on copying. The setter leaves the date flag alone, while the copy
  // constructor and the assignment both drop it and keep the time flag.
  v.SetYear(0);
  CalDate d{};
  EXPECT_EQ(v.GetDate(d), 0);  // the flag itself is still set
  const CalDateTime copy(v);
  EXPECT_EQ(copy.GetDate(d), -1);
  EXPECT_TRUE(copy.HasTime());
  // Declared apart from the assignment, because an initialiser would call the copy constructor
  // again.
  CalDateTime assigned;
  assigned = v;
  EXPECT_EQ(assigned.GetDate(d), -1);
}

TEST(CalDateTimeValue, Setters) {
  CalDateTime v(D(2000, 3, 15), T(8, 0, 0));
  // Three months back from March passes month 0 and lands in December of the year before.
  v.AddMonths(-3);
  EXPECT_EQ(str(v), "1999-12-15 08:00:00");
  v = DT(2000, 12, 31, 0, 0, 0);
  v.AddMonths(1);
  EXPECT_EQ(str(v), "2001-01-31 00:00:00");
  v.AddMonths(1);  // not cut to February's length
  EXPECT_EQ(str(v), "2001-02-31 00:00:00");
  // February 2001 less 24 months is February 1999, and two more give December 1998. The day is
  // still 31 because the step before did not shorten it.
  v.AddMonths(-26);
  EXPECT_EQ(str(v), "1998-12-31 00:00:00");

  v = DT(2000, 2, 28, 10, 15, 30);
  v.AddDays(1);
  EXPECT_EQ(str(v), "2000-02-29 10:15:00");  // seconds dropped
  // 60 days lead from 29 February 2000 to 31 December 1999, and the other 306 to 28 February 1999.
  v.AddDays(-366);
  EXPECT_EQ(str(v), "1999-02-28 10:15:00");
  EXPECT_EQ(v.DayOfWeek(), 0);

  SYSTEMTIME st{};
  st.wYear = 2000;
  st.wMonth = 1;
  st.wDay = 3;
  // 3 January 2000 is a Monday, so the 1 expected below shows that the weekday comes from the date
  // and not from this field.
  st.wDayOfWeek = 5;  // wrong on purpose
  st.wHour = 23;
  st.wMinute = 59;
  st.wSecond = 59;
  // Must be cut off: rounding up would carry 23:59:59 into the next day.
  st.wMilliseconds = 999;
  v.SetFromSystemTime(st);
  EXPECT_EQ(str(v), "2000-01-03 23:59:59");
  EXPECT_EQ(v.DayOfWeek(), 1);

  CalDateTime parts;
  parts.SetDate(D(2000, 1, 4));
  EXPECT_FALSE(parts.HasTime());
  EXPECT_EQ(parts.DayOfWeek(), 2);
  parts.SetTime(T(7, 8, 9));
  EXPECT_TRUE(parts.HasTime());
  // Changing the day alone also has to change the weekday: the 4th was a Tuesday (2), the 9th is a
  // Sunday (0).
  parts.SetDay(9);
  parts.SetHour(1);
  parts.SetMinute(2);
  parts.SetSecond(3);
  EXPECT_EQ(str(parts), "2000-01-09 01:02:03");
  EXPECT_EQ(parts.DayOfWeek(), 0);
}

// Day 1 is 1601-01-01. Month 0 with day 0 gives the number of days before the year, one less than
// its 1 January: 365 for 1602.
TEST(DayNumbers, KnownDays) {
  struct Case {
    CalDate date;
    std::uint32_t number;
  } cases[] = {
      {{1601, 1, 1}, 1},        {{1602, 1, 1}, 366},      {{1601, 0, 0}, 0},
      {{1602, 0, 0}, 365},      {{2000, 3, 1}, 145792},   {{1900, 3, 1}, 109267},
      {{2100, 3, 1}, 182316},   {{4500, 12, 31}, 1059203}, {{4501, 1, 1}, 1059204},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(c.date), c.number) << valtest::str(c.date);
    // Month 0 has no way back: 365 is also the number of 1601-12-31, which is a real date.
    if (c.date.month != 0) {
      CalDate back{};
      DateFromDayNumber(c.number, back);
      EXPECT_EQ(valtest::str(back), valtest::str(c.date));
    }
  }
}

// Every day from 1601 to 4500: day numbers agree with the calendar library's
// ordinals and turn back into the same date.
TEST(DayNumbers, EveryDayAgreesWithTheCalendarOrdinal) {
  for (CalDate d = D(1601, 1, 1); calCompare(d, D(4500, 12, 31)) <= 0; calAddDays(&d, 1)) {
    const std::uint32_t n = DayNumber(d);
    // The ordinal of 1601-01-01 is the base, and the 1 is added because day numbers start at 1 and
    // not at 0.
    ASSERT_EQ(static_cast<std::int64_t>(n), calDayOrdinal(d) - kCalOrdinal1601 + 1) << valtest::str(d);
    CalDate back{};
    DateFromDayNumber(n, back);
    ASSERT_EQ(calCompare(back, d), 0) << valtest::str(d);
  }
}

// Years outside 1601..4500 give 0 even where the calendar has a leap year, as in 1600 and 4504.
// The first and last leap years inside are 1604 and 4496.
TEST(DayNumbers, LeapYearsInRange) {
  struct Case {
    std::uint32_t year;
    int leap;
  } cases[] = {{0, 0},    {1600, 0}, {1601, 0}, {1604, 1}, {1900, 0}, {2000, 1},   {2100, 0},
               {2400, 1}, {4496, 1}, {4500, 0}, {4504, 0}, {8000, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(IsLeapYearInRange(c.year), c.leap) << c.year;
}

// The carry is the day count rounded down, so the time is never negative: -1441 is -2 days plus
// 1439 minutes, or 23:59. Plain integer division would round toward zero and give a carry of 0 for
// -1. The last two rows take the same rule to the ends of the 32-bit range.
TEST(Minutes, MinutesToTime) {
  struct Case {
    std::int32_t minutes;
    const char* time;
    std::int32_t carry;
  } cases[] = {
      {0, "00:00:00", 0},     {-1, "23:59:00", -1},   {1440, "00:00:00", 1},    {1439, "23:59:00", 0},
      {-1440, "00:00:00", -1}, {-1441, "23:59:00", -2}, {2881, "00:01:00", 2},   {615, "10:15:00", 0},
      {std::numeric_limits<std::int32_t>::max(), "02:07:00", 1491308},
      {std::numeric_limits<std::int32_t>::min(), "21:52:00", -1491309},
  };
  for (const Case& c : cases) {
    CalTime t{};
    EXPECT_EQ(MinutesToTime(c.minutes, t), c.carry) << c.minutes;
    EXPECT_EQ(valtest::str(t), c.time) << c.minutes;
  }
  EXPECT_EQ(MinuteOfDay(T(10, 15, 59)), 615);
}

TEST(Minutes, AddMinutes) {
  // 1525252319 is the last minute of the range: 1059203 days of 1440 minutes, less one.
  struct Case {
    CalDateTime from;
    std::int32_t minutes;
    const char* to;
  } cases[] = {
      {DT(2000, 2, 28, 23, 30), 60, "2000-02-29 00:30:00"},  {DT(1900, 2, 28, 23, 30), 60, "1900-03-01 00:30:00"},
      {DT(2100, 2, 28, 23, 30), 60, "2100-03-01 00:30:00"},  {DT(2000, 12, 31, 23, 59), 1, "2001-01-01 00:00:00"},
      {DT(2001, 1, 1, 0, 0), -1, "2000-12-31 23:59:00"},     {DT(2000, 3, 1, 0, 0), -1, "2000-02-29 23:59:00"},
      {DT(2000, 1, 1, 12, 0, 45), 0, "2000-01-01 12:00:00"}, {DT(1601, 1, 1, 0, 0), 1525252319, "4500-12-31 23:59:00"},
      {DT(4500, 12, 31, 23, 59), -1525252319, "1601-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    const CalDateTime r = AddMinutes(c.from, c.minutes);
    EXPECT_EQ(str(r), c.to) << str(c.from) << " + " << c.minutes;
    EXPECT_TRUE(r.HasTime());
    // Compared without seconds, since AddMinutes sets them to 0 and they do not come back:
    // 12:00:45 plus 0 is 12:00:00.
    EXPECT_EQ(str(SubtractMinutes(r, c.minutes)).substr(0, 16), str(c.from).substr(0, 16));
  }
  // The flags of the input are not consulted; the result has both.
  EXPECT_TRUE(AddMinutes(CalDateTime(D(2000, 1, 1)), 5).HasTime());
}

TEST(Minutes, MinutesBetween) {
  // Seconds are ignored on both sides, so the 119 seconds between these moments count as one
  // minute.
  EXPECT_EQ(MinutesBetween(DT(2000, 1, 2, 0, 0, 59), DT(2000, 1, 1, 23, 59, 0)), 1);
  EXPECT_EQ(MinutesBetween(DT(2000, 1, 1, 23, 59), DT(2000, 1, 2, 0, 0)), -1);
  EXPECT_EQ(MinutesBetween(DT(2000, 3, 1, 0, 0), DT(2000, 2, 28, 0, 0)), 2 * 1440);
  EXPECT_EQ(MinutesBetween(DT(1900, 3, 1, 0, 0), DT(1900, 2, 28, 0, 0)), 1440);
  EXPECT_EQ(MinutesBetween(DT(4500, 12, 31, 23, 59), DT(1601, 1, 1, 0, 0)), 1525252319);
  std::int32_t m = 0;
  // One day and one minute after the start: 1440 + 1.
  DT(1601, 1, 2, 0, 1).ToMinutesSince1601(&m);
  EXPECT_EQ(m, 1441);
  EXPECT_EQ(DT(1601, 1, 2, 0, 1).ToMinutesSince1601(nullptr), 0);
}

// Random minute counts over 1601..4500: minutes, dates and FILETIMEs agree
// both ways, and AddMinutes/MinutesBetween undo each other.
TEST(Minutes, RoundTripsAcrossTheRange) {
  // The fixed seed repeats the same sequence in each run, so a failure can be reproduced.
  std::mt19937 gen(4500);
  std::uniform_int_distribution<std::int32_t> any(0, 1525252319);
  for (int i = 0; i < 200000; ++i) {
    const std::int32_t m = any(gen);
    const CalDateTime v = CalDateTime::FromMinutesSince1601(m);
    ASSERT_TRUE(v.HasValidDate()) << m;
    std::int32_t back = -1;
    v.ToMinutesSince1601(&back);
    ASSERT_EQ(back, m);
    FILETIME ft{};
    v.ToFileTime(ft);
    // Widened before multiplying, since the tick counts go far beyond 32 bits.
    ASSERT_EQ(FileTimeToTicks(ft), static_cast<std::uint64_t>(m) * kFileTimeTicksPerMinute) << str(v);
    const CalDateTime fromFile(ft);
    ASSERT_EQ(str(fromFile), str(v));
    // The calendar library numbers Monday as 0 and Sunday as 6, while DayOfWeek has Sunday as 0:
    // (6 + 1) % 7 is 0.
    ASSERT_EQ(fromFile.DayOfWeek(), (calWeekday(fromFile.Date()) + 1) % 7);
    // From -1000000 to 999999 minutes, about 694 days either way.
    const std::int32_t delta = any(gen) % 2000000 - 1000000;
    const CalDateTime moved = AddMinutes(v, delta);
    // Near either end of the range the shift can leave 1601..4500, and such results are not
    // checked.
    if (moved.Year() >= 1601 && moved.Year() <= 4500) {
      ASSERT_EQ(MinutesBetween(moved, v), delta) << str(v) << " + " << delta;
    }
  }
}

TEST(Comparisons, Table) {
  // Exactly one of the three results is 1 in each row. Seconds count here, unlike in
  // MinutesBetween, and a later month wins over a larger day: 1 February is after 31 January.
  struct Case {
    CalDateTime a, b;
    int later, earlier, same;
  } cases[] = {
      {DT(2000, 1, 1, 0, 0, 1), DT(2000, 1, 1, 0, 0, 0), 1, 0, 0},
      {DT(2000, 1, 1, 0, 0, 0), DT(2000, 1, 1, 0, 0, 0), 0, 0, 1},
      {DT(1999, 12, 31, 23, 59, 59), DT(2000, 1, 1, 0, 0, 0), 0, 1, 0},
      {DT(2000, 2, 1, 0, 0), DT(2000, 1, 31, 23, 59), 1, 0, 0},
      {DT(2000, 1, 1, 13, 0), DT(2000, 1, 1, 12, 59), 1, 0, 0},
      {CalDateTime(D(2000, 1, 1)), DT(2000, 1, 1, 0, 0), 0, 0, 1},  // flags take no part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.a) + " vs " + str(c.b));
    EXPECT_EQ(IsLater(c.a, c.b), c.later);
    EXPECT_EQ(IsEarlier(c.a, c.b), c.earlier);
    EXPECT_EQ(IsSameMoment(c.a, c.b), c.same);
  }
}

TEST(FileTimes, ConversionsAndDays) {
  FILETIME ft = TicksToFileTime(0);
  EXPECT_EQ(str(CalDateTime(ft)), "1601-01-01 00:00:00");
  // 1601 has 365 days, so 366 days reach the second day of 1602.
  AddDaysToFileTime(ft, 366);
  EXPECT_EQ(str(CalDateTime(ft)), "1602-01-02 00:00:00");
  AddDaysToFileTime(ft, -1);
  EXPECT_EQ(FileTimeToTicks(ft), 365ULL * kFileTimeTicksPerDay);
  // Milliseconds are dropped.
  ft = TicksToFileTime(FileTimeToTicks(ft) + 12345678);
  // 12345678 ticks of 100 nanoseconds are about 1.23 seconds, of which the whole second remains.
  EXPECT_EQ(str(CalDateTime(ft)), "1602-01-01 00:00:01");
  // A date the platform refuses gives FILETIME 0.
  CalDateTime bad(D(2001, 2, 31), T(0, 0, 0));
  // A value other than 0, so that the check below proves the failed conversion overwrites it.
  ft = TicksToFileTime(99);
  EXPECT_EQ(bad.ToFileTime(ft), 0);
  EXPECT_EQ(FileTimeToTicks(ft), 0u);
}

TEST(NoDate, SetAndRecognise) {
  CalDateTime v(D(2000, 1, 1));
  EXPECT_EQ(SetNoDate(v), 0);
  EXPECT_EQ(str(v), "4500-08-31 23:59:00");
  EXPECT_TRUE(v.HasTime());
  // The fields are filled in as above, but a value that had no date flag still reports no date.
  CalDateTime noFlags;
  SetNoDate(noFlags);
  CalDate d{};
  EXPECT_EQ(noFlags.GetDate(d), -1);  // hasDate is not changed

  const CalDateTime storeNoEnd(TicksToFileTime(kNoDateFileTime));
  EXPECT_EQ(str(storeNoEnd), "4501-01-01 00:00:00");
  // The rows sit on both sides of each edge: the whole of March 1601 still counts as no date and 1
  // April does not, while in 4501 only midnight of 1 January counts and one minute later does not.
  struct Case {
    CalDateTime v;
    int noDate;
  } cases[] = {
      {storeNoEnd, 1},
      {DT(1601, 3, 31, 23, 59), 1},
      {DT(1601, 1, 1, 0, 0), 1},
      {DT(1601, 4, 1, 0, 0), 0},
      {DT(4501, 1, 1, 0, 1), 0},
      {DT(2000, 1, 1, 0, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNoDate(c.v), c.noDate) << str(c.v);
}

}  // namespace
