// The import traffic behind putRecordFAE: one host record per call becomes a
// new appointment item, saved as the host's import mode says (1 replace equal
// items, 3 skip when an equal item exists, any other value add); a recurring
// appointment whose exception entries follow stays pending in InstanceState
// until its end entry, and a modified occurrence becomes an item of its own.
// The import itself (parsing, recipients, recurrence, saving) is import/'s.
#pragma once

#include <cstdint>

#include "instance_state.h"
#include "pnappt/host_records.h"

class CalendarFolder;

namespace converter {

// Import modes of HostSettings::importMode.
inline constexpr std::int16_t kImportReplace = 1;
inline constexpr std::int16_t kImportSkipExisting = 3;

// putRecordFAE's work on an open folder. Returns 0 (also for a record the
// import rejects or mode 3 skips). Throws CPNError {result, 350} when a MAPI
// call fails, when the folder is not open, or when no item can be created;
// nothing is saved then, and a pending record is left exactly as it was
// before the call.
std::int16_t putRecord(InstanceState& state, FieldSourceProc source);

// Saves the record by the import mode: mode 1 moves the items equal in all
// match values to the deleted-items folder first, mode 3 saves only when no
// equal item exists, other modes always save. Everything FindMatchingItems
// returned is freed here. Throws CPNError {result, 350}.
void saveByMode(CalendarFolder& folder, AppointmentRecord& rec, std::int16_t importMode);

// Releases the value buffers the import path left in a record (its working
// descriptors and the spare copies after them) and destroys it. Also right
// for an export record, which holds none by then.
void destroyImportRecord(AppointmentRecord* rec);

}  // namespace converter
