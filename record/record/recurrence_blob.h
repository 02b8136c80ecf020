// Reader of the appointment recurrence property (binary named property 0x8216) on export:
// turns the bytes a calendar client stored into the host's Repeat Block (RepeatPattern),
// the pattern's tail values, the places of its deleted and modified dates and of its
// exception-information entries. Pure computation over a byte range: it allocates
// nothing and never reads past the end of the range. Used by the appointment record.
//
// The byte layout is described at the top of recurrence_reader.cpp.
#pragma once

#include <cstdint>

#include "calendar/recurrence.h"
#include "record/appointment_record.h"

// Frequencies.
inline constexpr std::uint16_t kRecurDaily = 0x200A;
inline constexpr std::uint16_t kRecurWeekly = 0x200B;
inline constexpr std::uint16_t kRecurMonthly = 0x200C;
inline constexpr std::uint16_t kRecurYearly = 0x200D;

// Pattern types (low 16 bits of the 32-bit pattern-type field).
inline constexpr std::uint16_t kPatternDay = 0;
inline constexpr std::uint16_t kPatternWeek = 1;
inline constexpr std::uint16_t kPatternMonth = 2;
inline constexpr std::uint16_t kPatternMonthNth = 3;
inline constexpr std::uint16_t kPatternMonthEnd = 4;

// End types.
inline constexpr std::uint32_t kEndByDate = 0x2021;
inline constexpr std::uint32_t kEndAfterCount = 0x2022;
inline constexpr std::uint32_t kEndNever = 0x2023;

// Where the parts of a readable property lie, as byte offsets into it.
struct RecurrenceLayout {
  RecurTail tail;
  std::uint32_t deletedOffset;   // deletedCount int32 values from here
  std::int32_t deletedCount;
  std::uint32_t modifiedOffset;  // modifiedCount int32 values from here
  std::int32_t modifiedCount;
  std::uint32_t parsedSize;      // bytes before the exception-information entries
};

// Reads the pattern. On success fills *pattern (cleared by the caller; only the host's
// part is written) and *layout and returns 1. Returns 0, with *pattern cleared, when the
// property cannot be read as a Gregorian series the expansion engine can walk: shorter
// than its fixed parts, counts that claim more dates than it holds, a non-Gregorian
// calendar type, a pattern type or frequency without a known pattern-specific part, or an
// invalid start date.
int readRecurrence(const std::uint8_t* bytes, std::uint32_t size, RepeatPattern* pattern,
                   RecurrenceLayout* layout);

// Reads the exception-information entry at offset. On success fills *entry (used 0) and
// returns the offset of the following entry; returns 0 when the entry does not lie whole
// inside the size bytes.
std::uint32_t readExceptionInfo(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t offset,
                                ExceptionInfoList::Entry* entry);
