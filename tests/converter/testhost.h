// A small host of the tests' own for PNAppt.fae: it loads the built module
// with dlopen, finds the fourteen entry points by their upper-case names,
// owns the host records (instance record, settings block, file spec, format
// list), answers the callbacks (MapEntryProc, FieldSinkProc, FieldSourceProc
// with the 502 rules), records every error report that reaches ERRORHANDLERKD
// and every message box, and can supply a HostStoreHelper over MAPI. The
// converter, export and import integration tests drive the module only
// through it. One TestHost exists at a time (the callbacks find it globally).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mapi/mapi.h"
#include "pnappt/host_records.h"
#include "win32/win32.h"

namespace testhost {

// One error report as ERRORHANDLERKD received it.
struct Report {
  std::int32_t kind, code, form, severity, detail;
  std::int32_t extra1, extra2, extra3;
  std::string source;
  std::int32_t line;
};

// One message box the module showed.
struct Box {
  std::string text, caption;
  UINT type;
};

// One field value as the host's FieldSinkProc received it (data copied).
struct Value {
  FieldValue header;  // data pointer cleared after copying
  std::vector<std::uint8_t> bytes;
};

// One field of a host record for putRecordFAE.
struct HostField {
  std::int16_t index;
  std::int16_t sub;
  std::vector<std::uint8_t> bytes;
};
// A text field (NUL-terminated, length characters + 1).
HostField textField(std::int16_t index, const std::string& text);

// The module's entry points, resolved by their upper-case names.
struct Entries {
  decltype(&getFormatListFAE) getFormatList;
  decltype(&initializeFAE) initialize;
  decltype(&getFormatDescFAE) getFormatDesc;
  decltype(&getDefaultFileFAE) getDefaultFile;
  decltype(&recognizeFileFAE) recognizeFile;
  decltype(&openFileFAE) openFile;
  decltype(&openFileForMapFAE) openFileForMap;
  decltype(&getMapInfoFAE) getMapInfo;
  decltype(&putMapInfoFAE) putMapInfo;
  decltype(&getRecordFAE) getRecord;
  decltype(&putRecordFAE) putRecord;
  decltype(&closeFileFAE) closeFile;
  decltype(&terminateFAE) terminate;
  decltype(&abortFAE) abort;
};

// A temporary MAPI profile directory with the embedded default profile
// ("Personal Folders" with Calendar, Deleted Items, ...), removed at the end.
class TempProfile {
 public:
  TempProfile();
  ~TempProfile();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A HostStoreHelper over a MAPI session: slot 7 creates a message in the
// folder and sets its class, slot 8 saves the item, slot 9 gives the entry id
// of the default store's deleted-items folder (kind 3). Counts its calls.
struct MapiStoreHelper {
  HostStoreHelper base;  // first member: the converter sees a HostStoreHelper*
  IMAPISession* session = nullptr;
  SBinary wastebasket{};  // kept alive for the converter
  std::vector<std::uint8_t> wastebasketBytes;
  int createCalls = 0, saveCalls = 0, folderIdCalls = 0;
};

class TestHost {
 public:
  // Loads the module (default: the built PNAppt.fae) and installs the report
  // and box recorders. Fails the calling test when an entry point is missing.
  explicit TestHost(const std::string& modulePath = PNAPPT_MODULE_PATH);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  const Entries& fae() const { return fae_; }
  bool loaded() const { return module_ != nullptr; }

  // ---- host records ----
  samINSTDef* instance() { return &instance_; }
  HostSettings& settings();  // the settings block (locked while the host holds it)
  FileSpec* spec(const std::string& folderText, IMAPISession* session = nullptr);

  // ---- the host's calls, in its order ----
  std::int16_t initialize(IMAPISession* session = nullptr, std::int16_t a = 11, std::int16_t b = 22);
  std::int16_t terminate();
  std::int16_t openFile(const std::string& folder);
  std::int16_t openFileForMap(const std::string& folder);
  std::int16_t recognize(const std::string& folder, RecognizeRequest* request, IMAPISession* session = nullptr);
  std::int16_t closeFile();
  // getMapInfoFAE; the descriptors' public parts in delivery order.
  std::vector<std::vector<std::uint8_t>> mapInfo(MapInfo* info, std::int16_t* result = nullptr);
  std::int16_t putMapInfo(std::int16_t importMode);
  // getRecordFAE; the values delivered by this call are appended to values.
  std::int16_t getRecord(std::int16_t requestType, std::int16_t recordNumber, std::vector<Value>* values,
                         std::int16_t* progress = nullptr);
  // putRecordFAE with this record behind the FieldSourceProc.
  std::int16_t putRecord(const std::vector<HostField>& record);

  // ---- what reached the host ----
  const std::vector<Report>& reports() const { return reports_; }
  const std::vector<Box>& boxes() const { return boxes_; }
  void clearRecords();
  // Answer of every later box (default IDOK, IDIGNORE for Abort/Retry/Ignore).
  void setBoxAnswer(int answer) { boxAnswer_ = answer; }

  // ---- a HostStoreHelper over MAPI, placed in the settings block ----
  MapiStoreHelper* useStoreHelper(IMAPISession* session);

  // Called by the callbacks.
  void record(const ErrorReport* report);
  int box(const char* text, const char* caption, UINT type);
  void mapEntry(const void* descriptorPublic);
  void sinkValue(const FieldValue* value);
  std::int16_t sourceValue(FieldValue** answer, std::int16_t index, std::int16_t sub);

 private:
  void* module_ = nullptr;
  Entries fae_{};
  samINSTDef instance_{};
  FileSpec spec_{};
  std::string folderText_;
  std::vector<Report> reports_;
  std::vector<Box> boxes_;
  int boxAnswer_ = 0;
  std::vector<std::vector<std::uint8_t>> mapEntries_;
  std::vector<Value>* sink_ = nullptr;
  std::vector<HostField> record_;
  std::vector<FieldValue> recordValues_;
  std::vector<bool> returned_;
  std::unique_ptr<MapiStoreHelper> helper_;
};

// ---- MAPI conveniences for fixtures (through the tests' own session) ----

// Logs on to the default profile of the profile directory in use.
IMAPISession* openHostSession();
// Opens a folder of the default store by path components below the IPM
// subtree ({} = the subtree root); null when a component is missing.
IMAPIFolder* openFolderByPath(IMAPISession* session, const std::vector<std::string>& components);
// The folder's PR_ENTRYID as upper-case hexadecimal text.
std::string entryIdHex(IMAPIFolder* folder);
// Creates a sub-folder (generic, with the given container class, "" for none).
IMAPIFolder* createFolder(IMAPIFolder* parent, const std::string& name, const std::string& containerClass);

}  // namespace testhost
