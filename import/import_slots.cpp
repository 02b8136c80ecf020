// Property slots of the import path (see import/import_slots.h).
#include "import/import_slots.h"

#include <cstring>
#include <memory>
#include <vector>

#include "mapi/mapi.h"
#include "store/cpn_error.h"

namespace pnimport {
namespace {

// Parsed field values are turned into MAPI property values held in a descriptor's slots, then
// written to the message one descriptor at a time. The text and binary setters share one buffer
// helper that empties the slot first; the scalar setters store straight into the slot's value.
// commitSlots copies the values bitwise into the record's lists, so those lists share pointers
// with the slot buffers until releaseSlotBuffers frees them. prepareImportRecord has to run first,
// because it resets the lists and the spare descriptors.
constexpr int kSenderCopy = 0;
constexpr int kMeetingCopy = 1;
constexpr int kSpareCopies = 2;

// A block's payload is only 4-byte aligned; values that begin with pointers
// (string arrays) start at the first 8-byte boundary inside it.
constexpr std::size_t kValueAlign = alignof(char*);

// size zero-filled bytes in a new locked block, aligned for pointers; null
// when the block cannot be had.
std::uint8_t* newBuffer(PropertySlot& slot, std::size_t size) {
  // The old value goes before the allocation, so a failure leaves the slot empty. Source data must
  // therefore not lie in this slot's own buffer.
  clearSlot(slot);
  // The extra bytes leave room to move the start up to a boundary: with 8-byte pointers, a request
  // for 10 bytes allocates 17.
  MemHandle block = qvAlloc(static_cast<std::int32_t>(size + kValueAlign - 1));
  if (block == nullptr) return nullptr;
  void* payload = qvLock(block);
  std::size_t room = size + kValueAlign - 1;
  void* place = payload ? std::align(kValueAlign, size, payload, room) : nullptr;
  if (place == nullptr) {
    if (payload) qvUnlock(block);
    qvFree(block);
    return nullptr;
  }
  std::memset(place, 0, size);
  slot.valueBuffer = block;
  return static_cast<std::uint8_t*>(place);
}

FieldDescriptor* spare(AppointmentRecord& rec, int which) {
  // With fieldCount 10 the sender copy is descriptor 10 and the meeting copy 11, so fieldCount
  // must not change while the copies are in use.
  int at = rec.fieldCount + which;
  if (rec.fieldCount < 0 || at >= kRecordMaxFields) return nullptr;
  return &rec.fields[at];
}

int descriptorsInUse(const AppointmentRecord& rec) {
  int n = rec.fieldCount + kSpareCopies;
  return n < kRecordMaxFields ? n : kRecordMaxFields;
}

// Adds a value to matchValues; a value with the same tag replaces the earlier
// one, so a field that the host delivers twice is looked for once.
void enterMatchValue(AppointmentRecord& rec, const SPropValue& value) {
  if (rec.matchValues == nullptr) return;
  for (std::int32_t i = 0; i < rec.matchValueCount; ++i) {
    if (rec.matchValues[i].ulPropTag == value.ulPropTag) {
      rec.matchValues[i] = value;
      return;
    }
  }
  if (rec.matchValueCount < kRecordMaxPropValues) rec.matchValues[rec.matchValueCount++] = value;
}

}  // namespace

PropertySlot* slotByNameId(FieldDescriptor& d, std::uint32_t nameId) {
  for (int i = 0; i < d.slotCount && i < kMaxPropertySlots; ++i) {
    if (d.slots[i].nameId == nameId) return &d.slots[i];
  }
  return nullptr;
}

PropertySlot* slotByTag(FieldDescriptor& d, std::uint32_t tag) {
  for (int i = 0; i < d.slotCount && i < kMaxPropertySlots; ++i) {
    // A slot that carries a name id is passed over even when its tag is equal.
    if (d.slots[i].nameId == 0 && d.slots[i].tag == tag) return &d.slots[i];
  }
  return nullptr;
}

void clearSlot(PropertySlot& slot) {
  releaseValueBuffer(slot);
  std::memset(&slot.value, 0, sizeof slot.value);
  slot.hasValue = 0;
}

void setSlotText(PropertySlot& slot, std::string_view text) {
  const bool multi = (PROP_TYPE(slot.tag) & MV_FLAG) != 0;
  const std::size_t head = multi ? sizeof(char*) : 0;
  // The zero fill supplies the terminator, since only the characters are copied. "Lunch" takes 10
  // bytes, or 18 in a multi-valued slot with 8-byte pointers.
  std::uint8_t* bytes = newBuffer(slot, head + text.size() + 5);
  if (bytes == nullptr) return;
  char* copy = reinterpret_cast<char*>(bytes + head);
  std::memcpy(copy, text.data(), text.size());
  if (multi) {
    std::memcpy(bytes, &copy, sizeof copy);
    slot.value.MVszA.cValues = 1;
    slot.value.MVszA.lppszA = reinterpret_cast<LPSTR*>(bytes);
  } else {
    slot.value.lpszA = copy;
  }
  slot.hasValue = 1;
}

void setSlotBinary(PropertySlot& slot, std::span<const std::uint8_t> data) {
  // The extra byte keeps the request above zero for empty data, which is stored as a present value
  // with cb 0; cb never counts that byte.
  std::uint8_t* bytes = newBuffer(slot, data.size() + 1);
  if (bytes == nullptr) return;
  if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
  slot.value.bin.cb = static_cast<ULONG>(data.size());
  slot.value.bin.lpb = bytes;
  slot.hasValue = 1;
}

void setSlotTextList(PropertySlot& slot, std::span<const std::string> texts) {
  // The pointer array comes first, then the strings. With 8-byte pointers, "ab" and "c" put the
  // strings at offsets 16 and 19.
  std::size_t size = texts.size() * sizeof(char*);
  for (const std::string& t : texts) size += t.size() + 1;
  std::uint8_t* bytes = newBuffer(slot, size + 1);
  if (bytes == nullptr) return;
  auto* pointers = reinterpret_cast<char**>(bytes);
  char* at = reinterpret_cast<char*>(bytes + texts.size() * sizeof(char*));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(at, texts[i].data(), texts[i].size());
    pointers[i] = at;
    at += texts[i].size() + 1;
  }
  slot.value.MVszA.cValues = static_cast<ULONG>(texts.size());
  slot.value.MVszA.lppszA = pointers;
  slot.hasValue = 1;
}

void setSlotLong(PropertySlot& slot, std::int32_t value) {
  // Zeroing the whole value matters because commitSlots copies all of it, not just the member set
  // here.
  clearSlot(slot);
  slot.value.l = value;
  slot.hasValue = 1;
}

void setSlotBool(PropertySlot& slot, bool value) {
  clearSlot(slot);
  slot.value.b = value ? 1 : 0;
  slot.hasValue = 1;
}

void setSlotTime(PropertySlot& slot, const FILETIME& value) {
  clearSlot(slot);
  slot.value.ft = value;
  slot.hasValue = 1;
}

void enterPropValue(AppointmentRecord& rec, const SPropValue& value) {
  if (rec.propValues == nullptr) rec.propValues = rec.propValueStorage;
  for (std::int32_t i = 0; i < rec.propValueCount; ++i) {
    if (rec.propValues[i].ulPropTag == value.ulPropTag) {
      rec.propValues[i] = value;
      return;
    }
  }
  if (rec.propValueCount < kPropValueLimit) rec.propValues[rec.propValueCount++] = value;
}

void commitSlots(AppointmentRecord& rec, FieldDescriptor& d) {
  SPropValue list[kMaxPropertySlots];
  ULONG count = 0;
  for (int i = 0; i < d.slotCount && i < kMaxPropertySlots; ++i) {
    PropertySlot& slot = d.slots[i];
    if (slot.resolved == 0) continue;
    SPropValue value{};
    value.ulPropTag = slot.tag;
    if (slot.hasValue != 0) {
      // This copies pointers, not the text or bytes behind them, so the slot must keep its buffer
      // while the lists are in use.
      std::memcpy(&value.Value, &slot.value, sizeof value.Value);
      list[count++] = value;
      if (slot.matchKey != 0) enterMatchValue(rec, value);
    } else if (slot.matchKey != 0 && PROP_TYPE(slot.tag) == PT_STRING8) {
      value.Value.lpszA = rec.emptyText;
      enterMatchValue(rec, value);
    }
  }
  // A descriptor with only valueless match keys stops here, after those keys have joined
  // matchValues.
  if (count == 0) return;
  checkMapi(rec.message->SetProps(count, list, nullptr));
  // Listing waits until SetProps has succeeded, so propValues holds no value from a failed write.
  for (ULONG i = 0; i < count; ++i) enterPropValue(rec, list[i]);
}

FieldDescriptor* senderCopy(AppointmentRecord& rec) { return spare(rec, kSenderCopy); }
FieldDescriptor* meetingCopy(AppointmentRecord& rec) { return spare(rec, kMeetingCopy); }

void prepareImportRecord(AppointmentRecord& rec) {
  for (int which = 0; which < kSpareCopies; ++which) {
    // Zeroing gives the copies a slotCount of 0, so releaseSlotBuffers skips them until they are
    // filled. It frees nothing, so a copy that already owns buffers would lose its handles.
    if (FieldDescriptor* d = spare(rec, which)) std::memset(static_cast<void*>(d), 0, sizeof *d);
  }
  rec.propValues = rec.propValueStorage;
  rec.propValueCount = 0;
  rec.matchValueCount = 0;
}

void releaseSlotBuffers(AppointmentRecord& rec) {
  // The count includes both spare copies, capped at the array size when the map leaves no room for
  // them.
  const int n = descriptorsInUse(rec);
  for (int f = 0; f < n; ++f) {
    FieldDescriptor& d = rec.fields[f];
    for (int i = 0; i < d.slotCount && i < kMaxPropertySlots; ++i) clearSlot(d.slots[i]);
  }
}

}  // namespace pnimport
