// Lookups and the public view of the field map's descriptors. The words compared are
// read with memcpy, so the lookups also work on a map inside a handle block, whose
// payload starts 4 bytes into the allocation and need not be aligned for the record.
#include "store/field_descriptor.h"

#include <cstring>

namespace {

// Offset counts bytes from the start of one record, so position 2 reads two bytes at 2 *
// sizeof(FieldDescriptor) + offset. Neither map nor position is checked here; the lookups reach it
// only through findFirst, which has excluded a null map and keeps the position below count.
std::int16_t wordAt(const void* map, int position, std::size_t offset) {
  std::int16_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(map) + std::size_t(position) * sizeof(FieldDescriptor) + offset,
              sizeof v);
  return v;
}

// Scans from position 0 and stops at the first match, so of several equal descriptors the lowest
// position wins. A null map, a count of zero or less and a search without a match all give -1.
template <typename Match>
int findFirst(const void* map, int count, Match match) {
  if (map == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (match(i)) return i;
  }
  return -1;
}

int positionById(const void* map, int count, std::int16_t fieldId) {
  return findFirst(map, count, [&](int i) {
    return wordAt(map, i, offsetof(FieldDescriptor, fieldId)) == fieldId;
  });
}

// Both words must be equal in the same record; a descriptor with the right index but another sub
// is passed over.
int positionByIndex(const void* map, int count, std::int16_t index, std::int16_t sub) {
  return findFirst(map, count, [&](int i) {
    return wordAt(map, i, offsetof(FieldDescriptor, index)) == index &&
           wordAt(map, i, offsetof(FieldDescriptor, sub)) == sub;
  });
}

// D may be const or not, which lets both overloads of each lookup share this step. The result
// points into the caller's map and owns nothing.
template <typename D>
D* at(D* map, int position) {
  // Turns the -1 of a failed search into null before the cast to size_t, which would make a huge
  // offset of it.
  if (position < 0) return nullptr;
  using Byte = std::conditional_t<std::is_const_v<D>, const unsigned char, unsigned char>;
  return reinterpret_cast<D*>(reinterpret_cast<Byte*>(map) + std::size_t(position) * sizeof(FieldDescriptor));
}

}  // namespace

FieldPublicPart fieldPublicView(const FieldDescriptor& d) { return fieldPublicViewAt(&d, 0); }

// Copies the first kFieldPublicSize bytes of the record, so the view stays as it was when the map
// changes later. The position must lie inside a non-null map.
FieldPublicPart fieldPublicViewAt(const void* map, int position) {
  FieldPublicPart out;
  std::memcpy(out.data(),
              static_cast<const unsigned char*>(map) + std::size_t(position) * sizeof(FieldDescriptor),
              kFieldPublicSize);
  return out;
}

FieldDescriptor* findFieldById(FieldDescriptor* map, int count, std::int16_t fieldId) {
  return at(map, positionById(map, count, fieldId));
}

const FieldDescriptor* findFieldById(const FieldDescriptor* map, int count,
                                     std::int16_t fieldId) {
  return at(map, positionById(map, count, fieldId));
}

FieldDescriptor* findFieldByIndex(FieldDescriptor* map, int count, std::int16_t index,
                                  std::int16_t sub) {
  return at(map, positionByIndex(map, count, index, sub));
}

const FieldDescriptor* findFieldByIndex(const FieldDescriptor* map, int count,
                                        std::int16_t index, std::int16_t sub) {
  return at(map, positionByIndex(map, count, index, sub));
}
