// Shared pieces of the import integration tests: host field builders, a
// fixture that runs PNAppt.fae through the test host on a throw-away profile
// (zone Europe/Helsinki, "now" pinned), and a reader of the stored items
// through the tests' own MAPI session.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/recurrence.h"
#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "repeat_pattern.h"
#include "testhost.h"

namespace importtest {

using testhost::HostField;

// ---- host field values ----
HostField text(std::int16_t index, const std::string& s);
HostField date(std::int16_t index, int y, int m, int d);
HostField time(std::int16_t index, int h, int m, int s = 0);
HostField byteValue(std::int16_t index, std::uint8_t b);
HostField int16Value(std::int16_t index, std::int16_t v);
HostField int32Value(std::int16_t index, std::int32_t v);
HostField bytes(std::int16_t index, std::vector<std::uint8_t> b);
HostField textList(std::int16_t index, const std::vector<std::string>& texts);
HostField entryIds(std::int16_t index, const std::vector<std::vector<std::uint8_t>>& ids);
HostField states(std::int16_t index, const std::vector<std::uint32_t>& s);
HostField repeatBlock(const RepeatPattern& p);
HostField exceptionBlock(CalDate d, std::int16_t state);

// A record with subject, start date and time and end time on one day.
std::vector<HostField> appointment(const std::string& subject, CalDate day, int startHour, int endHour);

// A UTC file time of a UTC reading.
FILETIME utc(int y, int m, int d, int h = 0, int min = 0);

// ---- stored items ----
struct Recipient {
  std::string name, addressType;
  LONG type = -1, trackStatus = -1, flags = -1;
  std::vector<std::uint8_t> entryId;
};

class Item {
 public:
  // Takes over the reference to message.
  explicit Item(IMessage* message) : message_(message) {}

  std::optional<std::string> text(ULONG tag) const;
  std::optional<LONG> number(ULONG tag) const;
  std::optional<bool> flag(ULONG tag) const;
  std::optional<FILETIME> time(ULONG tag) const;
  std::optional<std::vector<std::uint8_t>> binary(ULONG tag) const;
  std::optional<std::vector<std::string>> texts(ULONG tag) const;
  // A named property of the converter's property sets with the given type.
  ULONG named(ULONG nameId, ULONG type) const;
  std::vector<Recipient> recipients() const;
  IMessage* message() const { return message_.get(); }

 private:
  mapi::Ref<IMessage> message_;
};

// Every item of a folder, in table order.
std::vector<Item> itemsOf(IMAPIFolder* folder);

// The converter's named ids used in the checks.
inline constexpr ULONG kStart = 0x820D, kEnd = 0x820E, kAllDay = 0x8215, kBusy = 0x8205, kLocation = 0x8208,
                       kRecurrence = 0x8216, kRecurring = 0x8223, kTzStruct = 0x8233, kTzNumber = 0x000C,
                       kRecurType = 0x8231, kPatternText = 0x8232, kReminderSet = 0x8503, kReminderDelta = 0x8501,
                       kStateFlags = 0x8217, kResponseStatus = 0x8218, kInvited = 0x8229, kGlobalId = 0x0003,
                       kKeywords = 0x9000, kClipStart = 0x8235, kClipEnd = 0x8236;

bool sameTime(const FILETIME& a, const FILETIME& b);

// Runs the module on a fresh profile with the calendar open for import.
class ImportFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Import mode for the next records (putMapInfoFAE).
  void mode(std::int16_t importMode) { ASSERT_EQ(host_->putMapInfo(importMode), 0); }
  std::int16_t put(const std::vector<HostField>& record) { return host_->putRecord(record); }
  std::vector<Item> calendarItems() { return itemsOf(calendar_.get()); }
  std::vector<Item> deletedItems();

  std::optional<testhost::TempProfile> profile_;
  std::optional<testhost::TestHost> host_;
  mapi::Ref<IMAPISession> session_;
  mapi::Ref<IMAPIFolder> calendar_;
};

}  // namespace importtest
