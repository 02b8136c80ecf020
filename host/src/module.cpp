// Loading a converter module and resolving its entry points by name.
#include "koldra/module.h"

#include <dlfcn.h>

#include <vector>

namespace koldra {
namespace {

// The export names, each with the member of EntryPoints it fills.
struct ExportName {
  const char* name;
  void (*assign)(EntryPoints&, void*);
};

// Member is a template argument, so each instantiation is a plain function that fits
// ExportName::assign and casts the void* to that member's exact type. remove_reference_t is needed
// because decltype of e.*Member is a reference.
template <auto Member>
void assignEntry(EntryPoints& e, void* symbol) {
  using Fn = std::remove_reference_t<decltype(e.*Member)>;
  e.*Member = reinterpret_cast<Fn>(symbol);
}

constexpr ExportName kExports[] = {
    {"GETFORMATSFAE", assignEntry<&EntryPoints::getFormatList>},
    {"INITIALIZEFAE", assignEntry<&EntryPoints::initialize>},
    {"GETFORMATDESCFAE", assignEntry<&EntryPoints::getFormatDesc>},
    {"GETDEFAULTFILEFAE", assignEntry<&EntryPoints::getDefaultFile>},
    {"RECOGNIZEFAE", assignEntry<&EntryPoints::recognizeFile>},
    {"OPENFILEFAE", assignEntry<&EntryPoints::openFile>},
    {"OPENFILEMAPFAE", assignEntry<&EntryPoints::openFileForMap>},
    {"GETMAPINFOFAE", assignEntry<&EntryPoints::getMapInfo>},
    {"PUTMAPINFOFAE", assignEntry<&EntryPoints::putMapInfo>},
    {"GETRECORDFAE", assignEntry<&EntryPoints::getRecord>},
    {"PUTRECORDFAE", assignEntry<&EntryPoints::putRecord>},
    {"CLOSEFILEFAE", assignEntry<&EntryPoints::closeFile>},
    {"TERMINATEFAE", assignEntry<&EntryPoints::terminate>},
    {"ABORTFAE", assignEntry<&EntryPoints::abort>},
};

}  // namespace

// On failure this returns null and writes a message to *error, so error must point to a string; on
// success *error stays untouched.
std::unique_ptr<ConverterModule> ConverterModule::load(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = "converter module " + path.string() + " does not exist (build it, or name another with --module PATH)";
    return nullptr;
  }
  // RTLD_NOW resolves undefined functions here, so a missing dependency fails with a message and
  // not in a later call. RTLD_LOCAL keeps the module's symbols from satisfying libraries loaded
  // afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "cannot load converter module " + path.string() + ": " + (why ? why : "unknown loader error");
    return nullptr;
  }
  std::unique_ptr<ConverterModule> module(new ConverterModule);
  // From here the destructor owns the handle, so the early return for missing exports also closes
  // the library.
  module->handle_ = handle;
  module->path_ = path;
  std::vector<std::string> missing;
  for (const ExportName& e : kExports) {
    void* symbol = dlsym(handle, e.name);
    // A missing name does not stop the loop, so the message can list them all.
    if (symbol == nullptr) {
      missing.push_back(e.name);
    } else {
      e.assign(module->entry_, symbol);
    }
  }
  if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    *error = path.string() + " is not a converter module: it lacks the export" + (missing.size() > 1 ? "s " : " ") +
             list;
    return nullptr;
  }
  return module;
}

// Pointers copied from entry_ must not be called after this, since dlclose may unmap their code.
ConverterModule::~ConverterModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::filesystem::path defaultModulePath() {
  Dl_info info{};
  // dladdr on this function's own address names the file that contains it, executable or shared
  // library. canonical resolves symlinks, so the module is sought beside the real file.
  if (dladdr(reinterpret_cast<void*>(&defaultModulePath), &info) != 0 && info.dli_fname != nullptr) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return self.parent_path() / "PNAppt.fae";
  }
  return "PNAppt.fae";
}

}  // namespace koldra
