// Lookups and the public view of the field map's descriptors.
#include "store/field_descriptor.h"

#include <cstring>

FieldPublicPart fieldPublicView(const FieldDescriptor& d) {
  FieldPublicPart out;
  std::memcpy(out.data(), &d, kFieldPublicSize);
  return out;
}

namespace {

template <typename D, typename Match>
D* findFirst(D* map, int count, Match match) {
  if (map == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    if (match(map[i])) return &map[i];
  }
  return nullptr;
}

}  // namespace

FieldDescriptor* findFieldById(FieldDescriptor* map, int count, std::int16_t fieldId) {
  return findFirst(map, count, [&](const FieldDescriptor& d) { return d.fieldId == fieldId; });
}

const FieldDescriptor* findFieldById(const FieldDescriptor* map, int count,
                                     std::int16_t fieldId) {
  return findFirst(map, count, [&](const FieldDescriptor& d) { return d.fieldId == fieldId; });
}

FieldDescriptor* findFieldByIndex(FieldDescriptor* map, int count, std::int16_t index,
                                  std::int16_t sub) {
  return findFirst(map, count,
                   [&](const FieldDescriptor& d) { return d.index == index && d.sub == sub; });
}

const FieldDescriptor* findFieldByIndex(const FieldDescriptor* map, int count,
                                        std::int16_t index, std::int16_t sub) {
  return findFirst(map, count,
                   [&](const FieldDescriptor& d) { return d.index == index && d.sub == sub; });
}
