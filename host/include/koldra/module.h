// A converter module loaded by the conversion manager: the shared object
// opened with dlopen and its fourteen entry points, found by their upper-case
// export names. libkoldra reaches the converter through nothing else. The
// module object owns the dlopen handle and closes it when destroyed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "pnappt/host_records.h"

namespace koldra {

// The entry points of a converter module, each resolved by its upper-case name.
struct EntryPoints {
  decltype(&getFormatListFAE) getFormatList = nullptr;    // GETFORMATSFAE
  decltype(&initializeFAE) initialize = nullptr;          // INITIALIZEFAE
  decltype(&getFormatDescFAE) getFormatDesc = nullptr;    // GETFORMATDESCFAE
  decltype(&getDefaultFileFAE) getDefaultFile = nullptr;  // GETDEFAULTFILEFAE
  decltype(&recognizeFileFAE) recognizeFile = nullptr;    // RECOGNIZEFAE
  decltype(&openFileFAE) openFile = nullptr;              // OPENFILEFAE
  decltype(&openFileForMapFAE) openFileForMap = nullptr;  // OPENFILEMAPFAE
  decltype(&getMapInfoFAE) getMapInfo = nullptr;          // GETMAPINFOFAE
  decltype(&putMapInfoFAE) putMapInfo = nullptr;          // PUTMAPINFOFAE
  decltype(&getRecordFAE) getRecord = nullptr;            // GETRECORDFAE
  decltype(&putRecordFAE) putRecord = nullptr;            // PUTRECORDFAE
  decltype(&closeFileFAE) closeFile = nullptr;            // CLOSEFILEFAE
  decltype(&terminateFAE) terminate = nullptr;            // TERMINATEFAE
  decltype(&abortFAE) abort = nullptr;                    // ABORTFAE
};

class ConverterModule {
 public:
  // Opens the module at path and resolves every entry point. Returns null and
  // puts a message naming the cause (the loader's error, or each missing
  // export) into *error when the file cannot be loaded or lacks an export.
  static std::unique_ptr<ConverterModule> load(const std::filesystem::path& path, std::string* error);

  ~ConverterModule();
  ConverterModule(const ConverterModule&) = delete;
  ConverterModule& operator=(const ConverterModule&) = delete;

  const EntryPoints& entry() const { return entry_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  ConverterModule() = default;
  void* handle_ = nullptr;
  EntryPoints entry_;
  std::filesystem::path path_;
};

// Where the default module is looked for: PNAppt.fae in the directory of
// libkoldra itself (found with dladdr).
std::filesystem::path defaultModulePath();

}  // namespace koldra
