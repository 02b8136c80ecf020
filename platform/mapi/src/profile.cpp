// Profiles: the file profiles.json of the profile directory, read and
// rewritten whole under an advisory lock (profiles.lock), written to a
// temporary file and renamed, so a crash never leaves half a file.
//
//   { "version": 1, "default": "Default",
//     "profiles": [ { "name": "Default",
//                     "identity": { "displayName": "...", "emailAddress": "...", "addressType": "SMTP",
//                                   "entryId": "<hex>", "searchKey": "<hex>" },
//                     "stores": [ { "displayName": "Personal Folders", "file": "stores/<uid>.db",
//                                   "uid": "<hex>", "default": true } ] } ] }
//
// Store file names are relative to the profile directory.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "session.h"
#include "storedb.h"

namespace mapi {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using detail::StoreDb;

// Guards g_dirOverride, which any thread may read or replace.
std::mutex g_dirMutex;
// Empty means that the directory comes from the environment.
std::optional<fs::path> g_dirOverride;

// Writes two uppercase digits for each byte, high half first: 0xAF gives "AF".
std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// The reverse of hex, accepting both letter cases. An empty string succeeds with no bytes. An odd
// length is refused before out is touched, but a bad digit further on leaves the bytes decoded so
// far in out.
bool unhex(const std::string& s, std::vector<std::uint8_t>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t k = 0; k < s.size(); k += 2) {
    // The lambda gives a sensible value for hex digits only, so both characters are tested before
    // it is called. "4f" becomes 4 * 16 + 15 = 79.
    auto v = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10); };
    if (!std::isxdigit(static_cast<unsigned char>(s[k])) || !std::isxdigit(static_cast<unsigned char>(s[k + 1])))
      return false;
    out.push_back(std::uint8_t(v(s[k]) * 16 + v(s[k + 1])));
  }
  return true;
}

// An exclusive lock on the profile directory for one read-modify-write.
class DirLock {
 public:
  // The lock is on a file of its own because profiles.json is replaced by a rename: a lock on that
  // file would stay with the old one. The directory is made first, since the lock file lives in
  // it.
  explicit DirLock(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = ::open((dir / "profiles.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Waits until another holder lets go. The lock belongs to this open of the file, so a second
    // DirLock in the same process waits too, and taking one while holding another would hang.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DirLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  // Tells whether the lock file could be opened.
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The content of profiles.json in memory. defaultName decides which profile is the default; the
// isDefault flag in each ProfileInfo is derived from it on reading and is not written back.
struct Profiles {
  std::string defaultName;
  std::vector<ProfileInfo> list;
};

// Replaces out with the content of the file. A missing file is not an error but an empty list,
// which is the state before the first profile. On a corrupt file out may hold the profiles read
// before the bad spot, so callers use it only after S_OK.
HRESULT readProfiles(const fs::path& dir, Profiles& out) {
  out = Profiles{};
  fs::path file = dir / "profiles.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return S_OK;
  std::ifstream in(file);
  if (!in) return MAPI_E_NO_ACCESS;
  // With exceptions turned off here, broken JSON comes back as a discarded value, tested on the
  // next line.
  json j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return MAPI_E_CORRUPT_DATA;
  // Keys read with at() are required and throw when absent, while value() falls back to its
  // default. Both throw on a wrong type, and the handler turns either case into
  // MAPI_E_CORRUPT_DATA.
  try {
    out.defaultName = j.value("default", std::string());
    for (const json& p : j.value("profiles", json::array())) {
      ProfileInfo info;
      info.name = p.at("name").get<std::string>();
      const json& id = p.at("identity");
      info.identity.displayName = id.value("displayName", std::string());
      info.identity.emailAddress = id.value("emailAddress", std::string());
      info.identity.addressType = id.value("addressType", std::string("SMTP"));
      if (!unhex(id.value("entryId", std::string()), info.identity.entryId) ||
          !unhex(id.value("searchKey", std::string()), info.identity.searchKey))
        return MAPI_E_CORRUPT_DATA;
      for (const json& s : p.value("stores", json::array())) {
        StoreInfo st;
        st.displayName = s.at("displayName").get<std::string>();
        fs::path f = s.at("file").get<std::string>();
        // Relative names are resolved against dir, so StoreInfo::file can be used as it is.
        // Absolute ones belong to stores kept elsewhere.
        st.file = f.is_absolute() ? f : dir / f;
        std::vector<std::uint8_t> uid;
        // The length must be checked before the copy, because st.uid.ab takes 16 bytes.
        if (!unhex(s.at("uid").get<std::string>(), uid) || uid.size() != 16) return MAPI_E_CORRUPT_DATA;
        std::copy(uid.begin(), uid.end(), st.uid.ab);
        st.isDefault = s.value("default", false);
        info.stores.push_back(std::move(st));
      }
      info.isDefault = info.name == out.defaultName;
      out.list.push_back(std::move(info));
    }
  } catch (const json::exception&) {
    return MAPI_E_CORRUPT_DATA;
  }
  return S_OK;
}

// Writes the whole list, so p must come from a read made under the same lock, or a change by
// another process would be lost. The lock also matters because the temporary file has a fixed
// name.
HRESULT writeProfiles(const fs::path& dir, const Profiles& p) {
  json j;
  j["version"] = 1;
  j["default"] = p.defaultName;
  json list = json::array();
  for (const ProfileInfo& info : p.list) {
    json stores = json::array();
    for (const StoreInfo& s : info.stores) {
      std::error_code ec;
      // Stores inside dir are saved by relative path, so the directory can be moved. For dir /p,
      // the file /p/stores/a.db is saved as stores/a.db, while /x/b.db would give ../x/b.db and is
      // saved as it stands.
      fs::path rel = fs::relative(s.file, dir, ec);
      bool inside = !ec && !rel.empty() && *rel.begin() != "..";
      stores.push_back({{"displayName", s.displayName},
                        {"file", (inside ? rel : s.file).string()},
                        {"uid", hex(std::vector<std::uint8_t>(s.uid.ab, s.uid.ab + 16))},
                        {"default", s.isDefault}});
    }
    list.push_back({{"name", info.name},
                    {"identity",
                     {{"displayName", info.identity.displayName},
                      {"emailAddress", info.identity.emailAddress},
                      {"addressType", info.identity.addressType},
                      {"entryId", hex(info.identity.entryId)},
                      {"searchKey", hex(info.identity.searchKey)}}},
                    {"stores", stores}});
  }
  j["profiles"] = list;
  fs::path tmp = dir / "profiles.json.tmp";
  std::string text = j.dump(2) + "\n";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return MAPI_E_NO_ACCESS;
  // A short write counts as a failure. The data is synced before the rename, so the final name
  // does not come to stand for content that has not reached the disk.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), (dir / "profiles.json").c_str()) != 0) {
    ::unlink(tmp.c_str());
    // If ok is true it was the rename that failed; otherwise it was the write or the sync.
    return ok ? MAPI_E_NO_ACCESS : MAPI_E_NOT_ENOUGH_DISK;
  }
  return S_OK;
}

// Fills in the empty fields and keeps the given ones. The order matters: the entry id is derived
// from the email address, and the search key from the address type and the email address, so those
// must be settled first.
Identity withDefaults(Identity id) {
  const passwd* pw = getpwuid(getuid());
  std::string user = pw && pw->pw_name ? pw->pw_name : (std::getenv("USER") ? std::getenv("USER") : "user");
  if (id.displayName.empty()) {
    std::string gecos = pw && pw->pw_gecos ? pw->pw_gecos : "";
    // The field can hold several parts separated by commas, and the first is the full name: "Test
    // User,Room 1" gives "Test User". Without a comma the whole text is kept.
    gecos = gecos.substr(0, gecos.find(','));
    id.displayName = gecos.empty() ? user : gecos;
  }
  if (id.emailAddress.empty()) {
    char host[256] = {};
    // The last byte is left out of the call and stays zero, so the name is terminated even if it
    // was cut.
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::snprintf(host, sizeof host, "localhost");
    id.emailAddress = user + "@" + host;
  }
  if (id.addressType.empty()) id.addressType = "SMTP";
  if (id.entryId.empty()) {
    // The number in the entry id is a hash of the address, so the same address yields the same
    // entry id each time.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : id.emailAddress) h = (h ^ c) * 1099511628211ull;
    // Shifting right by one clears the top bit, so the value fits a signed 64-bit integer without
    // turning negative.
    std::string eid = detail::makeEntryId(detail::kIdentityProviderUid, MAPI_MAILUSER, std::int64_t(h >> 1));
    id.entryId.assign(eid.begin(), eid.end());
  }
  if (id.searchKey.empty()) {
    // The key is the type and address in uppercase with a closing zero byte, so spellings that
    // differ only in case give the same key: SMTP and user@host become "SMTP:USER@HOST" plus the
    // zero, 15 bytes.
    std::string key = id.addressType + ":" + id.emailAddress;
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    id.searchKey.assign(key.begin(), key.end());
    id.searchKey.push_back(0);
  }
  return id;
}

// The result points into p.list, so adding or erasing a profile can invalidate it. Names are
// compared exactly, including case.
ProfileInfo* findProfile(Profiles& p, const std::string& name) {
  for (ProfileInfo& info : p.list)
    if (info.name == name) return &info;
  return nullptr;
}

// Expects the caller to hold the DirLock and takes none itself, as a second one would wait for the
// first for ever. p is what was read under that lock, and it is written back whole, with any other
// change the caller made to it.
HRESULT createStoreLocked(const fs::path& dir, Profiles& p, const std::string& profile, const std::string& name,
                          StoreLayout layout, StoreInfo* out) {
  ProfileInfo* info = findProfile(p, profile);
  if (!info) return MAPI_E_NOT_FOUND;
  // Store names are unique within a profile. This is tested before any file is created.
  for (const StoreInfo& s : info->stores)
    if (s.displayName == name) return MAPI_E_COLLISION;
  StoreInfo st;
  st.displayName = name;
  MAPIUID uid{};
  // The file is named after a fresh uid; StoreDb::create draws its own, so
  // name it after the uid only once it is known.
  fs::path tmpFile = dir / "stores" / ("new-" + std::to_string(::getpid()) + "-" + std::to_string(info->stores.size()) + ".db");
  std::error_code ec;
  fs::remove(tmpFile, ec);
  if (HRESULT hr = StoreDb::create(tmpFile, name, layout == StoreLayout::kStandard, uid); hr != S_OK) return hr;
  fs::path file = dir / "stores" / (hex(std::vector<std::uint8_t>(uid.ab, uid.ab + 16)) + ".db");
  fs::rename(tmpFile, file, ec);
  if (ec) {
    fs::remove(tmpFile, ec);
    return MAPI_E_NO_ACCESS;
  }
  fs::remove(fs::path(tmpFile.string() + "-wal"), ec);
  fs::remove(fs::path(tmpFile.string() + "-shm"), ec);
  st.file = file;
  st.uid = uid;
  // The first store of a profile becomes its default.
  st.isDefault = info->stores.empty();
  info->stores.push_back(st);
  if (HRESULT hr = writeProfiles(dir, p); hr != S_OK) return hr;
  if (out) *out = st;
  return S_OK;
}

}  // namespace

// Returns a copy, so the caller's path stays fixed even if the override changes during its work.
fs::path ProfileDirectory() {
  std::lock_guard lock(g_dirMutex);
  return g_dirOverride ? *g_dirOverride : detail::profileDirFromEnvironment();
}

// An empty optional goes back to the directory from the environment.
void SetProfileDirectory(std::optional<fs::path> dir) {
  std::lock_guard lock(g_dirMutex);
  g_dirOverride = std::move(dir);
}

// Takes no DirLock: profiles.json is replaced by a rename, so a reader gets either the old or the
// new list. out is left alone on failure.
HRESULT ListProfiles(std::vector<ProfileInfo>& out) {
  fs::path dir = ProfileDirectory();
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  out = std::move(p.list);
  return S_OK;
}

// An empty name asks for the default profile. If that one is not in the list, the first profile
// serves; a name given outright gets no such substitute. With default "Work" but only "Home"
// listed, an empty name finds "Home", while "Work" gives MAPI_E_NOT_FOUND.
HRESULT GetProfile(const std::string& name, ProfileInfo& out) {
  fs::path dir = ProfileDirectory();
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  std::string wanted = name.empty() ? p.defaultName : name;
  if (ProfileInfo* info = findProfile(p, wanted)) {
    out = *info;
    return S_OK;
  }
  if (name.empty() && !p.list.empty()) {  // no default named: the first profile
    out = p.list.front();
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT CreateProfile(const std::string& name, const Identity& identity, bool makeDefault) {
  if (name.empty()) return MAPI_E_INVALID_PARAMETER;
  fs::path dir = ProfileDirectory();
  // Taken before the read and held until return, so no other holder of the lock can change the
  // list between the read and the write.
  DirLock lock(dir);
  if (!lock.ok()) return MAPI_E_NO_ACCESS;
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  if (findProfile(p, name)) return MAPI_E_COLLISION;
  ProfileInfo info;
  info.name = name;
  info.identity = withDefaults(identity);
  p.list.push_back(std::move(info));
  // The first profile becomes the default even when the caller did not ask for it, since no
  // default is named yet.
  if (makeDefault || p.defaultName.empty()) p.defaultName = name;
  return writeProfiles(dir, p);
}

// Can be called repeatedly: it adds the profile and its store only where they are lacking, keeps
// what exists, and makes this profile the default each time.
HRESULT CreateDefaultProfile() {
  fs::path dir = ProfileDirectory();
  DirLock lock(dir);
  if (!lock.ok()) return MAPI_E_NO_ACCESS;
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  if (!findProfile(p, kDefaultProfileName)) {
    ProfileInfo info;
    info.name = kDefaultProfileName;
    info.identity = withDefaults(Identity{});
    p.list.push_back(std::move(info));
  }
  p.defaultName = kDefaultProfileName;
  // Looked up again because the push_back above may have moved the list.
  ProfileInfo* info = findProfile(p, kDefaultProfileName);
  if (!info->stores.empty()) return writeProfiles(dir, p);
  // This call also saves the profile added above. If the store cannot be created, nothing is
  // written and the profile is not recorded either.
  return createStoreLocked(dir, p, kDefaultProfileName, kDefaultStoreName, StoreLayout::kStandard, nullptr);
}

HRESULT SetDefaultProfile(const std::string& name) {
  fs::path dir = ProfileDirectory();
  DirLock lock(dir);
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  // Refusing unknown names keeps the default pointing at a listed profile.
  if (!findProfile(p, name)) return MAPI_E_NOT_FOUND;
  p.defaultName = name;
  return writeProfiles(dir, p);
}

// Removes the profile from the list and, if asked, the files of its stores. That includes attached
// stores outside the profile directory.
HRESULT DeleteProfile(const std::string& name, bool deleteStores) {
  fs::path dir = ProfileDirectory();
  DirLock lock(dir);
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  auto it = std::find_if(p.list.begin(), p.list.end(), [&](const ProfileInfo& i) { return i.name == name; });
  if (it == p.list.end()) return MAPI_E_NOT_FOUND;
  if (deleteStores)
    for (const StoreInfo& s : it->stores) {
      std::error_code ec;
      // The database goes together with its -wal and -shm companions. A file that is absent or
      // cannot be removed does not stop the deletion, as errors are dropped.
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(s.file.string() + suffix), ec);
    }
  p.list.erase(it);
  // When the default goes, the first remaining profile takes over: deleting "A" from {A, B} makes
  // "B" the default. With none left the name becomes empty, and the next CreateProfile fills it.
  if (p.defaultName == name) p.defaultName = p.list.empty() ? std::string() : p.list.front().name;
  return writeProfiles(dir, p);
}

// An empty profile name means the default profile. The name check comes before the lock, and the
// work is left to createStoreLocked.
HRESULT CreateStore(const std::string& profile, const std::string& displayName, StoreLayout layout, StoreInfo* out) {
  if (displayName.empty()) return MAPI_E_INVALID_PARAMETER;
  fs::path dir = ProfileDirectory();
  DirLock lock(dir);
  if (!lock.ok()) return MAPI_E_NO_ACCESS;
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  return createStoreLocked(dir, p, profile.empty() ? p.defaultName : profile, displayName, layout, out);
}

// Adds an existing store file to a profile without copying or moving it. The file is opened first,
// since its uid and display name come from inside it, and a file that cannot be opened fails
// before the lock is taken.
HRESULT AttachStore(const std::string& profile, const fs::path& file, StoreInfo* out) {
  std::shared_ptr<StoreDb> db;
  if (HRESULT hr = StoreDb::open(file, db); hr != S_OK) return hr;
  fs::path dir = ProfileDirectory();
  DirLock lock(dir);
  Profiles p;
  if (HRESULT hr = readProfiles(dir, p); hr != S_OK) return hr;
  ProfileInfo* info = findProfile(p, profile.empty() ? p.defaultName : profile);
  if (!info) return MAPI_E_NOT_FOUND;
  // Comparing uids catches the same store reached by another path, or a plain copy of its file.
  for (const StoreInfo& s : info->stores)
    if (detail::sameUid(s.uid, db->uid()) || s.displayName == db->displayName()) return MAPI_E_COLLISION;
  StoreInfo st;
  st.displayName = db->displayName();
  std::error_code ec;
  // Made absolute because a relative name in the list is resolved against the profile directory,
  // not against the caller's working directory.
  st.file = fs::absolute(file, ec);
  st.uid = db->uid();
  st.isDefault = info->stores.empty();
  info->stores.push_back(st);
  if (HRESULT hr = writeProfiles(dir, p); hr != S_OK) return hr;
  if (out) *out = st;
  return S_OK;
}

// Finds the profile and makes a session for it. Only a logon without a profile name may create the
// default profile; a name that is not found is returned as an error.
HRESULT OpenSession(const std::string& profile, IMAPISession** session) {
  if (!session) return MAPI_E_INVALID_PARAMETER;
  ProfileInfo info;
  HRESULT hr = GetProfile(profile, info);
  if (hr == MAPI_E_NOT_FOUND && profile.empty()) {
    std::vector<ProfileInfo> all;
    if (HRESULT l = ListProfiles(all); l != S_OK) return l;
    // GetProfile falls back to the first profile, so its failure meant an empty list. If the list
    // has entries now, another process has added them in the meantime, and looking again is
    // enough.
    if (all.empty()) {  // the first logon of this user: the embedded default
      if (HRESULT c = CreateDefaultProfile(); c != S_OK) return c;
    }
    hr = GetProfile(profile, info);
  }
  if (hr != S_OK) return hr;
  return detail::makeSession(info, session);
}

}  // namespace mapi
