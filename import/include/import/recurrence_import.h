// Recurrence on import: the Repeat Block of a host record makes the record a
// series; its occurrences are counted with the expansion engine; the series'
// start and end lie on its first occurrence; later host records bring
// Exception Block entries (deleted and modified occurrences, then the end);
// at the save the recurrence property, the recurring switch and the time zone
// are written. Used by importRecord (import/import_record.h), saveItem
// (import/save_item.h) and the import traffic.
#pragma once

#include <cstdint>
#include <vector>

#include "pnappt/host_records.h"
#include "record/appointment_record.h"

namespace pnimport {

// Asks for field 1. A value of 162 bytes or more is taken as the pattern:
// the record becomes recurring, entriesPending = hasExceptions, the date
// counts 0. A shorter value counts as absent.
void takeRepeatBlock(AppointmentRecord& rec);

// occurrenceCount: the occurrences of a recurring record with exceptions,
// counted by the engine up to its endDate, or up to endCount for a series
// that ends after a count; 0 (not counted) otherwise.
void countOccurrences(AppointmentRecord& rec);

// The recurring record's start group: recurTail's time offsets, apptStart
// (UTC) and apptEnd (as read), clip start and end from the pattern's dates,
// all-day, and start, end and their common values on the first occurrence.
// When readStartEnd rejects the host's start nothing is set.
void setRecurringStartEnd(AppointmentRecord& rec, FieldDescriptor& startGroup);

// One continuation record of a pending series: asks source for field 2 (an
// entry of 8 bytes or more; without one the previous entry is repeated).
// A deleted (1) or modified (2) entry adds its date to deletedDates. Returns
// -2 for a modified entry (the record is also an appointment of its own),
// else 0.
std::int16_t acceptRepeatEntry(AppointmentRecord& rec, FieldSourceProc source);

// 1 when the series keeps an occurrence: not counted (0) or more counted than
// deleted; 0 when every counted occurrence was deleted.
int hasRemainingOccurrence(const AppointmentRecord& rec);

// True when the record is saved as a series: recurring with a pattern kind
// that has a head in the recurrence property. A recurring record of another
// kind is saved as a single appointment at its start.
bool savesAsSeries(const AppointmentRecord& rec);

// The recurrence property of the record (see import/recurrence_blob.h);
// fills recurTail's dates and versions. Empty for a kind without a head.
std::vector<std::uint8_t> writeRecurrenceBlob(AppointmentRecord& rec);

// The 48-byte time-zone structure of the record's zone.
std::vector<std::uint8_t> writeTimeZoneBlob(const AppointmentRecord& rec);

// The deleted dates as received (minutes since 1601 of each date at 00:00).
std::vector<std::uint32_t> deletedDateList(const AppointmentRecord& rec);

// The series' properties on the Repeat Block descriptor: recurrence property,
// recurring yes, the host's time-zone number (field 37, asked through
// hostGet) or else the time-zone structure, the pattern text; then written.
// Throws CPNError {result, 350} when the write fails.
void setRecurringProps(AppointmentRecord& rec);

}  // namespace pnimport
