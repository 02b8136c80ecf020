// Property slots on the import path: putting a parsed value into a slot of the
// record's working field map (text copies, binaries, numbers, switches, times,
// keyword lists), writing a descriptor's valued slots to the new item
// (commitSlots) and keeping the record's lists of written values (propValues,
// at most 254) and match values. A slot's converted value lives in a handle
// block (its valueBuffer) until releaseSlotBuffers, which saveItem and the
// import traffic call before the record goes away.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mapi/tags.h"
#include "record/appointment_record.h"

namespace pnimport {

// Most entries of a record's propValues; further new tags are still written to
// the item but no longer listed.
inline constexpr std::int32_t kPropValueLimit = 254;

// The slot of d that stands for a named property (by name id) or, with nameId
// 0, for a standard tag; null when d has none.
PropertySlot* slotByNameId(FieldDescriptor& d, std::uint32_t nameId);
PropertySlot* slotByTag(FieldDescriptor& d, std::uint32_t tag);

// Drops the slot's value and frees its buffer.
void clearSlot(PropertySlot& slot);

// Copies text into a new zero-filled handle block of its length + 5 bytes
// and points the slot's value at it; for a multi-valued slot the block starts
// with a pointer to the copy and the value is a one-element string array.
// When the block cannot be had the slot is left without a value.
void setSlotText(PropertySlot& slot, std::string_view text);
// Copies bytes into a handle block; the value is a binary over the copy.
void setSlotBinary(PropertySlot& slot, std::span<const std::uint8_t> bytes);
// A multi-valued string value with one entry per text, all in one block.
void setSlotTextList(PropertySlot& slot, std::span<const std::string> texts);
void setSlotLong(PropertySlot& slot, std::int32_t value);
void setSlotBool(PropertySlot& slot, bool value);
void setSlotTime(PropertySlot& slot, const FILETIME& value);

// Writes d's resolved slots that have a value to the item with one SetProps
// (problems ignored) and enters them into propValues. A match-key slot's value
// joins matchValues; a resolved string match key without a value joins it as
// the empty text (and is not written). Unresolved slots are never written.
// Throws CPNError {result, 350} when SetProps fails; nothing is listed then.
void commitSlots(AppointmentRecord& rec, FieldDescriptor& d);

// Enters one value into propValues: an entry with the same tag is replaced;
// a new tag is appended only while fewer than kPropValueLimit are listed.
void enterPropValue(AppointmentRecord& rec, const SPropValue& value);

// The working descriptors the import uses as copies (the sender template and
// the meeting-state slots): spare descriptors after the map's own, cleared by
// prepareImportRecord. Null when the record's map leaves no room.
FieldDescriptor* senderCopy(AppointmentRecord& rec);
FieldDescriptor* meetingCopy(AppointmentRecord& rec);

// Clears the spare descriptors and the lists; called once before a record is
// filled.
void prepareImportRecord(AppointmentRecord& rec);

// Frees every slot buffer of the working descriptors (and the spare copies)
// and drops their values. propValues and matchValues point into those buffers
// and must not be used afterwards.
void releaseSlotBuffers(AppointmentRecord& rec);

}  // namespace pnimport
