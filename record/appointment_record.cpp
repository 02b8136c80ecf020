// Construction and destruction of the appointment and exception records, their zone
// conversions, and the exception-information list.
#include <cstring>
#include <memory>

#include "record/appointment_record.h"
#include "record/recurrence_blob.h"
#include "store/cpn_error.h"
#include "values/timezone.h"

// ---- ApptRecordBase --------------------------------------------------------------------

void releaseValueBuffer(PropertySlot& slot) {
  // The handle is unlocked once before it is freed and then cleared, so a second call on the same
  // slot does nothing.
  if (!slot.valueBuffer) return;
  qvUnlock(slot.valueBuffer);
  qvFree(slot.valueBuffer);
  slot.valueBuffer = nullptr;
}

// All zero means bias 0 and no transition dates, that is UTC, until a derived constructor copies
// in its zone.
ApptRecordBase::ApptRecordBase() { std::memset(&timeZone, 0, sizeof timeZone); }

CalDateTime ApptRecordBase::utcToLocal(const FILETIME& utc) const {
  CalDateTime local;
  UtcToLocal(timeZone, local, utc);
  return local;
}

FILETIME ApptRecordBase::localToUtc(CalDateTime& value) const {
  FILETIME out{};
  LocalToUtc(timeZone, out, value);
  return out;
}

namespace {

// Copies count descriptors into the working map, each with no property values attached.
// The source is taken as bytes: a handle block's payload is only 4-byte aligned.
void copyDescriptors(FieldDescriptor* to, const void* from, int count, bool clearHasValue) {
  std::memcpy(static_cast<void*>(to), from, sizeof(FieldDescriptor) * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The byte copy brings the source's pointers along; they are cleared so that the new
    // descriptors do not refer to property values held by the source.
    to[i].valueOwner = nullptr;
    to[i].propArray = nullptr;
    if (!clearHasValue) continue;
    // Done for exceptions only: the flags copied from the parent tell of the parent's values, not
    // of the exception's.
    for (PropertySlot& slot : to[i].slots) slot.hasValue = 0;
  }
}

// Takes the pointer by reference so that it can clear it; null is accepted.
template <typename T>
void releaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

// ---- AppointmentRecord -----------------------------------------------------------------

AppointmentRecord::AppointmentRecord(MemHandle fieldMap, IMessage* itemMessage,
                                     const TIME_ZONE_INFORMATION& zone, HostStoreHelper* helper,
                                     IMAPIFolder* folder, const char* itemMessageClass)
    : message(itemMessage), contentsFolder(folder), hostStoreHelper(helper) {
  propValues = propValueStorage;
  void* buffer = nullptr;
  HRESULT hr = MAPIAllocateBuffer(sizeof(SPropValue) * kRecordMaxPropValues, &buffer);
  // Success with a null buffer counts as failure too and is reported as out of memory.
  if (FAILED(hr) || buffer == nullptr) {
    message = nullptr;  // the caller keeps its reference when construction fails
    throwMapi(FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY);
  }
  matchValues = static_cast<SPropValue*>(buffer);
  timeZone = zone;
  completedAt = CalDateTime::FromMinutesSince1601(0);
  dueAt = CalDateTime::FromMinutesSince1601(0);
  startAt = CalDateTime::FromMinutesSince1601(0);
  if (itemMessageClass) {
    std::strncpy(messageClass, itemMessageClass, kRecordTextSize - 1);
    // strncpy writes no terminator when the source fills the space, so the last byte is set by
    // hand.
    messageClass[kRecordTextSize - 1] = '\0';
  }
  std::int32_t size = fieldMap ? qvSize(fieldMap) : 0;
  // A null handle, an empty block or a failed lock is not an error: the record is then built
  // without copying any descriptors.
  const void* map = size > 0 ? qvLock(fieldMap) : nullptr;
  if (map) {
    // The division drops a partial descriptor at the end of the block, and the cap below keeps the
    // copy inside fields. kFieldDescriptorSize has to equal sizeof(FieldDescriptor), by which
    // copyDescriptors measures its copy.
    int count = static_cast<int>(static_cast<std::size_t>(size) / kFieldDescriptorSize);
    fieldCount = count > kRecordMaxFields ? kRecordMaxFields : count;
    copyDescriptors(fields, map, fieldCount, false);
    // Only the lock is given back; the field map stays with the caller.
    qvUnlock(fieldMap);
  }
}

AppointmentRecord::~AppointmentRecord() {
  releaseObject(attachTable);
  delete currentException;
  currentException = nullptr;
  // The constructor stored the message without AddRef, so this gives back the reference taken over
  // from the caller. contentsFolder and hostStoreHelper were stored the same way but are not
  // released here.
  releaseObject(message);
  if (matchValues) MAPIFreeBuffer(matchValues);
  matchValues = nullptr;
  delete exceptionList;
  exceptionList = nullptr;
  for (MemHandle* block : {&deletedDates, &modifiedDates, &attachRows}) {
    if (*block) qvFree(*block);
    *block = nullptr;
  }
}

int AppointmentRecord::setIdentity(SPropValue* identity) {
  // Only the pointer is kept, and the destructor does not free it, so the array must outlive its
  // use through this record.
  identityProps = identity;
  return 1;
}

// ---- ExceptionRecord -------------------------------------------------------------------

ExceptionRecord::ExceptionRecord(const AppointmentRecord& parent, std::int32_t count, IAttach* attach,
                                 const TIME_ZONE_INFORMATION& zone)
    : attachment(attach) {
  // Held to 0..parent.fieldCount so that only descriptors the parent has filled are copied: with
  // 12 in the parent, -1 becomes 0 and 20 becomes 12.
  fieldCount = count < 0 ? 0 : (count > parent.fieldCount ? parent.fieldCount : count);
  timeZone = zone;
  copyDescriptors(fields, parent.fields, fieldCount, true);
}

ExceptionRecord::~ExceptionRecord() {
  releaseObject(message);
  // Taken over from the constructor's caller without AddRef, like the message of an
  // AppointmentRecord.
  releaseObject(attachment);
}

// ---- ExceptionInfoList -----------------------------------------------------------------

ExceptionInfoList::~ExceptionInfoList() {
  if (entries_) qvFree(entries_);
}

int ExceptionInfoList::init(const std::uint8_t* bytes, std::uint32_t size, int count) {
  // The list is emptied before anything can throw, so a failed init leaves it empty rather than
  // pointing at a freed block. This also allows init to be called again.
  if (entries_) qvFree(entries_);
  entries_ = nullptr;
  count_ = 0;
  index_ = 0;
  std::uint32_t offset = 0;
  std::int32_t parsed = 0;
  MemHandle block = qvAlloc(0);
  if (!block) throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
  for (int i = 0; i < count; ++i) {
    Entry entry;
    std::uint32_t nextOffset = readExceptionInfo(bytes, size, offset, &entry);
    if (nextOffset == 0) break;  // the rest does not lie whole inside the property
    // Entries are appended as raw bytes, so Entry must stay trivially copyable. The grown block
    // may have a new handle; after a failure the old one is still owned here and is freed before
    // the throw.
    MemHandle grown = qvAppend(&entry, block, sizeof entry);
    if (!grown) {
      qvFree(block);
      throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
    }
    block = grown;
    offset = nextOffset;
    ++parsed;
  }
  entries_ = block;
  // May be less than the count asked for: entries read before a malformed one are kept.
  count_ = parsed;
  return count_;
}

// The pointer stays good until the next init() or the destructor frees the block. An index out of
// range gives null.
ExceptionInfoList::Entry* ExceptionInfoList::at(int i) {
  if (i < 0 || i >= count_ || !entries_) return nullptr;
  auto* all = static_cast<Entry*>(qvLock(entries_));
  if (!all) return nullptr;
  Entry* entry = all + i;
  qvUnlock(entries_);  // the block never moves once built
  return entry;
}

// The outputs are written in either case, as zeros when the list is empty, so only the return
// value tells an empty list from an entry with zero times.
bool ExceptionInfoList::current(std::int32_t* start, std::int32_t* end, std::int32_t* scheduled) const {
  Entry* entry = const_cast<ExceptionInfoList*>(this)->at(index_);
  *start = entry ? entry->start : 0;
  *end = entry ? entry->end : 0;
  *scheduled = entry ? entry->scheduled : 0;
  return entry != nullptr;
}

int ExceptionInfoList::next() {
  // Stays on the last entry instead of moving past it. With three entries, next() returns 1, 1,
  // then 0, so a walk reads current() before each call.
  if (index_ + 1 >= count_) return 0;
  ++index_;
  return 1;
}

namespace {
std::int32_t dayOf(std::int32_t minutes) {
  // Rounds towards minus infinity, so minute -1 and minute -1440 are both day -1 and -1441 is day
  // -2. Plain division would put -1 on day 0 along with minute 1.
  return minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
}
}  // namespace

// Compares whole days only: an entry scheduled at minute 3420 matches 2880, both being day 2.
// Returns the index of the first match not yet marked used, or -1; it neither sets the mark nor
// moves index_.
int ExceptionInfoList::findScheduledOn(std::int32_t dayMinutes) const {
  auto* self = const_cast<ExceptionInfoList*>(this);
  for (int i = 0; i < count_; ++i) {
    Entry* entry = self->at(i);
    if (entry && !entry->used && dayOf(entry->scheduled) == dayOf(dayMinutes)) return i;
  }
  return -1;
}
