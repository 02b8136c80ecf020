// Date-time values: CalDateTime, the converter's one value type for a moment
// in the calendar (a date and a time of day, each with a presence flag, and
// the weekday of the date), and the minute and day-number arithmetic and
// comparisons on it. A CalDateTime holds a clock reading and does no zone
// work; UTC/local conversion is in values/timezone.h. Used by the appointment
// record, the export and the import paths. Plain values: nothing is owned.
//
// Units: a FILETIME counts 100 ns from 1601-01-01 00:00:00; minutes since
// 1601 are a signed 32-bit count from 1601-01-01 00:00 (the unit of
// recurrence data); a day number counts 1601-01-01 as day 1.
#pragma once

#include <cstdint>

#include "calendar/calendar.h"
#include "win32/win32.h"

// 100-ns units in one day and in one minute.
constexpr std::int64_t kFileTimeTicksPerDay = 864000000000LL;
constexpr std::int64_t kFileTimeTicksPerMinute = 600000000LL;

// A FILETIME as one 64-bit count, and back.
constexpr std::uint64_t FileTimeToTicks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME TicksToFileTime(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

class CalDateTime {
 public:
  // Cleared: 00:00:00, date 0-0-0, neither part present, weekday 0.
  CalDateTime();
  // Both parts present.
  CalDateTime(CalDate date, CalTime time);
  // The date present; time 00:00:00, not present.
  explicit CalDateTime(CalDate date);
  // As SetFromFileTime.
  explicit CalDateTime(const FILETIME& fileTime);
  // As SetFromMinutesSince1601.
  static CalDateTime FromMinutesSince1601(std::int32_t minutes);

  // A copy takes date, time and hasTime; its hasDate is the other value's
  // HasValidDate() (a date of year 0 is no date); the weekday is recomputed.
  CalDateTime(const CalDateTime& other);
  CalDateTime& operator=(const CalDateTime& other);

  // Readers: 0, or -1 when the part asked for is not present; the output is
  // written in both cases.
  std::int16_t GetDate(CalDate& out) const;
  std::int16_t GetTime(CalTime& out) const;
  std::int16_t GetDateAndTime(CalDate& date, CalTime& time) const;
  // hour * 60 + minute.
  std::int16_t GetMinuteOfDay(std::int32_t& out) const;

  // hasDate nonzero and year not 0.
  bool HasValidDate() const { return hasDate_ != 0 && date_.year != 0; }
  bool HasTime() const { return hasTime_ != 0; }

  std::int16_t Year() const { return date_.year; }
  std::int16_t Month() const { return date_.month; }
  std::int16_t Day() const { return date_.day; }
  std::int16_t Hour() const { return time_.hour; }
  std::int16_t Minute() const { return time_.minute; }
  std::int16_t Second() const { return time_.second; }
  // 0 Sunday .. 6 Saturday (the SYSTEMTIME convention); 0 for a date that is
  // not a real calendar date from 1601 on.
  std::int16_t DayOfWeek() const { return dayOfWeek_; }
  const CalDate& Date() const { return date_; }
  const CalTime& Time() const { return time_; }

  // The reading as a FILETIME, without zone change (milliseconds 0). Returns
  // 0; a date the platform refuses (31 February, month 0, year before 1601)
  // gives the FILETIME 0.
  std::int16_t ToFileTime(FILETIME& out) const;
  // Minutes from 1601-01-01 00:00 (MinutesBetween; seconds and flags
  // ignored). Returns 0; a null out is ignored.
  std::int16_t ToMinutesSince1601(std::int32_t* out) const;

  // Setters; each returns 0.
  // Date and time of the FILETIME (milliseconds dropped), both present.
  std::int16_t SetFromFileTime(const FILETIME& fileTime);
  // wYear..wSecond taken, both present; wDayOfWeek and wMilliseconds ignored.
  std::int16_t SetFromSystemTime(const SYSTEMTIME& st);
  // 1601-01-01 00:00 plus minutes; time present, date present when valid.
  std::int16_t SetFromMinutesSince1601(std::int32_t minutes);
  std::int16_t SetDate(CalDate date);  // date present
  std::int16_t SetTime(CalTime time);  // time present
  // Replace one member; flags unchanged.
  std::int16_t SetYear(std::int16_t year);
  std::int16_t SetMonth(std::int16_t month);
  std::int16_t SetDay(std::int16_t day);
  std::int16_t SetHour(std::int16_t hour);
  std::int16_t SetMinute(std::int16_t minute);
  std::int16_t SetSecond(std::int16_t second);
  // n * 1440 minutes later (AddMinutes: both flags become 1, seconds 0).
  std::int16_t AddDays(std::int16_t n);
  // Month moved by n, year carried; the day is not cut to the new month's
  // length (31 January + 1 is 31 February).
  std::int16_t AddMonths(std::int16_t n);

 private:
  void recomputeDayOfWeek();

  CalTime time_;
  std::int32_t hasTime_;
  CalDate date_;
  std::int32_t hasDate_;
  std::int16_t dayOfWeek_;
};

// ---- Day numbers and minutes ---------------------------------------------------

// 1 for a Gregorian leap year from 1601 to 4500, 0 otherwise (also outside).
int IsLeapYearInRange(std::uint32_t year);

// Day number of a date, 1601-01-01 = 1. Month 0 adds no months, so
// (year, 0, 0) is the count of days before that year. Months of years
// outside 1601..4500 have common-year lengths.
std::uint32_t DayNumber(CalDate date);

// The date of a day number (inverse of DayNumber for dates 1601..4500).
void DateFromDayNumber(std::uint32_t dayNumber, CalDate& out);

// hour * 60 + minute (seconds ignored).
std::int32_t MinuteOfDay(CalTime time);

// The time of day of a minute count, with the whole days it spans as the
// result (floor division: -1 gives 23:59:00 and -1; 1440 gives 00:00:00 and 1).
std::int32_t MinutesToTime(std::int32_t minutes, CalTime& out);

// v moved by minutes; both flags of the result are 1, its seconds 0. v's
// flags are not consulted.
CalDateTime AddMinutes(CalDateTime v, std::int32_t minutes);
CalDateTime SubtractMinutes(CalDateTime v, std::int32_t minutes);

// Minutes from b to a (a - b); seconds and flags ignored.
std::int32_t MinutesBetween(CalDateTime a, CalDateTime b);

// Comparisons of year, month, day, hour, minute, second (signed); flags and
// weekday take no part. Each answers 1 or 0.
int IsLater(CalDateTime a, CalDateTime b);
int IsEarlier(CalDateTime a, CalDateTime b);
int IsSameMoment(CalDateTime a, CalDateTime b);

// Adds days * one day to the FILETIME (negative counts go back).
void AddDaysToFileTime(FILETIME& fileTime, std::int32_t days);
