// Pieces of the export path shared by the item's own fields (AppointmentRecord) and a
// modified occurrence's fields (ExceptionRecord): reading a descriptor's properties,
// releasing them, and the conversions by kind. Internal to record/.
#pragma once

#include "record/appointment_record.h"

namespace record_export {

// Where the date group takes the start and end from.
struct ExportContext {
  ApptRecordBase* record;      // fields, fieldCount, timeZone, apptStart
  FieldSinkProc sink;
  const RecurTail* recurrence;  // non-null: the series' tail values give start and end
};

// Reads d's resolved slots from source with one GetProps. Returns the GetProps result;
// on a failure no slot has a value.
HRESULT readProperties(IMAPIProp* source, FieldDescriptor& d);

// Frees d's property array (MAPIFreeBuffer) and every slot's value buffer.
void releaseProperties(FieldDescriptor& d);

// True when some slot of d got a value.
bool anySlotHasValue(const FieldDescriptor& d);

// True when the export has a conversion for kind (other kinds read nothing).
bool kindIsExported(std::int32_t kind);

// Runs the conversion of d.kind (kinds 3, 6, 9, 13, 14, 15, 16, 25). The Repeat Block
// (kind 2) is the appointment record's own. Throws CPNError when a text-list buffer
// cannot be had.
void convertField(const ExportContext& context, FieldDescriptor& d);

}  // namespace record_export
