// The export traffic of getRecordFAE once its folder is open: one item of the contents
// table per call, delivered field by field by a new AppointmentRecord, or one more
// Exception Block entry of the record kept pending from an earlier call. Called by the
// record traffic (traffic.cpp) for the entry point (vesappt.cpp).
#pragma once

#include <cstdint>

#include "instance_state.h"

namespace converter {

// While a record is pending (pendingState 1): delivers its next entry through
// request.sink whatever the position, and destroys it once it is done. Otherwise fetches
// the item at position (a FetchItem position code) from state.folder, writes the
// progress, makes an AppointmentRecord for it and exports all its fields; a record with
// Exception Block entries to follow stays in state.pendingRecord (pendingState 1).
// Returns 0, or 501 with progress 100 when there is no item at position. A CPNError
// from the export leaves the call: a new record is then destroyed (nothing pending), a
// pending record stays pending so that the next call goes on with its next entry.
std::int16_t exportRecord(InstanceState& state, RecordRequest& request, std::int32_t position);

}  // namespace converter
