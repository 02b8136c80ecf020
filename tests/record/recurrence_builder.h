// Builds appointment recurrence properties byte for byte as calendar clients store them,
// for the export tests, the fixtures and the import round trips. The layout is the one
// record/recurrence_reader.cpp reads; see the grammar there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"

namespace recurrence_builder {

inline constexpr std::uint16_t kDaily = 0x200A;
inline constexpr std::uint16_t kWeekly = 0x200B;
inline constexpr std::uint16_t kMonthly = 0x200C;
inline constexpr std::uint16_t kYearly = 0x200D;
inline constexpr std::uint32_t kEndDate = 0x2021;
inline constexpr std::uint32_t kEndCount = 0x2022;
inline constexpr std::uint32_t kEndNever = 0x2023;
// The end date clients write for a series that never ends (4500-08-31).
inline constexpr std::uint32_t kNoEndDate = 0x5AE980DF;

// Minutes since 1601-01-01 00:00 of a date at hour:minute.
inline std::int32_t minutesOf(CalDate d, int hour = 0, int minute = 0) {
  return (calDayOrdinal(d) - kCalOrdinal1601) * 1440 + hour * 60 + minute;
}

// One modified occurrence as the exception-information entry holds it.
struct Exception {
  std::int32_t start;      // new start, local minutes
  std::int32_t end;        // new end, local minutes
  std::int32_t scheduled;  // the occurrence's original start, local minutes
  std::string subject;     // written with flag 0x0001 when not empty
  std::string location;    // written with flag 0x0010 when not empty
  bool busyStatus = false; // writes flag 0x0020 with a value, to move the next entry
};

struct Series {
  std::uint16_t frequency = kDaily;
  std::uint16_t patternType = 0;
  std::uint16_t calendarType = 0;
  std::uint32_t period = 1440;
  std::uint32_t mask = 0;   // pattern types 1 and 3
  std::uint32_t day = 0;    // pattern types 2 and 4
  std::uint32_t week = 0;   // pattern type 3
  std::uint32_t endType = kEndNever;
  std::uint32_t occurrences = 10;
  std::vector<std::int32_t> deleted;   // midnight minutes of the original dates
  std::vector<std::int32_t> modified;  // midnight minutes of the new dates
  std::int32_t startDate = 0;          // midnight minutes of the first day
  std::int32_t endDate = kNoEndDate;
  std::int32_t startOffset = 600;
  std::int32_t endOffset = 630;
  std::vector<Exception> exceptions;
  bool trailingReservedBlocks = true;  // the two reserved-block sizes newer writers add
};

class Writer {
 public:
  void u16(std::uint32_t v) { bytes.push_back(v & 0xFF), bytes.push_back((v >> 8) & 0xFF); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> build(const Series& s) {
  Writer w;
  w.u16(0x3004), w.u16(0x3004), w.u16(s.frequency), w.u16(s.patternType), w.u16(s.calendarType);
  w.u32(0);  // first date-time
  w.u32(s.period), w.u32(0);
  switch (s.patternType) {
    case 1: w.u32(s.mask); break;
    case 2: case 4: w.u32(s.day); break;
    case 3: w.u32(s.mask), w.u32(s.week); break;
    default: break;
  }
  w.u32(s.endType), w.u32(s.occurrences), w.u32(0);
  w.u32(static_cast<std::uint32_t>(s.deleted.size()));
  for (std::int32_t d : s.deleted) w.u32(static_cast<std::uint32_t>(d));
  w.u32(static_cast<std::uint32_t>(s.modified.size()));
  for (std::int32_t d : s.modified) w.u32(static_cast<std::uint32_t>(d));
  w.u32(static_cast<std::uint32_t>(s.startDate)), w.u32(static_cast<std::uint32_t>(s.endDate));
  w.u32(0x3006), w.u32(0x3009), w.u32(static_cast<std::uint32_t>(s.startOffset));
  w.u32(static_cast<std::uint32_t>(s.endOffset));
  w.u16(static_cast<std::uint32_t>(s.exceptions.size()));
  for (const Exception& e : s.exceptions) {
    w.u32(static_cast<std::uint32_t>(e.start)), w.u32(static_cast<std::uint32_t>(e.end));
    w.u32(static_cast<std::uint32_t>(e.scheduled));
    std::uint32_t flags = (e.subject.empty() ? 0 : 0x0001) | (e.location.empty() ? 0 : 0x0010) |
                          (e.busyStatus ? 0x0020 : 0);
    w.u16(flags);
    if (!e.subject.empty()) w.u16(e.subject.size() + 1), w.u16(e.subject.size()), w.text(e.subject);
    if (!e.location.empty()) w.u16(e.location.size() + 1), w.u16(e.location.size()), w.text(e.location);
    if (e.busyStatus) w.u32(2);
  }
  if (s.trailingReservedBlocks) w.u32(0), w.u32(0);
  return w.bytes;
}

}  // namespace recurrence_builder
