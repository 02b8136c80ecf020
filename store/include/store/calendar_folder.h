// The calendar folder that the host names as its "file": the opened message store, the
// folder, its contents table restricted to the folder's own message class, and the
// folder into which deleted items are moved. The entry points make one per open file;
// export walks the table with FetchItem, import creates, matches and deletes items, and
// the named properties of the field map are resolved against the folder's store.
// Every failing MAPI call is thrown as CPNError {HRESULT, 350} (store/cpn_error.h).
//
// Ownership: a CalendarFolder owns store, folder, deletedItemsFolder and contentsTable
// (one MAPI reference each); contentsFolder is an alias of folder. Close() writes the
// folder ordinal back and releases them; destroying the object releases whatever it
// still holds (without writing), so an object whose opening threw is simply destroyed.
// The session and the HostStoreHelper are the caller's and outlive the folder.
#pragma once

#include <cstdint>

#include "mapi/interfaces.h"
#include "qvutil/qvmemw32.h"
#include "store/host_helper.h"

// Position codes of CalendarFolder::FetchItem; any value >= 0 is an absolute row.
inline constexpr std::int32_t PositionPrevious = -3;
inline constexpr std::int32_t PositionNext = -2;
inline constexpr std::int32_t PositionLast = -1;

// FetchItem's result when the target row does not exist.
inline constexpr std::int16_t kResultNoRecord = 501;

// Longest folder path that OpenByPath accepts (the path buffer holds it and a NUL).
inline constexpr std::size_t kMaxFolderPath = 255;

// Most rows FindMatchingItems finds, and most values it matches on (the column set
// holds PR_ENTRYID and the values, 255 tags in all).
inline constexpr int kMaxMatches = 255;
inline constexpr int kMaxMatchValues = 254;

// The rows FindMatchingItems found: a count and one copy of each matching row.
// 3064 bytes on a 32-bit target (4 + 255 * 12). Each row's lpProps is a MAPI buffer of
// its own; the caller frees every rows[i].lpProps (i < count), then the block.
struct FoundRows {
  ULONG count;
  SRow rows[kMaxMatches];
};

// Frees what FindMatchingItems handed out: each row's property array and the rows block
// (rows may be null), then found->lpbin (found may be null), leaving found empty.
void FreeFoundItems(ENTRYLIST* found, FoundRows* rows);

class CalendarFolder {
 public:
  // An empty, unopened folder: every object null, currentRow -1, folderOrdinal 1.
  CalendarFolder() = default;
  ~CalendarFolder();
  CalendarFolder(const CalendarFolder&) = delete;
  CalendarFolder& operator=(const CalendarFolder&) = delete;

  // Opens the folder named by path "Store\Folder\Sub..." (empty components from
  // leading, trailing or doubled backslashes are skipped; a path of the store alone
  // gives the root of its folder tree), the deleted-items folder (through the helper's
  // slot 9 when there is one, else the store's wastebasket) and the contents table.
  // Throws CPNError {code, 350}: a component without a matching folder gives
  // MAPI_E_NOT_FOUND; a null session, a null or empty path or a path of more than
  // 255 characters gives MAPI_E_INVALID_PARAMETER (a long path is never cut down to
  // some other folder). Meant for a fresh object; objects already held are released.
  void OpenByPath(IMAPISession* session, const char* path, HostStoreHelper* hostHelper);

  // Opens the folder by its entry identifier through the session and its contents
  // table; no store is opened and the deleted-items folder is left for DeleteItems.
  // Throws CPNError {code, 350}; a null session or identifier gives
  // MAPI_E_INVALID_PARAMETER without touching either.
  void OpenByEntryId(IMAPISession* session, const SBinary* entryId, HostStoreHelper* hostHelper);

  // True when the contents folder and its table are both there.
  bool IsOpen() const { return contentsFolder_ != nullptr && contentsTable_ != nullptr; }

  // The folder whose items are read and written (not an extra reference).
  IMAPIFolder* ContentsFolder() const { return contentsFolder_; }

  // GetProps(tags, 0) on the contents folder: returns 0 (the call's own result is not
  // looked at; the caller frees *values with MAPIFreeBuffer), or -1 with *count 0 and
  // *values null when there is no contents folder.
  int GetFolderProps(SPropTagArray* tags, ULONG* count, SPropValue** values);

  // Writes folderOrdinal back to PR_ORDINAL_MOST (result ignored) and releases the
  // contents table, folder, deleted-items folder and store. Safe to call twice.
  void Close();

  // Positions the contents table (PositionPrevious/Next/Last or an absolute row) and
  // opens the row's item into *item (one reference for the caller). Returns 0, or 501
  // when the target row lies outside the table (currentRow still takes an absolute or
  // last target) or no row came back; *percentDone = target * 100 / rowCount is set
  // whenever the table was read. Throws CPNError on a failing MAPI call.
  std::int16_t FetchItem(std::int32_t position, IMessage** item, std::int16_t* percentDone);

  // Makes a new, unsaved item of messageClassText: through the helper's slot 7 when
  // there is one (which then sets the class), else CreateMessage and PR_MESSAGE_CLASS.
  // Returns 0, or -1 when MAPI warned or the helper failed (*item may still hold an
  // item then). Throws CPNError on a failing MAPI call.
  std::int16_t CreateItem(IMessage** item, const char* messageClassText);

  // Finds the rows whose values equal all (anyOf 0) or any (anyOf nonzero) of the count
  // values in *values, at most 255, in table order. Returns 1 when a row matched, else
  // 0; count 0 (or less) returns 0 touching nothing. On a match *foundRows receives a
  // new FoundRows block and found lists each row's PR_ENTRYID, pointing into the
  // rows' property arrays (found->lpbin is a 255-entry MAPI buffer allocated here).
  // Ownership of everything returned is the caller's (see FoundRows). More than 254
  // values throw CPNError {MAPI_E_INVALID_PARAMETER, 350}. The table keeps the new
  // columns (PR_ENTRYID first). On a throw, nothing allocated here is left behind.
  int FindMatchingItems(SPropValue** values, int count, ENTRYLIST* found, std::int16_t anyOf,
                        FoundRows** foundRows);

  // Moves the listed items to the deleted-items folder, opening it on first use (helper
  // slot 9, else the store's wastebasket). Returns 1. Throws CPNError when the move
  // fails or the folder cannot be opened; a folder opened by identifier without a
  // helper has no store to ask and gives MAPI_E_NOT_FOUND. Items are never deleted
  // outright.
  int DeleteItems(ENTRYLIST* found);

  // Resolves every unresolved property slot of the field map behind fieldMap (size /
  // sizeof(FieldDescriptor) descriptors) with one GetIDsFromNames(MAPI_CREATE) on the
  // contents folder. Only a plain success changes the map; a warning leaves every
  // named slot unresolved. Returns 0; throws CPNError on failure.
  int ResolveNamedProperties(MemHandle fieldMap);

  // State, for the callers that need it and for tests.
  IMsgStore* Store() const { return store_; }
  IMAPIFolder* Folder() const { return folder_; }
  IMAPIFolder* DeletedItemsFolder() const { return deletedItemsFolder_; }
  IMAPITable* ContentsTable() const { return contentsTable_; }
  std::int32_t CurrentRow() const { return currentRow_; }
  std::int32_t RowCount() const { return rowCount_; }
  const char* MessageClass() const { return messageClass_; }
  HostStoreHelper* HostHelper() const { return hostHelper_; }
  std::int32_t FolderOrdinal() const { return folderOrdinal_; }

 private:
  void ReleaseAll();
  void Reset(HostStoreHelper* hostHelper);
  void OpenFolderContents();
  void OpenContents();
  void LoadFolderOrdinal();
  void OpenDeletedItemsFolder();

  IMsgStore* store_ = nullptr;
  IMAPIFolder* folder_ = nullptr;
  IMAPIFolder* contentsFolder_ = nullptr;
  IMAPIFolder* deletedItemsFolder_ = nullptr;
  IMAPITable* contentsTable_ = nullptr;
  std::int32_t currentRow_ = -1;
  std::int32_t rowCount_ = 0;
  char messageClass_[256] = {};
  HostStoreHelper* hostHelper_ = nullptr;
  std::int32_t folderOrdinal_ = 1;
};

// Makes a CalendarFolder from the folder text: without a helper the text is a path
// (OpenByPath); with one it is the folder's entry identifier in hexadecimal
// (OpenByEntryId). Returns 1 with *out the new folder (the caller Closes and deletes
// it), 1 with *out null when the object could not be allocated, 0 with *out null when
// the text does not decode (or a MAPI buffer for it could not be had). A CPNError of
// the opening passes through with *out null and nothing left allocated.
int OpenCalendarFolder(IMAPISession* session, const char* folderText, HostStoreHelper* hostHelper,
                       CalendarFolder** out);
