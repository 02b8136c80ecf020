// Receiving one host record: importRecord pulls the record's field values
// through the host's FieldSourceProc (first by number, then by the host's
// index-0 iteration), parses each into the property slots of the record's
// working field map and writes them to the new item descriptor by descriptor.
// Used by the import traffic (converter/import_traffic.h); recipients,
// recurrence and saving are in import/recipients.h, import/recurrence_import.h
// and import/save_item.h.
#pragma once

#include <cstdint>
#include <optional>

#include "pnappt/exchange.h"
#include "record/appointment_record.h"
#include "values/datetime.h"

namespace pnimport {

// The accepted range of an appointment: 1601-04-01 00:30 to 4500-08-31 23:30.
CalDateTime acceptedRangeStart();
CalDateTime acceptedRangeEnd();

// Asks the record's source (hostGet) for field index; the readable view of
// the host's value, or nullopt when the host has none.
std::optional<exchange::HostValue> askField(const AppointmentRecord& rec, std::int16_t index);

// The start and end as the host gave them (local readings).
struct StartEnd {
  CalDateTime start;
  CalDateTime end;
  bool allDay = false;
};

// Reads fields 6 to 10 through hostGet and applies the defaults: no start time
// makes an all-day item from 00:00; no end date takes the start date; no end
// time ends 60 minutes after the start; an end before the start moves to the
// start date, then a day later. Returns -6 when there is no usable start date
// (absent, year 0, not a calendar date) or the result leaves the accepted
// range, else 0. *out is filled in both cases.
std::int16_t readStartEnd(AppointmentRecord& rec, StartEnd* out);

// The first working descriptor with this fieldId, or null.
FieldDescriptor* descriptorByFieldId(AppointmentRecord& rec, std::int16_t fieldId);

// Reads the whole host record into the item (see the header comment). Stores
// saveKind and source in the record. Returns -6 when a single appointment has
// no usable start (the caller drops the item unsaved); otherwise the result of
// the last value applied (0, or -1 when it named no field). Throws CPNError
// {result, 350} when a property write fails.
std::int16_t importRecord(AppointmentRecord& rec, FieldSourceProc source, std::int32_t saveKind);

// Applies one value of the host's iteration to the descriptor with its index
// and sub, then writes that descriptor. Returns -1 (nothing changed) when no
// descriptor matches, -6 when a single appointment's start group is rejected,
// else 0. Throws CPNError {result, 350} when the write fails.
std::int16_t importField(AppointmentRecord& rec, const exchange::HostValue& value);

// The single appointment's start and end (after readStartEnd answered 0):
// all-day items run from 00:00 to 00:00 after their last day; start and end
// converted to UTC into the start group's slots and apptStart / apptEnd.
void setSingleStartEnd(AppointmentRecord& rec, FieldDescriptor& startGroup, StartEnd range);

}  // namespace pnimport
