// The koldra commands. Each returns the process's exit status (ExitCode) and
// writes its messages to standard error, naming the cause and, where there is
// one, the fix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "koldra/boxes.h"
#include "koldra/conversion.h"

namespace koldra::cli {

enum ExitCode {
  kExitOk = 0,        // everything done
  kExitRefused = 1,   // some records refused (or, for compare, unexpected differences)
  kExitUsage = 2,     // the command line was wrong
  kExitFailed = 3,    // the converter or the store failed
};

// Options that every command accepts, before or after its name.
struct GlobalOptions {
  std::string profileDir;  // empty: the MAPI layer's default
  std::string folderId;    // hex entry id: open through the store helper
  std::string modulePath;  // empty: PNAppt.fae beside libkoldra
  std::string boxAnswer = "ignore";
  bool quiet = false;
  bool noProgress = false;
};

inline constexpr const char* kDefaultFolder = "Personal Folders\\Calendar";

int runFolders(const GlobalOptions& g, bool showIds);
int runFields(const GlobalOptions& g);
int runRecognize(const GlobalOptions& g, const std::string& folder);
int runExport(const GlobalOptions& g, const std::string& folder, const std::string& outFile);
int runImport(const GlobalOptions& g, const std::string& folder, const std::string& inFile, ImportMode mode);
int runList(const GlobalOptions& g, const std::string& folder, const std::string& from, const std::string& to);
int runCompare(const GlobalOptions& g, const std::string& input, const std::string& output);

// Writes "koldra: <message>" to standard error.
void complain(const std::string& message);

}  // namespace koldra::cli
