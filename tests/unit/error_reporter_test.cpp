// Exit-code merging and the fatal end of the error reporter.
#include <gtest/gtest.h>

#include "run/run_state.h"
#include "run/error_reporter.h"
#include "platform/platform.h"
#include "ui/scripted/scripted_interaction.h"

namespace yel {
namespace {

// Each case merges two codes in a fresh reporter; for example 1 then 2 gives 2, 3 then 1 keeps 3,
// and 255 replaces only the 0 among the first codes listed.
TEST(ErrorReporterTest, MergesCodesSoThatWarningsNeverHideErrors) {
  struct Case { int first, second, merged; };
  const Case cases[] = {
      {3, 1, 3}, {1, 2, 2}, {3, 9, 9}, {0, 255, 255}, {3, 255, 3}, {1, 255, 1},
      {3, 2, 3}, {0, 1, 1}, {9, 3, 3}, {255, 2, 255}, {5, 8, 8},
  };
  for (const Case& c : cases) {
    ErrorReporter reporter;
    reporter.setErrorCode(c.first);
    reporter.setErrorCode(c.second);
    EXPECT_EQ(reporter.exitCode(), c.merged) << c.first << " then " << c.second;
  }
}

TEST(ErrorReporterTest, FatalEndUsesTheGivenCodeAfterTheFrontEndFinished) {
  ScriptedInteraction ui;
  ui.install();
  // Reset clears codes left by other tests. Each death test runs in its own child, so both calls
  // start with the stored 3 and still end with their own code, 2 and 8.
  errorReporter().reset();
  errorReporter().setErrorCode(exitDataError);
  EXPECT_EXIT(errorReporter().reportReadError("archive.yel"), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(errorReporter().reportMemoryError(), ::testing::ExitedWithCode(8), "");
}

TEST(ErrorReporterTest, FailedAllocationEndsWithNotEnoughMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's operator new aborts instead of calling the new-handler";
#endif
  // The handler is installed inside the death-test child, and a request of 2^62 bytes is expected
  // to fail and end the child with 8.
  EXPECT_EXIT(
      {
        installOutOfMemoryHandler();
        volatile size_t huge = static_cast<size_t>(1) << 62;
        char* p = new char[huge];
        p[0] = 1;
      },
      ::testing::ExitedWithCode(8), "");
}

TEST(ErrorReporterTest, WriteRetryQuestionKeepsTheSystemError) {
  ScriptedInteraction ui;
  ui.install();
  // Answers are used in order: yes for the first question, no for the second.
  ui.retryAnswers = {true, false};
  platform::setLastError(112);
  EXPECT_TRUE(errorReporter().askRetryWrite("out.bin"));
  EXPECT_FALSE(errorReporter().askRetryWrite("out.bin"));
  // Both questions must leave the system error code set before them, 112, as it was.
  EXPECT_EQ(platform::lastError(), 112u);
}

}  // namespace
}  // namespace yel
