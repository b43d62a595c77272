// The shared rules of the interaction operations, observed through the scripted front end, and
// the terminal front end's side of them through a terminal of canned lines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "run/error_reporter.h"
#include "run/interaction.h"
#include "run/messages.h"
#include "ui/console/console_interaction.h"
#include "ui/scripted/scripted_interaction.h"
#include "util/charset.h"

namespace yel {
namespace {

// ---- The questions before the run, in both front ends ----------------------------------------------

enum class Question { start, licence, destination, tempFolder };

// Capacity of the destination buffer that `ask` passes to `askDestination`. A typed line of 64
// characters leaves no room for the terminator, which is why the console case
// `DestinationTooLongIsAskedAgain` puts the question again.
constexpr size_t pathCapacity = 64;

// Asks `question` through its operation; `path` is the destination's in/out buffer.
bool ask(Question question, char* path) {
  // Each question goes to its operation with fixed titles and texts. Later tests match these
  // strings literally, for example "Setup\nWelcome to the tool\n" on the terminal, so a change
  // here must be made there too.
  switch (question) {
    case Question::start: return askStart("Setup", "Welcome to the tool");
    case Question::licence: return askLicence("Licence", "The terms");
    case Question::destination: return askDestination(path, pathCapacity);
    case Question::tempFolder: return askTempFolder("Setup", "Continue?");
  }
  // Reached only for a value outside the enumerators; it keeps every path returning.
  return false;
}

// Each test starts with a freshly installed scripted front end and a reset error reporter. The
// operations under test talk to whichever front end is installed.
class InteractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.install();
    errorReporter().reset();
  }
  // The tests fill its answer queues (passwords, replaceChoices, renames, startAnswers and so on)
  // before an operation. Afterwards they read back what it recorded: lines, pumps, progress,
  // questionsAsked and wideNamesAsked.
  ScriptedInteraction ui;
};

// `announceFile` returns true while the run goes on. After the cancel it returns false but still
// records its line and pumps, which gives three entries and three pumps. A true skip flag selects
// "Skipping" instead of "Extracting".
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

// A total of 0 gives 0 rather than a division by zero. A done value above the total is clamped to
// 100, and 1 of 3 truncates to 33. The last three cases hold counts whose product with 100 would
// wrap 64 bits, yet they still give 50, 99 and 49.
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
  // `updateProgress` hands the computed percent to the front end: 3e9 of 6e9 arrives as 50.
  updateProgress(6000000000ull, 3000000000ull);
  EXPECT_EQ(ui.progress.back(), 50);
}

// The first error is counted and shown. An empty format adds neither a count nor a line. After the
// cancel a further error is neither counted nor shown, so the count stays at 1 with one line.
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

// The null and the empty text each count without producing a line, which gives the count of 2. The
// message given after the cancel accounts for the single line but adds no count.
TEST_F(InteractionTest, ShowErrorCountsEvenWithoutText) {
  showError(nullptr);
  showError("");
  requestCancel();
  showError("Not enough memory");
  EXPECT_EQ(runState().errorCount, 2);
  EXPECT_EQ(ui.linesOf(ScriptedInteraction::Line::error).size(), 1u);
}

// The first answer is cached. The second call, for a different entry, gets the same password
// without a second question.
TEST_F(InteractionTest, PasswordIsAskedOnceAndReused) {
  ui.passwords = {"secret"};
  char out[passwordCapacity];
  ASSERT_TRUE(askPassword(out, sizeof out, "a"));
  EXPECT_STREQ(out, "secret");
  ASSERT_TRUE(askPassword(out, sizeof out, "b"));
  EXPECT_STREQ(out, "secret");
  EXPECT_EQ(ui.questionsAsked, 1);
}

// The empty answer makes `askPassword` fail without cancelling and is not cached, so the next call
// asks again. The second scripted answer ends the question with the cancel state raised to
// requested and the output cleared.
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

// "no" answers 'N' for this entry only. "noToAll" also answers 'N' and sets `skipAllExisting`, so
// the third call is answered 'N' without a question.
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

  // With the skip flag cleared and `overwriteAll` set, the answer becomes 'Y', again without a
  // question. This shows that each flag is consulted before the front end.
  runState().skipAllExisting = 0;
  runState().overwriteAll = 1;
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'Y');
  EXPECT_EQ(ui.questionsAsked, 2);
}

// The first rename attempt yields no name, so `askReplace` puts the replace question again. The
// second rename brings back a typed name of 200 characters, cut to 79.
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

// A question the front end did not show leaves the answer untouched ('?' stays). Cancel writes 'C'
// and raises the cancel state.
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

// With a cancel pending, the first `periodicCheck` notes the time (1000). At 1099 ms it is still
// waiting. At 1100 ms, 100 ms on, the process exits with 255 even though a data-error code was
// set. `EXPECT_EXIT` runs this in a child process.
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

// Each call moves the scripted clock 60 ms, and four calls give only two pumps. Pumping follows
// elapsed time, not the number of calls.
TEST_F(InteractionTest, PeriodicCheckPumpsWhileRunning) {
  ui.clock.stepMs = 60;
  for (int i = 0; i < 4; ++i) periodicCheck();
  EXPECT_EQ(ui.pumps, 2);  // at 120 and 180 ms
}

// Inside the pump the nested `pumpEvents` and `announceFile` do not pump again, so the count stays
// at 1. Progress (1 of 4, so 25) and the announcement still work.
TEST_F(InteractionTest, APumpFromInsideAPumpReturnsAtOnce) {
  // A window procedure run by the pump reaches operations that pump again.
  ui.onPump = [] {
    pumpEvents();
    updateProgress(4, 1);
    EXPECT_TRUE(announceFile("inner.txt", false));
  };
  pumpEvents();
  EXPECT_EQ(ui.pumps, 1);
  EXPECT_EQ(ui.progress, std::vector<int>{25});
  // The second outer pump counts, which shows the re-entry guard was released.
  pumpEvents();  // the guard is released once the pump is over
  EXPECT_EQ(ui.pumps, 2);
}

// `std::raise` runs the handler synchronously, so `requestCancel` is called from signal context.
// The default handler is put back at once. Requesting "requested" after "closing" leaves
// "closing", and only `resetRunState` returns the state to running.
TEST_F(InteractionTest, CancelRequestsComeFromASignalHandlerAndNeverLowerTheState) {
  std::signal(SIGINT, [](int) { requestCancel(); });
  std::raise(SIGINT);
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(cancelState(), cancelRequested);
  EXPECT_FALSE(announceFile("a.txt", false));
  requestCancel(cancelClosing);
  requestCancel(cancelRequested);
  EXPECT_EQ(cancelState(), cancelClosing);
  resetRunState();
  EXPECT_EQ(cancelState(), cancelRunning);
}

// The entry line uses the ANSI form of the name, while the wide form travels alongside it to the
// front end. An empty wide name is recorded as empty. The password question also receives the wide
// name.
TEST_F(InteractionTest, WideNamesReachTheFrontEnd) {
  const WideChar wide[] = u"\u65e5\u672c.txt";
  EXPECT_TRUE(announceFile(EntryName("??.txt", wide), false));
  EXPECT_TRUE(announceFile(EntryName("plain.txt", u""), true));  // an empty wide name is none
  ASSERT_EQ(ui.lines.size(), 2u);
  EXPECT_EQ(ui.lines[0].text, "Extracting ??.txt");
  EXPECT_EQ(ui.lines[0].wide, wide);
  EXPECT_EQ(ui.lines[1].wide, u"");

  ui.passwords = {"pw"};
  char password[passwordCapacity];
  ASSERT_TRUE(askPassword(password, sizeof password, EntryName("??.txt", wide)));
  EXPECT_EQ(ui.wideNamesAsked, std::vector<std::u16string>{wide});
}

// A rename typed for an entry with a Unicode name comes back in both forms, each cut to 79
// characters; without a wide name only the ANSI form is written.
TEST_F(InteractionTest, RenameKeepsTheTypedNameInBothForms) {
  using Choice = Interaction::ReplaceChoice;
  struct Case {
    std::string typed;        // UTF-8, as the scripted front end gives it back (wide)
    std::u16string expected;  // the wide name afterwards
  };
  // Cases: one CJK character plus ASCII comes back whole. 100 'w' become 79 wide units. 100 CJK
  // characters become 79 wide units, since each is a single UTF-16 unit.
  const Case cases[] = {
      {"\xe8\xaa\x9e-new.txt", u"\u8a9e-new.txt"},
      {std::string(100, 'w'), std::u16string(79, u'w')},
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\xe8\xaa\x9e";
         return s;
       }(),
       std::u16string(79, u'\u8a9e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui.replaceChoices = {Choice::rename};
    ui.renames = {c.typed};
    char name[1024] = "old.txt";
    WideChar wideName[1024] = u"\u65e5.txt";
    char answer = 0;
    // The same capacity, 1024, serves both the ANSI and the wide buffer.
    askReplace(&answer, name, wideName, 1024, 1, 0);
    EXPECT_EQ(answer, 'R');
    EXPECT_EQ(std::u16string(wideName), c.expected);
    // The ANSI form is the wide one converted (cut to 79 bytes where it is longer).
    char narrow[1024];
    ASSERT_TRUE(toNarrow(c.expected.c_str(), narrow, sizeof narrow));
    // The expected ANSI form is cut at 79 bytes, as the ANSI name is.
    narrow[79] = 0;
    EXPECT_STREQ(name, narrow);
  }
  // The first recorded wide name comes from the first replace question of the loop.
  EXPECT_EQ(ui.wideNamesAsked.front(), u"\u65e5.txt");  // the replace question saw the wide name

  // Without a wide buffer, the typed UTF-8 name is converted and written to the ANSI buffer only.
  ui.replaceChoices = {Choice::rename};
  ui.renames = {"\xe8\xaa\x9e.txt"};
  char name[1024] = "old.txt";
  char answer = 0;
  askReplace(&answer, name, nullptr, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'R');
  char narrow[1024];
  ASSERT_TRUE(toNarrow(u"\u8a9e.txt", narrow, sizeof narrow));
  EXPECT_STREQ(name, narrow);
}

// One row of the silent-mode table. `asked` means exactly one recorded line or question, `result`
// is the operation's return value, and `cancel` is the expected cancel state.
struct BeforeRunCase {
  const char* name;
  Question question;
  int32_t silentMode;
  bool silentFromCommandLine;
  bool answer;     // what the user answers if asked (destination: keep the proposal, or cancel)
  bool asked;
  bool result;
  int32_t cancel;  // the cancel state afterwards
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const BeforeRunCase& c, std::ostream* os) { *os << c.name; }

class BeforeRunTest : public InteractionTest, public ::testing::WithParamInterface<BeforeRunCase> {};

// One answer is scripted for every question kind, so the row's question consumes at most one. The
// empty destination answer keeps the proposal; the other scripted answer makes the destination
// question cancel.
TEST_P(BeforeRunTest, SilentModesAndAnswers) {
  const BeforeRunCase& c = GetParam();
  runState().silentMode = c.silentMode;
  runState().silentFromCommandLine = c.silentFromCommandLine ? 1 : 0;
  ui.startAnswers = ui.licenceAnswers = ui.tempFolderAnswers = {c.answer};
  ui.destinations = {c.answer ? "" : "\x01"};
  char path[pathCapacity] = "/opt/proposed";
  EXPECT_EQ(ask(c.question, path), c.result);
  // A shown text and an asked question each count once, so an asked case totals exactly 1 and a
  // silent one totals 0.
  EXPECT_EQ(ui.lines.size() + static_cast<size_t>(ui.questionsAsked), c.asked ? 1u : 0u);
  EXPECT_EQ(cancelState(), c.cancel);
  // No row types a new destination, so the proposal must survive whether the answer keeps it,
  // cancels or is never asked.
  EXPECT_STREQ(path, "/opt/proposed");
  // `tempQuestionDeclined` is set exactly when the temp-folder question returns false.
  EXPECT_EQ(runState().tempQuestionDeclined != 0,
            c.question == Question::tempFolder && !c.result);
}

// Declining the start or destination closes the run, while declining the licence or temp folder
// only requests a cancel. Silent mode 2 skips the start question, mode 1 skips the licence, and
// mode 3 keeps the destination. The temp-folder question is skipped only when mode 1 came from the
// command line.
INSTANTIATE_TEST_SUITE_P(
    Questions, BeforeRunTest,
    ::testing::Values(
        BeforeRunCase{"StartInstall", Question::start, 0, false, true, true, true, cancelRunning},
        BeforeRunCase{"StartCancelClosesTheRun", Question::start, 0, false, false, true, false,
                      cancelClosing},
        BeforeRunCase{"StartSilentRunsAtOnce", Question::start, 2, false, false, false, true,
                      cancelRunning},
        BeforeRunCase{"LicenceAccepted", Question::licence, 0, false, true, true, true,
                      cancelRunning},
        // Silent modes other than 1 still show the licence.
        BeforeRunCase{"LicenceDeclinedStops", Question::licence, 2, false, false, true, false,
                      cancelRequested},
        BeforeRunCase{"LicenceNotShownInSilentMode1", Question::licence, 1, true, false, false,
                      true, cancelRunning},
        BeforeRunCase{"DestinationKept", Question::destination, 0, false, true, true, true,
                      cancelRunning},
        BeforeRunCase{"DestinationCancelClosesTheRun", Question::destination, 0, false, false,
                      true, false, cancelClosing},
        BeforeRunCase{"DestinationSilentKeepsTheProposal", Question::destination, 3, false, false,
                      false, true, cancelRunning},
        BeforeRunCase{"TempFolderNoStops", Question::tempFolder, 0, false, false, true, false,
                      cancelRequested},
        // Silent mode 1 from the script still asks; only the command-line switch does not.
        BeforeRunCase{"TempFolderAskedInScriptSilentMode", Question::tempFolder, 1, false, true,
                      true, true, cancelRunning},
        BeforeRunCase{"TempFolderNotAskedAfterTheSilentSwitch", Question::tempFolder, 1, true,
                      false, false, true, cancelRunning}),
    [](const auto& info) { return std::string(info.param.name); });

// The titles and texts arrive unchanged, and a typed destination replaces the proposal. The
// destination question and a licence without text add no lines, which leaves three.
TEST_F(InteractionTest, BeforeRunTextsAreShownAsGiven) {
  ui.startAnswers = {true};
  ui.licenceAnswers = {true};
  ui.tempFolderAnswers = {true};
  ui.destinations = {"/srv/chosen"};
  char path[pathCapacity] = "/opt/proposed";
  EXPECT_TRUE(ask(Question::start, path));
  EXPECT_TRUE(ask(Question::licence, path));
  EXPECT_TRUE(askLicence("Licence", nullptr));  // no licence text: accepted without a question
  EXPECT_TRUE(ask(Question::tempFolder, path));
  EXPECT_TRUE(ask(Question::destination, path));
  EXPECT_STREQ(path, "/srv/chosen");
  ASSERT_EQ(ui.lines.size(), 3u);
  EXPECT_EQ(ui.lines[0].kind, ScriptedInteraction::Line::start);
  EXPECT_EQ(ui.lines[0].title, "Setup");
  EXPECT_EQ(ui.lines[0].text, "Welcome to the tool");
  EXPECT_EQ(ui.lines[1].kind, ScriptedInteraction::Line::licence);
  EXPECT_EQ(ui.lines[1].text, "The terms");
  EXPECT_EQ(ui.lines[2].kind, ScriptedInteraction::Line::tempQuestion);
  EXPECT_EQ(ui.lines[2].text, "Continue?");
}

// Neither success nor a warning gives a summary. Create, data and write errors each pick their own
// text, and a cancelled run shows none. Each iteration reinstalls the front end and clears the
// lines and reporter, because state carries over between iterations.
TEST_F(InteractionTest, RunSummaryByExitCode) {
  struct Case {
    int32_t errors;
    int code;
    bool cancelled;
    int text;  // 0: no summary
  };
  const Case cases[] = {
      {0, exitSuccess, false, 0},
      {0, exitWarning, false, 0},
      {2, exitCreateError, false, msgFilesNotCreated},
      {1, exitDataError, false, msgFilesCorrupt},
      {1, exitWriteError, false, msgErrorsEncountered},
      {1, exitDataError, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.errors << " errors, code " << c.code);
    ui.install();
    ui.lines.clear();
    errorReporter().reset();
    runState().errorCount = c.errors;
    errorReporter().setErrorCode(c.code);
    if (c.cancelled) requestCancel();
    showRunSummary();
    auto summaries = ui.linesOf(ScriptedInteraction::Line::summary);
    if (c.text == 0) {
      EXPECT_TRUE(summaries.empty());
    } else {
      EXPECT_EQ(summaries, std::vector<std::string>{englishText(c.text)});
    }
  }
}

// ---- The terminal front end --------------------------------------------------------------------

class CannedTerminal final : public Terminal {
 public:
  // Lines are consumed front first. `out` and `err` collect everything written, and `reads` counts
  // every `readLine` call, including the one that meets the end of input.
  std::deque<std::string> input;
  std::string out, err;
  int reads = 0;

  // Reports neither stream as a terminal.
  bool isTerminal(platform::StandardStream) override { return false; }
  void write(platform::StandardStream stream, const char* text) override {
    (stream == platform::StandardStream::error ? err : out) += text;
  }
  // At the end of input it still counts the read and then returns false, which the console treats
  // as cancel or decline. A line longer than `capacity - 1` is cut and always terminated.
  bool readLine(char* line, size_t capacity, bool) override {
    ++reads;
    if (input.empty()) return false;
    std::string next = input.front();
    input.pop_front();
    std::strncpy(line, next.c_str(), capacity - 1);
    line[capacity - 1] = 0;
    return true;
  }
};

// Run, interaction and error state are reset before the console is installed. `TearDown`
// uninstalls it, so no installed pointer outlives the fixture's console.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetInteractionState();
    errorReporter().reset();
    setInteraction(&console);
  }
  void TearDown() override { setInteraction(nullptr); }

  CannedTerminal terminal;
  // Declared after `terminal`, so the terminal is already constructed when the console is built
  // from it.
  ConsoleInteraction console{false, terminal};
};

struct ConsoleCase {
  const char* name;
  Question question;
  std::vector<std::string> input;
  bool result;
  int reads;            // questions put to the user
  const char* shown;    // expected in the output (standard output and error together)
  const char* path;     // the destination afterwards (destination only)
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleQuestionTest : public ConsoleTest, public ::testing::WithParamInterface<ConsoleCase> {};

// Every answer line is queued before asking. The expected text is searched in standard output and
// error together, and the path is checked only for destination rows.
TEST_P(ConsoleQuestionTest, AnswersTypedOnTheTerminal) {
  const ConsoleCase& c = GetParam();
  terminal.input.assign(c.input.begin(), c.input.end());
  char path[pathCapacity] = "/opt/proposed";
  EXPECT_EQ(ask(c.question, path), c.result);
  EXPECT_EQ(terminal.reads, c.reads);
  EXPECT_NE((terminal.out + terminal.err).find(c.shown), std::string::npos)
      << terminal.out << terminal.err;
  if (c.path != nullptr) {
    EXPECT_STREQ(path, c.path);
  }
}

// An empty line accepts the start. An empty or unclear licence answer ("", "maybe") is asked again
// until "Y", giving 3 reads. The proposal is shown in brackets and kept on Enter, and a
// 64-character path is refused and asked again. The end of input cancels or declines.
INSTANTIATE_TEST_SUITE_P(
    Questions, ConsoleQuestionTest,
    ::testing::Values(
        ConsoleCase{"StartShowsTheTextAndInstallsOnEnter", Question::start, {""}, true, 1,
                    "Setup\nWelcome to the tool\n", nullptr},
        ConsoleCase{"StartNo", Question::start, {"n"}, false, 1, "Install?", nullptr},
        ConsoleCase{"StartEndOfInputCancels", Question::start, {}, false, 1, "Install?", nullptr},
        ConsoleCase{"LicenceAskedUntilTheAnswerIsClear", Question::licence, {"", "maybe", "Y"},
                    true, 3, "Licence\nThe terms\n", nullptr},
        ConsoleCase{"LicenceDeclined", Question::licence, {"no"}, false, 1, "accept", nullptr},
        ConsoleCase{"LicenceEndOfInputDeclines", Question::licence, {}, false, 1, "accept",
                    nullptr},
        ConsoleCase{"DestinationProposedAndKept", Question::destination, {""}, true, 1,
                    "[/opt/proposed]", "/opt/proposed"},
        ConsoleCase{"DestinationTyped", Question::destination, {"/srv/chosen"}, true, 1,
                    "Destination", "/srv/chosen"},
        ConsoleCase{"DestinationTooLongIsAskedAgain", Question::destination,
                    {std::string(pathCapacity, 'x'), "/srv/short"}, true, 2, "Destination",
                    "/srv/short"},
        ConsoleCase{"DestinationEndOfInputCancels", Question::destination, {}, false, 1,
                    "Destination", "/opt/proposed"},
        ConsoleCase{"TempFolderYes", Question::tempFolder, {"y"}, true, 1, "Setup: Continue?",
                    nullptr},
        ConsoleCase{"TempFolderNo", Question::tempFolder, {"n"}, false, 1, "Continue?", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// In silent mode 1 the start, licence and destination questions neither read nor write anything.
TEST_F(ConsoleTest, SilentRunAsksNothing) {
  runState().silentMode = 1;
  char path[pathCapacity] = "/opt/proposed";
  EXPECT_TRUE(ask(Question::start, path));
  EXPECT_TRUE(ask(Question::licence, path));
  EXPECT_TRUE(ask(Question::destination, path));
  EXPECT_EQ(terminal.reads, 0);
  EXPECT_EQ(terminal.out + terminal.err, "");
}

// The summary goes to standard error with a newline, and standard output stays empty. Its advice
// names Windows exactly when the native separator is a backslash.
TEST_F(ConsoleTest, RunSummaryGoesToStandardError) {
  runState().errorCount = 1;
  errorReporter().setErrorCode(exitCreateError);
  showRunSummary();
  EXPECT_EQ(terminal.err, std::string(englishText(msgFilesNotCreated)) + "\n");
  EXPECT_EQ(terminal.out, "");
  // The advice fits the system the module runs on.
  const bool namesWindows = terminal.err.find("reboot Windows") != std::string::npos;
  EXPECT_EQ(namesWindows, platform::nativeSeparator == '\\') << terminal.err;
}

// Names and texts from an archive reach the terminal with their control characters made
// visible: no escape sequence, no bell, no line of their own. Texts meant to span lines keep
// their line breaks (and lose the carriage return of CRLF), nothing else.
TEST_F(ConsoleTest, ControlCharactersAreShownVisibly) {
  // Each case runs an operation, queues any answers it reads and names a fragment that must appear
  // in the output.
  const struct {
    const char* what;
    std::function<void()> show;
    std::vector<std::string> input;
    const char* shown;
  } cases[] = {
      {"entry line", [] { static_cast<void>(announceFile("a\x1b[2J.txt", false)); }, {},
       "Extracting a\\x1b[2J.txt\n"},
      {"error line", [] { reportError(nullptr, loadText(msgCrcFailed), "t\x1b]0;title\x07.txt"); }, {},
       "CRC failed in t\\x1b]0;title\\x07.txt\n"},
      {"fake line", [] { static_cast<void>(announceFile("two\nDone.", false)); }, {},
       "Extracting two\\nDone.\n"},
      {"replace question",
       [] {
         char name[64] = "r\x1b[1m.txt";
         char answer = 0;
         askReplace(&answer, name, nullptr, sizeof name, 1, 0);
       },
       {"n"}, "r\\x1b[1m.txt already exists"},
      {"password question",
       [] {
         char password[passwordCapacity];
         static_cast<void>(askPassword(password, sizeof password, "p\r.txt"));
       },
       {"pw"}, "encrypted file p\\r.txt: "},
      // The start text as the view shows plain text: two line breaks make one.
      {"start text", [] { static_cast<void>(askStart("Title", "one\r\n\r\ntwo\tthree\x1b[0m")); },
       {""}, "Title\none\ntwo\tthree\\x1b[0m\n"},
  };
  // Output, input and run state are cleared for each case, so one case's answers or state cannot
  // leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    terminal.out.clear();
    terminal.err.clear();
    terminal.input.assign(c.input.begin(), c.input.end());
    resetRunState();
    c.show();
    const std::string written = terminal.out + terminal.err;
    EXPECT_NE(written.find(c.shown), std::string::npos) << written;
    // Whatever the case, no ESC, BEL or CR byte may reach the terminal. ESC and BEL appear as \x1b
    // and \x07, and CR and LF inside names appear as \r and \n.
    EXPECT_EQ(written.find_first_of("\x1b\x07\r"), std::string::npos) << written;
  }
  // A C1 control is a control too, where the ANSI code page is UTF-8.
  terminal.out.clear();
  // The C1 control 0x9B, encoded as UTF-8 bytes C2 9B, is made visible only where the ANSI code
  // page is UTF-8. Elsewhere the bytes stay as written.
  static_cast<void>(announceFile("c1\xc2\x9b.txt", false));
  EXPECT_EQ(terminal.out.find("\xc2\x9b") == std::string::npos, platform::ansiIsUtf8) << terminal.out;
}

// "r" chooses rename and the next line is the new name. The ANSI name comes back exactly as typed,
// the wide name equals its conversion, and the replace question on standard error names the old
// entry.
TEST_F(ConsoleTest, RenameTypedOnTheTerminalComesBackWideToo) {
  terminal.input = {"r", "\xe8\xaa\x9e-new.txt"};
  char name[1024] = "old.txt";
  WideChar wideName[1024] = u"\u65e5.txt";
  char answer = 0;
  askReplace(&answer, name, wideName, sizeof name, 1, 0);
  EXPECT_EQ(answer, 'R');
  EXPECT_STREQ(name, "\xe8\xaa\x9e-new.txt");
  WideChar expected[1024];
  ASSERT_TRUE(toWide(name, expected, 1024));
  EXPECT_EQ(std::u16string(wideName), std::u16string(expected));
  EXPECT_NE(terminal.err.find("old.txt already exists"), std::string::npos) << terminal.err;
}

}  // namespace
}  // namespace yel
