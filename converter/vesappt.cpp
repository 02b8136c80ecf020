// The converter's fourteen entry points, as the host calls them (lifecycle in
// pnappt/host_records.h). Every entry point except putMapInfoFAE and abortFAE
// runs its steps in the common frame (src/entry_frame.h): a thrown CPNError
// becomes a class-3 report with source "VESAPPT" and the entry point's line,
// and its result code. The record traffic itself is in src/traffic.cpp.
//
// Safe refusals where the host's protocol leaves a gap (each 350 with a
// report, unless said otherwise):
//   no InstanceState                       MAPI_E_NOT_INITIALIZED
//   a null record where one is needed      MAPI_E_INVALID_PARAMETER
//   a folder text over 255 characters      MAPI_E_INVALID_PARAMETER (never cut)
//   no session (the logon failed)          MAPI_E_LOGON_FAILED; openFileFAE shows
//                                          the not-found box and returns -43,
//                                          recognizeFileFAE answers 405
//   putRecordFAE without an open folder    MAPI_E_INVALID_OBJECT
#include <algorithm>
#include <cstring>
#include <memory>

#include "mapi/holders.h"
#include "mapi/mapi.h"
#include "pnappt/host_records.h"
#include "qvutil/qvmemw32.h"
#include "resources/strings.h"
#include "src/entry_frame.h"
#include "src/exports.h"
#include "src/field_map.h"
#include "src/format.h"
#include "src/instance_state.h"
#include "src/session.h"
#include "src/traffic.h"
#include "store/calendar_folder.h"
#include "store/cpn_error.h"
#include "store/field_descriptor.h"

using namespace converter;

namespace {

// The folder-not-found box.
constexpr char kNotFoundText[] = "Could Not Find Requested Folder";
constexpr char kNotFoundCaption[] = "Quorvane Error";

// The recognition property of this converter's folders: PT_CLSID at id
// 0x6840 whose GUID starts with this 32-bit word.
constexpr ULONG kRecognitionTag = 0x68400048;
constexpr std::uint32_t kRecognitionWord = 0x00067802;

// The MapInfo values written by getMapInfoFAE.
constexpr std::int16_t kMapInfoWord6 = 255;
constexpr std::int16_t kMapInfoWord14 = 7;
constexpr std::int16_t kMapInfoWord16 = 1;

InstanceState& requireInstance() {
  InstanceState* state = currentInstance();
  if (!state) refuseNoInstance();
  return *state;
}

template <typename T>
T& requireArg(T* p) {
  if (!p) refuseBadArgument();
  return *p;
}

void requireSession(const InstanceState& state) {
  if (!state.session) throwMapi(MAPI_E_LOGON_FAILED);
}

bool folderTextTooLong(const char* text) { return std::strlen(text) > kFolderTextLimit; }

// Closes and destroys a CalendarFolder (Close writes the folder ordinal back).
struct FolderCloser {
  void operator()(CalendarFolder* folder) const {
    folder->Close();
    delete folder;
  }
};
using OwnedFolder = std::unique_ptr<CalendarFolder, FolderCloser>;

// Closes the open folder, if any. A record still pending is released with
// it, undelivered and unsaved: it works on the folder's items.
void closeFolder(InstanceState& state) {
  releasePendingRecord(state);
  OwnedFolder(state.folder);
  state.folder = nullptr;
}

// Opens the folder that text names into state.folder. Returns false (nothing
// kept) when no folder could be made or it is not open. Throws CPNError.
bool openFolder(InstanceState& state, const char* text) {
  CalendarFolder* made = nullptr;
  OpenCalendarFolder(state.session, text, storeHelperOf(state), &made);
  OwnedFolder folder(made);
  if (!folder || !folder->IsOpen()) return false;
  state.folder = folder.release();
  return true;
}

void buildMapOrThrow(InstanceState& state) {
  if (!buildFieldMap(&state.fieldMap, &state.fieldCount, resources::moduleInstance()))
    throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
}

// The identity values, in the order the import path expects them.
SizedSPropTagArray<5> identityTags() {
  return {5, {PR_ENTRYID, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SEARCH_KEY}};
}

// Reads the logged-on user's identity into state.identityProps (replacing
// an earlier one). Throws CPNError on a failing call.
void readIdentity(InstanceState& state) {
  ULONG cbEntryId = 0;
  mapi::Buffer<ENTRYID> entryId;
  checkMapi(state.session->QueryIdentity(&cbEntryId, entryId.put()));

  ULONG objectType = 0;
  mapi::Ref<IUnknown> object;
  checkMapi(state.session->OpenEntry(cbEntryId, entryId.get(), nullptr, 0, &objectType, object.put()));

  mapi::Ref<IMAPIProp> prop;
  checkMapi(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(prop.put())));

  auto tags = identityTags();
  ULONG count = 0;
  SPropValue* values = nullptr;
  checkMapi(prop->GetProps(tags.get(), 0, &count, &values));
  MAPIFreeBuffer(state.identityProps);
  state.identityProps = values;
}

// The recognition check on an open folder.
bool carriesRecognitionProperty(CalendarFolder& folder) {
  SizedSPropTagArray<1> tags{1, {kRecognitionTag}};
  ULONG count = 0;
  mapi::Buffer<SPropValue> values;
  folder.GetFolderProps(tags.get(), &count, values.put());
  if (!values || count < 1 || values.get()[0].ulPropTag != kRecognitionTag) return false;
  const GUID* guid = values.get()[0].Value.lpguid;
  if (!guid) return false;
  std::uint32_t firstWord;
  std::memcpy(&firstWord, guid, sizeof firstWord);
  return firstWord == kRecognitionWord;
}

// A session of recognizeFileFAE's own, closed when the check ends.
struct OwnSession {
  IMAPISession* session = nullptr;
  ~OwnSession() { CloseSession(session); }
};

std::int16_t recognize(RecognizeRequest& request, HostStoreHelper* helper) {
  FileSpec* spec = request.spec;
  if (!spec || !spec->folderText || folderTextTooLong(spec->folderText)) return kFaeNotRecognised;
  OwnSession own;
  IMAPISession* session = spec->session;
  if (!session) {
    OpenSession(&own.session);
    session = own.session;
  }
  if (!session) return kFaeNotRecognised;  // the logon failed: no folder can be made

  // A construction that throws leaves nothing to close: plain delete.
  auto building = std::make_unique<CalendarFolder>();
  building->OpenByPath(session, spec->folderText, helper);
  OwnedFolder folder(building.release());
  if (!folder->IsOpen() || !carriesRecognitionProperty(*folder)) return kFaeNotRecognised;
  request.formatCode = kTypeCode;
  request.recognised = 1;
  return kFaeOk;
}

std::int16_t folderNotFound() {
  MessageBoxA(nullptr, kNotFoundText, kNotFoundCaption, MB_OK);
  return kFaeFolderNotFound;
}

// Everything termination releases, in order: identity, folder (all MAPI
// objects before the session), pending record, session, settings lock,
// field map, the state itself. The settings are unlocked through the handle
// they were locked from, which is the instance record's.
void terminate() {
  InstanceState* state = currentInstance();
  if (!state) return;
  MAPIFreeBuffer(state->identityProps);
  state->identityProps = nullptr;
  closeFolder(*state);
  if (state->ownsSession == 1) CloseSession(state->session);
  state->session = nullptr;
  if (state->settings) qvUnlock(state->settingsHandle);
  state->settings = nullptr;
  if (state->fieldMap) qvFree(state->fieldMap);
  state->fieldMap = nullptr;
  state->fieldCount = 0;
  setCurrentInstance(nullptr);
  freeInstance(state);
}

}  // namespace

extern "C" {

std::int16_t PNAPPT_CALL getFormatListFAE(HostArg, HostArg, MemHandle* formatList) {
  return runGuarded(kLineGetFormatList, [&] {
    MemHandle& list = requireArg(formatList);
    if (!list) refuseBadArgument();
    const FormatEntry entry = makeFormatEntry();
    MemHandle grown = qvAppend(&entry, list, static_cast<std::int32_t>(sizeof entry));
    // A refused append leaves the host's list as it was; say so instead of 0.
    if (!grown) throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
    list = grown;
    return kFaeOk;
  });
}

std::int16_t PNAPPT_CALL initializeFAE(samINSTDef* instance, FileSpec* spec, std::int16_t hostValueA,
                                       std::int16_t hostValueB) {
  return runGuarded(kLineInitialize, [&] {
    // Everything that can fail comes before the host's blocks are touched.
    InstanceState* state = allocateInstance();
    // An instance left from an earlier initializeFAE is released first, as
    // termination would, rather than lost with its session and folder.
    if (state) terminate();
    if (!state) throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
    state->ownsSession = 1;
    state->fieldMap = qvAlloc(0);
    if (!state->fieldMap) {
      freeInstance(state);
      throwMapi(MAPI_E_NOT_ENOUGH_MEMORY);
    }

    IMAPISession* session = nullptr;
    if (spec && spec->session) {
      session = spec->session;
      state->ownsSession = 0;
    } else {
      OpenSession(&session);  // a failed logon leaves the session null
      state->ownsSession = 1;
    }
    if (instance && instance->settingsHandle) {
      state->settingsHandle = instance->settingsHandle;
      state->settings = static_cast<HostSettings*>(qvLock(instance->settingsHandle));
    }
    state->timeZone = readMachineTimeZone();
    state->identityProps = nullptr;
    state->session = session;
    if (state->settings) {
      state->settings->hostValueA = hostValueA;
      state->settings->hostValueB = hostValueB;
    }
    setCurrentInstance(state);
    return kFaeOk;
  });
}

std::int16_t PNAPPT_CALL getFormatDescFAE(HostArg, HostArg, char* text, HostArg) {
  return runGuarded(kLineGetFormatDesc, [&] {
    return copyFormatDescription(&requireArg(text), resources::moduleInstance());
  });
}

std::int16_t PNAPPT_CALL getDefaultFileFAE(HostArg, HostArg, HostArg, HostArg, char* text, HostArg) {
  return runGuarded(kLineGetDefaultFile, [&] {
    requireArg(text) = '\0';
    return kFaeOk;
  });
}

std::int16_t PNAPPT_CALL recognizeFileFAE(HostArg, RecognizeRequest* request) {
  return runGuarded(kLineRecognizeFile, [&] {
    if (!request) return kFaeNotRecognised;
    const InstanceState* state = currentInstance();
    return recognize(*request, state ? storeHelperOf(*state) : nullptr);
  });
}

std::int16_t PNAPPT_CALL openFileFAE(HostArg, FileSpec* spec, HostArg) {
  return runGuarded(kLineOpenFile, [&] {
    InstanceState& state = requireInstance();
    const FileSpec& file = requireArg(spec);
    // A folder opened earlier is closed first: the map is rebuilt unresolved below.
    closeFolder(state);
    if (!state.session || !file.folderText) return folderNotFound();
    if (!openFolder(state, file.folderText)) return folderNotFound();
    buildMapOrThrow(state);
    const std::int16_t result = static_cast<std::int16_t>(state.folder->ResolveNamedProperties(state.fieldMap));
    readIdentity(state);
    return result;
  });
}

std::int16_t PNAPPT_CALL openFileForMapFAE(HostArg, FileSpec* spec) {
  return runGuarded(kLineOpenFileForMap, [&] {
    InstanceState& state = requireInstance();
    const FileSpec& file = requireArg(spec);
    const char* text = file.folderText ? file.folderText : "";
    if (folderTextTooLong(text)) refuseBadArgument();
    // The next getRecordFAE opens this folder and resolves the new map for it.
    closeFolder(state);
    std::memset(state.folderText, 0, sizeof state.folderText);
    std::memcpy(state.folderText, text, std::strlen(text));
    buildMapOrThrow(state);
    return kFaeOk;
  });
}

std::int16_t PNAPPT_CALL getMapInfoFAE(HostArg, MapEntryProc entry, MapInfo* info) {
  return runGuarded(kLineGetMapInfo, [&] {
    InstanceState& state = requireInstance();
    MapInfo& map = requireArg(info);
    map.word2 = 0;
    map.word4 = 0;
    map.word6 = kMapInfoWord6;
    map.word8 = 0;
    map.word10 = 0;
    map.word14 = kMapInfoWord14;
    map.word16 = kMapInfoWord16;
    map.word18 = 0;
    if (!entry || !state.fieldMap || state.fieldCount <= 0) return kFaeOk;
    // Block payloads are only 4-byte aligned: descriptors are read as bytes.
    const auto* descriptors = static_cast<const std::uint8_t*>(qvLock(state.fieldMap));
    if (!descriptors) return kFaeOk;
    const std::int32_t held = qvSize(state.fieldMap) / static_cast<std::int32_t>(sizeof(FieldDescriptor));
    const std::int32_t count = std::min<std::int32_t>(state.fieldCount, held);
    for (std::int32_t i = 0; i < count; ++i) {
      FieldPublicPart view;
      std::memcpy(view.data(), descriptors + i * sizeof(FieldDescriptor), view.size());
      entry(view.data());
    }
    qvUnlock(state.fieldMap);
    return kFaeOk;
  });
}

std::int16_t PNAPPT_CALL putMapInfoFAE(HostArg, HostArg, MapInfo* info) {
  // No frame: nothing here throws. Without a state, settings or record there
  // is nowhere to keep the mode; that is not a success.
  InstanceState* state = currentInstance();
  if (!state || !state->settings || !info) return kFaeMapiFailed;
  state->settings->importMode = info->importMode;
  return kFaeOk;
}

std::int16_t PNAPPT_CALL getRecordFAE(HostArg, RecordRequest* request) {
  return runGuarded(kLineGetRecord, [&] {
    InstanceState& state = requireInstance();
    RecordRequest& req = requireArg(request);
    if (!state.folder) {
      requireSession(state);
      if (!openFolder(state, state.folderText)) {
        req.progress = 100;
        return kFaeNoRecord;
      }
      if (int resolved = state.folder->ResolveNamedProperties(state.fieldMap); resolved != 0)
        return static_cast<std::int16_t>(resolved);
    }
    return exportNext(state, req, positionOf(req.requestType, req.recordNumber));
  });
}

std::int16_t PNAPPT_CALL putRecordFAE(samINSTDef*, FieldSourceProc source) {
  return runGuarded(kLinePutRecord, [&] {
    InstanceState& state = requireInstance();
    if (!state.folder) throwMapi(MAPI_E_INVALID_OBJECT);
    if (!source) refuseBadArgument();
    return importNext(state, source);
  });
}

std::int16_t PNAPPT_CALL closeFileFAE(HostArg, HostArg, HostArg) {
  return runGuarded(kLineCloseFile, [&] {
    closeFolder(requireInstance());
    return kFaeOk;
  });
}

// The settings are unlocked through the handle kept at initialisation.
std::int16_t PNAPPT_CALL terminateFAE(samINSTDef*) {
  return runGuarded(kLineTerminate, [&] {
    terminate();
    return kFaeOk;
  });
}

std::int16_t PNAPPT_CALL abortFAE(samINSTDef* instance) { return terminateFAE(instance); }

}  // extern "C"

// The upper-case export names of the host's table.
PNAPPT_EXPORT_ALIAS(GETFORMATSFAE, getFormatListFAE)
PNAPPT_EXPORT_ALIAS(INITIALIZEFAE, initializeFAE)
PNAPPT_EXPORT_ALIAS(GETFORMATDESCFAE, getFormatDescFAE)
PNAPPT_EXPORT_ALIAS(GETDEFAULTFILEFAE, getDefaultFileFAE)
PNAPPT_EXPORT_ALIAS(RECOGNIZEFAE, recognizeFileFAE)
PNAPPT_EXPORT_ALIAS(OPENFILEFAE, openFileFAE)
PNAPPT_EXPORT_ALIAS(OPENFILEMAPFAE, openFileForMapFAE)
PNAPPT_EXPORT_ALIAS(GETMAPINFOFAE, getMapInfoFAE)
PNAPPT_EXPORT_ALIAS(PUTMAPINFOFAE, putMapInfoFAE)
PNAPPT_EXPORT_ALIAS(GETRECORDFAE, getRecordFAE)
PNAPPT_EXPORT_ALIAS(PUTRECORDFAE, putRecordFAE)
PNAPPT_EXPORT_ALIAS(CLOSEFILEFAE, closeFileFAE)
PNAPPT_EXPORT_ALIAS(TERMINATEFAE, terminateFAE)
PNAPPT_EXPORT_ALIAS(ABORTFAE, abortFAE)
