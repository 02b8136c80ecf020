// A store reopened after a crash: a child process saves messages one after
// another (each with recipients and an exception-style attachment holding an
// embedded message) and is killed with SIGKILL at an arbitrary moment of the
// bulk save. The parent then reopens the store and checks that SQLite finds
// the file sound, that every message the child was told was saved is there
// and whole, that at most the one in flight was added besides, and that no
// half-written object or property row is left. A second child moves
// messages between folders in batches and is killed the same way: no
// message may be lost, doubled, or left behind by a move done in part.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "folder_path.h"
#include "item_json.h"
#include "mapi_fixture.h"

namespace mapitest {
namespace {

using mapi::itemjson::Json;

constexpr ULONG kSeqTag = PROP_TAG(PT_LONG, 0x6700);

std::string timeText(long long ticks) {
  return mapi::itemjson::FileTimeText(FILETIME{DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)});
}

// The message with sequence number seq. Its body is large enough that a
// save spans several database pages.
Json messageOf(int seq) {
  std::string n = std::to_string(seq);
  std::string body;
  for (int k = 0; body.size() < 6000; ++k) body += "line " + std::to_string(k) + " of message " + n + "\r\n";
  Json props = Json::array({
      {{"tag", "0x67000003"}, {"value", seq}},
      {{"tag", "PR_MESSAGE_CLASS"}, {"value", "IPM.Appointment"}},
      {{"tag", "PR_SUBJECT"}, {"value", "Tapaaminen " + n}},
      {{"tag", "PR_BODY"}, {"value", body}},
      {{"tag", "PR_IMPORTANCE"}, {"value", seq % 3}},
      {{"tag", "PR_START_DATE"}, {"value", timeText(133500000000000000ll + seq * 36000000000ll)}},
      {{"tag", "PR_END_DATE"}, {"value", timeText(133500000000000000ll + seq * 36000000000ll + 18000000000ll)}},
      {{"set", "PSETID_Appointment"},
       {"id", "0x8216"},
       {"type", "PT_BINARY"},
       {"value", mapi::itemjson::HexText(body.data(), 200)}},
      {{"set", "PS_PUBLIC_STRINGS"}, {"name", "Keywords"}, {"type", "PT_MV_STRING8"}, {"value", {"a" + n, "b" + n}}},
  });
  Json recipients = Json::array();
  for (int r = 0; r < 2; ++r)
    recipients.push_back(
        {{"properties", Json::array({{{"tag", "PR_DISPLAY_NAME"}, {"value", "R" + n + "." + std::to_string(r)}},
                                     {{"tag", "PR_RECIPIENT_TYPE"}, {"value", 1 + r}}})}});
  Json embedded = {{"properties", Json::array({{{"tag", "PR_SUBJECT"}, {"value", "Poikkeus " + n}},
                                               {{"tag", "PR_BODY"}, {"value", body.substr(0, 3000)}}})}};
  Json attachments =
      Json::array({{{"properties", Json::array({{{"tag", "PR_EXCEPTION_STARTTIME"},
                                                 {"value", timeText(133500000000000000ll + seq * 10000000ll)}}})},
                    {"message", embedded}}});
  return {{"properties", props}, {"recipients", recipients}, {"attachments", attachments}};
}

// Every property entry of want appears in got with the same value, and the
// recipients and attachments are the same in number.
bool whole(const Json& got, const Json& want, std::string& why) {
  for (const Json& p : want["properties"]) {
    bool found = false;
    for (const Json& q : got["properties"]) found = found || q == p;
    if (!found) {
      why = "missing " + p.dump().substr(0, 80);
      return false;
    }
  }
  for (const char* list : {"recipients", "attachments"}) {
    std::size_t n = want.contains(list) ? want[list].size() : 0;
    if ((got.contains(list) ? got[list].size() : 0) != n) {
      why = std::string("wrong number of ") + list;
      return false;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!whole(got[list][k], want[list][k], why)) return false;
      if (want[list][k].contains("message") &&
          (!got[list][k].contains("message") || !whole(got[list][k]["message"], want[list][k]["message"], why)))
        return false;
    }
  }
  return true;
}

// The child: saves message after message, writing each saved sequence
// number to the pipe, until it is killed.
[[noreturn]] void saveUntilKilled(int ackFd) {
  IMAPISession* s = nullptr;
  if (MAPIInitialize(nullptr) != S_OK || mapi::OpenSession("", &s) != S_OK) _exit(2);
  mapi::Ref<IMAPISession> session(s);
  mapi::Ref<IMsgStore> store;
  mapi::Ref<IMAPIFolder> folder;
  std::string error;
  if (mapi::tool::OpenFolderByPath(s, "Personal Folders\\Calendar", true, store.put(), folder.put(), error) != S_OK)
    _exit(3);
  mapi::Ref<IMAPITable> table;
  ULONG start = 0;
  if (folder->GetContentsTable(0, table.put()) != S_OK || table->GetRowCount(0, &start) != S_OK) _exit(4);
  for (int seq = int(start);; ++seq) {
    if (!mapi::itemjson::CreateItem(folder.get(), messageOf(seq)).ok()) _exit(5);
    if (write(ackFd, &seq, sizeof seq) != sizeof seq) _exit(6);
  }
}

constexpr int kBatch = 7;

// The child: moves the calendar's messages to Deleted Items kBatch at a
// time (each CopyMessages one transaction), writing the number of batches
// done to the pipe, until it is killed or nothing is left.
[[noreturn]] void moveUntilKilled(int ackFd) {
  IMAPISession* s = nullptr;
  if (MAPIInitialize(nullptr) != S_OK || mapi::OpenSession("", &s) != S_OK) _exit(2);
  mapi::Ref<IMAPISession> session(s);
  mapi::Ref<IMsgStore> store;
  mapi::Ref<IMAPIFolder> from, to;
  std::string error;
  if (mapi::tool::OpenFolderByPath(s, "Personal Folders\\Calendar", true, store.put(), from.put(), error) != S_OK)
    _exit(3);
  mapi::Ref<IMsgStore> store2;
  if (mapi::tool::OpenFolderByPath(s, "Personal Folders\\Deleted Items", true, store2.put(), to.put(), error) != S_OK)
    _exit(3);
  mapi::Ref<IMAPITable> table, done;
  SizedSPropTagArray<1> cols{1, {PR_ENTRYID}};
  ULONG already = 0;
  if (from->GetContentsTable(0, table.put()) != S_OK || table->SetColumns(cols.get(), 0) != S_OK ||
      to->GetContentsTable(0, done.put()) != S_OK || done->GetRowCount(0, &already) != S_OK)
    _exit(4);
  // Batches are counted over the children, from what the earlier ones moved.
  for (int batch = int(already) / kBatch + 1;; ++batch) {
    LPSRowSet rows = nullptr;
    if (table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr) != S_OK || table->QueryRows(kBatch, 0, &rows) != S_OK) _exit(5);
    if (rows->cRows < ULONG(kBatch)) _exit(0);  // too few left for a whole batch
    SBinary ids[kBatch];
    for (int k = 0; k < kBatch; ++k) ids[k] = rows->aRow[k].lpProps[0].Value.bin;
    ENTRYLIST list{ULONG(kBatch), ids};
    HRESULT hr = from->CopyMessages(&list, nullptr, to.get(), 0, nullptr, MESSAGE_MOVE);
    FreeProws(rows);
    if (hr != S_OK) _exit(6);
    if (write(ackFd, &batch, sizeof batch) != sizeof batch) _exit(7);
  }
}

class CrashTest : public MapiTest {
 protected:
  // Drops every connection of this process to the store, so that the
  // child does not inherit one.
  void closeStore() {
    calendar_.reset();
    closeAll();
  }

  // SQLite's own verdict on the file, and rows that belong to nothing.
  void checkFile() {
    mapi::ProfileInfo profile;
    ASSERT_EQ(mapi::GetProfile("", profile), S_OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(profile.stores.at(0).file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    auto single = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      std::string out = "<no row>";
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
      return out;
    };
    EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(single("SELECT count(*) FROM props WHERE obj NOT IN (SELECT id FROM objects)"), "0");
    EXPECT_EQ(single("SELECT count(*) FROM objects WHERE parent <> 0 AND parent NOT IN (SELECT id FROM objects)"), "0");
    sqlite3_close(db);
  }

  // Every message of the folder is whole; their sequence numbers go into seqs.
  void checkFolder(const char* name, std::set<int>& seqs, int& count) {
    Ref<IMAPIFolder> folder;
    ASSERT_EQ(openFolder(name, folder), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(folder->GetContentsTable(0, table.put()), S_OK);
    SizedSPropTagArray<2> cols{2, {PR_ENTRYID, kSeqTag}};
    ASSERT_EQ(table->SetColumns(cols.get(), 0), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(100000, 0, &rows), S_OK);
    count = int(rows->cRows);
    for (ULONG r = 0; r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      EXPECT_EQ(row.lpProps[1].ulPropTag, kSeqTag) << "a message without its sequence number";
      int seq = row.lpProps[1].Value.l;
      EXPECT_TRUE(seqs.insert(seq).second) << "message " << seq << " is there twice";
      ULONG type = 0;
      Ref<IMessage> msg;
      const SBinary& id = row.lpProps[0].Value.bin;
      EXPECT_EQ(folder->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type, msg.putAs<IUnknown>()),
                S_OK);
      Json got;
      auto st = mapi::itemjson::ReadItem(msg.get(), got);
      EXPECT_TRUE(st.ok()) << st.message;
      std::string why;
      EXPECT_TRUE(whole(got, messageOf(seq), why)) << name << " message " << seq << ": " << why;
    }
    FreeProws(rows);
    LPSPropValue c = nullptr;
    EXPECT_EQ(HrGetOneProp(folder.get(), PR_CONTENT_COUNT, &c), S_OK);
    if (c) {
      EXPECT_EQ(c->Value.l, count) << name << "'s count disagrees with its contents";
    }
    MAPIFreeBuffer(c);
  }

  // Runs child (which writes progress numbers to the pipe) until it has
  // reported at least target, kills it up to maxDelayUs later, and returns
  // the last number it reported.
  template <class Child>
  int killAfter(int target, Child child, std::mt19937& random, unsigned maxDelayUs) {
    closeStore();
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      child(fds[1]);
    }
    close(fds[1]);
    int last = -1, n = 0;
    while (last < target && read(fds[0], &n, sizeof n) == sizeof n) last = n;
    usleep(useconds_t(random() % maxDelayUs));
    kill(pid, SIGKILL);
    // Work that completed before the kill may still sit in the pipe.
    while (read(fds[0], &n, sizeof n) == sizeof n) last = n;
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << WEXITSTATUS(status);
    return last;
  }

  // Every message of the calendar is whole; returns how many there are.
  int checkMessages(int acked) {
    logon();
    EXPECT_EQ(openFolder("Calendar", calendar_), S_OK);
    Ref<IMAPITable> table;
    EXPECT_EQ(calendar_->GetContentsTable(0, table.put()), S_OK);
    SizedSPropTagArray<2> cols{2, {PR_ENTRYID, kSeqTag}};
    EXPECT_EQ(table->SetColumns(cols.get(), 0), S_OK);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(100000, 0, &rows), S_OK);
    std::set<int> seqs;
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      EXPECT_EQ(row.lpProps[1].ulPropTag, kSeqTag) << "a message without its sequence number";
      int seq = row.lpProps[1].Value.l;
      EXPECT_TRUE(seqs.insert(seq).second) << "message " << seq << " saved twice";
      ULONG type = 0;
      Ref<IMessage> msg;
      const SBinary& id = row.lpProps[0].Value.bin;
      EXPECT_EQ(
          calendar_->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type, msg.putAs<IUnknown>()),
          S_OK);
      Json got;
      auto st = mapi::itemjson::ReadItem(msg.get(), got);
      EXPECT_TRUE(st.ok()) << st.message;
      std::string why;
      EXPECT_TRUE(whole(got, messageOf(seq), why)) << "message " << seq << ": " << why;
    }
    int n = rows ? int(rows->cRows) : 0;
    FreeProws(rows);
    // Every acknowledged save is there; at most the one in flight besides.
    EXPECT_GE(n, acked);
    EXPECT_LE(n, acked + 1);
    if (!seqs.empty()) {
      EXPECT_EQ(*seqs.begin(), 0);
      EXPECT_EQ(*seqs.rbegin(), n - 1);
    }
    // The folder's count agrees with its contents.
    LPSPropValue c = nullptr;
    EXPECT_EQ(HrGetOneProp(calendar_.get(), PR_CONTENT_COUNT, &c), S_OK);
    if (c) {
      EXPECT_EQ(c->Value.l, n);
    }
    MAPIFreeBuffer(c);
    return n;
  }

  Ref<IMAPIFolder> calendar_;
};

TEST_F(CrashTest, AKilledBulkMoveLosesAndDuplicatesNothing) {
  constexpr int kMessages = 100 * kBatch;
  {
    ASSERT_EQ(openFolder("Calendar", calendar_), S_OK);
    for (int seq = 0; seq < kMessages; ++seq) {
      auto st = mapi::itemjson::CreateItem(calendar_.get(), messageOf(seq));
      ASSERT_TRUE(st.ok()) << st.message;
    }
  }
  std::mt19937 random(4711);
  int moved = 0;  // batches
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int acked = killAfter(moved + 2 + int(random() % 4), moveUntilKilled, random, 1000);
    ASSERT_GE(acked, moved + 2);
    checkFile();
    logon();
    std::set<int> seqs;
    int left = 0, gone = 0;
    checkFolder("Calendar", seqs, left);
    checkFolder("Deleted Items", seqs, gone);
    // Nothing lost, nothing twice, and every move whole.
    EXPECT_EQ(left + gone, kMessages);
    EXPECT_EQ(int(seqs.size()), kMessages);
    EXPECT_EQ(gone % kBatch, 0) << "a move was done in part";
    EXPECT_GE(gone, acked * kBatch);
    EXPECT_LE(gone, (acked + 1) * kBatch);
    moved = gone / kBatch;
    if (HasFailure()) return;
  }
}

TEST_F(CrashTest, AKilledBulkSaveLeavesEverySavedMessageWhole) {
  std::mt19937 random(20261222);
  int saved = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Let it save some messages, then kill it somewhere inside the next ones.
    int acked = killAfter(saved + 10 + int(random() % 30), saveUntilKilled, random, 3000) + 1;
    ASSERT_GE(acked, saved + 10);

    checkFile();
    saved = checkMessages(acked);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace mapitest
