// The converter's field map: the 37 field descriptors that describe one
// appointment record to the host, built in a fixed order from the table in
// field_map.cpp into a growing handle-memory block. The entry points build it
// at each folder opening (openFileFAE, openFileForMapFAE) into InstanceState;
// the named slots are resolved later by the store, in place.
#pragma once

#include <cstdint>

#include "qvutil/qvmemw32.h"
#include "store/field_descriptor.h"
#include "win32/win32.h"

namespace converter {

// Number of descriptors in the map.
inline constexpr std::int16_t kFieldMapSize = 37;
// Characters of a field name that are kept (the name ends inside its 128 bytes).
inline constexpr int kFieldNameLimit = 127;

// The four fill routines of the builder, exposed for the unit tests.
// header: clears the public part; index, fieldId; words 10 and 12 = -4;
// word 24 = (fieldId > 1000); word 28 = 1; every other public word 0.
void fillHeader(FieldDescriptor& d, std::int16_t index, std::int16_t fieldId);
// Text field: the whole descriptor cleared; header; dataType 1; name from
// string nameString; kind 6; one slot {resolved = (nameId == 0), tagOrType,
// nameId, matchKey}.
void fillTextField(FieldDescriptor& d, std::int16_t index, UINT nameString, std::uint32_t tagOrType,
                   std::uint32_t nameId, std::int16_t fieldId, std::uint32_t matchKey, HINSTANCE strings);
// Date / time field: the whole descriptor cleared; header; dataType 2 / 3;
// name from string nameString (0: no name); kind 0; no slots.
void fillDateField(FieldDescriptor& d, std::int16_t index, UINT nameString, std::int16_t fieldId, HINSTANCE strings);
void fillTimeField(FieldDescriptor& d, std::int16_t index, UINT nameString, std::int16_t fieldId, HINSTANCE strings);

// Builds the map: empties *fieldMap (a block of this memory manager, replaced
// by a fresh empty block), appends the 37 descriptors in map order and sets
// *count to the number of descriptors the block then holds (37 unless memory
// ran out). Names are loaded from strings (the module's string table unless a
// test gives another). Returns true when all 37 were appended.
bool buildFieldMap(MemHandle* fieldMap, std::int16_t* count, HINSTANCE strings);

}  // namespace converter
