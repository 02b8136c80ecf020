// The session of a profile, made by MAPILogonEx and mapi::OpenSession.
#pragma once

#include <filesystem>

#include "internal.h"
#include "mapi/profile.h"

namespace mapi::detail {

HRESULT makeSession(const mapi::ProfileInfo& profile, IMAPISession** out);
std::filesystem::path profileDirFromEnvironment();  // settings.cpp

}  // namespace mapi::detail
