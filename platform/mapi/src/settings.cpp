// The settings of libmapi32, read from the environment in this one place:
//   PNAPPT_PROFILE_DIR  the profile directory (profiles.json and stores/);
//                       default $XDG_DATA_HOME/pnappt, else ~/.local/share/pnappt
//   PNAPPT_STORE_SYNC   "full": every commit is flushed to the disk before it
//                       returns (survives power loss); default "normal": a
//                       killed process never loses or tears a commit, a power
//                       cut may lose the last ones (SQLite WAL, synchronous=NORMAL).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "storedb.h"

namespace mapi::detail {

bool storeSyncFull() {
  static const bool full = [] {
    const char* v = std::getenv("PNAPPT_STORE_SYNC");
    return v && std::strcmp(v, "full") == 0;
  }();
  return full;
}

std::filesystem::path profileDirFromEnvironment() {
  if (const char* d = std::getenv("PNAPPT_PROFILE_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::filesystem::path(x) / "pnappt";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::filesystem::path(home) / ".local" / "share" / "pnappt";
}

}  // namespace mapi::detail
