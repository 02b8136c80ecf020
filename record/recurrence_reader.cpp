// Reader of the appointment recurrence property.
//
// Layout (little-endian; every date-time is minutes since 1601-01-01 00:00, a local reading):
//   recurrence := head dates tail exceptionInfo*
//   head       := readerVersion:u16 writerVersion:u16 frequency:u16
//                 patternType:u16 calendarType:u16      (one 32-bit field)
//                 firstDateTime:u32 period:u32 slidingFlag:u32
//                 specific endType:u32 occurrenceCount:u32 firstDayOfWeek:u32
//   specific   := ""                                    pattern type 0 (day)
//               | weekdayMask:u32                       pattern type 1 (week)
//               | dayOfMonth:u32                        pattern types 2, 4 (month, month end)
//               | weekdayMask:u32 weekNumber:u32        pattern type 3 (n-th weekday, 5 = last)
//   dates      := deletedCount:u32 deleted:u32[deletedCount]
//                 modifiedCount:u32 modified:u32[modifiedCount]
//   tail       := startDate:u32 endDate:u32 readerVersion2:u32 writerVersion2:u32
//                 startOffset:u32 endOffset:u32 exceptionCount:u16
//   exceptionInfo := start:u32 end:u32 scheduledStart:u32 overrideFlags:u16
//                 [subject: len:u16 len2:u16 bytes[len2]]   flag 0x0001
//                 [meetingType:u32]                         flag 0x0002
//                 [reminderDelta:u32]                       flag 0x0004
//                 [reminderSet:u32]                         flag 0x0008
//                 [location: len:u16 len2:u16 bytes[len2]]  flag 0x0010
//                 [busyStatus:u32]                          flag 0x0020
//                 [attachment:u32]                          flag 0x0040
//                 [subType:u32]                             flag 0x0080
//                 [appointmentColor:u32]                    flag 0x0100
// Weekday mask: bit 0 Sunday .. bit 6 Saturday; 127, 62 and 65 are the weekday classes
// any day, Monday to Friday, Saturday and Sunday. Period: minutes (day), weeks (week, and
// the daily "every weekday" form with pattern type 1), months (monthly and yearly).
// Whatever follows the exception-information entries (reserved blocks, the extended
// exception data of newer writers) is not read.
#include <cstring>

#include "record/recurrence_blob.h"

namespace {

// Bounded little-endian reader: a read past the end fails and leaves the cursor alone.
class ByteCursor {
 public:
  ByteCursor(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t offset = 0)
      : bytes_(bytes), size_(bytes ? size : 0), offset_(offset) {}

  bool u16(std::uint16_t* out) { return read(out, 2); }
  bool u32(std::uint32_t* out) { return read(out, 4); }
  bool skip(std::uint32_t count) {
    if (!fits(count)) return false;
    offset_ += count;
    return true;
  }
  bool fits(std::uint64_t count) const { return offset_ <= size_ && count <= size_ - offset_; }
  std::uint32_t offset() const { return offset_; }

 private:
  template <typename T>
  bool read(T* out, std::uint32_t width) {
    if (!fits(width)) return false;
    std::memcpy(out, bytes_ + offset_, width);  // the store keeps little-endian values
    offset_ += width;
    return true;
  }
  const std::uint8_t* bytes_;
  std::uint32_t size_;
  std::uint32_t offset_;
};

constexpr std::int32_t kMinutesPerDay = 1440;

// Calendar types whose days and months are the Gregorian ones (0 is the default, 1 and 2
// Gregorian, 3 to 5 and 7 Gregorian with other era numbering, 9 to 12 localised
// Gregorian). Hijri, Hebrew, lunar and Saka series name other days.
bool isGregorianCalendar(std::uint16_t calendarType) {
  static constexpr std::uint16_t kGregorian[] = {0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12};
  for (std::uint16_t t : kGregorian)
    if (t == calendarType) return true;
  return false;
}

// Bytes of the pattern-specific part, or -1 for a pattern type this reader does not know.
int specificSize(std::uint16_t patternType) {
  switch (patternType) {
    case kPatternDay: return 0;
    case kPatternWeek: return 4;
    case kPatternMonth: return 4;
    case kPatternMonthNth: return 8;
    case kPatternMonthEnd: return 4;
    default: return -1;
  }
}

CalDate dateOfMinutes(std::int32_t minutes) {
  std::int32_t days = minutes >= 0 ? minutes / kMinutesPerDay : -((-minutes + kMinutesPerDay - 1) / kMinutesPerDay);
  return calDateFromOrdinal(kCalOrdinal1601 + days);
}

std::int16_t clampToInt16(std::uint32_t value) {
  return value > 0x7FFF ? std::int16_t{0x7FFF} : static_cast<std::int16_t>(value);
}

// The weekday class of a mask (101 any day, 102 Monday to Friday, 103 weekend) or 0.
std::int16_t weekdayClassOf(std::uint32_t mask) {
  switch (mask) {
    case 127: return kCalClassAnyDay;
    case 62: return kCalClassWeekday;
    case 65: return kCalClassWeekend;
    default: return 0;
  }
}

// Seven characters Monday..Sunday, the day's letter where its mask bit is set, else '-'.
void writeWeekLetters(std::uint32_t mask, char* out) {
  static constexpr char kLetters[] = "MTWTFSS";
  for (int day = 0; day < 7; ++day) {
    int bit = (day + 1) % 7;  // Monday is bit 1 .. Saturday bit 6, Sunday bit 0
    out[day] = (mask >> bit) & 1 ? kLetters[day] : '-';
  }
}

// First set bit of the mask in the order Sunday..Saturday, coded Monday 0..Sunday 6.
std::int16_t firstWeekdayOf(std::uint32_t mask) {
  for (int bit = 0; bit < 7; ++bit)
    if ((mask >> bit) & 1) return static_cast<std::int16_t>((bit + 6) % 7);
  return -1;
}

struct Head {
  std::uint16_t frequency;
  std::uint16_t patternType;
  std::uint16_t calendarType;
  std::uint32_t period;
  std::uint32_t mask;     // type 1 and 3
  std::uint32_t day;      // type 2 and 4
  std::uint32_t week;     // type 3
  std::uint32_t endType;
  std::uint32_t occurrences;
};

bool readHead(ByteCursor& in, Head* h) {
  std::uint16_t version;
  std::uint32_t ignored;
  if (!in.u16(&version) || !in.u16(&version) || !in.u16(&h->frequency) || !in.u16(&h->patternType) ||
      !in.u16(&h->calendarType) || !in.u32(&ignored) || !in.u32(&h->period) || !in.u32(&ignored))
    return false;
  if (!isGregorianCalendar(h->calendarType)) return false;
  int specific = specificSize(h->patternType);
  if (specific < 0) return false;
  h->mask = h->day = h->week = 0;
  if (h->patternType == kPatternWeek && !in.u32(&h->mask)) return false;
  if ((h->patternType == kPatternMonth || h->patternType == kPatternMonthEnd) && !in.u32(&h->day)) return false;
  if (h->patternType == kPatternMonthNth && (!in.u32(&h->mask) || !in.u32(&h->week))) return false;
  return in.u32(&h->endType) && in.u32(&h->occurrences) && in.u32(&ignored);
}

// A count of 4-byte dates followed by the dates; fails when they do not all lie inside.
bool readDateList(ByteCursor& in, std::uint32_t* offset, std::int32_t* count) {
  std::uint32_t n;
  if (!in.u32(&n) || n > 0x7FFFFFFF / 4 || !in.fits(std::uint64_t{n} * 4)) return false;
  *offset = in.offset();
  *count = static_cast<std::int32_t>(n);
  return in.skip(n * 4);
}

bool readTail(ByteCursor& in, RecurTail* t) {
  std::uint32_t v[6];
  std::uint16_t count;
  for (std::uint32_t& x : v)
    if (!in.u32(&x)) return false;
  if (!in.u16(&count)) return false;
  t->startDate = static_cast<std::int32_t>(v[0]);
  t->endDate = static_cast<std::int32_t>(v[1]);
  t->readerVersion = static_cast<std::int32_t>(v[2]);
  t->writerVersion = static_cast<std::int32_t>(v[3]);
  t->startOffset = static_cast<std::int32_t>(v[4]);
  t->endOffset = static_cast<std::int32_t>(v[5]);
  t->exceptionCount = static_cast<std::int16_t>(count);
  return true;
}

// The "n-th weekday" forms: kinds 9/10 for a weekday class, 4/7 for particular weekdays.
bool fillNth(const Head& h, bool yearly, RepeatPattern* p) {
  if (h.week < 1 || h.week > 5 || (h.mask & 0x7F) == 0) return false;
  std::int16_t weekdayClass = weekdayClassOf(h.mask);
  if (weekdayClass != 0) {
    p->patternKind = yearly ? kRepeatYearlyByClass : kRepeatMonthlyByClass;
    p->weekDay = weekdayClass;
    p->nth = h.week == 5 ? std::int16_t{-1} : static_cast<std::int16_t>(h.week);
    if (yearly) p->month = p->startDate.month;
    return true;
  }
  if (yearly) {
    p->patternKind = kRepeatYearlyByWeek;
    p->weekBits = static_cast<std::int16_t>(1 << (h.week - 1));
    p->month = p->startDate.month;
    p->weekDay = firstWeekdayOf(h.mask);
    return true;
  }
  p->patternKind = kRepeatMonthlyByWeek;
  std::memcpy(p->nthWeekDays, "-------:-------:-------:-------:-------", 40);
  writeWeekLetters(h.mask, p->nthWeekDays + (h.week - 1) * 8);
  return true;
}

// Fills kind and kind-specific fields; false when the combination names no pattern.
bool fillKind(const Head& h, RepeatPattern* p) {
  switch (h.frequency) {
    case kRecurDaily:
      if (h.patternType == kPatternDay) {
        p->patternKind = kRepeatDaily;
        p->interval = clampToInt16(h.period / kMinutesPerDay);
        return true;
      }
      if (h.patternType == kPatternWeek) {
        // "Every weekday": the period counts weeks and the mask names the days.
        if ((h.mask & 0x7F) == 0) return false;
        p->patternKind = kRepeatWeekly;
        p->interval = clampToInt16(h.period);
        writeWeekLetters(h.mask, p->weekDays);
        return true;
      }
      return false;
    case kRecurWeekly:
      if (h.patternType != kPatternWeek || (h.mask & 0x7F) == 0) return false;
      p->patternKind = kRepeatWeekly;
      p->interval = clampToInt16(h.period);
      writeWeekLetters(h.mask, p->weekDays);
      return true;
    case kRecurMonthly:
      p->interval = clampToInt16(h.period);
      if (h.patternType == kPatternMonth || h.patternType == kPatternMonthEnd) {
        // Month end marks day 31, which the engine cuts to each month's length.
        std::uint32_t day = h.patternType == kPatternMonthEnd ? 31 : h.day;
        if (day < 1 || day > 31) return false;
        p->patternKind = kRepeatMonthlyByDay;
        std::memset(p->monthDays, '-', 31);
        p->monthDays[day - 1] = 'X';
        return true;
      }
      if (h.patternType == kPatternMonthNth) return fillNth(h, false, p);
      return false;
    case kRecurYearly:
      // The store counts a yearly period in months; the host and the engine in years.
      p->interval = clampToInt16(h.period / 12 > 0 ? h.period / 12 : 1);
      if (h.patternType == kPatternMonth || h.patternType == kPatternMonthEnd) {
        p->patternKind = kRepeatYearlyByDate;
        p->month = p->startDate.month;
        p->monthDay = h.patternType == kPatternMonthEnd ? std::int16_t{31} : p->startDate.day;
        return true;
      }
      if (h.patternType == kPatternMonthNth) return fillNth(h, true, p);
      return false;
    default:
      return false;
  }
}

void fillEnd(const Head& h, const RecurTail& tail, RepeatPattern* p) {
  p->endDate = CalDate{};
  p->endCount = 0;
  if (h.endType == kEndByDate) p->endDate = dateOfMinutes(tail.endDate);
  else if (h.endType == kEndAfterCount) p->endCount = clampToInt16(h.occurrences);
}

}  // namespace

int readRecurrence(const std::uint8_t* bytes, std::uint32_t size, RepeatPattern* pattern,
                   RecurrenceLayout* layout) {
  RepeatPattern p{};
  RecurrenceLayout l{};
  ByteCursor in(bytes, size);
  Head h{};
  bool ok = readHead(in, &h) && readDateList(in, &l.deletedOffset, &l.deletedCount) &&
            readDateList(in, &l.modifiedOffset, &l.modifiedCount) && readTail(in, &l.tail);
  if (ok) {
    p.startDate = dateOfMinutes(l.tail.startDate);
    ok = calIsValidDate(p.startDate) && fillKind(h, &p);
  }
  if (!ok) {
    *pattern = RepeatPattern{};
    *layout = RecurrenceLayout{};
    return 0;
  }
  fillEnd(h, l.tail, &p);
  p.hasExceptions = l.deletedCount != 0 ? 1 : 0;
  l.parsedSize = in.offset();
  *pattern = p;
  *layout = l;
  return 1;
}

std::uint32_t readExceptionInfo(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t offset,
                                ExceptionInfoList::Entry* entry) {
  ByteCursor in(bytes, size, offset);
  std::uint32_t start, end, scheduled;
  std::uint16_t flags;
  if (!in.u32(&start) || !in.u32(&end) || !in.u32(&scheduled) || !in.u16(&flags)) return 0;
  // Override data in flag order: texts carry two lengths, the second counting the bytes.
  struct Override {
    std::uint16_t flag;
    bool isText;
  };
  static constexpr Override kOverrides[] = {
      {0x0001, true},  {0x0002, false}, {0x0004, false}, {0x0008, false}, {0x0010, true},
      {0x0020, false}, {0x0040, false}, {0x0080, false}, {0x0100, false},
  };
  for (const Override& o : kOverrides) {
    if (!(flags & o.flag)) continue;
    if (o.isText) {
      std::uint16_t length, textLength;
      if (!in.u16(&length) || !in.u16(&textLength) || !in.skip(textLength)) return 0;
    } else if (!in.skip(4)) {
      return 0;
    }
  }
  entry->start = static_cast<std::int32_t>(start);
  entry->end = static_cast<std::int32_t>(end);
  entry->scheduled = static_cast<std::int32_t>(scheduled);
  entry->used = 0;
  return in.offset();
}
