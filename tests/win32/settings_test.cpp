// The settings read from the environment. ctest runs this executable twice,
// with WIN32_SETTINGS_CASE naming the set of variables it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

std::string settingsCase() {
  const char* c = std::getenv("WIN32_SETTINGS_CASE");
  return c ? c : "";
}

// PNAPPT_REGISTRY=/srv/pnappt/test.reg PNAPPT_CODEPAGE=1251 PNAPPT_BOX_ANSWER=Abort
// PNAPPT_LIBRARY_MAP=" koldra = <module> ;RELATIVE.DLL=librel.so;;MAPI32.DLL=/opt/x/libmapi32.so;broken"
TEST(Settings, FromTheEnvironment) {
  if (settingsCase() != "environment") GTEST_SKIP() << "runs under ctest with its variables";
  EXPECT_EQ(win32::registryFile(), "/srv/pnappt/test.reg");
  EXPECT_EQ(GetACP(), 1251u);
  win32::setMessageBoxHandler({});
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_ABORTRETRYIGNORE), IDABORT);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(win32::libraryPath("KOLDRA.DLL"), WIN32_TEST_MODULE);
  EXPECT_EQ(win32::libraryPath("mapi32.dll"), "/opt/x/libmapi32.so");
  EXPECT_EQ(win32::libraryPath("RELATIVE.DLL"), "");  // relative paths are refused
  HMODULE module = LoadLibraryA("Koldra.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "testModuleTwice"), nullptr);
  FreeLibrary(module);

  // Overrides win over the environment and can be dropped again.
  win32::setRegistryFile("/elsewhere.reg");
  win32::setAnsiCodePage(1252);
  EXPECT_EQ(win32::registryFile(), "/elsewhere.reg");
  EXPECT_EQ(GetACP(), 1252u);
  win32::setRegistryFile(std::nullopt);
  win32::setAnsiCodePage(std::nullopt);
  EXPECT_EQ(win32::registryFile(), "/srv/pnappt/test.reg");
  EXPECT_EQ(GetACP(), 1251u);
}

// PNAPPT_REGISTRY and PNAPPT_LIBRARY_MAP unset, XDG_CONFIG_HOME=/srv/xdg,
// junk in PNAPPT_CODEPAGE and PNAPPT_BOX_ANSWER.
TEST(Settings, Defaults) {
  if (settingsCase() != "defaults") GTEST_SKIP() << "runs under ctest with its variables";
  EXPECT_EQ(win32::registryFile(), "/srv/xdg/pnappt/registry.reg");
  EXPECT_EQ(GetACP(), 1252u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_ABORTRETRYIGNORE), IDIGNORE);
  testing::internal::GetCapturedStderr();

  // The default libraries sit beside the layer itself, never in the current directory.
  const std::string koldra = win32::libraryPath("KOLDRA.DLL");
  const std::string mapi = win32::libraryPath("MAPI32");
  ASSERT_FALSE(koldra.empty());
  EXPECT_EQ(koldra[0], '/');
  EXPECT_EQ(koldra.substr(koldra.rfind('/')), "/libkoldra.so");
  EXPECT_EQ(mapi.substr(0, mapi.rfind('/') + 1) + "libkoldra.so", koldra);
  const std::string module = WIN32_TEST_MODULE;
  EXPECT_EQ(koldra.substr(0, koldra.rfind('/')), module.substr(0, module.rfind('/')));  // both in <build>/bin
}

}  // namespace
