// getRecordFAE through the module's entry points (the converter tests' host): request
// types and positions, progress and 501 at both ends, the folder opened by the first call
// after openFileForMapFAE, a recurring item's entries over later calls whatever their
// request type, and MAPI failures during an item and during an exception walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "mapi/fault.h"
#include "recurrence_builder.h"
#include "testhost.h"

namespace {

namespace rb = recurrence_builder;
using fixtures::fileTimeOf;
using fixtures::minutesOf;
using testhost::Value;

constexpr std::int16_t kSubjectIndex = 3;
constexpr std::int16_t kRepeatIndex = 1;
constexpr std::int16_t kExceptionIndex = 2;

fixtures::Appointment single(const std::string& subject, int day) {
  fixtures::Appointment a;
  a.subject = subject;
  a.start = fileTimeOf(2024, 3, day, 8, 0);
  a.end = fileTimeOf(2024, 3, day, 9, 0);
  return a;
}

// A weekly series with two deleted dates, the second a modified occurrence.
fixtures::Appointment series(const std::string& subject) {
  rb::Series s;
  s.frequency = rb::kWeekly, s.patternType = 1, s.period = 1, s.mask = 0x02;
  s.endType = rb::kEndCount, s.occurrences = 8;
  s.startDate = minutesOf(2024, 6, 3);
  s.startOffset = 540, s.endOffset = 600;
  s.deleted = {minutesOf(2024, 6, 10), minutesOf(2024, 6, 17)};
  s.modified = {minutesOf(2024, 6, 17)};
  s.exceptions = {{minutesOf(2024, 6, 17, 14), minutesOf(2024, 6, 17, 15), minutesOf(2024, 6, 17, 9), "Muutettu", "", false}};
  fixtures::Appointment a;
  a.subject = subject;
  a.start = fileTimeOf(2024, 6, 3, 6, 0);
  a.end = fileTimeOf(2024, 6, 3, 7, 0);
  a.recurring = true;
  a.recurrence = rb::build(s);
  fixtures::ExceptionAttachment e = fixtures::movedOccurrence(
      "Muutettu", fileTimeOf(2024, 6, 17, 11, 0), fileTimeOf(2024, 6, 17, 12, 0), minutesOf(2024, 6, 17, 14));
  a.exceptions = {e};
  return a;
}

std::string subjectOf(const std::vector<Value>& values) {
  for (const Value& v : values)
    if (v.header.index == kSubjectIndex && !v.bytes.empty()) return reinterpret_cast<const char*>(v.bytes.data());
  return "";
}

// The Exception Block entry of a call: {year, month, day, state}, or empty.
std::vector<int> entryOf(const std::vector<Value>& values) {
  if (values.empty() || values[0].header.index != kExceptionIndex || values[0].bytes.size() != 8) return {};
  std::vector<int> e;
  for (int i = 0; i < 4; ++i) e.push_back(values[0].bytes[2 * i] | values[0].bytes[2 * i + 1] << 8);
  return e;
}

class ExportTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    ASSERT_TRUE(host_.loaded());
  }
  void TearDown() override {
    mapi::ClearFaults();
    host_.closeFile();
    host_.terminate();
  }
  // Starts the export the way a host does: no openFileFAE, the folder named for mapping.
  void begin() {
    ASSERT_EQ(host_.initialize(store_.session()), 0);
    ASSERT_EQ(host_.openFileForMap(fixtures::TestStore::calendarPath()), 0);
  }
  struct Call {
    std::int16_t result;
    std::int16_t progress;
    std::vector<Value> values;
  };
  Call get(std::int16_t type, std::int16_t number = 0) {
    Call c{};
    c.result = host_.getRecord(type, number, &c.values, &c.progress);
    return c;
  }

  fixtures::TestStore store_;
  testhost::TestHost host_;
};

}  // namespace

TEST_F(ExportTraffic, RequestTypesPositionsAndProgress) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), single("Item " + std::to_string(i), i + 1)));
  begin();
  struct Step {
    std::int16_t type, number, result, progress;
    const char* subject;
  } steps[] = {
      {1, 0, 0, 0, "Item 0"},     // first: the folder opens on this call
      {2, 0, 0, 10, "Item 1"},    // next
      {4, 0, 0, 90, "Item 9"},    // last: 90, not 100
      {2, 0, 501, 100, ""},       // past the end
      {5, 3, 0, 20, "Item 2"},    // by number, 1-based
      {3, 0, 0, 10, "Item 1"},    // previous
      {0, 0, 0, 20, "Item 2"},    // out-of-range types are next
      {6, 0, 0, 30, "Item 3"},
      {-1, 0, 0, 40, "Item 4"},
      {5, 0, 0, 0, "Item 0"},     // number 0 or less: the first
      {5, -4, 0, 0, "Item 0"},
      {3, 0, 501, 100, ""},       // before the beginning
      {5, 11, 501, 100, ""},      // beyond the row count
      {1, 0, 0, 0, "Item 0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("type " + std::to_string(s.type) + " number " + std::to_string(s.number));
    Call c = get(s.type, s.number);
    EXPECT_EQ(c.result, s.result);
    EXPECT_EQ(c.progress, s.progress);
    EXPECT_EQ(subjectOf(c.values), s.subject);
    if (s.result != 0) {
      EXPECT_TRUE(c.values.empty());
    }
  }
  EXPECT_TRUE(host_.reports().empty());
}

TEST_F(ExportTraffic, RecurringItemEntriesFollowWhateverTheRequestType) {
  ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), single("Ennen", 1)));
  ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), series("Sarja")));
  ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), single("Jalkeen", 2)));
  begin();
  EXPECT_EQ(subjectOf(get(1).values), "Ennen");
  Call first = get(2);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.progress, 33);
  ASSERT_FALSE(first.values.empty());
  EXPECT_EQ(first.values[0].header.index, kRepeatIndex);
  EXPECT_EQ(subjectOf(first.values), "Sarja");

  Call deleted = get(4);  // the position is ignored while entries are pending
  EXPECT_EQ(deleted.result, 0);
  EXPECT_EQ(entryOf(deleted.values), (std::vector<int>{2024, 6, 10, 1}));
  EXPECT_EQ(deleted.values.size(), 1u);
  Call modified = get(1);
  EXPECT_EQ(entryOf(modified.values), (std::vector<int>{2024, 6, 17, 2}));
  EXPECT_EQ(subjectOf(modified.values), "Muutettu");
  Call end = get(5, 1);
  EXPECT_EQ(entryOf(end.values), (std::vector<int>{0, 0, 0, 4}));
  EXPECT_EQ(end.values.size(), 1u);
  Call after = get(2);
  EXPECT_EQ(subjectOf(after.values), "Jalkeen");
  EXPECT_EQ(after.progress, 66);
  EXPECT_EQ(get(2).result, 501);
}

TEST_F(ExportTraffic, FailureDuringTheExceptionWalkKeepsTheRecordPending) {
  ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), series("Sarja")));
  ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), single("Jalkeen", 2)));
  begin();
  ASSERT_EQ(get(1).result, 0);
  EXPECT_EQ(entryOf(get(2).values), (std::vector<int>{2024, 6, 10, 1}));
  {
    mapi::ScopedFault fault("IMessage::OpenAttach", 1, MAPI_E_CALL_FAILED);
    Call failed = get(2);
    EXPECT_EQ(failed.result, 350);
    EXPECT_TRUE(failed.values.empty());
  }
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].severity, 3);
  EXPECT_EQ(host_.reports()[0].code, 350);
  EXPECT_EQ(host_.reports()[0].detail, MAPI_E_CALL_FAILED);
  // The record is still pending: the next call goes on with the following entry.
  EXPECT_EQ(entryOf(get(2).values), (std::vector<int>{0, 0, 0, 4}));
  EXPECT_EQ(subjectOf(get(2).values), "Jalkeen");
}

TEST_F(ExportTraffic, FailureDuringAnItemDropsIt) {
  ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), series("Sarja")));
  ASSERT_TRUE(fixtures::createAppointment(store_.calendar(), single("Jalkeen", 2)));
  begin();
  {
    mapi::ScopedFault fault("IMessage::GetAttachmentTable", 1, MAPI_E_NO_ACCESS);
    Call failed = get(1);
    EXPECT_EQ(failed.result, 350);
    EXPECT_TRUE(failed.values.empty());
  }
  // Nothing is pending: the walk goes on with the next item.
  Call next = get(2);
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(subjectOf(next.values), "Jalkeen");
}
