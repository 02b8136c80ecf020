// Saving an imported appointment: the recurrence properties of a series (or
// the single appointment's empty recurrence state and its time-zone
// structure), the message class and flags for the host's save call, then the
// save itself, through the host's store helper (slot 8) when there is one,
// else IMessage::SaveChanges. Used by the import traffic's saveByMode.
#pragma once

#include <cstdint>

#include "record/appointment_record.h"

namespace pnimport {

// Saves the record's item. flags is returned when nothing was saved (the
// traffic always passes 0). Returns 1 when the item was saved; 0 when the
// host's helper refused it; the slot buffers are released then. Throws
// CPNError {result, 350} when a property write or SaveChanges fails; the item
// is then not saved and the buffers stay (the caller releases them with the
// record, or a later save of a pending record uses them again).
std::int16_t saveItem(AppointmentRecord& rec, std::int16_t flags);

}  // namespace pnimport
