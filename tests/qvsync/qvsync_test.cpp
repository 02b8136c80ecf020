// Tests of the host error channel: the report record's bytes as the host sees them,
// class-3 reports, and the three ways loading the host's handler can go. A test library
// stands in for KOLDRA.DLL through the Win32 layer's library map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qvsync/jumperrs.h"
#include "qvutil/qvassert.h"
#include "test_host.h"
#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

using Layout = ErrorReportLayout<sizeof(void*)>;

// Reads four bytes at a byte offset, without regard to the field declared there. memcpy keeps this
// valid for any alignment and type; negative numbers appear in two's complement.
std::uint32_t wordAt(const ErrorReport& r, std::size_t offset) {
  std::uint32_t w;
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(&r) + offset, 4);
  return w;
}

// The address tells where the handler found the record. It is only compared, never followed.
struct Got {
  ErrorReport report;
  const void* address;
  std::string source;
};

class ErrorChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mapping must be in place before LoadLibraryA, as it decides which file the name stands
    // for.
    win32::setLibraryMapping("KOLDRA.DLL", TEST_HOST_PATH);
    // Collects the text of each box instead of showing it, and answers Ignore so that an assertion
    // lets the test go on. The handler holds this, so TearDown must remove it before the fixture
    // is destroyed.
    win32::setMessageBoxHandler([this](const char* text, const char*, UINT) {
      boxes.push_back(text ? text : "");
      return IDIGNORE;
    });
    HMODULE host = LoadLibraryA("KOLDRA.DLL");
    ASSERT_NE(host, nullptr) << "test host library " << TEST_HOST_PATH;
    count = reinterpret_cast<TestHostCountProc>(reinterpret_cast<void (*)()>(GetProcAddress(host, "testHostCount")));
    reset = reinterpret_cast<TestHostResetProc>(reinterpret_cast<void (*)()>(GetProcAddress(host, "testHostReset")));
    read = reinterpret_cast<TestHostReportProc>(reinterpret_cast<void (*)()>(GetProcAddress(host, "testHostReport")));
    ASSERT_TRUE(count && reset && read);
    // Reports are counted inside the library, which can stay loaded between tests, so each test
    // starts by clearing them.
    reset();
  }
  void TearDown() override {
    win32::setMessageBoxHandler({});
    // Two tests point the name elsewhere; this puts the usual mapping back.
    win32::setLibraryMapping("KOLDRA.DLL", TEST_HOST_PATH);
  }

  std::vector<Got> reports() const {
    std::vector<Got> all;
    for (int i = 0; i < count(); ++i) {
      Got g{};
      g.source = read(i, &g.report, &g.address);
      all.push_back(g);
    }
    return all;
  }

  TestHostCountProc count = nullptr;
  TestHostResetProc reset = nullptr;
  TestHostReportProc read = nullptr;
  std::vector<std::string> boxes;
};

TEST_F(ErrorChannel, Class3ReportHasTheHostsByteLayout) {
  // A named array gives the text one known address, so the test can check that the record holds
  // this very pointer as well as the right text.
  static const char source[] = "VESAPPT";
  reportClass3(350, static_cast<std::int32_t>(0x80004005), source, 123);
  const auto got = reports();
  ASSERT_EQ(got.size(), 1u);
  const ErrorReport& r = got[0].report;

  const struct {
    std::size_t offset;
    std::uint32_t value;
  } words[] = {
      {0, 1}, {4, 350}, {8, 2}, {12, 3}, {16, 0x80004005}, {20, 0}, {24, 0}, {28, 0}, {32, 0},
      {Layout::sourceLine, 123}, {Layout::reserved2, 0},
  };
  for (const auto& w : words) EXPECT_EQ(wordAt(r, w.offset), w.value) << "offset " << w.offset;
  const char* pointer;
  std::memcpy(&pointer, reinterpret_cast<const unsigned char*>(&r) + Layout::sourceFile, sizeof pointer);
  EXPECT_EQ(pointer, source);
  EXPECT_EQ(got[0].source, "VESAPPT");
  // Alignment padding before the pointer (64-bit only) is clear as well.
  for (std::size_t offset = 36; offset < Layout::sourceFile; offset += 4) EXPECT_EQ(wordAt(r, offset), 0u);
}

TEST_F(ErrorChannel, CodeAndLineAreSignExtended) {
  reportClass3(-43, 7, "X", -5);
  const auto got = reports();
  ASSERT_EQ(got.size(), 1u);
  // -43 is 0x100000000 - 0x2B = 0xFFFFFFD5, and -5 likewise gives 0xFFFFFFFB.
  EXPECT_EQ(wordAt(got[0].report, 4), 0xFFFFFFD5u);
  EXPECT_EQ(wordAt(got[0].report, Layout::sourceLine), 0xFFFFFFFBu);
}

TEST_F(ErrorChannel, CodeZeroSendsNothing) {
  reportClass3(0, 5, "X", 1);
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ErrorChannel, DetailOneCarriesTheThreadsLastError) {
  const struct {
    std::int32_t given;
    DWORD lastError;
    std::uint32_t sent;
  } cases[] = {{1, 1234, 1234}, {1, 0, 0}, {2, 1234, 2}, {0, 1234, 0}};
  for (const auto& c : cases) {
    reset();
    // Set directly before the report, since other calls in between could change the thread's last
    // error.
    SetLastError(c.lastError);
    reportClass3(350, c.given, "X", 1);
    const auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(wordAt(got[0].report, 16), c.sent) << "given " << c.given << ", last error " << c.lastError;
  }
}

TEST_F(ErrorChannel, SendReportHandsTheRecordItselfToTheHandler) {
  ErrorReport report;
  // Clears the padding too, so that memcmp over the whole record compares defined bytes.
  std::memset(&report, 0, sizeof report);
  report.kind = 9;
  report.extra2 = 77;
  report.sourceFile = "S";
  sendReport(&report);
  const auto got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address, &report);
  EXPECT_EQ(std::memcmp(&got[0].report, &report, sizeof report), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ErrorChannel, LibraryWithoutTheHandlerIsSilent) {
  win32::setLibraryMapping("KOLDRA.DLL", TEST_NOHANDLER_PATH);
  reportClass3(350, 0, "X", 1);
  EXPECT_TRUE(boxes.empty());
  // count still points into the library loaded by SetUp, so this shows that the report did not go
  // to the earlier mapping.
  EXPECT_EQ(count(), 0);
}

TEST_F(ErrorChannel, MissingLibraryShowsTheBoxAndSendsNothing) {
  // An empty path makes the library impossible to load.
  win32::setLibraryMapping("KOLDRA.DLL", "");
  reportClass3(350, 0, "X", 1);
  ASSERT_EQ(boxes.size(), 1u);
  // The whole text is compared, including the path and line number in it, so a change to either
  // fails here.
  EXPECT_EQ(boxes[0],
            "Can not file Koldra Error Control entry point (from JumpErrs)\r\r"
            "Expression  < 0 >  is FALSE\r\rin File:  LIB\\QVSYNC\\jumperrs\r@ Line:  68\r\r"
            "Retry breaks to the Debugger");
  EXPECT_EQ(count(), 0);
}

}  // namespace
