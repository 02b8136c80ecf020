// Opening and closing the calendar folder: the store and folder by path or entry
// identifier, the deleted-items folder, the contents table restricted to the folder's
// own message class, and the folder ordinal kept in PR_ORDINAL_MOST.
#include "store/calendar_folder.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "mapi/mapi.h"
#include "mapi_ptr.h"
#include "store/cpn_error.h"

using mapi::Buffer;
using mapi::Ref;
using mapi::RowSet;

namespace {

// The message class whose items a folder of the container class holds; the contents
// table of any other folder is left unrestricted. Exact, case-sensitive comparison.
struct ClassRestriction {
  const char* containerClass;
  const char* messageClass;
};
constexpr ClassRestriction kClassRestrictions[] = {
    {"IPF.Appointment", "IPM.Appointment"},
    {"IPF.Contact", "IPM.Contact"},
    {"IPF.Task", "IPM.Task"},
    {"IPF.StickyNote", "IPM.StickyNote"},
};

const char* messageClassFor(const char* containerClass) {
  for (const ClassRestriction& r : kClassRestrictions) {
    if (std::strcmp(r.containerClass, containerClass) == 0) return r.messageClass;
  }
  return nullptr;
}

// An 8-bit text property restriction "tag = text".
struct TextEquals {
  SPropValue value{};
  SRestriction restriction{};
  TextEquals(ULONG tag, const char* text) {
    value.ulPropTag = tag;
    value.Value.lpszA = const_cast<char*>(text);
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = tag;
    restriction.res.resProperty.lpProp = &value;
  }
};

void setNameColumns(IMAPITable* table) {
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  checkMapi(table->SetColumns(columns.get(), 0));
}

// The entry identifier in the first column of a one-row set; MAPI_E_NOT_FOUND when the
// set has no row or the column holds no identifier.
const SBinary& firstColumnEntryId(const RowSet& rows) {
  if (rows.get() == nullptr || rows->cRows < 1 || rows->aRow[0].cValues < 1 ||
      rows->aRow[0].lpProps == nullptr ||
      PROP_TYPE(rows->aRow[0].lpProps[0].ulPropTag) != PT_BINARY)
    throwMapi(MAPI_E_NOT_FOUND);
  return rows->aRow[0].lpProps[0].Value.bin;
}

// Reads the first row of table whose PR_DISPLAY_NAME equals name; the row set returned
// owns the row's PR_ENTRYID. FindRow finding nothing throws its MAPI_E_NOT_FOUND.
RowSet findRowByName(IMAPITable* table, const char* name) {
  setNameColumns(table);
  TextEquals byName(PR_DISPLAY_NAME, name);
  checkMapi(table->FindRow(&byName.restriction, BOOKMARK_BEGINNING, 0));
  RowSet rows;
  checkMapi(table->QueryRows(1, 0, rows.put()));
  firstColumnEntryId(rows);
  return rows;
}

// One binary property of an object, held in *holder; the property missing (an error
// value) throws its error code.
const SBinary& binaryProp(IMAPIProp* object, ULONG tag, Buffer<SPropValue>& holder) {
  SizedSPropTagArray<1> tags{1, {tag}};
  ULONG count = 0;
  checkMapi(object->GetProps(tags.get(), 0, &count, holder.put()));
  SPropValue* v = holder.get();
  if (v == nullptr || count < 1) throwMapi(MAPI_E_NOT_FOUND);
  if (v->ulPropTag != tag) throwMapi(PROP_TYPE(v->ulPropTag) == PT_ERROR ? v->Value.err : MAPI_E_NOT_FOUND);
  return v->Value.bin;
}

// The folder behind an opened object; anything else is released and refused, so an
// identifier of a message or store is never used as a folder.
IMAPIFolder* asFolder(ULONG objType, IUnknown* unk) {
  if (unk == nullptr) throwMapi(MAPI_E_NOT_FOUND);
  if (objType != MAPI_FOLDER) {
    unk->Release();
    throwMapi(MAPI_E_INVALID_ENTRYID);
  }
  return static_cast<IMAPIFolder*>(unk);
}

// Opens the folder with this identifier through opener (a session, store or folder)
// with MAPI_MODIFY.
template <class Opener>
IMAPIFolder* openFolder(Opener* opener, const SBinary& id) {
  ULONG objType = 0;
  IUnknown* unk = nullptr;
  checkMapi(opener->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_MODIFY,
                              &objType, &unk));
  return asFolder(objType, unk);
}

// Splits the path at backslashes into its non-empty components, in place.
int splitPath(char* buffer, char* components[], int most) {
  int n = 0;
  char* p = buffer;
  while (*p != '\0' && n < most) {
    while (*p == '\\') ++p;
    if (*p == '\0') break;
    components[n++] = p;
    while (*p != '\0' && *p != '\\') ++p;
    if (*p == '\\') *p++ = '\0';
  }
  return n;
}

}  // namespace

CalendarFolder::~CalendarFolder() { ReleaseAll(); }

void CalendarFolder::ReleaseAll() {
  auto drop = [](auto*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
  };
  drop(contentsTable_);
  drop(folder_);
  contentsFolder_ = nullptr;  // an alias of folder_
  drop(deletedItemsFolder_);
  drop(store_);
}

// The state of a folder about to be opened: nothing held, no row read, ordinal 1.
void CalendarFolder::Reset(HostStoreHelper* hostHelper) {
  ReleaseAll();
  currentRow_ = -1;
  rowCount_ = 0;
  folderOrdinal_ = 1;
  hostHelper_ = hostHelper;
}

// The last steps of both openings: the restricted contents table, the folder
// ordinal and the row count that FetchItem works with.
void CalendarFolder::OpenFolderContents() {
  OpenContents();
  LoadFolderOrdinal();
  ULONG rows = 0;
  checkMapi(contentsTable_->GetRowCount(0, &rows));
  rowCount_ = std::int32_t(rows);
}

void CalendarFolder::OpenByPath(IMAPISession* session, const char* path,
                                HostStoreHelper* hostHelper) {
  Reset(hostHelper);
  if (session == nullptr || path == nullptr) throwMapi(MAPI_E_INVALID_PARAMETER);
  // A path that does not fit the buffer is refused: cutting it would name another folder.
  if (std::strlen(path) > kMaxFolderPath) throwMapi(MAPI_E_INVALID_PARAMETER);

  char buffer[kMaxFolderPath + 1];
  std::strcpy(buffer, path);
  char* components[kMaxFolderPath / 2 + 1];
  const int count = splitPath(buffer, components, int(std::size(components)));
  if (count == 0) throwMapi(MAPI_E_INVALID_PARAMETER);

  // The first component names the store.
  {
    Ref<IMAPITable> stores;
    checkMapi(session->GetMsgStoresTable(0, stores.put()));
    RowSet row = findRowByName(stores.get(), components[0]);
    const SBinary& storeId = firstColumnEntryId(row);
    checkMapi(session->OpenMsgStore(0, storeId.cb, reinterpret_cast<LPENTRYID>(storeId.lpb),
                                    nullptr, MDB_WRITE | MAPI_DEFERRED_ERRORS, &store_));
    if (store_ == nullptr) throwMapi(MAPI_E_NOT_FOUND);
  }
  {
    Buffer<SPropValue> subtree;
    folder_ = openFolder(store_, binaryProp(store_, PR_IPM_SUBTREE_ENTRYID, subtree));
  }
  // Each further component is a sub-folder of the one before.
  for (int i = 1; i < count; ++i) {
    Ref<IMAPITable> hierarchy;
    checkMapi(folder_->GetHierarchyTable(MAPI_DEFERRED_ERRORS, hierarchy.put()));
    RowSet row = findRowByName(hierarchy.get(), components[i]);
    IMAPIFolder* child = openFolder(folder_, firstColumnEntryId(row));
    folder_->Release();
    folder_ = child;
  }
  OpenDeletedItemsFolder();
  OpenFolderContents();
}

void CalendarFolder::OpenByEntryId(IMAPISession* session, const SBinary* entryId,
                                   HostStoreHelper* hostHelper) {
  Reset(hostHelper);
  if (session == nullptr || entryId == nullptr) throwMapi(MAPI_E_INVALID_PARAMETER);
  folder_ = openFolder(session, *entryId);
  OpenFolderContents();
}

void CalendarFolder::OpenDeletedItemsFolder() {
  if (hostHelper_ != nullptr) {
    SBinary* id = nullptr;
    const HRESULT hr = hostDefaultFolderId(hostHelper_, kHostFolderDeletedItems, &id);
    if (hr != S_OK) throwMapi(hr);
    if (id == nullptr || folder_ == nullptr) throwMapi(MAPI_E_NOT_FOUND);
    deletedItemsFolder_ = openFolder(folder_, *id);  // the SBinary stays the host's
    return;
  }
  // A folder opened by identifier has no store of ours to ask.
  if (store_ == nullptr) throwMapi(MAPI_E_NOT_FOUND);
  Buffer<SPropValue> wastebasket;
  deletedItemsFolder_ =
      openFolder(store_, binaryProp(store_, PR_IPM_WASTEBASKET_ENTRYID, wastebasket));
}

void CalendarFolder::OpenContents() {
  contentsFolder_ = folder_;
  // A warning from GetContentsTable does not stop the opening.
  checkMapi(contentsFolder_->GetContentsTable(0, &contentsTable_));
  if (contentsTable_ == nullptr) throwMapi(MAPI_E_NOT_FOUND);
  setNameColumns(contentsTable_);

  SizedSPropTagArray<1> tags{1, {PR_CONTAINER_CLASS}};
  ULONG count = 0;
  Buffer<SPropValue> containerClass;
  checkMapi(contentsFolder_->GetProps(tags.get(), 0, &count, containerClass.put()));
  // A folder without a container class (an error value) is read unrestricted, as is
  // one of a class not in the table.
  const SPropValue* v = containerClass.get();
  if (v == nullptr || count < 1 || v->ulPropTag != PR_CONTAINER_CLASS || v->Value.lpszA == nullptr)
    return;
  const char* messageClass = messageClassFor(v->Value.lpszA);
  if (messageClass == nullptr) return;
  TextEquals byClass(PR_MESSAGE_CLASS, messageClass);
  contentsTable_->Restrict(&byClass.restriction, 0);  // result ignored
}

void CalendarFolder::LoadFolderOrdinal() {
  SizedSPropTagArray<1> tags{1, {PR_ORDINAL_MOST}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  GetFolderProps(tags.get(), &count, &values);
  Buffer<SPropValue> owner(values);
  folderOrdinal_ = (values != nullptr && count >= 1 && values[0].ulPropTag == PR_ORDINAL_MOST)
                       ? values[0].Value.l
                       : 1;
}

int CalendarFolder::GetFolderProps(SPropTagArray* tags, ULONG* count, SPropValue** values) {
  if (contentsFolder_ == nullptr) {
    *count = 0;
    *values = nullptr;
    return -1;
  }
  *count = 0;
  *values = nullptr;
  contentsFolder_->GetProps(tags, 0, count, values);  // result deliberately not used
  return 0;
}

void CalendarFolder::Close() {
  if (contentsFolder_ != nullptr) {
    SPropValue ordinal{};
    ordinal.ulPropTag = PR_ORDINAL_MOST;
    ordinal.Value.l = folderOrdinal_;
    contentsFolder_->SetProps(1, &ordinal, nullptr);  // result ignored
  }
  ReleaseAll();
}

int OpenCalendarFolder(IMAPISession* session, const char* folderText, HostStoreHelper* hostHelper,
                       CalendarFolder** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (hostHelper == nullptr) {
    std::unique_ptr<CalendarFolder> folder(new (std::nothrow) CalendarFolder);
    if (!folder) return 1;
    folder->OpenByPath(session, folderText, nullptr);
    *out = folder.release();
    return 1;
  }

  // With a helper the text is the folder's entry identifier in hexadecimal.
  if (folderText == nullptr) return 0;
  const std::size_t length = std::strlen(folderText);
  if (length < 2) return 0;  // no identifier is empty
  void* block = nullptr;
  if (MAPIAllocateBuffer(sizeof(SBinary), &block) != S_OK || block == nullptr) return 0;
  Buffer<SBinary> entryId(static_cast<SBinary*>(block));
  entryId->cb = ULONG(length / 2);
  void* bytes = nullptr;
  if (MAPIAllocateMore(entryId->cb, entryId.get(), &bytes) != S_OK || bytes == nullptr) return 0;
  entryId->lpb = static_cast<LPBYTE>(bytes);
  if (!FBinFromHex(const_cast<LPSTR>(folderText), entryId->lpb)) return 0;

  std::unique_ptr<CalendarFolder> folder(new (std::nothrow) CalendarFolder);
  if (!folder) return 1;
  folder->OpenByEntryId(session, entryId.get(), hostHelper);
  *out = folder.release();
  return 1;
}
