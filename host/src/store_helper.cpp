// HostStoreHelper over MAPI.
#include "koldra/store_helper.h"

#include "mapi/holders.h"
#include "mapi/mapi.h"

namespace koldra {

// Offers message creation, saving and the wastebasket's entry ID through a table of static
// functions over a MAPI session. The helper holds its own session reference from constructor to
// destructor. attachFolder goes from a folder to its message store and caches the wastebasket ID,
// without which defaultFolderId finds nothing. Callbacks that need state cast the base pointer
// they receive back to this class.
const HostStoreHelperOps MapiStoreHelper::kOps = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    &MapiStoreHelper::createMessage,
    &MapiStoreHelper::saveItem,
    &MapiStoreHelper::defaultFolderId,
};

MapiStoreHelper::MapiStoreHelper(IMAPISession* session) : HostStoreHelper{&kOps}, session_(session) {
  if (session_ != nullptr) session_->AddRef();
}

MapiStoreHelper::~MapiStoreHelper() {
  if (session_ != nullptr) session_->Release();
}

namespace {

// One binary property of an object, copied out; MAPI_E_NOT_FOUND when absent.
HRESULT readBinary(IMAPIProp* object, ULONG tag, std::vector<std::uint8_t>* out) {
  mapi::Buffer<SPropValue> value;
  const HRESULT hr = HrGetOneProp(object, tag, value.put());
  if (FAILED(hr)) return hr;
  // The bin member of the union is meaningful only for PT_BINARY, so the returned tag is checked
  // before the bytes are copied.
  if (PROP_TYPE(value->ulPropTag) != PT_BINARY) return MAPI_E_NOT_FOUND;
  out->assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  return S_OK;
}

}  // namespace

HRESULT MapiStoreHelper::attachFolder(const std::vector<std::uint8_t>& id) {
  if (session_ == nullptr) return MAPI_E_INVALID_PARAMETER;
  ULONG type = 0;
  mapi::Ref<IUnknown> unknown;
  HRESULT hr = session_->OpenEntry(static_cast<ULONG>(id.size()),
                                   reinterpret_cast<LPENTRYID>(const_cast<std::uint8_t*>(id.data())), nullptr, 0,
                                   &type, unknown.put());
  if (FAILED(hr)) return hr;
  std::vector<std::uint8_t> storeId;
  // Only a folder is asked for its store's entry ID; an object of another type ends the call with
  // MAPI_E_INVALID_ENTRYID.
  hr = type == MAPI_FOLDER ? readBinary(static_cast<IMAPIProp*>(unknown.get()), PR_STORE_ENTRYID, &storeId)
                           : MAPI_E_INVALID_ENTRYID;
  unknown.reset();
  if (FAILED(hr)) return hr;
  mapi::Ref<IMsgStore> store;
  hr = session_->OpenMsgStore(0, static_cast<ULONG>(storeId.size()), reinterpret_cast<LPENTRYID>(storeId.data()),
                              nullptr, MDB_WRITE | MDB_NO_DIALOG, store.put());
  if (FAILED(hr)) return hr;
  hr = readBinary(store.get(), PR_IPM_WASTEBASKET_ENTRYID, &wastebasket_);
  store.reset();
  if (FAILED(hr)) return hr;
  // The SBinary points into the vector's own buffer, so it must be set again after each
  // assignment. A failed call returns earlier and leaves the previous ID and its SBinary as they
  // were.
  wastebasketBinary_.cb = static_cast<ULONG>(wastebasket_.size());
  wastebasketBinary_.lpb = wastebasket_.data();
  return S_OK;
}

HRESULT W32_CALL MapiStoreHelper::createMessage(HostStoreHelper*, IMAPIFolder* folder, ULONG flags,
                                                const char* messageClass, IMessage** out, ULONG) {
  if (folder == nullptr || out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // The holder owns the new message until release() hands it to the caller. If setting the class
  // fails, the caller's pointer stays null.
  mapi::Ref<IMessage> message;
  HRESULT hr = folder->CreateMessage(nullptr, flags, message.put());
  if (FAILED(hr)) return hr;
  if (messageClass != nullptr) {
    SPropValue cls{};
    cls.ulPropTag = PR_MESSAGE_CLASS;
    cls.Value.lpszA = const_cast<char*>(messageClass);
    hr = HrSetOneProp(message.get(), &cls);
    if (FAILED(hr)) return hr;
  }
  *out = message.release();
  return S_OK;
}

HRESULT W32_CALL MapiStoreHelper::saveItem(HostStoreHelper* self, IMAPIFolder*, IMessage* item, ULONG, SRow*,
                                           ULONG) {
  if (item == nullptr) return MAPI_E_INVALID_PARAMETER;
  // The converter has already written every value of the row to the item.
  const HRESULT hr = item->SaveChanges(0);
  // Only a successful save is counted, and self is not used otherwise.
  if (SUCCEEDED(hr)) ++static_cast<MapiStoreHelper*>(self)->saved_;
  return hr;
}

// The caller receives a pointer to a member, not a copy: it must not free it, nor use it after the
// helper is gone. Folder kinds other than deleted items give MAPI_E_NOT_FOUND.
HRESULT W32_CALL MapiStoreHelper::defaultFolderId(HostStoreHelper* self, ULONG folderKind, SBinary** out) {
  auto* helper = static_cast<MapiStoreHelper*>(self);
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (folderKind != kHostFolderDeletedItems || helper->wastebasket_.empty()) return MAPI_E_NOT_FOUND;
  *out = &helper->wastebasketBinary_;
  return S_OK;
}

}  // namespace koldra
