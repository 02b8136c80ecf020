// Libraries by Windows name through the library map of the settings.
// An HMODULE is the dlopen handle, accepted back only while this layer holds
// a reference to it, so a foreign or freed module is refused instead of being
// handed to dlsym.
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "internal.h"
#include "win32/hosting.h"

namespace {

std::mutex modulesMutex;
std::map<void*, unsigned> modules;  // dlopen handle -> references taken here

bool known(HMODULE h) { return modules.count(reinterpret_cast<void*>(h)) != 0; }

}  // namespace

extern "C" {

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = win32::libraryPath(lpLibFileName);
  if (path.empty() || path[0] != '/') {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lock(modulesMutex);
  ++modules[handle];
  return reinterpret_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::lock_guard lock(modulesMutex);
  if (!known(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Lookups by ordinal (a "name" below 0x10000) have no counterpart here.
  if (reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(reinterpret_cast<void*>(hModule), lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  std::lock_guard lock(modulesMutex);
  const auto it = modules.find(reinterpret_cast<void*>(hLibModule));
  if (it == modules.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second == 0) modules.erase(it);
  dlclose(reinterpret_cast<void*>(hLibModule));
  return TRUE;
}

}  // extern "C"
