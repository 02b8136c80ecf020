// Resolution of the field map's named properties against the open folder's store.
#include "store/named_properties.h"

#include <cstring>

#include "mapi/mapi.h"
#include "mapi_ptr.h"
#include "qvutil/qvmemw32.h"
#include "store/calendar_folder.h"
#include "store/cpn_error.h"
#include "store/field_descriptor.h"

using mapi::Buffer;

namespace {

constexpr GUID ole(DWORD data1) { return GUID{data1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

struct NameIdRange {
  ULONG first;
  ULONG last;
  GUID set;
};

// Property sets by name id, tried in order; ids outside every range are PS_MAPI.
constexpr NameIdRange kPropertySets[] = {
    {0x0003, 0x0003, PSETID_Meeting},
    {0x000C, 0x000C, PSETID_Meeting},
    {0x8000, 0x80FF, PSETID_Address},
    {0x8100, 0x81FF, PSETID_Task},
    {0x8200, 0x82FF, PSETID_Appointment},
    {0x8300, 0x83FF, ole(0x00062006)},
    {0x8400, 0x84FF, ole(0x00062005)},
    {0x8500, 0x85FF, PSETID_Common},
    {0x8600, 0x86FF, ole(0x00062009)},
    {0x8700, 0x87FF, PSETID_Log},
    {0x8800, 0x88FF, ole(0x0006200B)},
    {0x8900, 0x89FF, PS_MAPI},
    {0x8B00, 0x8BFF, PSETID_Note},
    {0x8C00, 0x8CFF, PSETID_Meeting},
    {0x8D00, 0x8DFF, ole(0x00062013)},
    {0x8F00, 0x8FFF, ole(0x00062014)},
    {0x3A00, 0x3BFE, PSETID_Address},
    {0x3001, 0x3001, PSETID_Address},
};

constexpr int kMaxNames = 255;
constexpr const char kKeywordsName[] = "Keywords";
constexpr ULONG kWideNameBytes = 128;  // 64 UTF-16 units with the terminator

// Words of the map are read and written with memcpy: a handle block's payload starts 4
// bytes into its allocation, so the descriptors in it need not sit at the alignment of
// FieldDescriptor.
template <class T>
T readAt(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void writeAt(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The unresolved slots of a locked map, in map order and slot order within a field.
class UnresolvedSlots {
 public:
  UnresolvedSlots(unsigned char* map, int count) {
    for (int d = 0; d < count; ++d) {
      unsigned char* descriptor = map + std::size_t(d) * sizeof(FieldDescriptor);
      const std::int32_t slotCount =
          readAt<std::int32_t>(descriptor + offsetof(FieldDescriptor, slotCount));
      const int used = slotCount < 0 ? 0 : slotCount > kMaxPropertySlots ? kMaxPropertySlots : slotCount;
      for (int s = 0; s < used; ++s) {
        unsigned char* slot =
            descriptor + offsetof(FieldDescriptor, slots) + std::size_t(s) * sizeof(PropertySlot);
        if (readAt<std::uint32_t>(slot + offsetof(PropertySlot, resolved)) != 0) continue;
        // A larger map would need a larger name list; refuse it rather than resolve part.
        if (n_ == kMaxNames) throwMapi(MAPI_E_INVALID_PARAMETER);
        slots_[n_++] = slot;
      }
    }
  }
  int size() const { return n_; }
  std::uint32_t nameId(int k) const {
    return readAt<std::uint32_t>(slots_[k] + offsetof(PropertySlot, nameId));
  }
  // ORs the store's tag (id in the high word) into the slot's type and marks it resolved.
  void resolve(int k, ULONG storeTag) {
    unsigned char* tag = slots_[k] + offsetof(PropertySlot, tag);
    writeAt<std::uint32_t>(tag, readAt<std::uint32_t>(tag) | storeTag);
    writeAt<std::uint32_t>(slots_[k] + offsetof(PropertySlot, resolved), 1);
  }

 private:
  unsigned char* slots_[kMaxNames];
  int n_ = 0;
};

// The MAPINAMEID records of one call, and the wide-name buffers they own.
class NameList {
 public:
  ~NameList() {
    for (int k = 0; k < n_; ++k) {
      if (names_[k].ulKind == MNID_STRING) MAPIFreeBuffer(names_[k].Kind.lpwstrName);
    }
  }

  void add(std::uint32_t nameId) {
    MAPINAMEID& name = names_[n_];
    if (nameId == kNameIdKeywords) {
      name.lpguid = const_cast<GUID*>(&PS_PUBLIC_STRINGS);
      name.ulKind = MNID_STRING;
      name.Kind.lpwstrName = store_detail::allocateBuffer<WCHAR>(kWideNameBytes);
      MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, kKeywordsName, -1, name.Kind.lpwstrName,
                          int(kWideNameBytes / sizeof(WCHAR)));
    } else {
      name.lpguid = const_cast<GUID*>(&PropertySetForNameId(nameId));
      name.ulKind = MNID_ID;
      name.Kind.lID = LONG(nameId);
    }
    list_[n_] = &name;
    ++n_;
  }

  ULONG size() const { return ULONG(n_); }
  LPMAPINAMEID* list() { return list_; }

 private:
  MAPINAMEID names_[kMaxNames];
  LPMAPINAMEID list_[kMaxNames];
  int n_ = 0;
};

// Keeps a handle locked for the scope.
class LockedBlock {
 public:
  explicit LockedBlock(MemHandle block) : block_(block), data_(block ? qvLock(block) : nullptr) {}
  ~LockedBlock() {
    if (data_ != nullptr) qvUnlock(block_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  void* data() const { return data_; }

 private:
  MemHandle block_;
  void* data_;
};

}  // namespace

const GUID& PropertySetForNameId(ULONG nameId) {
  for (const NameIdRange& r : kPropertySets) {
    if (nameId >= r.first && nameId <= r.last) return r.set;
  }
  return PS_MAPI;
}

int CalendarFolder::ResolveNamedProperties(MemHandle fieldMap) {
  LockedBlock locked(fieldMap);
  if (locked.data() == nullptr) return 0;
  const int count = int(std::size_t(qvSize(fieldMap)) / sizeof(FieldDescriptor));
  UnresolvedSlots slots(static_cast<unsigned char*>(locked.data()), count);
  if (slots.size() == 0) return 0;
  if (contentsFolder_ == nullptr) throwMapi(MAPI_E_INVALID_PARAMETER);

  NameList names;
  for (int k = 0; k < slots.size(); ++k) names.add(slots.nameId(k));

  Buffer<SPropTagArray> tags;
  const HRESULT hr =
      checkMapi(contentsFolder_->GetIDsFromNames(names.size(), names.list(), MAPI_CREATE, tags.put()));
  // Only a full answer is taken; with a warning every named slot stays unresolved.
  if (hr != S_OK || tags.get() == nullptr) return 0;
  const int answered = int(tags->cValues) < slots.size() ? int(tags->cValues) : slots.size();
  for (int k = 0; k < answered; ++k) slots.resolve(k, tags->aulPropTag[k]);
  return 0;
}
