// Extensions of the Win32 layer that have no Win32 counterpart: the handlers
// a host installs for message boxes and debugger breaks, string tables of
// modules, injection of the clock and the zone for tests, and the settings.
// The host installs its handlers once at start-up; tests use the setters to
// pin "now", the zone, the registry file and the library map.
//
// Settings (read from the environment once, on first use, in one place):
//   PNAPPT_REGISTRY     path of the registry file (Windows .reg text format);
//                       default $XDG_CONFIG_HOME/pnappt/registry.reg, else
//                       ~/.config/pnappt/registry.reg. A missing file is an
//                       empty registry.
//   PNAPPT_CODEPAGE     the ANSI code page number (CP_ACP); default 1252.
//   PNAPPT_LIBRARY_MAP  "NAME=/abs/path;NAME=/abs/path", e.g.
//                       "KOLDRA.DLL=/opt/x/libkoldra.so". Entries override the
//                       defaults: KOLDRA.DLL -> libkoldra.so and MAPI32.DLL ->
//                       libmapi32.so in the directory of the win32 library.
//                       Relative paths are refused (nothing loads from the
//                       current directory).
//   PNAPPT_BOX_ANSWER   abort | retry | ignore: the answer of an
//                       Abort/Retry/Ignore box when no handler is installed;
//                       default ignore.
// TZ (standard meaning: a zone name or a POSIX rule) and TZDIR choose the
// machine's zone unless setTimeZone overrides it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "win32/win32.h"

namespace win32 {

// ---- Message boxes and debugger breaks ---------------------------------------

// Shows a box and returns the answer (IDOK, IDABORT, IDRETRY, IDIGNORE, ...).
// text and caption are in the ANSI code page; text is never null (a null
// text arrives as ""), caption may be null.
using MessageBoxHandler = std::function<int(const char* text, const char* caption, UINT type)>;

// Installs the handler of MessageBoxA for the whole process; an empty function
// restores the default: the caption and text go to standard error (as UTF-8,
// "\r" line breaks as "\n") and the answer comes at once: IDOK for MB_OK, the
// configured answer (PNAPPT_BOX_ANSWER, default IDIGNORE) for
// MB_ABORTRETRYIGNORE, IDNO for MB_YESNO and IDCANCEL for the other sets.
// The handler is called on the caller's thread, without any lock held.
W32_API void setMessageBoxHandler(MessageBoxHandler handler);

// Installs the handler of DebugBreak; an empty function restores the default:
// raise SIGTRAP when a debugger is attached (TracerPid in /proc/self/status),
// otherwise write a line to standard error and return, so that a break never
// kills a process that runs without a debugger.
W32_API void setDebugBreakHandler(std::function<void()> handler);

// ---- String tables -------------------------------------------------------------

// One string of a module's string table; text is in the ANSI code page.
struct StringResource {
  UINT id;
  const char* text;
};

// Registers a string table and returns the module instance through which
// LoadStringA finds it. The entries and their texts are copied; entries with a
// null text are skipped; a repeated id keeps its first text. Never null.
W32_API HINSTANCE registerStringTable(const StringResource* entries, std::size_t count);
// Forgets a table; later LoadStringA calls on the instance return 0.
W32_API void unregisterStringTable(HINSTANCE instance);

// ---- Clock and zone injection --------------------------------------------------

// Source of "now" in UTC.
using ClockSource = std::function<FILETIME()>;
// Pins GetSystemTimeAsFileTime, GetSystemTime, GetLocalTime and the
// standard/daylight answer of GetTimeZoneInformation to one moment;
// std::nullopt returns to the system clock.
W32_API void setClock(std::optional<FILETIME> fixedUtcNow);
// Same with a function called at each reading; an empty function returns to
// the system clock.
W32_API void setClockSource(ClockSource source);

// Overrides TZ for GetTimeZoneInformation and GetLocalTime: a zone name
// ("Europe/Helsinki", looked up under TZDIR or /usr/share/zoneinfo), a path of
// a TZif file, or a POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0"). std::nullopt
// returns to the machine's zone (TZ, else /etc/localtime).
W32_API void setTimeZone(std::optional<std::string> zone);

// Converts a POSIX TZ rule to the Windows form (see TIME_ZONE_INFORMATION).
// Returns false and leaves *out untouched when the rule cannot be parsed.
W32_API bool timeZoneFromPosixRule(const std::string& rule, TIME_ZONE_INFORMATION* out);

// Reads a zone as setTimeZone names it (name, TZif path or POSIX rule) into
// the Windows form. Returns false and leaves *out untouched when it cannot.
W32_API bool timeZoneFromName(const std::string& zone, TIME_ZONE_INFORMATION* out);

// ---- Settings ------------------------------------------------------------------

// Routes a library name ("KOLDRA.DLL"; case-insensitive, ".DLL" optional) to
// an absolute path of a shared object; an empty or relative path removes the
// mapping (the name then fails to load). Overrides the environment and the
// defaults until resetLibraryMapping.
W32_API void setLibraryMapping(const std::string& name, const std::string& path);
// Drops the override of setLibraryMapping: the name follows the environment
// and the defaults again.
W32_API void resetLibraryMapping(const std::string& name);
// The path LoadLibraryA would open for a name, or "" when it would refuse.
W32_API std::string libraryPath(const std::string& name);

// Uses another registry file; std::nullopt returns to the configured one.
W32_API void setRegistryFile(std::optional<std::string> path);
// The registry file in use.
W32_API std::string registryFile();

// Overrides the ANSI code page (CP_ACP); std::nullopt returns to the
// configured one.
W32_API void setAnsiCodePage(std::optional<UINT> codePage);

// Overrides the answer of an Abort/Retry/Ignore box without a handler
// (IDABORT, IDRETRY or IDIGNORE); std::nullopt returns to the configured one.
W32_API void setDefaultBoxAnswer(std::optional<int> answer);

}  // namespace win32
