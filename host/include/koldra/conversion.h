// One conversion with a converter module: libkoldra's driver of the entry
// points. A Conversion loads the module, owns the host records and the
// handle-memory blocks that the converter reads (samINSTDef, HostSettings,
// FileSpec, FormatList, MapInfo, RecognizeRequest, RecordRequest), calls the
// entry points in the host's order and answers the converter's callbacks
// (MapEntryProc, FieldSinkProc, FieldSourceProc). The callbacks carry no
// context, so one Conversion is active per process at a time.
//
// Order: start() (initializeFAE), then any of formats()/recognize(), or one
// folder at a time: openExport() + nextAppointment() until kEnd, or
// openImport() + putAppointment() per appointment; close(); the destructor
// calls terminateFAE.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "koldra/module.h"
#include "koldra/records.h"


namespace koldra {

class MapiStoreHelper;

// The outcome of a step: 0 with an empty message, or the converter's result
// code (or a host code below) with a message that names the cause.
struct Status {
  int code = 0;
  std::string message;
  bool ok() const { return code == 0; }
};

// Host result codes beside the converter's.
inline constexpr int kHostModuleFailed = 1001;   // the module could not be loaded
inline constexpr int kHostSessionFailed = 1002;  // the host's own MAPI session could not be had

// Import modes as putMapInfoFAE takes them.
enum class ImportMode : std::int16_t { kAdd = 0, kReplace = 1, kSkip = 3 };

struct ConversionOptions {
  std::filesystem::path modulePath;  // empty: defaultModulePath()
  // The folder is named by its entry id (hex) and opened through the host's
  // HostStoreHelper over a session of the host's own.
  bool folderById = false;
};

// One entry of the format list (getFormatListFAE).
struct FormatInfo {
  std::string creator;  // four characters, e.g. "QRVN"
  std::string type;     // e.g. "Ves "
  std::uint32_t one = 0, thirtyFive = 0;
  std::string name;
};

class Conversion {
 public:
  // Loads the module and calls initializeFAE. Returns null with *status
  // naming the cause when the module cannot be loaded or the host's session
  // (folderById) cannot be opened.
  static std::unique_ptr<Conversion> start(const ConversionOptions& options, Status* status);
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  const EntryPoints& entry() const { return module_->entry(); }

  // The format list, the description and the default folder text.
  std::vector<FormatInfo> formats();
  std::string description(Status* status);

  // recognizeFileFAE on the folder; *recognised tells the answer.
  Status recognize(const std::string& folder, bool* recognised, std::string* formatCode);

  // openFileForMapFAE and getMapInfoFAE: the field map without opening the folder.
  Status readFieldMap(const std::string& folder);

  // openFileFAE and getMapInfoFAE: the folder for export.
  Status openExport(const std::string& folder);
  enum class Next { kAppointment, kEnd, kFailed };
  // The next appointment, its exception entries gathered over as many
  // getRecordFAE calls as it takes. *progress gets the request's progress.
  Next nextAppointment(Appointment* out, int* progress, Status* status);

  // openFileFAE, getMapInfoFAE and putMapInfoFAE with the mode.
  Status openImport(const std::string& folder, ImportMode mode);
  // The appointment over one putRecordFAE per host record: the series (or
  // single) record, one per exception entry, then the end entry of a series
  // whose pattern announces entries. Stops at the first failing call.
  Status putAppointment(const Appointment& appointment);

  // closeFileFAE.
  Status close();

  const FieldMap& fieldMap() const { return map_; }

 private:
  Conversion() = default;
  Status openFolder(const std::string& folder);
  Status callMapInfo();
  Status putRecord(const std::vector<FieldData>& fields);
  FileSpec* spec(const std::string& folder);

  std::unique_ptr<ConverterModule> module_;
  samINSTDef instance_{};
  MemHandle settingsBlock_ = nullptr;
  FileSpec fileSpec_{};
  std::vector<char> folderText_;
  FieldMap map_;
  IMAPISession* session_ = nullptr;  // the host's own (folderById), else null
  std::unique_ptr<MapiStoreHelper> helper_;
  bool initialised_ = false;
  bool firstRequest_ = true;
  std::optional<Appointment> pending_;  // export: an appointment whose entries may follow
  std::deque<Appointment> ready_;       // export: complete appointments not yet handed out
  bool ended_ = false;                  // export: getRecordFAE answered 501
};

}  // namespace koldra
