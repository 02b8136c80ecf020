// The record traffic (see traffic.h).
//
// Export goes to the export traffic (export_traffic.h), import to the import
// traffic (import_traffic.h); this is the one place the entry points reach them.
#include "traffic.h"

#include "export_traffic.h"
#include "import_traffic.h"
#include "record/appointment_record.h"

#include "store/calendar_folder.h"
#include "store/cpn_error.h"

namespace converter {

namespace {

struct RequestPosition {
  std::int16_t requestType;
  std::int32_t position;
};

// Request types 1 to 4; type 5 counts from the record number; any other is next.
constexpr RequestPosition kPositions[] = {
    {1, 0},
    {2, PositionNext},
    {3, PositionPrevious},
    {4, PositionLast},
};

constexpr std::int16_t kRequestByNumber = 5;

}  // namespace

std::int32_t positionOf(std::int16_t requestType, std::int16_t recordNumber) {
  if (requestType == kRequestByNumber) return recordNumber > 0 ? recordNumber - 1 : 0;
  for (const RequestPosition& p : kPositions)
    if (p.requestType == requestType) return p.position;
  return PositionNext;
}

std::int16_t exportNext(InstanceState& state, RecordRequest& request, std::int32_t position) {
  return exportRecord(state, request, position);
}

std::int16_t importNext(InstanceState& state, FieldSourceProc source) { return putRecord(state, source); }

void releasePendingRecord(InstanceState& state) {
  // A pending import series may still hold value buffers of its own.
  destroyImportRecord(state.pendingRecord);
  state.pendingRecord = nullptr;
  state.pendingState = 0;
}

}  // namespace converter
