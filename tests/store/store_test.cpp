// The calendar folder against the real SQLite store of the MAPI layer, in a profile
// directory of its own: opening by path and by entry identifier, the contents
// restriction, the folder ordinal, FetchItem positions, creating, matching and deleting
// items, named-property resolution, and every MAPI failure through the fault hook.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapi/fault.h"
#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "mapi/profile.h"
#include "qvutil/qvmemw32.h"
#include "store/calendar_folder.h"
#include "store/cpn_error.h"
#include "store/field_descriptor.h"
#include "store/host_helper.h"
#include "store/named_properties.h"

namespace {

// Store name first, then the folder names, joined by backslashes. The tests open this folder in a
// new profile without creating it, so they rely on the MAPI layer to provide it.
constexpr const char* kCalendar = "Personal Folders\\Calendar";

using mapi::Ref;

// Runs f and returns the CPNError it threw; fails the test when it threw nothing.
template <class F>
CPNError thrown(F&& f) {
  // Only CPNError is caught. An exception of another type passes through to the test framework and
  // fails the test there.
  try {
    f();
  } catch (const CPNError& e) {
    return e;
  }
  ADD_FAILURE() << "no CPNError was thrown";
  // No test expects code 0, so the caller's comparison fails too and shows which code was wanted.
  return CPNError{0, 0};
}

// Reads one binary property. For a property that is missing, GetProps gives a value whose tag has
// the type PT_ERROR, so comparing the tag tells whether the union really holds a binary. The
// result is empty for a missing property.
std::vector<std::uint8_t> binaryOf(IMAPIProp* object, ULONG tag) {
  SizedSPropTagArray<1> tags{1, {tag}};
  ULONG n = 0;
  SPropValue* v = nullptr;
  object->GetProps(tags.get(), 0, &n, &v);
  std::vector<std::uint8_t> out;
  // The bytes are copied because they belong to the buffer that is freed on the next line.
  if (v != nullptr && v->ulPropTag == tag) out.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
  MAPIFreeBuffer(v);
  return out;
}

// Works like binaryOf for text. The marker <missing> keeps an absent property apart from one that
// holds an empty string.
std::string textOf(IMAPIProp* object, ULONG tag) {
  SizedSPropTagArray<1> tags{1, {tag}};
  ULONG n = 0;
  SPropValue* v = nullptr;
  object->GetProps(tags.get(), 0, &n, &v);
  std::string out = (v != nullptr && v->ulPropTag == tag) ? v->Value.lpszA : "<missing>";
  MAPIFreeBuffer(v);
  return out;
}

// One property of an object as (tag, long value); tag is PT_ERROR's when missing.
std::pair<ULONG, LONG> longOf(IMAPIProp* object, ULONG tag) {
  SizedSPropTagArray<1> tags{1, {tag}};
  ULONG n = 0;
  SPropValue* v = nullptr;
  object->GetProps(tags.get(), 0, &n, &v);
  // The tag and the number leave the buffer before it is freed. A caller has to look at the tag
  // first, since the number is an error code when the tag says PT_ERROR.
  std::pair<ULONG, LONG> out{v ? v->ulPropTag : 0, v ? v->Value.l : 0};
  MAPIFreeBuffer(v);
  return out;
}

// The result borrows the vector's storage, so the vector has to outlive it and must not grow while
// it is in use.
SBinary asBinary(std::vector<std::uint8_t>& bytes) { return SBinary{ULONG(bytes.size()), bytes.data()}; }

// FILETIME counts units of 100 ns, of which a minute has 600,000,000. For 100 minutes that is
// 60,000,000,000 ticks, split into high part 13 and low part 4,165,425,152.
FILETIME fileTime(std::uint64_t minutes) {
  const std::uint64_t ticks = minutes * 600000000ull;
  return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

// A host store helper that records its calls: slot 7 makes a message in the folder it
// is given, slot 9 names the wastebasket.
struct TestHelper : HostStoreHelper {
  HostStoreHelperOps table{};
  std::vector<std::uint8_t> wastebasketId;
  // Kept as a member because slot 9 hands out its address, which has to stay valid after the call
  // returns.
  SBinary wastebasket{};
  // Setting one of these two results to a failure makes the slot return it before it does anything
  // else.
  HRESULT createResult = S_OK;
  HRESULT folderIdResult = S_OK;
  int createCalls = 0;
  int folderIdCalls = 0;
  ULONG lastFlags = 0;
  ULONG lastKind = 0;
  std::string lastClass;
  IMAPIFolder* lastFolder = nullptr;

  TestHelper() {
    // ops points into this very object, so a copied helper would still use the table of the
    // original. The tests create it in place and pass its address.
    ops = &table;
    table.createMessage = &create;
    table.defaultFolderId = &folderId;
  }

  // The table holds plain function pointers, so the slot is static and gets its object back from
  // self.
  static HRESULT W32_CALL create(HostStoreHelper* self, IMAPIFolder* folder, ULONG flags,
                                 const char* messageClass, IMessage** out, ULONG) {
    auto* t = static_cast<TestHelper*>(self);
    // Counted before the result is looked at, so a call that is told to fail counts as well.
    ++t->createCalls;
    t->lastFlags = flags;
    t->lastClass = messageClass;
    t->lastFolder = folder;
    if (t->createResult != S_OK) return t->createResult;
    HRESULT hr = folder->CreateMessage(nullptr, 0, out);
    if (hr != S_OK) return hr;
    SPropValue cls{};
    cls.ulPropTag = PR_MESSAGE_CLASS;
    cls.Value.lpszA = const_cast<char*>(messageClass);
    // The message gets its class but is not saved; saving is left to whoever receives it.
    return (*out)->SetProps(1, &cls, nullptr);
  }

  static HRESULT W32_CALL folderId(HostStoreHelper* self, ULONG kind, SBinary** out) {
    auto* t = static_cast<TestHelper*>(self);
    ++t->folderIdCalls;
    t->lastKind = kind;
    if (t->folderIdResult != S_OK) return t->folderIdResult;
    // Rebuilt on each call, so it follows a wastebasketId that was assigned since. The memory
    // stays with the helper and the caller must not free it.
    t->wastebasket = asBinary(t->wastebasketId);
    *out = &t->wastebasket;
    return S_OK;
  }
};

// Each test runs in a temporary profile directory of its own, so items saved by one test do not
// show up in another. Within a test the store keeps its contents from one opening to the next, and
// many tests use that to prepare data under one opening and look at it under a later one.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/store_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Has to come before the logon, which otherwise would not use the temporary directory.
    mapi::SetProfileDirectory(dir_);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_NO_MAIL | MAPI_USE_DEFAULT | MAPI_EXTENDED,
                          &session_),
              S_OK);
  }

  void TearDown() override {
    // Comes first, so that a fault still armed by a failed test cannot hit the logoff.
    mapi::ClearFaults();
    // TearDown also runs when SetUp stopped at a failed assertion, and then there may be no
    // session.
    if (session_ != nullptr) {
      session_->Logoff(0, 0, 0);
      session_->Release();
    }
    MAPIUninitialize();
    mapi::SetProfileDirectory(std::nullopt);
    std::error_code ec;
    // Deleted after the session is gone and the layer is shut down. The error_code form keeps a
    // failed deletion from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  // The folder at path, opened; the caller owns it.
  std::unique_ptr<CalendarFolder> open(const char* path, HostStoreHelper* helper = nullptr) {
    auto folder = std::make_unique<CalendarFolder>();
    // Throws CPNError when the opening fails, and the unique_ptr then frees the object. A folder
    // that is destroyed without Close does not write its ordinal back, which
    // FolderOrdinalIsWrittenBackOnClose relies on.
    folder->OpenByPath(session_, path, helper);
    return folder;
  }

  // Saves a message of that class with a subject and a start in the folder.
  void addItem(IMAPIFolder* folder, const char* messageClass, const std::string& subject,
               std::uint64_t startMinutes = 0) {
    Ref<IMessage> m;
    // A failed assertion here leaves only this function; the test that called it goes on and fails
    // at its later checks.
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, m.put()), S_OK);
    SPropValue v[3] = {};
    v[0].ulPropTag = PR_MESSAGE_CLASS;
    v[0].Value.lpszA = const_cast<char*>(messageClass);
    v[1].ulPropTag = PR_SUBJECT;
    v[1].Value.lpszA = const_cast<char*>(subject.c_str());
    v[2].ulPropTag = PR_START_DATE;
    v[2].Value.ft = fileTime(startMinutes);
    ASSERT_EQ(m->SetProps(3, v, nullptr), S_OK);
    // Without this call the message would not appear in a contents table, as
    // CreateItemSetsTheClassAndStaysUnsaved shows for a released item.
    ASSERT_EQ(m->SaveChanges(0), S_OK);
  }

  // Number of rows a fresh contents table of the folder at path shows, unrestricted.
  ULONG itemCount(const char* path) {
    auto f = open(path);
    Ref<IMAPITable> t;
    // Asks the MAPI folder for a new table instead of using RowCount, which is restricted by class
    // and fixed at the opening.
    EXPECT_EQ(f->ContentsFolder()->GetContentsTable(0, t.put()), S_OK);
    ULONG n = 0;
    t->GetRowCount(0, &n);
    f->Close();
    return n;
  }

  // Subjects of the items in the folder at path, in table order.
  std::vector<std::string> subjects(const char* path) {
    auto f = open(path);
    Ref<IMAPITable> t;
    EXPECT_EQ(f->ContentsFolder()->GetContentsTable(0, t.put()), S_OK);
    SizedSPropTagArray<1> cols{1, {PR_SUBJECT}};
    // With a single column, lpProps[0] of each row is the subject or an error value in its place.
    t->SetColumns(cols.get(), 0);
    std::vector<std::string> out;
    // Fetches up to 50 rows a time until a call fails or brings no rows. The 255 rows of a full
    // deletion would take six calls and a seventh that comes back empty.
    for (;;) {
      SRowSet* rows = nullptr;
      if (t->QueryRows(50, 0, &rows) != S_OK || rows == nullptr) break;
      const ULONG n = rows->cRows;
      for (ULONG i = 0; i < n; ++i) {
        const SPropValue& p = rows->aRow[i].lpProps[0];
        // A row without a subject adds an empty string, so the number of entries still equals the
        // number of rows.
        out.push_back(p.ulPropTag == PR_SUBJECT ? p.Value.lpszA : "");
      }
      // Freed before the check for the end, so the last, empty row set is released too.
      FreeProws(rows);
      if (n == 0) break;
    }
    f->Close();
    return out;
  }

  // A helper whose slot 9 names this store's wastebasket.
  void pointAtWastebasket(TestHelper& helper) {
    // Opened without the helper, because an opening by path with a helper already asks slot 9 for
    // the identifier that is being fetched here.
    auto f = open("Personal Folders");
    helper.wastebasketId = binaryOf(f->Store(), PR_IPM_WASTEBASKET_ENTRYID);
    ASSERT_FALSE(helper.wastebasketId.empty());
    f->Close();
  }

  std::string hexEntryId(const char* path) {
    auto f = open(path);
    std::vector<std::uint8_t> id = binaryOf(f->Folder(), PR_ENTRYID);
    f->Close();
    // HexFromBin writes two digits a byte and a terminator, so 3 bytes need 7 characters. The
    // resize below drops the terminator again and leaves 6.
    std::string hex(id.size() * 2 + 1, '\0');
    HexFromBin(id.data(), int(id.size()), hex.data());
    hex.resize(id.size() * 2);
    return hex;
  }

  // The caller receives a reference and has to release it. A null containerClass leaves the
  // property unset, which the contents restriction test needs for its folder Plain.
  IMAPIFolder* createSubfolder(IMAPIFolder* parent, const char* name, const char* containerClass) {
    IMAPIFolder* child = nullptr;
    EXPECT_EQ(parent->CreateFolder(FOLDER_GENERIC, const_cast<char*>(name), nullptr, nullptr, 0,
                                   &child),
              S_OK);
    if (child != nullptr && containerClass != nullptr) {
      SPropValue cls{};
      cls.ulPropTag = PR_CONTAINER_CLASS;
      cls.Value.lpszA = const_cast<char*>(containerClass);
      EXPECT_EQ(child->SetProps(1, &cls, nullptr), S_OK);
    }
    return child;
  }

  std::filesystem::path dir_;
  IMAPISession* session_ = nullptr;
};

// ---- Opening -------------------------------------------------------------------------

TEST_F(StoreTest, PathsWithExtraBackslashesOpenTheSameFolder) {
  // Leading, doubled and trailing backslashes form empty parts, which the opening has to skip
  // instead of looking for a folder without a name.
  const char* paths[] = {
      "Personal Folders\\Calendar",     "\\Personal Folders\\Calendar",
      "Personal Folders\\\\Calendar",   "Personal Folders\\Calendar\\",
      "\\\\Personal Folders\\\\\\Calendar\\\\",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto f = open(path);
    EXPECT_TRUE(f->IsOpen());
    EXPECT_NE(f->Store(), nullptr);
    EXPECT_EQ(f->ContentsFolder(), f->Folder());
    EXPECT_EQ(textOf(f->Folder(), PR_DISPLAY_NAME), "Calendar");
    // An opening by path also opens the deleted-items folder. An opening by entry identifier
    // leaves it null until the first deletion.
    ASSERT_NE(f->DeletedItemsFolder(), nullptr);
    EXPECT_EQ(textOf(f->DeletedItemsFolder(), PR_DISPLAY_NAME), "Deleted Items");
    // Row -1 stands before the first row, so the first PositionNext reads row 0.
    EXPECT_EQ(f->CurrentRow(), -1);
    EXPECT_EQ(f->RowCount(), 0);
    f->Close();
    EXPECT_FALSE(f->IsOpen());
  }
}

TEST_F(StoreTest, StoreOnlyPathGivesTheRootOfTheFolderTree) {
  auto f = open("\\Personal Folders\\");
  ASSERT_TRUE(f->IsOpen());
  // Without a folder name behind the store name, the result is the folder that the store names as
  // the root of its visible tree, found by comparing entry identifiers.
  EXPECT_EQ(binaryOf(f->Folder(), PR_ENTRYID), binaryOf(f->Store(), PR_IPM_SUBTREE_ENTRYID));
  f->Close();
}

TEST_F(StoreTest, NestedPathOpensTheSubfolder) {
  {
    auto cal = open(kCalendar);
    // Creating the folder through MAPI puts it into the hierarchy; the path opened below then has
    // to go one level further than Calendar.
    Ref<IMAPIFolder> work{createSubfolder(cal->Folder(), "Work", "IPF.Appointment")};
    cal->Close();
  }
  auto f = open("Personal Folders\\Calendar\\Work");
  EXPECT_EQ(textOf(f->Folder(), PR_DISPLAY_NAME), "Work");
  f->Close();
}

TEST_F(StoreTest, RefusedPathsThrowWithTheirCode) {
  // The store name and its backslash take 17 characters, so 239 x make 256. The other text has 238
  // x and 255 characters. The shorter one is looked up and not found, the longer one is refused as
  // a parameter, which fixes the limit between them.
  const std::string tooLong = "Personal Folders\\" + std::string(256 - 17, 'x');
  ASSERT_EQ(tooLong.size(), 256u);
  const std::string longest = "Personal Folders\\" + std::string(255 - 17, 'x');
  struct Case {
    const char* label;
    std::string path;
    HRESULT code;
  } cases[] = {
      {"unknown folder", "Personal Folders\\Kalenteri", MAPI_E_NOT_FOUND},
      {"unknown sub-folder", "Personal Folders\\Calendar\\Nowhere", MAPI_E_NOT_FOUND},
      {"unknown store", "Other Folders\\Calendar", MAPI_E_NOT_FOUND},
      {"255 characters are looked up", longest, MAPI_E_NOT_FOUND},
      {"256 characters are refused", tooLong, MAPI_E_INVALID_PARAMETER},
      {"empty path", "", MAPI_E_INVALID_PARAMETER},
      {"backslashes only", "\\\\\\", MAPI_E_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new object for each row, so IsOpen below tells about this failed opening alone.
    CalendarFolder f;
    CPNError e = thrown([&] { f.OpenByPath(session_, c.path.c_str(), nullptr); });
    EXPECT_EQ(e.mapiCode, c.code);
    // The result code is 350 for each of these refusals; only the MAPI code tells them apart.
    EXPECT_EQ(e.resultCode, 350);
    EXPECT_FALSE(f.IsOpen());
  }
}

TEST_F(StoreTest, NullSessionIsRefusedWithoutBeingTouched) {
  CalendarFolder f;
  EXPECT_EQ(thrown([&] { f.OpenByPath(nullptr, kCalendar, nullptr); }).mapiCode,
            MAPI_E_INVALID_PARAMETER);
  // These three bytes need not be a valid identifier, since the missing session has to be refused
  // before they are used.
  std::vector<std::uint8_t> id{1, 2, 3};
  SBinary bin = asBinary(id);
  EXPECT_EQ(thrown([&] { f.OpenByEntryId(nullptr, &bin, nullptr); }).mapiCode,
            MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(thrown([&] { f.OpenByEntryId(session_, nullptr, nullptr); }).mapiCode,
            MAPI_E_INVALID_PARAMETER);
}

TEST_F(StoreTest, OpenCalendarFolderTakesAPathWithoutHelper) {
  CalendarFolder* f = nullptr;
  // Without a helper the text is taken as a path. The result 1 comes with a folder that the caller
  // must close and delete.
  EXPECT_EQ(OpenCalendarFolder(session_, kCalendar, nullptr, &f), 1);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->IsOpen());
  f->Close();
  delete f;

  // The invalid pointer shows that the out parameter is cleared even when the call ends in an
  // exception. Otherwise the caller would be left with a pointer it must not delete.
  f = reinterpret_cast<CalendarFolder*>(0x1);
  EXPECT_EQ(thrown([&] { OpenCalendarFolder(session_, "Personal Folders\\None", nullptr, &f); })
                .mapiCode,
            MAPI_E_NOT_FOUND);
  EXPECT_EQ(f, nullptr);
}

TEST_F(StoreTest, HexEntryIdThroughHelperOpensWithoutStore) {
  TestHelper helper;
  pointAtWastebasket(helper);
  const std::string hex = hexEntryId(kCalendar);

  CalendarFolder* f = nullptr;
  // With a helper the text is taken as an entry identifier in hex digits. The session opens the
  // folder directly, so no store is opened along the way.
  ASSERT_EQ(OpenCalendarFolder(session_, hex.c_str(), &helper, &f), 1);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->IsOpen());
  EXPECT_EQ(f->Store(), nullptr);
  EXPECT_EQ(f->DeletedItemsFolder(), nullptr);  // opened on first use
  EXPECT_EQ(f->HostHelper(), &helper);
  EXPECT_EQ(textOf(f->Folder(), PR_DISPLAY_NAME), "Calendar");
  // Opening by identifier does not ask the helper for anything; slot 9 is first needed when items
  // are deleted.
  EXPECT_EQ(helper.folderIdCalls, 0);
  f->Close();
  delete f;
}

TEST_F(StoreTest, TextThatIsNoEntryIdGivesNoFolder) {
  TestHelper helper;
  const std::string hex = hexEntryId(kCalendar);
  const std::string lowercase = [&] {
    std::string s = hex;
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  // The texts are empty, of odd length, without hex digits or a valid path. With a helper even the
  // path is not looked up. These cases return 0 with a null folder and throw nothing, unlike a
  // path that is not found.
  for (const char* text : {"", "A", "ABC", "XYZW", "Personal Folders\\Calendar"}) {
    SCOPED_TRACE(text);
    CalendarFolder* f = reinterpret_cast<CalendarFolder*>(0x1);
    EXPECT_EQ(OpenCalendarFolder(session_, text, &helper, &f), 0);
    EXPECT_EQ(f, nullptr);
  }
  // Either case of the digits decodes.
  CalendarFolder* f = nullptr;
  ASSERT_EQ(OpenCalendarFolder(session_, lowercase.c_str(), &helper, &f), 1);
  ASSERT_NE(f, nullptr);
  f->Close();
  delete f;
}

TEST_F(StoreTest, EntryIdOfSomethingOtherThanAFolderIsRefused) {
  {
    // The item is saved under an opening of its own, because a folder keeps the row count it had
    // when it was opened and would not find the new row.
    auto cal = open(kCalendar);
    addItem(cal->Folder(), "IPM.Appointment", "not a folder");
    cal->Close();
  }
  auto cal = open(kCalendar);
  IMessage* item = nullptr;
  std::int16_t pct = -1;
  ASSERT_EQ(cal->FetchItem(0, &item, &pct), 0);
  std::vector<std::uint8_t> id = binaryOf(item, PR_ENTRYID);
  item->Release();
  cal->Close();

  CalendarFolder f;
  // The identifier is well formed but names a message. The opening has to notice the object's
  // type, not just whether the bytes can be opened.
  SBinary bin = asBinary(id);
  EXPECT_EQ(thrown([&] { f.OpenByEntryId(session_, &bin, nullptr); }).mapiCode,
            MAPI_E_INVALID_ENTRYID);
  EXPECT_FALSE(f.IsOpen());
}

// ---- Contents restriction and ordinal ------------------------------------------------

TEST_F(StoreTest, ContentsTableListsOnlyTheFolderClass) {
  {
    auto root = open("Personal Folders");
    Ref<IMAPIFolder> plain{createSubfolder(root->Folder(), "Plain", nullptr)};
    Ref<IMAPIFolder> lower{createSubfolder(root->Folder(), "Lower", "ipf.appointment")};
    root->Close();
  }
  const char* folders[] = {kCalendar, "Personal Folders\\Contacts", "Personal Folders\\Tasks",
                           "Personal Folders\\Notes", "Personal Folders\\Inbox",
                           "Personal Folders\\Plain", "Personal Folders\\Lower"};
  // Each folder gets these six items, so 6 rows mean that no restriction applies.
  // IPM.Appointment.Special is there to show that the class is compared as a whole: the calendar
  // shows 1 row, not 2.
  const char* classes[] = {"IPM.Appointment", "IPM.Contact", "IPM.Task", "IPM.StickyNote",
                           "IPM.Note", "IPM.Appointment.Special"};
  for (const char* path : folders) {
    auto f = open(path);
    for (const char* cls : classes) addItem(f->Folder(), cls, cls);
    f->Close();
  }
  struct Expect {
    const char* path;
    std::int32_t rows;
    const char* onlyClass;  // null: every item
  } expected[] = {
      {kCalendar, 1, "IPM.Appointment"},
      {"Personal Folders\\Contacts", 1, "IPM.Contact"},
      {"Personal Folders\\Tasks", 1, "IPM.Task"},
      {"Personal Folders\\Notes", 1, "IPM.StickyNote"},
      {"Personal Folders\\Inbox", 6, nullptr},  // IPF.Note is not in the table
      {"Personal Folders\\Plain", 6, nullptr},  // no container class
      {"Personal Folders\\Lower", 6, nullptr},  // the class compares case-sensitively
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.path);
    auto f = open(e.path);
    EXPECT_EQ(f->RowCount(), e.rows);
    if (e.onlyClass != nullptr) {
      IMessage* item = nullptr;
      std::int16_t pct = 0;
      ASSERT_EQ(f->FetchItem(0, &item, &pct), 0);
      // One row could still be the wrong one, so the class of the item found is checked too.
      EXPECT_EQ(textOf(item, PR_MESSAGE_CLASS), e.onlyClass);
      item->Release();
    }
    f->Close();
  }
}

TEST_F(StoreTest, FolderOrdinalIsWrittenBackOnClose) {
  {
    auto f = open(kCalendar);
    // A new folder has no ordinal yet, so the property comes back as an error value. The opening
    // takes 1 in its place, and Close stores that 1.
    EXPECT_EQ(longOf(f->Folder(), PR_ORDINAL_MOST).first, PROP_TAG(PT_ERROR, 0x36E2));
    EXPECT_EQ(f->FolderOrdinal(), 1);
    f->Close();
  }
  {
    auto f = open(kCalendar);
    EXPECT_EQ(longOf(f->Folder(), PR_ORDINAL_MOST), std::make_pair(PR_ORDINAL_MOST, LONG(1)));
    SPropValue v{};
    v.ulPropTag = PR_ORDINAL_MOST;
    v.Value.l = 42;
    // Written past the CalendarFolder object, which still holds the 1 it read when it was opened.
    ASSERT_EQ(f->Folder()->SetProps(1, &v, nullptr), S_OK);
    // Destroyed without Close: nothing is written back.
  }
  auto f = open(kCalendar);
  // Reading 42 shows that destroying the earlier folder did not store its 1 over the new value.
  EXPECT_EQ(f->FolderOrdinal(), 42);
  f->Close();
  auto again = open(kCalendar);
  EXPECT_EQ(longOf(again->Folder(), PR_ORDINAL_MOST), std::make_pair(PR_ORDINAL_MOST, LONG(42)));
  // Close writes the value read at the opening, whatever changed it meanwhile.
  SPropValue v{};
  v.ulPropTag = PR_ORDINAL_MOST;
  v.Value.l = 7;
  // The object read 42 at its opening, so its Close has to replace this 7 with 42 again.
  ASSERT_EQ(again->Folder()->SetProps(1, &v, nullptr), S_OK);
  again->Close();
  auto last = open(kCalendar);
  EXPECT_EQ(last->FolderOrdinal(), 42);
  last->Close();
}

TEST_F(StoreTest, FolderOrdinalOfAnotherTypeCountsAsMissing) {
  {
    auto f = open(kCalendar);
    SPropValue v{};
    // The same property id with a text type. A read as a long number does not match it, so the
    // opening falls back to 1 although the text says 12.
    v.ulPropTag = PROP_TAG(PT_STRING8, 0x36E2);
    v.Value.lpszA = const_cast<char*>("12");
    // The folder goes out of scope without Close, so the text stays in the store for the next
    // opening.
    ASSERT_EQ(f->Folder()->SetProps(1, &v, nullptr), S_OK);
  }
  auto f = open(kCalendar);
  EXPECT_EQ(f->FolderOrdinal(), 1);
  f->Close();
  auto again = open(kCalendar);
  // Close stored the long value 1, which replaced the text under the same id.
  EXPECT_EQ(longOf(again->Folder(), PR_ORDINAL_MOST), std::make_pair(PR_ORDINAL_MOST, LONG(1)));
  again->Close();
}

TEST_F(StoreTest, GetFolderPropsWithoutFolder) {
  CalendarFolder f;
  SizedSPropTagArray<1> tags{1, {PR_DISPLAY_NAME}};
  ULONG n = 7;
  // Both out parameters start with values that mean nothing, to show that the call clears them
  // when there is no folder. The result -1 reports that case without an exception.
  SPropValue* v = reinterpret_cast<SPropValue*>(0x1);
  EXPECT_EQ(f.GetFolderProps(tags.get(), &n, &v), -1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(v, nullptr);

  auto open_ = open(kCalendar);
  EXPECT_EQ(open_->GetFolderProps(tags.get(), &n, &v), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(v[0].Value.lpszA, "Calendar");
  // The values are in a MAPI buffer that passes to the caller, who has to free it.
  MAPIFreeBuffer(v);
  open_->Close();
}

// ---- FetchItem -----------------------------------------------------------------------

TEST_F(StoreTest, FetchItemInAnEmptyFolder) {
  auto f = open(kCalendar);
  IMessage* item = nullptr;
  std::int16_t pct = -7;
  // 501 means that there is no row at the wanted position. It is a return value, not an exception,
  // and in the empty folder the current row stays at -1.
  EXPECT_EQ(f->FetchItem(PositionNext, &item, &pct), 501);
  EXPECT_EQ(f->CurrentRow(), -1);
  EXPECT_EQ(f->FetchItem(PositionLast, &item, &pct), 501);
  EXPECT_EQ(f->CurrentRow(), -1);
  EXPECT_EQ(f->FetchItem(PositionPrevious, &item, &pct), 501);
  EXPECT_EQ(f->FetchItem(0, &item, &pct), 501);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(pct, -7);  // not written when no row was read
  f->Close();
}

TEST_F(StoreTest, FetchItemPositions) {
  {
    auto f = open(kCalendar);
    // Ten items make each row worth 10 percent. The percentage is the row number over the count
    // taken at the opening, so row 4 gives 40 and the last row gives 90, not 100.
    for (int i = 0; i < 10; ++i) addItem(f->Folder(), "IPM.Appointment", "item " + std::to_string(i));
    f->Close();
  }
  auto f = open(kCalendar);
  ASSERT_EQ(f->RowCount(), 10);
  IMessage* item = nullptr;
  std::int16_t pct = -1;

  // Walking forward reads every row in table order, 0..90 percent.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(f->FetchItem(PositionNext, &item, &pct), 0);
    EXPECT_EQ(textOf(item, PR_SUBJECT), "item " + std::to_string(i));
    EXPECT_EQ(pct, i * 10);
    EXPECT_EQ(f->CurrentRow(), i);
    item->Release();
  }
  // Moving past the last row fails without changing the position, so the PositionPrevious that
  // follows goes from row 9 to row 8.
  EXPECT_EQ(f->FetchItem(PositionNext, &item, &pct), 501);
  EXPECT_EQ(f->CurrentRow(), 9);

  ASSERT_EQ(f->FetchItem(PositionPrevious, &item, &pct), 0);
  EXPECT_EQ(textOf(item, PR_SUBJECT), "item 8");
  item->Release();

  ASSERT_EQ(f->FetchItem(0, &item, &pct), 0);
  item->Release();
  EXPECT_EQ(f->FetchItem(PositionPrevious, &item, &pct), 501);
  // In the same way a step back from row 0 leaves the position at 0 instead of going to -1.
  EXPECT_EQ(f->CurrentRow(), 0);

  ASSERT_EQ(f->FetchItem(PositionLast, &item, &pct), 0);
  EXPECT_EQ(textOf(item, PR_SUBJECT), "item 9");
  EXPECT_EQ(pct, 90);
  item->Release();

  // An absolute row beyond the end still becomes the current row.
  EXPECT_EQ(f->FetchItem(15, &item, &pct), 501);
  EXPECT_EQ(f->CurrentRow(), 15);
  EXPECT_EQ(f->FetchItem(PositionNext, &item, &pct), 501);
  EXPECT_EQ(f->CurrentRow(), 15);
  ASSERT_EQ(f->FetchItem(4, &item, &pct), 0);
  EXPECT_EQ(textOf(item, PR_SUBJECT), "item 4");
  EXPECT_EQ(pct, 40);
  item->Release();
  f->Close();
}

TEST_F(StoreTest, FetchItemKeepsTheRowCountOfTheOpening) {
  auto f = open(kCalendar);
  // The new item is saved in the store, but the count of 0 was taken when the folder was opened.
  // Reading row 0 fails until the folder is opened again.
  addItem(f->Folder(), "IPM.Appointment", "late");
  IMessage* item = nullptr;
  std::int16_t pct = 0;
  EXPECT_EQ(f->RowCount(), 0);
  EXPECT_EQ(f->FetchItem(0, &item, &pct), 501);
  f->Close();
}

// ---- CreateItem ----------------------------------------------------------------------

TEST_F(StoreTest, CreateItemSetsTheClassAndStaysUnsaved) {
  auto f = open(kCalendar);
  IMessage* item = nullptr;
  ASSERT_EQ(f->CreateItem(&item, "IPM.Appointment"), 0);
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(f->MessageClass(), "IPM.Appointment");
  EXPECT_EQ(textOf(item, PR_MESSAGE_CLASS), "IPM.Appointment");
  item->Release();
  // The item was released without SaveChanges, so the store holds nothing of it.
  EXPECT_EQ(itemCount(kCalendar), 0u);

  // A class text longer than the buffer is kept to 255 characters.
  const std::string longClass = "IPM.Appointment." + std::string(300, 'z');
  // The prefix has 16 characters, so the text has 316 and loses its last 61.
  ASSERT_EQ(f->CreateItem(&item, longClass.c_str()), 0);
  EXPECT_EQ(std::strlen(f->MessageClass()), 255u);
  item->Release();
  f->Close();
}

TEST_F(StoreTest, CreateItemThroughTheHelper) {
  TestHelper helper;
  pointAtWastebasket(helper);
  // This opening by path already asks slot 9 once for the wastebasket. The check at the end of the
  // test counts that call; CreateItem adds none.
  auto f = open(kCalendar, &helper);
  IMessage* item = nullptr;
  ASSERT_EQ(f->CreateItem(&item, "IPM.Appointment"), 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(helper.createCalls, 1);
  EXPECT_EQ(helper.lastFlags, 8u);
  EXPECT_EQ(helper.lastClass, "IPM.Appointment");
  EXPECT_EQ(helper.lastFolder, f->ContentsFolder());
  EXPECT_STREQ(f->MessageClass(), "");  // the helper sets the class, not the folder
  item->Release();

  // A failing helper makes CreateItem return -1 without throwing. Without a helper, a failing MAPI
  // call throws CPNError instead, as the failure tests below show.
  helper.createResult = E_FAIL;
  item = nullptr;
  EXPECT_EQ(f->CreateItem(&item, "IPM.Appointment"), -1);
  EXPECT_EQ(item, nullptr);
  f->Close();

  // With the helper the deleted-items folder came from its slot 9.
  EXPECT_EQ(helper.folderIdCalls, 1);
  EXPECT_EQ(helper.lastKind, 3u);
}

// ---- FindMatchingItems and DeleteItems -----------------------------------------------

struct Matches {
  ENTRYLIST found{};
  FoundRows* rows = nullptr;
  // Frees the list and the rows together. The identifiers in the list point into the rows, so a
  // Matches object has to live until DeleteItems is done with the list. Both members start empty,
  // which is also the state after a failed search.
  ~Matches() { FreeFoundItems(&found, rows); }
};

// The value borrows the text, so the string has to stay alive during the search. The tests pass
// literals.
SPropValue subjectIs(const char* s) {
  SPropValue v{};
  v.ulPropTag = PR_SUBJECT;
  v.Value.lpszA = const_cast<char*>(s);
  return v;
}

// Uses the same conversion as addItem, so equal minutes give equal FILETIME values and the
// comparison is exact.
SPropValue startIs(std::uint64_t minutes) {
  SPropValue v{};
  v.ulPropTag = PR_START_DATE;
  v.Value.ft = fileTime(minutes);
  return v;
}

TEST_F(StoreTest, FindMatchingItemsAllOrAnyOfTheValues) {
  {
    auto f = open(kCalendar);
    // With any-of, subject A or start 100 matches the first three items: two by subject and B by
    // its start. With all-of, only the first item has both. C at 300 matches neither value.
    addItem(f->Folder(), "IPM.Appointment", "A", 100);
    addItem(f->Folder(), "IPM.Appointment", "A", 200);
    addItem(f->Folder(), "IPM.Appointment", "B", 100);
    addItem(f->Folder(), "IPM.Appointment", "C", 300);
    addItem(f->Folder(), "IPM.Note", "A", 100);  // outside the contents restriction
    f->Close();
  }
  struct Case {
    const char* label;
    std::vector<SPropValue> values;
    std::int16_t anyOf;
    int result;
    std::vector<std::string> subjects;
  } cases[] = {
      {"all: subject and start", {subjectIs("A"), startIs(100)}, 0, 1, {"A"}},
      {"all: no row", {subjectIs("C"), startIs(100)}, 0, 0, {}},
      {"any: subject or start", {subjectIs("A"), startIs(100)}, 1, 1, {"A", "A", "B"}},
      {"any: one value", {subjectIs("C")}, 1, 1, {"C"}},
  };
  auto f = open(kCalendar);
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    Matches m;
    SPropValue* values = c.values.data();
    EXPECT_EQ(f->FindMatchingItems(&values, int(c.values.size()), &m.found, c.anyOf, &m.rows),
              c.result);
    ASSERT_EQ(m.found.cValues, c.subjects.size());
    // A search without a match still returns an allocated list with the count 0, while rows stays
    // null. Freeing has to cope with that mix.
    ASSERT_NE(m.found.lpbin, nullptr);
    if (c.result == 0) {
      EXPECT_EQ(m.rows, nullptr);
      continue;
    }
    ASSERT_NE(m.rows, nullptr);
    ASSERT_EQ(m.rows->count, c.subjects.size());
    for (ULONG i = 0; i < m.rows->count; ++i) {
      const SRow& row = m.rows->rows[i];
      // The columns are the entry identifier followed by one for each value searched for, in the
      // order the values were given.
      ASSERT_EQ(row.cValues, c.values.size() + 1);
      EXPECT_EQ(row.lpProps[0].ulPropTag, PR_ENTRYID);
      EXPECT_EQ(m.found.lpbin[i].lpb, row.lpProps[0].Value.bin.lpb);  // the list points into the rows
      // lpProps[1] is the subject because each case passes subjectIs as its first value.
      EXPECT_EQ(std::string(row.lpProps[1].Value.lpszA), c.subjects[i]);
    }
  }
  f->Close();
}

TEST_F(StoreTest, FindMatchingItemsWithNoValuesTouchesNothing) {
  auto f = open(kCalendar);
  SBinary sentinel{};
  // The out parameters get recognisable contents, since with no values the call must return 0 and
  // leave them as they are, not clear them.
  ENTRYLIST found{77, &sentinel};
  FoundRows* rows = reinterpret_cast<FoundRows*>(0x1);
  SPropValue* values = nullptr;
  EXPECT_EQ(f->FindMatchingItems(&values, 0, &found, 0, &rows), 0);
  EXPECT_EQ(found.cValues, 77u);
  EXPECT_EQ(found.lpbin, &sentinel);
  EXPECT_EQ(rows, reinterpret_cast<FoundRows*>(0x1));

  // 255 values are refused with an exception before any search; a search with no values, by
  // contrast, just returns 0.
  std::vector<SPropValue> tooMany(255, subjectIs("x"));
  values = tooMany.data();
  Matches m;
  EXPECT_EQ(thrown([&] { f->FindMatchingItems(&values, 255, &m.found, 0, &m.rows); }).mapiCode,
            MAPI_E_INVALID_PARAMETER);
  f->Close();
}

TEST_F(StoreTest, DeleteItemsMovesTheMatchesToTheWastebasket) {
  {
    auto f = open(kCalendar);
    addItem(f->Folder(), "IPM.Appointment", "keep", 100);
    addItem(f->Folder(), "IPM.Appointment", "duplicate", 200);
    addItem(f->Folder(), "IPM.Appointment", "duplicate", 200);
    f->Close();
  }
  auto f = open(kCalendar);
  std::vector<SPropValue> values = {subjectIs("duplicate"), startIs(200)};
  SPropValue* v = values.data();
  Matches m;
  ASSERT_EQ(f->FindMatchingItems(&v, 2, &m.found, 0, &m.rows), 1);
  ASSERT_EQ(m.found.cValues, 2u);
  // DeleteItems gets the list from the search, whose identifiers lie in m.rows, so m has to stay
  // alive up to here.
  EXPECT_EQ(f->DeleteItems(&m.found), 1);
  f->Close();

  EXPECT_EQ(subjects(kCalendar), std::vector<std::string>{"keep"});
  // Two entries show that equal items are moved one by one and that the deletion is a move, not a
  // removal from the store.
  EXPECT_EQ(subjects("Personal Folders\\Deleted Items"),
            (std::vector<std::string>{"duplicate", "duplicate"}));
}

TEST_F(StoreTest, AtMost255MatchesAreFoundAndMoved) {
  {
    auto f = open(kCalendar);
    // 300 equal items are more than one search returns. It stops at 255 and reports success, so 45
    // remain and another search would be needed for them.
    for (int i = 0; i < 300; ++i) addItem(f->Folder(), "IPM.Appointment", "same", 60);
    f->Close();
  }
  auto f = open(kCalendar);
  SPropValue value = subjectIs("same");
  SPropValue* v = &value;
  Matches m;
  ASSERT_EQ(f->FindMatchingItems(&v, 1, &m.found, 0, &m.rows), 1);
  EXPECT_EQ(m.found.cValues, 255u);
  EXPECT_EQ(m.rows->count, 255u);
  EXPECT_EQ(f->DeleteItems(&m.found), 1);
  f->Close();
  EXPECT_EQ(itemCount(kCalendar), 45u);
  EXPECT_EQ(itemCount("Personal Folders\\Deleted Items"), 255u);
}

TEST_F(StoreTest, DeleteItemsOpensTheWastebasketThroughTheHelperOnFirstUse) {
  {
    auto f = open(kCalendar);
    addItem(f->Folder(), "IPM.Appointment", "old");
    f->Close();
  }
  TestHelper helper;
  pointAtWastebasket(helper);
  CalendarFolder* f = nullptr;
  ASSERT_EQ(OpenCalendarFolder(session_, hexEntryId(kCalendar).c_str(), &helper, &f), 1);
  // OpenCalendarFolder hands out a raw pointer, so the owner makes sure that the folder is deleted
  // when an assertion ends the test early.
  std::unique_ptr<CalendarFolder> owner(f);
  SPropValue value = subjectIs("old");
  SPropValue* v = &value;
  Matches m;
  ASSERT_EQ(f->FindMatchingItems(&v, 1, &m.found, 0, &m.rows), 1);
  EXPECT_EQ(f->DeleteItems(&m.found), 1);
  // The opening by identifier made no call to slot 9, so this one call comes from DeleteItems.
  EXPECT_EQ(helper.folderIdCalls, 1);
  EXPECT_EQ(helper.lastKind, 3u);
  EXPECT_NE(f->DeletedItemsFolder(), nullptr);
  f->Close();
  EXPECT_EQ(subjects("Personal Folders\\Deleted Items"), std::vector<std::string>{"old"});

  // A helper that cannot name the folder fails the deletion; nothing moves.
  {
    auto cal = open(kCalendar);
    addItem(cal->Folder(), "IPM.Appointment", "stays");
    cal->Close();
  }
  helper.folderIdResult = MAPI_E_NOT_FOUND;
  // Still succeeds although the helper now refuses, because the wastebasket is not needed before
  // the deletion. The call overwrites f while owner holds the first folder.
  ASSERT_EQ(OpenCalendarFolder(session_, hexEntryId(kCalendar).c_str(), &helper, &f), 1);
  // Deletes the first folder, which was closed above, and takes over the second.
  owner.reset(f);
  SPropValue stays = subjectIs("stays");
  v = &stays;
  // A second object, because m still owns the rows of the first search and filling it again would
  // lose them.
  Matches m2;
  ASSERT_EQ(f->FindMatchingItems(&v, 1, &m2.found, 0, &m2.rows), 1);
  EXPECT_EQ(thrown([&] { f->DeleteItems(&m2.found); }).mapiCode, MAPI_E_NOT_FOUND);
  f->Close();
  // The failure comes before anything is moved, so the item is still in the calendar.
  EXPECT_EQ(subjects(kCalendar), std::vector<std::string>{"stays"});
}

// ---- Named properties ----------------------------------------------------------------

// The named and standard slots of the converter's field map, by map position.
struct SlotSpec {
  // For a standard property this is the complete tag. For a named one it is just the type with an
  // id of 0, because the store gives out the id.
  ULONG typeOrTag;
  ULONG nameId;  // 0: a standard tag
};
struct FieldSpec {
  std::vector<SlotSpec> slots;
};

std::vector<FieldSpec> converterLikeMap() {
  const std::vector<SlotSpec> attendee = {
      {0x0042001E, 0}, {0x00410102, 0}, {0x0064001E, 0}, {0x0065001E, 0}, {0x003B0102, 0},
      {0x0C1A001E, 0}, {0x0C190102, 0}, {0x0C1E001E, 0}, {0x0C1F001E, 0}, {0x0C1D0102, 0}};
  // Entries that are not filled below have no slots. The named slots number 26: 6 in entry 0, 1 in
  // 3, 7 in 6, 3 in 11, 1 each in 14, 16, 17 and 33, and 5 in 34. The tests below use that count,
  // so a slot added here changes them.
  std::vector<FieldSpec> map(37);
  map[0].slots = {{PT_BOOLEAN, 0x8223}, {PT_BINARY, 0x8216}, {PT_BINARY, 0x8233},
                  {PT_LONG, 0x000C},    {PT_LONG, 0x8231},   {PT_STRING8, 0x8232}};
  map[2].slots = {{PR_SUBJECT, 0}};
  map[3].slots = {{PT_STRING8, 0x8208}};
  map[4].slots = {{PR_BODY, 0}};
  map[6].slots = {{PT_SYSTIME, 0x820D}, {PT_SYSTIME, 0x820E}, {PT_BOOLEAN, 0x8215},
                  {PT_SYSTIME, 0x8516}, {PT_SYSTIME, 0x8517}, {PT_SYSTIME, 0x8235},
                  {PT_SYSTIME, 0x8236}};
  map[10].slots = {{PR_PRIORITY, 0}, {PR_IMPORTANCE, 0}};
  map[11].slots = {{PT_SYSTIME, 0x8502}, {PT_BOOLEAN, 0x8503}, {PT_LONG, 0x8501}};
  map[14].slots = {{PT_LONG, 0x8205}};
  map[15].slots = {{PR_SENSITIVITY, 0}};
  map[16].slots = {{PT_STRING8, 0x8535}};
  map[17].slots = {{PT_STRING8, 0x8534}};
  map[18].slots = {{PR_SENSITIVITY, 0}};
  // These eleven entries share the same ten standard tags, which must come through the resolution
  // unchanged.
  for (int p = 20; p <= 30; ++p) map[p].slots = attendee;
  map[33].slots = {{PT_MV_STRING8, kNameIdKeywords}};
  map[34].slots = {{PT_LONG, 0x8217}, {PR_RESPONSE_REQUESTED, 0}, {PT_SYSTIME, 0x8220},
                   {PT_LONG, 0x8218}, {PT_BOOLEAN, 0x8229},        {PT_BINARY, 0x0003}};
  return map;
}

// A field-map block of FieldDescriptor records with those slots.
MemHandle buildMap(const std::vector<FieldSpec>& specs) {
  MemHandle block = qvAlloc(0);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    FieldDescriptor d;
    std::memset(&d, 0, sizeof d);
    // Index numbers start at 1 while map positions start at 0.
    d.index = std::int16_t(i + 1);
    d.slotCount = std::int32_t(specs[i].slots.size());
    for (std::size_t s = 0; s < specs[i].slots.size(); ++s) {
      // A standard slot is marked as resolved from the start, so the resolution has nothing to
      // send for it.
      d.slots[s].resolved = specs[i].slots[s].nameId == 0 ? 1 : 0;
      d.slots[s].tag = specs[i].slots[s].typeOrTag;
      d.slots[s].nameId = specs[i].slots[s].nameId;
    }
    // The handle returned by the append replaces the old one, since a block that grows may get
    // another handle.
    block = qvAppend(&d, block, sizeof d);
  }
  return block;
}

// A copy of the descriptors of a map block (a block's payload need not be aligned for
// the record, so the test reads it through a copy, as the converter's records do).
std::vector<FieldDescriptor> copyMap(MemHandle block) {
  // The number of records follows from the size of the block, so the block must hold whole records
  // and nothing else.
  std::vector<FieldDescriptor> map(std::size_t(qvSize(block)) / sizeof(FieldDescriptor));
  std::memcpy(static_cast<void*>(map.data()), qvLock(block), map.size() * sizeof(FieldDescriptor));
  qvUnlock(block);
  return map;
}

TEST_F(StoreTest, ResolveNamedPropertiesSends26NamesInMapOrder) {
  const std::vector<FieldSpec> specs = converterLikeMap();
  MemHandle block = buildMap(specs);
  auto f = open(kCalendar);
  EXPECT_EQ(f->ResolveNamedProperties(block), 0);
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);  // unlocked again

  // Every named slot now carries its type and a store id; ids of names new to the
  // store are handed out in the order the names were sent.
  std::vector<ULONG> resolvedTags;
  {
    const std::vector<FieldDescriptor> m = copyMap(block);
    ASSERT_EQ(m.size(), 37u);
    for (std::size_t d = 0; d < m.size(); ++d) {
      for (std::size_t s = 0; s < specs[d].slots.size(); ++s) {
        const PropertySlot& slot = m[d].slots[s];
        EXPECT_EQ(slot.resolved, 1u);
        EXPECT_EQ(PROP_TYPE(slot.tag), PROP_TYPE(specs[d].slots[s].typeOrTag));
        if (specs[d].slots[s].nameId == 0) {
          EXPECT_EQ(slot.tag, specs[d].slots[s].typeOrTag);  // standard slots untouched
        } else {
          // Ids from 0x8000 upwards are the range MAPI keeps for named properties.
          EXPECT_GE(PROP_ID(slot.tag), 0x8000u);
          resolvedTags.push_back(slot.tag);
        }
      }
    }
  }
  ASSERT_EQ(resolvedTags.size(), 26u);
  // The profile is new, so the store numbers the names as they arrive. Ids that rise along the map
  // therefore prove that the names were sent in map order.
  for (std::size_t k = 1; k < resolvedTags.size(); ++k)
    EXPECT_LT(PROP_ID(resolvedTags[k - 1]), PROP_ID(resolvedTags[k])) << "name " << k;

  // The store knows exactly these 26 names, each in its property set.
  SPropTagArray* all = nullptr;
  ULONG n = 0;
  MAPINAMEID** names = nullptr;
  // A null tag array asks for the names of all named properties of the store. The check for at
  // least 0 lets warnings pass.
  ASSERT_GE(f->ContentsFolder()->GetNamesFromIDs(&all, nullptr, 0, &n, &names), 0);
  EXPECT_EQ(n, 26u);
  MAPIFreeBuffer(all);
  MAPIFreeBuffer(names);

  std::vector<std::pair<const GUID*, ULONG>> expected;
  // Collects the name ids in the same order as resolvedTags, so that index k means the same slot
  // in both. The GUID part stays null, because the property set is worked out when the names are
  // compared.
  for (const FieldSpec& spec : specs)
    for (const SlotSpec& s : spec.slots)
      if (s.nameId != 0) expected.push_back({nullptr, s.nameId});
  SizedSPropTagArray<26> asked{};
  asked.cValues = 26;
  // Asks by the resolved tags this time, which ties each id back to the name it was given for.
  for (int k = 0; k < 26; ++k) asked.aulPropTag[k] = resolvedTags[k];
  SPropTagArray* askedPtr = asked.get();
  ASSERT_GE(f->ContentsFolder()->GetNamesFromIDs(&askedPtr, nullptr, 0, &n, &names), 0);
  ASSERT_EQ(n, 26u);
  for (int k = 0; k < 26; ++k) {
    SCOPED_TRACE(k);
    const ULONG id = expected[k].second;
    // This one is named by text and not by number, and it belongs to the public strings set.
    if (id == kNameIdKeywords) {
      EXPECT_EQ(names[k]->ulKind, MNID_STRING);
      EXPECT_TRUE(*names[k]->lpguid == PS_PUBLIC_STRINGS);
      EXPECT_EQ(std::u16string(names[k]->Kind.lpwstrName), u"Keywords");
    } else {
      EXPECT_EQ(names[k]->ulKind, MNID_ID);
      EXPECT_EQ(ULONG(names[k]->Kind.lID), id);
      // The function that chooses the set is itself held to fixed values in PropertySetByNameId,
      // so it can serve as the expectation here.
      EXPECT_TRUE(*names[k]->lpguid == PropertySetForNameId(id));
    }
  }
  MAPIFreeBuffer(names);
  f->Close();
  qvFree(block);
}

// The choice goes by ranges, so the rows take ids at the edges: 0x8000 and 0x80FF give the address
// set and 0x8100 the task set, while 0x3BFE is still an address id and 0x3BFF is not. 0x0003 and
// 0x0004 are a single id and its neighbour. Ids outside the ranges give PS_MAPI.
TEST_F(StoreTest, PropertySetByNameId) {
  struct Case {
    ULONG id;
    GUID set;
  } cases[] = {
      {0x0003, PSETID_Meeting},     {0x000C, PSETID_Meeting},
      {0x0004, PS_MAPI},            {0x8000, PSETID_Address},
      {0x80FF, PSETID_Address},     {0x8100, PSETID_Task},
      {0x8205, PSETID_Appointment}, {0x8236, PSETID_Appointment},
      {0x8300, {0x00062006, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
      {0x84FF, {0x00062005, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
      {0x8501, PSETID_Common},      {0x8535, PSETID_Common},
      {0x8600, {0x00062009, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
      {0x8700, PSETID_Log},
      {0x8800, {0x0006200B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
      {0x8900, PS_MAPI},            {0x8A00, PS_MAPI},
      {0x8B00, PSETID_Note},        {0x8C10, PSETID_Meeting},
      {0x8D00, {0x00062013, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
      {0x8E00, PS_MAPI},
      {0x8FFF, {0x00062014, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
      {0x3A00, PSETID_Address},     {0x3BFE, PSETID_Address},
      {0x3BFF, PS_MAPI},            {0x3001, PSETID_Address},
      {0x9000, PS_MAPI},            {0x0000, PS_MAPI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(PropertySetForNameId(c.id) == c.set);
  }
}

TEST_F(StoreTest, ResolveNamedPropertiesKeepsTheMapOnAWarningOrFailure) {
  const std::vector<FieldSpec> specs = converterLikeMap();
  auto f = open(kCalendar);
  // The first answer is a warning, so its value is positive and the call returns 0. The second is
  // an error and is thrown. In both cases the map must not be filled in part.
  for (HRESULT answer : {MAPI_W_ERRORS_RETURNED, MAPI_E_DISK_ERROR}) {
    SCOPED_TRACE(answer);
    MemHandle block = buildMap(specs);
    std::vector<std::uint8_t> before(std::size_t(qvSize(block)));
    std::memcpy(before.data(), qvLock(block), before.size());
    qvUnlock(block);
    {
      // The inner scope ends the fault before the next pass arms its own.
      mapi::ScopedFault fault("IMAPIFolder::GetIDsFromNames", 1, answer);
      if (answer < 0) {
        EXPECT_EQ(thrown([&] { f->ResolveNamedProperties(block); }).mapiCode, answer);
      } else {
        EXPECT_EQ(f->ResolveNamedProperties(block), 0);
      }
    }
    // The block must be unlocked on the way out through the exception too, or the lock count would
    // stay above 0.
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(std::memcmp(before.data(), qvLock(block), before.size()), 0);
    qvUnlock(block);
    qvFree(block);
  }
  f->Close();
}

TEST_F(StoreTest, ResolveNamedPropertiesOfAMapWithoutNamesCallsNothing) {
  MemHandle block = buildMap({FieldSpec{{{PR_SUBJECT, 0}}}, FieldSpec{}});
  auto f = open(kCalendar);
  // The fault works as a tripwire: if the resolution asked for ids with no names to send, it would
  // fire, the call would throw and FaultsFired would not be 0.
  mapi::ScopedFault fault("IMAPIFolder::GetIDsFromNames", 1, MAPI_E_DISK_ERROR);
  EXPECT_EQ(f->ResolveNamedProperties(block), 0);
  EXPECT_EQ(mapi::FaultsFired(), 0u);
  f->Close();
  qvFree(block);
}

// ---- Every MAPI failure --------------------------------------------------------------

constexpr HRESULT kInjected = MAPI_E_DISK_ERROR;

// Opening by path fails at each call of each method it makes, except the calls whose
// result the opening does not look at.
TEST_F(StoreTest, EveryFailingCallOfTheOpeningThrowsItsCode) {
  const char* methods[] = {"IMAPISession::GetMsgStoresTable", "IMAPITable::SetColumns",
                           "IMAPITable::FindRow",             "IMAPITable::QueryRows",
                           "IMAPISession::OpenMsgStore",      "IMsgStore::GetProps",
                           "IMsgStore::OpenEntry",            "IMAPIFolder::GetHierarchyTable",
                           "IMAPIFolder::OpenEntry",          "IMAPIFolder::GetContentsTable",
                           "IMAPIFolder::GetProps",           "IMAPITable::GetRowCount",
                           "IMAPITable::Restrict",            "IMAPIFolder::SetProps"};
  // Calls whose result is ignored: the restriction, the ordinal read, the write on close.
  const std::set<std::pair<std::string, unsigned>> ignored = {
      {"IMAPITable::Restrict", 1}, {"IMAPIFolder::GetProps", 2}, {"IMAPIFolder::SetProps", 1}};

  std::vector<std::pair<std::string, unsigned>> calls;
  {
    // A run without faults counts how often the opening and Close call each method. The list of
    // cases comes from those counts, so calls added to the opening later are covered without a
    // change here.
    mapi::CountCalls(true);
    auto f = open(kCalendar);
    f->Close();
    for (const char* m : methods) {
      for (unsigned n = 1; n <= mapi::FaultCallCount(m); ++n) calls.push_back({m, n});
    }
    mapi::CountCalls(false);
    mapi::ClearFaults();
  }
  // There are 14 methods, and each is expected to be called at least once. An empty list would let
  // the loop below pass without testing anything.
  ASSERT_GE(calls.size(), 14u);

  for (const auto& [method, nth] : calls) {
    SCOPED_TRACE(method + " #" + std::to_string(nth));
    mapi::ScopedFault fault(method, nth, kInjected);
    CalendarFolder f;
    // For these calls the opening has to succeed while the fault is armed. Close is inside the
    // same scope, since the SetProps that writes the ordinal is made there and its failure must
    // not be thrown either.
    if (ignored.count({method, nth})) {
      f.OpenByPath(session_, kCalendar, nullptr);
      EXPECT_TRUE(f.IsOpen());
      f.Close();
      continue;
    }
    // The folder is then destroyed half opened and without Close, so its destructor has to release
    // whatever it had obtained by then.
    EXPECT_EQ(thrown([&] { f.OpenByPath(session_, kCalendar, nullptr); }).mapiCode, kInjected);
  }
}

TEST_F(StoreTest, EveryFailingCallOfTheItemOperationsThrowsItsCode) {
  {
    auto f = open(kCalendar);
    addItem(f->Folder(), "IPM.Appointment", "A", 10);
    addItem(f->Folder(), "IPM.Appointment", "A", 10);
    f->Close();
  }
  TestHelper helper;
  pointAtWastebasket(helper);
  const std::string hex = hexEntryId(kCalendar);

  struct Case {
    // A row names the method, which of its calls fails and the operation that makes the call. The
    // two rows for MAPIAllocateBuffer, for example, fail the first and the second allocation of
    // the same search.
    const char* method;
    unsigned nth;
    int op;  // 0 FetchItem, 1 CreateItem, 2 FindMatchingItems, 3 DeleteItems (by entry id)
  } cases[] = {
      {"IMAPITable::SeekRow", 1, 0},         {"IMAPITable::QueryRows", 1, 0},
      {"IMAPIFolder::OpenEntry", 1, 0},      {"IMAPIFolder::CreateMessage", 1, 1},
      {"IMessage::SetProps", 1, 1},          {"MAPIAllocateBuffer", 1, 2},
      {"MAPIAllocateBuffer", 2, 2},          {"IMAPITable::SetColumns", 1, 2},
      {"IMAPITable::GetRowCount", 1, 2},     {"IMAPITable::SeekRow", 1, 2},
      {"IMAPITable::QueryRows", 1, 2},       {"IMAPITable::QueryRows", 2, 2},
      {"IMAPIFolder::OpenEntry", 1, 3},      {"IMAPIFolder::CopyMessages", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " #" + std::to_string(c.nth) + " op " + std::to_string(c.op));
    // CreateItem goes to the store itself only without a helper.
    CalendarFolder* raw = nullptr;
    if (c.op == 1) {
      ASSERT_EQ(OpenCalendarFolder(session_, kCalendar, nullptr, &raw), 1);
    } else {
      // Opened by identifier, so the deleted-items folder is still closed and DeleteItems has to
      // open it. That is what gives the row with OpenEntry and operation 3 a call to fail.
      ASSERT_EQ(OpenCalendarFolder(session_, hex.c_str(), &helper, &raw), 1);
    }
    std::unique_ptr<CalendarFolder> f(raw);
    SPropValue value = subjectIs("A");
    SPropValue* v = &value;
    Matches m;
    if (c.op == 3) {
      // The search runs before the fault is armed, so the failure hits a call of DeleteItems and
      // the list it gets is complete.
      ASSERT_EQ(f->FindMatchingItems(&v, 1, &m.found, 0, &m.rows), 1);
    }

    mapi::ScopedFault fault(c.method, c.nth, kInjected);
    IMessage* item = nullptr;
    std::int16_t pct = 0;
    CPNError e = thrown([&] {
      switch (c.op) {
        case 0: f->FetchItem(0, &item, &pct); break;
        case 1: f->CreateItem(&item, "IPM.Appointment"); break;
        case 2: f->FindMatchingItems(&v, 1, &m.found, 0, &m.rows); break;
        default: f->DeleteItems(&m.found); break;
      }
    });
    EXPECT_EQ(e.mapiCode, kInjected);
    EXPECT_EQ(item, nullptr);
    // A failed search has to free what it had and clear both results, or the destructor of Matches
    // would free them a second time. For operation 3 the results belong to the earlier search and
    // stay filled.
    if (c.op == 2) {
      EXPECT_EQ(m.rows, nullptr);
      EXPECT_EQ(m.found.lpbin, nullptr);
      EXPECT_EQ(m.found.cValues, 0u);
    }
    f->Close();
  }
  // Nothing moved while deleting failed.
  EXPECT_EQ(itemCount(kCalendar), 2u);
}

TEST_F(StoreTest, FailingFindRowEndsTheSearchWithoutError) {
  {
    auto f = open(kCalendar);
    addItem(f->Folder(), "IPM.Appointment", "A", 10);
    f->Close();
  }
  auto f = open(kCalendar);
  SPropValue value = subjectIs("A");
  SPropValue* v = &value;
  Matches m;
  mapi::ScopedFault fault("IMAPITable::FindRow", 1, kInjected);
  // The item would match, but a failing FindRow counts as no further match. The search returns 0
  // with an empty list, while the other calls of the search throw, as the test above shows.
  EXPECT_EQ(f->FindMatchingItems(&v, 1, &m.found, 0, &m.rows), 0);
  EXPECT_EQ(m.found.cValues, 0u);
  EXPECT_EQ(m.rows, nullptr);
  f->Close();
}

TEST_F(StoreTest, FailingAllocationsOfTheEntryIdGiveNoFolder) {
  TestHelper helper;
  const std::string hex = hexEntryId(kCalendar);
  // Decoding the hex text needs both kinds of allocation. When either fails, the result is 0 and a
  // null folder, the same answer as for text that is no identifier, and no exception.
  for (const char* method : {"MAPIAllocateBuffer", "MAPIAllocateMore"}) {
    SCOPED_TRACE(method);
    mapi::ScopedFault fault(method, 1, MAPI_E_NOT_ENOUGH_MEMORY);
    CalendarFolder* f = reinterpret_cast<CalendarFolder*>(0x1);
    EXPECT_EQ(OpenCalendarFolder(session_, hex.c_str(), &helper, &f), 0);
    EXPECT_EQ(f, nullptr);
  }
}

TEST_F(StoreTest, FailingWideNameAllocationThrows) {
  // The map needs the text name Keywords, whose wide string has to be allocated, next to a name
  // given by number.
  MemHandle block = buildMap({FieldSpec{{{PT_MV_STRING8, kNameIdKeywords}, {PT_LONG, 0x8205}}}});
  auto f = open(kCalendar);
  {
    mapi::ScopedFault fault("MAPIAllocateBuffer", 1, MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(thrown([&] { f->ResolveNamedProperties(block); }).mapiCode, MAPI_E_NOT_ENOUGH_MEMORY);
  }
  // The map is locked while the names are collected, so the exception must not skip the unlock.
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  f->Close();
  qvFree(block);
}

TEST_F(StoreTest, FailingOpeningByEntryIdAndHelperSlot) {
  TestHelper helper;
  pointAtWastebasket(helper);
  const std::string hex = hexEntryId(kCalendar);
  {
    mapi::ScopedFault fault("IMAPISession::OpenEntry", 1, kInjected);
    CalendarFolder* f = nullptr;
    // The identifier itself decodes here and the session refuses it, so this failure is thrown and
    // not answered with 0.
    EXPECT_EQ(thrown([&] { OpenCalendarFolder(session_, hex.c_str(), &helper, &f); }).mapiCode,
              kInjected);
    EXPECT_EQ(f, nullptr);
  }
  // The helper failing to name the wastebasket stops an opening by path.
  helper.folderIdResult = MAPI_E_NOT_FOUND;
  CalendarFolder f;
  // An opening by path fetches the wastebasket at once, so the helper's failure shows here. An
  // opening by identifier would meet it only when items are deleted.
  EXPECT_EQ(thrown([&] { f.OpenByPath(session_, kCalendar, &helper); }).mapiCode, MAPI_E_NOT_FOUND);
}

}  // namespace
