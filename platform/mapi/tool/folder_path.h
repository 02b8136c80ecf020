// Folders of a session named by backslash paths, as the converter names
// them: the first component is a store's display name, the rest are folder
// names below that store's IPM subtree ("Personal Folders\Calendar"); a
// store alone names the subtree itself. Empty components (leading, doubled
// or trailing backslashes) are skipped. Used by mapitool and by tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mapi/holders.h"
#include "mapi/mapi.h"

namespace mapi::tool {

std::vector<std::string> SplitFolderPath(std::string_view path);

struct StoreRow {
  std::string name;
  std::string entryId;  // bytes of PR_ENTRYID
  bool isDefault = false;
};

// The stores of the session, in the order of its stores table.
HRESULT ListStores(IMAPISession* session, std::vector<StoreRow>& out);

// Opens the store and folder that path names (writable with write). On
// failure *store and *folder are null, and error says which component was
// not found or which call failed.
HRESULT OpenFolderByPath(IMAPISession* session, std::string_view path, bool write, IMsgStore** store,
                         IMAPIFolder** folder, std::string& error);

// The store's IPM subtree folder.
HRESULT OpenSubtree(IMsgStore* store, bool write, IMAPIFolder** folder);

struct FolderNode {
  std::string name;
  std::string containerClass;  // empty when the folder has none
  std::string entryId;
  long itemCount = 0;
  int depth = 0;  // 0 for the folders right below the starting folder
};

// Every folder below parent, depth first, each folder's sub-folders right
// after it, in the order of its hierarchy table.
HRESULT WalkFolders(IMAPIFolder* parent, std::vector<FolderNode>& out);

// The text of a result code: "MAPI_E_NOT_FOUND" or "0x80040123", with
// what it means for the results a user can act on
// ("MAPI_E_DISK_ERROR: the store file cannot be read or written").
std::string ResultText(HRESULT hr);

}  // namespace mapi::tool
