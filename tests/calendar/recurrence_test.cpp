// The recurrence engine: occurrence lists of every pattern kind inside
// windows, end date and end count, the step bound, the default window,
// damaged patterns, and a property test against a day-by-day oracle.
#include "calendar/recurrence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "test_dates.h"

namespace {

using caltest::D;
using caltest::str;

// Builds a RepeatPattern field by field; every text starts as its all-'-' form.
class Pattern {
 public:
  // The structure is zeroed first, so the engine part, the end date and the end count start at
  // zero. A pattern taken from get() is therefore one the engine has not begun, and a test that
  // omits a setter gets 0 in that field.
  Pattern(int kind, CalDate start, int interval = 1) {
    std::memset(&p_, 0, sizeof p_);
    p_.patternKind = static_cast<std::int16_t>(kind);
    p_.startDate = start;
    p_.interval = static_cast<std::int16_t>(interval);
    std::memcpy(p_.weekDays, "-------", 8);
    // Only the 31 day characters are written here, while the two other masks are copied together
    // with their terminator: 7 + 1 bytes above, and 5 blocks of 7 plus 4 colons plus 1, which
    // makes 40, below.
    std::memset(p_.monthDays, '-', 31);
    std::memcpy(p_.nthWeekDays, "-------:-------:-------:-------:-------", 40);
  }
  Pattern& weekDays(const char* s) {
    // Exactly seven characters are copied, Monday first, so s must hold at least seven. The
    // terminator set by the constructor stays in place.
    std::memcpy(p_.weekDays, s, 7);
    return *this;
  }
  Pattern& monthDays(std::initializer_list<int> days) {
    // Days are 1-based and must lie in 1..31; day 31 goes to index 30.
    for (int d : days) p_.monthDays[d - 1] = 'X';
    return *this;
  }
  // Marks weekday (0 Monday) in block 1..5 (5 = last week).
  Pattern& nthWeekDay(int block, int weekday) {
    // A block takes eight bytes, seven weekdays and a colon. The second Tuesday (2, 1) is index 9
    // and the last Friday (5, 4) is index 36.
    p_.nthWeekDays[(block - 1) * 8 + weekday] = 'X';
    return *this;
  }
  Pattern& month(int m) { return set(p_.month, m); }
  Pattern& monthDay(int d) { return set(p_.monthDay, d); }
  Pattern& weekBits(int b) { return set(p_.weekBits, b); }
  Pattern& weekDay(int w) { return set(p_.weekDay, w); }
  Pattern& nth(int n) { return set(p_.nth, n); }
  Pattern& endCount(int n) { return set(p_.endCount, n); }
  Pattern& endDate(CalDate d) {
    p_.endDate = d;
    return *this;
  }
  // The reference points into this object. Where a test builds the Pattern as a temporary, it
  // copies the result within the same statement, because the temporary ends with it.
  const RepeatPattern& get() const { return p_; }

 private:
  Pattern& set(std::int16_t& field, int v) {
    field = static_cast<std::int16_t>(v);
    return *this;
  }
  RepeatPattern p_;
};

// All occurrences of a pattern in a window, at most `limit`.
std::vector<std::string> expand(RepeatPattern p, CalDate from, CalDate to, int limit = 100000) {
  // p is a copy, so the engine moves the cursor of this copy only and the caller can expand the
  // same pattern again from its start. The limit is tested before each call, so reaching it
  // triggers no further search.
  const RepeatWindow window = calMakeWindow(from, to);
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < limit && calNextOccurrence(&p, &window) == 1) out.push_back(str(p.cursorDate));
  return out;
}

using Dates = std::vector<std::string>;

// Both window ends are inclusive: the first case ends on 2000-03-01 and expects that day. The
// expected dates are listed in the order in which the engine must yield them.
struct Case {
  const char* name;
  Pattern pattern;
  CalDate from, to;
  Dates expected;
};

// 2000-01-03 is a Monday.
const Case kCases[] = {
    {"daily across the leap day", Pattern(kRepeatDaily, D(2000, 2, 27)), D(2000, 1, 1), D(2000, 3, 1),
     {"2000-02-27", "2000-02-28", "2000-02-29", "2000-03-01"}},
    {"daily every third day over the new year", Pattern(kRepeatDaily, D(1999, 12, 30), 3), D(1999, 12, 1),
     D(2000, 1, 10), {"1999-12-30", "2000-01-02", "2000-01-05", "2000-01-08"}},
    {"interval 0 counts as 1", Pattern(kRepeatDaily, D(2000, 1, 1), 0), D(2000, 1, 1), D(2000, 1, 3),
     {"2000-01-01", "2000-01-02", "2000-01-03"}},
    {"weekly Monday and Wednesday every 2 weeks from a Tuesday",
     Pattern(kRepeatWeekly, D(2000, 1, 4), 2).weekDays("M-W----"), D(2000, 1, 1), D(2000, 2, 1),
     {"2000-01-05", "2000-01-17", "2000-01-19", "2000-01-31"}},
    {"weekly on Sunday from a Sunday", Pattern(kRepeatWeekly, D(2000, 1, 2)).weekDays("------S"), D(2000, 1, 1),
     D(2000, 1, 23), {"2000-01-02", "2000-01-09", "2000-01-16", "2000-01-23"}},
    {"weekly without a marked day", Pattern(kRepeatWeekly, D(2000, 1, 2)), D(2000, 1, 1), D(2000, 12, 31), {}},
    {"monthly on day 31 is cut to the month's length", Pattern(kRepeatMonthlyByDay, D(2000, 1, 31)).monthDays({31}),
     D(2000, 1, 1), D(2000, 6, 30),
     {"2000-01-31", "2000-02-29", "2000-03-31", "2000-04-30", "2000-05-31", "2000-06-30"}},
    {"monthly on days 1 and 15 every 2 months", Pattern(kRepeatMonthlyByDay, D(2000, 1, 10), 2).monthDays({1, 15}),
     D(2000, 1, 1), D(2000, 6, 30), {"2000-01-15", "2000-03-01", "2000-03-15", "2000-05-01", "2000-05-15"}},
    {"monthly on days 30 and 31 in February yields the 29th once",
     Pattern(kRepeatMonthlyByDay, D(2000, 2, 1)).monthDays({30, 31}), D(2000, 1, 1), D(2000, 3, 31),
     {"2000-02-29", "2000-03-30", "2000-03-31"}},
    {"monthly second Tuesday and last Friday",
     Pattern(kRepeatMonthlyByWeek, D(2000, 1, 1)).nthWeekDay(2, 1).nthWeekDay(5, 4), D(2000, 1, 1), D(2000, 3, 31),
     {"2000-01-11", "2000-01-28", "2000-02-08", "2000-02-25", "2000-03-14", "2000-03-31"}},
    {"monthly first Monday every 3 months, search from the start day",
     Pattern(kRepeatMonthlyByWeek, D(2000, 1, 15), 3).nthWeekDay(1, 0), D(2000, 1, 1), D(2000, 12, 31),
     {"2000-04-03", "2000-07-03", "2000-10-02"}},
    {"monthly on the start day itself", Pattern(kRepeatMonthlyByWeek, D(2000, 1, 1)).nthWeekDay(1, 5), D(2000, 1, 1),
     D(2000, 2, 29), {"2000-01-01", "2000-02-05"}},
    {"yearly on 29 February", Pattern(kRepeatYearlyByDate, D(2000, 2, 29)).month(2).monthDay(29), D(2000, 1, 1),
     D(2005, 12, 31),
     {"2000-02-29", "2001-02-28", "2002-02-28", "2003-02-28", "2004-02-29", "2005-02-28"}},
    {"yearly on a date before the start in the start year",
     Pattern(kRepeatYearlyByDate, D(2000, 6, 1), 2).month(3).monthDay(15), D(2000, 1, 1), D(2006, 12, 31),
     {"2002-03-15", "2004-03-15", "2006-03-15"}},
    {"yearly fourth Thursday of November",
     Pattern(kRepeatYearlyByWeek, D(2000, 1, 1)).month(11).weekBits(kCalWeek4).weekDay(3), D(2000, 1, 1),
     D(2002, 12, 31), {"2000-11-23", "2001-11-22", "2002-11-28"}},
    {"yearly last Sunday of October",
     Pattern(kRepeatYearlyByWeek, D(2000, 1, 1)).month(10).weekBits(kCalLastWeek).weekDay(6), D(2000, 1, 1),
     D(2001, 12, 31), {"2000-10-29", "2001-10-28"}},
    {"monthly last weekday", Pattern(kRepeatMonthlyByClass, D(2000, 1, 1)).weekDay(kCalClassWeekday).nth(-1),
     D(2000, 1, 1), D(2000, 4, 30), {"2000-01-31", "2000-02-29", "2000-03-31", "2000-04-28"}},
    {"second weekend day every 3 months",
     Pattern(kRepeatMonthlyByClass, D(2000, 1, 1), 3).weekDay(kCalClassWeekend).nth(2), D(2000, 1, 1),
     D(2000, 12, 31), {"2000-01-02", "2000-04-02", "2000-07-02", "2000-10-07"}},
    {"yearly last weekend day of May",
     Pattern(kRepeatYearlyByClass, D(2000, 1, 1)).month(5).weekDay(kCalClassWeekend).nth(-1), D(2000, 1, 1),
     D(2002, 12, 31), {"2000-05-28", "2001-05-27", "2002-05-26"}},
    {"end date is the last day", Pattern(kRepeatDaily, D(2000, 1, 1)).endDate(D(2000, 1, 3)), D(2000, 1, 1),
     D(2000, 12, 31), {"2000-01-01", "2000-01-02", "2000-01-03"}},
    {"end date before the start", Pattern(kRepeatDaily, D(2000, 1, 5)).endDate(D(2000, 1, 3)), D(2000, 1, 1),
     D(2000, 12, 31), {}},
    {"end count", Pattern(kRepeatWeekly, D(2000, 1, 3)).weekDays("M------").endCount(3), D(2000, 1, 1),
     D(2000, 12, 31), {"2000-01-03", "2000-01-10", "2000-01-17"}},
    {"occurrences before the window count towards the end count",
     Pattern(kRepeatDaily, D(2000, 1, 1)).endCount(3), D(2000, 1, 2), D(2000, 12, 31), {"2000-01-02", "2000-01-03"}},
    {"no end date: the window end limits", Pattern(kRepeatYearlyByDate, D(2000, 7, 4)).month(7).monthDay(4),
     D(2000, 1, 1), D(2002, 7, 3), {"2000-07-04", "2001-07-04"}},
    {"window after the start", Pattern(kRepeatMonthlyByDay, D(2000, 1, 15)).monthDays({15}), D(2000, 3, 1),
     D(2000, 4, 30), {"2000-03-15", "2000-04-15"}},
    {"kind 0 yields its start once", Pattern(0, D(2000, 5, 5)), D(2000, 1, 1), D(2000, 12, 31), {"2000-05-05"}},
    {"kind 6 yields its start once", Pattern(6, D(2000, 5, 5)), D(2000, 1, 1), D(2000, 12, 31), {"2000-05-05"}},
    {"kind 8 yields its start once", Pattern(8, D(2000, 5, 5)), D(2000, 1, 1), D(2000, 12, 31), {"2000-05-05"}},
    {"unknown kind yields its start once", Pattern(-7, D(2000, 5, 5)), D(2000, 1, 1), D(2000, 12, 31),
     {"2000-05-05"}},
    {"unknown kind outside the window", Pattern(42, D(2001, 5, 5)), D(2000, 1, 1), D(2000, 12, 31), {}},
};

// Weeks are counted from the Monday of the start's week, as the two-week case shows. The start is
// Tuesday 4 January, so Monday the 3rd is too early and Wednesday the 5th is first; the week of
// the 10th is skipped, and the 17th, 19th and 31st follow. The second weekend day falls on 2
// January because the 1st is a Saturday, but on 7 October because the 1st is a Sunday.
TEST(Recurrence, OccurrenceListsOfEveryKind) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand(c.pattern.get(), c.from, c.to), c.expected);
  }
}

// A day-31 series that starts on the last day of a shorter month begins on
// that day, as every later short month does.
TEST(Recurrence, RegressionMonthlyDay31StartingOnLastDayOfShortMonth) {
  // April has 30 days, so the mark for day 31 falls on the 30th. That is the start itself in this
  // pattern and the day after the start in the next one.
  const Pattern p = Pattern(kRepeatMonthlyByDay, D(2000, 4, 30)).monthDays({31});
  EXPECT_EQ(expand(p.get(), D(2000, 1, 1), D(2000, 6, 30)), (Dates{"2000-04-30", "2000-05-31", "2000-06-30"}));
  // Not the last day: the start is no occurrence.
  const Pattern q = Pattern(kRepeatMonthlyByDay, D(2000, 4, 29)).monthDays({31});
  EXPECT_EQ(expand(q.get(), D(2000, 1, 1), D(2000, 5, 31)), (Dates{"2000-04-30", "2000-05-31"}));
}

// Kinds 7, 9 and 10 begin their search at the start of the start month or
// year; a day found there before the series' start is no occurrence and does
// not count towards endCount.
TEST(Recurrence, RegressionNothingBeforeTheStartDate) {
  // The end count of 2 exposes a wrongly counted early day. With a start on 2000-01-15, 1 January
  // would take number 1 and 1 February number 2, and 1 March would be missing from the list.
  struct Row {
    const char* name;
    Pattern pattern;
    Dates expected;
  } rows[] = {
      {"fourth Thursday of November, start after it",
       Pattern(kRepeatYearlyByWeek, D(2000, 11, 25)).month(11).weekBits(kCalWeek4).weekDay(3).endCount(2),
       {"2001-11-22", "2002-11-28"}},
      {"fourth and last Thursday, start between them",
       Pattern(kRepeatYearlyByWeek, D(2000, 11, 25)).month(11).weekBits(kCalWeek4 | kCalLastWeek).weekDay(3).endCount(2),
       {"2000-11-30", "2001-11-22"}},
      {"first day of each month, start mid-month",
       Pattern(kRepeatMonthlyByClass, D(2000, 1, 15)).weekDay(kCalClassAnyDay).nth(1).endCount(2),
       {"2000-02-01", "2000-03-01"}},
      {"first of May each year, start in June",
       Pattern(kRepeatYearlyByClass, D(2000, 6, 1)).month(5).weekDay(kCalClassAnyDay).nth(1).endCount(2),
       {"2001-05-01", "2002-05-01"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The window opens before the start of every row, so it cannot hide a date that the engine
    // wrongly yields ahead of the start.
    EXPECT_EQ(expand(r.pattern.get(), D(2000, 1, 1), D(2010, 12, 31)), r.expected);
  }
}

// The last-week flag of days 29 to 31 must match a last-week pattern.
TEST(Recurrence, RegressionLastWeekPatternMatchesDays29To31) {
  const Pattern p = Pattern(kRepeatMonthlyByWeek, D(2000, 1, 1)).nthWeekDay(5, 0);  // last Monday
  // 31 January, 29 May and 31 July lie in days 29 to 31 and the other dates in days 24 to 28, so
  // the list needs both parts of the last week to match.
  EXPECT_EQ(expand(p.get(), D(2000, 1, 1), D(2000, 7, 31)),
            (Dates{"2000-01-31", "2000-02-28", "2000-03-27", "2000-04-24", "2000-05-29", "2000-06-26", "2000-07-31"}));
}

TEST(Recurrence, StepBound) {
  // The start itself is pass 1, so pass n reaches start + n - 1 days.
  const Pattern daily(kRepeatDaily, D(2000, 1, 1));
  // calAddDays changes its argument in place, so both dates begin as the start and are then moved
  // to either side of the bound.
  CalDate reachable = D(2000, 1, 1), beyond = D(2000, 1, 1);
  calAddDays(&reachable, kRepeatStepLimit - 1);
  calAddDays(&beyond, kRepeatStepLimit);
  // Both windows are a single day long. The first day is found on the last permitted pass; the
  // second, one day later, would need one pass more, and the list stays empty.
  EXPECT_EQ(expand(daily.get(), reachable, reachable), Dates{str(reachable)});
  EXPECT_EQ(expand(daily.get(), beyond, beyond), Dates{});
  // The bound holds per call: every further occurrence is again one pass away.
  EXPECT_EQ(expand(daily.get(), reachable, D(2100, 1, 1), 20000).size(), 20000u);

  // A monthly series without a marked day never yields a candidate.
  RepeatPattern none = Pattern(kRepeatMonthlyByDay, D(1601, 1, 1)).get();
  const RepeatWindow all = calMakeWindow(D(1601, 1, 1), D(4500, 12, 31));
  EXPECT_EQ(calNextOccurrence(&none, &all), 0);
  // The failed search leaves its mark in the pattern, and a further call with the same pattern
  // must give 0 again.
  EXPECT_EQ(none.finished, 1);
  EXPECT_EQ(calNextOccurrence(&none, &all), 0);
}

TEST(Recurrence, EngineStateAndRestart) {
  RepeatPattern p = Pattern(kRepeatDaily, D(2000, 1, 1)).endCount(2).get();
  RepeatWindow w = calMakeWindow(D(2000, 1, 2), D(2000, 12, 31));
  // A recognisable value in a word that has no part in the search, to show that the first call
  // copies it into the pattern along with the window's dates.
  w.unused1 = 0x1234;
  // The window opens one day after the start, so this first call passes over 1 January and yields
  // 2 January as number 2.
  ASSERT_EQ(calNextOccurrence(&p, &w), 1);
  EXPECT_EQ(p.cursorState, kRepeatDaily);
  EXPECT_EQ(p.occurrenceNumber, 2);  // the skipped start counts
  EXPECT_EQ(p.windowReserved1, 0x1234);
  EXPECT_EQ(str(p.windowStart), "2000-01-02");
  // The end count of 2 is used up, so the series ends here although the window runs on to the end
  // of the year.
  EXPECT_EQ(calNextOccurrence(&p, &w), 0);
  EXPECT_EQ(p.finished, 1);
  // Clearing makes the pattern fresh, so the next call takes over a new window and numbers from 1
  // again. Had the old window or number survived, the last call could not yield 2000-01-01.
  calClearEngine(&p);
  EXPECT_EQ(p.cursorState, 0);
  EXPECT_EQ(p.finished, 0);
  EXPECT_EQ(p.endCount, 2);  // only the engine part is cleared
  const RepeatWindow later = calMakeWindow(D(1601, 1, 1), D(4500, 1, 1));
  ASSERT_EQ(calNextOccurrence(&p, &later), 1);
  EXPECT_EQ(str(p.cursorDate), "2000-01-01");
}

TEST(Recurrence, DefaultWindow) {
  // The default window runs from the first day of the month two months back to the last day of the
  // month 29 months ahead. For 2026-12-22 that is October 2026 and May 2029. The day of the month
  // plays no part: 30 September 2026 leads to 28 February 2029. The rows cross the year in both
  // directions.
  struct Row {
    CalDate today;
    const char* start;
    const char* end;
  } rows[] = {
      {D(2026, 12, 22), "2026-10-01", "2029-05-31"},
      {D(2027, 1, 15), "2026-11-01", "2029-06-30"},
      {D(2027, 2, 10), "2026-12-01", "2029-07-31"},
      {D(2027, 7, 1), "2027-05-01", "2029-12-31"},
      {D(2026, 9, 30), "2026-07-01", "2029-02-28"},
      {D(2027, 9, 30), "2027-07-01", "2030-02-28"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(str(r.today));
    // The clock stands at noon UTC with the zone set to UTC, so the local date is the row's date.
    // The pin ends with each pass of the loop, before the next row sets its own.
    caltest::PinnedToday pin(r.today.year, r.today.month, r.today.day);
    RepeatPattern p = Pattern(kRepeatDaily, D(2000, 1, 1)).get();
    ASSERT_EQ(calNextOccurrence(&p, nullptr), 0);  // the window lies beyond the step bound
    // The window is written into the pattern even though the call found nothing, which lets the
    // test read the computed bounds.
    EXPECT_EQ(str(p.windowStart), r.start);
    EXPECT_EQ(str(p.windowEnd), r.end);
  }
  // Only the invalid end is replaced.
  caltest::PinnedToday pin(2026, 12, 22);
  RepeatPattern p = Pattern(kRepeatDaily, D(2020, 1, 1)).get();
  // 0-0-0 is no valid date, so the engine fills in the end from the pinned day while the given
  // start stays. The series starts on the window's first day, so the step bound is not in the way
  // here.
  const RepeatWindow halfOpen = calMakeWindow(D(2020, 1, 1), D(0, 0, 0));
  ASSERT_EQ(calNextOccurrence(&p, &halfOpen), 1);
  EXPECT_EQ(str(p.windowStart), "2020-01-01");
  EXPECT_EQ(str(p.windowEnd), "2029-05-31");
}

TEST(Recurrence, UnusablePatternsYieldNothing) {
  const CalDate s = D(2000, 1, 1);
  // Rows without a setter call rely on the constructor's zeros: "yearly day 0" never calls
  // monthDay, and "kind 7 no weeks" never calls weekBits. Classes 100 and 104 lie directly outside
  // 101 to 103, the values the random patterns use. 2001-02-29 is invalid because 2001 is no leap
  // year.
  struct Row {
    const char* name;
    Pattern pattern;
  } rows[] = {
      {"invalid start", Pattern(kRepeatDaily, D(2001, 2, 29))},
      {"no start", Pattern(kRepeatDaily, D(0, 0, 0))},
      {"negative interval", Pattern(kRepeatDaily, s, -1)},
      {"negative weekly interval", Pattern(kRepeatWeekly, s, -32768).weekDays("MTWTFSS")},
      {"negative monthly interval", Pattern(kRepeatMonthlyByDay, s, -3).monthDays({1})},
      {"yearly month 0", Pattern(kRepeatYearlyByDate, s).monthDay(1)},
      {"yearly month 13", Pattern(kRepeatYearlyByDate, s).month(13).monthDay(1)},
      {"yearly day 0", Pattern(kRepeatYearlyByDate, s).month(1)},
      {"yearly negative day", Pattern(kRepeatYearlyByDate, s).month(1).monthDay(-5)},
      {"kind 7 no weeks", Pattern(kRepeatYearlyByWeek, s).month(1).weekDay(0)},
      {"kind 7 month 13", Pattern(kRepeatYearlyByWeek, s).month(13).weekBits(1).weekDay(0)},
      {"kind 7 weekday 7", Pattern(kRepeatYearlyByWeek, s).month(1).weekBits(1).weekDay(7)},
      {"kind 7 weekday -1", Pattern(kRepeatYearlyByWeek, s).month(1).weekBits(1).weekDay(-1)},
      {"kind 9 class 100", Pattern(kRepeatMonthlyByClass, s).weekDay(100).nth(1)},
      {"kind 9 nth 0", Pattern(kRepeatMonthlyByClass, s).weekDay(101)},
      {"kind 10 month -1", Pattern(kRepeatYearlyByClass, s).month(-1).weekDay(101).nth(1)},
      {"kind 10 class 104", Pattern(kRepeatYearlyByClass, s).month(1).weekDay(104).nth(1)},
  };
  // The window spans 1601 to 4500 and holds the start of every row whose start is valid, so a
  // result of 0 comes from the pattern and not from the window.
  const RepeatWindow w = calMakeWindow(D(1601, 1, 1), D(4500, 12, 31));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RepeatPattern p = r.pattern.get();
    EXPECT_EQ(calNextOccurrence(&p, &w), 0);
    EXPECT_EQ(p.finished, 1);
  }
  EXPECT_EQ(calNextOccurrence(nullptr, &w), 0);
}

TEST(Recurrence, ExtremeFieldsStayBounded) {
  // A start close to the window's end of 4500-12-31, so that one large interval is enough to leave
  // the range of dates.
  const CalDate s = D(4400, 12, 31);
  const Pattern rows[] = {
      Pattern(kRepeatDaily, s, 32767),
      Pattern(kRepeatWeekly, s, 32767).weekDays("M------"),
      Pattern(kRepeatMonthlyByDay, s, 32767).monthDays({1}),
      Pattern(kRepeatMonthlyByDay, s, 32767),
      Pattern(kRepeatMonthlyByWeek, s, 32767).nthWeekDay(1, 0),
      Pattern(kRepeatYearlyByDate, s, 32767).month(1).monthDay(32767),
      Pattern(kRepeatYearlyByWeek, s, 32767).month(12).weekBits(-1).weekDay(6),
      Pattern(kRepeatMonthlyByClass, s, 32767).weekDay(101).nth(-32768),
      Pattern(kRepeatMonthlyByClass, s, 32767).weekDay(101).nth(32767),
      Pattern(kRepeatYearlyByClass, s, 32767).month(12).weekDay(103).nth(-1),
      Pattern(kRepeatMonthlyByClass, D(1601, 1, 1), 32767).weekDay(101).nth(1),
      Pattern(kRepeatYearlyByClass, D(1601, 1, 1), 32767).month(1).weekDay(101).nth(1),
  };
  for (const Pattern& row : rows) {
    SCOPED_TRACE(row.get().patternKind);
    const Dates got = expand(row.get(), D(1601, 1, 1), D(4500, 12, 31));
    // Two dates are the most that fit. 32767 days are almost 90 years, so the daily series can
    // reach 4490 but not a third date before 4500. 32767 months from January 1601 lead to August
    // 4331, which is still inside the window, while a second such step is not.
    EXPECT_LE(got.size(), 2u);
    // Comparing texts works because str pads the year to four digits and the month and day to two,
    // so text order is date order.
    for (const std::string& d : got) EXPECT_GE(d, str(row.get().startDate));
  }
  // An unterminated mask is read no further than its own bytes.
  RepeatPattern all = Pattern(kRepeatMonthlyByDay, D(2000, 1, 1)).get();
  // The whole array is filled, the place of a terminator included, so no zero byte is left to stop
  // a reader.
  std::memset(all.monthDays, 'X', sizeof all.monthDays);
  std::memset(all.weekDays, 'X', sizeof all.weekDays);
  std::memset(all.nthWeekDays, 'X', sizeof all.nthWeekDays);
  EXPECT_EQ(expand(all, D(2000, 1, 1), D(2000, 1, 31)).size(), 31u);
  // expand worked on a copy, so the engine part of this pattern is still fresh and the kind can be
  // changed without clearing it.
  all.patternKind = kRepeatMonthlyByWeek;
  EXPECT_EQ(expand(all, D(2000, 1, 1), D(2000, 1, 31)).size(), 31u);
  all.patternKind = kRepeatWeekly;
  EXPECT_EQ(expand(all, D(2000, 1, 1), D(2000, 1, 31)).size(), 31u);
}

TEST(Recurrence, DamagedEnginePartEndsTheSeries) {
  const RepeatWindow w = calMakeWindow(D(2000, 1, 1), D(2000, 12, 31));
  // Each row spoils one field between two calls. The first call yields 2000-01-01 and an untouched
  // pattern would go on to 1 February, so a 0 from the second call is due to the damage. An
  // interval of 0 counts as 1 on a fresh pattern, but in a series that has already begun it ends
  // the series.
  struct Row {
    const char* name;
    void (*damage)(RepeatPattern&);
  } rows[] = {
      {"month 99", [](RepeatPattern& p) { p.cursorDate.month = 99; }},
      {"month 0", [](RepeatPattern& p) { p.cursorDate.month = 0; }},
      {"day -3", [](RepeatPattern& p) { p.cursorDate.day = -3; }},
      {"window end 9999", [](RepeatPattern& p) { p.windowEnd = D(9999, 1, 1); }},
      {"interval 0", [](RepeatPattern& p) { p.interval = 0; }},
      {"state 77", [](RepeatPattern& p) { p.cursorState = 77; }},
      {"state -2", [](RepeatPattern& p) { p.cursorState = -2; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RepeatPattern p = Pattern(kRepeatMonthlyByDay, D(2000, 1, 1)).monthDays({1}).get();
    ASSERT_EQ(calNextOccurrence(&p, &w), 1);
    r.damage(p);
    EXPECT_EQ(calNextOccurrence(&p, &w), 0);
    EXPECT_EQ(p.finished, 1);
  }
}

// ---- Property test ---------------------------------------------------------------

// Whether d is an occurrence of p by the pattern's definition, ignoring the
// window, the end date and the end count.
bool isOccurrence(const RepeatPattern& p, CalDate d) {
  if (calCompare(d, p.startDate) < 0) return false;
  // An interval of 0 counts as 1, which also keeps the remainders below from dividing by zero.
  const int interval = p.interval == 0 ? 1 : p.interval;
  const CalDate s = p.startDate;
  // Only the months count, not the days: from 15 November 2000 to 1 February 2001 it is 12 + 2 -
  // 11 = 3.
  const int monthsApart = (d.year - s.year) * 12 + d.month - s.month;
  const int yearsApart = d.year - s.year;
  const int length = calMonthLength(d.year, d.month);
  // Any byte from 'A' upwards is a mark, so both the weekday letters and 'X' count while '-' and
  // ':' do not. The cast keeps bytes above 127 from comparing as negative.
  auto marked = [](char c) { return static_cast<unsigned char>(c) >= 'A'; };
  // Finds the day of the nth member of a class in d's month, walking from day 1 for a positive nth
  // and from the last day for a negative one; -1 means the month has too few. For the last weekday
  // of April 2000 it passes Sunday the 30th and Saturday the 29th and returns Friday the 28th.
  auto classDay = [&](int nth, int weekdayClass) {
    const int firstWeekday = calWeekday(D(d.year, d.month, 1));
    int count = 0;
    for (int i = 0; i < length; ++i) {
      const int day = nth > 0 ? 1 + i : length - i;
      const int weekday = (firstWeekday + day - 1) % 7;
      const bool inClass = weekdayClass == kCalClassAnyDay || (weekdayClass == kCalClassWeekday && weekday < 5) ||
                           (weekdayClass == kCalClassWeekend && weekday >= 5);
      if (inClass && ++count == (nth > 0 ? nth : -nth)) return day;
    }
    return -1;
  };
  switch (p.patternKind) {
    case kRepeatDaily:
      return (calDayOrdinal(d) - calDayOrdinal(s)) % interval == 0;
    case kRepeatWeekly: {
      // Taking the weekday off an ordinal gives the Monday of that week, so the difference is a
      // whole number of weeks. From Tuesday 4 January 2000 to Monday the 17th, the Mondays are the
      // 3rd and the 17th: 14 / 7 = 2, which an interval of 2 accepts.
      const int weeks = (calDayOrdinal(d) - calWeekday(d) - (calDayOrdinal(s) - calWeekday(s))) / 7;
      return weeks % interval == 0 && marked(p.weekDays[calWeekday(d)]);
    }
    case kRepeatMonthlyByDay: {
      if (monthsApart % interval != 0) return false;
      if (marked(p.monthDays[d.day - 1])) return true;
      // On the last day of a month, marks for days the month lacks count too. The test asks about
      // a day and not about a mark, so 29 February is accepted once even when both 30 and 31 are
      // marked.
      if (d.day != length) return false;
      for (int beyond = length + 1; beyond <= 31; ++beyond)
        if (marked(p.monthDays[beyond - 1])) return true;
      return false;
    }
    case kRepeatMonthlyByWeek: {
      if (monthsApart % interval != 0) return false;
      // The flags are a set of bits, since one day can belong to two blocks: 28 February 2000 is
      // both the fourth and the last Monday. One marked block among them is enough.
      const int flags = calWeekFlags(d);
      for (int block = 0; block < 5; ++block)
        if ((flags & (1 << block)) && marked(p.nthWeekDays[block * 8 + calWeekday(d)])) return true;
      return false;
    }
    case kRepeatYearlyByDate:
      // A day beyond the month's end moves to its last day, so 29 February becomes 28 February in
      // an ordinary year.
      return yearsApart % interval == 0 && d.month == p.month && d.day == std::min<int>(p.monthDay, length);
    case kRepeatYearlyByWeek:
      return yearsApart % interval == 0 && d.month == p.month && (calWeekFlags(d) & p.weekBits) != 0 &&
             calWeekday(d) == p.weekDay;
    case kRepeatMonthlyByClass:
      return monthsApart % interval == 0 && calMatchesClass(d, p.weekDay) && classDay(p.nth, p.weekDay) == d.day;
    case kRepeatYearlyByClass:
      return yearsApart % interval == 0 && d.month == p.month && calMatchesClass(d, p.weekDay) &&
             classDay(p.nth, p.weekDay) == d.day;
    default:
      return calCompare(d, s) == 0;
  }
}

// The occurrences the engine must yield: every day from the start to the
// window's end that is an occurrence, numbered from the start, kept when
// inside the window, up to the end date and within the end count.
Dates oracle(const RepeatPattern& p, CalDate from, CalDate to) {
  Dates out;
  int number = 0;
  // Walking from the start, not from the window, is what gives each occurrence its true number. A
  // start after the window's end gives an empty list.
  for (CalDate d = p.startDate; calCompare(d, to) <= 0; calAddDays(&d, 1)) {
    if (!isOccurrence(p, d)) continue;
    ++number;
    // The number is checked before the window. For a daily series from 1 January with a count of 3
    // and a window from 2 January, number 1 is passed over, 2 and 3 are kept and 4 ends the walk.
    if (p.endCount != 0 && number > p.endCount) break;
    // An end date of 0-0-0 is invalid and so sets no limit.
    if (calIsValidDate(&p.endDate) && calCompare(d, p.endDate) > 0) break;
    if (calCompare(d, from) >= 0) out.push_back(str(d));
  }
  return out;
}

// A fixed seed gives the same run each time with a given standard library. The generator's numbers
// are set by the standard, but how the distribution maps them to a range is left to the library.
class Random {
 public:
  explicit Random(unsigned seed) : gen_(seed) {}
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  CalDate dateBetween(CalDate lo, CalDate hi) {
    // Drawing an ordinal makes each day of the range equally likely and never produces an invalid
    // day such as 30 February.
    return calDateFromOrdinal(between(calDayOrdinal(lo), calDayOrdinal(hi)));
  }

 private:
  std::mt19937 gen_;
};

// The fields of all kinds are filled whatever the kind is. The oracle reads only those that belong
// to the kind, so a match also shows that the engine ignores the rest.
RepeatPattern randomPattern(Random& r, int kind) {
  const CalDate start = r.dateBetween(D(1601, 1, 1), D(4480, 12, 31));
  Pattern p(kind, start, r.chance(10) ? 0 : r.between(1, kind <= 2 ? 5 : 4));
  RepeatPattern raw = p.get();
  for (int k = 0; k < 7; ++k)
    if (r.chance(35)) raw.weekDays[k] = "MTWTFSS"[k];
  // The index is 0-based, so days 28 to 31 are marked more often than the others. These are the
  // days where the length of the month matters.
  for (int day = 0; day < 31; ++day)
    if (r.chance(day >= 27 ? 30 : 8)) raw.monthDays[day] = 'X';
  for (int block = 0; block < 5; ++block)
    for (int k = 0; k < 7; ++k)
      if (r.chance(8)) raw.nthWeekDays[block * 8 + k] = 'X';
  raw.month = static_cast<std::int16_t>(r.between(1, 12));
  raw.monthDay = static_cast<std::int16_t>(r.between(1, 31));
  raw.weekBits = static_cast<std::int16_t>(r.between(1, 31));
  // weekDay has two meanings: a class from 101 to 103 for the two class kinds, and a weekday from
  // 0 to 6 for the others.
  const bool classKind = kind == kRepeatMonthlyByClass || kind == kRepeatYearlyByClass;
  raw.weekDay = static_cast<std::int16_t>(classKind ? r.between(101, 103) : r.between(0, 6));
  // Even a February of 28 days has eight weekend days, so each of these positions exists in every
  // month and class.
  static const int kNth[] = {1, 2, 3, 4, -1, -2};
  raw.nth = static_cast<std::int16_t>(kNth[r.between(0, 5)]);
  raw.endCount = static_cast<std::int16_t>(r.chance(40) ? r.between(1, 40) : 0);
  if (r.chance(30)) {
    CalDate end = start;
    // An end up to 30 days before the start is intended: such a series must be empty.
    calAddDays(&end, r.between(-30, 3000));
    raw.endDate = end;
  }
  return raw;
}

// Random patterns of every kind in random windows: the engine yields exactly
// the oracle's dates, which are valid, strictly increasing, inside the window
// and no more than endCount.
TEST(RecurrenceProperty, RandomPatternsMatchTheOracle) {
  Random r(20261222);
  // The 0 at the end stands for the unknown kinds, which yield their start alone.
  const int kinds[] = {kRepeatDaily,        kRepeatWeekly,        kRepeatMonthlyByDay,   kRepeatMonthlyByWeek,
                       kRepeatYearlyByDate, kRepeatYearlyByWeek, kRepeatMonthlyByClass, kRepeatYearlyByClass, 0};
  for (int round = 0; round < 250; ++round) {
    for (int kind : kinds) {
      const RepeatPattern p = randomPattern(r, kind);
      // Windows from a little before the start to about four years after it,
      // so the next occurrence never lies beyond the step bound.
      CalDate from = p.startDate, to;
      calAddDays(&from, r.between(-400, 1500));
      // For a start early in 1601 the shift can leave the valid range; the window then opens at
      // the start.
      if (!calIsValidDate(&from)) from = p.startDate;
      to = from;
      calAddDays(&to, r.between(0, 2500));
      if (!calIsValidDate(&to)) to = D(4500, 12, 31);
      SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << kind << " start " << str(p.startDate)
                                        << " interval " << p.interval << " window " << str(from) << ".."
                                        << str(to) << " endCount " << p.endCount << " endDate " << str(p.endDate));
      const Dates got = expand(p, from, to);
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_GE(got[i], str(from));
        ASSERT_LE(got[i], str(to));
        if (i > 0) {
          // The strict comparison rules out a date yielded twice as well as one out of order.
          ASSERT_LT(got[i - 1], got[i]);
        }
      }
      if (p.endCount != 0) {
        ASSERT_LE(got.size(), static_cast<std::size_t>(p.endCount));
      }
      // The checks above hold for a list with gaps too; only this comparison notices a missing
      // date.
      ASSERT_EQ(got, oracle(p, from, to));
    }
  }
}

// Random bytes in every field, engine part included: each call ends, and
// every date yielded from a fresh engine part is a valid date.
TEST(RecurrenceProperty, RandomBytesNeverCrashOrLoop) {
  // A random window often has invalid ends, which the engine replaces with values taken from
  // today. The pin keeps the run from depending on the day it is made.
  caltest::PinnedToday pin(2026, 12, 22);
  Random r(162);
  for (int round = 0; round < 3000; ++round) {
    RepeatPattern p;
    auto* bytes = reinterpret_cast<unsigned char*>(&p);
    for (std::size_t i = 0; i < sizeof p; ++i) bytes[i] = static_cast<unsigned char>(r.between(0, 255));
    // About 70 of 100 patterns get a cleared engine part and a kind close to the known ones, so
    // many of them really yield dates. The rest keep their random cursor and window.
    const bool fresh = r.chance(70);
    if (fresh) {
      calClearEngine(&p);
      p.patternKind = static_cast<std::int16_t>(r.between(-1, 11));
      if (r.chance(70)) p.startDate = r.dateBetween(D(1601, 1, 1), D(4500, 12, 31));
      if (r.chance(50)) p.interval = static_cast<std::int16_t>(r.between(-2, 40));
    }
    RepeatWindow w;
    auto* wb = reinterpret_cast<unsigned char*>(&w);
    for (std::size_t i = 0; i < sizeof w; ++i) wb[i] = static_cast<unsigned char>(r.between(0, 255));
    if (r.chance(50)) w = calMakeWindow(r.dateBetween(D(1601, 1, 1), D(4500, 12, 31)), D(4500, 12, 31));
    CalDate previous{};
    for (int call = 0; call < 50 && calNextOccurrence(&p, &w) == 1; ++call) {
      // With a random engine part only the return of each call is tested. A cleared one must also
      // give valid dates in strictly rising order, the first having no predecessor to compare
      // with.
      if (!fresh) continue;
      ASSERT_EQ(calIsValidDate(&p.cursorDate), 1) << round;
      if (call > 0) {
        ASSERT_GT(calCompare(p.cursorDate, previous), 0) << round;
      }
      previous = p.cursorDate;
    }
  }
}

}  // namespace
