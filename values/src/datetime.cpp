// CalDateTime and its minute and day-number arithmetic. Conversions with
// FILETIME go through the platform's SYSTEMTIME conversions; weekdays and day
// counts come from the calendar library and the day numbers below.
#include "values/datetime.h"

#include <algorithm>
#include <limits>

namespace {

// Common-year lengths, indexed by month - 1; monthLengthInRange adds the leap day to February.
constexpr std::int16_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::int64_t kMinutesPerDay = 1440;

// The month must be 1 to 12, since it indexes the table directly. DayNumber clamps its loop bound
// and DateFromDayNumber stops at December to keep to this.
int monthLengthInRange(std::uint32_t year, int month) {
  return kMonthLengths[month - 1] + (month == 2 ? IsLeapYearInRange(year) : 0);
}

// Days before 1 January of year 1601 + y (Gregorian, 1601 starts a cycle).
std::uint32_t daysBeforeYearOffset(std::uint32_t y) { return 365 * y + y / 4 - y / 100 + y / 400; }

// True for a date SystemTimeToFileTime accepts (years up to int16's).
bool isPlatformDate(const CalDate& d) {
  // The day is checked against the month's real length because AddMonths and the single-member
  // setters can leave dates such as 31 February, for which no weekday is computed.
  return d.year >= 1601 && d.day >= 1 && d.day <= calMonthLength(d.year, d.month);
}

std::int16_t narrow(std::int64_t v) { return static_cast<std::int16_t>(v); }

// MinutesToTime on a 64-bit count, so that sums of a minute of day and an
// int32 offset cannot overflow.
std::int64_t splitMinutes(std::int64_t m, CalTime& out) {
  std::int64_t carry = 0;
  if (m < 0) {
    // Rounds -m / 1440 up, so the remainder lands in 0..1439. For m = -1, k is 1, leaving 1439
    // (23:59) and a carry of -1; for m = -1440, k is also 1, leaving 00:00; for m = -1441, k is 2.
    std::int64_t k = (1439 - m) / kMinutesPerDay;
    m += kMinutesPerDay * k;
    carry = -k;
  }
  // A negative input has already been brought below 1440, so this step acts on non-negative input:
  // 1500 leaves 60 (01:00) and a carry of 1.
  if (m >= kMinutesPerDay) {
    std::int64_t k = m / kMinutesPerDay;
    m -= kMinutesPerDay * k;
    carry += k;
  }
  out = CalTime{narrow(m / 60), narrow(m % 60), 0};
  return carry;
}

}  // namespace

// ---- CalDateTime -----------------------------------------------------------------

CalDateTime::CalDateTime() : time_{0, 0, 0}, hasTime_(0), date_{0, 0, 0}, hasDate_(0), dayOfWeek_(0) {}

CalDateTime::CalDateTime(CalDate date, CalTime time)
    : time_(time), hasTime_(1), date_(date), hasDate_(1), dayOfWeek_(0) {
  recomputeDayOfWeek();
}

CalDateTime::CalDateTime(CalDate date) : time_{0, 0, 0}, hasTime_(0), date_(date), hasDate_(1), dayOfWeek_(0) {
  recomputeDayOfWeek();
}

CalDateTime::CalDateTime(const FILETIME& fileTime) : CalDateTime() { SetFromFileTime(fileTime); }

CalDateTime CalDateTime::FromMinutesSince1601(std::int32_t minutes) {
  CalDateTime v;
  v.SetFromMinutesSince1601(minutes);
  return v;
}

// Not a memberwise copy: a year-0 date marked present loses its flag here. Passing a value by
// value can therefore turn a GetDate result of 0 into -1.
CalDateTime::CalDateTime(const CalDateTime& other)
    : time_(other.time_),
      hasTime_(other.hasTime_),
      date_(other.date_),
      hasDate_(other.HasValidDate() ? 1 : 0),
      dayOfWeek_(0) {
  recomputeDayOfWeek();
}

CalDateTime& CalDateTime::operator=(const CalDateTime& other) {
  if (this != &other) {
    time_ = other.time_;
    hasTime_ = other.hasTime_;
    date_ = other.date_;
    hasDate_ = other.HasValidDate() ? 1 : 0;
  }
  recomputeDayOfWeek();
  return *this;
}

void CalDateTime::recomputeDayOfWeek() {
  // The SYSTEMTIME weekday (0 = Sunday) of the date, as the platform's
  // conversions would give it; calWeekday counts from Monday.
  dayOfWeek_ = isPlatformDate(date_) ? narrow((calWeekday(date_) + 1) % 7) : 0;
}

std::int16_t CalDateTime::GetDate(CalDate& out) const {
  out = date_;
  // Only the flag decides, so a present date of year 0 still answers 0 here, while HasValidDate()
  // rejects it.
  return hasDate_ == 1 ? 0 : -1;
}

std::int16_t CalDateTime::GetTime(CalTime& out) const {
  out = time_;
  return hasTime_ == 1 ? 0 : -1;
}

std::int16_t CalDateTime::GetDateAndTime(CalDate& date, CalTime& time) const {
  // Both readers run before either result is tested, so both outputs are filled even when one part
  // is missing.
  std::int16_t d = GetDate(date);
  std::int16_t t = GetTime(time);
  return d == 0 && t == 0 ? 0 : -1;
}

std::int16_t CalDateTime::GetMinuteOfDay(std::int32_t& out) const {
  out = MinuteOfDay(time_);
  return hasTime_ == 1 ? 0 : -1;
}

std::int16_t CalDateTime::ToFileTime(FILETIME& out) const {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(date_.year);
  st.wMonth = static_cast<WORD>(date_.month);
  st.wDay = static_cast<WORD>(date_.day);
  st.wHour = static_cast<WORD>(time_.hour);
  st.wMinute = static_cast<WORD>(time_.minute);
  st.wSecond = static_cast<WORD>(time_.second);
  // Failure shows only as the zero FILETIME, not in the return value; IsNoDate relies on out being
  // set either way.
  if (!SystemTimeToFileTime(&st, &out)) out = FILETIME{0, 0};
  return 0;
}

std::int16_t CalDateTime::ToMinutesSince1601(std::int32_t* out) const {
  if (out != nullptr) *out = MinutesBetween(*this, CalDateTime(CalDate{1601, 1, 1}, CalTime{0, 0, 0}));
  return 0;
}

std::int16_t CalDateTime::SetFromFileTime(const FILETIME& fileTime) {
  SYSTEMTIME st{};
  FileTimeToSystemTime(&fileTime, &st);
  return SetFromSystemTime(st);
}

std::int16_t CalDateTime::SetFromSystemTime(const SYSTEMTIME& st) {
  date_ = CalDate{static_cast<std::int16_t>(st.wYear), static_cast<std::int16_t>(st.wMonth),
                  static_cast<std::int16_t>(st.wDay)};
  time_ = CalTime{static_cast<std::int16_t>(st.wHour), static_cast<std::int16_t>(st.wMinute),
                  static_cast<std::int16_t>(st.wSecond)};
  hasDate_ = 1;
  hasTime_ = 1;
  recomputeDayOfWeek();
  return 0;
}

// Counts from day number 1: 1500 minutes split into 01:00 and one carried day, giving day number
// 2, 1601-01-02 01:00.
std::int16_t CalDateTime::SetFromMinutesSince1601(std::int32_t minutes) {
  *this = AddMinutes(CalDateTime(CalDate{1601, 1, 1}, CalTime{0, 0, 0}), minutes);
  hasTime_ = 1;
  hasDate_ = HasValidDate() ? 1 : 0;
  return 0;
}

std::int16_t CalDateTime::SetDate(CalDate date) {
  date_ = date;
  hasDate_ = 1;
  recomputeDayOfWeek();
  return 0;
}

std::int16_t CalDateTime::SetTime(CalTime time) {
  time_ = time;
  hasTime_ = 1;
  return 0;
}

std::int16_t CalDateTime::SetYear(std::int16_t year) {
  date_.year = year;
  recomputeDayOfWeek();
  return 0;
}

// Changing members one at a time may pass through an unreal date: 31 January set to month 2 has
// weekday 0 until SetDay makes it real again.
std::int16_t CalDateTime::SetMonth(std::int16_t month) {
  date_.month = month;
  recomputeDayOfWeek();
  return 0;
}

std::int16_t CalDateTime::SetDay(std::int16_t day) {
  date_.day = day;
  recomputeDayOfWeek();
  return 0;
}

std::int16_t CalDateTime::SetHour(std::int16_t hour) {
  time_.hour = hour;
  return 0;
}

std::int16_t CalDateTime::SetMinute(std::int16_t minute) {
  time_.minute = minute;
  return 0;
}

std::int16_t CalDateTime::SetSecond(std::int16_t second) {
  time_.second = second;
  return 0;
}

std::int16_t CalDateTime::AddDays(std::int16_t n) {
  *this = AddMinutes(*this, static_cast<std::int32_t>(n) * 1440);
  return 0;
}

std::int16_t CalDateTime::AddMonths(std::int16_t n) {
  // Months counted from January of year 1, so the year carry falls out of the division. November
  // 2024 plus 3 gives 2023 * 12 + 10 + 3 = 24289, which is year 2025, month 2. The sum must not be
  // negative, because / and % round toward zero.
  std::int32_t m = (date_.year - 1) * 12 + (date_.month - 1) + n;
  date_.year = narrow(m / 12 + 1);
  date_.month = narrow(m % 12 + 1);
  recomputeDayOfWeek();
  return 0;
}

// ---- Day numbers and minutes -------------------------------------------------------

int IsLeapYearInRange(std::uint32_t year) {
  if (year < 1601 || year > 4500) return 0;
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 1 : 0;
}

std::uint32_t DayNumber(CalDate date) {
  // Unsigned on purpose: years before 1601 wrap rather than overflow.
  const std::uint32_t year = static_cast<std::uint32_t>(static_cast<std::int32_t>(date.year));
  // Whole years first. For 1604-03-01 the offset is 3, giving 1095 days; January and February add
  // 31 + 29 and the day adds 1, so the result is 1156.
  std::uint32_t days = daysBeforeYearOffset(year - 1601);
  // Months 1 to month - 1; a month above 12 counts all twelve.
  const int month = std::clamp<int>(date.month, 0, 13);
  for (int m = 1; m < month; ++m) days += static_cast<std::uint32_t>(monthLengthInRange(year, m));
  // The day is added unchecked, so an overlong day runs into the next month: 31 February 2023 has
  // the number of 3 March, and AddMinutes with 0 minutes returns that date.
  return days + static_cast<std::uint32_t>(static_cast<std::int32_t>(date.day));
}

void DateFromDayNumber(std::uint32_t dayNumber, CalDate& out) {
  // Dividing by the longest year length gives a first guess that is not past the true year, so the
  // loop below only has to step forward.
  std::uint32_t year = dayNumber / 366 + 1601;
  // Strictly greater, because the remainder counts from 1: 365 is still 31 December of a common
  // year, and 366 moves on to 1 January.
  while (dayNumber - daysBeforeYearOffset(year - 1601) > 365u + static_cast<std::uint32_t>(IsLeapYearInRange(year))) {
    ++year;
  }
  std::uint32_t r = dayNumber - daysBeforeYearOffset(year - 1601);
  int month = 1;
  while (month < 12) {
    const std::uint32_t length = static_cast<std::uint32_t>(monthLengthInRange(year, month));
    // Equality stays in this month, as r is a 1-based day. Day number 1156 leaves 61 in 1604;
    // taking off 31 and 29 leaves 1, which is 1 March.
    if (length >= r) break;
    r -= length;
    ++month;
  }
  out = CalDate{static_cast<std::int16_t>(year), static_cast<std::int16_t>(month), static_cast<std::int16_t>(r)};
}

std::int32_t MinuteOfDay(CalTime time) { return time.hour * 60 + time.minute; }

std::int32_t MinutesToTime(std::int32_t minutes, CalTime& out) {
  return static_cast<std::int32_t>(splitMinutes(minutes, out));
}

CalDateTime AddMinutes(CalDateTime v, std::int32_t minutes) {
  CalTime time{};
  // Widened before adding, since a minute of day plus a large int32 offset may not fit 32 bits.
  const std::int64_t carry = splitMinutes(static_cast<std::int64_t>(MinuteOfDay(v.Time())) + minutes, time);
  CalDate date{};
  // A negative carry works through unsigned wraparound: adding -1 as 0xFFFFFFFF lowers the day
  // number by one.
  DateFromDayNumber(DayNumber(v.Date()) + static_cast<std::uint32_t>(carry), date);
  return CalDateTime(date, time);
}

CalDateTime SubtractMinutes(CalDateTime v, std::int32_t minutes) {
  // Negated in 64 bits: -INT32_MIN does not fit an int32.
  const std::int64_t back = -static_cast<std::int64_t>(minutes);
  if (back > std::numeric_limits<std::int32_t>::max()) {
    // The one offset that does not fit, 2147483648, is applied as 2147483647 and then 1. Nothing
    // is lost between the steps, as both work in whole minutes.
    return AddMinutes(AddMinutes(v, std::numeric_limits<std::int32_t>::max()), 1);
  }
  return AddMinutes(v, static_cast<std::int32_t>(back));
}

std::int32_t MinutesBetween(CalDateTime a, CalDateTime b) {
  // The unsigned difference is reread as signed, so an earlier a gives negative days: 5 - 7
  // becomes -2.
  const std::int64_t days = static_cast<std::int64_t>(static_cast<std::int32_t>(DayNumber(a.Date()) - DayNumber(b.Date())));
  // From 1601-01-01 23:50 to 1601-01-02 00:10 this is 1440 + 10 - 1430 = 20. The int32 result
  // holds spans up to roughly 4083 years.
  return static_cast<std::int32_t>(days * kMinutesPerDay + MinuteOfDay(a.Time()) - MinuteOfDay(b.Time()));
}

namespace {

// The six members in comparison order.
void membersOf(const CalDateTime& v, std::int16_t out[6]) {
  // The largest unit must come first, because compareMoments stops at the first difference.
  out[0] = v.Year();
  out[1] = v.Month();
  out[2] = v.Day();
  out[3] = v.Hour();
  out[4] = v.Minute();
  out[5] = v.Second();
}

// Negative, 0 or positive as a is before, at or after b.
int compareMoments(const CalDateTime& a, const CalDateTime& b) {
  std::int16_t x[6], y[6];
  membersOf(a, x);
  membersOf(b, y);
  for (int i = 0; i < 6; ++i) {
    // Members are compared as stored, without normalising: 31 February sorts before 1 March,
    // although the day arithmetic places it after.
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

int IsLater(CalDateTime a, CalDateTime b) { return compareMoments(a, b) > 0 ? 1 : 0; }
int IsEarlier(CalDateTime a, CalDateTime b) { return compareMoments(a, b) < 0 ? 1 : 0; }
int IsSameMoment(CalDateTime a, CalDateTime b) { return compareMoments(a, b) == 0 ? 1 : 0; }

void AddDaysToFileTime(FILETIME& fileTime, std::int32_t days) {
  // Two's-complement addition of the signed product, as unsigned arithmetic.
  const std::uint64_t delta = static_cast<std::uint64_t>(static_cast<std::int64_t>(days) * kFileTimeTicksPerDay);
  // Going through one 64-bit count carries between the two halves of the FILETIME; a negative
  // delta wraps modulo 2^64 and so subtracts.
  fileTime = TicksToFileTime(FileTimeToTicks(fileTime) + delta);
}
