// Repeat pattern and recurrence expansion. RepeatPattern is the value of the
// host's Repeat Block field: a series' recurrence in the host's form, filled
// by the export path from the store's recurrence property and received by the
// import path from the host. Its last part is the working state of
// calNextOccurrence, which yields the series' occurrences one date per call
// inside a window of dates; the import path uses it to count occurrences and
// to find the first one. The caller owns the pattern; the engine keeps no
// state of its own.
//
// RepeatPattern, 162 bytes, int16 little-endian numbers, single-byte texts:
//   off size field
//     0    6 startDate         first occurrence of the series
//     6    6 endDate           last day of the series; all zero = no end date
//    12    2 endCount          occurrences after which the series ends; 0 = none
//    14    2 patternKind       1 daily, 2 weekly, 3 monthly on marked days,
//                              4 monthly on marked weekdays of marked weeks,
//                              5 yearly on a date, 7 yearly on a weekday of
//                              marked weeks of a month, 9 monthly n-th day of a
//                              weekday class, 10 yearly n-th day of a class
//    16    2 interval          days (1), weeks (2), months (3, 4, 9) or years
//                              (5, 7, 10); 0 counts as 1
//    18    2 hasExceptions     1 when Exception Block entries follow
//    20    8 weekDays          kind 2: Monday..Sunday, letter = day of the series,
//                              '-' otherwise, then NUL
//    28   32 monthDays         kind 3: days 1..31, 'X' = day of the series, then NUL
//    60   40 nthWeekDays       kind 4: five blocks of seven weekday characters
//                              (Monday..Sunday), each followed by ':' or the final
//                              NUL; blocks 1..4 = weeks 1..4, block 5 = last week
//   100   14 reserved          zero
//   114    2 month             kinds 5, 7, 10: month of the year
//   116    2 monthDay          kind 5: day of the month
//   118    2 weekBits          kind 7: week-of-month flags (1, 2, 4, 8, 16 = last)
//   120    2 weekDay           kind 7: 0 Monday..6 Sunday; kinds 9, 10: class 101..103
//   122    2 nth               kinds 9, 10: 1..4 = n-th day of the class, -1 = last
//   --- engine part (offsets 124..159), zero before the first call ---
//   124    2 cursorState       0 = not started, else the state (the kind, or 8)
//   126    6 cursorDate        the current occurrence
//   132    2 reserved          copied from the window, not used
//   134    6 windowStart       earliest date yielded
//   140    6 windowEnd         latest date yielded
//   146    6 reserved          copied from the window, not used
//   152    2 occurrenceNumber  occurrences found so far, those before windowStart included
//   154    2 cursorWeekFlags   week-of-month flags of cursorDate
//   156    2 cursorWeekday     weekday of cursorDate
//   158    2 finished          1 once the engine has returned 0
//   160    2 reserved          zero
// A character is marked when its code is at least that of 'A'.
//
// RepeatWindow, 20 bytes: int16 unused, start CalDate, end CalDate, 6 bytes
// unused; copied over offsets 132..151 on the first call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "calendar/calendar.h"

static_assert(std::endian::native == std::endian::little,
              "the Repeat Block is copied to and from the host byte for byte");

enum RepeatKind : std::int16_t {
  kRepeatDaily = 1,
  kRepeatWeekly = 2,
  kRepeatMonthlyByDay = 3,
  kRepeatMonthlyByWeek = 4,
  kRepeatYearlyByDate = 5,
  kRepeatYearlyByWeek = 7,
  kRepeatMonthlyByClass = 9,
  kRepeatYearlyByClass = 10,
};

struct RepeatWindow {
  std::int16_t unused1;
  CalDate start;  // earliest date yielded; not a valid date = the default window start
  CalDate end;    // latest date yielded; not a valid date = the default window end
  std::uint8_t unused2[6];
};

struct RepeatPattern {
  CalDate startDate;
  CalDate endDate;
  std::int16_t endCount;
  std::int16_t patternKind;
  std::int16_t interval;
  std::int16_t hasExceptions;
  char weekDays[8];
  char monthDays[32];
  char nthWeekDays[40];
  std::uint8_t reserved1[14];
  std::int16_t month;
  std::int16_t monthDay;
  std::int16_t weekBits;
  std::int16_t weekDay;
  std::int16_t nth;
  // Engine part.
  std::int16_t cursorState;
  CalDate cursorDate;
  std::int16_t windowReserved1;
  CalDate windowStart;
  CalDate windowEnd;
  std::uint8_t windowReserved2[6];
  std::int16_t occurrenceNumber;
  std::int16_t cursorWeekFlags;
  std::int16_t cursorWeekday;
  std::int16_t finished;
  std::int16_t reserved2;
};

static_assert(sizeof(RepeatWindow) == 20);
static_assert(sizeof(RepeatPattern) == 162);
static_assert(offsetof(RepeatPattern, endCount) == 12);
static_assert(offsetof(RepeatPattern, weekDays) == 20);
static_assert(offsetof(RepeatPattern, monthDays) == 28);
static_assert(offsetof(RepeatPattern, nthWeekDays) == 60);
static_assert(offsetof(RepeatPattern, month) == 114);
static_assert(offsetof(RepeatPattern, nth) == 122);
static_assert(offsetof(RepeatPattern, cursorState) == 124);
static_assert(offsetof(RepeatPattern, windowReserved1) == 132);
static_assert(offsetof(RepeatPattern, windowStart) == 134);
static_assert(offsetof(RepeatPattern, occurrenceNumber) == 152);
static_assert(offsetof(RepeatPattern, finished) == 158);
static_assert(offsetof(RepeatPattern, reserved2) == 160);

// The engine part: offsets 124 to 159.
constexpr std::size_t kRepeatEngineOffset = offsetof(RepeatPattern, cursorState);
constexpr std::size_t kRepeatEngineSize = offsetof(RepeatPattern, reserved2) - kRepeatEngineOffset;

// Number of passes one call of calNextOccurrence may take before it gives up.
constexpr int kRepeatStepLimit = 5000;

// Yields the next occurrence of the pattern.
// Returns 1 with the occurrence in pattern->cursorDate, or 0 when the series
// has no further occurrence in the window, when the next one lies more than
// kRepeatStepLimit passes ahead, or when the pattern is unusable (invalid
// startDate, negative interval, out-of-range fields of kinds 5, 7, 9, 10, a
// damaged engine part); finished is then 1. The first call (cursorState 0)
// copies the window in (null counts as a window of no dates, i.e. the default
// window: from the first day of the month two months before today to the last
// day of the month five months and two years after today's); later calls
// ignore it. No occurrence before startDate is ever yielded. A null pattern
// answers 0. To expand again, clear the engine part (calClearEngine).
int calNextOccurrence(RepeatPattern* pattern, const RepeatWindow* window);

// Clears the engine part (offsets 124..159), so the next call starts over.
void calClearEngine(RepeatPattern* pattern);

// A window from start to end.
RepeatWindow calMakeWindow(CalDate start, CalDate end);
