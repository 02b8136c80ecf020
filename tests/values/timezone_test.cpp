// UTC/local conversion under zones built here (no test reads the machine's
// zone): daylight time inside the year (Europe/Helsinki, a central European
// zone, America/New_York), across the new year (Australia/Sydney), none
// (Asia/Tokyo), and daylight adjustment switched off
// (DisableAutoDaylightTimeSet: DaylightBias = StandardBias).
#include "values/timezone.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "values_test_util.h"

namespace {

using valtest::D;
using valtest::DT;
using valtest::str;

// Checks the transition dates and both directions of zone conversion against hand-written results.
// Two tables of local and UTC pairs run through localToUtc and utcToLocal, which parse a reading
// with at(), convert it and cut the result to minutes, so each expectation is plain text. Two
// zones are then swept in 15-minute steps with the offset worked out independently from known UTC
// instants. The zone constants are built once and shared by the tests, and a test that needs odd
// rules changes a copy.
SYSTEMTIME rule(int month, int weekday, int occurrence, int hour, int minute = 0) {
  SYSTEMTIME st{};
  st.wMonth = static_cast<WORD>(month);
  st.wDayOfWeek = static_cast<WORD>(weekday);
  st.wDay = static_cast<WORD>(occurrence);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  return st;
}

// Biases are minutes added to local time to get UTC, so zones east of Greenwich are negative:
// Helsinki is -120, and -180 with its daylight bias of -60. StandardBias stays 0, which makes Bias
// alone the standard offset. The standard date comes before the daylight date in the parameters,
// and swapping them would turn the seasons round.
TIME_ZONE_INFORMATION zone(LONG bias, LONG daylightBias, SYSTEMTIME standardDate, SYSTEMTIME daylightDate) {
  TIME_ZONE_INFORMATION z{};
  z.Bias = bias;
  z.StandardBias = 0;
  z.DaylightBias = daylightBias;
  z.StandardDate = standardDate;
  z.DaylightDate = daylightDate;
  return z;
}

// SYSTEMTIME numbers weekdays from Sunday as 0.
constexpr int kSunday = 0;
// Occurrence 5 means the last such weekday, also in a month that has only four: March 2000 has
// Sundays on 5, 12, 19 and 26, and the rule gives the 26th.
constexpr int kLast = 5;

// Europe/Helsinki: UTC+2, daylight from the last Sunday of March 03:00 to the
// last Sunday of October 04:00.
const TIME_ZONE_INFORMATION kHelsinki = zone(-120, -60, rule(10, kSunday, kLast, 4), rule(3, kSunday, kLast, 3));
// Central Europe: UTC+1, daylight from the last Sunday of March 02:00 to the
// last Sunday of October 03:00.
const TIME_ZONE_INFORMATION kCentral = zone(-60, -60, rule(10, kSunday, kLast, 3), rule(3, kSunday, kLast, 2));
// Australia/Sydney: UTC+10, daylight from the first Sunday of October 02:00
// to the first Sunday of April 03:00.
const TIME_ZONE_INFORMATION kSydney = zone(-600, -60, rule(4, kSunday, 1, 3), rule(10, kSunday, 1, 2));
// America/New_York: UTC-5, daylight from the second Sunday of March 02:00 to
// the first Sunday of November 02:00.
const TIME_ZONE_INFORMATION kNewYork = zone(300, -60, rule(11, kSunday, 1, 2), rule(3, kSunday, 2, 2));
// Asia/Tokyo: UTC+9, no daylight time.
const TIME_ZONE_INFORMATION kTokyo = zone(-540, 0, SYSTEMTIME{}, SYSTEMTIME{});
// Helsinki on a machine with DisableAutoDaylightTimeSet.
TIME_ZONE_INFORMATION noAutoDaylight(TIME_ZONE_INFORMATION z) {
  // The transition dates stay in the zone, but both halves of the year now have the same offset.
  // Noon on 1 July in Helsinki becomes 10:00 UTC instead of 09:00.
  z.DaylightBias = z.StandardBias;
  return z;
}
// Must stay below kHelsinki, since globals of one source file that need code to initialise are set
// up in order of definition and this one copies the other.
const TIME_ZONE_INFORMATION kHelsinkiFixed = noAutoDaylight(kHelsinki);

// "YYYY-MM-DD HH:MM" as a moment.
CalDateTime at(const std::string& s) {
  // Reads by fixed position, so months, days and hours need their leading zero. A bare date of ten
  // characters makes substr(11, 2) throw std::out_of_range.
  return DT(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)), std::stoi(s.substr(11, 2)),
            std::stoi(s.substr(14, 2)));
}

// The first 16 characters of "YYYY-MM-DD HH:MM:SS" leave out the seconds, which gives the same
// form that at() reads.
std::string minutes(const CalDateTime& v) { return str(v).substr(0, 16); }

std::string localToUtc(const TIME_ZONE_INFORMATION& z, const std::string& local) {
  CalDateTime v = at(local);
  FILETIME ft{};
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns a string.
  EXPECT_EQ(LocalToUtc(z, ft, v), 0);
  EXPECT_EQ(minutes(CalDateTime(ft)), minutes(v));  // the value itself becomes the UTC reading
  return minutes(v);
}

std::string utcToLocal(const TIME_ZONE_INFORMATION& z, const std::string& utc) {
  FILETIME ft{};
  // UtcToLocal takes its input as a FILETIME, so the text goes through CalDateTime first.
  at(utc).ToFileTime(ft);
  CalDateTime out;
  EXPECT_EQ(UtcToLocal(z, out, ft), 0);
  EXPECT_TRUE(out.HasValidDate());
  EXPECT_TRUE(out.HasTime());
  return minutes(out);
}

TEST(TransitionDates, RulesInYears) {
  struct Case {
    SYSTEMTIME rule;
    int year;
    const char* date;
    int dayOfWeek;
  } cases[] = {
      {rule(3, kSunday, kLast, 3), 2000, "2000-03-26", 0}, {rule(10, kSunday, kLast, 4), 2000, "2000-10-29", 0},
      {rule(3, kSunday, kLast, 3), 2026, "2026-03-29", 0}, {rule(10, kSunday, kLast, 4), 2026, "2026-10-25", 0},
      {rule(10, kSunday, 1, 2), 2000, "2000-10-01", 0},    {rule(4, kSunday, 1, 3), 2021, "2021-04-04", 0},
      {rule(3, kSunday, 2, 2), 2007, "2007-03-11", 0},     {rule(11, kSunday, 1, 2), 2007, "2007-11-04", 0},
      {rule(12, 6, kLast, 0), 2000, "2000-12-30", 6},      {rule(2, 2, kLast, 0), 2000, "2000-02-29", 2},
      {rule(2, 3, 4, 0), 2001, "2001-02-28", 3},       {rule(9, 1, 3, 0), 2001, "2001-09-17", 1},
  };
  // The rows cover the last occurrence falling on the fourth and on the fifth such weekday, a leap
  // day (the last Tuesday of February 2000 is the 29th) and numbered occurrences: the third Monday
  // of September 2001 follows the 3rd and the 10th, so it is the 17th.
  for (const Case& c : cases) {
    const SYSTEMTIME t = TransitionDate(c.rule, static_cast<std::int16_t>(c.year));
    SCOPED_TRACE(c.date);
    EXPECT_EQ(str(D(t.wYear, t.wMonth, t.wDay)), c.date);
    EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek);
    EXPECT_EQ(t.wHour, c.rule.wHour);
  }
  // An absolute date is taken as it is.
  SYSTEMTIME absolute = rule(5, 3, 17, 1);
  // A year other than 0 is what makes the date absolute. wDay 17 is then a day of the month
  // instead of an occurrence, and the year passed to TransitionDate has no effect.
  absolute.wYear = 1999;
  const SYSTEMTIME same = TransitionDate(absolute, 2020);
  EXPECT_EQ(same.wYear, 1999);
  EXPECT_EQ(same.wDay, 17);
}

TEST(TransitionDates, MomentsOfAYear) {
  CalDateTime daylightStart, standardStart;
  // Both moments are clock readings from just before the change: the March one is in standard time
  // and the October one in daylight time. As UTC both are 01:00.
  EXPECT_EQ(TransitionMoments(kHelsinki, 2000, daylightStart, standardStart), 0);
  EXPECT_EQ(minutes(daylightStart), "2000-03-26 03:00");
  EXPECT_EQ(minutes(standardStart), "2000-10-29 04:00");
}

// One pair of readings for the same instant. The zone is held by pointer, so the tables refer to
// the constants above instead of copying them.
struct Conversion {
  const char* zoneName;
  const TIME_ZONE_INFORMATION* zone;
  const char* local;
  const char* utc;
};

// A reading in the hour skipped in spring takes the daylight offset: central 02:01 on 26 March
// less 120 minutes is 00:01 UTC, an earlier instant than the 01:00 UTC that 02:00 gives. The end
// moment is already standard time, as Helsinki 04:00 on 29 October less 120 minutes shows.
const Conversion kLocalToUtc[] = {
    {"central", &kCentral, "2000-07-01 12:00", "2000-07-01 10:00"},
    {"central", &kCentral, "2000-01-15 12:00", "2000-01-15 11:00"},
    {"central", &kCentral, "2000-03-26 02:00", "2000-03-26 01:00"},  // the start moment itself is standard time
    {"central", &kCentral, "2000-03-26 02:01", "2000-03-26 00:01"},
    {"Helsinki", &kHelsinki, "2000-07-01 12:00", "2000-07-01 09:00"},
    {"Helsinki", &kHelsinki, "2000-01-15 12:00", "2000-01-15 10:00"},
    {"Helsinki", &kHelsinki, "2000-03-26 03:00", "2000-03-26 01:00"},
    {"Helsinki", &kHelsinki, "2000-03-26 04:30", "2000-03-26 01:30"},
    {"Helsinki", &kHelsinki, "2000-10-29 03:30", "2000-10-29 00:30"},  // the repeated hour reads as daylight time
    {"Helsinki", &kHelsinki, "2000-10-29 04:00", "2000-10-29 02:00"},
    {"Helsinki", &kHelsinki, "2001-01-01 01:00", "2000-12-31 23:00"},
    {"Sydney", &kSydney, "2021-01-15 12:00", "2021-01-15 01:00"},
    {"Sydney", &kSydney, "2021-07-01 12:00", "2021-07-01 02:00"},
    {"Sydney", &kSydney, "2021-01-01 00:30", "2020-12-31 13:30"},
    {"Sydney", &kSydney, "2021-04-04 02:30", "2021-04-03 15:30"},
    {"Sydney", &kSydney, "2021-04-04 03:01", "2021-04-03 17:01"},
    {"Sydney", &kSydney, "2021-10-03 01:59", "2021-10-02 15:59"},
    {"Sydney", &kSydney, "2021-10-03 03:00", "2021-10-02 16:00"},
    {"Sydney", &kSydney, "2021-12-31 23:00", "2021-12-31 12:00"},
    {"New York", &kNewYork, "2007-03-11 01:59", "2007-03-11 06:59"},
    {"New York", &kNewYork, "2007-03-11 03:00", "2007-03-11 07:00"},
    {"New York", &kNewYork, "2007-07-04 12:00", "2007-07-04 16:00"},
    {"New York", &kNewYork, "2007-12-31 20:00", "2008-01-01 01:00"},
    {"Tokyo", &kTokyo, "2021-07-01 09:00", "2021-07-01 00:00"},
    {"Tokyo", &kTokyo, "2021-01-01 05:00", "2020-12-31 20:00"},
    {"Helsinki without daylight adjustment", &kHelsinkiFixed, "2000-07-01 12:00", "2000-07-01 10:00"},
    {"Helsinki without daylight adjustment", &kHelsinkiFixed, "2000-01-15 12:00", "2000-01-15 10:00"},
};

// The columns keep the order of the first table, so here the input is the last one. The same local
// reading may appear twice with different UTC values, which the other direction could not express.
const Conversion kUtcToLocal[] = {
    {"central", &kCentral, "2000-07-01 12:00", "2000-07-01 10:00"},
    {"central", &kCentral, "2000-01-15 12:00", "2000-01-15 11:00"},
    {"Helsinki", &kHelsinki, "2000-07-01 12:00", "2000-07-01 09:00"},
    {"Helsinki", &kHelsinki, "2000-03-26 02:59", "2000-03-26 00:59"},
    {"Helsinki", &kHelsinki, "2000-03-26 04:01", "2000-03-26 01:01"},
    {"Helsinki", &kHelsinki, "2000-10-29 03:59", "2000-10-29 00:59"},
    {"Helsinki", &kHelsinki, "2000-10-29 03:00", "2000-10-29 01:00"},
    {"Helsinki", &kHelsinki, "2001-01-01 01:00", "2000-12-31 23:00"},
    {"Sydney", &kSydney, "2021-01-15 12:00", "2021-01-15 01:00"},
    {"Sydney", &kSydney, "2021-07-01 12:00", "2021-07-01 02:00"},
    {"Sydney", &kSydney, "2021-01-01 00:30", "2020-12-31 13:30"},
    {"Sydney", &kSydney, "2021-04-04 02:30", "2021-04-03 15:30"},
    {"Sydney", &kSydney, "2021-04-04 02:30", "2021-04-03 16:30"},  // the repeated hour, now standard time
    {"Sydney", &kSydney, "2021-10-03 01:59", "2021-10-02 15:59"},
    {"Sydney", &kSydney, "2021-10-03 03:00", "2021-10-02 16:00"},
    {"New York", &kNewYork, "2007-11-04 01:30", "2007-11-04 05:30"},
    {"New York", &kNewYork, "2007-11-04 01:00", "2007-11-04 06:00"},
    {"New York", &kNewYork, "2007-11-04 01:30", "2007-11-04 06:30"},
    {"Tokyo", &kTokyo, "2021-01-01 05:00", "2020-12-31 20:00"},
    {"Helsinki without daylight adjustment", &kHelsinkiFixed, "2000-07-01 12:00", "2000-07-01 10:00"},
    {"Helsinki without daylight adjustment", &kHelsinkiFixed, "2000-10-29 02:30", "2000-10-29 00:30"},
};

TEST(ZoneConversion, LocalToUtc) {
  for (const Conversion& c : kLocalToUtc) {
    // Without the trace a failure in the loop would show two times but not the zone or the row.
    SCOPED_TRACE(std::string(c.zoneName) + " " + c.local);
    EXPECT_EQ(localToUtc(*c.zone, c.local), c.utc);
  }
}

TEST(ZoneConversion, UtcToLocal) {
  for (const Conversion& c : kUtcToLocal) {
    SCOPED_TRACE(std::string(c.zoneName) + " " + c.utc);
    EXPECT_EQ(utcToLocal(*c.zone, c.utc), c.local);
  }
}

// The reading after daylight time ends is compared in standard time with the
// end moment brought to standard time too: in Helsinki 01:30 UTC on the last
// Sunday of October is 03:30 local, not 04:30.
TEST(ZoneConversion, RegressionHourAfterDaylightEndsIsStandardTime) {
  EXPECT_EQ(utcToLocal(kHelsinki, "2000-10-29 01:30"), "2000-10-29 03:30");
  // Paired with the line above: 00:30 UTC plus 180 minutes and 01:30 UTC plus 120 minutes both
  // read 03:30. The end moment, 04:00 in daylight time, is 03:00 in standard time, and that is
  // what the later reading has to be past.
  EXPECT_EQ(utcToLocal(kHelsinki, "2000-10-29 00:30"), "2000-10-29 03:30");
  EXPECT_EQ(utcToLocal(kHelsinki, "2000-10-29 02:00"), "2000-10-29 04:00");
  EXPECT_EQ(utcToLocal(kNewYork, "2007-11-04 06:30"), "2007-11-04 01:30");
}

// Every quarter hour of several years: the offset UtcToLocal applies is the
// daylight one exactly between the UTC instants of the transitions, and
// LocalToUtc undoes it except in the hour that repeats when daylight time ends.
struct Year {
  int year;
  const char* daylightStartUtc;
  const char* standardStartUtc;
};

// spansNewYear says that daylight time starts late in the year and ends early in it, so the
// daylight part is the two outer pieces of the year instead of the middle. The expected offset
// comes only from the UTC instants in years and the biases, not from the transition functions.
void checkEveryQuarterHour(const TIME_ZONE_INFORMATION& z, const std::vector<Year>& years, bool spansNewYear) {
  // Offsets here are local minus UTC, the opposite sign of the biases: Helsinki gives 120, and 180
  // in daylight time.
  const int standardOffset = -(z.Bias + z.StandardBias);
  const int daylightOffset = -(z.Bias + z.DaylightBias);
  std::int32_t daylightStart = 0, standardStart = 0;
  for (const Year& y : years) {
    SCOPED_TRACE(y.year);
    at(y.daylightStartUtc).ToMinutesSince1601(&daylightStart);
    at(y.standardStartUtc).ToMinutesSince1601(&standardStart);
    std::int32_t from = 0, to = 0;
    DT(y.year, 1, 1, 0, 0).ToMinutesSince1601(&from);
    DT(y.year + 1, 1, 1, 0, 0).ToMinutesSince1601(&to);
    // Both transitions fall on whole hours, so steps of 15 minutes from midnight hit each instant
    // exactly and test the edge itself.
    for (std::int32_t u = from; u < to; u += 15) {
      // The edges differ between the two forms. Within one year both transition instants count as
      // standard time; across the new year both count as daylight time, so Sydney at 16:00 UTC on
      // 3 April 2021 still reads 03:00.
      const bool daylight = spansNewYear ? (u <= standardStart || u >= daylightStart)
                                         : (u > daylightStart && u < standardStart);
      const CalDateTime utc = CalDateTime::FromMinutesSince1601(u);
      FILETIME ft{};
      utc.ToFileTime(ft);
      CalDateTime local;
      UtcToLocal(z, local, ft);
      ASSERT_EQ(MinutesBetween(local, utc), daylight ? daylightOffset : standardOffset) << str(utc);

      // Skips the readings that LocalToUtc takes as the earlier instant. Helsinki leaves out 01:00
      // to 01:45 UTC. In Sydney the end instant itself still converts back, but 17:00 UTC reads
      // 03:00 a second time, so the window moves by one minute and covers 16:15 to 17:00.
      const std::int32_t repeatedFrom = standardStart + (spansNewYear ? 1 : 0);
      if (u >= repeatedFrom && u < repeatedFrom + 60) continue;
      FILETIME back{};
      // local is overwritten with the UTC reading here, so the offset check has to come first.
      LocalToUtc(z, back, local);
      ASSERT_EQ(FileTimeToTicks(back), FileTimeToTicks(ft)) << str(utc);
    }
  }
}

// Both changes fall at 01:00 UTC: 03:00 less two hours in March, 04:00 less three hours in
// October.
TEST(ZoneConversion, HelsinkiEveryQuarterHour) {
  checkEveryQuarterHour(kHelsinki,
                        {{2000, "2000-03-26 01:00", "2000-10-29 01:00"},
                         {2001, "2001-03-25 01:00", "2001-10-28 01:00"},
                         {2002, "2002-03-31 01:00", "2002-10-27 01:00"},
                         {2003, "2003-03-30 01:00", "2003-10-26 01:00"}},
                        false);
}

// The daylight start is given first although it comes later in the year. Both changes are at 16:00
// UTC on the Saturday before: 02:00 less ten hours and 03:00 less eleven.
TEST(ZoneConversion, SydneyEveryQuarterHour) {
  checkEveryQuarterHour(kSydney,
                        {{2020, "2020-10-03 16:00", "2020-04-04 16:00"},
                         {2021, "2021-10-02 16:00", "2021-04-03 16:00"},
                         {2022, "2022-10-01 16:00", "2022-04-02 16:00"}},
                        true);
}

// Tokyo has empty transition dates, while the fixed Helsinki zone still has real ones with equal
// biases. Both must keep one offset in every month.
TEST(ZoneConversion, FixedOffsetsAllYear) {
  for (const TIME_ZONE_INFORMATION* z : {&kTokyo, &kHelsinkiFixed}) {
    const int offset = -(z->Bias + z->StandardBias);
    for (int month = 1; month <= 12; ++month) {
      // Day 28 is the latest that exists in every month.
      for (int day : {1, 15, 28}) {
        CalDateTime utc = DT(2021, month, day, 0, 30);
        FILETIME ft{};
        utc.ToFileTime(ft);
        CalDateTime local;
        UtcToLocal(*z, local, ft);
        EXPECT_EQ(MinutesBetween(local, utc), offset) << str(utc);
        LocalToUtc(*z, ft, local);
        EXPECT_EQ(minutes(local), minutes(utc));
      }
    }
  }
}

TEST(ZoneConversion, GarbageRulesDoNotCrash) {
  // A copy, since the rules are overwritten below and the other tests share the constant.
  TIME_ZONE_INFORMATION z = kHelsinki;
  // Month 13, weekday 9, occurrence 0, occurrence 60000, every field at its maximum, and hour 24.
  // Only the time flag of the result is checked, because no particular reading is promised for
  // such rules.
  const SYSTEMTIME odd[] = {rule(13, 0, 5, 3), rule(3, 9, 5, 3), rule(3, 0, 0, 3), rule(3, 0, 60000, 3),
                            rule(65535, 65535, 65535, 65535), rule(12, 0, 5, 24)};
  for (const SYSTEMTIME& r : odd) {
    z.DaylightDate = r;
    z.StandardDate = r;
    CalDateTime v = DT(2000, 6, 1, 12, 0);
    FILETIME ft{};
    LocalToUtc(z, ft, v);
    CalDateTime out;
    UtcToLocal(z, out, ft);
    EXPECT_TRUE(out.HasTime());
  }
  z = kHelsinki;
  // The two biases together exceed the range of LONG, and the FILETIME below has all 64 bits set.
  // The results are not compared; the calls only have to return.
  z.Bias = std::numeric_limits<LONG>::max();
  z.DaylightBias = std::numeric_limits<LONG>::max();
  CalDateTime v = DT(2000, 6, 1, 12, 0);
  FILETIME ft{};
  LocalToUtc(z, ft, v);
  CalDateTime out;
  UtcToLocal(z, out, TicksToFileTime(~0ULL));
  // A value without a date converts to something, and its FILETIME is 0.
  CalDateTime cleared;
  LocalToUtc(kHelsinki, ft, cleared);
  EXPECT_EQ(FileTimeToTicks(ft), 0u);
}

}  // namespace
