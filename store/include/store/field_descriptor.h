// One field of the converter's field map: how the host sees a field of an appointment
// record (the 172-byte public part) and which store properties stand behind it (the
// private part with the translation kind and up to 21 property slots). The map itself
// (37 descriptors with their names from the string table) is built by the converter;
// this header gives the record, the kind codes, and the lookups on a locked descriptor
// array; field_ids.h, included here, names the type codes, fields and name ids.
// Export, import and the named-property resolution work on it.
//
// Public part (little-endian, pointer-free, shared with the host byte for byte):
//   offset  width  member       value
//   0       int16  index        field number 1..37; the host addresses fields by (index, sub)
//   2       int16  sub          0
//   4       int16  fieldId      the host's field identifier; 0 for one internal field
//   6       int16  dataType     kType* (field_ids.h)
//   8       int16  word8        0
//   10      int16  word10       -4
//   12      int16  word12       -4
//   14      int16  word14       0
//   16      int32  maxLength    1024 for the description field, else 0
//   20      int16  word20       0
//   22      int16  word22       0
//   24      int16  word24       1 when fieldId > 1000, else 0
//   26      int16  isKey        1 for subject and start date
//   28      int16  word28       1 or 0 as the map says
//   30      int16  words30[5]   0
//   40      int16  isInternal   1 for block, entry-id, state and unnamed internal fields
//   42      int16  word42       0
//   44      char   name[128]    display name, NUL-terminated, 8-bit text
//
// Private part, after the public part:
//   kind (int32), slotCount (int32), slots[21] (PropertySlot), valueOwner, propArray,
//   then spare words that keep the 32-bit record at 872 bytes.
// PropertySlot: resolved, tag, nameId, hasValue (uint32 each), value (the store's value
//   union, 8 bytes aligned to 8 on 32-bit), valueBuffer (MemHandle), matchKey (uint32).
// 32-bit offsets: kind 172, slotCount 176, slots 184 (32 bytes each), valueOwner 856,
//   propArray 860, size 872. On 64-bit only the pointer members widen (slot 48 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qvutil/qvmemw32.h"
#include "mapi/types.h"
#include "store/field_ids.h"  // type codes, field identifiers and numbers, name ids

// Translation kinds: dispatch codes shared by export and import.
inline constexpr std::int32_t kKindNone = 0;           // no translation of its own
inline constexpr std::int32_t kKindRepeatBlock = 2;    // recurrence pattern
inline constexpr std::int32_t kKindStartGroup = 3;     // start/end date and time, all-day
inline constexpr std::int32_t kKindPlainText = 6;      // one 8-bit text property
inline constexpr std::int32_t kKindReminderGroup = 9;  // reminder date, time and switch
inline constexpr std::int32_t kKindKeywordList = 13;   // categories ("Keywords")
inline constexpr std::int32_t kKindPriority = 14;
inline constexpr std::int32_t kKindSensitivity = 15;
inline constexpr std::int32_t kKindShowTimeAs = 16;
inline constexpr std::int32_t kKindPrivate = 25;
inline constexpr std::int32_t kKindAttendee = 27;      // attendees, resources, organiser
inline constexpr std::int32_t kKindMeetingState = 28;

inline constexpr int kMaxPropertySlots = 21;
inline constexpr std::size_t kFieldPublicSize = 172;
inline constexpr std::size_t kFieldNameSize = 128;

// The value of one property exactly as the store returns it: MAPI's value union, so a
// slot takes a returned SPropValue's Value by plain assignment. 8 bytes on 32-bit (kept
// at 8-byte alignment in the slot); on 64-bit its counted members widen it to 16.
using SlotValue = _PV;

// One store property behind a field.
struct PropertySlot {
  std::uint32_t resolved;  // 1: tag is a complete tag; 0: tag holds the type, nameId names it
  std::uint32_t tag;       // property tag, or only the property type while unresolved
  std::uint32_t nameId;    // named-property id, 0 for a standard property; kNameIdKeywords
  std::uint32_t hasValue;  // run time: 1 when found (export) or set (import)
  alignas(8) SlotValue value;  // run time: the value as the store returned it
  MemHandle valueBuffer;   // run time: converted value; freed when the field is delivered
  std::uint32_t matchKey;  // 1: part of the duplicate search on import
};

struct FieldDescriptor {
  // ---- public part (172 bytes, shared with the host) ----
  std::int16_t index;
  std::int16_t sub;
  std::int16_t fieldId;
  std::int16_t dataType;
  std::int16_t word8;
  std::int16_t word10;
  std::int16_t word12;
  std::int16_t word14;
  std::int32_t maxLength;
  std::int16_t word20;
  std::int16_t word22;
  std::int16_t word24;
  std::int16_t isKey;
  std::int16_t word28;
  std::int16_t words30[5];
  std::int16_t isInternal;
  std::int16_t word42;
  char name[kFieldNameSize];
  // ---- private part ----
  std::int32_t kind;        // kKind*
  std::int32_t slotCount;   // slots in use, 0..21; the rest are zero
  PropertySlot slots[kMaxPropertySlots];
  void* valueOwner;         // run time: property array the found slot values point into
  void* propArray;          // run time: array the store returned; MAPIFreeBuffer'd after delivery
  std::uint32_t spare[2];   // zero; keeps the 32-bit record at 872 bytes
};

// Size of one descriptor in the field-map block; block size / this = descriptor count.
inline constexpr std::size_t kFieldDescriptorSize = sizeof(FieldDescriptor);

static_assert(offsetof(FieldDescriptor, index) == 0);
static_assert(offsetof(FieldDescriptor, sub) == 2);
static_assert(offsetof(FieldDescriptor, fieldId) == 4);
static_assert(offsetof(FieldDescriptor, dataType) == 6);
static_assert(offsetof(FieldDescriptor, word8) == 8);
static_assert(offsetof(FieldDescriptor, word10) == 10);
static_assert(offsetof(FieldDescriptor, word12) == 12);
static_assert(offsetof(FieldDescriptor, word14) == 14);
static_assert(offsetof(FieldDescriptor, maxLength) == 16);
static_assert(offsetof(FieldDescriptor, word20) == 20);
static_assert(offsetof(FieldDescriptor, word22) == 22);
static_assert(offsetof(FieldDescriptor, word24) == 24);
static_assert(offsetof(FieldDescriptor, isKey) == 26);
static_assert(offsetof(FieldDescriptor, word28) == 28);
static_assert(offsetof(FieldDescriptor, words30) == 30);
static_assert(offsetof(FieldDescriptor, isInternal) == 40);
static_assert(offsetof(FieldDescriptor, word42) == 42);
static_assert(offsetof(FieldDescriptor, name) == 44);
static_assert(offsetof(FieldDescriptor, kind) == kFieldPublicSize);
static_assert(offsetof(FieldDescriptor, slotCount) == 176);
static_assert(offsetof(FieldDescriptor, slots) == 184);
static_assert(offsetof(PropertySlot, value) == 16);

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(SlotValue) == 8);
static_assert(sizeof(PropertySlot) == 32);
static_assert(offsetof(PropertySlot, valueBuffer) == 24);
static_assert(offsetof(PropertySlot, matchKey) == 28);
static_assert(offsetof(FieldDescriptor, valueOwner) == 856);
static_assert(offsetof(FieldDescriptor, propArray) == 860);
static_assert(sizeof(FieldDescriptor) == 872);
#else
static_assert(sizeof(void*) == 8, "layouts are pinned for 32-bit and 64-bit targets");
static_assert(sizeof(SlotValue) == 16);
static_assert(sizeof(PropertySlot) == 48);
static_assert(offsetof(PropertySlot, valueBuffer) == 32);
static_assert(offsetof(PropertySlot, matchKey) == 40);
static_assert(offsetof(FieldDescriptor, valueOwner) == 1192);
static_assert(offsetof(FieldDescriptor, propArray) == 1200);
static_assert(sizeof(FieldDescriptor) == 1216);
#endif

// The public part of a descriptor: the 172 bytes that the host receives.
using FieldPublicPart = std::array<unsigned char, kFieldPublicSize>;

// Copies the first 172 bytes of d.
FieldPublicPart fieldPublicView(const FieldDescriptor& d);
// Copies the first 172 bytes of the descriptor at position of a locked map (valid
// position required). Reads bytes only, so the map may sit in a handle block.
FieldPublicPart fieldPublicViewAt(const void* map, int position);

// Lookups on a locked descriptor array of count records (count <= 0 or a null array
// finds nothing). Each returns the first matching descriptor, or null. They compare
// bytes only, so they also work on a map inside a handle block; note that a handle
// block's payload starts 4 bytes into its allocation, so a descriptor there may not be
// aligned for FieldDescriptor on a 64-bit target: copy it out (memcpy) before using its
// members, as the appointment record does with its working copy.
FieldDescriptor* findFieldById(FieldDescriptor* map, int count, std::int16_t fieldId);
const FieldDescriptor* findFieldById(const FieldDescriptor* map, int count, std::int16_t fieldId);
FieldDescriptor* findFieldByIndex(FieldDescriptor* map, int count, std::int16_t index,
                                  std::int16_t sub);
const FieldDescriptor* findFieldByIndex(const FieldDescriptor* map, int count,
                                        std::int16_t index, std::int16_t sub);
