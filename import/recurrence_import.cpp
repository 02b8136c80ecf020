// Recurrence on import (see import/recurrence_import.h).
#include "import/recurrence_import.h"

#include <cstring>

#include "store/field_ids.h"
#include "import/import_record.h"
#include "import/import_slots.h"
#include "import/recurrence_blob.h"
#include "values/timezone.h"

namespace pnimport {
namespace {

// Carries a repeating appointment from the host's repeat data to the slots of the repeat block
// descriptor. takeRepeatBlock copies the pattern into the record and resets its counters;
// countOccurrences and setRecurringStartEnd then derive the series length, the tail offsets and
// the date slots from that pattern. acceptRepeatEntry collects the dates the series must leave
// out. setRecurringProps writes the blob from the pattern, the deleted dates and the tail, so all
// three have to be in place before it runs.
constexpr char kPatternText[] = "Dummy Recurrence String";
// A date this late lets endCount, not the end date, stop the counting.
constexpr CalDate kSearchEnd{4500, 1, 1};

// Checks for zero parts only, not for a valid calendar date: February 31 passes.
bool isFullDate(const CalDate& d) { return d.year != 0 && d.month != 0 && d.day != 0; }

FieldDescriptor* repeatBlockDescriptor(AppointmentRecord& rec) {
  return findFieldByIndex(rec.fields, rec.fieldCount, kIndexRepeatBlock, 0);
}

// Stores the date as entry deletedCount of the list: a failed call may have
// left an entry behind that the restored count no longer counts, so the slot
// is overwritten when the block already has it.
void appendDeletedDate(AppointmentRecord& rec, CalDate date) {
  if (!calIsValidDate(date)) return;  // a date the store cannot hold names no occurrence
  std::uint32_t minutes = static_cast<std::uint32_t>(minutesOfDate(date));
  // The list is created on first use with an empty payload, so the first date takes the append
  // branch below.
  if (rec.deletedDates == nullptr) rec.deletedDates = qvAlloc(0);
  if (rec.deletedDates == nullptr || rec.deletedCount < 0) return;
  const std::int32_t offset = rec.deletedCount * static_cast<std::int32_t>(sizeof minutes);
  // With deletedCount 2 the offset is 8: a payload of 12 bytes already has a third slot and it is
  // overwritten, a payload of 8 bytes has to grow.
  if (qvSize(rec.deletedDates) >= offset + static_cast<std::int32_t>(sizeof minutes)) {
    auto* bytes = static_cast<std::uint8_t*>(qvLock(rec.deletedDates));
    if (bytes == nullptr) return;
    std::memcpy(bytes + offset, &minutes, sizeof minutes);
    qvUnlock(rec.deletedDates);
  } else {
    // Growing may move the block, so the handle is replaced on success. On null the old handle
    // stays in the record and still owns the earlier dates.
    MemHandle grown = qvAppend(&minutes, rec.deletedDates, sizeof minutes);
    if (grown == nullptr) return;
    rec.deletedDates = grown;
  }
  // Reached only once the date is stored, so a failed lock or append leaves the count as it was.
  ++rec.deletedCount;
}

// Counterpart of storeTail. The offsets are named differently on the two sides, and a field added
// to one function has to be added to the other or it is lost on the way through the blob writer.
RecurrenceTailValues tailValues(const RecurTail& tail) {
  RecurrenceTailValues v;
  v.startDate = tail.startDate;
  v.endDate = tail.endDate;
  v.readerVersion = tail.readerVersion;
  v.writerVersion = tail.writerVersion;
  v.startTimeOffset = tail.startOffset;
  v.endTimeOffset = tail.endOffset;
  v.exceptionCount = tail.exceptionCount;
  return v;
}

void storeTail(RecurTail& tail, const RecurrenceTailValues& v) {
  tail.startDate = v.startDate;
  tail.endDate = v.endDate;
  tail.readerVersion = v.readerVersion;
  tail.writerVersion = v.writerVersion;
  tail.startOffset = v.startTimeOffset;
  tail.endOffset = v.endTimeOffset;
  tail.exceptionCount = v.exceptionCount;
}

// A descriptor without the slot is passed over silently.
void setTimeSlot(FieldDescriptor& d, std::uint32_t nameId, const FILETIME& value) {
  if (PropertySlot* slot = slotByNameId(d, nameId)) setSlotTime(*slot, value);
}

// Midnight is taken in the record's zone: where local time is one hour ahead of UTC, the result is
// 23:00 UTC on the day before.
FILETIME midnightUtc(const AppointmentRecord& rec, CalDate date) {
  CalDateTime local(date, CalTime{0, 0, 0});
  return rec.localToUtc(local);
}

}  // namespace

// A missing or short value leaves the record untouched; of a longer one only the leading pattern
// bytes are used. An existing deletedDates block is kept, but with the count at 0 its old entries
// no longer count and appendDeletedDate overwrites them.
void takeRepeatBlock(AppointmentRecord& rec) {
  auto value = askField(rec, kIndexRepeatBlock);
  if (!value || value->bytes.size() < sizeof(RepeatPattern)) return;
  std::memcpy(&rec.importPattern, value->bytes.data(), sizeof(RepeatPattern));
  rec.isRecurring = 1;
  rec.entriesPending = rec.importPattern.hasExceptions != 0 ? 1 : 0;
  rec.modifiedCount = 0;
  rec.deletedCount = 0;
}

// A result of 0 means that no limit is known, not that the series is empty; hasRemainingOccurrence
// relies on this.
void countOccurrences(AppointmentRecord& rec) {
  rec.occurrenceCount = 0;
  const RepeatPattern& p = rec.importPattern;
  if (rec.isRecurring == 0 || p.hasExceptions == 0) return;
  // A full end date takes precedence over endCount.
  if (isFullDate(p.endDate)) {
    rec.occurrenceCount = countOccurrencesUntilEnd(p);
  } else if (p.endCount > 0) {
    // A series that ends after a count has as many occurrences as the engine
    // yields before the count runs out.
    RepeatPattern work = p;
    // Set on a copy, because importPattern must keep its open end for the blob that is written
    // later.
    work.endDate = kSearchEnd;
    rec.occurrenceCount = countOccurrencesUntilEnd(work);
  }
}

// When the start and end cannot be read, neither the record's times nor the slots change.
void setRecurringStartEnd(AppointmentRecord& rec, FieldDescriptor& d) {
  StartEnd range;
  if (readStartEnd(rec, &range) != 0) return;
  const RepeatPattern& p = rec.importPattern;
  // The end offset is not wrapped at midnight: 23:00 to 01:00 gives start 1380, duration 120 and
  // end 1500.
  const std::int32_t duration = MinutesBetween(range.end, range.start);
  rec.recurTail.startOffset = MinuteOfDay(range.start.Time());
  rec.recurTail.endOffset = rec.recurTail.startOffset + duration;

  // Converted through a copy, since the local time in range.start is needed again for the first
  // occurrence.
  CalDateTime start = range.start;
  rec.localToUtc(start);
  rec.apptStart = start;
  rec.apptEnd = range.end;

  setTimeSlot(d, kNameIdClipStart, midnightUtc(rec, p.startDate));
  FILETIME clipEnd{};
  if (p.endDate.year != 0) {
    clipEnd = midnightUtc(rec, p.endDate);
  } else {
    // The marker for a series without an end skips localToUtc, so the record's zone does not shift
    // it.
    CalDateTime noDate(kNoDateDate, CalTime{23, 59, 0});
    noDate.ToFileTime(clipEnd);
  }
  setTimeSlot(d, kNameIdClipEnd, clipEnd);
  if (PropertySlot* slot = slotByNameId(d, kNameIdAllDay)) setSlotBool(*slot, range.allDay);

  // The item's own start and end lie on the first occurrence; the end keeps
  // the appointment's length, also across midnight.
  CalDateTime first(firstOccurrence(p), range.start.Time());
  // The length is added in local time, before either value is converted.
  CalDateTime last = AddMinutes(first, duration);
  FILETIME firstUtc = rec.localToUtc(first);
  FILETIME lastUtc = rec.localToUtc(last);
  setTimeSlot(d, kNameIdStart, firstUtc);
  setTimeSlot(d, kNameIdCommonStart, firstUtc);
  setTimeSlot(d, kNameIdEnd, lastUtc);
  setTimeSlot(d, kNameIdCommonEnd, lastUtc);
}

// Returns kImportModifiedOccurrence for a modified entry and 0 for every other state. A date that
// could not be stored is not reported to the caller.
std::int16_t acceptRepeatEntry(AppointmentRecord& rec, FieldSourceProc source) {
  rec.hostGet = source;
  if (auto value = askField(rec, kIndexExceptionBlock); value && value->bytes.size() >= sizeof(ExceptionEntry)) {
    std::memcpy(&rec.exceptionEntry, value->bytes.data(), sizeof(ExceptionEntry));
    rec.entriesPending = 1;
  }
  switch (rec.exceptionEntry.entryState) {
    case kEntryDeleted:
      appendDeletedDate(rec, rec.exceptionEntry.date);
      return 0;
    case kEntryModified:
      // A modified occurrence also leaves the series, otherwise its original date would still
      // appear beside the changed one.
      appendDeletedDate(rec, rec.exceptionEntry.date);
      return kImportModifiedOccurrence;
    default:
      return 0;
  }
}

// Of 10 occurrences with 9 dates listed one remains, with 10 listed none does. Modified
// occurrences count as well, as their dates are in the same list.
int hasRemainingOccurrence(const AppointmentRecord& rec) {
  return rec.occurrenceCount == 0 || rec.occurrenceCount > rec.deletedCount ? 1 : 0;
}

// The recurring flag alone is not enough: a pattern kind without a pattern head is saved as a
// single appointment.
bool savesAsSeries(const AppointmentRecord& rec) {
  return rec.isRecurring != 0 && hasPatternHead(rec.importPattern.patternKind);
}

std::vector<std::uint32_t> deletedDateList(const AppointmentRecord& rec) {
  std::vector<std::uint32_t> dates;
  if (rec.deletedDates == nullptr) return dates;
  std::int32_t size = qvSize(rec.deletedDates);
  const void* p = qvLock(rec.deletedDates);
  if (p == nullptr) return dates;
  std::size_t held = static_cast<std::size_t>(size) / sizeof(std::uint32_t);
  std::size_t counted = rec.deletedCount > 0 ? static_cast<std::size_t>(rec.deletedCount) : 0;
  // The smaller number wins: 3 counted dates in a block holding 4 give 3, which drops an entry
  // left by a failed call, and a count above the block's content never reads past it.
  dates.resize(counted < held ? counted : held);
  std::memcpy(dates.data(), p, dates.size() * sizeof(std::uint32_t));
  qvUnlock(rec.deletedDates);
  return dates;
}

std::vector<std::uint8_t> writeRecurrenceBlob(AppointmentRecord& rec) {
  RecurrenceTailValues tail = tailValues(rec.recurTail);
  std::vector<std::uint32_t> deleted = deletedDateList(rec);
  std::vector<std::uint8_t> bytes = buildRecurrenceBlob(rec.importPattern, deleted, &tail);
  // The builder works on a copy of the tail; an empty result means nothing was built, and the
  // record's tail then stays unchanged.
  if (!bytes.empty()) storeTail(rec.recurTail, tail);
  return bytes;
}

std::vector<std::uint8_t> writeTimeZoneBlob(const AppointmentRecord& rec) { return buildTimeZoneBlob(rec.timeZone); }

// Slots the descriptor lacks are skipped. commitSlots comes last so that it sees every value set
// here.
void setRecurringProps(AppointmentRecord& rec) {
  FieldDescriptor* d = repeatBlockDescriptor(rec);
  if (d == nullptr) return;
  if (PropertySlot* s = slotByNameId(*d, kNameIdRecurrence)) setSlotBinary(*s, writeRecurrenceBlob(rec));
  if (PropertySlot* s = slotByNameId(*d, kNameIdRecurring)) setSlotBool(*s, true);
  auto zone = askField(rec, kIndexTimeZone);
  auto zoneNumber = zone ? exchange::hostInt32(*zone) : std::nullopt;
  // A zone number from the host takes precedence; the zone structure is written only when there is
  // none.
  if (zoneNumber) {
    if (PropertySlot* s = slotByNameId(*d, kNameIdTimeZone)) setSlotLong(*s, *zoneNumber);
  } else if (PropertySlot* s = slotByNameId(*d, kNameIdTimeZoneStruct)) {
    setSlotBinary(*s, writeTimeZoneBlob(rec));
  }
  if (PropertySlot* s = slotByNameId(*d, kNameIdPatternText)) setSlotText(*s, kPatternText);
  commitSlots(rec, *d);
}

}  // namespace pnimport
