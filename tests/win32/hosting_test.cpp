// Message boxes and debugger breaks through handlers, string tables, and
// libraries loaded by Windows name through the library map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

// Drives the Win32-style calls for message boxes, debugger breaks, string tables and libraries,
// and compares their results with what the win32:: hooks were told beforehand. Handlers, the
// default answer and the library map outlive a single call, so the tests put them back at their
// end and a new test has to do the same. The default-answer test, for one, needs the message box
// handler to be gone. String tables and modules are reached through handles, which stop working
// once they are unregistered or freed.
struct Box {
  std::string text, caption;
  UINT type;
};

TEST(MessageBoxes, HandlerSeesTheBoxAndChoosesTheAnswer) {
  std::vector<Box> boxes;
  win32::setMessageBoxHandler([&](const char* text, const char* caption, UINT type) {
    // A null caption reaches the handler as null and has to be replaced here, because a
    // std::string cannot be built from a null pointer. Null text needs no such guard: it is
    // expected to arrive as "".
    boxes.push_back({text, caption ? caption : "(none)", type});
    return IDRETRY;
  });
  const UINT style = MB_SETFOREGROUND | MB_ICONERROR | MB_ABORTRETRYIGNORE;
  EXPECT_EQ(MessageBoxA(nullptr, "Expression  < x >  is FALSE", "Quorvane QV ASSERT:", style), IDRETRY);
  // The handler's answer is passed on as it is: IDRETRY comes back even from an MB_OK box, which
  // has no Retry button.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDRETRY);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Expression  < x >  is FALSE");
  EXPECT_EQ(boxes[0].caption, "Quorvane QV ASSERT:");
  EXPECT_EQ(boxes[0].type, style);
  EXPECT_EQ(boxes[1].text, "");
  EXPECT_EQ(boxes[1].caption, "(none)");
  // The handler holds boxes by reference, so it has to go before that vector does.
  win32::setMessageBoxHandler({});
}

TEST(MessageBoxes, DefaultAnswersWithoutHandler) {
  struct Case {
    UINT type;
    // nullopt means no chosen answer. In these cases a chosen one counts for the
    // Abort/Retry/Ignore box alone: IDRETRY is returned there, but the MB_RETRYCANCEL box still
    // answers IDCANCEL.
    std::optional<int> setting;
    int answer;
  } cases[] = {
      {MB_OK | MB_ICONERROR, std::nullopt, IDOK},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, std::nullopt, IDIGNORE},
      {MB_ABORTRETRYIGNORE, IDABORT, IDABORT},
      {MB_ABORTRETRYIGNORE, IDRETRY, IDRETRY},
      {MB_YESNO, std::nullopt, IDNO},
      {MB_OKCANCEL, std::nullopt, IDCANCEL},
      {MB_RETRYCANCEL, IDRETRY, IDCANCEL},
  };
  for (const auto& c : cases) {
    win32::setDefaultBoxAnswer(c.setting);
    testing::internal::CaptureStderr();
    // Each \r becomes a line break of its own, so two of them leave a blank line, and the single
    // byte E4 comes out as the two bytes C3 A4.
    EXPECT_EQ(MessageBoxA(nullptr, "Line one\r\rP\xE4iv\xE4", "Caption", c.type), c.answer) << c.type;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Caption\nLine one\n\nP\xC3\xA4iv\xC3\xA4\n");  // UTF-8 for the terminal
  }
  win32::setDefaultBoxAnswer(std::nullopt);
}

TEST(DebugBreaks, HandlerOrHarmlessDefault) {
  int breaks = 0;
  win32::setDebugBreakHandler([&] { ++breaks; });
  DebugBreak();
  EXPECT_EQ(breaks, 1);
  win32::setDebugBreakHandler({});
  // No debugger attached to the test: the default only writes a line.
  testing::internal::CaptureStderr();
  DebugBreak();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("DebugBreak"), std::string::npos);
}

TEST(StringTables, LoadStringCopiesAndTruncates) {
  // Id 2 is listed twice and the first entry wins. The empty text at 50 and the null at 51 both
  // answer 0, like an id that is not there.
  const win32::StringResource entries[] = {
      {2, "Norvex Planora Tapaamiset"}, {48, "(ei aihetta)"}, {50, ""}, {51, nullptr}, {2, "duplicate"}};
  HINSTANCE module = win32::registerStringTable(entries, std::size(entries));
  ASSERT_NE(module, nullptr);
  char buffer[256];
  EXPECT_EQ(LoadStringA(module, 2, buffer, sizeof buffer), 25);
  EXPECT_STREQ(buffer, "Norvex Planora Tapaamiset");
  EXPECT_EQ(LoadStringA(module, 48, buffer, 5), 4);  // at most cchBufferMax - 1 and a NUL
  EXPECT_STREQ(buffer, "(ei ");
  // Room for one character is taken by the NUL, so the count is 0 and the buffer becomes empty.
  EXPECT_EQ(LoadStringA(module, 48, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");

  struct Missing {
    HINSTANCE instance;
    UINT id;
  } missing[] = {{module, 50}, {module, 51}, {module, 999}, {nullptr, 2}, {reinterpret_cast<HINSTANCE>(0x5), 2}};
  for (const auto& m : missing) {
    // Refilled for each case, so that an empty buffer afterwards proves the failed call wrote the
    // NUL itself.
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(LoadStringA(m.instance, m.id, buffer, sizeof buffer), 0) << m.id;
    EXPECT_STREQ(buffer, "");
  }
  EXPECT_EQ(LoadStringA(module, 2, nullptr, 10), 0);
  EXPECT_EQ(LoadStringA(module, 2, buffer, 0), 0);

  // This table holds entry 48 alone, so finding id 2 through it would mean that lookups cross from
  // one table to another.
  HINSTANCE other = win32::registerStringTable(entries + 1, 1);
  EXPECT_NE(other, module);
  EXPECT_EQ(LoadStringA(other, 2, buffer, sizeof buffer), 0);
  win32::unregisterStringTable(module);
  EXPECT_EQ(LoadStringA(module, 2, buffer, sizeof buffer), 0);
  // Removing the first table leaves the second one working: "(ei aihetta)" has 12 characters.
  EXPECT_EQ(LoadStringA(other, 48, buffer, sizeof buffer), 12);
  win32::unregisterStringTable(other);
}

using TwiceFn = int (*)(int);

TEST(Libraries, LoadByWindowsNameThroughTheMap) {
  win32::setLibraryMapping("KOLDRA.DLL", WIN32_TEST_MODULE);
  for (const char* name : {"KOLDRA.DLL", "koldra.dll", "Koldra"}) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr);
    FARPROC proc = GetProcAddress(module, "testModuleTwice");
    ASSERT_NE(proc, nullptr);
    // The cast must match the signature of testModuleTwice, which doubles its argument: 21 gives
    // 42.
    EXPECT_EQ(reinterpret_cast<TwiceFn>(proc)(21), 42);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "ERRORHANDLERKD"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Each pass gives back its reference. One left over could let the second FreeLibrary of the
    // direct load succeed.
    EXPECT_TRUE(FreeLibrary(module));
  }
  // An absolute path loads as it is.
  HMODULE direct = LoadLibraryA(WIN32_TEST_MODULE);
  ASSERT_NE(direct, nullptr);
  EXPECT_TRUE(FreeLibrary(direct));
  EXPECT_FALSE(FreeLibrary(direct));  // this layer holds no reference any more
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  win32::resetLibraryMapping("KOLDRA.DLL");
}

TEST(Libraries, NothingLoadsFromTheCurrentDirectoryOrWithoutMapping) {
  win32::setLibraryMapping("RELATIVE.DLL", "libwin32testmodule.so");  // refused: not absolute
  win32::setLibraryMapping("KOLDRA.DLL", "");
  // Covers a refused mapping, a name with no mapping, bare and ./ file names, an empty mapping and
  // an absolute path with no file. They all have to fail with the same error.
  for (const char* name : {"RELATIVE.DLL", "NOSUCH.DLL", "libwin32testmodule.so", "./libwin32testmodule.so",
                           "KOLDRA.DLL", "/nonexistent/libx.so"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  // Its address is a plausible pointer that no LoadLibraryA call returned, so it has to be
  // recognised as a foreign handle.
  int notAModule = 0;
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
  win32::resetLibraryMapping("KOLDRA.DLL");
  win32::resetLibraryMapping("RELATIVE.DLL");
}

}  // namespace
