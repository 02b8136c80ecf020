// The scope owners of mapi/holders.h: each object is freed exactly once, by
// whichever owner holds it last, and never after it was handed away.
#include "mapi/holders.h"

#include <gtest/gtest.h>

#include <utility>

#include "mapi_fixture.h"

namespace {

// An interface whose references are counted by the test, not freed.
class Counted : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(HoldersTest, RefReleasesOnceWhoeverHoldsItLast) {
  Counted a, b, c;
  {
    mapi::Ref<Counted> r(&a);
    EXPECT_TRUE(r);
    EXPECT_EQ(r.get(), &a);
    *r.put() = &b;  // an out-parameter drops what was held first
    EXPECT_EQ(a.refs, 0u);
    mapi::Ref<Counted> moved(std::move(r));
    EXPECT_FALSE(r);
    EXPECT_EQ(moved.get(), &b);
    mapi::Ref<Counted> target(&c);
    target = std::move(moved);  // the target's own object goes
    EXPECT_EQ(c.refs, 0u);
    EXPECT_EQ(b.refs, 1u);
    swap(target, moved);
    EXPECT_EQ(moved.get(), &b);
  }
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(b.refs, 0u);
  EXPECT_EQ(c.refs, 0u);
}

TEST(HoldersTest, RefReleaseHandsTheReferenceOverAndResetTakesOneOver) {
  Counted a, b;
  Counted* kept = nullptr;
  {
    mapi::Ref<Counted> r(&a);
    kept = r.release();
    EXPECT_FALSE(r);
    r.reset(&b);
    EXPECT_EQ(b.refs, 1u);
  }
  EXPECT_EQ(kept, &a);
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 0u);
}

// Buffers and row sets are real MAPI memory: a leak or a double free fails
// the sanitizer build.
class HolderMemoryTest : public mapitest::MapiTest {};

TEST_F(HolderMemoryTest, BufferAndRowSetFreeWhatTheyHoldOnce) {
  mapi::Buffer<SPropValue> value;
  ASSERT_EQ(HrGetOneProp(store_.get(), PR_DISPLAY_NAME, value.put()), S_OK);
  EXPECT_STREQ(value->Value.lpszA, "Personal Folders");
  ASSERT_EQ(HrGetOneProp(store_.get(), PR_IPM_SUBTREE_ENTRYID, value.put()), S_OK);
  mapi::Buffer<SPropValue> other(std::move(value));
  EXPECT_FALSE(value);
  EXPECT_EQ(PROP_TYPE(other->ulPropTag), ULONG(PT_BINARY));

  void* raw = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &raw), S_OK);
  mapi::Buffer<> block(raw);
  MAPIFreeBuffer(block.release());

  mapi::Ref<IMAPITable> stores;
  ASSERT_EQ(session_->GetMsgStoresTable(0, stores.put()), S_OK);
  mapi::RowSet rows;
  ASSERT_EQ(stores->QueryRows(10, 0, rows.put()), S_OK);
  ASSERT_TRUE(rows);
  EXPECT_GE(rows->cRows, 1u);
  ASSERT_EQ(stores->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  ASSERT_EQ(stores->QueryRows(1, 0, rows.put()), S_OK);  // the first set is freed here
  mapi::RowSet moved(std::move(rows));
  EXPECT_EQ(moved->cRows, 1u);
}

}  // namespace
