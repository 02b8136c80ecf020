/*
 * Turns backslash paths and folder trees of a MAPI session into open interfaces and plain rows. A
 * path is split, its first part is looked up among the session's stores, and the other parts are
 * followed one hierarchy table at a time from the store's IPM subtree. One table reader serves the
 * store list, the lookup by name and the recursive walk, handing each row to a callback. Failures
 * travel as HRESULTs, and the path opener also words them for the user. Entry ids are kept as byte
 * strings, so they outlive the table rows they came from.
 */
#include "folder_path.h"

#include <cstdio>
#include <memory>

#include "mapi/profile.h"

namespace mapi::tool {
namespace {

// Folder trees deeper than this are not walked further (a damaged store
// could otherwise lead the walk round a cycle).
constexpr int kMaxDepth = 64;

// A column the row lacks comes back with an error type in its tag, so the whole tag is compared
// before the union is read. A missing text and an empty one both give an empty string.
std::string textColumn(const SPropValue& v, ULONG tag) {
  return v.ulPropTag == tag && v.Value.lpszA ? std::string(v.Value.lpszA) : std::string();
}

std::string binaryColumn(const SPropValue& v, ULONG tag) {
  if (v.ulPropTag != tag || !v.Value.bin.lpb) return std::string();
  // The length is taken from cb because an entry id may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
}

// Every row of table with the given columns, in batches.
template <class F>
HRESULT forEachRow(IMAPITable* table, LPSPropTagArray columns, F&& onRow) {
  if (HRESULT hr = table->SetColumns(columns, 0); FAILED(hr)) return hr;
  for (;;) {
    RowSet batch;
    // QueryRows moves the cursor on, so 250 rows may arrive as 100, 100 and 50; the empty batch
    // after them ends the loop.
    if (HRESULT hr = table->QueryRows(100, 0, batch.put()); FAILED(hr)) return hr;
    if (!batch || batch->cRows == 0) return S_OK;
    for (ULONG r = 0; r < batch->cRows; ++r) {
      const SRow& row = batch->aRow[r];
      // Callbacks index the row by column position without checking, so a row shorter than the
      // column set must stop here.
      if (row.cValues < columns->cValues) return MAPI_E_CALL_FAILED;
      if (HRESULT hr = onRow(row.lpProps); FAILED(hr)) return hr;
    }
  }
}

template <class Opener>
HRESULT openFolder(Opener* opener, const std::string& entryId, bool write, IMAPIFolder** folder) {
  ULONG type = 0;
  IUnknown* unk = nullptr;
  auto id = reinterpret_cast<LPENTRYID>(const_cast<char*>(entryId.data()));
  HRESULT hr = opener->OpenEntry(ULONG(entryId.size()), id, nullptr, write ? MAPI_MODIFY : 0, &type, &unk);
  if (FAILED(hr)) return hr;
  // A success code without an object counts as not found, so a caller that sees success can use
  // *folder.
  if (!unk) return MAPI_E_NOT_FOUND;
  if (type != MAPI_FOLDER) {
    unk->Release();
    return MAPI_E_NOT_FOUND;
  }
  // OpenEntry hands out the interface that its object type names.
  *folder = static_cast<IMAPIFolder*>(unk);
  return S_OK;
}

HRESULT childByName(IMAPIFolder* parent, const std::string& name, std::string& entryId) {
  Ref<IMAPITable> table;
  if (HRESULT hr = parent->GetHierarchyTable(0, table.put()); FAILED(hr)) return hr;
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  bool found = false;
  HRESULT hr = forEachRow(table.get(), columns.get(), [&](const SPropValue* row) {
    // The first match wins and the comparison is exact, including case. A match without an entry
    // id does not set found, so a later folder of the same name can still be taken.
    if (!found && textColumn(row[1], PR_DISPLAY_NAME) == name) {
      entryId = binaryColumn(row[0], PR_ENTRYID);
      found = !entryId.empty();
    }
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  return found ? S_OK : MAPI_E_NOT_FOUND;
}

HRESULT walk(IMAPIFolder* parent, int depth, std::vector<FolderNode>& out) {
  // Depth counts from 0, so folders at depths 0 to 63 are listed and the children of those at 63
  // are left out without an error.
  if (depth >= kMaxDepth) return S_OK;
  Ref<IMAPITable> table;
  if (HRESULT hr = parent->GetHierarchyTable(0, table.put()); FAILED(hr)) return hr;
  SizedSPropTagArray<4> columns{4, {PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTAINER_CLASS, PR_CONTENT_COUNT}};
  // The whole level is read before any child is opened; the recursion below then works from this
  // copy and not from table rows.
  std::vector<FolderNode> level;
  HRESULT hr = forEachRow(table.get(), columns.get(), [&](const SPropValue* row) {
    FolderNode node;
    node.entryId = binaryColumn(row[0], PR_ENTRYID);
    node.name = textColumn(row[1], PR_DISPLAY_NAME);
    node.containerClass = textColumn(row[2], PR_CONTAINER_CLASS);
    // -1 marks a count that the row did not give; the loop below replaces it before the node
    // reaches out.
    node.itemCount = row[3].ulPropTag == PR_CONTENT_COUNT ? long(row[3].Value.l) : -1;
    node.depth = depth;
    level.push_back(std::move(node));
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  for (FolderNode& node : level) {
    Ref<IMAPIFolder> child;
    if (HRESULT h = openFolder(parent, node.entryId, false, child.put()); FAILED(h)) return h;
    if (node.itemCount < 0) {
      // The hierarchy row had no count: ask the folder's contents.
      Ref<IMAPITable> contents;
      ULONG n = 0;
      if (HRESULT h = child->GetContentsTable(0, contents.put()); FAILED(h)) return h;
      if (HRESULT h = contents->GetRowCount(0, &n); FAILED(h)) return h;
      node.itemCount = long(n);
    }
    // The node goes in before its own subtree, which gives the depth-first order. If a later call
    // fails, the nodes added so far stay in out.
    out.push_back(node);
    if (HRESULT h = walk(child.get(), depth + 1, out); FAILED(h)) return h;
  }
  return S_OK;
}

}  // namespace

namespace {
// What the results that a user can act on mean.
struct Meaning {
  HRESULT hr;
  const char* text;
};
constexpr Meaning kMeanings[] = {
    {MAPI_E_CORRUPT_STORE, "the store file is damaged or is not a store"},
    {MAPI_E_NO_ACCESS, "the file or its directory is read-only or not accessible"},
    {MAPI_E_VERSION, "the store file was written by another version"},
    {MAPI_E_DISK_ERROR, "the store file cannot be read or written"},
    {MAPI_E_NOT_ENOUGH_DISK, "the disk is full"},
    {MAPI_E_BUSY, "another program is writing to the store; try again"},
};
}  // namespace

std::string ResultText(HRESULT hr) {
  std::string out;
  if (const char* name = mapi::ResultName(hr)) {
    out = name;
  } else {
    char buffer[16];
    // Ten characters and the terminator fit the buffer.
    std::snprintf(buffer, sizeof buffer, "0x%08X", unsigned(hr));
    out = buffer;
  }
  for (const Meaning& m : kMeanings)
    if (m.hr == hr) out += std::string(": ") + m.text;
  return out;
}

std::vector<std::string> SplitFolderPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string_view::npos) end = path.size();
    // Only non-empty pieces are kept. For "A\\B\" the pieces start at 0, 2 and 3: "A" is kept, the
    // empty one at 2 is skipped, "B" is kept, and at becomes 5, the size, which ends the loop.
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

HRESULT ListStores(IMAPISession* session, std::vector<StoreRow>& out) {
  Ref<IMAPITable> table;
  if (HRESULT hr = session->GetMsgStoresTable(0, table.put()); FAILED(hr)) return hr;
  SizedSPropTagArray<3> columns{3, {PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE}};
  return forEachRow(table.get(), columns.get(), [&](const SPropValue* row) {
    StoreRow store;
    store.entryId = binaryColumn(row[0], PR_ENTRYID);
    store.name = textColumn(row[1], PR_DISPLAY_NAME);
    store.isDefault = row[2].ulPropTag == PR_DEFAULT_STORE && row[2].Value.b != 0;
    out.push_back(std::move(store));
    return S_OK;
  });
}

HRESULT OpenSubtree(IMsgStore* store, bool write, IMAPIFolder** folder) {
  Buffer<SPropValue> subtree;
  if (HRESULT hr = HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, subtree.put()); FAILED(hr)) return hr;
  std::string id = binaryColumn(*subtree.get(), PR_IPM_SUBTREE_ENTRYID);
  return openFolder(store, id, write, folder);
}

HRESULT OpenFolderByPath(IMAPISession* session, std::string_view path, bool write, IMsgStore** storeOut,
                         IMAPIFolder** folderOut, std::string& error) {
  *storeOut = nullptr;
  *folderOut = nullptr;
  std::vector<std::string> parts = SplitFolderPath(path);
  if (parts.empty()) {
    error = "the folder path is empty (give it as \"Personal Folders\\Calendar\")";
    return MAPI_E_INVALID_PARAMETER;
  }
  std::vector<StoreRow> stores;
  if (HRESULT hr = ListStores(session, stores); FAILED(hr)) {
    error = "cannot list the stores of the profile (" + ResultText(hr) + ")";
    return hr;
  }
  // Points into stores, which must stay unchanged while row is in use. Of two stores with the same
  // name the first in the table is taken.
  const StoreRow* row = nullptr;
  for (const StoreRow& s : stores)
    if (!row && s.name == parts[0]) row = &s;
  if (!row) {
    error = "no store \"" + parts[0] + "\" in the profile (mapitool folders lists them)";
    return MAPI_E_NOT_FOUND;
  }
  Ref<IMsgStore> store;
  auto id = reinterpret_cast<LPENTRYID>(const_cast<char*>(row->entryId.data()));
  if (HRESULT hr =
          session->OpenMsgStore(0, ULONG(row->entryId.size()), id, nullptr, write ? MDB_WRITE : 0, store.put());
      FAILED(hr)) {
    error = "cannot open store \"" + parts[0] + "\" (" + ResultText(hr) + ")";
    return hr;
  }
  Ref<IMAPIFolder> folder;
  if (HRESULT hr = OpenSubtree(store.get(), write, folder.put()); FAILED(hr)) {
    error = "cannot open the folders of store \"" + parts[0] + "\" (" + ResultText(hr) + ")";
    return hr;
  }
  std::string walked = parts[0];
  // Part 0 was the store, so a path of one part skips this loop and yields the subtree itself.
  // Folders on the way are opened with the same write flag as the last one.
  for (std::size_t k = 1; k < parts.size(); ++k) {
    std::string entryId;
    HRESULT hr = childByName(folder.get(), parts[k], entryId);
    if (hr == MAPI_E_NOT_FOUND) {
      error = "no folder \"" + parts[k] + "\" in \"" + walked + "\" (mapitool folders lists them)";
      return hr;
    }
    Ref<IMAPIFolder> child;
    // Reached with success or with a lookup failure other than not found; both kinds of failure
    // share the message below.
    if (SUCCEEDED(hr)) hr = openFolder(folder.get(), entryId, write, child.put());
    if (FAILED(hr)) {
      error = "cannot open folder \"" + parts[k] + "\" in \"" + walked + "\" (" + ResultText(hr) + ")";
      return hr;
    }
    folder = std::move(child);
    walked += "\\" + parts[k];
  }
  *storeOut = store.release();
  *folderOut = folder.release();
  return S_OK;
}

// Nodes are appended to out; what it already holds is kept.
HRESULT WalkFolders(IMAPIFolder* parent, std::vector<FolderNode>& out) { return walk(parent, 0, out); }

}  // namespace mapi::tool
