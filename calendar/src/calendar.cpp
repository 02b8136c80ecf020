// Day arithmetic of the calendar library. Every computation takes its month
// lengths from the year it looks at (calMonthLength), so nothing here reads
// the shared table and the functions may be called from anywhere.
#include "calendar/calendar.h"

#include <limits>

#include "win32/win32.h"

namespace {

constexpr std::int16_t kStandardLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Days before the first day of each month in a common year.
constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

std::int16_t monthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool gregorianLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 0000-01-01 up to the first day of year y (year 0 is a leap year,
// so the leap years before y are those in [0, y)).
std::int64_t daysBeforeYear(std::int64_t y) {
  return 365 * y + floorDiv(y + 3, 4) - floorDiv(y + 99, 100) + floorDiv(y + 399, 400);
}

std::int64_t ordinalOf(std::int64_t year, int month, std::int64_t day) {
  std::int64_t days = daysBeforeYear(year);
  if (month >= 1 && month <= 12) {
    days += kDaysBeforeMonth[month - 1];
    if (month > 2 && gregorianLeap(year)) days += 1;
  }
  return days + day;
}

constexpr std::int64_t kMinYear = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t kMaxYear = std::numeric_limits<std::int16_t>::max();

// The date of an ordinal, with the year in 64 bits so that callers can check
// the range before narrowing.
void dateOfOrdinal(std::int64_t ordinal, std::int64_t* year, int* month, int* day) {
  std::int64_t y = floorDiv(ordinal - 1, 146097) * 400;
  y += (ordinal - 1 - daysBeforeYear(y)) / 366;
  while (daysBeforeYear(y + 1) < ordinal) ++y;
  std::int64_t r = ordinal - daysBeforeYear(y);  // 1..366
  const bool leap = gregorianLeap(y);
  int m = 1;
  while (m < 12) {
    int len = kStandardLengths[m - 1] + (m == 2 && leap ? 1 : 0);
    if (r <= len) break;
    r -= len;
    ++m;
  }
  *year = y;
  *month = m;
  *day = static_cast<int>(r);
}

}  // namespace

int calSetYear(int year) {
  int leap = gregorianLeap(year) ? 1 : 0;
  monthLengths[1] = static_cast<std::int16_t>(28 + leap);
  return leap;
}

const std::int16_t* calMonthLengths() { return monthLengths; }

int calMonthLength(int year, int month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && gregorianLeap(year)) return 29;
  return kStandardLengths[month - 1];
}

int calIsLeapYear(int year) {
  if (year <= 1600 || year > 4500) return 0;
  return gregorianLeap(year) ? 1 : 0;
}

int calIsValidDate(const CalDate* d) {
  if (d == nullptr) return 0;
  if (d->year < 1601 || d->year > 4500) return 0;
  if (d->month < 1 || d->month > 12) return 0;
  int length = kStandardLengths[d->month - 1] + (d->month == 2 ? calIsLeapYear(d->year) : 0);
  return d->day >= 1 && d->day <= length ? 1 : 0;
}

std::int32_t calDayOrdinal(CalDate d) {
  return static_cast<std::int32_t>(ordinalOf(d.year, d.month, d.day));
}

CalDate calDateFromOrdinal(std::int32_t ordinal) {
  std::int64_t year;
  int month, day;
  dateOfOrdinal(ordinal, &year, &month, &day);
  return CalDate{static_cast<std::int16_t>(year), static_cast<std::int16_t>(month),
                 static_cast<std::int16_t>(day)};
}

int calWeekday(CalDate d) {
  std::int64_t w = (ordinalOf(d.year, d.month, d.day) + 4) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int calWeekFlags(CalDate d) {
  int flags = 0;
  if (d.day >= 1 && d.day <= 35) flags = 1 << ((d.day - 1) / 7);
  int length = calMonthLength(d.year, d.month);
  // Or, not add: days 29..31 already carry the last-week flag from their block.
  if (length > 0 && d.day > length - 7) flags |= kCalLastWeek;
  return flags;
}

int calMatchesClass(CalDate d, int weekdayClass) {
  switch (weekdayClass) {
    case kCalClassAnyDay:
      return 1;
    case kCalClassWeekday:
      return calWeekday(d) <= 4 ? 1 : 0;
    case kCalClassWeekend:
      return calWeekday(d) >= 5 ? 1 : 0;
    default:
      return 0;
  }
}

int calCompare(CalDate a, CalDate b) {
  if (a.year != b.year) return a.year - b.year;
  if (a.month != b.month) return a.month - b.month;
  return a.day - b.day;
}

int calAddDays(CalDate* d, std::int32_t count) {
  if (d == nullptr) return 0;
  if (count == 0) return 1;
  // Most steps of the recurrence engine stay inside the month.
  if (count > 0 && count <= 31 && d->day >= 0 && d->day + count <= calMonthLength(d->year, d->month)) {
    d->day = static_cast<std::int16_t>(d->day + count);
    return 1;
  }
  std::int64_t year;
  int month, day;
  dateOfOrdinal(ordinalOf(d->year, d->month, d->day) + count, &year, &month, &day);
  if (year < kMinYear || year > kMaxYear) return 0;
  *d = CalDate{static_cast<std::int16_t>(year), static_cast<std::int16_t>(month),
               static_cast<std::int16_t>(day)};
  return 1;
}

void calToday(CalDate* date, CalTime* time) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  if (date != nullptr) {
    *date = CalDate{static_cast<std::int16_t>(now.wYear), static_cast<std::int16_t>(now.wMonth),
                    static_cast<std::int16_t>(now.wDay)};
  }
  if (time != nullptr) {
    *time = CalTime{static_cast<std::int16_t>(now.wHour), static_cast<std::int16_t>(now.wMinute),
                    static_cast<std::int16_t>(now.wSecond)};
  }
}
