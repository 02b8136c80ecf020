// The export traffic (see export_traffic.h).
#include "export_traffic.h"

#include <memory>

#include "mapi/holders.h"
#include "record/appointment_record.h"
#include "store/calendar_folder.h"
#include "store/cpn_error.h"

namespace converter {

namespace {

constexpr std::int16_t kProgressDone = 100;

// One further entry of the pending record; the record goes when it is done.
std::int16_t continuePending(InstanceState& state, RecordRequest& request) {
  AppointmentRecord* record = state.pendingRecord;
  record->continueExceptions(request.sink);
  if (record->isDone()) {
    state.pendingState = 0;
    state.pendingRecord = nullptr;
    delete record;
  }
  return kFaeOk;
}

}  // namespace

std::int16_t exportRecord(InstanceState& state, RecordRequest& request, std::int32_t position) {
  if (state.pendingState == 1 && state.pendingRecord) return continuePending(state, request);
  if (!state.folder) throwMapi(MAPI_E_INVALID_OBJECT);
  mapi::Ref<IMessage> item;
  std::int16_t fetched = state.folder->FetchItem(position, item.put(), &request.progress);
  if (fetched != 0 || !item) {
    request.progress = kProgressDone;
    return fetched != 0 ? fetched : kFaeNoRecord;
  }
  // A record that is not made never takes the reference: item still releases it.
  auto record = std::make_unique<AppointmentRecord>(state.fieldMap, item.get(), state.timeZone, storeHelperOf(state),
                                                    state.folder->ContentsFolder(), nullptr);
  item.release();  // the record owns it now
  record->exportItem(request.sink);
  if (record->hasPendingEntries()) {
    state.pendingState = 1;
    state.pendingRecord = record.release();
  } else {
    state.pendingRecord = nullptr;
  }
  return kFaeOk;
}

}  // namespace converter
