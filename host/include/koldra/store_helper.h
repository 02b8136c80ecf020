// The host's HostStoreHelper over MAPI: the object that libkoldra puts into
// its settings block when the folder is named by entry id. The converter calls
// slot 7 to create a message in the folder, slot 8 to save an item (the value
// row lists the item's values; the helper saves the item as it is) and slot 9
// for the entry id of the store's wastebasket (the deleted-items folder).
// The helper holds one reference on the session and keeps the wastebasket id
// it hands out alive until it is destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/host_helper.h"

namespace koldra {

class MapiStoreHelper : public HostStoreHelper {
 public:
  explicit MapiStoreHelper(IMAPISession* session);
  ~MapiStoreHelper();
  MapiStoreHelper(const MapiStoreHelper&) = delete;
  MapiStoreHelper& operator=(const MapiStoreHelper&) = delete;

  // Finds the store that holds the folder and its wastebasket. S_OK, or the
  // failing MAPI result (MAPI_E_NOT_FOUND, MAPI_E_INVALID_ENTRYID, ...).
  HRESULT attachFolder(const std::vector<std::uint8_t>& folderEntryId);

  // Number of items saved through slot 8.
  int savedCount() const { return saved_; }

 private:
  static HRESULT W32_CALL createMessage(HostStoreHelper* self, IMAPIFolder* folder, ULONG flags,
                                        const char* messageClass, IMessage** out, ULONG reserved);
  static HRESULT W32_CALL saveItem(HostStoreHelper* self, IMAPIFolder* folder, IMessage* item, ULONG reserved1,
                                   SRow* valueRow, ULONG reserved2);
  static HRESULT W32_CALL defaultFolderId(HostStoreHelper* self, ULONG folderKind, SBinary** out);

  static const HostStoreHelperOps kOps;

  IMAPISession* session_;
  std::vector<std::uint8_t> wastebasket_;
  SBinary wastebasketBinary_{};
  int saved_ = 0;
};

}  // namespace koldra
