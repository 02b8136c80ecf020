// Profiles and stores: the administration that has no MAPI call of its own,
// used by mapitool, the host and tests. A profile names the stores of a
// session and the user's identity. Profiles live in the file profiles.json
// of the profile directory, each store in its own SQLite file under
// <profile directory>/stores/.
//
// Setting: PNAPPT_PROFILE_DIR names the profile directory; default
// $XDG_DATA_HOME/pnappt, else ~/.local/share/pnappt. SetProfileDirectory
// overrides it for the process (tests, the host's --profile-dir).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mapi/interfaces.h"
#include "mapi/types.h"

namespace mapi {

// Name of the profile that MAPI_USE_DEFAULT creates when there is none.
inline constexpr const char* kDefaultProfileName = "Default";
// Display name of the embedded default store.
inline constexpr const char* kDefaultStoreName = "Personal Folders";

struct Identity {
  std::string displayName;
  std::string emailAddress;
  std::string addressType;             // "SMTP" by default
  std::vector<std::uint8_t> entryId;   // made by CreateProfile when empty
  std::vector<std::uint8_t> searchKey; // "TYPE:ADDRESS" upper-cased with its NUL when empty
};

struct StoreInfo {
  std::string displayName;
  std::filesystem::path file;  // absolute path of the store's SQLite file
  MAPIUID uid{};               // the store's identity, part of every entry id it hands out
  bool isDefault = false;
};

struct ProfileInfo {
  std::string name;
  Identity identity;
  std::vector<StoreInfo> stores;
  bool isDefault = false;
};

// What a new store holds besides its root and IPM subtree ("Top of <name>"):
// kEmpty adds only "Deleted Items"; kStandard adds the default folders
// Calendar (IPF.Appointment), Contacts (IPF.Contact), Tasks (IPF.Task),
// Notes (IPF.StickyNote), Inbox (IPF.Note) and Deleted Items.
enum class StoreLayout { kEmpty, kStandard };

// The directory in use (override, else the environment, else the default).
MAPI_API std::filesystem::path ProfileDirectory();
// Overrides the profile directory for this process; nullopt returns to the
// environment. Sessions already open keep their stores.
MAPI_API void SetProfileDirectory(std::optional<std::filesystem::path> dir);

// Every profile of the directory (none when profiles.json does not exist).
// MAPI_E_CORRUPT_DATA when the file cannot be parsed.
MAPI_API HRESULT ListProfiles(std::vector<ProfileInfo>& out);
// One profile; MAPI_E_NOT_FOUND when there is none of that name. An empty
// name: the default profile.
MAPI_API HRESULT GetProfile(const std::string& name, ProfileInfo& out);

// A new profile without stores. Empty identity fields take the defaults of
// the Unix user (display name from the password entry, address
// user@host, type SMTP). MAPI_E_COLLISION when the name is taken.
MAPI_API HRESULT CreateProfile(const std::string& name, const Identity& identity, bool makeDefault);
// The embedded default: profile kDefaultProfileName with one kStandard
// store kDefaultStoreName, made the default. S_OK also when it exists.
MAPI_API HRESULT CreateDefaultProfile();
MAPI_API HRESULT SetDefaultProfile(const std::string& name);
// Removes the profile; with deleteStores also its store files.
MAPI_API HRESULT DeleteProfile(const std::string& name, bool deleteStores);

// Creates a store file and adds it to the profile; the first store of a
// profile becomes its default store. *out (optional) describes it.
// MAPI_E_COLLISION when the profile has a store of that display name.
MAPI_API HRESULT CreateStore(const std::string& profile, const std::string& displayName, StoreLayout layout,
                             StoreInfo* out = nullptr);
// Adds an existing store file to the profile (its identity is read from it).
MAPI_API HRESULT AttachStore(const std::string& profile, const std::filesystem::path& file, StoreInfo* out = nullptr);

// Logs on to the named profile (empty: the default one), as MAPILogonEx
// does; MAPIInitialize is not needed. The caller releases the session.
MAPI_API HRESULT OpenSession(const std::string& profile, IMAPISession** session);

// Text of a result code ("MAPI_E_NOT_FOUND"), or null for one not known.
MAPI_API const char* ResultName(HRESULT hr);

}  // namespace mapi
