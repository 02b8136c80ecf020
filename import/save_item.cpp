// Saving an imported appointment (see import/save_item.h).
#include "import/save_item.h"

#include "store/field_ids.h"
#include "import/import_slots.h"
#include "import/recurrence_import.h"
#include "store/cpn_error.h"
#include "store/host_helper.h"

namespace pnimport {
namespace {

// Completes an imported appointment and saves it. saveItem first fills the recurrence slots,
// either as a series or as a single item, then enters the message class and flags, and only then
// saves, through the host's store helper if the record has one and otherwise directly on the
// message. The slot buffers are released after the save on both paths.
constexpr LONG kMessageFlagsRead = 1;

// A single appointment carries no recurrence: recurring no, type 0, and the
// zone it was made in.
void setSingleRecurrenceState(AppointmentRecord& rec) {
  FieldDescriptor* d = findFieldByIndex(rec.fields, rec.fieldCount, kIndexRepeatBlock, 0);
  if (d == nullptr) return;
  // Recurrence data and pattern text are cleared, not just left unset, so that no series values
  // are committed with a single item.
  if (PropertySlot* s = slotByNameId(*d, kNameIdRecurrence)) clearSlot(*s);
  if (PropertySlot* s = slotByNameId(*d, kNameIdPatternText)) clearSlot(*s);
  if (PropertySlot* s = slotByNameId(*d, kNameIdTimeZoneStruct)) setSlotBinary(*s, writeTimeZoneBlob(rec));
  if (PropertySlot* s = slotByNameId(*d, kNameIdRecurring)) setSlotBool(*s, false);
  if (PropertySlot* s = slotByNameId(*d, kNameIdRecurrenceType)) setSlotLong(*s, 0);
  commitSlots(rec, *d);
}

}  // namespace

// Returns 1 after a successful save. If the helper reports anything but 0, the caller gets its own
// flags value back.
std::int16_t saveItem(AppointmentRecord& rec, std::int16_t flags) {
  if (savesAsSeries(rec)) setRecurringProps(rec);
  else setSingleRecurrenceState(rec);

  SPropValue messageClass{};
  messageClass.ulPropTag = PR_MESSAGE_CLASS;
  messageClass.Value.lpszA = rec.messageClass;
  enterPropValue(rec, messageClass);
  SPropValue messageFlags{};
  messageFlags.ulPropTag = PR_MESSAGE_FLAGS;
  messageFlags.Value.l = kMessageFlagsRead;
  enterPropValue(rec, messageFlags);

  if (rec.hostStoreHelper != nullptr) {
    // The row borrows the record's property array, so it is built after the last enterPropValue,
    // when the count is final.
    SRow row{};
    row.cValues = static_cast<ULONG>(rec.propValueCount);
    row.lpProps = rec.propValues;
    HRESULT hr = hostSaveItem(rec.hostStoreHelper, rec.contentsFolder, rec.message, &row);
    rec.helperSaveResult = hr;
    releaseSlotBuffers(rec);
    // Compared with 0 exactly: a positive warning such as MAPI_W_ERRORS_RETURNED also returns
    // flags.
    return hr == 0 ? 1 : flags;
  }
  // A failed commit is a failed import, not a silent success.
  checkMapi(rec.message->SaveChanges(0));
  releaseSlotBuffers(rec);
  return 1;
}

}  // namespace pnimport
