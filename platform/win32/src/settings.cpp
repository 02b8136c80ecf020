// The layer's configuration, read from the environment once, on first use,
// and the programmatic overrides that tests and the host apply on top of it.
// The variables are documented in win32/hosting.h.
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "internal.h"
#include "win32/hosting.h"

namespace win32 {
namespace {

// Two layers answer each lookup of the registry file, code page, box answer and library paths: an
// override stored by a setter, else the value built from the environment. The overrides are
// guarded by settingsMutex, and the getters in detail hold it while they call environmentSettings.
// So nothing reached from environmentSettings may lock settingsMutex, or the lookup would block on
// itself. libraryPath and registryFile take no lock of their own and go through those getters.
struct Settings {
  std::string registryFile;
  UINT codePage = 1252;
  int boxAnswer = IDIGNORE;
  std::map<std::string, std::string> libraries;  // by normalised name
};

// An empty optional means no override, which differs from an override holding an empty value. For
// libraries the same difference lies between a missing key and a key with an empty path.
struct Overrides {
  std::optional<std::string> registryFile;
  std::optional<UINT> codePage;
  std::optional<int> boxAnswer;
  std::map<std::string, std::string> libraries;  // "" = explicitly unmapped
};

std::mutex settingsMutex;
Overrides overrides;

// A variable set to an empty string counts as unset and yields the fallback.
std::string envOr(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string homeDirectory() {
  std::string home = envOr("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// A relative XDG_CONFIG_HOME is ignored in favour of .config under the home directory; with no
// home either, the result is empty.
std::string defaultRegistryFile() {
  std::string config = envOr("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    std::string home = homeDirectory();
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/pnappt/registry.reg";
}

// Directory of this shared library; the default libraries sit beside it.
std::string ownDirectory() {
  Dl_info info{};
  // dladdr names the object file that contains this function's address. A name without a leading
  // slash gives an empty result, and environmentSettings then adds no default libraries.
  if (dladdr(reinterpret_cast<void*>(&ownDirectory), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || path[0] != '/') return {};
  return path.substr(0, slash);
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// "Koldra.dll", "KOLDRA" and "KOLDRA.DLL" are one library.
std::string normaliseLibraryName(const std::string& name) {
  std::string n = trim(name);
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length test keeps a bare ".dll" from shrinking to an empty name. Only one suffix goes, so
  // "a.dll.dll" becomes "A.DLL".
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".DLL") == 0) n.resize(n.size() - 4);
  return n;
}

void parseLibraryMap(const std::string& text, std::map<std::string, std::string>* out) {
  std::size_t start = 0;
  // After the last ';' find returns npos, which min turns into text.size(), so start becomes size
  // + 1 and the loop ends. "a.dll=/x/a.so;b=c" maps A to /x/a.so, then reports B because "c" is
  // not absolute.
  while (start <= text.size()) {
    const auto end = std::min(text.find(';', start), text.size());
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = normaliseLibraryName(entry.substr(0, eq));
    const std::string path = trim(entry.substr(eq + 1));
    if (name.empty()) continue;
    if (path.empty() || path[0] != '/') {
      std::fprintf(stderr, "win32: PNAPPT_LIBRARY_MAP: %s needs an absolute path; entry ignored\n",
                   name.c_str());
      continue;
    }
    (*out)[name] = path;
  }
}

int parseBoxAnswer(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "abort") return IDABORT;
  if (text == "retry") return IDRETRY;
  return IDIGNORE;
}

UINT parseCodePage(const std::string& text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // Trailing characters, zero and values above 65535 fall back to 1252: "65001" gives 65001,
  // "437x" gives 1252.
  if (text.empty() || *end != '\0' || v == 0 || v > 65535) return 1252;
  return static_cast<UINT>(v);
}

const Settings& environmentSettings() {
  static const Settings settings = [] {
    Settings s;
    s.registryFile = envOr("PNAPPT_REGISTRY", defaultRegistryFile());
    s.codePage = parseCodePage(envOr("PNAPPT_CODEPAGE"));
    s.boxAnswer = parseBoxAnswer(envOr("PNAPPT_BOX_ANSWER", "ignore"));
    const std::string dir = ownDirectory();
    if (!dir.empty()) {
      s.libraries["KOLDRA"] = dir + "/libkoldra.so";
      s.libraries["MAPI32"] = dir + "/libmapi32.so";
    }
    // Parsed last so that an entry for KOLDRA or MAPI32 replaces the default path set above.
    parseLibraryMap(envOr("PNAPPT_LIBRARY_MAP"), &s.libraries);
    return s;
  }();
  return settings;
}

}  // namespace

void setLibraryMapping(const std::string& name, const std::string& path) {
  const std::string key = normaliseLibraryName(name);
  if (key.empty()) return;
  std::lock_guard lock(settingsMutex);
  // A path that is not absolute is stored as empty, which hides the environment's mapping;
  // resetLibraryMapping uncovers it again.
  overrides.libraries[key] = (!path.empty() && path[0] == '/') ? path : std::string();
}

void resetLibraryMapping(const std::string& name) {
  std::lock_guard lock(settingsMutex);
  overrides.libraries.erase(normaliseLibraryName(name));
}

std::string libraryPath(const std::string& name) {
  const std::string trimmed = trim(name);
  // An absolute path bypasses the map and is returned without a check that the file exists.
  if (!trimmed.empty() && trimmed[0] == '/') return trimmed;
  return detail::mappedLibrary(trimmed);
}

void setRegistryFile(std::optional<std::string> path) {
  std::lock_guard lock(settingsMutex);
  overrides.registryFile = std::move(path);
}

std::string registryFile() { return detail::registryFilePath(); }

void setAnsiCodePage(std::optional<UINT> codePage) {
  std::lock_guard lock(settingsMutex);
  overrides.codePage = codePage;
}

void setDefaultBoxAnswer(std::optional<int> answer) {
  std::lock_guard lock(settingsMutex);
  overrides.boxAnswer = answer;
}

namespace detail {

std::string registryFilePath() {
  std::lock_guard lock(settingsMutex);
  return overrides.registryFile ? *overrides.registryFile : environmentSettings().registryFile;
}

UINT ansiCodePage() {
  std::lock_guard lock(settingsMutex);
  return overrides.codePage ? *overrides.codePage : environmentSettings().codePage;
}

int abortRetryIgnoreAnswer() {
  std::lock_guard lock(settingsMutex);
  return overrides.boxAnswer ? *overrides.boxAnswer : environmentSettings().boxAnswer;
}

std::string mappedLibrary(const std::string& name) {
  const std::string key = normaliseLibraryName(name);
  std::lock_guard lock(settingsMutex);
  // An override ends the search even when its path is empty; that is how a default library gets
  // unmapped.
  if (auto it = overrides.libraries.find(key); it != overrides.libraries.end()) return it->second;
  const auto& libs = environmentSettings().libraries;
  if (auto it = libs.find(key); it != libs.end()) return it->second;
  return {};
}

}  // namespace detail
}  // namespace win32
