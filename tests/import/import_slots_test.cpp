// Property slots of the import on a record of their own: text copies, the
// written-values list with its limit, and match values of empty match keys.
#include <gtest/gtest.h>

#include <cstring>

#include "import/import_slots.h"
#include "mapi/mapi.h"

namespace {

// Calls the slot functions straight on slots and on records made with null pointers, so no store
// is needed. Text goes into a slot with setSlotText and is freed with clearSlot; enterPropValue
// and commitSlots fill the record's lists, after prepareImportRecord has made the record ready.
AppointmentRecord* newRecord() {
  TIME_ZONE_INFORMATION zone{};
  return new AppointmentRecord(nullptr, nullptr, zone, nullptr, nullptr, "IPM.Appointment");
}

TEST(ImportSlots, TextCopyIsItsOwnZeroFilledBlock) {
  PropertySlot slot{};
  slot.resolved = 1;
  slot.tag = PR_SUBJECT;
  std::string text = "Palaveri";
  pnimport::setSlotText(slot, text);
  ASSERT_EQ(slot.hasValue, 1u);
  ASSERT_NE(slot.valueBuffer, nullptr);
  EXPECT_STREQ(slot.value.lpszA, "Palaveri");
  EXPECT_NE(slot.value.lpszA, text.data());
  // The block has at least five bytes beyond the text: 13 for the eight letters here.
  EXPECT_GE(qvSize(slot.valueBuffer), static_cast<std::int32_t>(text.size() + 5));
  EXPECT_EQ(slot.value.lpszA[text.size()], 0);
  pnimport::clearSlot(slot);
  EXPECT_EQ(slot.hasValue, 0u);
  EXPECT_EQ(slot.valueBuffer, nullptr);
}

TEST(ImportSlots, MultiValuedTextIsAOneElementArray) {
  PropertySlot slot{};
  // The tag is a bare property type, and the type alone selects the array form.
  slot.tag = PT_MV_STRING8;
  pnimport::setSlotText(slot, "Työ");
  ASSERT_EQ(slot.value.MVszA.cValues, 1u);
  EXPECT_STREQ(slot.value.MVszA.lppszA[0], "Työ");
  pnimport::clearSlot(slot);
}

TEST(ImportSlots, PropValuesKeepAtMost254Tags) {
  AppointmentRecord* rec = newRecord();
  pnimport::prepareImportRecord(*rec);
  for (ULONG i = 0; i < 300; ++i) {
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_LONG, 0x6000 + i);
    v.Value.l = static_cast<LONG>(i);
    pnimport::enterPropValue(*rec, v);
  }
  EXPECT_EQ(rec->propValueCount, 254);
  SPropValue again{};
  again.ulPropTag = PROP_TAG(PT_LONG, 0x6000);
  again.Value.l = 99;
  // A full list still takes a tag it already holds: the value 0 at the first place becomes 99 and
  // the count stays 254.
  pnimport::enterPropValue(*rec, again);
  EXPECT_EQ(rec->propValueCount, 254);
  EXPECT_EQ(rec->propValues[0].Value.l, 99);
  delete rec;
}

TEST(ImportSlots, EmptyMatchKeyTextIsMatchedButNotWritten) {
  AppointmentRecord* rec = newRecord();  // no item: a write would fail the test by crashing
  pnimport::prepareImportRecord(*rec);
  FieldDescriptor d{};
  d.slotCount = 2;
  d.slots[0] = PropertySlot{1, PR_SUBJECT, 0, 0, {}, nullptr, 1};
  d.slots[1] = PropertySlot{0, PT_STRING8, 0x8208, 0, {}, nullptr, 1};  // unresolved: never used
  // Just the first slot counts: the second is marked 0, unresolved, and is passed over, so one
  // match value results.
  pnimport::commitSlots(*rec, d);
  ASSERT_EQ(rec->matchValueCount, 1);
  EXPECT_EQ(rec->matchValues[0].ulPropTag, PR_SUBJECT);
  EXPECT_STREQ(rec->matchValues[0].Value.lpszA, "");
  EXPECT_EQ(rec->propValueCount, 0);
  delete rec;
}

}  // namespace
