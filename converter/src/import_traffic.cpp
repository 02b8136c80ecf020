// The import traffic behind putRecordFAE (see import_traffic.h).
#include "import_traffic.h"

#include <memory>

#include "import/import_record.h"
#include "import/import_slots.h"
#include "import/recurrence_import.h"
#include "import/save_item.h"
#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "record/appointment_record.h"
#include "store/calendar_folder.h"
#include "store/cpn_error.h"

namespace converter {
namespace {

constexpr char kAppointmentClass[] = "IPM.Appointment";
// The only kind of item this converter makes.
constexpr std::int32_t kSaveKindAppointment = 1;

struct RecordDeleter {
  void operator()(AppointmentRecord* rec) const { destroyImportRecord(rec); }
};
using RecordPtr = std::unique_ptr<AppointmentRecord, RecordDeleter>;

std::int16_t importModeOf(const InstanceState& state) {
  return state.settings != nullptr ? state.settings->importMode : 0;
}

CalendarFolder& openFolder(InstanceState& state) {
  if (state.folder == nullptr || !state.folder->IsOpen()) throwMapi(MAPI_E_INVALID_OBJECT);
  return *state.folder;
}

// A new item in the folder and the record that fills it. An item that cannot
// be made ends the call before anything is written.
RecordPtr newImportRecord(InstanceState& state, CalendarFolder& folder) {
  mapi::Ref<IMessage> item;
  std::int16_t created = folder.CreateItem(item.put(), kAppointmentClass);
  if (!item) throwMapi(created != 0 ? MAPI_E_CALL_FAILED : MAPI_E_NOT_ENOUGH_MEMORY);
  // The record takes the reference over only once it is built.
  RecordPtr record(new AppointmentRecord(state.fieldMap, item.get(), state.timeZone, storeHelperOf(state),
                                         folder.ContentsFolder(), kAppointmentClass));
  item.release();
  pnimport::prepareImportRecord(*record);
  record->setIdentity(state.identityProps);
  return record;
}

// The entry state of a pending record, so that a failed continuation leaves
// it as it was.
struct PendingSnapshot {
  explicit PendingSnapshot(const AppointmentRecord& rec)
      : entry(rec.exceptionEntry), entriesPending(rec.entriesPending), deletedCount(rec.deletedCount),
        hostGet(rec.hostGet) {}
  void restore(AppointmentRecord& rec) const {
    rec.exceptionEntry = entry;
    rec.entriesPending = entriesPending;
    rec.deletedCount = deletedCount;
    rec.hostGet = hostGet;
  }
  ExceptionEntry entry;
  std::int32_t entriesPending;
  std::int32_t deletedCount;
  FieldSourceProc hostGet;
};

void importFirst(InstanceState& state, CalendarFolder& folder, FieldSourceProc source) {
  RecordPtr rec = newImportRecord(state, folder);
  if (pnimport::importRecord(*rec, source, kSaveKindAppointment) == kImportRejected) return;
  if (rec->hasPendingEntries() != 0) {
    state.pendingRecord = rec.release();
    state.pendingState = 1;
    return;
  }
  saveByMode(folder, *rec, importModeOf(state));
  state.pendingRecord = nullptr;
}

// A modified occurrence: the host's record is also an appointment of its own.
void importModifiedOccurrence(InstanceState& state, CalendarFolder& folder, FieldSourceProc source) {
  RecordPtr rec = newImportRecord(state, folder);
  rec->isExceptionSave = 1;
  // A modified occurrence without a usable start has nothing to save.
  if (pnimport::importRecord(*rec, source, kSaveKindAppointment) == kImportRejected) return;
  saveByMode(folder, *rec, importModeOf(state));
}

void continuePending(InstanceState& state, CalendarFolder& folder, FieldSourceProc source) {
  AppointmentRecord& pending = *state.pendingRecord;
  PendingSnapshot before(pending);
  try {
    if (pnimport::acceptRepeatEntry(pending, source) == kImportModifiedOccurrence) {
      importModifiedOccurrence(state, folder, source);
    }
    if (!pending.isDone()) return;
    if (pnimport::hasRemainingOccurrence(pending) != 0) saveByMode(folder, pending, importModeOf(state));
  } catch (...) {
    before.restore(pending);
    throw;
  }
  destroyImportRecord(state.pendingRecord);
  state.pendingRecord = nullptr;
  state.pendingState = 0;
}

// Frees what FindMatchingItems handed out.
struct FoundRelease {
  ENTRYLIST& found;
  FoundRows*& rows;
  ~FoundRelease() { FreeFoundItems(&found, rows); }
};

}  // namespace

void destroyImportRecord(AppointmentRecord* rec) {
  if (rec == nullptr) return;
  pnimport::releaseSlotBuffers(*rec);
  delete rec;
}

void saveByMode(CalendarFolder& folder, AppointmentRecord& rec, std::int16_t importMode) {
  if (importMode != kImportReplace && importMode != kImportSkipExisting) {
    pnimport::saveItem(rec, 0);
    return;
  }
  ENTRYLIST found{};
  FoundRows* rows = nullptr;
  FoundRelease release{found, rows};
  SPropValue* values = rec.matchValues;
  int matched = folder.FindMatchingItems(&values, rec.matchValueCount, &found, 0, &rows);
  if (importMode == kImportReplace) {
    if (matched != 0) folder.DeleteItems(&found);
    pnimport::saveItem(rec, 0);
  } else if (matched == 0) {
    pnimport::saveItem(rec, 0);
  }
}

std::int16_t putRecord(InstanceState& state, FieldSourceProc source) {
  CalendarFolder& folder = openFolder(state);
  if (state.pendingState == 0) {
    importFirst(state, folder, source);
  } else if (state.pendingState == 1 && state.pendingRecord != nullptr) {
    continuePending(state, folder, source);
  }
  return kFaeOk;
}

}  // namespace converter
