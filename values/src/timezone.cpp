// UTC/local conversion under a TIME_ZONE_INFORMATION and the no-date value.
//
// Both directions decide daylight time by comparing a reading with the
// year's transition moments. Local to UTC compares the local reading with
// them as they are given. UTC to local first forms the UTC reading less Bias,
// which is a standard-time reading without StandardBias; it is compared with
// the transition moments brought to the same footing (the daylight start, a
// standard-time reading, plus StandardBias; the daylight end, a daylight-time
// reading, plus DaylightBias). Compared unconverted, the hour after daylight
// time ends would still count as daylight time and come out an hour late.
#include "values/timezone.h"

#include <algorithm>
#include <limits>

namespace {

std::int32_t clampMinutes(std::int64_t m) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(m, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool hasDaylightTime(const TIME_ZONE_INFORMATION& zone) { return zone.DaylightDate.wMonth != 0; }

// Whether reading t lies in daylight time, given the year's daylight start D
// and end S on t's footing. Daylight time inside the year: strictly between
// D and S. Daylight time across the new year: up to S or from D on.
bool inDaylightTime(const CalDateTime& t, const CalDateTime& d, const CalDateTime& s) {
  if (IsEarlier(d, s)) return IsLater(t, d) && IsEarlier(t, s);
  return !IsLater(t, s) || !IsEarlier(t, d);
}

// Sunday-based weekday (SYSTEMTIME convention) of a date.
int sundayWeekday(const CalDate& d) { return (calWeekday(d) + 1) % 7; }

}  // namespace

SYSTEMTIME TransitionDate(const SYSTEMTIME& rule, std::int16_t year) {
  if (rule.wYear != 0) return rule;
  CalDate d{year, static_cast<std::int16_t>(rule.wMonth), 1};
  if (rule.wDay == 5) {  // from the first of the following month, then one week back
    if (d.month == 12) {
      d.month = 1;
      d.year = static_cast<std::int16_t>(std::min<int>(d.year + 1, std::numeric_limits<std::int16_t>::max()));
    } else {
      ++d.month;
    }
  }
  const int have = sundayWeekday(d);
  const int want = rule.wDayOfWeek;
  if (want != have) calAddDays(&d, want > have ? want - have : want - have + 7);
  if (rule.wDay == 5) {
    calAddDays(&d, -7);
  } else if (rule.wDay != 1) {
    calAddDays(&d, (rule.wDay - 1) * 7);
  }
  SYSTEMTIME result = rule;  // the rule's time of day throughout
  result.wYear = static_cast<WORD>(d.year);
  result.wMonth = static_cast<WORD>(d.month);
  result.wDay = static_cast<WORD>(d.day);
  result.wDayOfWeek = static_cast<WORD>(sundayWeekday(d));
  return result;
}

std::int16_t TransitionMoments(const TIME_ZONE_INFORMATION& zone, std::int16_t year, CalDateTime& daylightStart,
                               CalDateTime& standardStart) {
  daylightStart.SetFromSystemTime(TransitionDate(zone.DaylightDate, year));
  standardStart.SetFromSystemTime(TransitionDate(zone.StandardDate, year));
  return 0;
}

std::int16_t LocalToUtc(const TIME_ZONE_INFORMATION& zone, FILETIME& out, CalDateTime& local) {
  std::int64_t offset = static_cast<std::int64_t>(zone.Bias) + zone.StandardBias;
  if (hasDaylightTime(zone)) {
    CalDateTime daylightStart, standardStart;
    TransitionMoments(zone, local.Year(), daylightStart, standardStart);
    if (inDaylightTime(local, daylightStart, standardStart)) {
      offset = static_cast<std::int64_t>(zone.Bias) + zone.DaylightBias;
    }
  }
  local = AddMinutes(local, clampMinutes(offset));
  local.ToFileTime(out);
  return 0;
}

std::int16_t UtcToLocal(const TIME_ZONE_INFORMATION& zone, CalDateTime& out, const FILETIME& utc) {
  out.SetFromFileTime(utc);
  const std::int16_t utcYear = out.Year();
  out = SubtractMinutes(out, zone.Bias);
  bool daylight = false;
  if (hasDaylightTime(zone)) {
    CalDateTime daylightStart, standardStart;
    TransitionMoments(zone, utcYear, daylightStart, standardStart);
    daylight = inDaylightTime(out, AddMinutes(daylightStart, zone.StandardBias),
                              AddMinutes(standardStart, zone.DaylightBias));
  }
  out = SubtractMinutes(out, daylight ? zone.DaylightBias : zone.StandardBias);
  return 0;
}

std::int16_t SetNoDate(CalDateTime& v) {
  v.SetYear(kNoDateDate.year);
  v.SetMonth(kNoDateDate.month);
  v.SetDay(kNoDateDate.day);
  return v.SetTime(kNoDateTime);
}

int IsNoDate(const CalDateTime& v) {
  FILETIME ft{};
  v.ToFileTime(ft);
  if (FileTimeToTicks(ft) == kNoDateFileTime) return 1;
  return v.Year() == 1601 && v.Month() < 4 ? 1 : 0;
}
