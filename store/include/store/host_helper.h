// The host's optional store helper: an object that the host may place in its settings
// block and that the converter only calls, never creates or releases. Like a COM object
// its first member points at a table of operations, and every operation takes the object
// itself as its first argument. The calendar folder calls slots 7 and 9, the appointment
// record slot 8; slots 0 to 6 belong to the host and are never called (they may be null).
// The host record header includes this definition.
//
// Table of operations (0-based slots, each a function pointer; result 0 = success, any
// nonzero result = failure):
//   0..6  host-defined, never called by the converter
//   7     createMessage(self, contentsFolder, flags = 8, messageClass, IMessage** out,
//                       reserved = 0): makes a new message of that 8-bit message class in
//                       the folder; on success *out holds one reference for the converter
//   8     saveItem(self, contentsFolder, IMessage* item, reserved = 0, SRow* valueRow,
//                  reserved = 0): saves the item; valueRow lists the item's values
//   9     defaultFolderId(self, folderKind, SBinary** out): the entry identifier of one of
//                         the host's default folders (kind 3 = deleted items); the SBinary
//                         stays the host's and is never freed by the converter
#pragma once

#include <cstddef>

#include "mapi/interfaces.h"

struct HostStoreHelper;

// Kind passed to defaultFolderId for the deleted-items folder.
inline constexpr ULONG kHostFolderDeletedItems = 3;
// Flags the converter passes to createMessage.
inline constexpr ULONG kHostCreateMessageFlags = 8;

using HostHelperReservedOp = void(W32_CALL*)(HostStoreHelper* self);
using HostCreateMessageOp = HRESULT(W32_CALL*)(HostStoreHelper* self, IMAPIFolder* contentsFolder,
                                               ULONG flags, const char* messageClass,
                                               IMessage** out, ULONG reserved);
using HostSaveItemOp = HRESULT(W32_CALL*)(HostStoreHelper* self, IMAPIFolder* contentsFolder,
                                          IMessage* item, ULONG reserved1, SRow* valueRow,
                                          ULONG reserved2);
using HostDefaultFolderIdOp = HRESULT(W32_CALL*)(HostStoreHelper* self, ULONG folderKind,
                                                 SBinary** out);

struct HostStoreHelperOps {
  HostHelperReservedOp hostSlots[7];    // slots 0..6
  HostCreateMessageOp createMessage;    // slot 7
  HostSaveItemOp saveItem;              // slot 8
  HostDefaultFolderIdOp defaultFolderId;  // slot 9
};

static_assert(offsetof(HostStoreHelperOps, createMessage) == 7 * sizeof(void*));
static_assert(offsetof(HostStoreHelperOps, defaultFolderId) == 9 * sizeof(void*));

struct HostStoreHelper {
  const HostStoreHelperOps* ops;  // first member: the table of operations
};

// Calls of the three slots the converter uses. A helper whose table or slot is null
// answers E_FAIL (a failure), so a half-filled host object never crashes the converter.
HRESULT hostCreateMessage(HostStoreHelper* helper, IMAPIFolder* contentsFolder,
                          const char* messageClass, IMessage** out);
HRESULT hostSaveItem(HostStoreHelper* helper, IMAPIFolder* contentsFolder, IMessage* item,
                     SRow* valueRow);
HRESULT hostDefaultFolderId(HostStoreHelper* helper, ULONG folderKind, SBinary** out);
