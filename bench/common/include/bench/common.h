// Helpers shared by the benchmarks in bench/: the module PNAppt.fae loaded with
// dlopen from beside the benchmark executable, a zeroed host settings block, the
// store's value hash (for raw SQLite writes that match what the store indexes),
// the SQLite file of a profile's store, and wall-clock timing.
// Nothing here measures; each benchmark keeps its own figures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "pnappt/host_records.h"
#include "qvutil/qvmemw32.h"

namespace bench {

// PNAppt.fae from the directory of the running executable, opened once and kept
// for the life of the process.
class ModuleLibrary {
 public:
  // True when the library is open (opens it on the first call).
  bool open();
  // The exported symbol name as a function pointer of type F, or nullptr when the
  // library is not open or does not export it.
  template <typename F>
  F symbol(const char* name) const {
    return reinterpret_cast<F>(lookUp(name));
  }

 private:
  void* lookUp(const char* name) const;
  void* handle_ = nullptr;
};

// A HostSettings block allocated with qvAlloc and zeroed, as a host hands it to
// initializeFAE; freed on destruction.
class SettingsBlock {
 public:
  SettingsBlock();
  ~SettingsBlock();
  SettingsBlock(const SettingsBlock&) = delete;
  SettingsBlock& operator=(const SettingsBlock&) = delete;
  MemHandle handle() const { return handle_; }

 private:
  MemHandle handle_ = nullptr;
};

// The 64-bit FNV-1a hash of n bytes, as the store keeps it in props.hash.
std::int64_t fnv(const void* data, std::size_t n);

// The SQLite file of the store below profileDirectory (in a "stores" folder,
// not its .json description nor the -wal/-shm files); empty when there is none.
std::filesystem::path storeFileIn(const std::filesystem::path& profileDirectory);

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
