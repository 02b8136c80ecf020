// The recurrence reader: every pattern kind's Repeat Block from its property, the end
// types, the real samples, and properties that are short, lie about their counts or name
// a calendar the engine cannot walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "record/recurrence_blob.h"
#include "recurrence_builder.h"

using namespace recurrence_builder;

namespace {

// The builder writes 0 as the first date-time and no month number, so the month 3 that the yearly
// rows expect can come only from this start date.
constexpr CalDate kStart{2024, 3, 5};  // a Tuesday

// A daily series that starts on kStart, has no end and runs from 10:00 to 10:30 (offsets 600 and
// 630). Tests change just the fields they are about, so an unexpected result points at those
// fields.
Series baseSeries() {
  Series s;
  s.startDate = minutesOf(kStart);
  return s;
}

struct Read {
  int ok;
  RepeatPattern pattern;
  RecurrenceLayout layout;
};

// Zeroes both results before the call, so a field the reader does not write compares equal to 0
// and the tests can check unused fields too.
Read readBlob(const std::vector<std::uint8_t>& bytes) {
  Read r{};
  r.ok = readRecurrence(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &r.pattern, &r.layout);
  return r;
}

// Takes n bytes including NULs. A comparison as C strings would stop at the first NUL and miss
// what stands in the padding behind it.
std::string text(const char* chars, std::size_t n) { return std::string(chars, chars + n); }

// Loads a hex dump from the recurrence folder below PNAPPT_TESTDATA. The stream read stops at
// whitespace, so a sample has to be one unbroken run of digits. A file that does not open gives no
// bytes, and the caller's check of ok or of the size then fails.
std::vector<std::uint8_t> sample(const std::string& name) {
  const char* dir = std::getenv("PNAPPT_TESTDATA");
  std::ifstream in(std::string(dir ? dir : "") + "/recurrence/" + name);
  std::string hex;
  in >> hex;
  std::vector<std::uint8_t> bytes;
  // Two digits make one byte, so 0A becomes 10. The i + 1 bound drops a lone digit at the end.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

bool sameDate(CalDate a, CalDate b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

}  // namespace

// One row holds a label, the six values put into the Series and then the pattern the reader must
// give. Zero or null in an expected column is checked as well: that field has to stay empty for
// the kind.
struct KindCase {
  const char* label;
  std::uint16_t frequency, patternType;
  std::uint32_t period, mask, day, week;
  std::int16_t kind, interval;
  const char* weekDays;     // kind 2, or null
  const char* nthWeekDays;  // kind 4, or null
  int markedDay;            // kind 3: the day marked 'X', or 0
  std::int16_t month, monthDay, weekBits, weekDay, nth;
};

TEST(RecurrenceReader, EveryPatternKindGivesItsRepeatBlock) {
  // Bit 0 of the mask is Sunday, while the expected text runs from Monday to Sunday. Mask 0x32 has
  // bits 1, 4 and 5 and gives M--TF--; 0x41 has bits 0 and 6 and gives -----SS. The plain daily
  // period is in minutes (2880 / 1440 = 2), the yearly one in months (24 / 12 = 2). Week 5 means
  // the last one: it becomes nth -1 or week bit 16, while week 3 becomes bit 4 (1 << 2).
  const KindCase cases[] = {
      {"daily every 2 days (2880 minutes)", kDaily, 0, 2880, 0, 0, 0, 1, 2, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
      {"daily every weekday is weekly with the mask", kDaily, 1, 1, 62, 0, 0, 2, 1, "MTWTF--", nullptr, 0, 0, 0, 0, 0, 0},
      {"weekly Monday Thursday Friday every 2 weeks", kWeekly, 1, 2, 0x32, 0, 0, 2, 2, "M--TF--", nullptr, 0, 0, 0, 0, 0, 0},
      {"weekly Sunday and Saturday", kWeekly, 1, 1, 0x41, 0, 0, 2, 1, "-----SS", nullptr, 0, 0, 0, 0, 0, 0},
      {"monthly on day 15 every 3 months", kMonthly, 2, 3, 0, 15, 0, 3, 3, nullptr, nullptr, 15, 0, 0, 0, 0, 0},
      {"monthly on the last day", kMonthly, 4, 1, 0, 31, 0, 3, 1, nullptr, nullptr, 31, 0, 0, 0, 0, 0},
      {"monthly last weekday (mask 62, N 5)", kMonthly, 3, 1, 62, 0, 5, 9, 1, nullptr, nullptr, 0, 0, 0, 0, 102, -1},
      {"monthly second day of any kind (127, N 2)", kMonthly, 3, 1, 127, 0, 2, 9, 1, nullptr, nullptr, 0, 0, 0, 0, 101, 2},
      {"monthly second Tuesday (mask 4, N 2)", kMonthly, 3, 2, 4, 0, 2, 4, 2, nullptr,
       "-------:-T-----:-------:-------:-------", 0, 0, 0, 0, 0, 0},
      {"yearly on a date", kYearly, 2, 12, 0, 5, 0, 5, 1, nullptr, nullptr, 0, 3, 5, 0, 0, 0},
      {"yearly every other year", kYearly, 2, 24, 0, 5, 0, 5, 2, nullptr, nullptr, 0, 3, 5, 0, 0, 0},
      {"yearly first weekend day (mask 0x41)", kYearly, 3, 12, 0x41, 0, 1, 10, 1, nullptr, nullptr, 0, 3, 0, 0, 103, 1},
      {"yearly third Tuesday", kYearly, 3, 12, 4, 0, 3, 7, 1, nullptr, nullptr, 0, 3, 0, 4, 1, 0},
      {"yearly last Sunday", kYearly, 3, 12, 1, 0, 5, 7, 1, nullptr, nullptr, 0, 3, 0, 16, 6, 0},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    Series s = baseSeries();
    s.frequency = c.frequency, s.patternType = c.patternType, s.period = c.period;
    s.mask = c.mask, s.day = c.day, s.week = c.week;
    Read r = readBlob(build(s));
    ASSERT_EQ(r.ok, 1);
    const RepeatPattern& p = r.pattern;
    EXPECT_TRUE(sameDate(p.startDate, kStart));
    EXPECT_EQ(p.patternKind, c.kind);
    EXPECT_EQ(p.interval, c.interval);
    EXPECT_EQ(p.hasExceptions, 0);
    // Seven day letters and the terminator. For kinds without weekdays the eight bytes must be
    // NUL, not dashes.
    EXPECT_EQ(text(p.weekDays, 8), c.weekDays ? text(c.weekDays, 8) : std::string(8, '\0'));
    // Five weeks of seven letters with four colons between them make 39 characters, and the
    // terminator makes 40.
    EXPECT_EQ(text(p.nthWeekDays, 40), c.nthWeekDays ? text(c.nthWeekDays, 40) : std::string(40, '\0'));
    std::string days(32, '\0');
    // Day 15 is marked at index 14 of 31 dashes, with a NUL appended as the last of 32 bytes.
    // Without a marked day the string stays at 32 NULs.
    if (c.markedDay) days = std::string(31, '-') + '\0', days[c.markedDay - 1] = 'X';
    EXPECT_EQ(text(p.monthDays, 32), days);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.monthDay, c.monthDay);
    EXPECT_EQ(p.weekBits, c.weekBits);
    EXPECT_EQ(p.weekDay, c.weekDay);
    EXPECT_EQ(p.nth, c.nth);
    for (std::uint8_t b : std::string(reinterpret_cast<const char*>(&p) + 124, 38)) EXPECT_EQ(b, 0);
  }
}

// The occurrence count stays 17 in the three passes, and the count pass still holds the end date
// 2024-06-30. The end type alone must decide which of the two reaches the pattern; the other one
// reads as zero.
TEST(RecurrenceReader, EndTypes) {
  Series s = baseSeries();
  s.endDate = minutesOf({2024, 6, 30});
  s.occurrences = 17;
  s.endType = kEndDate;
  Read byDate = readBlob(build(s));
  EXPECT_TRUE(sameDate(byDate.pattern.endDate, {2024, 6, 30}));
  EXPECT_EQ(byDate.pattern.endCount, 0);
  s.endType = kEndCount;
  Read byCount = readBlob(build(s));
  EXPECT_TRUE(sameDate(byCount.pattern.endDate, {0, 0, 0}));
  EXPECT_EQ(byCount.pattern.endCount, 17);
  s.endType = recurrence_builder::kEndNever;
  s.endDate = kNoEndDate;
  Read never = readBlob(build(s));
  EXPECT_TRUE(sameDate(never.pattern.endDate, {0, 0, 0}));
  EXPECT_EQ(never.pattern.endCount, 0);
}

TEST(RecurrenceReader, DatesTailAndExceptionInfo) {
  Series s = baseSeries();
  // 7 March is simply deleted. 9 March stands in both lists because a changed occurrence is listed
  // under its original date as deleted and under its new date as modified; here the day stays and
  // the time moves from 10:00 to 14:00.
  s.deleted = {minutesOf({2024, 3, 7}), minutesOf({2024, 3, 9})};
  s.modified = {minutesOf({2024, 3, 9})};
  s.exceptions = {{minutesOf({2024, 3, 9}, 14), minutesOf({2024, 3, 9}, 15), minutesOf({2024, 3, 9}, 10),
                   "Moved", "Room 7", true}};
  std::vector<std::uint8_t> bytes = build(s);
  Read r = readBlob(bytes);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pattern.hasExceptions, 1);
  EXPECT_EQ(r.layout.deletedCount, 2);
  EXPECT_EQ(r.layout.modifiedCount, 1);
  EXPECT_EQ(r.layout.tail.startDate, s.startDate);
  EXPECT_EQ(r.layout.tail.startOffset, 600);
  EXPECT_EQ(r.layout.tail.endOffset, 630);
  EXPECT_EQ(r.layout.tail.exceptionCount, 1);
  ExceptionInfoList::Entry e{};
  // The exception entries begin at parsedSize. This one takes 37 bytes: 12 for the three times, 2
  // for the flags, 9 for the subject, 10 for the location and 4 for the busy status. The result is
  // the offset behind it.
  std::uint32_t next = readExceptionInfo(bytes.data(), bytes.size(), r.layout.parsedSize, &e);
  EXPECT_EQ(e.start, s.exceptions[0].start);
  EXPECT_EQ(e.end, s.exceptions[0].end);
  EXPECT_EQ(e.scheduled, s.exceptions[0].scheduled);
  EXPECT_EQ(next, bytes.size() - 8);  // the two reserved-block sizes follow
  // An entry cut anywhere is not read.
  for (std::uint32_t size = r.layout.parsedSize; size < next; ++size)
    EXPECT_EQ(readExceptionInfo(bytes.data(), size, r.layout.parsedSize, &e), 0u) << size;
}

TEST(RecurrenceReader, RealSamples) {
  Read weekly = readBlob(sample("weekly-mon-thu-fri-count12.hex"));
  ASSERT_EQ(weekly.ok, 1);
  EXPECT_EQ(weekly.pattern.patternKind, 2);
  EXPECT_EQ(text(weekly.pattern.weekDays, 7), "M--TF--");
  EXPECT_EQ(weekly.pattern.interval, 1);
  EXPECT_EQ(weekly.pattern.endCount, 12);
  EXPECT_TRUE(sameDate(weekly.pattern.startDate, {2007, 3, 26}));
  EXPECT_EQ(weekly.layout.tail.startOffset, 600);
  EXPECT_EQ(weekly.layout.tail.endOffset, 630);
  EXPECT_EQ(weekly.pattern.hasExceptions, 0);

  std::vector<std::uint8_t> bytes = sample("weekly-mon-thu-fri-count12-one-modified.hex");
  ASSERT_EQ(bytes.size(), 262u);
  Read modified = readBlob(bytes);
  ASSERT_EQ(modified.ok, 1);
  EXPECT_EQ(modified.pattern.hasExceptions, 1);
  EXPECT_EQ(modified.layout.deletedCount, 1);
  EXPECT_EQ(modified.layout.modifiedCount, 1);
  EXPECT_EQ(modified.layout.tail.exceptionCount, 1);
  ExceptionInfoList::Entry e{};
  ASSERT_NE(readExceptionInfo(bytes.data(), bytes.size(), modified.layout.parsedSize, &e), 0u);
  EXPECT_EQ(e.start, minutesOf({2007, 4, 16}, 11));
  EXPECT_EQ(e.end, minutesOf({2007, 4, 16}, 11, 30));
  EXPECT_EQ(e.scheduled, minutesOf({2007, 4, 16}, 10));

  Read daily = readBlob(sample("daily-every-3-days-until-two-deleted.hex"));
  ASSERT_EQ(daily.ok, 1);
  EXPECT_EQ(daily.pattern.patternKind, 1);
  EXPECT_EQ(daily.pattern.interval, 3);
  EXPECT_TRUE(sameDate(daily.pattern.startDate, {2011, 4, 7}));
  EXPECT_TRUE(sameDate(daily.pattern.endDate, {2011, 5, 4}));
  EXPECT_EQ(daily.layout.deletedCount, 2);
  EXPECT_EQ(daily.pattern.hasExceptions, 1);
}

// Regression: the reader walked past the end of short or inconsistent properties.
TEST(RecurrenceReader, NeverReadsPastTheEnd) {
  Series s = baseSeries();
  // With this pattern the property is 84 bytes long up to and including the exception count, and
  // 111 in all: one entry of 19 bytes and 8 bytes of reserved-block sizes follow.
  s.frequency = kMonthly, s.patternType = 3, s.mask = 4, s.week = 2, s.period = 1;
  s.deleted = {minutesOf({2024, 4, 9})};
  s.modified = {minutesOf({2024, 4, 9})};
  s.exceptions = {{minutesOf({2024, 4, 10}, 9), minutesOf({2024, 4, 10}, 10), minutesOf({2024, 4, 9}, 10), "X", "", false}};
  std::vector<std::uint8_t> bytes = build(s);
  std::uint32_t parsed = readBlob(bytes).layout.parsedSize;
  for (std::uint32_t size = 0; size <= bytes.size(); ++size) {
    // A copy of exactly size bytes, so the sanitizers see any read beyond it.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + size);
    RepeatPattern p{};
    RecurrenceLayout l{};
    int ok = readRecurrence(cut.empty() ? nullptr : cut.data(), size, &p, &l);
    // From 84 bytes on the read succeeds although the entry behind is still cut: readRecurrence
    // ends at the exception count and leaves the entries to readExceptionInfo.
    EXPECT_EQ(ok, size >= parsed ? 1 : 0) << size;
    if (!ok) {
      // A refused property must not leave a half-filled pattern that a caller could take for a
      // valid one.
      EXPECT_EQ(p.patternKind, 0);
    }
  }
  // A deleted count that claims more dates than the property holds.
  Series liar = baseSeries();
  liar.deleted = {minutesOf({2024, 3, 6})};
  std::vector<std::uint8_t> lie = build(liar);
  std::uint32_t countAt = 34;  // daily: 22-byte head, no specific part, 3 words
  // Confirms that the offset still hits the deleted count before it is overwritten; a changed
  // builder layout fails here.
  ASSERT_EQ(lie[countAt], 1);
  // The count becomes 0x3FFFFFFF. At 4 bytes a date that is 0xFFFFFFFC, and adding it to offset 38
  // wraps to 34 in 32 bits, so a bounds check on such a sum would let the count through.
  lie[countAt] = 0xFF, lie[countAt + 1] = 0xFF, lie[countAt + 2] = 0xFF, lie[countAt + 3] = 0x3F;
  EXPECT_EQ(readBlob(lie).ok, 0);
}

TEST(RecurrenceReader, CalendarTypeAndUnknownForms) {
  Series s = baseSeries();
  s.frequency = kMonthly, s.patternType = 2, s.day = 5, s.period = 1;
  // The calendar type rides in the high half of the pattern-type field: a Gregorian one
  // still reads the day of month behind it.
  s.calendarType = 1;
  Read gregorian = readBlob(build(s));
  ASSERT_EQ(gregorian.ok, 1);
  EXPECT_EQ(gregorian.pattern.patternKind, 3);
  EXPECT_EQ(gregorian.pattern.monthDays[4], 'X');
  for (std::uint16_t nonGregorian : {6, 8, 15, 23}) {
    s.calendarType = nonGregorian;
    EXPECT_EQ(readBlob(build(s)).ok, 0) << nonGregorian;
  }
  struct Form {
    const char* label;
    std::uint16_t frequency, patternType;
  } unknown[] = {{"weekly without a mask", kWeekly, 0}, {"daily by day of month", kDaily, 2},
                 {"monthly by week", kMonthly, 1},      {"pattern type 7", kMonthly, 7},
                 {"frequency 0x2010", 0x2010, 0}};
  for (const Form& f : unknown) {
    Series u = baseSeries();
    // Mask 2 is Monday. It keeps the monthly form with pattern type 1 from being refused for an
    // empty mask, so the refusal has to come from the pairing.
    u.frequency = f.frequency, u.patternType = f.patternType, u.mask = 2;
    EXPECT_EQ(readBlob(build(u)).ok, 0) << f.label;
  }
  Series noStart = baseSeries();
  // Five days before the minute count begins on 1601-01-01. The builder writes -7200 as a large
  // unsigned number, which the reader must not take for a date.
  noStart.startDate = -5 * 1440;
  EXPECT_EQ(readBlob(build(noStart)).ok, 0);
}
