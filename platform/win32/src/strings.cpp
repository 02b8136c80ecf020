// String tables of modules: registered by id, loaded with LoadStringA.
// An instance token is a small number, never an address, so it cannot be
// mistaken for memory; it identifies the table only.
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "win32/hosting.h"

namespace win32 {
namespace {

// Keeps one id-to-text map per registered module and finds it again by the token that
// registerStringTable returned. Texts are copied at registration, so the caller's array need not
// outlive that call. tablesMutex guards both the maps and the token counter. After
// unregisterStringTable, LoadStringA treats the token as unknown.
std::mutex tablesMutex;
std::map<std::uintptr_t, std::map<UINT, std::string>> tables;
std::uintptr_t nextInstance = 0x10000;
constexpr std::uintptr_t kInstanceStep = 0x10000;

}  // namespace

HINSTANCE registerStringTable(const StringResource* entries, std::size_t count) {
  std::map<UINT, std::string> table;
  // A null array still gets a token, with an empty table. Null texts are skipped, and emplace
  // keeps the first text when an id repeats.
  for (std::size_t i = 0; entries && i < count; ++i)
    if (entries[i].text) table.emplace(entries[i].id, entries[i].text);
  std::lock_guard lock(tablesMutex);
  const std::uintptr_t instance = nextInstance;
  nextInstance += kInstanceStep;
  tables[instance] = std::move(table);
  return reinterpret_cast<HINSTANCE>(instance);
}

void unregisterStringTable(HINSTANCE instance) {
  std::lock_guard lock(tablesMutex);
  tables.erase(reinterpret_cast<std::uintptr_t>(instance));
}

}  // namespace win32

extern "C" int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  using namespace win32;
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held until the copy is done, because text points into the table and unregisterStringTable
  // could erase it meanwhile.
  std::lock_guard lock(tablesMutex);
  const auto table = tables.find(reinterpret_cast<std::uintptr_t>(hInstance));
  const std::string* text = nullptr;
  if (table != tables.end()) {
    if (const auto it = table->second.find(uID); it != table->second.end()) text = &it->second;
  }
  if (!text || text->empty()) {
    lpBuffer[0] = '\0';
    SetLastError(table == tables.end() ? ERROR_INVALID_HANDLE : ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One byte is kept for the terminator: "Hello" with a buffer of 4 copies "Hel" and returns 3.
  const std::size_t n = std::min(text->size(), static_cast<std::size_t>(cchBufferMax - 1));
  std::memcpy(lpBuffer, text->data(), n);
  lpBuffer[n] = '\0';
  return static_cast<int>(n);
}
