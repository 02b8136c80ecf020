// Tests of the handle memory manager and the assertion box. Boxes go to a handler that
// records them and answers as the test says; nothing is shown on a terminal.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qvutil/qvassert.h"
#include "qvutil/qvmemw32.h"
#include "win32/hosting.h"
#include "win32/win32.h"

namespace {

// Checks the wording of the assertion box and what each answer leads to, then the handle-based
// memory functions, whose failed conditions show up as such boxes. The fixture routes message
// boxes and debug breaks into its own members; a test may set the answer, calls the code and
// compares the recorded boxes with texts built by assertBoxText. Memory manager boxes are expected
// by condition text and line number, so those pairs must match what the manager passes. Block
// headers are also read through the Global functions, to check them apart from the manager.
constexpr const char* kMemSource = "LIB\\QVUTIL\\qvmemw32";
constexpr UINT kAssertBoxType = MB_SETFOREGROUND | MB_ICONERROR | MB_ABORTRETRYIGNORE;

struct Box {
  std::string text;
  std::string caption;
  UINT type;
};

class BoxRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::setMessageBoxHandler([this](const char* text, const char* caption, UINT type) {
      boxes.push_back({text ? text : "", caption ? caption : "", type});
      // Read when a box is shown, not when the handler is installed, so a test can still change
      // the answer after SetUp.
      return answer;
    });
    win32::setDebugBreakHandler([this] { ++debugBreaks; });
  }
  void TearDown() override {
    // Both handlers capture this fixture, so they must be gone before it is destroyed; a later box
    // would write into a dead object.
    win32::setMessageBoxHandler({});
    win32::setDebugBreakHandler({});
  }

  // The texts of the memory manager's boxes for the given conditions, in order.
  static std::vector<std::string> memBoxes(std::vector<std::pair<const char*, int>> conditions) {
    std::vector<std::string> texts;
    // The null message means the expected texts have no leading message part and start with
    // "Expression".
    for (auto [expression, line] : conditions) texts.push_back(assertBoxText(expression, nullptr, kMemSource, line));
    return texts;
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes) texts.push_back(b.text);
    return texts;
  }

  // Ignore lets a failed assertion return to its caller, so a test can check the result as well as
  // the box.
  int answer = IDIGNORE;
  int debugBreaks = 0;
  std::vector<Box> boxes;
};

// ---- The assertion box ------------------------------------------------------------

TEST(AssertBoxText, FormatWithoutAndWithMessage) {
  EXPECT_EQ(assertBoxText("lSize >= 0", nullptr, "LIB\\QVUTIL\\qvmemw32", 28),
            "Expression  < lSize >= 0 >  is FALSE\r\rin File:  LIB\\QVUTIL\\qvmemw32\r@ Line:  28\r\r"
            "Retry breaks to the Debugger");
  EXPECT_EQ(assertBoxText("0", "Something failed", "VESAPPT", 7),
            "Something failed\r\rExpression  < 0 >  is FALSE\r\rin File:  VESAPPT\r@ Line:  7\r\r"
            "Retry breaks to the Debugger");
}

TEST(AssertBoxText, LongMessageIsCutTo255Characters) {
  std::string message(255, 'a');
  message += std::string(45, '#');  // 300 characters; the #'s must not show
  const std::string text = assertBoxText("x", message.c_str(), "S", 1);
  // The 255 kept characters and two carriage returns fill positions 0 to 256, so the expression
  // part has to begin at 257.
  EXPECT_EQ(text.substr(0, 257), std::string(255, 'a') + "\r\r");
  EXPECT_EQ(text.substr(257, 14), "Expression  < ");
  EXPECT_EQ(text.find('#'), std::string::npos);
}

TEST(AssertBoxText, LineIsASigned16BitNumber) {
  // 40000 is above 32767, so as a signed 16-bit number it reads 40000 - 65536 = -25536.
  EXPECT_NE(assertBoxText("x", nullptr, "S", 40000).find("@ Line:  -25536\r"), std::string::npos);
  EXPECT_NE(assertBoxText("x", nullptr, "S", -1).find("@ Line:  -1\r"), std::string::npos);
}

TEST(AssertBoxText, NullTextsCountAsEmpty) {
  EXPECT_EQ(assertBoxText(nullptr, nullptr, nullptr, 0),
            "Expression  <  >  is FALSE\r\rin File:  \r@ Line:  0\r\rRetry breaks to the Debugger");
}

using AssertBox = BoxRecorder;

TEST_F(AssertBox, IgnoreReturnsAfterOneBoxWithCaptionAndStyle) {
  assertFailed("a == b", "why", "SRC", 12);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, assertBoxText("a == b", "why", "SRC", 12));
  EXPECT_EQ(boxes[0].caption, "Quorvane QV ASSERT:");
  EXPECT_EQ(boxes[0].type, kAssertBoxType);
  EXPECT_EQ(debugBreaks, 0);
}

TEST_F(AssertBox, RetryBreaksIntoTheDebuggerAndReturns) {
  answer = IDRETRY;
  assertFailed("x", nullptr, "SRC", 1);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(debugBreaks, 1);
}

TEST_F(AssertBox, QvAssertShowsABoxOnlyForAFalseCondition) {
  EXPECT_TRUE(qvAssert(true, "t", "SRC", 1));
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(qvAssert(false, "f", "msg", "SRC", 2));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, assertBoxText("f", "msg", "SRC", 2));
}

TEST(AssertBoxDeathTest, AbortEndsTheProcessWithExitCode3) {
  // In this style the child process runs the test program anew up to the statement, rather than
  // going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        win32::setMessageBoxHandler([](const char*, const char*, UINT) { return IDABORT; });
        assertFailed("x", nullptr, "SRC", 1);
        std::exit(0);  // not reached when Abort ends the process
      },
      ::testing::ExitedWithCode(3), "");
}

// ---- The memory manager -----------------------------------------------------------

using QvMem = BoxRecorder;

// The raw block: header word and allocation size, read past the manager.
struct RawBlock {
  // The signed count of data bytes, kept in the first four bytes of the block.
  std::int32_t header;
  SIZE_T allocated;
};
// Takes and releases one lock of its own, so the lock count ends as it was. If the lock fails, the
// header is reported as 0.
RawBlock raw(MemHandle h) {
  RawBlock r{};
  void* p = GlobalLock(h);
  if (p) {
    std::memcpy(&r.header, p, 4);
    GlobalUnlock(h);
  }
  r.allocated = GlobalSize(h);
  return r;
}

TEST_F(QvMem, AllocateZeroGivesAnEmptyBlockLockedJustPastTheHeader) {
  // A leftover error code is planted so that the check for 0 below proves that a successful
  // qvAlloc clears it.
  SetLastError(77);
  MemHandle h = qvAlloc(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(qvSize(h), 0);
  EXPECT_EQ(raw(h).allocated, 4u);
  EXPECT_EQ(raw(h).header, 0);

  // This lock and the one by qvLock count on the same block, so it takes two qvUnlock calls to
  // bring the count to 0.
  auto* base = static_cast<char*>(GlobalLock(h));
  void* p = qvLock(h);
  EXPECT_EQ(p, base + 4);
  EXPECT_NE(qvUnlock(h), 0);  // still locked once
  EXPECT_EQ(qvUnlock(h), 0);
  qvFree(h);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(QvMem, AllocateWritesTheSizeHeader) {
  MemHandle h = qvAlloc(10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(raw(h).header, 10);
  EXPECT_EQ(raw(h).allocated, 14u);
  EXPECT_EQ(qvSize(h), 10);
  qvFree(h);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(QvMem, AppendingZeroBytesKeepsAValidBlockOfTheSameSize) {
  MemHandle h = qvAlloc(3);
  ASSERT_NE(h, nullptr);
  std::memcpy(qvLock(h), "abc", 3);
  qvUnlock(h);
  const char unused = 'z';
  SetLastError(5);
  MemHandle grown = qvAppend(&unused, h, 0);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(qvSize(grown), 3);
  // Three data bytes plus the four of the header: appending nothing must not enlarge the block.
  EXPECT_EQ(raw(grown).allocated, 7u);
  EXPECT_EQ(std::memcmp(qvLock(grown), "abc", 3), 0);
  qvUnlock(grown);
  qvFree(grown);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(QvMem, ThirtySevenAppendsOfARecordKeepTheirOrder) {
  MemHandle h = qvAlloc(0);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 37; ++i) {
    unsigned char record[100];
    // Neighbouring records differ in every byte, and the first bytes run 0, 7, 14 up to 252
    // without a repeat, so a lost, doubled or swapped record shows as a mismatch.
    for (int j = 0; j < 100; ++j) record[j] = static_cast<unsigned char>(i * 7 + j);
    MemHandle grown = qvAppend(record, h, sizeof record);
    // Kept apart from h until it is known not to be null. After a successful append the test uses
    // only the returned handle.
    ASSERT_NE(grown, nullptr) << "append " << i;
    h = grown;
  }
  ASSERT_EQ(qvSize(h), 3700);
  const auto* p = static_cast<const unsigned char*>(qvLock(h));
  for (int i = 0; i < 37; ++i)
    for (int j = 0; j < 100; ++j) ASSERT_EQ(p[i * 100 + j], static_cast<unsigned char>(i * 7 + j)) << i << "/" << j;
  qvUnlock(h);
  qvFree(h);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(QvMem, AppendThatWouldReachTheLimitIsRefusedAndLeavesTheBlock) {
  MemHandle h = qvAlloc(10);
  ASSERT_NE(h, nullptr);
  std::memcpy(qvLock(h), "0123456789", 10);
  qvUnlock(h);
  const char source[1] = {'x'};  // never read: the counts are refused before copying
  // 10 + count + 4 reaches 0x7FFFFFFF exactly, or overflows 32 bits.
  for (std::int32_t count : {0x7FFFFFF1, 0x7FFFFFFF}) {
    // This refusal is silent: null comes back and no box is shown, whereas a negative count does
    // show one.
    EXPECT_EQ(qvAppend(source, h, count), nullptr) << count;
  }
  EXPECT_EQ(qvSize(h), 10);
  EXPECT_EQ(std::memcmp(qvLock(h), "0123456789", 10), 0);
  qvUnlock(h);
  qvFree(h);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(QvMem, SizeOfABlockThatCannotBeLockedIsZero) {
  MemHandle h = qvAlloc(8);
  ASSERT_NE(h, nullptr);
  qvFree(h);  // the handle is now invalid, so locking it fails
  EXPECT_EQ(qvSize(h), 0);
  // The handle itself is not null, so only the failed lock is reported. A null handle would show
  // "h != NULL" first.
  EXPECT_EQ(boxTexts(), memBoxes({{"pb != NULL", 133}}));
}

TEST_F(QvMem, SizeReadsADamagedHeaderWithinTheAllocation) {
  MemHandle h = qvAlloc(6);
  ASSERT_NE(h, nullptr);
  for (std::int32_t forged : {1000, -5}) {
    void* p = GlobalLock(h);
    std::memcpy(p, &forged, 4);
    GlobalUnlock(h);
    // A header of 1000 claims more than the allocation holds and is cut to 10 - 4 = 6 bytes; the
    // negative one counts as 0.
    EXPECT_EQ(qvSize(h), forged < 0 ? 0 : 6) << forged;
  }
  qvFree(h);
}

// Invalid arguments: each shows the boxes named, in order, and, ignored, the operation
// goes on to the result given.
TEST_F(QvMem, InvalidArgumentsShowTheirBoxesAndFailSafely) {
  MemHandle block = qvAlloc(4);
  ASSERT_NE(block, nullptr);
  std::memcpy(qvLock(block), "keep", 4);
  qvUnlock(block);
  const char bytes[4] = {'a', 'b', 'c', 'd'};

  struct Case {
    const char* label;
    std::function<bool()> operation;  // true when the result is the expected one
    std::vector<std::pair<const char*, int>> expectedBoxes;
  };
  // Ignored assertions add up when one function calls on another. Appending to null reports the
  // handle at 95, then gives the same two boxes as size(null), at 130 and 133, and at last reports
  // the null new handle at 103. A null source or a negative count stops after a single box.
  const std::vector<Case> cases = {
      {"allocate(-1)", [] { return qvAlloc(-1) == nullptr; }, {{"lSize >= 0", 28}}},
      {"allocate(INT32_MIN)", [] { return qvAlloc(INT32_MIN) == nullptr; }, {{"lSize >= 0", 28}}},
      {"lock(null)", [] { return qvLock(nullptr) == nullptr; }, {{"h != NULL", 62}, {"p != NULL", 66}}},
      {"unlock(null)", [] { return qvUnlock(nullptr) == 0; }, {{"h != NULL", 52}}},
      {"size(null)", [] { return qvSize(nullptr) == 0; }, {{"h != NULL", 130}, {"pb != NULL", 133}}},
      {"append to null",
       [&] { return qvAppend(bytes, nullptr, 4) == nullptr; },
       {{"h != NULL", 95}, {"h != NULL", 130}, {"pb != NULL", 133}, {"hNew != NULL", 103}}},
      {"append from null", [&] { return qvAppend(nullptr, block, 4) == nullptr; }, {{"d != NULL", 96}}},
      {"append -1 bytes", [&] { return qvAppend(bytes, block, -1) == nullptr; }, {{"l >= 0", 97}}},
  };
  for (const Case& c : cases) {
    // Boxes pile up in the fixture, so the list is emptied before each case; otherwise a case
    // would be compared with the boxes of those before it as well.
    boxes.clear();
    EXPECT_TRUE(c.operation()) << c.label;
    EXPECT_EQ(boxTexts(), memBoxes(c.expectedBoxes)) << c.label;
  }
  // The refused appends left the block as it was.
  EXPECT_EQ(qvSize(block), 4);
  EXPECT_EQ(std::memcmp(qvLock(block), "keep", 4), 0);
  qvUnlock(block);
  qvFree(block);
}

TEST_F(QvMem, FreeingTwiceShowsTheFreeResultBox) {
  MemHandle h = qvAlloc(1);
  ASSERT_NE(h, nullptr);
  qvFree(h);
  EXPECT_TRUE(boxes.empty());
  // GlobalFree returns null on success and the handle itself on failure, which is why the
  // condition in the box expects null. The stale handle makes it fail.
  qvFree(h);
  EXPECT_EQ(boxTexts(), memBoxes({{"hFreeSuccess == NULL", 83}}));
}

}  // namespace
