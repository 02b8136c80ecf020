// The field-descriptor record: its public byte format and the lookups on a map.
#include "store/field_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

FieldDescriptor descriptor(std::int16_t index, std::int16_t fieldId, std::int16_t sub = 0) {
  FieldDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.index = index;
  d.sub = sub;
  d.fieldId = fieldId;
  return d;
}

TEST(FieldDescriptorTest, PublicViewIsTheFirst172BytesLittleEndian) {
  FieldDescriptor d = descriptor(7, 2004);
  d.dataType = kTypeDate;
  d.word10 = -4;
  d.word12 = -4;
  d.maxLength = 1024;
  d.word24 = 1;
  d.isKey = 1;
  d.word28 = 1;
  d.isInternal = 1;
  std::strcpy(d.name, "Aloituspäivämäärä");
  d.kind = kKindStartGroup;  // private: not part of the view
  d.slotCount = 7;

  const FieldPublicPart view = fieldPublicView(d);
  auto word = [&](int offset) { return std::int16_t(view[offset] | (view[offset + 1] << 8)); };
  EXPECT_EQ(word(0), 7);
  EXPECT_EQ(word(2), 0);
  EXPECT_EQ(word(4), 2004);
  EXPECT_EQ(word(6), 2);
  EXPECT_EQ(word(10), -4);
  EXPECT_EQ(word(12), -4);
  EXPECT_EQ(view[16] | (view[17] << 8) | (view[18] << 16) | (view[19] << 24), 1024);
  EXPECT_EQ(word(24), 1);
  EXPECT_EQ(word(26), 1);
  EXPECT_EQ(word(28), 1);
  EXPECT_EQ(word(40), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&view[44]), "Aloituspäivämäärä");
  EXPECT_EQ(view.size(), 172u);
}

TEST(FieldDescriptorTest, LookupsFindTheFirstMatchOrNothing) {
  // index 12 after index 34 and a second descriptor with the same fieldId, as a map may hold.
  std::vector<FieldDescriptor> map = {descriptor(1, 2101), descriptor(34, 2040),
                                      descriptor(12, 2022), descriptor(35, 0),
                                      descriptor(36, 2022), descriptor(12, 9, 1)};
  const int n = int(map.size());

  EXPECT_EQ(findFieldById(map.data(), n, 2022), &map[2]);
  EXPECT_EQ(findFieldById(map.data(), n, 0), &map[3]);
  EXPECT_EQ(findFieldById(map.data(), n, 4711), nullptr);
  EXPECT_EQ(findFieldByIndex(map.data(), n, 12, 0), &map[2]);
  EXPECT_EQ(findFieldByIndex(map.data(), n, 12, 1), &map[5]);
  EXPECT_EQ(findFieldByIndex(map.data(), n, 2, 0), nullptr);

  const FieldDescriptor* constMap = map.data();
  EXPECT_EQ(findFieldById(constMap, n, 2040), &map[1]);
  EXPECT_EQ(findFieldByIndex(constMap, n, 35, 0), &map[3]);

  // No map, or a count that is not positive, finds nothing.
  EXPECT_EQ(findFieldById(static_cast<FieldDescriptor*>(nullptr), 5, 2101), nullptr);
  EXPECT_EQ(findFieldById(map.data(), 0, 2101), nullptr);
  EXPECT_EQ(findFieldByIndex(map.data(), -3, 1, 0), nullptr);
}

// A map in a handle block starts 4 bytes into the allocation: the lookups and the public
// view read it without assuming the record's alignment (the sanitizer leg checks).
TEST(FieldDescriptorTest, LookupsWorkOnAMapThatIsNotAligned) {
  FieldDescriptor a = descriptor(1, 2101);
  FieldDescriptor b = descriptor(12, 2022);
  std::strcpy(b.name, "Luokat");
  alignas(16) static unsigned char block[4 + 2 * sizeof(FieldDescriptor)];
  std::memcpy(block + 4, &a, sizeof a);
  std::memcpy(block + 4 + sizeof a, &b, sizeof b);
  auto* map = reinterpret_cast<const FieldDescriptor*>(block + 4);

  EXPECT_EQ(reinterpret_cast<const unsigned char*>(findFieldById(map, 2, 2022)),
            block + 4 + sizeof a);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(findFieldByIndex(map, 2, 1, 0)), block + 4);
  const FieldPublicPart view = fieldPublicViewAt(block + 4, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&view[44]), "Luokat");
}

}  // namespace
