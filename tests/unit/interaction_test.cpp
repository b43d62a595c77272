// The shared rules of the interaction operations, observed through the scripted front end.
#include <gtest/gtest.h>

#include <cstring>

#include "run/run_state.h"
#include "run/error_reporter.h"
#include "run/interaction.h"
#include "ui/scripted/scripted_interaction.h"

namespace yel {
namespace {

class InteractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.install();
    errorReporter().reset();
  }
  ScriptedInteraction ui;
};

TEST_F(InteractionTest, AnnounceFileShowsTheLineAndStopsOnceCancelled) {
  EXPECT_TRUE(announceFile("a.txt", false));
  EXPECT_TRUE(announceFile("b.txt", true));
  requestCancel();
  EXPECT_FALSE(announceFile("c.txt", false));
  auto entries = ui.linesOf(ScriptedInteraction::Line::entry);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "Extracting a.txt");
  EXPECT_EQ(entries[1], "Skipping b.txt");
  EXPECT_EQ(ui.pumps, 3);
}

TEST_F(InteractionTest, ProgressPercentTruncatesAndNeverOverflows) {
  struct Case { uint64_t total, done; int percent; };
  const Case cases[] = {
      {0, 5, 0},
      {10, 11, 100},
      {3, 1, 33},
      {6000000000ull, 3000000000ull, 50},
      {UINT64_MAX, UINT64_MAX - 1, 99},
      {UINT64_MAX, UINT64_MAX / 2, 49},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progressPercent(c.total, c.done), c.percent) << c.total << " " << c.done;
  updateProgress(6000000000ull, 3000000000ull);
  EXPECT_EQ(ui.progress.back(), 50);
}

TEST_F(InteractionTest, ReportErrorCountsUntilCancelled) {
  reportError("x", "CRC failed in %s", "x");
  reportError("x", "");
  EXPECT_EQ(runState().errorCount, 1);
  requestCancel();
  reportError("y", "CRC failed in %s", "y");
  EXPECT_EQ(runState().errorCount, 1);
  ASSERT_EQ(ui.linesOf(ScriptedInteraction::Line::error).size(), 1u);
  EXPECT_EQ(ui.linesOf(ScriptedInteraction::Line::error)[0], "CRC failed in x");
}

TEST_F(InteractionTest, ShowErrorCountsEvenWithoutText) {
  showError(nullptr);
  showError("");
  requestCancel();
  showError("Not enough memory");
  EXPECT_EQ(runState().errorCount, 2);
  EXPECT_EQ(ui.linesOf(ScriptedInteraction::Line::error).size(), 1u);
}

TEST_F(InteractionTest, PasswordIsAskedOnceAndReused) {
  ui.passwords = {"secret"};
  char out[passwordCapacity];
  ASSERT_TRUE(askPassword(out, sizeof out, "a"));
  EXPECT_STREQ(out, "secret");
  ASSERT_TRUE(askPassword(out, sizeof out, "b"));
  EXPECT_STREQ(out, "secret");
  EXPECT_EQ(ui.questionsAsked, 1);
}

TEST_F(InteractionTest, EmptyPasswordIsNotKeptAndCancelStops) {
  ui.passwords = {"", "\x01"};
  char out[passwordCapacity] = "junk";
  EXPECT_FALSE(askPassword(out, sizeof out, "a"));
  EXPECT_EQ(cancelState(), cancelRunning);
  EXPECT_FALSE(askPassword(out, sizeof out, "a"));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(cancelState(), cancelRequested);
  EXPECT_EQ(ui.questionsAsked, 2);
}

TEST_F(InteractionTest, ReplaceAnswersAndAllFlags) {
  using Choice = Interaction::ReplaceChoice;
  ui.replaceChoices = {Choice::no, Choice::noToAll};
  char name[1024] = "existing.txt";
  char answer = 0;
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'N');
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'N');
  EXPECT_NE(runState().skipAllExisting, 0u);
  answer = 0;
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);  // answered without a question
  EXPECT_EQ(answer, 'N');
  EXPECT_EQ(ui.questionsAsked, 2);

  runState().skipAllExisting = 0;
  runState().overwriteAll = 1;
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'Y');
  EXPECT_EQ(ui.questionsAsked, 2);
}

TEST_F(InteractionTest, RenameIsCutTo79CharactersAndACancelledRenameAsksAgain) {
  using Choice = Interaction::ReplaceChoice;
  ui.replaceChoices = {Choice::rename, Choice::rename};
  ui.renames = {"\x01", std::string(200, 'n')};
  char name[1024] = "existing.txt";
  char answer = 0;
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'R');
  EXPECT_EQ(std::strlen(name), 79u);
}

TEST_F(InteractionTest, CancelAndUnshownQuestion) {
  using Choice = Interaction::ReplaceChoice;
  ui.replaceChoices = {Choice::notShown, Choice::cancel};
  char name[1024] = "existing.txt";
  char answer = '?';
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, '?');
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'C');
  EXPECT_EQ(cancelState(), cancelRequested);
}

TEST_F(InteractionTest, PeriodicCheckWaitsThenEndsACancelledRunWith255) {
  requestCancel();
  ui.clock.nowMs = 1000;
  periodicCheck();  // first call: starts the grace period
  ui.clock.nowMs = 1099;
  periodicCheck();  // still inside it
  errorReporter().setErrorCode(exitDataError);
  ui.clock.nowMs = 1100;
  EXPECT_EXIT(periodicCheck(), ::testing::ExitedWithCode(255), "");
}

TEST_F(InteractionTest, PeriodicCheckPumpsWhileRunning) {
  ui.clock.stepMs = 60;
  for (int i = 0; i < 4; ++i) periodicCheck();
  EXPECT_EQ(ui.pumps, 2);  // at 120 and 180 ms
}

}  // namespace
}  // namespace yel
