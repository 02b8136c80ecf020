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

#include "mapi/tags.h"
#include "resources/strings.h"

namespace converter {

namespace {

// Table form of a property slot. It has no resolved flag because setSlot derives that from nameId.
// With nameId 0, tagOrType must be a complete tag; otherwise it carries just the property type,
// and the store resolves the slot later.
struct SlotSpec {
  std::uint32_t tagOrType;
  std::uint32_t nameId;
  std::uint32_t matchKey;
};

// All six slots are named, so each starts unresolved in every newly built map.
constexpr SlotSpec kRepeatSlots[] = {
    {PT_BOOLEAN, kNameIdRecurring, 0},
    {PT_BINARY, kNameIdRecurrence, 0},       // recurrence pattern blob
    {PT_BINARY, kNameIdTimeZoneStruct, 0},
    {PT_LONG, kNameIdTimeZone, 0},           // meeting property set
    {PT_LONG, kNameIdRecurrenceType, 0},
    {PT_STRING8, kNameIdPatternText, 0},     // recurrence pattern text
};
// The match key 1 appears on two slots in these arrays: this one and the first of kStartSlots.
// Their rows are also the two with isKey 1.
constexpr SlotSpec kSubjectSlots[] = {{PR_SUBJECT, 0, 1}};
constexpr SlotSpec kLocationSlots[] = {{PT_STRING8, kNameIdLocation, 0}};
constexpr SlotSpec kBodySlots[] = {{PR_BODY, 0, 0}};
// One group of seven slots serves several fields: the start date row carries them all, while the
// start time, end date, end time and all-day rows have none. Array order becomes the order of
// d.slots.
constexpr SlotSpec kStartSlots[] = {
    {PT_SYSTIME, kNameIdStart, 1},  // whole start (match key)
    {PT_SYSTIME, kNameIdEnd, 0},
    {PT_BOOLEAN, kNameIdAllDay, 0},
    {PT_SYSTIME, kNameIdCommonStart, 0},
    {PT_SYSTIME, kNameIdCommonEnd, 0},
    {PT_SYSTIME, kNameIdClipStart, 0},
    {PT_SYSTIME, kNameIdClipEnd, 0},
};
// Both are standard properties with complete tags, so neither needs name resolution.
constexpr SlotSpec kPrioritySlots[] = {{PR_PRIORITY, 0, 0}, {PR_IMPORTANCE, 0, 0}};
// Carried by the reminder date row alone; the reminder time and reminder switch rows have no
// slots.
constexpr SlotSpec kReminderSlots[] = {
    {PT_SYSTIME, kNameIdReminderTime, 0},
    {PT_BOOLEAN, kNameIdReminderSet, 0},
    {PT_LONG, kNameIdReminderDelta, 0},  // minutes
};
constexpr SlotSpec kBusySlots[] = {{PT_LONG, kNameIdBusyStatus, 0}};
// Used by two rows, private and sensitivity, so one property stands behind two host fields. Each
// descriptor gets its own copy of the slot.
constexpr SlotSpec kSensitivitySlots[] = {{PR_SENSITIVITY, 0, 0}};
constexpr SlotSpec kBillingSlots[] = {{PT_STRING8, kNameIdBilling, 0}};
constexpr SlotSpec kMileageSlots[] = {{PT_STRING8, kNameIdMileage, 0}};
// Shared by every row of kind kKindAttendee. At ten entries it is the longest slot array here, so
// the slots array of FieldDescriptor must hold at least ten.
constexpr SlotSpec kPersonSlots[] = {
    {PR_SENT_REPRESENTING_NAME, 0, 0},
    {PR_SENT_REPRESENTING_ENTRYID, 0, 0},
    {PR_SENT_REPRESENTING_ADDRTYPE, 0, 0},
    {PR_SENT_REPRESENTING_EMAIL_ADDRESS, 0, 0},
    {PR_SENT_REPRESENTING_SEARCH_KEY, 0, 0},
    {PR_SENDER_NAME, 0, 0},
    {PR_SENDER_ENTRYID, 0, 0},
    {PR_SENDER_ADDRTYPE, 0, 0},
    {PR_SENDER_EMAIL_ADDRESS, 0, 0},
    {PR_SENDER_SEARCH_KEY, 0, 0},
};
constexpr SlotSpec kKeywordSlots[] = {{PT_MV_STRING8, kNameIdKeywords, 0}};
// A mixed group: PR_RESPONSE_REQUESTED starts resolved, the five named slots do not.
constexpr SlotSpec kMeetingSlots[] = {
    {PT_LONG, kNameIdAppointmentState, 0},  // state flags
    {PR_RESPONSE_REQUESTED, 0, 0},
    {PT_SYSTIME, kNameIdReplyTime, 0},
    {PT_LONG, kNameIdResponseStatus, 0},
    {PT_BOOLEAN, kNameIdInvited, 0},
    {PT_BINARY, kNameIdGlobalObjectId, 0},  // meeting property set
};

// Selects the fill routine that fillFromRow runs before it applies the rest of the row.
enum class Routine { Text, Date, Time, Header };

// One line of the map. A Text row needs at least one slot, because fillFromRow reads slots[0]
// without checking the span's size.
struct FieldRow {
  Routine routine;
  std::int16_t index;
  std::int16_t fieldId;
  std::int16_t dataType;
  UINT nameString;        // string-table id; 0 with a null literal: no name
  const char* literal;    // a fixed name instead of a string
  std::int32_t maxLength;
  std::int16_t isKey;
  // Overrides the 1 that fillHeader puts into the same word.
  std::int16_t word28;
  std::int16_t isInternal;
  std::int32_t kind;
  // A view of one of the static arrays above, which outlive every build; the descriptors receive
  // copies, not this view.
  std::span<const SlotSpec> slots;
};

using namespace resources;
// Short names that keep the table columns narrow.
constexpr Routine T = Routine::Text, D = Routine::Date, M = Routine::Time, H = Routine::Header;
// An empty span: it gives slotCount 0, and the slot loop of fillFromRow does not run.
constexpr std::span<const SlotSpec> kNoSlots;

// The map, in order. Columns: routine, index, fieldId, dataType, name,
// maxLength, isKey, word 28, isInternal, kind, slots.
const FieldRow kFieldRows[] = {
    {H, kIndexRepeatBlock, kFieldIdRepeatBlock, kTypeRepeatBlock, 0, "Repeat Block", 0, 0, 0, 1, kKindRepeatBlock, kRepeatSlots},
    {H, kIndexExceptionBlock, kFieldIdExceptionBlock, kTypeExceptionBlock, 0, "Exception Block", 0, 0, 0, 1, kKindNone, kNoSlots},
    {T, kIndexSubject, kFieldIdSubject, kTypeText, kFieldSubject, nullptr, 0, 1, 1, 0, kKindPlainText, kSubjectSlots},
    {T, kIndexLocation, kFieldIdLocation, kTypeText, kFieldLocation, nullptr, 0, 0, 1, 0, kKindPlainText, kLocationSlots},
    {T, kIndexDescription, kFieldIdDescription, kTypeText, kFieldDescription, nullptr, 1024, 0, 1, 0, kKindPlainText, kBodySlots},
    {H, kIndexAllDay, kFieldIdAllDay, kTypeSwitch, kFieldAllDay, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {D, kIndexStartDate, kFieldIdStartDate, kTypeDate, kFieldStartDate, nullptr, 0, 1, 1, 0, kKindStartGroup, kStartSlots},
    {M, kIndexStartTime, kFieldIdStartTime, kTypeTime, kFieldStartTime, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {D, kIndexEndDate, kFieldIdEndDate, kTypeDate, kFieldEndDate, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {M, kIndexEndTime, kFieldIdEndTime, kTypeTime, kFieldEndTime, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, kIndexPriority, kFieldIdPriority, kTypeText, kFieldPriority, nullptr, 0, 0, 1, 0, kKindPriority, kPrioritySlots},
    {D, kIndexReminderDate, kFieldIdReminderDate, kTypeDate, kFieldReminderDate, nullptr, 0, 0, 1, 0, kKindReminderGroup, kReminderSlots},
    {M, kIndexReminderTime, kFieldIdReminderTime, kTypeTime, kFieldReminderTime, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, kIndexReminderSwitch, kFieldIdReminderSwitch, kTypeSwitch, kFieldReminderSwitch, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, kIndexShowTimeAs, kFieldIdShowTimeAs, kTypeChoice, kFieldShowTimeAs, nullptr, 0, 0, 0, 0, kKindShowTimeAs, kBusySlots},
    {H, kIndexPrivate, kFieldIdPrivate, kTypeSwitch, kFieldPrivate, nullptr, 0, 0, 1, 0, kKindPrivate, kSensitivitySlots},
    {T, kIndexBilling, kFieldIdBilling, kTypeText, kFieldBilling, nullptr, 0, 0, 1, 0, kKindPlainText, kBillingSlots},
    {T, kIndexMileage, kFieldIdMileage, kTypeText, kFieldMileage, nullptr, 0, 0, 1, 0, kKindPlainText, kMileageSlots},
    {H, kIndexSensitivity, kFieldIdSensitivity, kTypeText, kFieldSensitivity, nullptr, 0, 0, 1, 0, kKindSensitivity, kSensitivitySlots},
    {H, kIndexRequiredNames, kFieldIdRequiredNames, kTypeText, kFieldRequiredAttendees, nullptr, 0, 0, 1, 0, kKindNone, kNoSlots},
    {H, kIndexRequiredIds, kFieldIdRequiredIds, kTypeEntryIdList, kFieldRequiredAttendeeIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, kIndexOptionalNames, kFieldIdOptionalNames, kTypeText, kFieldOptionalAttendees, nullptr, 0, 0, 1, 0, kKindAttendee, kPersonSlots},
    {H, kIndexOptionalIds, kFieldIdOptionalIds, kTypeEntryIdList, kFieldOptionalAttendeeIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, kIndexResourceNames, kFieldIdResourceNames, kTypeText, kFieldResources, nullptr, 0, 0, 1, 0, kKindAttendee, kPersonSlots},
    {H, kIndexResourceIds, kFieldIdResourceIds, kTypeEntryIdList, kFieldResourceIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, kIndexOrganiserNames, kFieldIdOrganiserNames, kTypeText, kFieldOrganiser, nullptr, 0, 0, 1, 0, kKindAttendee, kPersonSlots},
    {H, kIndexOrganiserIds, kFieldIdOrganiserIds, kTypeEntryIdList, kFieldOrganiserIds, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, kIndexRequiredStates, kFieldIdRequiredStates, kTypeEntryIdList, kFieldRequiredAttendeeState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, kIndexOptionalStates, kFieldIdOptionalStates, kTypeEntryIdList, kFieldOptionalAttendeeState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, kIndexResourceStates, kFieldIdResourceStates, kTypeEntryIdList, kFieldResourceState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {H, kIndexOrganiserStates, kFieldIdOrganiserStates, kTypeEntryIdList, kFieldOrganiserState, nullptr, 0, 0, 0, 1, kKindAttendee, kPersonSlots},
    {D, kIndexReplyDate, kFieldIdReplyDate, kTypeDate, 0, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
    {M, kIndexReplyTime, kFieldIdReplyTime, kTypeTime, 0, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
    {H, kIndexCategories, kFieldIdCategories, kTypeTextList, kFieldCategories, nullptr, 0, 0, 1, 0, kKindKeywordList, kKeywordSlots},
    {H, kIndexMeetingState, 0, kTypeText, 0, nullptr, 0, 0, 0, 1, kKindMeetingState, kMeetingSlots},
    {H, kIndexGlobalObjectId, kFieldIdGlobalObjectId, kTypeEntryIdList, 0, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
    {H, kIndexTimeZone, kFieldIdTimeZone, kTypeTimeZone, kFieldTimeZone, nullptr, 0, 0, 0, 1, kKindNone, kNoSlots},
};
// Adding or removing a row fails to compile until kFieldMapSize follows. Only the number is
// checked, not the order or the index values.
static_assert(std::size(kFieldRows) == kFieldMapSize);

// Clears the slots and all other private parts too, unlike fillHeader, which stops after
// kFieldPublicSize bytes.
void clearDescriptor(FieldDescriptor& d) { std::memset(static_cast<void*>(&d), 0, sizeof d); }

// Copies a name into the descriptor, at most kFieldNameLimit characters.
void setName(FieldDescriptor& d, const char* text) {
  // The zeros also provide the terminator, since the copy below does not write one.
  std::memset(d.name, 0, sizeof d.name);
  if (!text) return;
  // A 200-character name is cut to 127 bytes, which leaves the last of the 128 bytes zero.
  std::memcpy(d.name, text, std::min(std::strlen(text), static_cast<std::size_t>(kFieldNameLimit)));
}

// Loads string id (0: none) into a 256-byte buffer, as every string-table load does.
void setNameFromStrings(FieldDescriptor& d, UINT id, HINSTANCE strings) {
  // Zero-filled, so that id 0 or a failed load ends as an empty name rather than stray bytes.
  char buffer[kMaxTextLength + 1] = {};
  if (id != 0) LoadStringA(strings, id, buffer, sizeof buffer);
  setName(d, buffer);
}

void setSlot(PropertySlot& slot, const SlotSpec& spec) {
  std::memset(static_cast<void*>(&slot), 0, sizeof slot);
  // For example, PR_SUBJECT with name id 0 gives 1, while PT_STRING8 with kNameIdLocation gives 0.
  slot.resolved = spec.nameId == 0 ? 1 : 0;
  slot.tag = spec.tagOrType;
  slot.nameId = spec.nameId;
  slot.matchKey = spec.matchKey;
}

// Runs the row's routine first and then lays the row's own values over it. The order matters:
// every routine clears the descriptor, so values set earlier would be lost.
void fillFromRow(FieldDescriptor& d, const FieldRow& row, HINSTANCE strings) {
  switch (row.routine) {
    case Routine::Text:
      // The routine writes slot 0 itself; the loop at the end writes the same values there again.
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
      // Needed because fillHeader clears just the public part, and the working descriptor still
      // holds the previous row's slots.
      clearDescriptor(d);
      fillHeader(d, row.index, row.fieldId);
      // A literal takes precedence over the string id; the two block rows use one, so their names
      // do not depend on the string table.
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
  // Replaces the routine's default: the start date row, for instance, leaves fillDateField with
  // kKindNone and becomes kKindStartGroup here.
  d.kind = row.kind;
  d.slotCount = static_cast<std::int32_t>(row.slots.size());
  // No bound is checked against d.slots, so a longer slot array in the table needs room in
  // FieldDescriptor first.
  for (std::size_t i = 0; i < row.slots.size(); ++i) setSlot(d.slots[i], row.slots[i]);
}

// Common part of the text, date and time routines. It leaves a descriptor without slots, to which
// fillTextField then adds one.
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
  // Bytes beyond the public part keep their content, so callers wanting an empty descriptor clear
  // it first.
  std::memset(static_cast<void*>(&d), 0, kFieldPublicSize);
  d.index = index;
  d.fieldId = fieldId;
  d.word10 = -4;
  d.word12 = -4;
  // The limit itself is excluded: field id 1000 gives 0, 1001 gives 1.
  d.word24 = fieldId > 1000 ? 1 : 0;
  d.word28 = 1;
}

// Kind and slot are set after fillNamedField, which resets both to none.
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

// A rebuild also discards slots the store resolved in the old block; named slots start unresolved
// again.
bool buildFieldMap(MemHandle* fieldMap, std::int16_t* count, HINSTANCE strings) {
  // Empty the block: a fresh block of size 0 replaces the old one, so each
  // build leaves exactly the descriptors appended here.
  MemHandle block = qvAlloc(0);
  // Allocating before freeing means that a failure here leaves the caller's old block and count
  // untouched.
  if (!block) return false;
  // From here on, the old handle and pointers into its block are invalid.
  if (*fieldMap) qvFree(*fieldMap);
  *fieldMap = block;
  *count = 0;

  // Left uninitialised on purpose of reuse: fillFromRow clears it for each row, so nothing carries
  // over between descriptors.
  FieldDescriptor working;
  for (const FieldRow& row : kFieldRows) {
    fillFromRow(working, row, strings);
    // Appends the whole descriptor, private slots included, so the block is an array with a stride
    // of sizeof(FieldDescriptor).
    MemHandle grown = qvAppend(&working, *fieldMap, static_cast<std::int32_t>(sizeof working));
    if (!grown) return false;  // the block keeps the descriptors appended so far
    *fieldMap = grown;
    // Counted only after a successful append: if the fifth append fails, the count is 4 and
    // matches the block.
    ++*count;
  }
  return true;
}

}  // namespace converter
