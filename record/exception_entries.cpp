// The Repeat Block conversion and the Exception Block entries of a recurring item:
// parsing the recurrence property into the record's state, preparing the attachment
// table, and delivering one deleted, modified or end entry per later getRecordFAE call.
//
// Modified occurrences are recognised by content, not by position: the deleted dates walk
// the series' original dates, while the exception-information entries and the attachments
// (sorted by exception start) follow the new dates, and an occurrence moved past another
// puts the two orders apart. A deleted date is a modified entry when some
// exception-information entry has its scheduled start on that day; that entry's fields
// come from the attachment whose PR_EXCEPTION_STARTTIME equals the entry's start (both
// local readings), and only when no attachment matches from the next attachment in table
// order that matches no entry at all.
#include <cstring>
#include <memory>

#include "export_internal.h"
#include "mapi/holders.h"
#include "pnappt/exchange.h"
#include "record/recurrence_blob.h"
#include "store/cpn_error.h"
#include "values/datetime.h"

namespace {

// Slots of the Repeat Block descriptor.
constexpr int kSlotRecurring = 0;
constexpr int kSlotRecurrence = 1;

// One row of the attachment table, read once when the first modified entry needs it.
struct AttachRow {
  std::int32_t attachNum;
  std::int32_t hasStart;      // PR_EXCEPTION_STARTTIME present
  std::int32_t startMinutes;  // PR_EXCEPTION_STARTTIME in minutes since 1601
  std::int32_t used;          // opened for an entry already (or holds no embedded message)
  std::int32_t claimed;       // its start is the start of some exception-information entry
};

constexpr std::int32_t kMinutesPerDay = 1440;

std::int32_t dayStart(std::int32_t minutes) {
  std::int32_t day = minutes >= 0 ? minutes / kMinutesPerDay : -((-minutes + kMinutesPerDay - 1) / kMinutesPerDay);
  return day * kMinutesPerDay;
}

CalDate dateOfMinutes(std::int32_t minutes) {
  CalDateTime value = CalDateTime::FromMinutesSince1601(minutes);
  return value.Date();
}

// A copy of count int32 values (unaligned in the property) in a new block.
MemHandle copyDates(const std::uint8_t* from, std::int32_t count) {
  MemHandle block = qvAlloc(count * 4);
  if (!block) throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
  if (count > 0) {
    void* to = qvLock(block);
    if (!to) {
      qvFree(block);
      throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(to, from, static_cast<std::size_t>(count) * 4);
    qvUnlock(block);
  }
  return block;
}

std::int32_t dateAt(MemHandle block, std::int32_t index) {
  std::int32_t value = 0;
  if (!block || index < 0 || static_cast<std::int64_t>(index + 1) * 4 > qvSize(block)) return 0;
  auto* dates = static_cast<const std::int32_t*>(qvLock(block));
  if (dates) {
    value = dates[index];
    qvUnlock(block);
  }
  return value;
}

void freeBlock(MemHandle& block) {
  if (block) qvFree(block);
  block = nullptr;
}

std::int32_t minutesOfFileTime(const FILETIME& ft) {
  return static_cast<std::int32_t>(FileTimeToTicks(ft) / static_cast<std::uint64_t>(kFileTimeTicksPerMinute));
}

}  // namespace

// ---- Recurrence property -----------------------------------------------------------------

std::int32_t AppointmentRecord::parseRecurrence(const std::uint8_t* bytes, std::uint32_t size,
                                                RepeatPattern* pattern) {
  RecurrenceLayout layout;
  if (!readRecurrence(bytes, size, pattern, &layout)) return -1;
  freeBlock(deletedDates);
  freeBlock(modifiedDates);
  deletedCount = modifiedCount = 0;
  recurTail = layout.tail;
  deletedDates = copyDates(bytes + layout.deletedOffset, layout.deletedCount);
  deletedCount = layout.deletedCount;
  modifiedDates = copyDates(bytes + layout.modifiedOffset, layout.modifiedCount);
  modifiedCount = layout.modifiedCount;
  return static_cast<std::int32_t>(layout.parsedSize);
}

void AppointmentRecord::convertRepeatBlock(FieldDescriptor& d, FieldSinkProc sink) {
  const PropertySlot& recurring = d.slots[kSlotRecurring];
  const PropertySlot& recurrence = d.slots[kSlotRecurrence];
  if (!recurring.hasValue || (recurring.value.b & 0xFFFF) == 0) return;
  // Without a readable pattern the item goes out as a single appointment.
  if (!recurrence.hasValue || !recurrence.value.bin.lpb) return;
  const std::uint8_t* bytes = recurrence.value.bin.lpb;
  std::uint32_t size = recurrence.value.bin.cb;
  RepeatPattern pattern{};
  std::int32_t parsed = parseRecurrence(bytes, size, &pattern);
  if (parsed < 0) return;
  isRecurring = 1;
  if (pattern.hasExceptions == 1) {
    entriesPending = 1;
    if (recurTail.exceptionCount >= 1) {
      auto list = std::make_unique<ExceptionInfoList>();
      list->init(bytes + parsed, size - static_cast<std::uint32_t>(parsed), recurTail.exceptionCount);
      if (list->count() > 0) exceptionList = list.release();
    }
  }
  if (sink) {
    FieldValue value;
    exchange::prepareExportValue(&value, exchange::headerOf(&d), &pattern, sizeof pattern);
    sink(&value);
  }
}

// ---- Attachment table --------------------------------------------------------------------

void AppointmentRecord::openAttachments() {
  HRESULT hr = message ? message->GetAttachmentTable(0, &attachTable) : MAPI_E_INVALID_OBJECT;
  if (FAILED(hr)) {
    attachCount = 0;
    attachTable = nullptr;
    throwMapi(hr);
  }
  ULONG rows = 0;
  attachTable->GetRowCount(0, &rows);
  attachCount = static_cast<std::int32_t>(rows);
  SizedSPropTagArray<2> columns{2, {PR_ATTACH_NUM, PR_EXCEPTION_STARTTIME}};
  checkMapi(attachTable->SetColumns(columns.get(), 0));
  SizedSSortOrderSet<1> order{};
  order.cSorts = 1;
  order.cCategories = 1;  // one category, none expanded: a plain sort here
  order.cExpanded = 0;
  order.aSort[0].ulPropTag = PR_EXCEPTION_STARTTIME;
  order.aSort[0].ulOrder = TBL_ASCEND;
  attachTable->SortTable(order.get(), 0);  // the pairing below does not rely on the order
  checkMapi(attachTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
  attachIndex = 0;
}

namespace {

// Reads every row of the table into a block of AttachRow records.
MemHandle loadAttachRows(IMAPITable* table, std::int32_t count, ExceptionInfoList* list) {
  MemHandle block = qvAlloc(0);
  if (!block) throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
  if (!table || count <= 0) return block;
  mapi::RowSet rows;
  HRESULT hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  if (SUCCEEDED(hr)) hr = table->QueryRows(count, 0, rows.put());
  if (FAILED(hr)) {
    qvFree(block);
    throwMapi(hr);
  }
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) continue;
    AttachRow r{row.lpProps[0].Value.l, 0, 0, 0, 0};
    if (row.cValues >= 2 && row.lpProps[1].ulPropTag == PR_EXCEPTION_STARTTIME) {
      r.hasStart = 1;
      r.startMinutes = minutesOfFileTime(row.lpProps[1].Value.ft);
      for (int e = 0; list && e < list->count(); ++e)
        if (list->at(e)->start == r.startMinutes) r.claimed = 1;
    }
    MemHandle grown = qvAppend(&r, block, sizeof r);
    if (!grown) {
      qvFree(block);
      throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
    }
    block = grown;
  }
  return block;
}

}  // namespace

void AppointmentRecord::openNextException(std::int32_t startMinutes) {
  delete currentException;
  currentException = nullptr;
  if (attachCount <= 0 || !attachTable) return;
  if (!attachRowsLoaded) {
    attachRows = loadAttachRows(attachTable, attachCount, exceptionList);
    attachRowsLoaded = 1;
  }
  std::int32_t rowCount = qvSize(attachRows) / static_cast<std::int32_t>(sizeof(AttachRow));
  auto* rows = static_cast<AttachRow*>(rowCount > 0 ? qvLock(attachRows) : nullptr);
  if (!rows) return;
  struct Unlock {
    MemHandle block;
    ~Unlock() { qvUnlock(block); }
  } unlock{attachRows};

  // Opens the row's embedded message into currentException; false when it has none.
  auto tryRow = [&](AttachRow& row) -> bool {
    row.used = 1;
    ++attachIndex;
    LPATTACH attach = nullptr;
    checkMapi(message->OpenAttach(static_cast<ULONG>(row.attachNum), nullptr, 0, &attach));
    auto exception = std::make_unique<ExceptionRecord>(*this, fieldCount, attach, timeZone);
    HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                      reinterpret_cast<LPUNKNOWN*>(&exception->message));
    if (hr == MAPI_E_NOT_FOUND) return false;
    checkMapi(hr);
    currentException = exception.release();
    return true;
  };

  for (std::int32_t i = 0; i < rowCount; ++i)
    if (!rows[i].used && rows[i].hasStart && rows[i].startMinutes == startMinutes && tryRow(rows[i])) return;
  for (std::int32_t i = 0; i < rowCount; ++i)
    if (!rows[i].used && !rows[i].claimed && tryRow(rows[i])) return;
}

// ---- Exception Block entries -------------------------------------------------------------

int AppointmentRecord::decideNextEntry() {
  if (nextDeleted >= deletedCount) return kNextEnd;
  std::int32_t d = dateAt(deletedDates, nextDeleted);
  exceptionEntry.entryState = kEntryDeleted;
  exceptionEntry.date = dateOfMinutes(d);
  if (modifiedCount == 0 || !exceptionList) return kNextDeleted;
  int match = exceptionList->findScheduledOn(dayStart(d));
  if (match < 0) return kNextDeleted;
  ExceptionInfoList::Entry* entry = exceptionList->at(match);
  entry->used = 1;
  nextDeleted += 1;
  exceptionEntry.entryState = kEntryModified;
  exceptionEntry.date = dateOfMinutes(entry->scheduled);
  exceptionList->next();
  openNextException(entry->start);
  return kNextModified;
}

void AppointmentRecord::continueExceptions(FieldSinkProc sink) {
  int next = decideNextEntry();
  if (next == kNextDeleted) {
    exceptionEntry.date = dateOfMinutes(dateAt(deletedDates, nextDeleted));
    nextDeleted += 1;
    exceptionEntry.entryState = kEntryDeleted;
  } else if (next == kNextEnd) {
    exceptionEntry.date = CalDate{};
    exceptionEntry.entryState = kEntryEnd;
  }
  if (const FieldDescriptor* header = findFieldByIndex(fields, fieldCount, kIndexExceptionBlock, 0); header && sink) {
    FieldValue value;
    exchange::prepareExportValue(&value, exchange::headerOf(header), &exceptionEntry, sizeof exceptionEntry);
    sink(&value);
  }
  if (next == kNextModified && currentException) currentException->deliverFields(sink);
}
