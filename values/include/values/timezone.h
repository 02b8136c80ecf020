// Conversion between the store's UTC file times and local CalDateTime values
// under a TIME_ZONE_INFORMATION, and the converter's no-date value. The
// appointment record calls these with its own copy of the machine's zone
// (read at initialisation; with DisableAutoDaylightTimeSet its DaylightBias
// equals its StandardBias, so one offset holds all year). Pure computations:
// nothing is owned, nothing fails.
//
// Zone rules: UTC = local + Bias + StandardBias (or DaylightBias), minutes.
// DaylightDate is the local standard-time moment daylight time begins,
// StandardDate the local daylight-time moment it ends; each is an absolute
// date (wYear not 0) or a yearly rule (wYear 0: wMonth, wDayOfWeek 0 Sunday,
// wDay 1..4 = first..fourth, 5 = last, wHour:wMinute:wSecond).
// DaylightDate.wMonth 0: the zone has no daylight time.
#pragma once

#include <cstdint>

#include "values/datetime.h"
#include "win32/win32.h"

// The no-date value: 4500-08-31 23:59 is what SetNoDate writes; the FILETIME
// of 4501-01-01 00:00:00 is what the store holds for "no end".
constexpr CalDate kNoDateDate{4500, 8, 31};
constexpr CalTime kNoDateTime{23, 59, 0};
constexpr std::uint64_t kNoDateFileTime = 0x0CB34557A3DD4000ULL;

// The moment of a transition rule in a year: the rule itself when its wYear
// is not 0, else the wDay-th (5 = last) wDayOfWeek of wMonth of year, with the
// rule's time of day and the result's wDayOfWeek filled in.
SYSTEMTIME TransitionDate(const SYSTEMTIME& rule, std::int16_t year);

// The local moments daylight time begins (daylightStart, a standard-time
// reading) and ends (standardStart, a daylight-time reading) in year.
// Returns 0.
std::int16_t TransitionMoments(const TIME_ZONE_INFORMATION& zone, std::int16_t year,
                               CalDateTime& daylightStart, CalDateTime& standardStart);

// Converts a local reading to UTC: `local` is changed in place to the UTC
// reading and `out` receives its FILETIME (0 for a date the platform
// refuses). The daylight-start moment itself counts as standard time.
// Returns 0.
std::int16_t LocalToUtc(const TIME_ZONE_INFORMATION& zone, FILETIME& out, CalDateTime& local);

// Converts a UTC FILETIME to the local reading, both flags set. Transition
// moments are those of the UTC year; in the hour repeated when daylight time
// ends, a moment before the end gives the daylight reading and one at or after
// it the standard reading. Returns 0.
std::int16_t UtcToLocal(const TIME_ZONE_INFORMATION& zone, CalDateTime& out, const FILETIME& utc);

// Sets v to 4500-08-31 23:59:00 (the time becomes present; hasDate is not
// changed). Returns 0.
std::int16_t SetNoDate(CalDateTime& v);

// 1 when v stands for "no date": its FILETIME is that of 4501-01-01 00:00:00
// (no zone conversion), or it lies in January to March 1601; else 0.
int IsNoDate(const CalDateTime& v);
