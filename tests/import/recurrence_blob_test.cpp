// The recurrence property and time-zone structure that the import writes,
// byte for byte per pattern kind, and read back with the export's reader.
// Also the first-line rule of the host's texts and the import's value tables.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "import/host_text.h"
#include "import/recurrence_blob.h"
#include "import/value_maps.h"
#include "record/recurrence_blob.h"
#include "repeat_pattern.h"
#include "win32/hosting.h"

namespace {

using importtest::repeat;
using pnimport::buildRecurrenceBlob;
using pnimport::RecurrenceTailValues;

// Minutes since 1601-01-01 of a date, counted with the standard library's
// calendar (independent of the converter's own day arithmetic).
std::uint32_t minutes(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1601} / January / 1};
  // Later tests build their expected values from these minutes. The count fits in 32 bits, since
  // 2024-05-06 is day 154623 and thus minute 222657120.
  return static_cast<std::uint32_t>(days.count() * 1440);
}

// Builds the expected bytes.
class Expect {
 public:
  Expect& u16(std::uint16_t v) { return put(&v, 2); }
  Expect& u32(std::uint32_t v) { return put(&v, 4); }
  std::vector<std::uint8_t> bytes;

 private:
  // Appends the value's bytes as they lie in memory, so fields follow each other without padding
  // and in the machine's byte order. Returning the object lets a test chain fields in the order
  // they have in the blob.
  Expect& put(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
};

// The fixed tail after the pattern-specific part for a series without deleted dates.
void tail(Expect& e, std::uint32_t endType, std::uint32_t count, std::uint32_t firstDay, std::uint32_t start,
          std::uint32_t end, std::uint32_t startOffset, std::uint32_t endOffset) {
  // The end type follows how the series ends: 0x2021 for an end date, 0x2022 for a count and
  // 0x2023 for no end.
  e.u32(endType).u32(count).u32(firstDay);
  e.u32(0);  // deleted
  e.u32(0);  // modified
  // Start and end are minutes since 1601, while the two offsets are minutes from midnight, so 600
  // is 10:00.
  e.u32(start).u32(end).u32(0x3006).u32(0x3006).u32(startOffset).u32(endOffset).u16(0);
  e.u32(0).u32(0);  // reserved blocks
}

TEST(RecurrenceBlob, WeeklyEveryTwoWeeksMondayWednesdayWithoutEnd) {
  // 2024-05-08 is a Wednesday; its week's Monday is 2024-05-06.
  RepeatPattern p = repeat(kRepeatWeekly, {2024, 5, 8}, 2);
  // Seven letters from Monday to Sunday plus the terminating NUL make the 8 bytes copied.
  std::memcpy(p.weekDays, "M-W----", 8);
  // The struct carries values both ways: the caller sets the time offsets, and the builder fills
  // in startDate and endDate, which are checked at the end.
  RecurrenceTailValues t;
  t.startTimeOffset = 600;
  t.endTimeOffset = 660;
  std::vector<std::uint8_t> blob = buildRecurrenceBlob(p, {}, &t);

  Expect e;
  e.u16(0x3004).u16(0x3004).u16(0x200B).u16(1).u16(0);
  // The first date-time is taken from the Monday of the start week, not from the start date,
  // modulo the two-week period. 2024-05-06 is day 154623, and 154623 mod 14 is 7, so the value is
  // 7 * 1440 = 10080. Counting from Wednesday the 8th would give 12960.
  e.u32(minutes(2024, 5, 6) % (2 * 10080)).u32(2).u32(0);
  e.u32(0x0A);  // Monday and Wednesday
  // A series without an end still carries a count of 10 and a fixed end value. The start in the
  // tail stays the real start date, Wednesday the 8th, although the first date-time used the
  // Monday.
  tail(e, 0x2023, 10, 1, minutes(2024, 5, 8), 0x5AE980DF, 600, 660);
  EXPECT_EQ(blob, e.bytes);
  EXPECT_EQ(t.startDate, static_cast<std::int32_t>(minutes(2024, 5, 8)));
  EXPECT_EQ(t.endDate, static_cast<std::int32_t>(0x5AE980DF));
}

TEST(RecurrenceBlob, MonthlyDay15EveryThreeMonthsEndingOnADate) {
  // 2024-02 is month 5077 after January 1601; 5077 mod 3 = 1, so the first
  // date-time is 1601-02-01. Occurrences: Feb, May, Aug, Nov 15.
  RepeatPattern p = repeat(kRepeatMonthlyByDay, {2024, 2, 15}, 3);
  // The array counts days from zero, so index 14 is the 15th.
  p.monthDays[14] = 'X';
  p.endDate = {2024, 12, 31};
  std::vector<std::uint8_t> blob = buildRecurrenceBlob(p, {}, nullptr);

  Expect e;
  e.u16(0x3004).u16(0x3004).u16(0x200C).u16(2).u16(0);
  e.u32(minutes(1601, 2, 1)).u32(3).u32(0);
  e.u32(15);
  // The count of 4 is worked out from the end date, but the end field keeps the given 2024-12-31
  // instead of moving back to the last occurrence, November 15. Without tail values both time
  // offsets are 0.
  tail(e, 0x2021, 4, 0, minutes(2024, 2, 15), minutes(2024, 12, 31), 0, 0);
  EXPECT_EQ(blob, e.bytes);
}

TEST(RecurrenceBlob, DailyEndingAfterACountEndsOnItsLastOccurrence) {
  RepeatPattern p = repeat(kRepeatDaily, {2024, 3, 1}, 1);
  // Only the count is given here, so the builder has to derive the end: five daily occurrences
  // from March 1 end on March 5.
  p.endCount = 5;
  std::vector<std::uint32_t> deleted{minutes(2024, 3, 2)};
  std::vector<std::uint8_t> blob = buildRecurrenceBlob(p, deleted, nullptr);

  Expect e;
  e.u16(0x3004).u16(0x3004).u16(0x200A).u16(0).u16(0);
  // A daily period is written in minutes, 1440 for one day, and any whole day modulo 1440 leaves 0
  // as the first date-time.
  e.u32(0).u32(1440).u32(0);
  // Deleting March 2 neither lowers the count of 5 nor moves the end, because a deleted occurrence
  // still counts.
  e.u32(0x2022).u32(5).u32(0);
  // The number of deleted dates comes first, then the dates themselves, and only then the number
  // of modified ones.
  e.u32(1).u32(minutes(2024, 3, 2));
  e.u32(0);
  e.u32(minutes(2024, 3, 1)).u32(minutes(2024, 3, 5)).u32(0x3006).u32(0x3006).u32(0).u32(0).u16(0);
  e.u32(0).u32(0);
  EXPECT_EQ(blob, e.bytes);
}

TEST(RecurrenceBlob, YearlyEveryTwoYearsKeepsItsPeriod) {
  RepeatPattern p = repeat(kRepeatYearlyByDate, {2024, 6, 10}, 2);
  p.month = 6;
  p.monthDay = 10;
  std::vector<std::uint8_t> blob = buildRecurrenceBlob(p, {}, nullptr);
  // (2024 - 1601) * 12 + 5 = 5081; 5081 mod 24 = 17 -> 1602-06-01.
  Expect e;
  e.u16(0x3004).u16(0x3004).u16(0x200D).u16(2).u16(0);
  // Yearly series are counted in months, so two years become a period of 24. The first date-time
  // is the first of the month, and the day of the month follows separately.
  e.u32(minutes(1602, 6, 1)).u32(24).u32(0);
  e.u32(10);
  tail(e, 0x2023, 10, 0, minutes(2024, 6, 10), 0x5AE980DF, 0, 0);
  EXPECT_EQ(blob, e.bytes);
}

// Pattern-specific parts of the n-th weekday kinds and the mask rule.
TEST(RecurrenceBlob, PatternSpecificParts) {
  // Each start date is a real occurrence of its pattern; 2024-01-09, for example, is the second
  // Tuesday of January.
  struct Case {
    const char* label;
    RepeatPattern p;
    std::uint16_t frequency;
    std::uint32_t mask;
    std::uint32_t n;
  };
  RepeatPattern monthlyNth = repeat(kRepeatMonthlyByWeek, {2024, 1, 9}, 1);
  // The blocks for the weeks of the month lie 8 characters apart and start at Monday, so 8 + 1 is
  // Tuesday of the second week.
  monthlyNth.nthWeekDays[8 + 1] = 'T';  // second block, Tuesday
  RepeatPattern monthlyClass = repeat(kRepeatMonthlyByClass, {2024, 1, 31}, 1);
  monthlyClass.weekDay = kCalClassWeekday;
  monthlyClass.nth = -1;
  RepeatPattern yearlyNth = repeat(kRepeatYearlyByWeek, {2024, 3, 31}, 1);
  yearlyNth.month = 3;
  yearlyNth.weekBits = kCalLastWeek;
  yearlyNth.weekDay = kCalSunday;
  RepeatPattern yearlyClass = repeat(kRepeatYearlyByClass, {2024, 6, 1}, 1);
  yearlyClass.month = 6;
  yearlyClass.weekDay = kCalClassWeekend;
  yearlyClass.nth = 1;
  // In the mask Sunday is bit 0 and Saturday bit 6: Tuesday is 0x04, Monday to Friday 0x3E, and
  // the weekend 0x41. "Last" is written as 5, whether the pattern says it with nth = -1 or with
  // kCalLastWeek.
  const Case cases[] = {
      {"monthly 2nd Tuesday", monthlyNth, 0x200C, 0x04, 2},
      {"monthly last weekday", monthlyClass, 0x200C, 0x3E, 5},
      {"yearly last Sunday of March", yearlyNth, 0x200D, 0x01, 5},
      {"yearly 1st weekend day of June", yearlyClass, 0x200D, 0x41, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> blob = buildRecurrenceBlob(c.p, {}, nullptr);
    // The header takes 10 bytes and three 32-bit fields another 12, so the mask starts at 22, n at
    // 26, and both need 30 bytes. The assertion stops the test before a shorter blob could be read
    // past its end.
    ASSERT_GE(blob.size(), 30u);
    std::uint16_t frequency, type;
    std::uint32_t mask, n;
    std::memcpy(&frequency, &blob[4], 2);
    std::memcpy(&type, &blob[6], 2);
    std::memcpy(&mask, &blob[22], 4);
    std::memcpy(&n, &blob[26], 4);
    EXPECT_EQ(frequency, c.frequency);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(n, c.n);
  }
}

TEST(RecurrenceBlob, FillerCharactersMarkNoWeekday) {
  RepeatPattern p = repeat(kRepeatWeekly, {2024, 5, 6}, 1);
  // memcpy is needed because a string copy would stop at the first NUL. The mask must equal the
  // one for "M-W----".
  std::memcpy(p.weekDays, "M\0W\0\0\0\0", 8);  // NUL filler instead of '-'
  std::vector<std::uint8_t> blob = buildRecurrenceBlob(p, {}, nullptr);
  std::uint32_t mask;
  std::memcpy(&mask, &blob[22], 4);
  EXPECT_EQ(mask, 0x0Au);
}

TEST(RecurrenceBlob, KindsWithoutHeadWriteNothing) {
  // For these kinds the result must be completely empty, not a header without a pattern.
  for (std::int16_t kind : {0, 6, 8, 11, -1}) {
    EXPECT_FALSE(pnimport::hasPatternHead(kind)) << kind;
    EXPECT_TRUE(buildRecurrenceBlob(repeat(kind, {2024, 1, 1}, 1), {}, nullptr).empty()) << kind;
  }
}

// The export's reader takes back what the import wrote.
TEST(RecurrenceBlob, ExportReaderReadsWhatImportWrote) {
  struct Case {
    const char* label;
    RepeatPattern p;
  };
  RepeatPattern weekly = repeat(kRepeatWeekly, {2024, 5, 8}, 2);
  std::memcpy(weekly.weekDays, "M-W----", 8);
  RepeatPattern monthly = repeat(kRepeatMonthlyByDay, {2024, 2, 15}, 3);
  monthly.monthDays[14] = 'X';
  monthly.endDate = {2024, 12, 31};
  RepeatPattern daily = repeat(kRepeatDaily, {2024, 3, 1}, 3);
  daily.endCount = 5;
  RepeatPattern yearly = repeat(kRepeatYearlyByDate, {2024, 6, 10}, 2);
  yearly.month = 6;
  yearly.monthDay = 10;
  RepeatPattern monthlyClass = repeat(kRepeatMonthlyByClass, {2024, 1, 31}, 1);
  monthlyClass.weekDay = kCalClassWeekday;
  monthlyClass.nth = -1;
  const Case cases[] = {{"weekly", weekly}, {"monthly", monthly}, {"daily count", daily},
                        {"yearly", yearly}, {"monthly class", monthlyClass}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same deleted date goes to every kind, even where it is no occurrence: 2024-08-15 is a
    // Thursday, while the weekly series has Mondays and Wednesdays.
    std::vector<std::uint32_t> deleted{minutes(2024, 8, 15)};
    RecurrenceTailValues t;
    t.startTimeOffset = 540;
    t.endTimeOffset = 600;
    std::vector<std::uint8_t> blob = buildRecurrenceBlob(c.p, deleted, &t);
    RepeatPattern back{};
    RecurrenceLayout layout{};
    // A failed read ends the whole test here, since the fields below would mean nothing.
    ASSERT_EQ(readRecurrence(blob.data(), static_cast<std::uint32_t>(blob.size()), &back, &layout), 1);
    EXPECT_EQ(back.patternKind, c.p.patternKind);
    EXPECT_EQ(back.interval, c.p.interval);
    EXPECT_EQ(calCompare(back.startDate, c.p.startDate), 0);
    // The count in the blob is not always the pattern's own: an endless series carries 10 there.
    // The reader must give back what the pattern held.
    EXPECT_EQ(back.endCount, c.p.endCount);
    // A series that ends by count also has an end date in its blob, but the pattern has none to
    // compare it with.
    if (c.p.endDate.year != 0) {
      EXPECT_EQ(calCompare(back.endDate, c.p.endDate), 0);
    }
    // The reader fills only the text of its kind.
    if (c.p.patternKind == kRepeatWeekly) {
      EXPECT_EQ(std::memcmp(back.weekDays, c.p.weekDays, 8), 0);
    }
    if (c.p.patternKind == kRepeatMonthlyByDay) {
      EXPECT_EQ(std::memcmp(back.monthDays, c.p.monthDays, 32), 0);
    }
    EXPECT_EQ(back.monthDay, c.p.monthDay);
    EXPECT_EQ(back.weekDay, c.p.weekDay);
    EXPECT_EQ(back.nth, c.p.nth);
    EXPECT_EQ(back.hasExceptions, 1);
    EXPECT_EQ(layout.deletedCount, 1);
    EXPECT_EQ(layout.tail.startOffset, 540);
    EXPECT_EQ(layout.tail.endOffset, 600);
    EXPECT_EQ(layout.parsedSize + 8, blob.size());  // only the reserved sizes follow
  }
}

TEST(TimeZoneBlob, FieldsInOrder) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -120;
  zone.StandardBias = 0;
  zone.DaylightBias = -60;
  // Year 0 makes this a yearly rule in Windows' form: month 10, weekday 0 (Sunday), day 5 for the
  // last one in the month, at 4:00. The daylight rule is the last Sunday of March at 3:00.
  zone.StandardDate = {0, 10, 0, 5, 4, 0, 0, 0};
  zone.DaylightDate = {0, 3, 0, 5, 3, 0, 0, 0};
  std::vector<std::uint8_t> blob = pnimport::buildTimeZoneBlob(zone);
  ASSERT_EQ(blob.size(), 48u);
  std::int32_t bias, standardBias, daylightBias;
  std::memcpy(&bias, &blob[0], 4);
  std::memcpy(&standardBias, &blob[4], 4);
  std::memcpy(&daylightBias, &blob[8], 4);
  EXPECT_EQ(bias, -120);
  EXPECT_EQ(standardBias, 0);
  EXPECT_EQ(daylightBias, -60);
  // Three 4-byte biases fill bytes 0 to 11. Each 16-byte date is preceded by a 2-byte field, at 12
  // and 30, which puts the dates at 14 and 32 and the total at 48.
  EXPECT_EQ(std::memcmp(&blob[14], &zone.StandardDate, 16), 0);
  EXPECT_EQ(std::memcmp(&blob[32], &zone.DaylightDate, 16), 0);
}

TEST(FirstLineText, Cases) {
  struct Case {
    const char* label;
    std::string text;
    std::string line;
    bool more;
    std::string remainder;
  };
  // Line ends with nothing after them do not count as more text, and neither does a line cut at
  // 255 characters.
  const Case cases[] = {
      {"one line", "abc", "abc", false, ""},
      {"three lines CR LF", "a\r\nb\r\nc", "a", true, "b\r\nc"},
      {"line end only", "a\r\n\r\n", "a", false, ""},
      {"LF alone", "a\nb", "a", true, "b"},
      {"CR alone", "a\rb", "a", true, "b"},
      {"300 characters", std::string(300, 'x'), std::string(255, 'x'), false, std::string(45, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pnimport::FirstLine first = pnimport::firstLineText(c.text);
    EXPECT_EQ(first.line, c.line);
    EXPECT_EQ(first.moreText, c.more);
    // rest is a position in the original text and is checked only when more text is reported.
    if (c.more) {
      EXPECT_EQ(c.text.substr(first.rest), c.remainder);
    }
  }
}

TEST(FirstLineText, DoubleByteCharacterIsNotSplitAtTheLimit) {
  win32::setAnsiCodePage(932);
  // The two-byte character sits at bytes 254 and 255, so a plain cut at 255 would keep its first
  // half; the line must stop at 254. The "b" is a separate literal because it would otherwise be
  // read as part of the hex escape.
  std::string text = std::string(254, 'a') + "\x82\xA0" + "b";
  pnimport::FirstLine first = pnimport::firstLineText(text);
  // Clears the code page before the checks so that it does not carry over to later tests.
  win32::setAnsiCodePage(std::nullopt);
  EXPECT_EQ(first.line, std::string(254, 'a'));
}

TEST(FirstLineText, LeadByteAtTheEndOfTheTextIsOneByte) {
  win32::setAnsiCodePage(932);
  // 0x82 opens a two-byte character in code page 932, but no second byte follows, so it must count
  // as one byte without stepping past the end.
  std::string text = "ab\x82";
  pnimport::FirstLine first = pnimport::firstLineText(text);
  win32::setAnsiCodePage(std::nullopt);
  EXPECT_EQ(first.line, "ab\x82");
  EXPECT_FALSE(first.moreText);
}

TEST(ValueMaps, PrioritySensitivityAndShowTimeAs) {
  // The Finnish words match in any letter case, and an unknown word gives normal importance, 1.
  EXPECT_EQ(pnimport::priorityFromText("SUURI").priority, 1);
  EXPECT_EQ(pnimport::priorityFromText("SUURI").importance, 2);
  EXPECT_EQ(pnimport::priorityFromText("pieni").priority, -1);
  EXPECT_EQ(pnimport::priorityFromText("pieni").importance, 0);
  EXPECT_EQ(pnimport::priorityFromText("whatever").importance, 1);
  EXPECT_EQ(pnimport::sensitivityFromText("YKSITYINEN"), 2);
  EXPECT_EQ(pnimport::sensitivityFromText("henkil\xD6kohtainen"), 1);  // Ö folds to ö
  EXPECT_EQ(pnimport::sensitivityFromText("Luottamuksellinen"), 3);
  EXPECT_EQ(pnimport::sensitivityFromText("Normaali"), 0);
  // Values outside 0 to 4, here 7 and -1, fall back to 2.
  const std::int32_t busy[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 3}, {7, 2}, {-1, 2}};
  for (auto [in, out] : busy) EXPECT_EQ(pnimport::busyStatusFromShowTimeAs(in), out) << in;
}

TEST(HostLists, EntryIdsAndStatesNeverReadPastTheValue) {
  // One good record of 3 bytes, then a count that claims 100 bytes.
  std::vector<std::uint8_t> ids{3, 0, 0, 0, 'a', 'b', 'c', 100, 0, 0, 0, 'x'};
  pnimport::EntryIdReader reader(ids);
  EXPECT_EQ(reader.next().size(), 3u);
  // An entry whose length exceeds the remaining bytes comes back empty, and the reader stays at
  // its end on further calls.
  EXPECT_TRUE(reader.next().empty());
  EXPECT_TRUE(reader.next().empty());
  // One whole 32-bit state followed by two stray bytes, which must not be returned as a second
  // state.
  std::vector<std::uint8_t> states{2, 0, 0, 0, 3, 0};
  pnimport::StateReader stateReader(states);
  std::uint32_t s = 0;
  EXPECT_TRUE(stateReader.next(&s));
  EXPECT_EQ(s, 2u);
  EXPECT_FALSE(stateReader.next(&s));
}

TEST(HostLists, RecipientNamesEndAtCarriageReturns) {
  EXPECT_EQ(pnimport::recipientNames("Anna\r\nBertil\r\n"), (std::vector<std::string>{"Anna", "Bertil"}));
  // A line feed alone does not separate names, unlike in firstLineText, where it ends the line.
  EXPECT_EQ(pnimport::recipientNames("Anna\nBertil\n"), (std::vector<std::string>{"Anna\nBertil\n"}));
  EXPECT_TRUE(pnimport::recipientNames("").empty());
}

}  // namespace
