// The MAPI interfaces as abstract classes, each with its methods in the
// documented order. Objects are reference counted: every object that a call
// hands out carries one reference for the caller, who drops it with Release.
// An object stays usable while the caller holds it, also after the object
// that opened it was released. Methods this provider does not offer return
// MAPI_E_NO_SUPPORT. Memory handed out through LP...* out-parameters is MAPI
// memory that the caller frees with MAPIFreeBuffer (row sets: FreeProws).
// Out-parameters are left untouched when a call fails, unless said otherwise.
#pragma once

#include "mapi/codes.h"
#include "mapi/flags.h"
#include "mapi/types.h"

class IUnknown;
class IMAPIProp;
class IMAPIContainer;
class IMAPIFolder;
class IMsgStore;
class IMessage;
class IAttach;
class IMAPITable;
class IMAPISession;
class IMailUser;
class IMAPIAdviseSink;  // notifications are not delivered by this provider
class IMAPIProgress;    // accepted and ignored where a call takes one
class IAddrBook;
class IProfSect;
class IMsgServiceAdmin;

typedef IUnknown* LPUNKNOWN;
typedef IMAPIProp* LPMAPIPROP;
typedef IMAPIContainer* LPMAPICONTAINER;
typedef IMAPIFolder* LPMAPIFOLDER;
typedef IMsgStore* LPMDB;
typedef IMessage* LPMESSAGE;
typedef IAttach* LPATTACH;
typedef IMAPITable* LPMAPITABLE;
typedef IMAPISession* LPMAPISESSION;
typedef IMailUser* LPMAILUSER;
typedef IMAPIAdviseSink* LPMAPIADVISESINK;
typedef IMAPIProgress* LPMAPIPROGRESS;
typedef IAddrBook* LPADRBOOK;
typedef IProfSect* LPPROFSECT;
typedef IMsgServiceAdmin* LPSERVICEADMIN;

class IUnknown {
 public:
  // S_OK and a new reference in *ppvObject when the object has the
  // interface riid; MAPI_E_INTERFACE_NOT_SUPPORTED and null otherwise.
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  // Drops one reference; the object is destroyed at zero. Returns the count left.
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IMAPIProp : public IUnknown {
 public:
  // A MAPIERROR describing hResult (generic text; no paths or data).
  virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  // Messages and attachments: commits the changes (see IMessage). Folders
  // and stores write through and return S_OK.
  virtual HRESULT SaveChanges(ULONG ulFlags) = 0;
  // Values of the tags in the order asked (all properties when
  // lpPropTagArray is null). A missing property comes back as a PT_ERROR
  // value with MAPI_E_NOT_FOUND and the call returns MAPI_W_ERRORS_RETURNED.
  // *lppPropArray is one MAPI buffer.
  virtual HRESULT GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                           LPSPropValue* lppPropArray) = 0;
  virtual HRESULT GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) = 0;
  // PR_ATTACH_DATA_OBJ on an attachment with IID_IMessage: the embedded
  // message (MAPI_CREATE makes a new one). MAPI_E_NOT_FOUND when there is none.
  virtual HRESULT OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                               LPUNKNOWN* lppUnk) = 0;
  // Sets the values; a value that cannot be set is listed in *lppProblems
  // (when lppProblems is given; null when there was no problem).
  virtual HRESULT SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) = 0;
  virtual HRESULT CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
                         LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                         LPSPropProblemArray* lppProblems) = 0;
  virtual HRESULT CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                            LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                            LPSPropProblemArray* lppProblems) = 0;
  // Names of the tags in *lppPropTags (all named properties of the store
  // when *lppPropTags is null; then the tags are returned there too).
  virtual HRESULT GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                  ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) = 0;
  // One tag per name, in order, with type PT_UNSPECIFIED. Ids belong to the
  // store and persist; MAPI_CREATE makes unknown names (ids from 0x8000 up).
  // An unknown name without MAPI_CREATE gives PROP_TAG(PT_ERROR, 0) and
  // MAPI_W_ERRORS_RETURNED.
  virtual HRESULT GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                  LPSPropTagArray* lppPropTags) = 0;

 protected:
  ~IMAPIProp() = default;
};

class IMAPIContainer : public IMAPIProp {
 public:
  // Live tables: rows appear and disappear as messages are saved, moved and deleted.
  virtual HRESULT GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  virtual HRESULT GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // Opens a folder or message of the same store by entry id; null entry id:
  // this container. MAPI_E_INVALID_ENTRYID for bytes that are no entry id
  // of ours, MAPI_E_NOT_FOUND for an object that does not exist.
  virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                            ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  virtual HRESULT SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                    ULONG ulSearchFlags) = 0;
  virtual HRESULT GetSearchCriteria(ULONG ulFlags, LPSRestriction* lppRestriction, LPENTRYLIST* lppContainerList,
                                    ULONG* lpulSearchState) = 0;

 protected:
  ~IMAPIContainer() = default;
};

class IMAPIFolder : public IMAPIContainer {
 public:
  // A new, unsaved message in this folder; it shows nowhere until SaveChanges.
  virtual HRESULT CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) = 0;
  // Copies (MESSAGE_MOVE: moves) the messages to lpDestFolder in one
  // transaction. Ids that name no message of this folder make the call
  // return MAPI_W_PARTIAL_COMPLETION; the others are still done.
  virtual HRESULT CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR ulUIParam,
                               LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  virtual HRESULT DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                 ULONG ulFlags) = 0;
  // A sub-folder; MAPI_E_COLLISION when one of that name exists (unless OPEN_IF_EXISTS).
  virtual HRESULT CreateFolder(ULONG ulFolderType, LPSTR lpszFolderName, LPSTR lpszFolderComment,
                               LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER* lppFolder) = 0;
  virtual HRESULT CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                             LPSTR lpszNewFolderName, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                             ULONG ulFlags) = 0;
  virtual HRESULT DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                               ULONG ulFlags) = 0;
  virtual HRESULT SetReadFlags(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                               ULONG ulFlags) = 0;
  virtual HRESULT GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                   ULONG* lpulMessageStatus) = 0;
  virtual HRESULT SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask,
                                   ULONG* lpulOldStatus) = 0;
  virtual HRESULT SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
  virtual HRESULT EmptyFolder(ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;

 protected:
  ~IMAPIFolder() = default;
};

class IMsgStore : public IMAPIProp {
 public:
  virtual HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                         ULONG* lpulConnection) = 0;
  virtual HRESULT Unadvise(ULONG ulConnection) = 0;
  // *lpulResult TRUE when both ids name the same object.
  virtual HRESULT CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                  ULONG ulFlags, ULONG* lpulResult) = 0;
  // A folder or message of this store; null entry id: the root folder.
  virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                            ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  virtual HRESULT SetReceiveFolder(LPSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  virtual HRESULT GetReceiveFolder(LPSTR lpszMessageClass, ULONG ulFlags, ULONG* lpcbEntryID, LPENTRYID* lppEntryID,
                                   LPSTR* lppszExplicitClass) = 0;
  virtual HRESULT GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  virtual HRESULT StoreLogoff(ULONG* lpulFlags) = 0;
  virtual HRESULT AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) = 0;
  virtual HRESULT GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  virtual HRESULT SetLockState(LPMESSAGE lpMessage, ULONG ulLockState) = 0;
  virtual HRESULT FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  virtual HRESULT NotifyNewMail(LPNOTIFICATION lpNotification) = 0;

 protected:
  ~IMsgStore() = default;
};

// Messages are transacted: SetProps, DeleteProps, ModifyRecipients,
// CreateAttach and DeleteAttach change only this object until SaveChanges,
// which commits the message with its recipients and attachments (and their
// embedded messages) in one store transaction. A message released unsaved
// leaves no trace. An embedded message's SaveChanges commits into its
// attachment, whose SaveChanges commits into its message.
class IMessage : public IMAPIProp {
 public:
  // A snapshot of the attachments with PR_ATTACH_NUM and the attachment properties.
  virtual HRESULT GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  virtual HRESULT OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) = 0;
  virtual HRESULT CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) = 0;
  virtual HRESULT DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                               ULONG ulFlags) = 0;
  // A snapshot of the recipients, each row with its PR_ROWID.
  virtual HRESULT GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // MODRECIP_ADD appends the entries (new PR_ROWIDs); MODRECIP_MODIFY
  // replaces the rows named by their PR_ROWID; MODRECIP_REMOVE removes
  // them; flags 0 replaces all recipients with the list.
  virtual HRESULT ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) = 0;
  virtual HRESULT SubmitMessage(ULONG ulFlags) = 0;
  virtual HRESULT SetReadFlag(ULONG ulFlags) = 0;

 protected:
  ~IMessage() = default;
};

class IAttach : public IMAPIProp {
 protected:
  ~IAttach() = default;
};

// A view of rows with a cursor. SetColumns chooses the values of each row
// (a column the row lacks is a PT_ERROR value with MAPI_E_NOT_FOUND);
// Restrict and SortTable change the view and move the cursor to the
// beginning. Contents and hierarchy tables are live; attachment,
// recipient and store tables are snapshots taken when the table was made.
class IMAPITable : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  virtual HRESULT Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  virtual HRESULT Unadvise(ULONG ulConnection) = 0;
  virtual HRESULT GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
  virtual HRESULT SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
  virtual HRESULT QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) = 0;
  virtual HRESULT GetRowCount(ULONG ulFlags, ULONG* lpulCount) = 0;
  // Moves the cursor lRowCount rows (negative: backwards) from the origin;
  // it stops at either end. *lplRowsSought (optional) gets the rows moved.
  virtual HRESULT SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) = 0;
  virtual HRESULT SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) = 0;
  virtual HRESULT QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) = 0;
  // Moves the cursor to the first row at or after the origin (before it
  // with DIR_BACKWARD) that satisfies the restriction; MAPI_E_NOT_FOUND,
  // the cursor unchanged, when none does.
  virtual HRESULT FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) = 0;
  virtual HRESULT Restrict(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
  virtual HRESULT CreateBookmark(BOOKMARK* lpbkPosition) = 0;
  virtual HRESULT FreeBookmark(BOOKMARK bkPosition) = 0;
  virtual HRESULT SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
  virtual HRESULT QuerySortOrder(LPSSortOrderSet* lppSortCriteria) = 0;
  // Up to lRowCount rows from the cursor (negative: the rows before it, in
  // table order), moving the cursor past them unless TBL_NOADVANCE.
  // At the end of the table: a row set with cRows 0. Free with FreeProws.
  virtual HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags,
                            LPSRowSet* lppRows, ULONG* lpulMoreRows) = 0;
  virtual HRESULT CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) = 0;
  virtual HRESULT WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) = 0;
  virtual HRESULT GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey,
                                   ULONG* lpcbCollapseState, LPBYTE* lppbCollapseState) = 0;
  virtual HRESULT SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                                   BOOKMARK* lpbkLocation) = 0;

 protected:
  ~IMAPITable() = default;
};

// The session of one profile: its stores and the user's identity.
class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  // One row per store of the profile: PR_ENTRYID, PR_DISPLAY_NAME,
  // PR_DEFAULT_STORE, PR_RECORD_KEY, PR_INSTANCE_KEY, PR_OBJECT_TYPE,
  // PR_RESOURCE_FLAGS, PR_MDB_PROVIDER.
  virtual HRESULT GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // A store of the profile by its entry id. A store file that cannot be
  // opened gives MAPI_E_CORRUPT_STORE, MAPI_E_NO_ACCESS, MAPI_E_VERSION or
  // MAPI_E_DISK_ERROR.
  virtual HRESULT OpenMsgStore(ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                               ULONG ulFlags, LPMDB* lppMDB) = 0;
  virtual HRESULT OpenAddressBook(ULONG_PTR ulUIParam, LPCIID lpInterface, ULONG ulFlags, LPADRBOOK* lppAdrBook) = 0;
  virtual HRESULT OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) = 0;
  virtual HRESULT GetStatusTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // Any store, folder or message of the session's stores, or the identity
  // (an IMailUser), by entry id.
  virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                            ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                  ULONG ulFlags, ULONG* lpulResult) = 0;
  virtual HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                         ULONG* lpulConnection) = 0;
  virtual HRESULT Unadvise(ULONG ulConnection) = 0;
  virtual HRESULT MessageOptions(ULONG_PTR ulUIParam, ULONG ulFlags, LPSTR lpszAdrType, LPMESSAGE lpMessage) = 0;
  virtual HRESULT QueryDefaultMessageOpt(LPSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues,
                                         LPSPropValue* lppOptions) = 0;
  virtual HRESULT EnumAdrTypes(ULONG ulFlags, ULONG* lpcAdrTypes, LPSTR** lpppszAdrTypes) = 0;
  // The entry id of the user's identity (a MAPI buffer), to open with OpenEntry.
  virtual HRESULT QueryIdentity(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  // Ends the session; objects already opened stay usable until released.
  virtual HRESULT Logoff(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG ulReserved) = 0;
  virtual HRESULT SetDefaultStore(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  virtual HRESULT AdminServices(ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) = 0;
  virtual HRESULT ShowForm(ULONG_PTR ulUIParam, LPMDB lpMsgStore, LPMAPIFOLDER lpParentFolder, LPCIID lpInterface,
                           ULONG ulMessageToken, LPMESSAGE lpMessageSent, ULONG ulFlags, ULONG ulMessageStatus,
                           ULONG ulMessageFlags, ULONG ulAccess, LPSTR lpszMessageClass) = 0;
  virtual HRESULT PrepareForm(LPCIID lpInterface, LPMESSAGE lpMessage, ULONG* lpulMessageToken) = 0;

 protected:
  ~IMAPISession() = default;
};

// An address entry; the session's identity is one (PR_ENTRYID,
// PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SEARCH_KEY). Read-only.
class IMailUser : public IMAPIProp {
 protected:
  ~IMailUser() = default;
};
