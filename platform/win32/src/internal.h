// Helpers shared by the sources of the Win32 layer; not part of its API.
// settings.cpp owns the configuration, time.cpp the clock and the one
// day-number conversion, timezone.cpp the zone rules, codepage.cpp the
// code-page conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win32/win32.h"

namespace win32::detail {

// ---- Settings (settings.cpp) ----
std::string registryFilePath();
UINT ansiCodePage();
int abortRetryIgnoreAnswer();
// Absolute path for a library name, or "" when the name is not mapped.
std::string mappedLibrary(const std::string& name);

// ---- Clock and calendar (time.cpp) ----
// 100-ns ticks since 1601-01-01 00:00 UTC.
std::uint64_t ticksOf(const FILETIME& ft);
FILETIME fileTimeOf(std::uint64_t ticks);
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kSecondsPerDay = 86'400;
// "Now" from the injected clock or the system clock.
FILETIME utcNow();
// Days since 1601-01-01 (day 0) for a proleptic Gregorian date; the inverse.
std::int64_t dayNumber(int year, int month, int day);
void civilFromDayNumber(std::int64_t days, int* year, int* month, int* day);
// 0 = Sunday.
int weekdayOfDayNumber(std::int64_t days);
int daysInMonth(int year, int month);
// Fills every member of *st from a tick count (no range check).
void systemTimeFromTicks(std::uint64_t ticks, SYSTEMTIME* st);

// ---- Zones (timezone.cpp) ----
// The zone in use: the override of setTimeZone, else TZ, else /etc/localtime.
// false when it cannot be read (the structure then describes UTC).
bool currentZone(TIME_ZONE_INFORMATION* out);
// Whether the rule zone is in daylight time at a UTC moment.
bool inDaylightTime(const TIME_ZONE_INFORMATION& tz, std::uint64_t utcTicks);
// Minutes to add to UTC to get local time at a UTC moment.
std::int64_t localOffsetMinutes(const TIME_ZONE_INFORMATION& tz, std::uint64_t utcTicks);

// ---- Code pages (codepage.cpp) ----
// ANSI code page bytes to UTF-8, for writing box texts to a terminal.
std::string ansiToUtf8(std::string_view text);
// UTF-8 to the ANSI code page (registry strings); unmappable characters become '?'.
std::string utf8ToAnsi(std::string_view text);

}  // namespace win32::detail
