/*
 * Loads the module, manages the settings memory, hashes values and finds store files; a module
 * that won't load or a store that isn't found gives false, null or an empty path, while filesystem
 * errors throw.
 */
#include "bench/common.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "qvutil/qvmemw32.h"

namespace bench {

namespace fs = std::filesystem;

bool ModuleLibrary::open() {
  if (handle_) return true;
  fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  // RTLD_NOW resolves undefined functions here, not during a timed call; after a failure handle_
  // stays null, so the next open() tries again.
  handle_ = dlopen((self / "PNAppt.fae").c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* ModuleLibrary::lookUp(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

SettingsBlock::SettingsBlock() : handle_(qvAlloc(sizeof(HostSettings))) {
  std::memset(qvLock(handle_), 0, sizeof(HostSettings));
  qvUnlock(handle_);
}

SettingsBlock::~SettingsBlock() { qvFree(handle_); }

std::int64_t fnv(const void* data, std::size_t n) {
  // Unsigned arithmetic wraps modulo 2^64; with n = 0 the start value is returned unchanged.
  std::uint64_t h = 1469598103934665603ull;
  auto p = static_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < n; ++k) {
    h ^= p[k];
    h *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(h);
}

fs::path storeFileIn(const fs::path& profileDirectory) {
  for (auto& entry : fs::recursive_directory_iterator(profileDirectory)) {
    const std::string name = entry.path().filename().string();
    // The first match in unspecified directory order wins.
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "stores" &&
        entry.path().extension() != ".json" && name.find("-wal") == std::string::npos &&
        name.find("-shm") == std::string::npos)
      return entry.path();
  }
  return {};
}

}  // namespace bench
