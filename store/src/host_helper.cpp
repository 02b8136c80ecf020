// Calls into the host's optional store helper through its table of operations.
#include "store/host_helper.h"

#include "mapi/codes.h"

// The checks run from helper to table to entry, since each pointer is read through the one before.
// CalendarFolder::CreateItem turns any result but S_OK, E_FAIL included, into -1.
HRESULT hostCreateMessage(HostStoreHelper* helper, IMAPIFolder* contentsFolder,
                          const char* messageClass, IMessage** out) {
  if (helper == nullptr || helper->ops == nullptr || helper->ops->createMessage == nullptr)
    return E_FAIL;
  return helper->ops->createMessage(helper, contentsFolder, kHostCreateMessageFlags, messageClass,
                                    out, 0);
}

// A table without this entry gives E_FAIL, and the item is left as it was.
HRESULT hostSaveItem(HostStoreHelper* helper, IMAPIFolder* contentsFolder, IMessage* item,
                     SRow* valueRow) {
  if (helper == nullptr || helper->ops == nullptr || helper->ops->saveItem == nullptr)
    return E_FAIL;
  return helper->ops->saveItem(helper, contentsFolder, item, 0, valueRow, 0);
}

// On E_FAIL from the check *out is not written, so a caller must not read it without testing the
// result.
HRESULT hostDefaultFolderId(HostStoreHelper* helper, ULONG folderKind, SBinary** out) {
  if (helper == nullptr || helper->ops == nullptr || helper->ops->defaultFolderId == nullptr)
    return E_FAIL;
  return helper->ops->defaultFolderId(helper, folderKind, out);
}
