// The field map table and its builder (see field_map.h).
//
// Each row gives the public values of one descriptor and its property slots.
// The builder fills a working descriptor with the row's fill routine (text,
// date, time, or header only), sets the remaining values of the row directly
// and appends the whole descriptor to the block. Slots: {tag or type, name id,
// match key}; a slot is resolved from the start exactly when its name id is 0
// (a standard property with a complete tag).
#include "field_map.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>

#include "resources/strings.h"

namespace converter {

namespace {

// Property types of unresolved named slots.
constexpr std::uint32_t kPtLong = 0x0003;
constexpr std::uint32_t kPtBoolean = 0x000B;
constexpr std::uint32_t kPtString8 = 0x001E;
constexpr std::uint32_t kPtSystime = 0x0040;
constexpr std::uint32_t kPtBinary = 0x0102;
constexpr std::uint32_t kPtMvString8 = 0x101E;

// Standard property tags.
constexpr std::uint32_t kPrSubject = 0x0037001E;
constexpr std::uint32_t kPrBody = 0x1000001E;
constexpr std::uint32_t kPrPriority = 0x00260003;
constexpr std::uint32_t kPrImportance = 0x00170003;
constexpr std::uint32_t kPrSensitivity = 0x00360003;
constexpr std::uint32_t kPrResponseRequested = 0x0063000B;

struct SlotSpec {
  std::uint32_t tagOrType;
  std::uint32_t nameId;
  std::uint32_t matchKey;
};

constexpr SlotSpec kRepeatSlots[] = {
    {kPtBoolean, 0x8223, 0},  // recurring
    {kPtBinary, 0x8216, 0},   // recurrence pattern blob
    {kPtBinary, 0x8233, 0},   // time-zone structure
    {kPtLong, 0x000C, 0},     // time zone (meeting property set)
    {kPtLong, 0x8231, 0},     // recurrence type
    {kPtString8, 0x8232, 0},  // recurrence pattern text
};
constexpr SlotSpec kSubjectSlots[] = {{kPrSubject, 0, 1}};
constexpr SlotSpec kLocationSlots[] = {{kPtString8, 0x8208, 0}};
constexpr SlotSpec kBodySlots[] = {{kPrBody, 0, 0}};
constexpr SlotSpec kStartSlots[] = {
    {kPtSystime, 0x820D, 1},  // start, whole (match key)
    {kPtSystime, 0x820E, 0},  // end, whole
    {kPtBoolean, 0x8215, 0},  // all-day
    {kPtSystime, 0x8516, 0},  // common start
    {kPtSystime, 0x8517, 0},  // common end
    {kPtSystime, 0x8235, 0},  // clip start
    {kPtSystime, 0x8236, 0},  // clip end
};
constexpr SlotSpec kPrioritySlots[] = {{kPrPriority, 0, 0}, {kPrImportance, 0, 0}};
constexpr SlotSpec kReminderSlots[] = {
    {kPtSystime, 0x8502, 0},  // reminder time
    {kPtBoolean, 0x8503, 0},  // reminder set
    {kPtLong, 0x8501, 0},     // reminder delta in minutes
};
constexpr SlotSpec kBusySlots[] = {{kPtLong, 0x8205, 0}};
constexpr SlotSpec kSensitivitySlots[] = {{kPrSensitivity, 0, 0}};
constexpr SlotSpec kBillingSlots[] = {{kPtString8, 0x8535, 0}};
constexpr SlotSpec kMileageSlots[] = {{kPtString8, 0x8534, 0}};
constexpr SlotSpec kPersonSlots[] = {
    {0x0042001E, 0, 0},  // PR_SENT_REPRESENTING_NAME
    {0x00410102, 0, 0},  // PR_SENT_REPRESENTING_ENTRYID
    {0x0064001E, 0, 0},  // PR_SENT_REPRESENTING_ADDRTYPE
    {0x0065001E, 0, 0},  // PR_SENT_REPRESENTING_EMAIL_ADDRESS
    {0x003B0102, 0, 0},  // PR_SENT_REPRESENTING_SEARCH_KEY
    {0x0C1A001E, 0, 0},  // PR_SENDER_NAME
    {0x0C190102, 0, 0},  // PR_SENDER_ENTRYID
    {0x0C1E001E, 0, 0},  // PR_SENDER_ADDRTYPE
    {0x0C1F001E, 0, 0},  // PR_SENDER_EMAIL_ADDRESS
    {0x0C1D0102, 0, 0},  // PR_SENDER_SEARCH_KEY
};
constexpr SlotSpec kKeywordSlots[] = {{kPtMvString8, kNameIdKeywords, 0}};
constexpr SlotSpec kMeetingSlots[] = {
    {kPtLong, 0x8217, 0},          // appointment state flags
    {kPrResponseRequested, 0, 0},  // PR_RESPONSE_REQUESTED
    {kPtSystime, 0x8220, 0},       // reply time
    {kPtLong, 0x8218, 0},          // response status
    {kPtBoolean, 0x8229, 0},       // invited
    {kPtBinary, 0x0003, 0},        // global object identifier (meeting property set)
};

enum class Routine { Text, Date, Time, Header };

struct FieldRow {
  Routine routine;
  std::int16_t index;
  std::int16_t fieldId;
  std::int16_t dataType;
  UINT nameString;        // string-table id; 0 with a null literal: no name
  const char* literal;    // a fixed name instead of a string
  std::int32_t maxLength;
  std::int16_t isKey;
  std::int16_t word28;
  std::int16_t isInternal;
  std::int32_t kind;
  std::span<const SlotSpec> slots;
};

using namespace resources;
constexpr Routine T = Routine::Text, D = Routine::Date, M = Routine::Time, H = Routine::Header;
constexpr std::span<const SlotSpec> kNoSlots;

// The map, in order. Columns: routine, index, fieldId, dataType, name,
// maxLength, isKey, word 28, isInternal, kind, slots.
const FieldRow kFieldRows[] = {
    {H, 1, 2101, kTypeRepeatBlock, 0, "Repeat Block", 0, 0, 0, 1, kKindRepeatBlock, kRepeatSlots},
    {H, 2, 2102, kTypeExceptionBlock, 0, "Exception Block", 0, 0, 0, 1, kKindNone, kNoSlots},
    {T, 3, 2003, kTypeText, kFieldSubject, nullptr, 0, 1, 1, 0, kKindPlainText, kSubjectSlots},
    {T, 4, 2011, kTypeText, kFieldLocation, nullptr, 0, 0, 1, 0, kKindPlainText, kLocationSlots},
    {T, 5, 2010, kTypeText, kFieldDescription, nullptr, 1024, 0, 1, 0, kKindPlainText, kBodySlots},
    {H, 6, 2015, kTypeSwitch, kFieldAllDay, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {D, 7, 2004, kTypeDate, kFieldStartDate, nullptr, 0, 1, 1, 0, kKindStartGroup, kStartSlots},
    {M, 8, 2005, kTypeTime, kFieldStartTime, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {D, 9, 2006, kTypeDate, kFieldEndDate, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {M, 10, 2007, kTypeTime, kFieldEndTime, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, 11, 2012, kTypeText, kFieldPriority, nullptr, 0, 0, 1, 0, kKindPriority, kPrioritySlots},
    {D, 13, 2201, kTypeDate, kFieldReminderDate, nullptr, 0, 0, 1, 0, kKindReminderGroup, kReminderSlots},
    {M, 14, 2202, kTypeTime, kFieldReminderTime, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, 15, 2207, kTypeSwitch, kFieldReminderSwitch, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, 16, 2021, kTypeChoice, kFieldShowTimeAs, nullptr, 0, 0, 0, 0, kKindShowTimeAs, kBusySlots},
    {H, 17, 2023, kTypeSwitch, kFieldPrivate, nullptr, 0, 0, 1, 0, kKindPrivate, kSensitivitySlots},
    {T, 18, 3026, kTypeText, kFieldBilling, nullptr, 0, 0, 1, 0, kKindPlainText, kBillingSlots},
    {T, 19, 3027, kTypeText, kFieldMileage, nullptr, 0, 0, 1, 0, kKindPlainText, kMileageSlots},
    {H, 20, 2014, kTypeText, kFieldSensitivity, nullptr, 0, 0, 1, 0, kKindSensitivity, kSensitivitySlots},
    {H, 21, 2025, kTypeText, kFieldRequiredAttendees, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, 22, 2029, kTypeEntryIdList, kFieldRequiredAttendeeIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, 23, 2026, kTypeText, kFieldOptionalAttendees, nullptr, 0, 0, 1, 0, kKindAttendee, kPersonSlots},
    {H, 24, 2030, kTypeEntryIdList, kFieldOptionalAttendeeIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, 25, 2027, kTypeText, kFieldResources, nullptr, 0, 0, 1, 0, kKindAttendee, kPersonSlots},
    {H, 26, 2031, kTypeEntryIdList, kFieldResourceIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, 27, 2024, kTypeText, kFieldOrganiser, nullptr, 0, 0, 1, 0, kKindAttendee, kPersonSlots},
    {H, 28, 2028, kTypeEntryIdList, kFieldOrganiserIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, 29, 2033, kTypeEntryIdList, kFieldRequiredAttendeeState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, 30, 2034, kTypeEntryIdList, kFieldOptionalAttendeeState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, 31, 2035, kTypeEntryIdList, kFieldResourceState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, 32, 2032, kTypeEntryIdList, kFieldOrganiserState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {D, 33, 2039, kTypeDate, 0, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
    {M, 34, 2040, kTypeTime, 0, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
    {H, 12, 2022, kTypeTextList, kFieldCategories, nullptr, 0, 0, 1, 0, kKindKeywordList, kKeywordSlots},
    {H, 35, 0, kTypeText, 0, nullptr, 0, 0, 0, 1, kKindMeetingState, kMeetingSlots},
    {H, 36, 2041, kTypeEntryIdList, 0, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
    {H, 37, 2042, kTypeTimeZone, kFieldTimeZone, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
};
static_assert(std::size(kFieldRows) == kFieldMapSize);

void clearDescriptor(FieldDescriptor& d) { std::memset(static_cast<void*>(&d), 0, sizeof d); }

// Copies a name into the descriptor, at most kFieldNameLimit characters.
void setName(FieldDescriptor& d, const char* text) {
  std::memset(d.name, 0, sizeof d.name);
  if (!text) return;
  std::memcpy(d.name, text, std::min(std::strlen(text), static_cast<std::size_t>(kFieldNameLimit)));
}

// Loads string id (0: none) into a 256-byte buffer, as every string-table load does.
void setNameFromStrings(FieldDescriptor& d, UINT id, HINSTANCE strings) {
  char buffer[kMaxTextLength + 1] = {};
  if (id != 0) LoadStringA(strings, id, buffer, sizeof buffer);
  setName(d, buffer);
}

void setSlot(PropertySlot& slot, const SlotSpec& spec) {
  std::memset(static_cast<void*>(&slot), 0, sizeof slot);
  slot.resolved = spec.nameId == 0 ? 1 : 0;
  slot.tag = spec.tagOrType;
  slot.nameId = spec.nameId;
  slot.matchKey = spec.matchKey;
}

void fillFromRow(FieldDescriptor& d, const FieldRow& row, HINSTANCE strings) {
  switch (row.routine) {
    case Routine::Text:
      fillTextField(d, row.index, row.nameString, row.slots[0].tagOrType, row.slots[0].nameId, row.fieldId,
                    row.slots[0].matchKey, strings);
      break;
    case Routine::Date:
      fillDateField(d, row.index, row.nameString, row.fieldId, strings);
      break;
    case Routine::Time:
      fillTimeField(d, row.index, row.nameString, row.fieldId, strings);
      break;
    case Routine::Header:
      clearDescriptor(d);
      fillHeader(d, row.index, row.fieldId);
      if (row.literal)
        setName(d, row.literal);
      else
        setNameFromStrings(d, row.nameString, strings);
      break;
  }
  // The values that the routines do not cover.
  d.dataType = row.dataType;
  d.maxLength = row.maxLength;
  d.isKey = row.isKey;
  d.word28 = row.word28;
  d.isInternal = row.isInternal;
  d.kind = row.kind;
  d.slotCount = static_cast<std::int32_t>(row.slots.size());
  for (std::size_t i = 0; i < row.slots.size(); ++i) setSlot(d.slots[i], row.slots[i]);
}

void fillNamedField(FieldDescriptor& d, std::int16_t index, UINT nameString, std::int16_t fieldId,
                    std::int16_t dataType, HINSTANCE strings) {
  clearDescriptor(d);
  fillHeader(d, index, fieldId);
  d.dataType = dataType;
  setNameFromStrings(d, nameString, strings);
  d.kind = kKindNone;
  d.slotCount = 0;
}

}  // namespace

void fillHeader(FieldDescriptor& d, std::int16_t index, std::int16_t fieldId) {
  std::memset(static_cast<void*>(&d), 0, kFieldPublicSize);
  d.index = index;
  d.fieldId = fieldId;
  d.word10 = -4;
  d.word12 = -4;
  d.word24 = fieldId > 1000 ? 1 : 0;
  d.word28 = 1;
}

void fillTextField(FieldDescriptor& d, std::int16_t index, UINT nameString, std::uint32_t tagOrType,
                   std::uint32_t nameId, std::int16_t fieldId, std::uint32_t matchKey, HINSTANCE strings) {
  fillNamedField(d, index, nameString, fieldId, kTypeText, strings);
  d.kind = kKindPlainText;
  d.slotCount = 1;
  setSlot(d.slots[0], SlotSpec{tagOrType, nameId, matchKey});
}

void fillDateField(FieldDescriptor& d, std::int16_t index, UINT nameString, std::int16_t fieldId, HINSTANCE strings) {
  fillNamedField(d, index, nameString, fieldId, kTypeDate, strings);
}

void fillTimeField(FieldDescriptor& d, std::int16_t index, UINT nameString, std::int16_t fieldId, HINSTANCE strings) {
  fillNamedField(d, index, nameString, fieldId, kTypeTime, strings);
}

bool buildFieldMap(MemHandle* fieldMap, std::int16_t* count, HINSTANCE strings) {
  // Empty the block: a fresh block of size 0 replaces the old one, so each
  // build leaves exactly the descriptors appended here.
  MemHandle block = qvAlloc(0);
  if (!block) return false;
  if (*fieldMap) qvFree(*fieldMap);
  *fieldMap = block;
  *count = 0;

  FieldDescriptor working;
  for (const FieldRow& row : kFieldRows) {
    fillFromRow(working, row, strings);
    MemHandle grown = qvAppend(&working, *fieldMap, static_cast<std::int32_t>(sizeof working));
    if (!grown) return false;  // the block keeps the descriptors appended so far
    *fieldMap = grown;
    ++*count;
  }
  return true;
}

}  // namespace converter
