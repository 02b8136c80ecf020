// Placeholder bodies so that dependants link while the layer is written.
#include "win32/hosting.h"
#include "win32/win32.h"

namespace {
// Defines Win32 entry points and hosting functions that return fixed results and do no work. Only
// the last error is real state, kept per thread by SetLastError and GetLastError; the other
// functions leave it alone, so a failure result here brings no new error code. memory.cpp,
// library.cpp, registry.cpp, settings.cpp and strings.cpp define some of the same functions, so
// linking this file's object together with theirs gives duplicate definitions.
thread_local DWORD lastError = 0;
}

extern "C" {
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD e) { lastError = e; }
HGLOBAL GlobalAlloc(UINT, SIZE_T) { return nullptr; }
LPVOID GlobalLock(HGLOBAL) { return nullptr; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }
HGLOBAL GlobalReAlloc(HGLOBAL, SIZE_T, UINT) { return nullptr; }
// Handing the handle back signals failure, since GlobalFree returns null on success.
HGLOBAL GlobalFree(HGLOBAL h) { return h; }
SIZE_T GlobalSize(HGLOBAL) { return 0; }
UINT GlobalFlags(HGLOBAL) { return GMEM_INVALID_HANDLE; }
BOOL SystemTimeToFileTime(const SYSTEMTIME*, LPFILETIME) { return FALSE; }
BOOL FileTimeToSystemTime(const FILETIME*, LPSYSTEMTIME) { return FALSE; }
// The time functions write nothing, so the caller's structure keeps its earlier contents.
void GetSystemTimeAsFileTime(LPFILETIME) {}
void GetSystemTime(LPSYSTEMTIME) {}
void GetLocalTime(LPSYSTEMTIME) {}
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION) { return TIME_ZONE_ID_INVALID; }
// Registry functions report through their return value, not the last error; the result key is not
// written here.
LSTATUS RegOpenKeyExA(HKEY, LPCSTR, DWORD, REGSAM, PHKEY) { return ERROR_FILE_NOT_FOUND; }
LSTATUS RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) { return ERROR_INVALID_HANDLE; }
LSTATUS RegCloseKey(HKEY) { return ERROR_INVALID_HANDLE; }
int LoadStringA(HINSTANCE, UINT, LPSTR, int) { return 0; }
int MultiByteToWideChar(UINT, DWORD, LPCCH, int, LPWSTR, int) { return 0; }
int WideCharToMultiByte(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL) { return 0; }
UINT GetACP() { return 1252; }
BOOL IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }
BOOL IsDBCSLeadByte(BYTE) { return FALSE; }
// Answers at once, without showing anything or looking at the requested buttons.
int MessageBoxA(HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }
void DebugBreak() {}
HMODULE LoadLibraryA(LPCSTR) { return nullptr; }
FARPROC GetProcAddress(HMODULE, LPCSTR) { return nullptr; }
BOOL FreeLibrary(HMODULE) { return FALSE; }
}

namespace win32 {
void setMessageBoxHandler(MessageBoxHandler) {}
void setDebugBreakHandler(std::function<void()>) {}
// The token is non-null, so a caller's null test passes, while LoadStringA above still returns 0
// for it.
HINSTANCE registerStringTable(const StringResource*, std::size_t) { return reinterpret_cast<HINSTANCE>(1); }
void unregisterStringTable(HINSTANCE) {}
void setClock(std::optional<FILETIME>) {}
void setClockSource(ClockSource) {}
void setTimeZone(std::optional<std::string>) {}
bool timeZoneFromPosixRule(const std::string&, TIME_ZONE_INFORMATION*) { return false; }
bool timeZoneFromName(const std::string&, TIME_ZONE_INFORMATION*) { return false; }
void setLibraryMapping(const std::string&, const std::string&) {}
std::string libraryPath(const std::string&) { return {}; }
void setRegistryFile(std::optional<std::string>) {}
std::string registryFile() { return {}; }
void setAnsiCodePage(std::optional<UINT>) {}
void setDefaultBoxAnswer(std::optional<int>) {}
}  // namespace win32
