// The binary recurrence property (named 0x8216) and the time-zone structure
// (named 0x8233) that the import writes for a series, built from the host's
// Repeat Block (RepeatPattern, calendar/recurrence.h), the deleted dates and
// the appointment's time offsets. Pure byte building; the record-level
// operations that put the bytes into slots are in import/recurrence_import.h.
//
// Recurrence property, little-endian, as written:
//   u16 readerVersion 0x3004      u16 writerVersion 0x3004
//   u16 frequency                 0x200A daily, 0x200B weekly, 0x200C monthly, 0x200D yearly
//   u16 patternType               0 day, 1 week, 2 day of month, 3 n-th weekday
//   u16 calendarType 0
//   u32 firstDateTime             minutes since 1601-01-01, modulo the period (below)
//   u32 period                    minutes (daily), weeks (weekly), months (monthly, yearly)
//   u32 slidingFlag 0
//   patternSpecific               type 1: u32 weekday mask; type 2: u32 day of month;
//                                 type 3: u32 weekday mask, u32 N (1..5, 5 = last)
//   u32 endType                   0x2021 on a date, 0x2022 after a count, 0x2023 never
//   u32 occurrenceCount           count series: endCount; date series: the counted
//                                 occurrences (10 when they cannot be counted);
//                                 no end: 10
//   u32 firstDayOfWeek            1 (Monday) for weekly series, 0 otherwise
//   u32 deletedCount, u32 deletedDates[deletedCount]   minutes of each date at 00:00
//   u32 modifiedCount 0
//   u32 startDate                 minutes of the pattern's startDate at 00:00
//   u32 endDate                   minutes of the last day at 00:00 (date series: endDate;
//                                 count series: the last occurrence); 0x5AE980DF without
//                                 end; the start date + 10080 when the start is later
//   u32 readerVersion2 0x3006     u32 writerVersion2 0x3006
//   u32 startTimeOffset           minutes after midnight of the start time
//   u32 endTimeOffset             startTimeOffset + minutes from start to end
//   u16 exceptionCount 0
//   u32 reservedBlock1Size 0      u32 reservedBlock2Size 0
// Weekday masks: bit 0 Sunday, bit 1 Monday ... bit 6 Saturday.
// First date-time: daily: the first occurrence F at 00:00 modulo the period in
// minutes; weekly: the Monday on or before F modulo period x 10080 (the
// expansion engine counts weeks from Monday); monthly and yearly: the first
// day of month (months since January 1601 of F modulo the period) after
// January 1601. Yearly periods are 12 x interval months.
//
// Time-zone structure, 48 bytes:
//   i32 Bias, i32 StandardBias, i32 DaylightBias,
//   u16 StandardDate.wYear, SYSTEMTIME StandardDate (16),
//   u16 DaylightDate.wYear, SYSTEMTIME DaylightDate (16)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calendar/recurrence.h"
#include "record/recurrence_blob.h"  // the property's codes, shared with its reader
#include "win32/win32.h"

namespace pnimport {

inline constexpr std::uint16_t kRecurVersion = 0x3004;
inline constexpr std::uint32_t kRecurVersion2 = 0x3006;
inline constexpr std::uint32_t kNoEndOccurrences = 10;
// 4500-12-31 23:59 in minutes since 1601-01-01: the end date of a series without end.
inline constexpr std::uint32_t kNoEndDate = 0x5AE980DF;
inline constexpr std::uint32_t kMinutesPerDay = 1440;
inline constexpr std::uint32_t kMinutesPerWeek = 10080;
inline constexpr std::size_t kTimeZoneBlobSize = 48;

// Minutes since 1601-01-01 00:00 of a date at 00:00.
std::int32_t minutesOfDate(CalDate date);

// True when the pattern kind has a head in the recurrence property (1, 2, 3,
// 4, 5, 7, 9, 10); other kinds are saved as single appointments.
bool hasPatternHead(std::int16_t patternKind);

// The series' first occurrence: one call of the expansion engine on a copy
// of the pattern (engine part cleared) with the window 1601-01-01 to
// 4500-01-01. A pattern that yields nothing answers its startDate.
CalDate firstOccurrence(const RepeatPattern& pattern);

// How the series ends, as the property states it.
struct SeriesEnd {
  std::uint32_t endType = kEndNever;
  std::uint32_t occurrenceCount = kNoEndOccurrences;
  // Minutes of the last day at 00:00, or kNoEndDate.
  std::uint32_t endDate = kNoEndDate;
};

// The end of a series: after endCount occurrences (endCount > 0: the last
// occurrence found by the engine gives the end date), on endDate (a valid
// date: the engine counts the occurrences up to it), or never.
SeriesEnd seriesEnd(const RepeatPattern& pattern);

// Number of occurrences from startDate to endDate as the engine yields them
// (endCount limits too); 0 when endDate is not a full date.
std::int32_t countOccurrencesUntilEnd(const RepeatPattern& pattern);

// The last values of the property (from its startDate on), which the record
// keeps as its recurrence tail.
struct RecurrenceTailValues {
  std::int32_t startDate = 0;
  std::int32_t endDate = 0;
  std::int32_t readerVersion = 0;
  std::int32_t writerVersion = 0;
  std::int32_t startTimeOffset = 0;
  std::int32_t endTimeOffset = 0;
  std::int16_t exceptionCount = 0;
};

// Appends the head (readerVersion to patternSpecific), the end type, the
// occurrence count and the first day of the week, and fills tail's dates and
// versions. Returns false and appends nothing for a kind without a head.
bool writePatternHead(std::vector<std::uint8_t>& out, const RepeatPattern& pattern,
                      RecurrenceTailValues* tail);

// The whole recurrence property. The start- and end-time offsets are taken
// from tail (the caller fills them from the appointment's start and end);
// its dates and versions are set here. Returns an empty vector for a kind
// without a head.
std::vector<std::uint8_t> buildRecurrenceBlob(const RepeatPattern& pattern,
                                              std::span<const std::uint32_t> deletedDates,
                                              RecurrenceTailValues* tail);

// The 48-byte time-zone structure of a zone.
std::vector<std::uint8_t> buildTimeZoneBlob(const TIME_ZONE_INFORMATION& zone);

}  // namespace pnimport
