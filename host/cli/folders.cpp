// koldra folders: the profile's stores and their folder trees, read with MAPI
// directly (the converter knows only one folder at a time).
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "koldra/reports.h"
#include "koldra/text.h"
#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "mapi/profile.h"

namespace koldra::cli {
namespace {

// The columns read from the stores table and from each hierarchy table.
constexpr ULONG kStoreColumns[] = {PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE};
constexpr ULONG kFolderColumns[] = {PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTAINER_CLASS, PR_CONTENT_COUNT, PR_SUBFOLDERS};

// Two digits for each byte and one place for the terminating zero that HexFromBin writes, which is
// then cut off: 3 bytes need 7 characters and return 6.
std::string hex(const SBinary& b) {
  std::string out(b.cb * 2 + 1, '\0');
  HexFromBin(b.lpb, static_cast<int>(b.cb), out.data());
  out.pop_back();
  return out;
}

// Compares the whole tag, type included. MAPI marks a column it can't deliver by changing the type
// to an error, so such a column isn't found and callers get null instead of an error code read as
// data.
const SPropValue* column(const SRow& row, ULONG tag) {
  for (ULONG i = 0; i < row.cValues; ++i) {
    if (row.lpProps[i].ulPropTag == tag) return &row.lpProps[i];
  }
  return nullptr;
}

std::string textColumn(const SRow& row, ULONG tag) {
  const SPropValue* v = column(row, tag);
  return v != nullptr && v->Value.lpszA != nullptr ? fromAnsi(v->Value.lpszA) : std::string();
}

// All rows of a table with these columns; S_OK or the failing result.
template <std::size_t N>
HRESULT allRows(IMAPITable* table, const ULONG (&tags)[N], LPSRowSet* rows) {
  // N comes from the array itself, so the column count always agrees with the list of tags.
  SizedSPropTagArray<N> columns;
  columns.cValues = N;
  for (std::size_t i = 0; i < N; ++i) columns.aulPropTag[i] = tags[i];
  HRESULT hr = table->SetColumns(columns.get(), 0);
  if (FAILED(hr)) return hr;
  // The row limit is the largest positive 32-bit number, which asks for the whole table in one
  // call.
  return table->QueryRows(0x7FFFFFFF, 0, rows);
}

// Prints the children of folder, each followed by its own subtree. The first failure stops the
// loop at every level on the way up and reaches runFolders as the result.
HRESULT printTree(IMAPIFolder* folder, const std::string& path, int depth, bool showIds) {
  mapi::Ref<IMAPITable> table;
  HRESULT hr = folder->GetHierarchyTable(0, table.put());
  if (FAILED(hr)) return hr;
  mapi::RowSet rows;
  hr = allRows(table.get(), kFolderColumns, rows.put());
  // The rows stand on their own, so the table is released before the recursion and isn't held open
  // once for each level.
  table.reset();
  if (FAILED(hr)) return hr;
  for (ULONG r = 0; r < rows->cRows && SUCCEEDED(hr); ++r) {
    const SRow& row = rows->aRow[r];
    const std::string name = textColumn(row, PR_DISPLAY_NAME);
    const std::string childPath = path + "\\" + name;
    const SPropValue* count = column(row, PR_CONTENT_COUNT);
    // Indent and name together fill 40 places, so the next columns line up at different depths: at
    // depth 3 the indent is 6 and the name field 34. From depth 20 on the name field keeps a width
    // of 1.
    std::printf("%*s%-*s  %-18s %6d items  %s\n", 2 * depth, "", std::max(1, 40 - 2 * depth), name.c_str(),
                textColumn(row, PR_CONTAINER_CLASS).c_str(), count != nullptr ? int(count->Value.l) : 0,
                childPath.c_str());
    const SPropValue* id = column(row, PR_ENTRYID);
    if (showIds && id != nullptr) std::printf("%*s  id %s\n", 2 * depth, "", hex(id->Value.bin).c_str());
    const SPropValue* sub = column(row, PR_SUBFOLDERS);
    // Only a clear "no subfolders" saves the opening; when the column is absent the folder is
    // opened to find out. Without an entry id a folder is printed but can't be entered.
    if (id != nullptr && (sub == nullptr || sub->Value.b)) {
      ULONG type = 0;
      mapi::Ref<IUnknown> child;
      hr = folder->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr, 0, &type,
                             child.put());
      // OpenEntry was asked for no particular interface and so returns the object's standard one,
      // which for a folder is IMAPIFolder; the cast relies on that.
      if (SUCCEEDED(hr)) hr = printTree(static_cast<IMAPIFolder*>(child.get()), childPath, depth + 1, showIds);
    }
  }
  return hr;
}

}  // namespace

int runFolders(const GlobalOptions& g, bool showIds) {
  // Set before MAPI starts, so that the logon below already looks in this directory.
  if (!g.profileDir.empty()) mapi::SetProfileDirectory(std::filesystem::path(g.profileDir));
  MAPIINIT_0 init{MAPI_INIT_VERSION, 0};
  // Once this succeeds, each way out has to call MAPIUninitialize, as the failed logon and the end
  // of the function do.
  HRESULT hr = MAPIInitialize(&init);
  if (FAILED(hr)) {
    complain("MAPI could not start: " + describeHresult(hr));
    return kExitFailed;
  }
  mapi::Ref<IMAPISession> session;
  hr = MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NO_MAIL, session.put());
  if (FAILED(hr)) {
    complain("cannot log on to the default profile in " + mapi::ProfileDirectory().string() + ": " +
             describeHresult(hr) + " (check --profile-dir and profiles.json there)");
    MAPIUninitialize();
    return kExitFailed;
  }
  int rc = kExitOk;
  // Declared outside the block because the rows are needed after the table is released at its end.
  mapi::RowSet rows;
  {
    mapi::Ref<IMAPITable> stores;
    hr = session->GetMsgStoresTable(0, stores.put());
    if (SUCCEEDED(hr)) hr = allRows(stores.get(), kStoreColumns, rows.put());
  }
  if (FAILED(hr)) {
    complain("cannot list the stores: " + describeHresult(hr));
    rc = kExitFailed;
  }
  // After a failed listing rows is empty and the loop is skipped, yet the cleanup below still
  // runs.
  for (ULONG r = 0; rows && r < rows->cRows; ++r) {
    const SRow& row = rows->aRow[r];
    const std::string name = textColumn(row, PR_DISPLAY_NAME);
    const SPropValue* isDefault = column(row, PR_DEFAULT_STORE);
    std::printf("%s%s\n", name.c_str(), isDefault != nullptr && isDefault->Value.b ? "  (default store)" : "");
    const SPropValue* id = column(row, PR_ENTRYID);
    mapi::Ref<IMsgStore> store;
    // A row without an entry id takes the same path as a store that won't open.
    hr = id == nullptr ? MAPI_E_NOT_FOUND
                       : session->OpenMsgStore(0, id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb),
                                               nullptr, MDB_NO_DIALOG, store.put());
    if (FAILED(hr)) {
      complain("the store \"" + name + "\" cannot be opened: " + describeHresult(hr) +
               " (its file may be damaged or of another version)");
      rc = kExitFailed;
      // One bad store doesn't hide the others: they are still listed, and only the exit status
      // remembers the failure.
      continue;
    }
    mapi::Buffer<SPropValue> subtree;
    // The IPM subtree is the root of the folders a user sees. Starting the path with the store's
    // name gives the form that other commands take, such as "Personal Folders\Calendar".
    hr = HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, subtree.put());
    if (SUCCEEDED(hr)) {
      ULONG type = 0;
      mapi::Ref<IUnknown> top;
      hr = store->OpenEntry(subtree->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtree->Value.bin.lpb), nullptr, 0,
                            &type, top.put());
      if (SUCCEEDED(hr)) hr = printTree(static_cast<IMAPIFolder*>(top.get()), name, 1, showIds);
    }
    if (FAILED(hr)) {
      complain("cannot read the folders of \"" + name + "\": " + describeHresult(hr));
      rc = kExitFailed;
    }
  }
  // The order matters: rows and session belong to MAPI and must be given back before
  // MAPIUninitialize, not by their destructors after it.
  rows.reset();
  session->Logoff(0, 0, 0);
  session.reset();
  MAPIUninitialize();
  return rc;
}

}  // namespace koldra::cli
