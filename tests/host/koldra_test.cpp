// libkoldra's own pieces: reports in words through ERRORHANDLERKD, the box
// handler's answers, and the refusal of a module that lacks entry points.
#include <gtest/gtest.h>
#include <unistd.h>

#include "koldra/boxes.h"
#include "koldra/module.h"
#include "koldra/reports.h"
#include "win32/win32.h"

namespace koldra {
namespace {

// Drives the library through its public calls and checks what comes out: reports go through
// ERRORHANDLERKD to the sink the test sets, MessageBoxA answers according to the last
// installBoxHandler call, and ConverterModule::load gives a module, or null with a text in the
// error string. Sink and box handler outlive the call that sets them, so the order of calls inside
// a test matters.
TEST(Reports, EveryReportIsShownInWords) {
  std::vector<std::string> lines;
  setReportSink([&](const std::string& line, const ErrorReport&) { lines.push_back(line); });
  // Earlier tests in the process may have reported already, so the check below is on the growth by
  // two, not on the total.
  const int before = reportCount();
  ErrorReport r{};
  r.kind = 1;
  r.code = 350;
  r.form = 2;
  r.severity = 3;
  r.detail = static_cast<std::int32_t>(0x8004010F);
  r.sourceFile = "VESAPPT";
  r.sourceLine = 336;
  ERRORHANDLERKD(&r);
  r.code = 777;
  r.detail = 0x12345;
  r.sourceFile = nullptr;
  ERRORHANDLERKD(&r);
  // A null report is dropped whole: three calls give two lines, the count grows by two, and the
  // last detail stays 0x12345.
  ERRORHANDLERKD(nullptr);
  // The sink holds a reference to the local vector, so it has to go before the test returns.
  setReportSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "converter report: result 350 (a MAPI call failed), class 3, detail 0x8004010F MAPI_E_NOT_FOUND, in "
            "VESAPPT line 336");
  EXPECT_EQ(lines[1], "converter report: result 777 (unknown result), class 3, detail 0x00012345, in (no source) line 336");
  EXPECT_EQ(reportCount(), before + 2);
  EXPECT_EQ(lastReportDetail(), 0x12345);
}

TEST(Boxes, AnAssertionBoxWithoutATerminalTakesTheConfiguredAnswer) {
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal: the box would ask";
  for (const auto& [answer, id] : {std::pair{BoxAnswer::kAbort, IDABORT}, std::pair{BoxAnswer::kRetry, IDRETRY},
                                   std::pair{BoxAnswer::kIgnore, IDIGNORE}}) {
    // The second argument silences the OK box further down, yet the assertion box still writes its
    // text to standard error.
    installBoxHandler(answer, true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Expression  < 0 >  is FALSE\r\rin File:  x\r@ Line:  68", "Quorvane QV ASSERT:",
                          MB_SETFOREGROUND | MB_ICONERROR | MB_ABORTRETRYIGNORE),
              id);
    const std::string err = testing::internal::GetCapturedStderr();
    // A bare carriage return becomes one line feed, so two in a row give an empty line.
    EXPECT_NE(err.find("box \"Quorvane QV ASSERT:\": Expression  < 0 >  is FALSE\n\nin File:  x\n@ Line:  68"),
              std::string::npos)
        << err;
  }
  // An OK box answers at once; quiet keeps it off standard error.
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Could Not Find Requested Folder", "Quorvane Error", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  installBoxHandler(BoxAnswer::kIgnore, false);
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "Could Not Find Requested Folder", "Quorvane Error", MB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "koldra: box \"Quorvane Error\": Could Not Find Requested Folder\n");
}

TEST(Module, AModuleWithoutTheEntryPointsIsRefusedNamingThem) {
  std::string error;
  EXPECT_EQ(ConverterModule::load(KOLDRA_LIB, &error), nullptr);  // a real library, but no converter
  EXPECT_NE(error.find("lacks the exports GETFORMATSFAE, INITIALIZEFAE"), std::string::npos) << error;
  EXPECT_NE(error.find("ABORTFAE"), std::string::npos);
  EXPECT_EQ(ConverterModule::load("/nonexistent/PNAppt.fae", &error), nullptr);
  EXPECT_NE(error.find("does not exist"), std::string::npos);
  std::unique_ptr<ConverterModule> m = ConverterModule::load(defaultModulePath(), &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_NE(m->entry().putRecord, nullptr);
  EXPECT_EQ(defaultModulePath().filename(), "PNAppt.fae");
}

}  // namespace
}  // namespace koldra
