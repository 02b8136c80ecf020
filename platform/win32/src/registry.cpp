// Read-only registry over a text file in the Windows .reg export format:
//
//   file    := [header] { section | value | comment | blank }
//   header  := "Windows Registry Editor Version 5.00" | "REGEDIT4"
//   section := '[' path ']'            path = HIVE '\' key '\' ...;
//                                      HIVE = HKEY_LOCAL_MACHINE | HKLM | ...
//              '[-' path ']'           (a deletion: the section is skipped)
//   value   := ( '"' name '"' | '@' ) '=' data
//   data    := '"' text '"'            REG_SZ, escapes \\ and \"
//            | 'dword:' 8 hex digits   REG_DWORD
//            | 'hex:' bytes            REG_BINARY   bytes = hh { ',' hh }
//            | 'hex(' type ')' ':' bytes            (type in hex: 2, 7, b, ...)
//            | '-'                     (a deletion: ignored)
//   A line ending in '\' continues on the next (long hex lists).
//   comment := ';' ...
// Key paths and value names compare without case. Lines that fit none of the
// forms are skipped. The file is read again at each RegOpenKeyExA of a
// predefined key; an open key keeps its own copy of its values. A file
// saved as UTF-16LE with a byte-order mark is read too; texts become the
// ANSI code page.
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "internal.h"

namespace win32 {
namespace {

struct Value {
  DWORD type = REG_NONE;
  std::string data;  // raw bytes as RegQueryValueExA returns them
};
using Values = std::map<std::string, Value>;  // by lower-case name; "" = default value
using Keys = std::map<std::string, Values>;   // by lower-case full path

struct Hive {
  const char* name;
  const char* shortName;
  HKEY key;
};
const Hive kHives[] = {
    {"hkey_classes_root", "hkcr", HKEY_CLASSES_ROOT},   {"hkey_current_user", "hkcu", HKEY_CURRENT_USER},
    {"hkey_local_machine", "hklm", HKEY_LOCAL_MACHINE}, {"hkey_users", "hku", HKEY_USERS},
    {"hkey_current_config", "hkcc", HKEY_CURRENT_CONFIG},
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "HKLM\\System\\\\X\\" -> "hkey_local_machine\\system\\x"; "" when the hive is unknown.
std::string canonicalPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path + "\\") {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(lower(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (parts.empty()) return {};
  bool known = false;
  for (const Hive& h : kHives) {
    if (parts[0] == h.name || parts[0] == h.shortName) {
      parts[0] = h.name;
      known = true;
    }
  }
  if (!known) return {};
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "\\") + p;
  return out;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A quoted string starting at s[*pos] == '"'; advances past the closing quote.
bool quoted(const std::string& s, std::size_t* pos, std::string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (std::size_t i = *pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      *out += s[++i];
    } else if (s[i] == '"') {
      *pos = i + 1;
      return true;
    } else {
      *out += s[i];
    }
  }
  return false;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool hexBytes(const std::string& text, std::string* out) {
  out->clear();
  std::string digits;
  for (char c : text + ",") {
    if (c == ' ' || c == '\t') continue;
    if (c != ',') {
      digits += c;
      continue;
    }
    if (digits.empty()) continue;
    if (digits.size() != 2 || hexDigit(digits[0]) < 0 || hexDigit(digits[1]) < 0) return false;
    *out += static_cast<char>(hexDigit(digits[0]) * 16 + hexDigit(digits[1]));
    digits.clear();
  }
  return true;
}

bool parseData(const std::string& text, Value* v) {
  if (!text.empty() && text[0] == '"') {
    std::size_t pos = 0;
    std::string s;
    if (!quoted(text, &pos, &s) || !trim(text.substr(pos)).empty()) return false;
    v->type = REG_SZ;
    v->data = detail::utf8ToAnsi(s) + '\0';
    return true;
  }
  const std::string t = lower(text);
  if (t.rfind("dword:", 0) == 0) {
    const std::string digits = t.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    DWORD n = 0;
    for (char c : digits) {
      if (hexDigit(c) < 0) return false;
      n = n * 16 + static_cast<DWORD>(hexDigit(c));
    }
    v->type = REG_DWORD;
    v->data.assign(4, '\0');
    for (int i = 0; i < 4; ++i) v->data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return true;
  }
  if (t.rfind("hex:", 0) == 0) {
    v->type = REG_BINARY;
    return hexBytes(t.substr(4), &v->data);
  }
  if (t.rfind("hex(", 0) == 0) {
    const auto close = t.find("):");
    if (close == std::string::npos || close == 4 || close > 12) return false;
    DWORD type = 0;
    for (std::size_t i = 4; i < close; ++i) {
      if (hexDigit(t[i]) < 0) return false;
      type = type * 16 + static_cast<DWORD>(hexDigit(t[i]));
    }
    v->type = type;
    return hexBytes(t.substr(close + 2), &v->data);
  }
  return false;
}

// UTF-16LE with a byte-order mark becomes UTF-8; other files are taken as UTF-8.
std::string decodeFile(const std::string& raw) {
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xFE)
    return raw;
  std::u16string wide;
  for (std::size_t i = 2; i + 1 < raw.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8);
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Keys parseRegistry(const std::string& text) {
  Keys keys;
  Values* current = nullptr;
  std::istringstream in(text);
  std::string line, piece;
  while (std::getline(in, piece)) {
    piece = trim(piece);
    if (!piece.empty() && piece.back() == '\\' && piece.front() != '[') {
      line += piece.substr(0, piece.size() - 1);
      continue;
    }
    line += piece;
    const std::string l = trim(line);
    line.clear();
    if (l.empty() || l[0] == ';') continue;
    if (l[0] == '[') {
      current = nullptr;
      if (l.back() != ']' || l.size() < 3 || l[1] == '-') continue;
      const std::string path = canonicalPath(l.substr(1, l.size() - 2));
      if (!path.empty()) current = &keys[path];
      continue;
    }
    if (!current) continue;
    std::string name;
    std::size_t pos = 0;
    if (l[0] == '@') {
      pos = 1;
    } else if (!quoted(l, &pos, &name)) {
      continue;
    }
    const std::string rest = trim(l.substr(pos));
    if (rest.empty() || rest[0] != '=') continue;
    Value v;
    if (parseData(trim(rest.substr(1)), &v)) (*current)[lower(name)] = std::move(v);
  }
  return keys;
}

// ---- Open keys -------------------------------------------------------------------

struct OpenKey {
  std::string path;
  Values values;
};

std::mutex keysMutex;
std::map<std::uintptr_t, OpenKey> openKeys;
std::uintptr_t nextKey = 0x1000;  // below the predefined keys at 0x80000000

const Hive* predefined(HKEY key) {
  for (const Hive& h : kHives)
    if (h.key == key) return &h;
  return nullptr;
}

// The full path of a parent key, or "" when it is neither predefined nor open.
std::string parentPath(HKEY key) {
  if (const Hive* h = predefined(key)) return h->name;
  std::lock_guard lock(keysMutex);
  const auto it = openKeys.find(reinterpret_cast<std::uintptr_t>(key));
  return it == openKeys.end() ? std::string() : it->second.path;
}

bool loadRegistry(Keys* keys) {
  std::ifstream in(detail::registryFilePath(), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *keys = parseRegistry(decodeFile(ss.str()));
  return true;
}

// A key exists when the file names it or a key below it.
const Values* findKey(const Keys& keys, const std::string& path, bool* exists) {
  const auto it = keys.lower_bound(path);
  *exists = false;
  if (it == keys.end()) return nullptr;
  if (it->first == path) {
    *exists = true;
    return &it->second;
  }
  *exists = it->first.compare(0, path.size() + 1, path + "\\") == 0;
  return nullptr;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  const std::string parent = parentPath(hKey);
  if (parent.empty()) return ERROR_INVALID_HANDLE;
  const std::string sub = lpSubKey ? lpSubKey : "";
  if (!sub.empty() && sub[0] == '\\') return ERROR_INVALID_PARAMETER;  // Win32 refuses a leading backslash
  const std::string path = canonicalPath(parent + "\\" + sub);
  Keys keys;
  if (!loadRegistry(&keys)) return ERROR_FILE_NOT_FOUND;
  bool exists = false;
  const Values* values = findKey(keys, path, &exists);
  if (!exists) return ERROR_FILE_NOT_FOUND;
  std::lock_guard lock(keysMutex);
  const std::uintptr_t id = nextKey++;
  openKeys[id] = OpenKey{path, values ? *values : Values{}};
  *phkResult = reinterpret_cast<HKEY>(id);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Value value;
  if (predefined(hKey)) {
    HKEY root = nullptr;
    const LSTATUS r = RegOpenKeyExA(hKey, nullptr, 0, KEY_READ, &root);
    if (r != ERROR_SUCCESS) return r;
    const LSTATUS q = RegQueryValueExA(root, lpValueName, nullptr, lpType, lpData, lpcbData);
    RegCloseKey(root);
    return q;
  }
  {
    std::lock_guard lock(keysMutex);
    const auto key = openKeys.find(reinterpret_cast<std::uintptr_t>(hKey));
    if (key == openKeys.end()) return ERROR_INVALID_HANDLE;
    const auto it = key->second.values.find(lower(lpValueName ? lpValueName : ""));
    if (it == key->second.values.end()) return ERROR_FILE_NOT_FOUND;
    value = it->second;
  }
  if (lpType) *lpType = value.type;
  if (!lpcbData) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(value.data.size());
  if (lpData && *lpcbData < needed) {
    *lpcbData = needed;
    return ERROR_MORE_DATA;
  }
  if (lpData) std::copy(value.data.begin(), value.data.end(), lpData);
  *lpcbData = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (predefined(hKey)) return ERROR_SUCCESS;
  std::lock_guard lock(keysMutex);
  return openKeys.erase(reinterpret_cast<std::uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
