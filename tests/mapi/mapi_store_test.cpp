// libmapi32 store files: sessions that see each other's saves, another
// process's commits, concurrent edits, corrupt, foreign and read-only
// files, and several stores in one profile.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>

#include "mapi_fixture.h"

namespace mapitest {
namespace {

using MapiStore = MapiTest;

// The empty name stands for the default profile, and its first store is the one the fixture opens.
// at() throws if the profile has no store.
std::filesystem::path storeFile() {
  mapi::ProfileInfo p;
  EXPECT_EQ(mapi::GetProfile("", p), S_OK);
  return p.stores.at(0).file;
}

TEST_F(MapiStore, AnotherProcessesCommitShowsUpInALiveTable) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMAPITable> t;
  ASSERT_EQ(cal->GetContentsTable(0, t.put()), S_OK);
  ASSERT_EQ(count(t.get()), 0u);
  // The table is already open and was counted as empty, so the row checked at the end can reach it
  // only through the child's commit.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fresh session in the child, as another program would have.
    IMAPISession* s = nullptr;
    // _exit ends the child without running destructors or the rest of the test program, so the
    // references inherited from the parent are not released here. The status tells the parent what
    // failed: 2 for the session, 3 for a later step.
    if (mapi::OpenSession("", &s) != S_OK) _exit(2);
    // Reach the calendar through the store's subtree.
    Ref<IMAPISession> guard(s);
    Ref<IMsgStore> store;
    // The fixture's helpers work on session_ and store_. Swapping the child's own objects in lets
    // openStore and openFolder run on them and not on those copied by fork.
    swap(session_, guard);
    HRESULT hr = openStore("Personal Folders", store);
    Ref<IMAPIFolder> folder;
    if (hr == S_OK) {
      swap(store_, store);
      hr = openFolder("Calendar", folder);
    }
    if (hr == S_OK) hr = save(folder.get(), {str(PR_SUBJECT, "from the child")});
    _exit(hr == S_OK ? 0 : 3);
  }
  int status = 0;
  // Waiting for the child to end makes sure its commit is complete before the table is read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(column(t.get(), PR_SUBJECT), std::vector<std::string>{"from the child"});
}

// Two objects are open on one message. Once the second has saved, the first is based on an
// outdated version, and its save is refused instead of overwriting "v2" unnoticed.
TEST_F(MapiStore, ASecondEditorIsToldTheMessageChanged) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMessage> first;
  ASSERT_EQ(save(cal.get(), {str(PR_SUBJECT, "v1")}, first.put()), S_OK);
  LPSPropValue eid = nullptr;
  ASSERT_EQ(HrGetOneProp(first.get(), PR_ENTRYID, &eid), S_OK);
  ULONG type = 0;
  Ref<IMessage> second;
  ASSERT_EQ(cal->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), nullptr, MAPI_MODIFY,
                           &type, second.putAs<IUnknown>()),
            S_OK);
  SPropValue v2 = str(PR_SUBJECT, "v2");
  ASSERT_EQ(second->SetProps(1, &v2, nullptr), S_OK);
  ASSERT_EQ(second->SaveChanges(0), S_OK);
  SPropValue v3 = str(PR_SUBJECT, "v3");
  ASSERT_EQ(first->SetProps(1, &v3, nullptr), S_OK);
  EXPECT_EQ(first->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
  // FORCE_SAVE overrides the conflict, so the same pending change now goes in.
  EXPECT_EQ(first->SaveChanges(FORCE_SAVE), S_OK);
  // Deleted meanwhile.
  ENTRYLIST list{1, &eid->Value.bin};
  ASSERT_EQ(cal->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(second->SaveChanges(0), MAPI_E_OBJECT_DELETED);
  MAPIFreeBuffer(eid);
}

TEST_F(MapiStore, DamagedStoreFilesAreRefusedWithAnError) {
  std::filesystem::path file = storeFile();
  // No session may hold the file open while its bytes are replaced below.
  closeAll();
  struct Damage {
    const char* label;
    // The last case needs its explicit length of 16: it includes the final NUL, so the file holds
    // SQLite's complete signature and nothing after it. The empty case matters because SQLite
    // itself takes a file of no bytes for a new database.
    std::string bytes;
    HRESULT expected;
  };
  const Damage cases[] = {
      {"garbage", std::string(8192, 'x'), MAPI_E_CORRUPT_STORE},
      {"empty", std::string(), MAPI_E_CORRUPT_STORE},
      {"truncated header", std::string("SQLite format 3\0", 16), MAPI_E_CORRUPT_STORE},
  };
  for (const Damage& d : cases) {
    // These are SQLite's write-ahead log and its index. Left in place, they could bring the old
    // pages back over the damaged file.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    {
      // The enclosing block closes the stream, so the bytes are on file before the logon.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << d.bytes;
    }
    Ref<IMAPISession> s;
    // The logon is expected to succeed even with a damaged store; the error belongs to opening the
    // store.
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, s.put()), S_OK) << d.label;
    swap(session_, s);
    Ref<IMsgStore> store;
    EXPECT_EQ(openStore("Personal Folders", store), d.expected) << d.label;
    // Swaps back, so session_ is empty again as closeAll left it and the session of this round
    // ends with s.
    swap(session_, s);
  }
  // A missing file is reported as not found, apart from the corrupt cases above.
  std::filesystem::remove(file);
  Ref<IMAPISession> s;
  ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, s.put()), S_OK);
  swap(session_, s);
  Ref<IMsgStore> store;
  EXPECT_EQ(openStore("Personal Folders", store), MAPI_E_NOT_FOUND);  // the file is gone
  swap(session_, s);
}

TEST_F(MapiStore, ReadOnlyStoreReadsButRefusesWrites) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  ASSERT_EQ(save(cal.get(), {str(PR_SUBJECT, "kept")}), S_OK);
  // Released before closeAll so that the folder does not outlive the session it came from.
  cal.reset();
  std::filesystem::path file = storeFile();
  closeAll();
  // replace sets the mode to exactly owner-read, so every write permission is gone.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
  Ref<IMAPISession> s;
  ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, session_.put()), S_OK);
  HRESULT hr = openStore("Personal Folders", store_);
  // Either outcome is accepted: the store opens and then refuses writes, or it does not open at
  // all. If it opens, reading must work, and both a new message and a change to the folder's own
  // properties must be refused.
  if (hr == S_OK) {
    ASSERT_EQ(openFolder("Calendar", cal), S_OK);
    Ref<IMAPITable> t;
    ASSERT_EQ(cal->GetContentsTable(0, t.put()), S_OK);
    EXPECT_EQ(column(t.get(), PR_SUBJECT), std::vector<std::string>{"kept"});
    EXPECT_EQ(save(cal.get(), {str(PR_SUBJECT, "new")}), MAPI_E_NO_ACCESS);
    SPropValue v = lng(PR_ORDINAL_MOST, 3);
    EXPECT_EQ(cal->SetProps(1, &v, nullptr), MAPI_E_NO_ACCESS);
  } else {
    EXPECT_TRUE(FAILED(hr));
  }
  cal.reset();
  closeAll();
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

TEST_F(MapiStore, ProfilesHoldSeveralStoresOpenedByEntryId) {
  mapi::StoreInfo info;
  ASSERT_EQ(mapi::CreateStore("", "Archive", mapi::StoreLayout::kEmpty, &info), S_OK);
  // A second store of the same name in the profile is refused. The info result is optional, as the
  // null pointer shows.
  EXPECT_EQ(mapi::CreateStore("", "Archive", mapi::StoreLayout::kEmpty, nullptr), MAPI_E_COLLISION);
  // Logging on again gives a session that was opened after the store was added to the profile.
  closeAll();
  logon();
  Ref<IMsgStore> archive;
  ASSERT_EQ(openStore("Archive", archive), S_OK);
  LPSPropValue sub = nullptr;
  ASSERT_EQ(HrGetOneProp(archive.get(), PR_IPM_SUBTREE_ENTRYID, &sub), S_OK);
  // The session routes an entry id to its store.
  ULONG type = 0;
  Ref<IMAPIFolder> top;
  ASSERT_EQ(session_->OpenEntry(sub->Value.bin.cb, reinterpret_cast<LPENTRYID>(sub->Value.bin.lpb), nullptr,
                                MAPI_MODIFY, &type, top.putAs<IUnknown>()),
            S_OK);
  // The session was given only the entry id, not the store, so this name proves that it picked the
  // archive.
  EXPECT_EQ(text(top.get(), PR_DISPLAY_NAME), "Top of Archive");
  // The default store's folders do not open through the archive.
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  LPSPropValue ceid = nullptr;
  ASSERT_EQ(HrGetOneProp(cal.get(), PR_ENTRYID, &ceid), S_OK);
  Ref<IUnknown> obj;
  EXPECT_EQ(archive->OpenEntry(ceid->Value.bin.cb, reinterpret_cast<LPENTRYID>(ceid->Value.bin.lpb), nullptr, 0, &type,
                               obj.put()),
            MAPI_E_INVALID_ENTRYID);
  MAPIFreeBuffer(ceid);
  MAPIFreeBuffer(sub);
  Ref<IMAPIFolder> none;
  // The archive was created with the empty layout, so the default folders are not there.
  EXPECT_EQ(openChild(top.get(), "Calendar", none), MAPI_E_NOT_FOUND);
}

// A full disk, played by a file-size limit in a child process: saves fail
// with a MAPI error, and every save that reported success is in the store.
TEST_F(MapiStore, AFullDiskFailsSavesAndKeepsWhatWasCommitted) {
  Ref<IMAPIFolder> cal;
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  // The folder is released before the fork, so neither process holds it while the child fills the
  // store.
  cal.reset();
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFd[0]);
    // Writing past the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
    // the write fail with an error that the store can report.
    signal(SIGXFSZ, SIG_IGN);
    struct stat st{};
    ::stat(storeFile().c_str(), &st);
    // Lets a file grow 256 KiB beyond the store's present size. That is room for about 13 bodies
    // of 20000 bytes, so the limit is met long before the 1000 tries of the loop are used up.
    rlimit lim{rlim_t(st.st_size) + 256 * 1024, rlim_t(st.st_size) + 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    IMAPISession* s = nullptr;
    if (mapi::OpenSession("", &s) != S_OK) _exit(2);
    Ref<IMAPISession> mine(s);
    swap(session_, mine);
    Ref<IMsgStore> store;
    if (openStore("Personal Folders", store) != S_OK) _exit(3);
    swap(store_, store);
    Ref<IMAPIFolder> folder;
    if (openFolder("Calendar", folder) != S_OK) _exit(4);
    std::string body(20000, 'b');
    int saved = 0;
    HRESULT last = S_OK;
    for (int k = 0; k < 1000; ++k) {
      // The first failed save ends the loop, so saved counts the successes before it and last
      // keeps the error for the report.
      last = save(folder.get(), {str(PR_SUBJECT, "filler"), str(PR_BODY, body.c_str())});
      if (last != S_OK) break;
      ++saved;
    }
    int report[2] = {saved, int(last)};
    if (write(pipeFd[1], report, sizeof report) != sizeof report) _exit(5);
    _exit(0);
  }
  // The parent must close its own writing end. Otherwise the read below would wait forever if the
  // child died before sending its report.
  close(pipeFd[1]);
  int report[2] = {-1, 0};
  ASSERT_EQ(read(pipeFd[0], report, sizeof report), ssize_t(sizeof report));
  close(pipeFd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Some saves must have worked and one must have failed, or the limit was not what stopped the
  // loop.
  EXPECT_GT(report[0], 0);
  EXPECT_LT(report[0], 1000);
  EXPECT_TRUE(report[1] == MAPI_E_NOT_ENOUGH_DISK || report[1] == MAPI_E_DISK_ERROR) << std::hex << report[1];
  ASSERT_EQ(openFolder("Calendar", cal), S_OK);
  Ref<IMAPITable> t;
  ASSERT_EQ(cal->GetContentsTable(0, t.put()), S_OK);
  // Equality checks both directions: no save reported as successful is lost, and the failed one
  // left no message behind.
  EXPECT_EQ(count(t.get()), ULONG(report[0]));
  // The size limit applied only to the child, so the parent can write again.
  ASSERT_EQ(save(cal.get(), {str(PR_SUBJECT, "after")}), S_OK);  // the store still works
}

}  // namespace
}  // namespace mapitest
