// The machine's zone in the Windows rule form, from the system tz database.
//
// Sources, in order: the zone of win32::setTimeZone, TZ, /etc/localtime.
// A zone is a TZif file (a name under TZDIR or /usr/share/zoneinfo, or an
// absolute path) or a POSIX rule. Of a TZif file only the footer rule of
// version 2+ is used: it gives the current rules. Without one, the type of
// the last transition gives a zone without daylight time.
//
// TZif file (RFC 8536), all integers big-endian:
//   header  := "TZif" version:1 unused:15 isutcnt:4 isstdcnt:4 leapcnt:4
//              timecnt:4 typecnt:4 charcnt:4
//   data(n) := times:n*timecnt indices:timecnt types:6*typecnt chars:charcnt
//              leaps:(n+4)*leapcnt isstd:isstdcnt isut:isutcnt
//   file    := header data(4) [header data(8) "\n" footer "\n"]   (version >= '2')
//   type    := utoff:int32 (seconds east of UTC) isdst:1 abbrind:1
//
// POSIX rule:
//   rule   := std offset [dst [offset] [',' date ['/' time] ',' date ['/' time]]]
//   name   := alpha{3,} | '<' [A-Za-z0-9+-]+ '>'
//   offset := [+-]hh[:mm[:ss]]    seconds to add to local time to get UTC;
//                                 dst defaults to std - 1 hour
//   date   := 'J' n (1..365, 29 February never counted) | n (0..365)
//           | 'M' m '.' w '.' d   (month 1..12, week 1..5 with 5 = last,
//                                  weekday 0..6 with 0 = Sunday)
//   time   := [+-]hh[:mm[:ss]]    local time then in force, -167..167 hours,
//                                 default 02:00:00
//   Without dates a dst zone follows the US rule M3.2.0,M11.1.0.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal.h"
#include "win32/hosting.h"

namespace win32 {
namespace {

constexpr long kHour = 3600;
constexpr long kDay = 86'400;

struct PosixDate {
  enum Kind { JulianNoLeap, ZeroBased, MonthWeekDay } kind = MonthWeekDay;
  int day = 0;      // JulianNoLeap 1..365, ZeroBased 0..365
  int month = 0;    // MonthWeekDay
  int week = 0;     // 1..5, 5 = last
  int weekday = 0;  // 0 = Sunday
  long seconds = 2 * kHour;
};

struct PosixZone {
  std::string stdName;
  std::string dstName;
  long stdOffset = 0;  // seconds, UTC = local + offset
  long dstOffset = 0;
  bool hasDst = false;
  PosixDate start;  // daylight time begins, in local standard time
  PosixDate end;    // daylight time ends, in local daylight time
};

// ---- POSIX rule parser ----------------------------------------------------------

class RuleParser {
 public:
  explicit RuleParser(std::string_view text) : s_(text) {}

  bool parse(PosixZone* z) {
    if (!name(&z->stdName) || !offset(&z->stdOffset, 24)) return false;
    if (atEnd()) return true;
    z->hasDst = true;
    if (!name(&z->dstName)) return false;
    z->dstOffset = z->stdOffset - kHour;
    if (!atEnd() && peek() != ',' && !offset(&z->dstOffset, 24)) return false;
    if (atEnd()) {
      // A daylight zone without dates keeps the US rule.
      z->start = PosixDate{PosixDate::MonthWeekDay, 0, 3, 2, 0, 2 * kHour};
      z->end = PosixDate{PosixDate::MonthWeekDay, 0, 11, 1, 0, 2 * kHour};
      return true;
    }
    return take(',') && date(&z->start) && take(',') && date(&z->end) && atEnd();
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  static bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool name(std::string* out) {
    const std::size_t from = pos_;
    if (take('<')) {
      while (!atEnd() && (isAlpha(peek()) || isDigit(peek()) || peek() == '+' || peek() == '-')) ++pos_;
      if (pos_ == from + 1 || !take('>')) return false;
      *out = std::string(s_.substr(from + 1, pos_ - from - 2));
      return true;
    }
    while (isAlpha(peek())) ++pos_;
    if (pos_ - from < 3) return false;
    *out = std::string(s_.substr(from, pos_ - from));
    return true;
  }

  bool number(int maxValue, int* out) {
    if (!isDigit(peek())) return false;
    int v = 0;
    while (isDigit(peek())) {
      v = v * 10 + (s_[pos_++] - '0');
      if (v > maxValue) return false;
    }
    *out = v;
    return true;
  }

  // [+-]hh[:mm[:ss]] in seconds.
  bool offset(long* out, int maxHours) {
    long sign = 1;
    if (take('-')) sign = -1;
    else take('+');
    int h = 0, m = 0, sec = 0;
    if (!number(maxHours, &h)) return false;
    if (take(':') && (!number(59, &m) || (take(':') && !number(59, &sec)))) return false;
    *out = sign * (h * kHour + m * 60L + sec);
    return true;
  }

  bool date(PosixDate* d) {
    if (take('J')) {
      d->kind = PosixDate::JulianNoLeap;
      if (!number(365, &d->day) || d->day < 1) return false;
    } else if (take('M')) {
      d->kind = PosixDate::MonthWeekDay;
      if (!number(12, &d->month) || d->month < 1 || !take('.') || !number(5, &d->week) || d->week < 1 ||
          !take('.') || !number(6, &d->weekday))
        return false;
    } else {
      d->kind = PosixDate::ZeroBased;
      if (!number(365, &d->day)) return false;
    }
    d->seconds = 2 * kHour;
    return !take('/') || offset(&d->seconds, 167);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- TZif reader ------------------------------------------------------------------

class Bytes {
 public:
  explicit Bytes(const std::string& data) : d_(data) {}
  bool has(std::size_t at, std::size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  std::uint32_t u32(std::size_t at) const {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d_[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  }
  unsigned char u8(std::size_t at) const { return static_cast<unsigned char>(d_[at]); }
  const std::string& str() const { return d_; }

 private:
  const std::string& d_;
};

struct TzifHeader {
  std::size_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
  std::size_t dataSize(std::size_t timeSize) const {
    return timecnt * timeSize + timecnt + typecnt * 6 + charcnt + leapcnt * (timeSize + 4) + isstdcnt + isutcnt;
  }
};

constexpr std::size_t kTzifHeaderSize = 44;
constexpr std::size_t kMaxCount = 1 << 20;  // far above any real zone; bounds the arithmetic

bool readHeader(const Bytes& b, std::size_t at, TzifHeader* h, char* version) {
  if (!b.has(at, kTzifHeaderSize) || b.str().compare(at, 4, "TZif") != 0) return false;
  *version = static_cast<char>(b.u8(at + 4));
  std::size_t* fields[] = {&h->isutcnt, &h->isstdcnt, &h->leapcnt, &h->timecnt, &h->typecnt, &h->charcnt};
  for (std::size_t i = 0; i < 6; ++i) {
    *fields[i] = b.u32(at + 20 + 4 * i);
    if (*fields[i] > kMaxCount) return false;
  }
  return h->typecnt > 0;
}

// Zone without daylight time from the type of the last transition of a data block.
bool zoneFromLastType(const Bytes& b, std::size_t at, const TzifHeader& h, std::size_t timeSize, PosixZone* z) {
  if (!b.has(at, h.dataSize(timeSize))) return false;
  const std::size_t indices = at + h.timecnt * timeSize;
  const std::size_t types = indices + h.timecnt;
  const std::size_t chars = types + h.typecnt * 6;
  const std::size_t type = h.timecnt > 0 ? b.u8(indices + h.timecnt - 1) : 0;
  if (type >= h.typecnt) return false;
  const auto utoff = static_cast<std::int32_t>(b.u32(types + type * 6));
  const std::size_t abbr = b.u8(types + type * 6 + 5);
  z->stdOffset = -static_cast<long>(utoff);
  z->hasDst = false;
  z->stdName.clear();
  for (std::size_t i = abbr; i < h.charcnt && b.str()[chars + i] != '\0'; ++i) z->stdName += b.str()[chars + i];
  return true;
}

bool zoneFromTzif(const std::string& data, PosixZone* z) {
  const Bytes b(data);
  TzifHeader h1{};
  char version = 0;
  if (!readHeader(b, 0, &h1, &version)) return false;
  const std::size_t second = kTzifHeaderSize + h1.dataSize(4);
  if (version < '2') return zoneFromLastType(b, kTzifHeaderSize, h1, 4, z);
  TzifHeader h2{};
  char version2 = 0;
  if (!b.has(second, 0) || !readHeader(b, second, &h2, &version2)) return false;
  const std::size_t data2 = second + kTzifHeaderSize;
  const std::size_t footer = data2 + h2.dataSize(8);
  if (b.has(footer, 1) && data[footer] == '\n') {
    const auto close = data.find('\n', footer + 1);
    if (close != std::string::npos && close > footer + 1) {
      PosixZone parsed;
      if (RuleParser(std::string_view(data).substr(footer + 1, close - footer - 1)).parse(&parsed)) {
        *z = parsed;
        return true;
      }
    }
  }
  return zoneFromLastType(b, data2, h2, 8, z);
}

bool readSmallFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return in.good() || in.eof();
}

// A zone name that may be looked up as a file: no "..", no odd characters.
bool plausibleZoneName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '-' || c == '+' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string zoneFilePath(const std::string& spec) {
  if (spec[0] == '/') return spec;
  if (!plausibleZoneName(spec)) return {};
  const char* tzdir = std::getenv("TZDIR");
  for (const std::string& dir : {std::string(tzdir && *tzdir ? tzdir : ""), std::string("/usr/share/zoneinfo")}) {
    if (dir.empty()) continue;
    const std::string path = dir + "/" + spec;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return {};
}

// Reads a zone: name, TZif path or POSIX rule; "" is UTC.
bool loadZone(std::string spec, PosixZone* z) {
  if (!spec.empty() && spec[0] == ':') spec.erase(0, 1);
  if (spec.empty()) {
    *z = PosixZone{"UTC", "", 0, 0, false, {}, {}};
    return true;
  }
  if (const std::string path = zoneFilePath(spec); !path.empty()) {
    std::string data;
    return readSmallFile(path, &data) && zoneFromTzif(data, z);
  }
  if (spec[0] == '/') return false;
  PosixZone parsed;
  if (!RuleParser(spec).parse(&parsed)) return false;
  *z = parsed;
  return true;
}

// ---- Conversion to the Windows form ---------------------------------------------

void copyName(const std::string& name, WCHAR (&out)[32]) {
  std::memset(out, 0, sizeof out);
  for (std::size_t i = 0; i < name.size() && i < 31; ++i) out[i] = static_cast<unsigned char>(name[i]);
}

long floorDiv(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

void setTimeOfDay(SYSTEMTIME* st, long secondsInDay) {
  st->wHour = static_cast<WORD>(secondsInDay / kHour);
  st->wMinute = static_cast<WORD>(secondsInDay / 60 % 60);
  st->wSecond = static_cast<WORD>(secondsInDay % 60);
  st->wMilliseconds = 0;
}

int currentLocalYear(long offsetSeconds) {
  const auto ticks = static_cast<std::int64_t>(detail::ticksOf(detail::utcNow())) -
                     static_cast<std::int64_t>(offsetSeconds) * detail::kTicksPerSecond;
  SYSTEMTIME st{};
  detail::systemTimeFromTicks(static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks), &st);
  return st.wYear;
}

// The Windows form of a transition. Times outside 0-23 h move the day: a
// "Sunday at -1:00" becomes "Saturday at 23:00" of the same occurrence, which
// is exact except when the shift leaves the month's pattern (the Saturday
// before the last Sunday is the last Saturday unless the month ends on a
// Saturday). Julian days, which Windows has no rule for, become an absolute
// date in the current year.
SYSTEMTIME transitionDate(const PosixDate& d, int year) {
  SYSTEMTIME st{};
  const long dayShift = floorDiv(d.seconds, kDay);
  setTimeOfDay(&st, d.seconds - dayShift * kDay);
  if (d.kind == PosixDate::MonthWeekDay) {
    st.wYear = 0;
    st.wMonth = static_cast<WORD>(d.month);
    st.wDayOfWeek = static_cast<WORD>(((d.weekday + dayShift) % 7 + 7) % 7);
    long week = d.week == 5 ? 5 : d.week + dayShift / 7;
    st.wDay = static_cast<WORD>(week < 1 ? 1 : week > 5 ? 5 : week);
    return st;
  }
  const bool leap = detail::daysInMonth(year, 2) == 29;
  long index = d.kind == PosixDate::JulianNoLeap ? d.day - 1 + (leap && d.day >= 60 ? 1 : 0)
                                                 : (d.day > 364 && !leap ? 364 : d.day);
  const std::int64_t day = detail::dayNumber(year, 1, 1) + index + dayShift;
  int y = 0, m = 0, dd = 0;
  detail::civilFromDayNumber(day, &y, &m, &dd);
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(dd);
  st.wDayOfWeek = static_cast<WORD>(detail::weekdayOfDayNumber(day));
  return st;
}

bool isYearStart(const PosixDate& d) {
  return d.kind != PosixDate::MonthWeekDay && d.seconds <= 0 && (d.kind == PosixDate::ZeroBased ? d.day == 0 : d.day == 1);
}

bool isYearEnd(const PosixDate& d, long daylightShift) {
  return d.kind != PosixDate::MonthWeekDay && d.day >= 365 - (d.kind == PosixDate::ZeroBased ? 1 : 0) &&
         d.seconds >= kDay + daylightShift;
}

void toWindows(PosixZone z, TIME_ZONE_INFORMATION* out) {
  TIME_ZONE_INFORMATION tz{};
  if (z.hasDst && z.dstOffset == z.stdOffset) z.hasDst = false;
  if (z.hasDst && isYearStart(z.start) && isYearEnd(z.end, z.stdOffset - z.dstOffset)) {
    // Daylight time all year round ("EST5EDT,0/0,J365/25"): a fixed zone.
    z = PosixZone{z.dstName, "", z.dstOffset, 0, false, {}, {}};
  }
  if (z.hasDst && z.dstOffset > z.stdOffset) {
    // Negative daylight saving (Europe/Dublin "IST-1GMT0,M10.5.0,M3.5.0/1"):
    // Windows knows only daylight ahead of standard, so the winter time is
    // the standard one. The end time is in the old daylight time, which is
    // the new standard time, so the dates swap as they are.
    std::swap(z.stdName, z.dstName);
    std::swap(z.stdOffset, z.dstOffset);
    std::swap(z.start, z.end);
  }
  tz.Bias = static_cast<LONG>(z.stdOffset / 60);
  tz.StandardBias = 0;
  copyName(z.stdName, tz.StandardName);
  copyName(z.dstName, tz.DaylightName);
  if (z.hasDst) {
    const int year = currentLocalYear(z.stdOffset);
    tz.DaylightBias = static_cast<LONG>((z.dstOffset - z.stdOffset) / 60);
    tz.DaylightDate = transitionDate(z.start, year);
    tz.StandardDate = transitionDate(z.end, year);
  }
  *out = tz;
}

// ---- The zone in use ----------------------------------------------------------------

std::mutex zoneMutex;
std::optional<std::string> zoneOverride;

struct CachedZone {
  std::string spec;
  TIME_ZONE_INFORMATION tz{};
  bool valid = false;
  bool read = false;
  int year = 0;  // Julian rules are dated in this year
};
CachedZone cache;

// Transition moment of a rule in a year, as local ticks.
std::int64_t transitionLocalTicks(const SYSTEMTIME& rule, int year) {
  std::int64_t day;
  if (rule.wYear != 0) {
    day = detail::dayNumber(rule.wYear, rule.wMonth, rule.wDay);
  } else {
    const std::int64_t first = detail::dayNumber(year, rule.wMonth, 1);
    const int len = detail::daysInMonth(year, rule.wMonth);
    int dom = 1 + (rule.wDayOfWeek - detail::weekdayOfDayNumber(first) + 7) % 7 + (rule.wDay - 1) * 7;
    while (dom > len) dom -= 7;
    day = first + dom - 1;
  }
  return (day * detail::kSecondsPerDay + rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond) *
         detail::kTicksPerSecond;
}

bool validRule(const SYSTEMTIME& r) {
  return r.wMonth >= 1 && r.wMonth <= 12 && r.wHour < 24 && r.wMinute < 60 && r.wSecond < 60 &&
         (r.wYear != 0 ? r.wDay >= 1 && r.wDay <= detail::daysInMonth(r.wYear, r.wMonth)
                       : r.wDay >= 1 && r.wDay <= 5 && r.wDayOfWeek <= 6);
}

}  // namespace

void setTimeZone(std::optional<std::string> zone) {
  std::lock_guard lock(zoneMutex);
  zoneOverride = std::move(zone);
}

bool timeZoneFromPosixRule(const std::string& rule, TIME_ZONE_INFORMATION* out) {
  PosixZone z;
  if (!out || !RuleParser(rule).parse(&z)) return false;
  toWindows(z, out);
  return true;
}

bool timeZoneFromName(const std::string& zone, TIME_ZONE_INFORMATION* out) {
  PosixZone z;
  if (!out || !loadZone(zone, &z)) return false;
  toWindows(z, out);
  return true;
}

namespace detail {

bool currentZone(TIME_ZONE_INFORMATION* out) {
  // The zone is read outside the lock: reading it asks the clock, whose
  // source is the caller's code.
  const int year = currentLocalYear(0);
  std::string spec;
  {
    std::lock_guard lock(zoneMutex);
    if (zoneOverride) {
      spec = *zoneOverride;
    } else if (const char* tz = std::getenv("TZ")) {
      spec = tz;
    } else {
      spec = "/etc/localtime";
    }
    if (cache.valid && cache.spec == spec && cache.year == year) {
      *out = cache.tz;
      return cache.read;
    }
  }
  CachedZone fresh;
  fresh.spec = spec;
  fresh.year = year;
  fresh.valid = true;
  fresh.read = timeZoneFromName(spec, &fresh.tz);
  if (!fresh.read) {
    // An unreadable zone is UTC, as the C library takes it.
    fresh.tz = TIME_ZONE_INFORMATION{};
    copyName("UTC", fresh.tz.StandardName);
  }
  std::lock_guard lock(zoneMutex);
  cache = fresh;
  *out = fresh.tz;
  return fresh.read;
}

bool inDaylightTime(const TIME_ZONE_INFORMATION& tz, std::uint64_t utcTicks) {
  if (tz.DaylightDate.wMonth == 0 || tz.StandardDate.wMonth == 0 || !validRule(tz.DaylightDate) ||
      !validRule(tz.StandardDate))
    return false;
  const auto utc = static_cast<std::int64_t>(utcTicks);
  const std::int64_t standardLocal = utc - static_cast<std::int64_t>(tz.Bias + tz.StandardBias) * kTicksPerMinute;
  SYSTEMTIME st{};
  systemTimeFromTicks(static_cast<std::uint64_t>(standardLocal < 0 ? 0 : standardLocal), &st);
  const std::int64_t start =
      transitionLocalTicks(tz.DaylightDate, st.wYear) + static_cast<std::int64_t>(tz.Bias + tz.StandardBias) * kTicksPerMinute;
  const std::int64_t end =
      transitionLocalTicks(tz.StandardDate, st.wYear) + static_cast<std::int64_t>(tz.Bias + tz.DaylightBias) * kTicksPerMinute;
  return start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
}

std::int64_t localOffsetMinutes(const TIME_ZONE_INFORMATION& tz, std::uint64_t utcTicks) {
  return -static_cast<std::int64_t>(tz.Bias) - (inDaylightTime(tz, utcTicks) ? tz.DaylightBias : tz.StandardBias);
}

}  // namespace detail
}  // namespace win32

extern "C" DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation) {
  using namespace win32;
  if (!lpTimeZoneInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  detail::currentZone(lpTimeZoneInformation);
  if (lpTimeZoneInformation->DaylightDate.wMonth == 0) return TIME_ZONE_ID_UNKNOWN;
  return detail::inDaylightTime(*lpTimeZoneInformation, detail::ticksOf(detail::utcNow()))
             ? TIME_ZONE_ID_DAYLIGHT
             : TIME_ZONE_ID_STANDARD;
}
