// The record traffic behind getRecordFAE and putRecordFAE, and the release of
// a record that is still pending. The entry points (vesappt.cpp) give these
// their frame: the guard, the instance and session checks, the folder opening
// of the first getRecordFAE and the request type as a table position. What
// happens to one item or one host record is the export path's (record/) and
// the import path's (import/); this file is the one place that calls them.
#pragma once

#include <cstdint>

#include "instance_state.h"

namespace converter {

// Request type (1 first, 2 next, 3 previous, 4 last, 5 by number, other =
// next) and record number as a FetchItem position.
std::int32_t positionOf(std::int16_t requestType, std::int16_t recordNumber);

// Delivers the next item, or the next entry of the pending record, at
// position through request.sink. Folder open and resolved. Returns 0, 501
// (progress 100), or throws CPNError.
std::int16_t exportNext(InstanceState& state, RecordRequest& request, std::int32_t position);

// Takes one host record through source into the open folder and saves it by
// the import mode; or continues the pending record. Returns 0, or throws CPNError.
std::int16_t importNext(InstanceState& state, FieldSourceProc source);

// Destroys a pending record without delivering or saving it; pendingState 0.
void releasePendingRecord(InstanceState& state);

}  // namespace converter
