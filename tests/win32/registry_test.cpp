// The registry over a .reg text file: key and value lookup without case,
// value types, buffer sizes, a missing file, and malformed lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

// Writes .reg text to a temporary file, points the registry layer at it and reads it back through
// RegOpenKeyExA and RegQueryValueExA. The fixture chooses the path before each test but creates no
// file, so a test that skips write sees a missing one. Tests write the file before they open their
// first key. This path is spelled "System" while the file says "SYSTEM", so opening it also tests
// lookup without case.
constexpr const char* kZoneKey = "System\\CurrentControlSet\\Control\\TimeZoneInformation";

class Registry : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "win32_registry_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".reg";
    win32::setRegistryFile(path_);
  }
  // The remove simply fails for the test that wrote no file. Passing nullopt drops the override,
  // so the temporary path is not used any longer.
  void TearDown() override {
    std::remove(path_.c_str());
    win32::setRegistryFile(std::nullopt);
  }
  // Binary mode keeps line ends and UTF-16 bytes exactly as given. The temporary stream closes at
  // the end of the statement, so the text is on disk before the next registry call.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string path_;
};

// Reads one value as a DWORD and passes the status out through the pointer. The type and size are
// checked on success alone. After a failure the caller gets the starting 0xDEADBEEF back, which
// shows that the call left the data untouched.
DWORD queryDword(HKEY key, const char* name, LSTATUS* status) {
  DWORD value = 0xDEADBEEF, type = REG_NONE, size = sizeof value;
  *status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (*status == ERROR_SUCCESS) {
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
  }
  return value;
}

TEST_F(Registry, MissingFileIsAnEmptyRegistry) {
  // Starts non-null to show that a failed open clears the key.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kZoneKey, 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);
}

TEST_F(Registry, ReadsTheDaylightSwitch) {
  // One file with each form the test reads: dword, quoted text with escapes, hex bytes carried
  // over a line end by a backslash, and @ for the default value.
  write(
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; the machine's zone settings\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation]\r\n"
      "\"DisableAutoDaylightTimeSet\"=dword:00000001\r\n"
      "\"StandardName\"=\"FLE Standard Time\"\r\n"
      "\"Bias\"=dword:ffffff88\r\n"
      "\"TZI\"=hex:88,ff,ff,ff,00,00,\\\r\n"
      "  00,00\r\n"
      "\"Path\"=\"C:\\\\Windows \\\"quoted\\\"\"\r\n"
      "\"Text\"=\"p\xC3\xA4iv\xC3\xA4\"\r\n"
      "@=\"default\"\r\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kZoneKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  LSTATUS status = 0;
  EXPECT_EQ(queryDword(key, "DisableAutoDaylightTimeSet", &status), 1u);
  EXPECT_EQ(status, ERROR_SUCCESS);
  EXPECT_EQ(queryDword(key, "disableautodaylighttimeset", &status), 1u);
  // The bits come back unchanged; read as a signed number they are -120.
  EXPECT_EQ(queryDword(key, "Bias", &status), 0xFFFFFF88u);

  struct Text {
    const char* name;
    DWORD type;
    // The bytes include the closing NUL of a text value, so lengths are given explicitly: "FLE
    // Standard Time" is 17 characters and 18 bytes.
    std::string bytes;
  } texts[] = {
      {"StandardName", REG_SZ, std::string("FLE Standard Time\0", 18)},
      {"TZI", REG_BINARY, std::string("\x88\xFF\xFF\xFF\0\0\0\0", 8)},
      {"Path", REG_SZ, std::string("C:\\Windows \"quoted\"\0", 20)},
      {"Text", REG_SZ, std::string("p\xE4iv\xE4\0", 6)},  // UTF-8 in the file, code page 1252 out
      {nullptr, REG_SZ, std::string("default\0", 8)},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name ? t.name : "(default)");
    DWORD type = 0, size = 0;
    // A null data pointer asks for the type and size alone.
    ASSERT_EQ(RegQueryValueExA(key, t.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, t.type);
    EXPECT_EQ(size, t.bytes.size());
    std::string buffer(size, 'x');
    // One byte too few must fail and report the size needed: for StandardName 17 is offered and 18
    // comes back.
    DWORD small = size - 1;
    EXPECT_EQ(RegQueryValueExA(key, t.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &small),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(small, size);
    ASSERT_EQ(RegQueryValueExA(key, t.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(buffer, t.bytes);
  }
  EXPECT_EQ(queryDword(key, "NoSuchValue", &status), 0xDEADBEEFu);
  EXPECT_EQ(status, static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // The reserved argument has to be null; even a pointer to a zero is refused.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Bias", &reserved, nullptr, nullptr, nullptr),
            static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed key must be recognised as such, both when closed again and when queried.
  EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(queryDword(key, "Bias", &status), 0xDEADBEEFu);
  EXPECT_EQ(status, static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

TEST_F(Registry, KeysOpenByPathPartsAndWithoutCase) {
  // HKLM stands for the full hive name here. The section with a leading minus removes a key, so
  // the value below it must not bring that key into being.
  write(
      "REGEDIT4\n"
      "[HKLM\\Software\\Vendor\\Product]\n"
      "\"Level\"=dword:2a\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\n"
      "\"Hidden\"=dword:1\n");
  HKEY software = nullptr, product = nullptr, gone = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);  // implied parent
  // The path is taken from the key just opened, not from the hive.
  ASSERT_EQ(RegOpenKeyExA(software, "vendor\\PRODUCT", 0, KEY_READ, &product), ERROR_SUCCESS);
  LSTATUS status = 0;
  EXPECT_EQ(queryDword(product, "level", &status), 42u);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Gone", 0, KEY_READ, &gone),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &gone),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &gone),
            static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr),
            static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  RegCloseKey(product);
  RegCloseKey(software);
}

TEST_F(Registry, MalformedLinesAreSkipped) {
  // Each bad line has to be dropped without harm to those after it, which is why Good stands near
  // the end. Lost follows a section with an unknown hive and must not end up under another key.
  // TooLong has nine hex digits, one more than 32 bits can hold.
  write(
      "garbage line\n"
      "\"Orphan\"=dword:00000001\n"  // before any key
      "[HKEY_LOCAL_MACHINE\\Test\n"  // unclosed section
      "[NOT_A_HIVE\\Test]\n"
      "\"Lost\"=dword:1\n"
      "[HKEY_LOCAL_MACHINE\\Test]\n"
      "\"TooLong\"=dword:123456789\n"
      "\"NotHex\"=dword:xyz\n"
      "\"BadBytes\"=hex:1,zz\n"
      "\"Unterminated\"=\"abc\n"
      "\"NoEquals\" dword:1\n"
      "\"Deleted\"=-\n"
      "=dword:1\n"
      "\"Good\"=dword:00000007\n"
      "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"BadType\"=hex(zz):01\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  LSTATUS status = 0;
  EXPECT_EQ(queryDword(key, "Good", &status), 7u);
  for (const char* name : {"Orphan", "Lost", "TooLong", "NotHex", "BadBytes", "Unterminated", "NoEquals", "Deleted",
                           "BadType"}) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
        << name;
  }
  DWORD type = 0, size = 0;
  // The b in hex(b) is a type number in hex: 11 is REG_QWORD.
  EXPECT_EQ(RegQueryValueExA(key, "Qword", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(size, 8u);
  RegCloseKey(key);
}

TEST_F(Registry, Utf16FileWithByteOrderMark) {
  const std::string text = "[HKEY_LOCAL_MACHINE\\Wide]\r\n\"V\"=dword:00000003\r\n";
  std::string wide = "\xFF\xFE";
  // The text is plain ASCII, so a zero byte after each character makes it little-endian UTF-16, as
  // the FF FE mark announces.
  for (char c : text) wide += std::string{c, '\0'};
  write(wide);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Wide", 0, KEY_READ, &key), ERROR_SUCCESS);
  LSTATUS status = 0;
  EXPECT_EQ(queryDword(key, "V", &status), 3u);
  RegCloseKey(key);
}

}  // namespace
