// The converter's own code below the entry points: the field map as built,
// the offered format, the request positions and the daylight rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expected_map.h"
#include "mapi/mapi.h"
#include "src/instance_state.h"
#include "testhost.h"
#include "resources/strings.h"
#include "src/field_map.h"
#include "src/format.h"
#include "src/session.h"
#include "src/traffic.h"
#include "store/calendar_folder.h"
#include "store/field_descriptor.h"
#include "win32/hosting.h"

namespace {

using namespace converter;

// A field map built into its own block, locked for the test.
class BuiltMap {
 public:
  // The members have their defaults before this body runs, so buildFieldMap starts from a null
  // handle and a zero count. copyOut runs even after a failed build, so a test has to check ok()
  // before it indexes the map.
  explicit BuiltMap(HINSTANCE strings = resources::moduleInstance()) {
    ok_ = buildFieldMap(&block_, &count_, strings);
    copyOut();
  }
  ~BuiltMap() { qvFree(block_); }
  // The block's payload is only 4-byte aligned: descriptors are copied out.
  void copyOut() {
    const std::int32_t size = qvSize(block_);
    // Whole descriptors only: the division drops any rest. A block of 37 * sizeof(FieldDescriptor)
    // bytes gives 37 zeroed elements, which stay zeroed if the lock below yields no pointer.
    fields_.assign(size / sizeof(FieldDescriptor), FieldDescriptor{});
    const void* bytes = qvLock(block_);
    // This is a byte copy, so padding comes along for the memcmp tests, and pointers inside a
    // descriptor are copied as they are.
    if (bytes && size > 0) std::memcpy(static_cast<void*>(fields_.data()), bytes, fields_.size() * sizeof(FieldDescriptor));
    qvUnlock(block_);
  }
  bool ok() const { return ok_; }
  std::int16_t count() const { return count_; }
  // Returned by reference so that a test can hand its address to buildFieldMap again; the
  // destructor then frees whatever handle is left in it.
  MemHandle& block() { return block_; }
  // Counts from 0 and checks no bounds: map[33] is what the tests call position 34.
  const FieldDescriptor& operator[](int i) const { return fields_[i]; }
  // Points into the copy, not into the block, so lookup results can be compared with &map[i].
  FieldDescriptor* data() { return fields_.data(); }

 private:
  MemHandle block_ = nullptr;
  std::int16_t count_ = 0;
  bool ok_ = false;
  std::vector<FieldDescriptor> fields_;
};

TEST(FieldMap, PublicPartsAreTheTableByteForByte) {
  BuiltMap map;
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map.count(), 37);
  // The block must hold the 37 descriptors and no spare space.
  ASSERT_EQ(qvSize(map.block()), static_cast<std::int32_t>(37 * sizeof(FieldDescriptor)));
  for (int i = 0; i < 37; ++i) {
    const expected::PublicPart want = expected::publicPart(expected::kMap[i]);
    // Only the first 172 bytes of a descriptor are compared here. Bytes between the known members
    // count as well and must be zero.
    EXPECT_EQ(std::memcmp(&map[i], want.data(), want.size()), 0) << "position " << i + 1;
  }
  EXPECT_EQ(map[33].index, 12);  // categories stand at position 34
}

TEST(FieldMap, PrivatePartKindsSlotsAndMatchKeys) {
  BuiltMap map;
  ASSERT_TRUE(map.ok());
  // Filled field by field and slot by slot, which gives the flat order of expected::kNames.
  std::vector<expected::Name> unresolved;
  int matchKeys = 0;
  for (int i = 0; i < 37; ++i) {
    const FieldDescriptor& d = map[i];
    SCOPED_TRACE("position " + std::to_string(i + 1));
    EXPECT_EQ(d.kind, expected::kMap[i].kind);
    // Fatal on mismatch, because the slot loop below uses slotCount to tell used slots from unused
    // ones.
    ASSERT_EQ(d.slotCount, expected::kMap[i].slotCount);
    EXPECT_EQ(d.valueOwner, nullptr);
    EXPECT_EQ(d.propArray, nullptr);
    for (int s = 0; s < kMaxPropertySlots; ++s) {
      const PropertySlot& slot = d.slots[s];
      EXPECT_EQ(slot.hasValue, 0u);
      EXPECT_EQ(slot.valueBuffer, nullptr);
      if (s >= d.slotCount) {
        // The OR is zero only if all four members are zero, so one check covers them.
        EXPECT_EQ(slot.tag | slot.nameId | slot.resolved | slot.matchKey, 0u);
        continue;
      }
      // A slot without a name id has a fixed tag and counts as resolved from the start. One with a
      // name id, such as 0x820D, starts unresolved.
      EXPECT_EQ(slot.resolved, slot.nameId == 0 ? 1u : 0u);
      // In an unresolved slot the tag holds just the property type, for example 0x0040, so it can
      // be compared with Name::type below.
      if (!slot.resolved) unresolved.push_back({slot.tag, slot.nameId});
      if (slot.matchKey) ++matchKeys;
    }
  }
  // The size must be right before the loop indexes 26 entries.
  ASSERT_EQ(unresolved.size(), 26u);
  for (std::size_t k = 0; k < 26; ++k) {
    EXPECT_EQ(unresolved[k].type, expected::kNames[k].type) << k;
    EXPECT_EQ(unresolved[k].nameId, expected::kNames[k].nameId) << k;
  }
  // Subject and start are what finds an equal appointment on import.
  EXPECT_EQ(matchKeys, 2);
  // map[2] is the subject, which has a fixed tag; map[6] is the start date, which is found through
  // a name id instead.
  EXPECT_EQ(map[2].slots[0].matchKey, 1u);
  EXPECT_EQ(map[2].slots[0].tag, 0x0037001Eu);
  EXPECT_EQ(map[6].slots[0].matchKey, 1u);
  EXPECT_EQ(map[6].slots[0].nameId, 0x820Du);
  // The ten person slots of the attendee fields.
  EXPECT_EQ(map[21].slots[0].tag, 0x0042001Eu);
  // Slot 9 is the last of ten. Its tag ends in 0x0102, a binary property, while slot 0 ends in
  // 0x001E, a string.
  EXPECT_EQ(map[21].slots[9].tag, 0x0C1D0102u);
}

TEST(FieldMap, RebuildingKeepsExactly37) {
  BuiltMap map;
  ASSERT_TRUE(map.ok());
  std::int16_t count = 0;
  // The handle already holds a built map. A second build has to replace its content: appending
  // would give 74 descriptors. The copy inside BuiltMap is not refreshed, so the checks below look
  // at the count and the block size only.
  ASSERT_TRUE(buildFieldMap(&map.block(), &count, resources::moduleInstance()));
  EXPECT_EQ(count, 37);
  EXPECT_EQ(qvSize(map.block()), static_cast<std::int32_t>(37 * sizeof(FieldDescriptor)));
}

TEST(FieldMap, LookupsOnTheBuiltMap) {
  BuiltMap map;
  ASSERT_TRUE(map.ok());
  FieldDescriptor* first = map.data();
  // Zero is looked up like any other id: the field with index 35 is the one whose id is 0, and it
  // stands at position 35.
  EXPECT_EQ(findFieldById(first, 37, 0), &map[34]);
  EXPECT_EQ(findFieldById(first, 37, 2022), &map[33]);
  EXPECT_EQ(findFieldById(first, 37, 9999), nullptr);
  // The search goes by the stored index, not by the position: index 12 is found at array element
  // 33. With 1 as the last argument the same index finds nothing.
  EXPECT_EQ(findFieldByIndex(first, 37, 12, 0), &map[33]);
  EXPECT_EQ(findFieldByIndex(first, 37, 12, 1), nullptr);
}

TEST(FieldMap, NamesAreCutAt127Characters) {
  const std::string longName(200, 'N');
  const win32::StringResource table[] = {{resources::kFieldSubject, longName.c_str()}};
  HINSTANCE strings = win32::registerStringTable(table, 1);
  BuiltMap map(strings);
  ASSERT_TRUE(map.ok());
  // The name starts at byte 44 of the 172 public bytes, which leaves 128: 127 characters and the
  // closing NUL that this std::string construction relies on.
  EXPECT_EQ(std::string(map[2].name), std::string(127, 'N'));
  // Strings this table lacks give empty names; literals stay.
  EXPECT_STREQ(map[3].name, "");
  EXPECT_STREQ(map[0].name, "Repeat Block");
  win32::unregisterStringTable(strings);
}

TEST(Format, EntryBytes) {
  const FormatEntry entry = makeFormatEntry();
  // Bytes not written below stay zero, so the comparison also demands zeros between the words and
  // the name and after the name.
  std::uint8_t want[184] = {};
  const std::uint32_t words[6] = {0x5152564E, 0x56657320, 0x56657320, 0x56657320, 1, 35};  // 'QRVN', 'Ves '
  // Copied in the machine's byte order: on a little-endian machine 0x56657320 lies in memory as 20
  // 73 65 56, the letters back to front.
  std::memcpy(want, words, sizeof words);
  // The text has 19 characters; its NUL comes from the zeroed array.
  std::memcpy(want + 120, "NX Ves Appointments", 19);
  EXPECT_EQ(std::memcmp(&entry, want, 184), 0);
}

TEST(Format, DescriptionNeedsANonEmptyString2) {
  struct Case {
    const char* label;
    const char* text;  // null: string 2 absent
    std::int16_t result;
    std::string buffer;
  } cases[] = {
      {"present", "Norvex Planora Tapaamiset", 0, "Norvex Planora Tapaamiset"},
      {"empty", "", 423, "untouched"},
      {"missing", nullptr, 423, "untouched"},
  };
  for (const Case& c : cases) {
    // String 3 is present in each case, so the table is never without strings and only string 2
    // decides the result.
    const win32::StringResource table[] = {{2, c.text}, {3, "Aihe"}};
    HINSTANCE strings = win32::registerStringTable(table, 2);
    // The preset text shows that a 423 result leaves the caller's buffer alone.
    char buffer[256] = "untouched";
    EXPECT_EQ(copyFormatDescription(buffer, strings), c.result) << c.label;
    EXPECT_EQ(std::string(buffer), c.buffer) << c.label;
    win32::unregisterStringTable(strings);
  }
  char buffer[256] = {};
  EXPECT_EQ(copyFormatDescription(buffer, resources::moduleInstance()), 0);
  EXPECT_STREQ(buffer, "Norvex Planora Tapaamiset");
}

TEST(Traffic, RequestTypeToPosition) {
  struct Case {
    std::int16_t type, number;
    std::int32_t position;
  } cases[] = {
      {1, 7, 0}, {2, 7, PositionNext}, {3, 7, PositionPrevious}, {4, 7, PositionLast},
      {5, 3, 2}, {5, 1, 0},            {5, 0, 0},                {5, -4, 0},
      {0, 3, PositionNext}, {6, 3, PositionNext}, {-1, 3, PositionNext},
  };
  // Only type 5 uses the number, which counts from 1: 3 becomes position 2, while 0 and -4 are
  // raised to position 0. Types 1 to 4 ignore the 7, and a type outside 1 to 5 means the next
  // record.
  for (const Case& c : cases)
    EXPECT_EQ(positionOf(c.type, c.number), c.position) << c.type << "/" << c.number;
}

// Gives each test a Helsinki time zone and a path for a registry file. Both settings are global to
// the win32 layer, so TearDown has to reset them or later tests would see them.
class DaylightRule : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("pnappt-daylight-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".reg");
    // Helsinki is two hours ahead of UTC and has daylight time, which gives the -120 and -60
    // expected below.
    win32::setTimeZone("Europe/Helsinki");
  }
  void TearDown() override {
    win32::setRegistryFile(std::nullopt);
    win32::setTimeZone(std::nullopt);
    std::filesystem::remove(path_);
  }
  void writeRegistry(const std::string& valueLine) {
    std::ofstream out(path_);
    out << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\TimeZoneInformation]\n"
        << valueLine << "\n";
    // Closed before the path is handed over, so the whole text is on disk whenever the file is
    // read.
    out.close();
    win32::setRegistryFile(path_.string());
  }
  std::filesystem::path path_;
};

// Biases are minutes to add to local time to get UTC. With daylight time on, summer is -120 + -60
// = -180; with it switched off the daylight bias equals the standard bias of 0 and summer stays at
// -120.
TEST_F(DaylightRule, SwitchedOffDaylightUsesTheStandardBias) {
  struct Case {
    const char* label;
    const char* line;
    std::int32_t daylightBias;
  } cases[] = {
      {"value 1", "\"DisableAutoDaylightTimeSet\"=dword:00000001", 0},
      {"value 0", "\"DisableAutoDaylightTimeSet\"=dword:00000000", -60},
      {"value missing", "\"Other\"=dword:00000001", -60},
  };
  for (const Case& c : cases) {
    writeRegistry(c.line);
    const TIME_ZONE_INFORMATION zone = readMachineTimeZone();
    EXPECT_EQ(zone.Bias, -120) << c.label;
    EXPECT_EQ(zone.StandardBias, 0) << c.label;
    EXPECT_EQ(zone.DaylightBias, c.daylightBias) << c.label;
  }
  // A registry file that does not exist acts like a missing value: daylight time stays on.
  win32::setRegistryFile((path_.string() + ".absent"));
  EXPECT_EQ(readMachineTimeZone().DaylightBias, -60);
}

// recognizeFileFAE works on a folder and, when needed, a session of its own:
// the instance state is the same before and after, byte for byte.
TEST(Recognize, LeavesInstanceStateByteForByte) {
  testhost::TempProfile profile;
  win32::setLibraryMapping("KOLDRA.DLL", PNAPPT_TESTKOLDRA_PATH);
  IMAPISession* hostSession = testhost::openHostSession();
  ASSERT_NE(hostSession, nullptr);
  IMAPIFolder* calendar = testhost::openFolderByPath(hostSession, {"Calendar"});
  ASSERT_NE(calendar, nullptr);
  GUID guid{};
  guid.Data1 = 0x00067802;
  SPropValue mark{};
  // The low word 0x0048 is the MAPI type for a GUID, so the value goes through lpguid, and guid
  // must live until SetProps returns.
  mark.ulPropTag = 0x68400048;
  mark.Value.lpguid = &guid;
  ASSERT_EQ(calendar->SetProps(1, &mark, nullptr), S_OK);
  ASSERT_EQ(calendar->SaveChanges(0), S_OK);
  calendar->Release();

  // The whole sequence runs once without a host session and once with one. The cast is needed
  // because the braced list must have a single element type.
  for (IMAPISession* given : {static_cast<IMAPISession*>(nullptr), hostSession}) {
    samINSTDef instance{};
    instance.settingsHandle = qvAlloc(sizeof(HostSettings));
    std::memset(qvLock(instance.settingsHandle), 0, sizeof(HostSettings));
    qvUnlock(instance.settingsHandle);
    // folderText takes a mutable char pointer, so the path lives in a std::string that outlasts
    // the spec.
    std::string text = "Personal Folders\\Calendar";
    FileSpec spec{};
    spec.session = given;
    spec.folderText = text.data();
    ASSERT_EQ(initializeFAE(&instance, &spec, 0, 0), 0);
    ASSERT_EQ(openFileFAE(nullptr, &spec, nullptr), 0);
    const InstanceState* state = currentInstance();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->folder, nullptr);
    InstanceState before;
    // A byte copy instead of an assignment, so that padding is the same on both sides of the
    // memcmp below.
    std::memcpy(static_cast<void*>(&before), state, sizeof before);

    struct Case {
      const char* folder;
      IMAPISession* session;
      std::int16_t result;
    } cases[] = {
        {"Personal Folders\\Calendar", nullptr, 0},
        {"Personal Folders\\Calendar", hostSession, 0},
        {"Personal Folders\\Inbox", nullptr, 405},
        {"Personal Folders\\Nowhere", hostSession, 350},
    };
    // The session asked with is independent of the one the instance was opened with. The failing
    // results 405 and 350 must leave the state untouched just as success does.
    for (const Case& c : cases) {
      std::string folder = c.folder;
      FileSpec asked{};
      asked.session = c.session;
      asked.folderText = folder.data();
      RecognizeRequest request{};
      request.spec = &asked;
      EXPECT_EQ(recognizeFileFAE(nullptr, &request), c.result) << c.folder;
      EXPECT_EQ(currentInstance(), state);
      EXPECT_EQ(std::memcmp(&before, state, sizeof before), 0) << c.folder;
    }
    // Terminating clears the current instance, so the second round starts afresh. The settings
    // block is the test's own and is freed after that.
    EXPECT_EQ(terminateFAE(&instance), 0);
    EXPECT_EQ(currentInstance(), nullptr);
    qvFree(instance.settingsHandle);
  }
  // Released after the loop because the cases use this session in both rounds.
  hostSession->Release();
}

}  // namespace
