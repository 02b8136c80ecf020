// The tests' own host of PNAppt.fae (see testhost.h).
#include "testhost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "mapi/holders.h"
#include "mapi/profile.h"
#include "qvutil/qvmemw32.h"
#include "testkoldra.h"
#include "win32/hosting.h"

namespace testhost {

namespace {

// The module's callbacks carry no pointer to a host, so they find the live TestHost here. A
// TestHost method calls an entry point, the module calls back into the functions below, and these
// pass the data to members that the method or the test then reads. The constructor sets the
// pointer before it loads the module and the destructor clears it last. A second host would take
// over the callbacks of the first, and destroying either would leave both without any.
TestHost* gHost = nullptr;

void recordReport(const ErrorReport* report, void*) {
  if (gHost) gHost->record(report);
}

std::int16_t PNAPPT_CALL onMapEntry(const void* descriptorPublic) {
  if (gHost) gHost->mapEntry(descriptorPublic);
  return 0;
}

std::int16_t PNAPPT_CALL onSink(const FieldValue* value) {
  if (gHost) gHost->sinkValue(value);
  return 0;
}

// With no live host the answer is kHostNoField, the same as for a record that has no matching
// field.
std::int16_t PNAPPT_CALL onSource(FieldValue** answer, std::int16_t index, std::int16_t sub, std::int16_t) {
  return gHost ? gHost->sourceValue(answer, index, sub) : kHostNoField;
}

// F is deduced from the Entries member, so each symbol is cast to the declared type of its entry
// point. ADD_FAILURE does not stop the test, so one run names every missing export; the pointer of
// a missing one becomes null and must not be called.
template <typename F>
void resolve(void* module, const char* name, F& out) {
  void* symbol = dlsym(module, name);
  if (!symbol) ADD_FAILURE() << "PNAppt.fae lacks the export " << name;
  out = reinterpret_cast<F>(symbol);
}

// ---- The HostStoreHelper over MAPI ----

MapiStoreHelper* helperOf(HostStoreHelper* self) { return reinterpret_cast<MapiStoreHelper*>(self); }

// The new message exists only in memory until helperSaveItem calls SaveChanges on it. The counter
// rises before the arguments are checked, so refused calls count too.
HRESULT W32_CALL helperCreateMessage(HostStoreHelper* self, IMAPIFolder* folder, ULONG, const char* messageClass,
                                     IMessage** out, ULONG) {
  ++helperOf(self)->createCalls;
  if (!folder || !out) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = folder->CreateMessage(nullptr, 0, out); FAILED(hr)) return hr;
  SPropValue cls{};
  cls.ulPropTag = PR_MESSAGE_CLASS;
  cls.Value.lpszA = const_cast<char*>(messageClass);
  return (*out)->SetProps(1, &cls, nullptr);
}

HRESULT W32_CALL helperSaveItem(HostStoreHelper* self, IMAPIFolder*, IMessage* item, ULONG, SRow*, ULONG) {
  ++helperOf(self)->saveCalls;
  return item ? item->SaveChanges(0) : MAPI_E_INVALID_PARAMETER;
}

// Declared ahead because helperDefaultFolderId needs it and the definition stands after allRows.
IMsgStore* openDefaultStore(IMAPISession* session);

// The caller gets a pointer into the helper itself, not a copy. It stays usable after the return,
// but the next successful call overwrites the same SBinary.
HRESULT W32_CALL helperDefaultFolderId(HostStoreHelper* self, ULONG kind, SBinary** out) {
  MapiStoreHelper* helper = helperOf(self);
  ++helper->folderIdCalls;
  if (kind != kHostFolderDeletedItems || !out) return MAPI_E_NO_SUPPORT;
  mapi::Ref<IMsgStore> store(openDefaultStore(helper->session));
  if (!store) return MAPI_E_NOT_FOUND;
  mapi::Buffer<SPropValue> value;
  HRESULT hr = HrGetOneProp(store.get(), PR_IPM_WASTEBASKET_ENTRYID, value.put());
  if (SUCCEEDED(hr)) {
    // The property buffer is freed when this function returns, so the bytes are copied out first.
    // The count and pointer are set again after each assign, because the vector may have moved its
    // storage.
    helper->wastebasketBytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    helper->wastebasket.cb = static_cast<ULONG>(helper->wastebasketBytes.size());
    helper->wastebasket.lpb = helper->wastebasketBytes.data();
    *out = &helper->wastebasket;
  }
  return hr;
}

// The initializer goes by position: the empty braces clear the first member, and the three
// functions follow in the order of slots 7, 8 and 9. The table is static because every helper
// keeps a pointer to it.
const HostStoreHelperOps kHelperOps = {
    {}, helperCreateMessage, helperSaveItem, helperDefaultFolderId,
};

// Rows of a table with these columns; empty when a call fails.
mapi::RowSet allRows(IMAPITable* table, std::initializer_list<ULONG> columns) {
  // There is room for four tags and no check, so callers must not pass more than four columns.
  SizedSPropTagArray<4> tags{};
  tags.cValues = 0;
  for (ULONG c : columns) tags.aulPropTag[tags.cValues++] = c;
  mapi::RowSet rows;
  // The row limit is the largest signed 32-bit number, which asks for the whole table in one call.
  // After a failure the set is reset, so callers need to test only whether it is empty.
  if (FAILED(table->SetColumns(tags.get(), 0)) || FAILED(table->QueryRows(0x7FFFFFFF, 0, rows.put()))) rows.reset();
  return rows;
}

// The caller owns the returned store and must release it; null means that no default store could
// be opened. If opening one row's store fails, the pointer stays null and the loop goes on to the
// next row.
IMsgStore* openDefaultStore(IMAPISession* session) {
  mapi::Ref<IMAPITable> table;
  if (!session || FAILED(session->GetMsgStoresTable(0, table.put()))) return nullptr;
  mapi::RowSet rows = allRows(table.get(), {PR_ENTRYID, PR_DEFAULT_STORE});
  IMsgStore* store = nullptr;
  if (rows) {
    for (ULONG i = 0; i < rows->cRows && !store; ++i) {
      const SPropValue* props = rows->aRow[i].lpProps;
      // Columns come back in the order they were asked for, so props[0] is the entry id. MAPI puts
      // an error tag in place of a property the row lacks, so the tag is compared before the value
      // is read.
      if (props[1].ulPropTag == PR_DEFAULT_STORE && props[1].Value.b)
        session->OpenMsgStore(0, props[0].Value.bin.cb, reinterpret_cast<ENTRYID*>(props[0].Value.bin.lpb), nullptr,
                              MDB_WRITE, &store);
    }
  }
  return store;
}

// Looks only at direct children and compares names exactly, including case. The first match that
// opens is returned, and the caller owns it.
IMAPIFolder* openChild(IMAPIFolder* parent, const std::string& name) {
  mapi::Ref<IMAPITable> table;
  if (FAILED(parent->GetHierarchyTable(0, table.put()))) return nullptr;
  mapi::RowSet rows = allRows(table.get(), {PR_ENTRYID, PR_DISPLAY_NAME});
  IMAPIFolder* child = nullptr;
  for (ULONG i = 0; rows && i < rows->cRows && !child; ++i) {
    const SPropValue* props = rows->aRow[i].lpProps;
    if (props[1].ulPropTag == PR_DISPLAY_NAME && name == props[1].Value.lpszA) {
      ULONG type = 0;
      parent->OpenEntry(props[0].Value.bin.cb, reinterpret_cast<ENTRYID*>(props[0].Value.bin.lpb), nullptr,
                        MAPI_MODIFY, &type, reinterpret_cast<IUnknown**>(&child));
    }
  }
  return child;
}

}  // namespace

HostField textField(std::int16_t index, const std::string& text) {
  HostField f{index, 0, std::vector<std::uint8_t>(text.begin(), text.end())};
  // The terminator is part of the length that putRecord passes on: "abc" gives 4 bytes and an
  // empty text gives 1.
  f.bytes.push_back(0);
  return f;
}

// ---- TempProfile ----

TempProfile::TempProfile() {
  // A random number in the directory name keeps test processes that run at the same time out of
  // each other's profiles.
  std::random_device random;
  dir_ = std::filesystem::temp_directory_path() / ("pnappt-host-" + std::to_string(random()));
  std::filesystem::create_directories(dir_);
  // The directory must be set before the default profile is created, or the profile would not go
  // into the temporary directory.
  mapi::SetProfileDirectory(dir_);
  EXPECT_EQ(mapi::CreateDefaultProfile(), S_OK);
}

TempProfile::~TempProfile() {
  mapi::SetProfileDirectory(std::nullopt);
  std::error_code ignored;
  // The overload with an error code is used so that a failed removal cannot throw out of the
  // destructor.
  std::filesystem::remove_all(dir_, ignored);
}

// ---- TestHost ----

TestHost::TestHost(const std::string& modulePath) {
  gHost = this;
  // The library mapping, the recorder and the box handler are in place before dlopen, so reports
  // and boxes raised while the module loads are already caught.
  win32::setLibraryMapping("KOLDRA.DLL", PNAPPT_TESTKOLDRA_PATH);
  testKoldraSetRecorder(recordReport, nullptr);
  win32::setMessageBoxHandler(
      [](const char* text, const char* caption, UINT type) { return gHost ? gHost->box(text, caption, type) : IDOK; });

  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a test, and
  // RTLD_LOCAL keeps the module's symbols out of the lookups of libraries loaded later.
  module_ = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    ADD_FAILURE() << "cannot load " << modulePath << ": " << dlerror();
    // Leaves all entry points null and the settings handle unset; the destructor copes with that,
    // and tests can ask loaded().
    return;
  }
  resolve(module_, "GETFORMATSFAE", fae_.getFormatList);
  resolve(module_, "INITIALIZEFAE", fae_.initialize);
  resolve(module_, "GETFORMATDESCFAE", fae_.getFormatDesc);
  resolve(module_, "GETDEFAULTFILEFAE", fae_.getDefaultFile);
  resolve(module_, "RECOGNIZEFAE", fae_.recognizeFile);
  resolve(module_, "OPENFILEFAE", fae_.openFile);
  resolve(module_, "OPENFILEMAPFAE", fae_.openFileForMap);
  resolve(module_, "GETMAPINFOFAE", fae_.getMapInfo);
  resolve(module_, "PUTMAPINFOFAE", fae_.putMapInfo);
  resolve(module_, "GETRECORDFAE", fae_.getRecord);
  resolve(module_, "PUTRECORDFAE", fae_.putRecord);
  resolve(module_, "CLOSEFILEFAE", fae_.closeFile);
  resolve(module_, "TERMINATEFAE", fae_.terminate);
  resolve(module_, "ABORTFAE", fae_.abort);

  // The host's settings block, in the memory manager's block format.
  instance_.settingsHandle = qvAlloc(static_cast<std::int32_t>(sizeof(HostSettings)));
  void* settings = qvLock(instance_.settingsHandle);
  // All settings start as zero, so the module sees no store helper until useStoreHelper puts one
  // in.
  std::memset(settings, 0, sizeof(HostSettings));
  qvUnlock(instance_.settingsHandle);
}

TestHost::~TestHost() {
  // The module goes first, while its settings block, the recorder and the box handler still exist,
  // so code that runs during unloading can still use them.
  if (module_) dlclose(module_);
  if (instance_.settingsHandle) qvFree(instance_.settingsHandle);
  testKoldraSetRecorder(nullptr, nullptr);
  win32::setMessageBoxHandler({});
  gHost = nullptr;
}

HostSettings& TestHost::settings() {
  // The converter keeps the block locked between initializeFAE and
  // terminateFAE; a lock of its own here keeps the address valid either way.
  auto* settings = static_cast<HostSettings*>(qvLock(instance_.settingsHandle));
  qvUnlock(instance_.settingsHandle);
  return *settings;
}

// There is a single spec, so each call overwrites the one before. The text is copied into a member
// because the spec holds only a raw pointer, which must outlive the caller's string.
FileSpec* TestHost::spec(const std::string& folderText, IMAPISession* session) {
  folderText_ = folderText;
  std::memset(&spec_, 0, sizeof spec_);
  spec_.session = session;
  spec_.folderText = folderText_.data();
  return &spec_;
}

std::int16_t TestHost::initialize(IMAPISession* session, std::int16_t a, std::int16_t b) {
  return fae_.initialize(&instance_, spec("", session), a, b);
}

std::int16_t TestHost::terminate() { return fae_.terminate(&instance_); }

// The spec has a null session here and in openFileForMap; only initialize and recognize pass a
// session on.
std::int16_t TestHost::openFile(const std::string& folder) { return fae_.openFile(&instance_, spec(folder), nullptr); }

std::int16_t TestHost::openFileForMap(const std::string& folder) {
  return fae_.openFileForMap(&instance_, spec(folder));
}

// Replaces whatever spec the caller put in the request; the other request fields go through as the
// caller set them.
std::int16_t TestHost::recognize(const std::string& folder, RecognizeRequest* request, IMAPISession* session) {
  request->spec = spec(folder, session);
  return fae_.recognizeFile(&instance_, request);
}

std::int16_t TestHost::closeFile() { return fae_.closeFile(&instance_, nullptr, nullptr); }

std::vector<std::vector<std::uint8_t>> TestHost::mapInfo(MapInfo* info, std::int16_t* result) {
  mapEntries_.clear();
  const std::int16_t r = fae_.getMapInfo(&instance_, onMapEntry, info);
  if (result) *result = r;
  // The move hands the entries to the caller, and the clear at the start of the next call makes
  // the vector's state certain again.
  return std::move(mapEntries_);
}

std::int16_t TestHost::putMapInfo(std::int16_t importMode) {
  MapInfo info{};
  info.importMode = importMode;
  return fae_.putMapInfo(&instance_, nullptr, &info);
}

std::int16_t TestHost::getRecord(std::int16_t requestType, std::int16_t recordNumber, std::vector<Value>* values,
                                 std::int16_t* progress) {
  RecordRequest request{};
  request.sink = onSink;
  request.requestType = requestType;
  request.recordNumber = recordNumber;
  // Starts at -1 so that a test can tell a progress value the module wrote from a field it left
  // alone.
  request.progress = -1;
  std::vector<Value> scratch;
  // sinkValue appends to this target while the call runs. A caller that passes null still gets a
  // working sink, whose values are dropped with scratch. The pointer is cleared afterwards because
  // the target may not outlive the call.
  sink_ = values ? values : &scratch;
  const std::int16_t r = fae_.getRecord(&instance_, &request);
  sink_ = nullptr;
  if (progress) *progress = request.progress;
  return r;
}

// The record is copied into members so that the pointers in recordValues_ stay valid throughout
// the call. The vectors get their full size before any address is taken, since later growth would
// move the elements that sourceValue hands out.
std::int16_t TestHost::putRecord(const std::vector<HostField>& record) {
  record_ = record;
  recordValues_.assign(record_.size(), FieldValue{});
  returned_.assign(record_.size(), false);
  for (std::size_t i = 0; i < record_.size(); ++i) {
    FieldValue& v = recordValues_[i];
    v.index = record_[i].index;
    v.sub = record_[i].sub;
    v.present = 1;
    v.length = static_cast<std::int32_t>(record_[i].bytes.size());
    v.data = record_[i].bytes.data();
  }
  return fae_.putRecord(&instance_, onSource);
}

void TestHost::clearRecords() {
  reports_.clear();
  boxes_.clear();
}

// The helper keeps the raw session pointer without adding a reference, so the session must outlive
// its use. A second call destroys the earlier helper, restarts the counters at zero and points the
// settings at the new one.
MapiStoreHelper* TestHost::useStoreHelper(IMAPISession* session) {
  helper_ = std::make_unique<MapiStoreHelper>();
  helper_->base.ops = &kHelperOps;
  helper_->session = session;
  settings().storeHelper = &helper_->base;
  return helper_.get();
}

void TestHost::record(const ErrorReport* r) {
  reports_.push_back(Report{r->kind, r->code, r->form, r->severity, r->detail, r->extra1, r->extra2, r->extra3,
                            r->sourceFile ? r->sourceFile : "", r->sourceLine});
}

int TestHost::box(const char* text, const char* caption, UINT type) {
  boxes_.push_back(Box{text ? text : "", caption ? caption : "", type});
  // Zero means that no answer was set. The type is then masked, so icon and default-button flags
  // do not hide an Abort/Retry/Ignore box.
  if (boxAnswer_) return boxAnswer_;
  return (type & MB_TYPEMASK) == MB_ABORTRETRYIGNORE ? IDIGNORE : IDOK;
}

void TestHost::mapEntry(const void* descriptorPublic) {
  const auto* p = static_cast<const std::uint8_t*>(descriptorPublic);
  // Copies a fixed kFieldPublicSize bytes, so the descriptor must be at least that long.
  mapEntries_.emplace_back(p, p + kFieldPublicSize);
}

void TestHost::sinkValue(const FieldValue* value) {
  Value v;
  std::memcpy(static_cast<void*>(&v.header), value, sizeof *value);
  // The module's data pointer is not kept beyond the callback; the content goes into bytes. Null
  // data or a length of zero or less leaves bytes empty, while the header still shows the length
  // received.
  v.header.data = nullptr;
  if (value->data && value->length > 0) {
    const auto* p = static_cast<const std::uint8_t*>(value->data);
    v.bytes.assign(p, p + value->length);
  }
  if (sink_) sink_->push_back(std::move(v));
}

std::int16_t TestHost::sourceValue(FieldValue** answer, std::int16_t index, std::int16_t sub) {
  for (std::size_t i = 0; i < record_.size(); ++i) {
    // Index 0 means "the next field not yet given", any other index asks for one field by index
    // and sub. With fields 5, 7 and 9, asking for 7 and then three times for 0 gives 7, 5, 9 and
    // kHostNoField. A direct request ignores returned_, so it can be repeated.
    const bool wanted = index == 0 ? !returned_[i] : (record_[i].index == index && record_[i].sub == sub);
    if (!wanted) continue;
    returned_[i] = true;  // the index-0 iteration does not repeat fields already asked for
    *answer = &recordValues_[i];
    return kHostFieldOk;
  }
  return kHostNoField;
}

// ---- MAPI conveniences ----

IMAPISession* openHostSession() {
  IMAPISession* session = nullptr;
  EXPECT_EQ(mapi::OpenSession("", &session), S_OK);
  return session;
}

IMAPIFolder* openFolderByPath(IMAPISession* session, const std::vector<std::string>& components) {
  mapi::Ref<IMAPIFolder> folder;
  {
    mapi::Ref<IMsgStore> store(openDefaultStore(session));
    if (!store) return nullptr;
    mapi::Buffer<SPropValue> subtree;
    if (SUCCEEDED(HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, subtree.put()))) {
      ULONG type = 0;
      store->OpenEntry(subtree->Value.bin.cb, reinterpret_cast<ENTRYID*>(subtree->Value.bin.lpb), nullptr,
                       MAPI_MODIFY, &type, folder.putAs<IUnknown>());
    }
  }
  for (const std::string& name : components) {
    if (!folder) break;
    // openChild runs before reset releases the parent, so the parent is still alive while its
    // child is opened. A missing component makes the reference null, which ends the loop and
    // becomes the result.
    folder.reset(openChild(folder.get(), name));
  }
  return folder.release();
}

std::string entryIdHex(IMAPIFolder* folder) {
  mapi::Buffer<SPropValue> id;
  if (FAILED(HrGetOneProp(folder, PR_ENTRYID, id.put()))) return "";
  // HexFromBin writes two digits per byte and a terminating NUL, so a 24-byte id needs 49
  // characters; pop_back then drops the NUL and leaves 48.
  std::string hex(2 * id->Value.bin.cb + 1, '\0');
  HexFromBin(id->Value.bin.lpb, static_cast<int>(id->Value.bin.cb), hex.data());
  hex.pop_back();
  return hex;
}

IMAPIFolder* createFolder(IMAPIFolder* parent, const std::string& name, const std::string& containerClass) {
  IMAPIFolder* folder = nullptr;
  // The flags are 0, without OPEN_IF_EXISTS, so under MAPI's rules a name already in use is an
  // error and gives null here.
  if (FAILED(parent->CreateFolder(FOLDER_GENERIC, const_cast<char*>(name.c_str()), nullptr, nullptr, 0, &folder)))
    return nullptr;
  if (!containerClass.empty()) {
    SPropValue cls{};
    cls.ulPropTag = PR_CONTAINER_CLASS;
    cls.Value.lpszA = const_cast<char*>(containerClass.c_str());
    folder->SetProps(1, &cls, nullptr);
  }
  return folder;
}

}  // namespace testhost
