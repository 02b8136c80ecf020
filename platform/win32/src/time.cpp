// SYSTEMTIME and FILETIME, the clock, and the one day-number conversion of
// the layer (days since 1601-01-01, proleptic Gregorian). Every other
// conversion between readings and tick counts goes through here.
//
// FILETIME: 64-bit count of 100 ns ticks since 1601-01-01 00:00 UTC,
// dwLowDateTime = low 32 bits, dwHighDateTime = high 32 bits.
#include <time.h>

#include <mutex>

#include "internal.h"
#include "win32/hosting.h"

namespace win32 {
namespace {

// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 134'774;
constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;
// Largest tick count with bit 63 clear, so it also fits a signed 64-bit integer.
// FileTimeToSystemTime rejects anything above it, while GetSystemTime and GetLocalTime use it as a
// mask.
constexpr std::uint64_t kMaxTicks = 0x7FFF'FFFF'FFFF'FFFFull;

// Guards clockSource. It is held only while the source is copied or replaced, not while a source
// runs.
std::mutex clockMutex;
ClockSource clockSource;  // empty = system clock

FILETIME systemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // At the Unix epoch tv_sec is 0, which gives 134774 * 86400 = 11644473600 seconds since 1601.
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kUnixEpochDay * detail::kSecondsPerDay;
  return detail::fileTimeOf(static_cast<std::uint64_t>(seconds * detail::kTicksPerSecond + ts.tv_nsec / 100));
}

// Month is tested before daysInMonth supplies the upper limit for the day, so 29 February 1900 is
// refused and 29 February 2000 passes. wDayOfWeek is not looked at.
bool validReading(const SYSTEMTIME& st) {
  return st.wYear >= kMinYear && st.wYear <= kMaxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= detail::daysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 &&
         st.wSecond < 60 && st.wMilliseconds < 1000;
}

}  // namespace

void setClock(std::optional<FILETIME> fixedUtcNow) {
  if (fixedUtcNow) {
    const FILETIME fixed = *fixedUtcNow;
    // The lambda holds its own copy, so the clock stands still at this value until the next
    // setClock or setClockSource.
    setClockSource([fixed] { return fixed; });
  } else {
    setClockSource({});
  }
}

void setClockSource(ClockSource source) {
  std::lock_guard lock(clockMutex);
  clockSource = std::move(source);
}

namespace detail {

std::uint64_t ticksOf(const FILETIME& ft) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

FILETIME fileTimeOf(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

FILETIME utcNow() {
  ClockSource source;
  {
    std::lock_guard lock(clockMutex);
    // The source is copied under the lock and called after it is dropped, so a source that itself
    // calls setClock does not deadlock. A thread that has already made its copy may still use the
    // old source after a replacement.
    source = clockSource;
  }
  return source ? source() : systemNow();
}

// Days since 1970-01-01 of a civil date, shifted to 1601 (after H. Hinnant's
// days_from_civil: eras of 400 years, years starting in March).
std::int64_t dayNumber(int year, int month, int day) {
  // January and February count as months of the previous year, which puts the leap day at the very
  // end of a year.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m, with March as 0: April gives 155 / 5 =
  // 31. For 1601-01-01, y is 1600, era 4, yoe 0 and doy 306, so the result is 584388 + 306 -
  // 719468 + 134774 = 0.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468 + kUnixEpochDay;
}

void civilFromDayNumber(std::int64_t days, int* year, int* month, int* day) {
  const std::int64_t z = days - kUnixEpochDay + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // The terms take out leap days before dividing by 365. The last one matters only on the final
  // day of an era: doe 146096 gives 145999 / 365 = 399, where without it the year would come out
  // as 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of dayNumber: doy 306 gives 1532 / 153 = 10, which is January, and
  // the day becomes 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

int weekdayOfDayNumber(std::int64_t days) {
  // 1601-01-01 was a Monday.
  const std::int64_t w = (days + 1) % 7;
  // The remainder keeps the sign of its operand: day -2 gives -1, raised to 6, a Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int daysInMonth(int year, int month) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kLengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Does no range check. The callers here keep ticks within kMaxTicks, for which the year is at most
// 30828 and fits a WORD.
void systemTimeFromTicks(std::uint64_t ticks, SYSTEMTIME* st) {
  const std::uint64_t ticksPerDay = static_cast<std::uint64_t>(kSecondsPerDay * kTicksPerSecond);
  const auto days = static_cast<std::int64_t>(ticks / ticksPerDay);
  const std::uint64_t inDay = ticks % ticksPerDay;
  int y = 0, m = 0, d = 0;
  civilFromDayNumber(days, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>(weekdayOfDayNumber(days));
  const std::uint64_t seconds = inDay / kTicksPerSecond;
  st->wHour = static_cast<WORD>(seconds / 3600);
  st->wMinute = static_cast<WORD>(seconds / 60 % 60);
  st->wSecond = static_cast<WORD>(seconds % 60);
  // Rounds down to whole milliseconds of 10000 ticks, so 2345678 ticks into a second read as 234,
  // and a round trip through SYSTEMTIME loses the rest.
  st->wMilliseconds = static_cast<WORD>(inDay % kTicksPerSecond / 10'000);
}

}  // namespace detail
}  // namespace win32

using namespace win32;

extern "C" {

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime || !validReading(*lpSystemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  const std::int64_t days = detail::dayNumber(st.wYear, st.wMonth, st.wDay);
  // days is 64-bit, so the whole sum is too. Even the last millisecond of year 30827 stays below
  // kMaxTicks, so FileTimeToSystemTime accepts every result.
  const std::int64_t seconds = days * detail::kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  *lpFileTime =
      detail::fileTimeOf(static_cast<std::uint64_t>(seconds * detail::kTicksPerSecond + st.wMilliseconds * 10'000));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || detail::ticksOf(*lpFileTime) > kMaxTicks) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  detail::systemTimeFromTicks(detail::ticksOf(*lpFileTime), lpSystemTime);
  return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = detail::utcNow();
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  // This call cannot report failure, so bit 63 is masked off where FileTimeToSystemTime would
  // return an error.
  detail::systemTimeFromTicks(detail::ticksOf(detail::utcNow()) & kMaxTicks, lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  const std::uint64_t utc = detail::ticksOf(detail::utcNow()) & kMaxTicks;
  TIME_ZONE_INFORMATION tz{};
  // The result can be ignored, since currentZone fills tz with UTC when the zone cannot be read.
  detail::currentZone(&tz);
  const std::int64_t local =
      static_cast<std::int64_t>(utc) + detail::localOffsetMinutes(tz, utc) * detail::kTicksPerMinute;
  // West of UTC, a clock in the first hours of 1601 gives a negative local count; it is held at
  // 1601-01-01 00:00 instead of wrapping to a huge unsigned value.
  detail::systemTimeFromTicks(local < 0 ? 0 : static_cast<std::uint64_t>(local), lpSystemTime);
}

}  // extern "C"
