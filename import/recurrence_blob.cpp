// Builds the recurrence property and the time-zone structure of an imported
// series (layouts in import/recurrence_blob.h).
#include "import/recurrence_blob.h"

#include <array>
#include <cstring>
#include <optional>

namespace pnimport {
namespace {

constexpr CalDate kSearchStart{1601, 1, 1};
// Also bounds the expansion of a series that ends after a count but has no valid end date.
constexpr CalDate kSearchEnd{4500, 1, 1};

// How each kind's first date-time is reduced.
enum class FirstBase { Day, Monday, Month };

// What a kind writes as its pattern-specific part.
enum class Specific { None, WeekDaysMask, MonthDay, NthWeekDays, YearDay, WeekDayOfWeeks, ClassNth };

// Ties a pattern kind to its head fields. base fixes both the unit of the period and how the first
// date-time is reduced, so it must suit the frequency.
struct HeadRule {
  std::int16_t kind;
  std::uint16_t frequency;
  std::uint16_t patternType;
  FirstBase base;
  bool yearly;  // period in months = 12 x interval
  Specific specific;
};

// A kind missing from this table has no head and yields an empty property. Yearly kinds count in
// months: interval 1 is stored as period 12.
constexpr std::array kHeadRules{
    HeadRule{kRepeatDaily, kRecurDaily, kPatternDay, FirstBase::Day, false, Specific::None},
    HeadRule{kRepeatWeekly, kRecurWeekly, kPatternWeek, FirstBase::Monday, false, Specific::WeekDaysMask},
    HeadRule{kRepeatMonthlyByDay, kRecurMonthly, kPatternMonth, FirstBase::Month, false, Specific::MonthDay},
    HeadRule{kRepeatMonthlyByWeek, kRecurMonthly, kPatternMonthNth, FirstBase::Month, false, Specific::NthWeekDays},
    HeadRule{kRepeatYearlyByDate, kRecurYearly, kPatternMonth, FirstBase::Month, true, Specific::YearDay},
    HeadRule{kRepeatYearlyByWeek, kRecurYearly, kPatternMonthNth, FirstBase::Month, true, Specific::WeekDayOfWeeks},
    HeadRule{kRepeatMonthlyByClass, kRecurMonthly, kPatternMonthNth, FirstBase::Month, false, Specific::ClassNth},
    HeadRule{kRepeatYearlyByClass, kRecurYearly, kPatternMonthNth, FirstBase::Month, true, Specific::ClassNth},
};

const HeadRule* headRule(std::int16_t kind) {
  for (const HeadRule& rule : kHeadRules) {
    if (rule.kind == kind) return &rule;
  }
  return nullptr;
}

// Weekday class -> mask (bit 0 Sunday .. bit 6 Saturday).
struct ClassMask {
  std::int16_t weekdayClass;
  std::uint32_t mask;
};
// 0x7F sets all seven bits, 0x3E bits 1 to 5 (Monday to Friday), and 0x41 bits 0 and 6 (Sunday and
// Saturday).
constexpr std::array kClassMasks{
    ClassMask{kCalClassAnyDay, 0x7F},
    ClassMask{kCalClassWeekday, 0x3E},
    ClassMask{kCalClassWeekend, 0x41},
};

// Week-of-month flag -> N.
constexpr std::array<std::int16_t, 5> kWeekBitsByN{kCalWeek1, kCalWeek2, kCalWeek3, kCalWeek4, kCalLastWeek};

// The engine's rule for a marked character of a weekday or day text.
bool isMarked(char c) { return static_cast<unsigned char>(c) >= static_cast<unsigned char>('A'); }

// Mask bit of a weekday counted Monday 0 .. Sunday 6.
std::uint32_t maskBit(int mondayBasedDay) { return mondayBasedDay == kCalSunday ? 1u : 1u << (mondayBasedDay + 1); }

// days must hold at least seven characters, Monday first. With Monday and Wednesday marked the
// mask is 0x02 | 0x08 = 0x0A.
std::uint32_t maskOfDays(const char* days) {
  std::uint32_t mask = 0;
  for (int day = 0; day < 7; ++day) {
    if (isMarked(days[day])) mask |= maskBit(day);
  }
  return mask;
}

// Appends values in native byte order, which on Windows is the little-endian order of the
// property. It keeps a reference, so the vector must outlive it.
class Bytes {
 public:
  explicit Bytes(std::vector<std::uint8_t>& out) : out_(out) {}
  void u16(std::uint16_t v) { append(&v, 2); }
  void u32(std::uint32_t v) { append(&v, 4); }
  void i32(std::int32_t v) { append(&v, 4); }
  void append(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// An interval of zero or less counts as 1; this also keeps the periods used as divisors in
// writePatternHead from being 0.
std::int32_t positiveInterval(const RepeatPattern& pattern) { return pattern.interval > 0 ? pattern.interval : 1; }

// Reduces the month count since January 1601 by the period and returns that month's first day in
// minutes. March 2024 is month 5078: period 12 leaves 2, so 1 March 1601, 59 days or 84960
// minutes; period 1 leaves 0.
std::uint32_t monthStartMinutes(CalDate first, std::uint32_t periodMonths) {
  std::uint32_t months = static_cast<std::uint32_t>((first.year - 1601) * 12 + (first.month - 1));
  std::uint32_t m = months % periodMonths;
  CalDate start{static_cast<std::int16_t>(1601 + m / 12), static_cast<std::int16_t>(m % 12 + 1), 1};
  return static_cast<std::uint32_t>(minutesOfDate(start));
}

void writeSpecific(Bytes& out, const HeadRule& rule, const RepeatPattern& p) {
  switch (rule.specific) {
    case Specific::None:
      break;
    case Specific::WeekDaysMask:
      out.u32(maskOfDays(p.weekDays));
      break;
    case Specific::MonthDay: {
      std::uint32_t day = 0;
      // The property has room for one day, so the last marked one wins: with the 10th and 20th
      // marked, 20 is written.
      for (int i = 0; i < 31; ++i) {
        if (isMarked(p.monthDays[i])) day = static_cast<std::uint32_t>(i + 1);
      }
      out.u32(day);
      break;
    }
    case Specific::NthWeekDays: {
      std::uint32_t mask = 0;
      std::uint32_t n = 0;
      // Blocks lie 8 characters apart, of which 7 are read. Tuesday marked in the second block
      // gives mask 4 and n 2. When several blocks are marked, their masks are joined and the last
      // block sets n.
      for (int block = 0; block < 5; ++block) {
        std::uint32_t blockMask = maskOfDays(p.nthWeekDays + block * 8);
        if (blockMask != 0) n = static_cast<std::uint32_t>(block + 1);
        mask |= blockMask;
      }
      out.u32(mask);
      out.u32(n);
      break;
    }
    case Specific::YearDay:
      // Going through 16 bits keeps a negative value from being sign-extended into the upper half
      // of the field.
      out.u32(static_cast<std::uint32_t>(static_cast<std::uint16_t>(p.monthDay)));
      break;
    case Specific::WeekDayOfWeeks: {
      // A weekday outside 0 to 6 gives an empty mask instead of a shift by an invalid amount.
      std::uint32_t mask = p.weekDay >= 0 && p.weekDay <= 6 ? maskBit(p.weekDay) : 0;
      std::uint32_t n = 0;
      for (std::size_t i = 0; i < kWeekBitsByN.size(); ++i) {
        // Compared for equality, not bit by bit: a value that is none of the five flags leaves n
        // at 0. The last week gives 5.
        if (p.weekBits == kWeekBitsByN[i]) n = static_cast<std::uint32_t>(i + 1);
      }
      out.u32(mask);
      out.u32(n);
      break;
    }
    case Specific::ClassNth: {
      std::uint32_t mask = 0;
      for (const ClassMask& c : kClassMasks) {
        // For this kind weekDay holds a weekday class, not a day number; an unknown class leaves
        // the mask 0.
        if (c.weekdayClass == p.weekDay) mask = c.mask;
      }
      std::uint32_t n = 0;
      // The property writes "last" as 5, so nth -1 and nth 5 come out alike; values outside -1 and
      // 1 to 5 give 0.
      if (p.nth == -1) n = 5;
      else if (p.nth >= 1 && p.nth <= 5) n = static_cast<std::uint32_t>(p.nth);
      out.u32(mask);
      out.u32(n);
      break;
    }
  }
}

// Expands the pattern inside the window and reports the number of
// occurrences and the last one.
struct Expansion {
  std::int32_t count = 0;
  std::optional<CalDate> last;
};

Expansion expand(const RepeatPattern& pattern, CalDate windowEnd) {
  // The engine moves its cursor inside the pattern, so it runs on a copy with its state cleared,
  // and the caller's pattern stays as it was. If nothing falls in the window, count is 0 and last
  // is empty.
  RepeatPattern work = pattern;
  calClearEngine(&work);
  RepeatWindow window = calMakeWindow(pattern.startDate, windowEnd);
  Expansion result;
  while (calNextOccurrence(&work, &window) == 1) {
    ++result.count;
    result.last = work.cursorDate;
  }
  return result;
}

bool isFullDate(CalDate d) { return d.year != 0 && d.month != 0 && d.day != 0; }

}  // namespace

// 1 January 1601 gives 0 and the next day 1440. Dates up to kSearchEnd fit in 32 signed bits.
std::int32_t minutesOfDate(CalDate date) {
  return (calDayOrdinal(date) - kCalOrdinal1601) * static_cast<std::int32_t>(kMinutesPerDay);
}

bool hasPatternHead(std::int16_t patternKind) { return headRule(patternKind) != nullptr; }

// The start date need not fit the pattern, for instance a Monday start with only Tuesday marked,
// so the engine looks for the first real occurrence. The start date serves when it finds none.
CalDate firstOccurrence(const RepeatPattern& pattern) {
  RepeatPattern work = pattern;
  calClearEngine(&work);
  RepeatWindow window = calMakeWindow(kSearchStart, kSearchEnd);
  if (calNextOccurrence(&work, &window) == 1) return work.cursorDate;
  return pattern.startDate;
}

std::int32_t countOccurrencesUntilEnd(const RepeatPattern& pattern) {
  if (!isFullDate(pattern.endDate)) return 0;
  return expand(pattern, pattern.endDate).count;
}

// A count takes precedence over an end date. With neither, the result keeps the defaults of
// SeriesEnd.
SeriesEnd seriesEnd(const RepeatPattern& pattern) {
  SeriesEnd end;
  if (pattern.endCount > 0) {
    end.endType = kEndAfterCount;
    end.occurrenceCount = static_cast<std::uint32_t>(pattern.endCount);
    Expansion e = expand(pattern, calIsValidDate(pattern.endDate) ? pattern.endDate : kSearchEnd);
    // The end date of a counted series is its last occurrence, found by expansion; if there is
    // none, the start date is used.
    end.endDate = static_cast<std::uint32_t>(minutesOfDate(e.last.value_or(pattern.startDate)));
  } else if (pattern.endDate.year != 0) {
    end.endType = kEndByDate;
    std::int32_t counted = countOccurrencesUntilEnd(pattern);
    // A count of 0 would claim an empty series, so the no-end number is written instead. The end
    // date is the pattern's own, even when no occurrence falls on it.
    end.occurrenceCount = counted > 0 ? static_cast<std::uint32_t>(counted) : kNoEndOccurrences;
    end.endDate = static_cast<std::uint32_t>(minutesOfDate(pattern.endDate));
  }
  return end;
}

bool writePatternHead(std::vector<std::uint8_t>& bytes, const RepeatPattern& pattern, RecurrenceTailValues* tail) {
  const HeadRule* rule = headRule(pattern.patternKind);
  // Returns before anything is appended, so bytes and tail are unchanged for a kind without a
  // head.
  if (rule == nullptr) return false;
  const CalDate first = firstOccurrence(pattern);
  const std::int32_t interval = positiveInterval(pattern);

  std::uint32_t period = 0;
  std::uint32_t firstDateTime = 0;
  switch (rule->base) {
    case FirstBase::Day:
      period = static_cast<std::uint32_t>(interval) * kMinutesPerDay;
      // The remainder places the series within its cycle: with interval 3 the period is 4320, and
      // a first date of 5 January 1601 (5760) leaves 1440.
      firstDateTime = static_cast<std::uint32_t>(minutesOfDate(first)) % period;
      break;
    case FirstBase::Monday: {
      period = static_cast<std::uint32_t>(interval);
      CalDate monday = first;
      // calWeekday counts from Monday as 0, so this steps back to the Monday of the first
      // occurrence's week; a Wednesday goes back two days.
      calAddDays(&monday, -calWeekday(first));
      // The period is stored in weeks but the remainder is taken in minutes: interval 2 divides by
      // 20160.
      firstDateTime = static_cast<std::uint32_t>(minutesOfDate(monday)) % (period * kMinutesPerWeek);
      break;
    }
    case FirstBase::Month:
      period = static_cast<std::uint32_t>(rule->yearly ? 12 * interval : interval);
      firstDateTime = monthStartMinutes(first, period);
      break;
  }

  const SeriesEnd end = seriesEnd(pattern);
  Bytes out(bytes);
  out.u16(kRecurVersion);
  out.u16(kRecurVersion);
  out.u16(rule->frequency);
  out.u16(rule->patternType);
  out.u16(0);  // calendar type: Gregorian
  out.u32(firstDateTime);
  out.u32(period);
  out.u32(0);  // sliding flag
  writeSpecific(out, *rule, pattern);
  out.u32(end.endType);
  out.u32(end.occurrenceCount);
  // Must agree with the base above: weekly dates were reduced to a Monday, so the week has to
  // start on Monday (1). The other kinds write 0, Sunday.
  out.u32(rule->base == FirstBase::Monday ? 1 : 0);  // first day of the week

  if (tail != nullptr) {
    tail->startDate = minutesOfDate(pattern.startDate);
    std::uint32_t endDate = end.endDate;
    // An end before the start is replaced by one week after the start. This affects the tail only;
    // the head has its own end fields.
    if (static_cast<std::uint32_t>(tail->startDate) > endDate) {
      endDate = static_cast<std::uint32_t>(tail->startDate) + kMinutesPerWeek;
    }
    tail->endDate = static_cast<std::int32_t>(endDate);
    tail->readerVersion = static_cast<std::int32_t>(kRecurVersion2);
    tail->writerVersion = static_cast<std::int32_t>(kRecurVersion2);
    tail->exceptionCount = 0;
  }
  return true;
}

std::vector<std::uint8_t> buildRecurrenceBlob(const RepeatPattern& pattern, std::span<const std::uint32_t> deletedDates,
                                              RecurrenceTailValues* tail) {
  std::vector<std::uint8_t> bytes;
  // Work is done on a copy, so the caller's tail changes only on success. The caller must have set
  // the two time offsets beforehand, since writePatternHead does not touch them.
  RecurrenceTailValues local = tail ? *tail : RecurrenceTailValues{};
  if (!writePatternHead(bytes, pattern, &local)) return {};
  Bytes out(bytes);
  out.u32(static_cast<std::uint32_t>(deletedDates.size()));
  // Dates are written in the order given, neither sorted nor rid of duplicates, and their number
  // must match the count just written.
  for (std::uint32_t date : deletedDates) out.u32(date);
  out.u32(0);  // modified count: modified occurrences are saved as items of their own
  out.i32(local.startDate);
  out.i32(local.endDate);
  out.i32(local.readerVersion);
  out.i32(local.writerVersion);
  out.i32(local.startTimeOffset);
  out.i32(local.endTimeOffset);
  out.u16(static_cast<std::uint16_t>(local.exceptionCount));
  // Reserved blocks 1 and 2, empty: readers of the property expect their sizes.
  out.u32(0);
  out.u32(0);
  if (tail) *tail = local;
  return bytes;
}

std::vector<std::uint8_t> buildTimeZoneBlob(const TIME_ZONE_INFORMATION& zone) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kTimeZoneBlobSize);
  Bytes out(bytes);
  out.i32(zone.Bias);
  out.i32(zone.StandardBias);
  out.i32(zone.DaylightBias);
  // The year stands in front of each SYSTEMTIME as well as inside it. The sizes add up to 12 + 2 +
  // 16 + 2 + 16 = 48 bytes.
  out.u16(zone.StandardDate.wYear);
  out.append(&zone.StandardDate, sizeof zone.StandardDate);
  out.u16(zone.DaylightDate.wYear);
  out.append(&zone.DaylightDate, sizeof zone.DaylightDate);
  return bytes;
}

}  // namespace pnimport
