// PNAppt.fae driven through the test host, as the host conversion manager
// drives it, against the SQLite store of a temporary profile: exports, the
// format queries, the field map, opening, recognising and closing folders,
// the refusals where the host's protocol leaves a gap, and every MAPI
// failure path of these entry points through the fault hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "expected_map.h"
#include "mapi/fault.h"
#include "mapi/mapi.h"
#include "qvutil/qvmemw32.h"
#include "testhost.h"

namespace {

using testhost::TestHost;

constexpr char kCalendar[] = "Personal Folders\\Calendar";
// No other expectation in these tests uses this code, so finding it in a report shows that the
// injected failure itself was passed on.
constexpr HRESULT kInjected = MAPI_E_DISK_ERROR;

// A temporary profile, the module loaded, and a session of the host's own.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.loaded());
    // This session is separate from the one the module opens when initialize gets none. Tests use
    // it to prepare folders, and they hand it over where the host's own session is wanted.
    session = testhost::openHostSession();
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave a fault armed, and it would then strike in
    // the next test. The session is null when SetUp stopped early.
    mapi::ClearFaults();
    if (session) session->Release();
  }

  // Each entry point reports under a line number of its own, for instance 336 for openFile and 536
  // for getRecord, so the line tells which of them refused. The size check comes first because the
  // code after it reads element 0. A failed ASSERT leaves only this helper, not the calling test.
  void expectOneReport(std::int32_t detail, std::int32_t line) {
    ASSERT_EQ(host.reports().size(), 1u);
    const testhost::Report& r = host.reports()[0];
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.code, 350);
    EXPECT_EQ(r.form, 2);
    EXPECT_EQ(r.severity, 3);
    EXPECT_EQ(static_cast<std::uint32_t>(r.detail), static_cast<std::uint32_t>(detail));
    // The combined value is 0 only if all three extras are 0.
    EXPECT_EQ(r.extra1 | r.extra2 | r.extra3, 0);
    EXPECT_EQ(r.source, "VESAPPT");
    EXPECT_EQ(r.line, line);
  }

  // Members are destroyed in reverse order, so the host goes before the profile whose store it
  // works on. TearDown has released the session by then.
  testhost::TempProfile profile;
  TestHost host;
  IMAPISession* session = nullptr;
};

TEST_F(ModuleTest, ExportsTheFourteenEntryPointsUnderBothNamesAndNothingElse) {
  // nm lists only the dynamic symbols that the module itself defines, so the names it imports do
  // not appear.
  const std::string command = std::string("nm -D --defined-only ") + PNAPPT_MODULE_PATH;
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, nm)) {
    char type = 0;
    char name[400] = {};
    // "address type name"
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2) symbols.insert(name);
  }
  pclose(nm);
  const std::set<std::string> expected = {
      "getFormatListFAE", "GETFORMATSFAE",    "initializeFAE",     "INITIALIZEFAE",  "getFormatDescFAE",
      "GETFORMATDESCFAE", "getDefaultFileFAE", "GETDEFAULTFILEFAE", "recognizeFileFAE", "RECOGNIZEFAE",
      "openFileFAE",      "OPENFILEFAE",       "openFileForMapFAE", "OPENFILEMAPFAE", "getMapInfoFAE",
      "GETMAPINFOFAE",    "putMapInfoFAE",     "PUTMAPINFOFAE",     "getRecordFAE",   "GETRECORDFAE",
      "putRecordFAE",     "PUTRECORDFAE",      "closeFileFAE",      "CLOSEFILEFAE",   "terminateFAE",
      "TERMINATEFAE",     "abortFAE",          "ABORTFAE"};
  // Comparing whole sets fails on an additional export as well as on a missing one. The 28 names
  // are 14 entry points with two names each.
  EXPECT_EQ(symbols, expected);
}

TEST_F(ModuleTest, FormatListEntryIsAppendedAfterTheHostsEntries) {
  // Two entries of 184 bytes with a fixed filling stand for what other converters have added; any
  // write into them would show in the comparison below.
  std::uint8_t existing[2 * 184];
  std::memset(existing, 0xAB, sizeof existing);
  MemHandle list = qvAlloc(0);
  list = qvAppend(existing, list, sizeof existing);
  ASSERT_NE(list, nullptr);
  // The handle is passed by address and read again afterwards, so the entry point is free to
  // replace it while the list grows to 552 bytes.
  ASSERT_EQ(host.fae().getFormatList(nullptr, nullptr, &list), 0);
  ASSERT_EQ(qvSize(list), 3 * 184);
  const auto* bytes = static_cast<const std::uint8_t*>(qvLock(list));
  EXPECT_EQ(std::memcmp(bytes, existing, sizeof existing), 0);
  // The zero filling is part of the expectation: besides the six words in bytes 0 to 23 and the 19
  // characters from offset 120, every byte of the new entry must be 0, the text's terminator
  // included.
  std::uint8_t want[184] = {};
  const std::uint32_t words[6] = {0x5152564E, 0x56657320, 0x56657320, 0x56657320, 1, 35};
  std::memcpy(want, words, sizeof words);
  std::memcpy(want + 120, "NX Ves Appointments", 19);
  EXPECT_EQ(std::memcmp(bytes + 2 * 184, want, 184), 0);
  qvUnlock(list);
  qvFree(list);
  EXPECT_TRUE(host.reports().empty());
}

TEST_F(ModuleTest, DescriptionAndDefaultFile) {
  char text[256];
  // The buffer is filled with 'x' so that the terminator must come from the module. It is filled
  // again before the second query, where a single zero byte at the front is the whole answer.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(host.fae().getFormatDesc(nullptr, nullptr, text, nullptr), 0);
  EXPECT_STREQ(text, "Norvex Planora Tapaamiset");
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(host.fae().getDefaultFile(nullptr, nullptr, nullptr, nullptr, text, nullptr), 0);
  EXPECT_EQ(text[0], '\0');
}

TEST_F(ModuleTest, InitializeWritesHostValuesAndPutMapInfoTheImportMode) {
  ASSERT_EQ(host.initialize(nullptr, 1234, -7), 0);
  EXPECT_EQ(host.settings().hostValueA, 1234);
  EXPECT_EQ(host.settings().hostValueB, -7);
  EXPECT_EQ(host.putMapInfo(3), 0);
  EXPECT_EQ(host.settings().importMode, 3);
  EXPECT_EQ(host.terminate(), 0);
  EXPECT_TRUE(host.reports().empty());
}

// The lock count of the host's settings block.
UINT settingsLocks(TestHost& host) { return GlobalFlags(host.instance()->settingsHandle) & GMEM_LOCKCOUNT; }

TEST_F(ModuleTest, SettingsStayLockedFromInitializeToTerminate) {
  ASSERT_EQ(host.initialize(), 0);
  EXPECT_EQ(settingsLocks(host), 1u);
  ASSERT_EQ(host.openFile(kCalendar), 0);
  // A second initializeFAE releases the first instance instead of losing it.
  ASSERT_EQ(host.initialize(session), 0);
  // The count is still 1 because the first instance gave back its lock. If it had been lost, the
  // count would be 2 here and one would remain after terminate.
  EXPECT_EQ(settingsLocks(host), 1u);
  EXPECT_EQ(host.terminate(), 0);
  EXPECT_EQ(settingsLocks(host), 0u);
  EXPECT_EQ(host.terminate(), 0);  // nothing left to terminate
  EXPECT_TRUE(host.reports().empty());
}

TEST_F(ModuleTest, MapIsDeliveredAs37DescriptorsByteForByte) {
  ASSERT_EQ(host.initialize(), 0);
  ASSERT_EQ(host.openFileForMap(kCalendar), 0);
  MapInfo info;
  // The filling makes both kinds of field checkable: one that must become 0 has to be written, and
  // the two host-owned ones must still hold 0x5A at the end.
  std::memset(&info, 0x5A, sizeof info);
  // It starts at a value other than the expected one, so the 0 below must come from the call.
  std::int16_t result = -1;
  const auto entries = host.mapInfo(&info, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(entries.size(), 37u);
  for (std::size_t i = 0; i < 37; ++i) {
    const expected::PublicPart want = expected::publicPart(expected::kMap[i]);
    ASSERT_EQ(entries[i].size(), 172u);
    EXPECT_EQ(std::memcmp(entries[i].data(), want.data(), 172), 0) << "position " << i + 1;
  }
  std::int16_t index34;
  // The index is copied out because the descriptor is a plain byte array without a guaranteed
  // alignment. Position 34 carries index 12, so an index cannot be taken for a position.
  std::memcpy(&index34, entries[33].data(), 2);
  EXPECT_EQ(index34, 12);
  for (int position : {32, 33, 35, 36}) EXPECT_EQ(entries[position - 1][44], 0) << position;

  const std::uint8_t untouched[2] = {0x5A, 0x5A};
  EXPECT_EQ(std::memcmp(info.hostOwned0, untouched, 2), 0);
  EXPECT_EQ(std::memcmp(info.hostOwned1, untouched, 2), 0);
  EXPECT_EQ(info.word2, 0);
  EXPECT_EQ(info.word4, 0);
  EXPECT_EQ(info.word6, 255);
  EXPECT_EQ(info.word8, 0);
  EXPECT_EQ(info.word10, 0);
  EXPECT_EQ(info.word14, 7);
  EXPECT_EQ(info.word16, 1);
  EXPECT_EQ(info.word18, 0);
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, OpenFileTwiceStillGives37Descriptors) {
  ASSERT_EQ(host.initialize(), 0);
  ASSERT_EQ(host.openFile(kCalendar), 0);
  // The second opening takes place without a close. Were the map added to that of the first
  // opening, 74 descriptors would come back.
  ASSERT_EQ(host.openFile(kCalendar), 0);
  MapInfo info{};
  EXPECT_EQ(host.mapInfo(&info).size(), 37u);
  EXPECT_EQ(host.closeFile(), 0);
  EXPECT_EQ(host.closeFile(), 0);  // nothing open: nothing to do
  EXPECT_EQ(host.terminate(), 0);
  EXPECT_TRUE(host.reports().empty());
  EXPECT_TRUE(host.boxes().empty());
}

TEST_F(ModuleTest, FolderPathsWithOddBackslashesOpenTheSameFolder) {
  ASSERT_EQ(host.initialize(), 0);
  // Empty parts between, before and after backslashes are passed over. The last path names the
  // store alone and must open too.
  for (const char* path : {"Personal Folders\\Calendar", "\\Personal Folders\\Calendar",
                           "Personal Folders\\\\Calendar", "Personal Folders\\Calendar\\",
                           "\\\\Personal Folders\\\\Calendar\\\\", "Personal Folders"}) {
    EXPECT_EQ(host.openFile(path), 0) << path;
    EXPECT_EQ(host.closeFile(), 0) << path;
  }
  EXPECT_TRUE(host.reports().empty());
  EXPECT_TRUE(host.boxes().empty());
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, CloseWritesTheFolderOrdinalBack) {
  IMAPIFolder* root = testhost::openFolderByPath(session, {});
  ASSERT_NE(root, nullptr);
  IMAPIFolder* fresh = testhost::createFolder(root, "Ordinal", "IPF.Appointment");
  root->Release();
  ASSERT_NE(fresh, nullptr);
  SPropValue* value = nullptr;
  // The property is shown to be absent first, so the 1 read at the end can only have been stored
  // by the opening and closing in between.
  EXPECT_EQ(HrGetOneProp(fresh, PR_ORDINAL_MOST, &value), MAPI_E_NOT_FOUND);
  fresh->Release();

  ASSERT_EQ(host.initialize(), 0);
  ASSERT_EQ(host.openFile("Personal Folders\\Ordinal"), 0);
  ASSERT_EQ(host.closeFile(), 0);
  // The folder is opened anew, so the value is read from the store and not from an object that was
  // made before the change.
  fresh = testhost::openFolderByPath(session, {"Ordinal"});
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(HrGetOneProp(fresh, PR_ORDINAL_MOST, &value), S_OK);
  EXPECT_EQ(value->Value.l, 1);
  MAPIFreeBuffer(value);
  fresh->Release();
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, UnknownPathComponentIs350WithNotFoundAndOneReport) {
  ASSERT_EQ(host.initialize(), 0);
  EXPECT_EQ(host.openFile("Personal Folders\\Kalenteri"), 350);
  expectOneReport(MAPI_E_NOT_FOUND, 336);
  EXPECT_TRUE(host.boxes().empty());
  // Without clearing, the second refusal would be the second report and the check for exactly one
  // would fail. The first path has an unknown folder, the next an unknown store; both give the
  // same answer.
  host.clearRecords();
  EXPECT_EQ(host.openFile("No Such Store\\Calendar"), 350);
  expectOneReport(MAPI_E_NOT_FOUND, 336);
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, FolderTextOver255CharactersIsRefusedNotCut) {
  ASSERT_EQ(host.initialize(), 0);
  // The text has 25 + 300 = 325 characters. Trailing backslashes are otherwise passed over, so a
  // text cut at 255 would still name the calendar and open it without a word; only the refusal
  // shows that nothing was cut.
  const std::string longPath = std::string(kCalendar) + std::string(300, '\\');
  EXPECT_EQ(host.openFile(longPath), 350);
  expectOneReport(MAPI_E_INVALID_PARAMETER, 336);
  host.clearRecords();
  EXPECT_EQ(host.openFileForMap(longPath), 350);
  expectOneReport(MAPI_E_INVALID_PARAMETER, 356);
  host.clearRecords();
  RecognizeRequest request{};
  // Recognition treats the same text as a folder that is not its own: 405 and no report.
  EXPECT_EQ(host.recognize(longPath, &request), 405);
  EXPECT_TRUE(host.reports().empty());
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, EntryIdThroughTheStoreHelper) {
  IMAPIFolder* calendar = testhost::openFolderByPath(session, {"Calendar"});
  ASSERT_NE(calendar, nullptr);
  const std::string hex = testhost::entryIdHex(calendar);
  calendar->Release();
  ASSERT_FALSE(hex.empty());

  ASSERT_EQ(host.initialize(), 0);
  host.useStoreHelper(session);
  EXPECT_EQ(host.openFile(hex), 0);
  EXPECT_EQ(host.closeFile(), 0);
  EXPECT_TRUE(host.boxes().empty());

  // Three ways to spoil an identifier: characters that are not hexadecimal, an odd number of
  // digits, and a real identifier whose last digit is a G. Each gives -43 and one message box,
  // where an unknown path gives 350 and a report.
  for (const std::string& bad : {std::string("XYZ"), std::string("0"), hex.substr(0, hex.size() - 1) + "G"}) {
    host.clearRecords();
    EXPECT_EQ(host.openFile(bad), -43) << bad;
    ASSERT_EQ(host.boxes().size(), 1u) << bad;
    EXPECT_EQ(host.boxes()[0].text, "Could Not Find Requested Folder");
    EXPECT_EQ(host.boxes()[0].caption, "Quorvane Error");
    EXPECT_EQ(host.boxes()[0].type, MB_OK);
    EXPECT_TRUE(host.reports().empty());
  }
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, WithoutASessionTheStoreIsNeverTouched) {
  mapi::InjectFault("MAPILogonEx", 1, MAPI_E_LOGON_FAILED);
  ASSERT_EQ(host.initialize(), 0);  // a failed logon is silent
  EXPECT_TRUE(host.reports().empty());
  // The fault is removed before the calls below, so their refusals come from the missing session
  // and not from another failed logon.
  mapi::ClearFaults();

  EXPECT_EQ(host.openFile(kCalendar), -43);
  EXPECT_EQ(host.boxes().size(), 1u);
  EXPECT_TRUE(host.reports().empty());

  // Opening for the map succeeds without a session because the folder is not opened yet. The first
  // getRecord has to open it, and only there is the logon failure reported.
  EXPECT_EQ(host.openFileForMap(kCalendar), 0);
  std::int16_t progress = 0;
  EXPECT_EQ(host.getRecord(1, 0, nullptr, &progress), 350);
  expectOneReport(MAPI_E_LOGON_FAILED, 536);
  host.clearRecords();

  EXPECT_EQ(host.putRecord({testhost::textField(3, "x")}), 350);
  expectOneReport(MAPI_E_INVALID_OBJECT, 632);
  host.clearRecords();

  // Closing and terminating still succeed without a session and add no report.
  EXPECT_EQ(host.closeFile(), 0);
  EXPECT_EQ(host.terminate(), 0);
  EXPECT_TRUE(host.reports().empty());
}

TEST_F(ModuleTest, WithoutInitializeTheEntryPointsRefuse) {
  // Each lambda captures nothing, so it converts to the plain function pointer in the table. The
  // line is the one under which that entry point reports.
  struct Case {
    const char* label;
    std::int16_t (*call)(TestHost&);
    std::int32_t line;
  } cases[] = {
      {"openFileFAE", [](TestHost& h) { return h.openFile(kCalendar); }, 336},
      {"openFileForMapFAE", [](TestHost& h) { return h.openFileForMap(kCalendar); }, 356},
      {"getMapInfoFAE", [](TestHost& h) { MapInfo i{}; std::int16_t r; h.mapInfo(&i, &r); return r; }, 378},
      {"getRecordFAE", [](TestHost& h) { return h.getRecord(1, 0, nullptr); }, 536},
      {"putRecordFAE", [](TestHost& h) { return h.putRecord({}); }, 632},
      {"closeFileFAE", [](TestHost& h) { return h.closeFile(); }, 702},
  };
  for (const Case& c : cases) {
    host.clearRecords();
    EXPECT_EQ(c.call(host), 350) << c.label;
    expectOneReport(MAPI_E_NOT_INITIALIZED, c.line);
  }
  host.clearRecords();
  // These two differ from the table: putMapInfo refuses without a report, and terminate has
  // nothing to end and succeeds.
  EXPECT_EQ(host.putMapInfo(1), 350);
  EXPECT_EQ(host.terminate(), 0);
  EXPECT_TRUE(host.reports().empty());
}

// Marks a folder as this converter's: the recognition property with a GUID
// whose first word is firstWord.
void setRecognition(IMAPIFolder* folder, std::uint32_t firstWord) {
  // Kept for the whole run: the value is read back by other objects later.
  static GUID guids[4];
  // The slots are used in turn, so a value stays in place until the fourth call after it. The
  // single test that uses this helper calls it twice.
  static int used = 0;
  GUID& guid = guids[used++ % 4];
  guid = GUID{};
  guid.Data1 = firstWord;
  SPropValue value{};
  // The low word of the tag, 0x0048, is MAPI's PT_CLSID, the type whose value is passed through
  // lpguid.
  value.ulPropTag = 0x68400048;
  value.Value.lpguid = &guid;
  ASSERT_EQ(folder->SetProps(1, &value, nullptr), S_OK);
  ASSERT_EQ(folder->SaveChanges(0), S_OK);
}

TEST_F(ModuleTest, RecognizeByTheRecognitionProperty) {
  IMAPIFolder* calendar = testhost::openFolderByPath(session, {"Calendar"});
  ASSERT_NE(calendar, nullptr);
  setRecognition(calendar, 0x00067802);
  calendar->Release();
  IMAPIFolder* tasks = testhost::openFolderByPath(session, {"Tasks"});
  ASSERT_NE(tasks, nullptr);
  setRecognition(tasks, 0x00067803);
  tasks->Release();

  ASSERT_EQ(host.initialize(), 0);
  struct Case {
    const char* folder;
    IMAPISession* session;
    std::int16_t result;
  } cases[] = {
      {kCalendar, nullptr, 0},                    // a session of the call's own
      {kCalendar, session, 0},                    // the host's session
      {"Personal Folders\\Tasks", session, 405},  // another GUID
      {"Personal Folders\\Inbox", nullptr, 405},  // no such property
  };
  for (const Case& c : cases) {
    RecognizeRequest request;
    // The filling shows whether the request was touched: a recognised folder sets both fields,
    // while an answer of 405 must leave both as the host passed them.
    std::memset(&request, 0xEE, sizeof request);
    EXPECT_EQ(host.recognize(c.folder, &request, c.session), c.result) << c.folder;
    if (c.result == 0) {
      EXPECT_EQ(request.formatCode, 0x56657320u);
      EXPECT_EQ(request.recognised, 1u);
    } else {
      EXPECT_EQ(request.formatCode, 0xEEEEEEEEu) << c.folder;
      EXPECT_EQ(request.recognised, 0xEEEEEEEEu) << c.folder;
    }
  }
  EXPECT_TRUE(host.reports().empty());
  EXPECT_TRUE(host.boxes().empty());

  RecognizeRequest request{};
  // A folder that cannot be found is an error with a report, unlike an existing folder that is not
  // recognised, which gives 405 silently.
  EXPECT_EQ(host.recognize("Personal Folders\\Nowhere", &request), 350);
  expectOneReport(MAPI_E_NOT_FOUND, 291);
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, RecognizeWithoutASessionAnswers405) {
  ASSERT_EQ(host.initialize(), 0);
  // The fault is set after initialize, so it strikes the logon that recognize makes for itself
  // when it gets no session. The count of one fired fault proves that this logon was tried.
  mapi::InjectFault("MAPILogonEx", 1, MAPI_E_LOGON_FAILED);
  RecognizeRequest request{};
  EXPECT_EQ(host.recognize(kCalendar, &request), 405);
  EXPECT_EQ(mapi::FaultsFired(), 1u);
  EXPECT_TRUE(host.reports().empty());
  mapi::ClearFaults();
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, TerminateLeavesTheHostsSessionLoggedOn) {
  ASSERT_EQ(host.initialize(session), 0);
  ASSERT_EQ(host.openFile(kCalendar), 0);
  EXPECT_EQ(host.terminate(), 0);
  IMAPITable* stores = nullptr;
  // The session must still answer a request after terminate. The module may release what it holds
  // but must not log off a session it was given.
  ASSERT_EQ(session->GetMsgStoresTable(0, &stores), S_OK);
  stores->Release();
  // abortFAE is terminateFAE.
  ASSERT_EQ(host.initialize(session), 0);
  EXPECT_EQ(host.fae().abort(host.instance()), 0);
  ASSERT_EQ(session->GetMsgStoresTable(0, &stores), S_OK);
  stores->Release();
  EXPECT_TRUE(host.reports().empty());
}

// Every MAPI call of openFileFAE whose failure ends the opening.
TEST_F(ModuleTest, EveryMapiFailureOfOpenFileIs350WithOneReport) {
  const char* methods[] = {
      "IMAPISession::GetMsgStoresTable", "IMAPITable::SetColumns",     "IMAPITable::FindRow",
      "IMAPITable::QueryRows",           "IMAPISession::OpenMsgStore", "IMsgStore::GetProps",
      "IMsgStore::OpenEntry",            "IMAPIFolder::GetHierarchyTable", "IMAPIFolder::OpenEntry",
      "IMAPIFolder::GetContentsTable",   "IMAPIFolder::GetIDsFromNames", "IMAPISession::QueryIdentity",
      "IMAPISession::OpenEntry",         "IMailUser::GetProps",
  };
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    host.clearRecords();
    ASSERT_EQ(host.initialize(), 0);
    // The fault is armed after initialize, so it meets the first call of the method made by
    // openFile. It is removed before terminate, so that cleaning up runs undisturbed.
    mapi::InjectFault(method, 1, kInjected);
    EXPECT_EQ(host.openFile(kCalendar), 350);
    // This proves that the method was really called; a name that openFile never reaches would be
    // noticed here.
    EXPECT_EQ(mapi::FaultsFired(), 1u);
    mapi::ClearFaults();
    expectOneReport(kInjected, 336);
    EXPECT_TRUE(host.boxes().empty());
    EXPECT_EQ(host.terminate(), 0);
  }
}

TEST_F(ModuleTest, MapiFailuresOfRecognizeAndTheFirstGetRecord) {
  const char* methods[] = {"IMAPISession::GetMsgStoresTable", "IMAPITable::FindRow", "IMAPIFolder::GetContentsTable"};
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    host.clearRecords();
    ASSERT_EQ(host.initialize(), 0);
    RecognizeRequest request{};
    mapi::InjectFault(method, 1, kInjected);
    EXPECT_EQ(host.recognize(kCalendar, &request, session), 350);
    mapi::ClearFaults();
    expectOneReport(kInjected, 291);
    // The request was zeroed above, so a 0 means that the failure did not mark the folder as
    // recognised.
    EXPECT_EQ(request.recognised, 0u);

    host.clearRecords();
    ASSERT_EQ(host.openFileForMap(kCalendar), 0);
    // The fault is set after openFileForMap has returned, so it strikes in getRecord, which opens
    // the folder on its first call.
    mapi::InjectFault(method, 1, kInjected);
    EXPECT_EQ(host.getRecord(1, 0, nullptr), 350);
    mapi::ClearFaults();
    expectOneReport(kInjected, 536);
    EXPECT_EQ(host.terminate(), 0);
  }
  // The names resolved when getRecordFAE opens the folder itself.
  host.clearRecords();
  ASSERT_EQ(host.initialize(), 0);
  ASSERT_EQ(host.openFileForMap(kCalendar), 0);
  mapi::InjectFault("IMAPIFolder::GetIDsFromNames", 1, kInjected);
  EXPECT_EQ(host.getRecord(1, 0, nullptr), 350);
  mapi::ClearFaults();
  expectOneReport(kInjected, 536);
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ModuleTest, FailuresAtInitializeAreSilent) {
  for (const char* method : {"MAPIInitialize", "MAPILogonEx"}) {
    host.clearRecords();
    mapi::InjectFault(method, 1, kInjected);
    EXPECT_EQ(host.initialize(), 0) << method;
    mapi::ClearFaults();
    EXPECT_TRUE(host.reports().empty()) << method;
    // The failure first shows here: without a session openFile answers -43, as it does after a
    // failed logon.
    EXPECT_EQ(host.openFile(kCalendar), -43) << method;
    EXPECT_EQ(host.terminate(), 0) << method;
  }
}

}  // namespace
