// The installer script: line reading, parameter splitting, blocks, the commands in their passes,
// and the actions they take in a scratch destination (deletions, shortcuts, saved paths).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/script_actions.h"
#include "app/sfx_script.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "ui/scripted/scripted_interaction.h"
#include "unit/scratch_folder.h"
#include "util/memory.h"

namespace yel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The native separator as a one-character string, used to build the expected paths that the code
// under test returns with native separators.
const std::string sep(1, platform::nativeSeparator);

// Sets an environment variable for one test and puts the old value back.
class EnvironmentOverride {
 public:
  // Keeps the previous value in a 4096-byte buffer. A failed set is reported through EXPECT_TRUE,
  // so the test goes on and fails visibly instead of stopping.
  EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
    char old[4096];
    hadValue_ = platform::getEnvironmentVariable(name, old, sizeof old);
    if (hadValue_) old_ = old;
    EXPECT_TRUE(platform::setEnvironmentVariable(name, value.c_str()));
  }
  // When there was no earlier value, nullptr is passed in place of a value. name_ is a stored
  // pointer and not a copy, so the name must outlive this object; every caller here passes a
  // string literal.
  ~EnvironmentOverride() { platform::setEnvironmentVariable(name_, hadValue_ ? old_.c_str() : nullptr); }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  const char* name_;
  bool hadValue_ = false;
  std::string old_;
};

// ---- Lines --------------------------------------------------------------------------------------

struct ReadLine {
  // A copy of one ScriptLine's fields, needed because readAllLines reuses a single ScriptLine that
  // each read overwrites.
  std::string key, value;
  bool hasValue;
};

std::vector<ReadLine> readAllLines(const char* text) {
  std::vector<ReadLine> lines;
  // One static line serves every call, so each result is copied out before the next read.
  static ScriptLine line;
  // readScriptLine advances position through the pointer, and the loop ends when it returns false;
  // the empty text yields no lines.
  const char* position = text;
  while (readScriptLine(&position, line)) lines.push_back({line.key, line.value, line.hasValue});
  return lines;
}

TEST(ScriptLines, KeysValuesAndLineEnds) {
  struct Case {
    const char* text;
    std::vector<ReadLine> lines;
  };
  // Traced: in "a\rbc\n\nd" the CR swallows 'b', so the second line is "c"; the two LFs then give
  // an empty line. A key keeps its trailing blank ("Path "), only the first '=' splits ("a=b"
  // stays the value), and "Silent=" followed by a CR still counts as having a value.
  const Case cases[] = {
      {"path=C:\\Apps\r\nTitle=x", {{"path", "C:\\Apps", true}, {"Title", "x", true}}},
      // A CR takes the character after it along, whatever it is; an LF ends a line alone.
      {"a\rbc\n\nd", {{"a", "", false}, {"c", "", false}, {"", "", false}, {"d", "", false}}},
      {"Text=a=b", {{"Text", "a=b", true}}},
      {"Path =x\r\nPath", {{"Path ", "x", true}, {"Path", "", false}}},
      {"Silent=\r", {{"Silent", "", true}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<ReadLine> got = readAllLines(c.text);
    // ASSERT stops at a count mismatch, so the loop below never indexes past either vector.
    ASSERT_EQ(got.size(), c.lines.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, c.lines[i].key) << c.text << " line " << i;
      EXPECT_EQ(got[i].value, c.lines[i].value) << c.text << " line " << i;
      EXPECT_EQ(got[i].hasValue, c.lines[i].hasValue) << c.text << " line " << i;
    }
  }
}

TEST(ScriptLines, ValuesExpandEnvironmentVariablesButKeysAndBlocksDoNot) {
  EnvironmentOverride variable("YEL_SCRIPT_TEST", "expanded");
  std::vector<ReadLine> lines =
      readAllLines("Path=%YEL_SCRIPT_TEST%\\x\n%YEL_SCRIPT_TEST%=%YEL_NOT_SET_ANYWHERE%");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].value, "expanded\\x");
  EXPECT_EQ(lines[1].key, "%YEL_SCRIPT_TEST%");
  EXPECT_EQ(lines[1].value, "%YEL_NOT_SET_ANYWHERE%");
  // Blocks are not expanded; readBlock returns a heap string with CRLF line ends, which
  // heapRelease frees.
  char* block = readBlock("%YEL_SCRIPT_TEST%\n}");
  EXPECT_STREQ(block, "%YEL_SCRIPT_TEST%\r\n");
  heapRelease(block);
}

TEST(ScriptLines, OverlongLinesAreCut) {
  std::string text = "Text=" + std::string(5000, 'a') + "\nTitle=t";
  std::vector<ReadLine> lines = readAllLines(text.c_str());
  ASSERT_EQ(lines.size(), 2u);
  // The value is cut to scriptTextCapacity - 1 characters. The rest of the overlong line is
  // dropped rather than read as a new line, since the next line read is Title.
  EXPECT_EQ(lines[0].value.size(), scriptTextCapacity - 1);
  EXPECT_EQ(lines[1].key, "Title");
}

// ---- Parameters ---------------------------------------------------------------------------------

TEST(ScriptParametersTest, CommasQuotesAndBlanks) {
  struct Case {
    const char* value;
    std::vector<std::string> parameters;  // the rest are empty
  };
  // Traced through the cases: quotes protect commas, and a doubled quote gives one quote, inside
  // or outside quotes. The first parameter keeps its blanks ("  a "), while later ones lose their
  // leading blanks. An unclosed quote stays as a character. From eight values only six are kept.
  const Case cases[] = {
      {"x,\"a,b\",y", {"x", "a,b", "y"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"a\"\"b", {"a\"b"}},
      {"\"\",x", {"", "x"}},
      {"\"\"", {""}},
      {"  a , \t b,c", {"  a ", "b", "c"}},
      {"\"open", {"\"open"}},                    // no closing quote: an ordinary character
      {"say \"hi\" there,z", {"say hi there", "z"}},
      {"1,2,3,4,5,6,7,8", {"1", "2", "3", "4", "5", "6"}},
      {"P, prog.exe, My Tools, Runs the tool, My Tool",
       {"P", "prog.exe", "My Tools", "Runs the tool", "My Tool"}},
      {"", {}},
  };
  // One static object is reused, so the later cases also check that splitParameters clears what an
  // earlier value left behind.
  static ScriptParameters parameters;
  for (const Case& c : cases) {
    splitParameters(c.value, parameters);
    // Every slot is compared, not only the expected ones, so stale parameters from the previous
    // case would fail here.
    for (int i = 0; i < scriptParameterCount; ++i) {
      std::string expected = i < static_cast<int>(c.parameters.size()) ? c.parameters[i] : "";
      EXPECT_EQ(parameters[i], expected) << c.value << " parameter " << i + 1;
    }
  }
}

// ---- Blocks -------------------------------------------------------------------------------------

TEST(ScriptBlocks, BracesTrailingSpacesAndTheEnd) {
  struct Case {
    const char* text;
    const char* block;
  };
  // Leading "{" lines are skipped only until the block has content, trailing blanks go, and lines
  // always end in CRLF. A leading "}" or empty text gives an empty string, not a null one, since
  // EXPECT_STREQ tells them apart.
  const Case cases[] = {
      {"{\r\nHello  \r\n}\r\nafter", "Hello\r\n"},
      {"{\n{\nA\n{\n}", "A\r\n{\r\n"},  // braces are skipped only while the block is empty
      {"one\ntwo = 2   \n", "one\r\ntwo = 2\r\n"},
      {"}\nnot read", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char* block = readBlock(c.text);
    EXPECT_STREQ(block, c.block) << c.text;
    heapRelease(block);
  }
}

// ---- Commands in their passes -------------------------------------------------------------------

class RecordingWindow final : public ScriptWindow {
 public:
  // Each call is appended in order, so the tests also see repeated or extra calls.
  void setTitle(const char* title) override { titles.push_back(title); }
  void setDestination(const char* path) override { destinations.push_back(path); }
  void addDestinationChoice(const char* path) override { choices.push_back(path); }
  std::vector<std::string> titles, destinations, choices;
};

class ScriptPassTest : public ::testing::Test {
 protected:
  void SetUp() override { front.install(); }
  // The two texts that the script commands allocate are released before the run state is reset.
  void TearDown() override {
    RunState& state = runState();
    heapRelease(state.infoText);
    heapRelease(state.licenceText);
    resetRunState();
  }
  // The passes a run makes before the extraction.
  void runStartPasses(const char* script) {
    // prescan comes first; Silent and TempMode depend on it, as SilentModes runs it before dialog.
    for (ScriptPass pass : {ScriptPass::prescan, ScriptPass::dialog, ScriptPass::licence,
                            ScriptPass::afterLicence}) {
      runScript(&window, script, pass);
    }
  }
  ScriptedInteraction front;
  RecordingWindow window;
};

TEST_F(ScriptPassTest, TextTitleAndKeywordsInAnyCase) {
  // Keywords match in any case. "Title =" (a trailing blank on the key) and "Title" without '='
  // are not the title command. A second Text joins the first with "<br>".
  runScript(&window, "title=My Setup\nText=abc\nTEXT=abc\nTitle =ignored\nTitle ignored\n",
            ScriptPass::dialog);
  EXPECT_EQ(window.titles, std::vector<std::string>{"My Setup"});
  EXPECT_STREQ(runState().infoText, "abc<br>abc");
}

TEST_F(ScriptPassTest, TextBlockLinesAreReadAgainAsCommands) {
  // A Text block's lines are stored as text and also run as commands, which is how Silent=1 inside
  // the block sets silentMode.
  runScript(&window, "Text\r\n{\r\nHello  \r\nSilent=1\r\n}\r\n", ScriptPass::dialog);
  EXPECT_STREQ(runState().infoText, "Hello\r\nSilent=1\r\n");
  EXPECT_EQ(runState().silentMode, 1);
}

TEST_F(ScriptPassTest, CommandsActOnlyInTheirPass) {
  const char* script = "Title=t\nText=x\nLicense=L\n{\nterms\n}\nSavePath\nTempMode\n";
  // The shortcuts pass leaves every one of these untouched; in the licence pass the License value
  // becomes the title and its block the licence text.
  runScript(&window, script, ScriptPass::shortcuts);
  RunState& state = runState();
  EXPECT_TRUE(window.titles.empty());
  EXPECT_EQ(state.infoText, nullptr);
  EXPECT_EQ(state.licenceText, nullptr);
  EXPECT_EQ(state.savePathEnabled, 0);
  EXPECT_EQ(state.tempFolderMode, 0);
  runScript(&window, script, ScriptPass::licence);
  EXPECT_EQ(window.titles, std::vector<std::string>{"L"});
  EXPECT_STREQ(state.licenceText, "terms\r\n");
}

TEST_F(ScriptPassTest, SilentModes) {
  struct Case {
    const char* script;
    bool fromCommandLine;
    int silentMode;
  };
  // Traced: "Silent" or a non-number gives 2, and a number is taken as it stands. A later Silent=0
  // clears 2 but not 1, and TempMode alone gives 2. Silent from the command line keeps 1 against
  // Silent=0.
  const Case cases[] = {
      {"Silent", false, 2},
      {"Silent=7", false, 7},
      {"Silent=x", false, 2},
      {"Silent=1\nSilent=0", false, 1},
      {"Silent=2\nSilent=0", false, 0},
      {"TempMode", false, 2},
      {"TempMode\nSilent=0", false, 0},
      {"Silent=0", true, 1},
      {"Text=nothing", false, 0},
  };
  for (const Case& c : cases) {
    // install() starts each case afresh; the last case's 0 after a case that left 1 depends on it.
    front.install();
    if (c.fromCommandLine) {
      runState().silentMode = 1;
      runState().silentFromCommandLine = 1;
    }
    runScript(&window, c.script, ScriptPass::prescan);
    runScript(&window, c.script, ScriptPass::dialog);
    EXPECT_EQ(runState().silentMode, c.silentMode) << c.script;
  }
}

TEST_F(ScriptPassTest, OverwritePolicies) {
  struct Case {
    const char* script;
    uint32_t overwriteAll, skipAllExisting;
  };
  // Overwrite with no value, or 1, overwrites all; 2 skips existing files. 2 after 1 clears
  // overwriteAll, and 3 after 2 leaves the skip in place.
  const Case cases[] = {
      {"Overwrite", 1, 0},   {"Overwrite=1", 1, 0}, {"Overwrite=0", 0, 0},
      {"Overwrite=2", 0, 1}, {"Overwrite=2\nOverwrite=3", 0, 1},
      {"Overwrite=1\nOverwrite=2", 0, 1},
  };
  for (const Case& c : cases) {
    front.install();
    runScript(&window, c.script, ScriptPass::setup);  // every pass
    EXPECT_EQ(runState().overwriteAll, c.overwriteAll) << c.script;
    EXPECT_EQ(runState().skipAllExisting, c.skipAllExisting) << c.script;
  }
}

TEST_F(ScriptPassTest, PathForms) {
  char programFiles[maxPathLength];
  ASSERT_TRUE(platform::programFilesFolder(programFiles, sizeof programFiles));
  EnvironmentOverride variable("YEL_SCRIPT_BASE", "base");
  struct Case {
    const char* value;
    std::string destination;
  };
  // Traced: a bare name goes under the program files folder, and ".\" keeps it relative. Quotes
  // are removed and backslashes become native separators. A leading separator is kept, and a
  // variable is expanded before the name is placed under program files.
  const Case cases[] = {
      {"Tool", std::string(programFiles) + sep + "Tool"},
      {".\\Tool", "Tool"},
      {"\"" "D:\\Tool" "\"", "D:" + sep + "Tool"},
      {"\\Apps\\Tool", sep + "Apps" + sep + "Tool"},
      {"%YEL_SCRIPT_BASE%\\x", std::string(programFiles) + sep + "base" + sep + "x"},
  };
  for (const Case& c : cases) {
    window.destinations.clear();
    window.choices.clear();
    std::string script = std::string("Path=") + c.value;
    runScript(&window, script.c_str(), ScriptPass::dialog);
    // One Path gives exactly one destination and one choice, and the same string is kept as
    // scriptPath.
    EXPECT_EQ(window.destinations, std::vector<std::string>{c.destination}) << c.value;
    EXPECT_EQ(window.choices, std::vector<std::string>{c.destination}) << c.value;
    EXPECT_EQ(runState().scriptPath, c.destination) << c.value;
  }
}

TEST_F(ScriptPassTest, TempModeTakesAFreshFolderAndAsksItsQuestion) {
  ScratchFolder temp;
  const std::string tempFolder = temp.path() + sep;
#ifndef _WIN32
  // Points the system temporary folder at the scratch folder, so the chosen name can be checked.
  EnvironmentOverride variable("TMPDIR", temp.path());
#else
  EnvironmentOverride variable("TMP", temp.path());
#endif
  // YelSFX0 as a folder and YelSFX1 as a file are both taken, so the fresh folder must be YelSFX2.
  fs::create_directories(temp.path("YelSFX0"));
  temp.write("YelSFX1", "a file takes the name too");
  struct Case {
    const char* value;
    bool asked;
    const char* question;
    const char* title;
  };
  // The question and title split at a comma, or else at an '@' that has text after it. "\n"
  // becomes a newline and "\\" one backslash. A bare TempMode asks nothing.
  const Case cases[] = {
      {"Continue?,Setup", true, "Continue?", "Setup"},
      {"Continue?@Setup", true, "Continue?", "Setup"},
      {"Line 1\\nLine 2", true, "Line 1\nLine 2", ""},
      {"a\\\\b@T,x", true, "a\\b@T", "x"},  // a comma: the parameters decide
      {"Ask@", true, "Ask@", ""},             // nothing after "@"
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    front.install();
    front.lines.clear();
    window.destinations.clear();
    // One yes answer queued for the question.
    front.tempFolderAnswers = {true};
    std::string script = c.value[0] != 0 ? std::string("TempMode=") + c.value : "TempMode";
    runStartPasses(script.c_str());
    EXPECT_EQ(runState().tempFolderMode, 1);
    EXPECT_EQ(window.destinations, std::vector<std::string>{tempFolder + "YelSFX2"}) << c.value;
    auto asked = front.linesOf(ScriptedInteraction::Line::tempQuestion);
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u) << c.value;
    if (c.asked) {
      EXPECT_EQ(front.lines.back().text, c.question);
      EXPECT_EQ(front.lines.back().title, c.title);
    }
  }
  // No: the run is cancelled and the question is not asked again.
  front.install();
  front.lines.clear();
  front.tempFolderAnswers = {false};
  // After the answer no, the second TempMode asks nothing more; the run is marked declined and
  // cancellation is requested.
  runStartPasses("TempMode=Go?\nTempMode=Again?");
  EXPECT_EQ(runState().tempQuestionDeclined, 1);
  EXPECT_EQ(cancelState(), cancelRequested);
  EXPECT_EQ(front.linesOf(ScriptedInteraction::Line::tempQuestion).size(), 1u);
  // Silent from the command line: no question.
  front.install();
  front.lines.clear();
  // Silent from the command line skips the question and leaves the run going.
  runState().silentMode = 1;
  runState().silentFromCommandLine = 1;
  runStartPasses("TempMode=Go?");
  EXPECT_TRUE(front.linesOf(ScriptedInteraction::Line::tempQuestion).empty());
  EXPECT_EQ(cancelState(), cancelRunning);
}

// The temporary destination goes only when it is one: its name begins with "YelSFX" (any case)
// and the TempMode question was not declined.
TEST(TempFolder, RemovedOnlyWhenItIsOne) {
  struct Case {
    const char* name;
    bool declined;
    bool removed;
  };
  // The prefix "YelSFX" matches in any case and needs nothing after it; "YelSF" is too short, and
  // a declined question keeps even a matching folder.
  const Case cases[] = {{"YelSFX3", false, true},
                        {"yelsfx", false, true},
                        {"YelSFX3", true, false},
                        {"YelSF", false, false},
                        {"Tool", false, false}};
  char previous[maxPathLength];
  ASSERT_TRUE(platform::currentFolder(previous, sizeof previous));
  for (const Case& c : cases) {
    ScratchFolder parent;
    fs::create_directories(parent.path(c.name) + sep + "sub");
    parent.write(std::string(c.name) + "/sub/file.txt", "x");
    // Each case starts from a reset state, so only the declined flag differs.
    resetRunState();
    runState().tempQuestionDeclined = c.declined ? 1 : 0;
    // removeTempFolder works on the current folder, so it is entered first and the previous one is
    // restored before the check.
    ASSERT_TRUE(platform::setCurrentFolder(parent.path(c.name).c_str(), nullptr));
    removeTempFolder();
    ASSERT_TRUE(platform::setCurrentFolder(previous, nullptr));
    EXPECT_EQ(fs::exists(parent.path(c.name)), !c.removed) << c.name;
  }
  resetRunState();
}

// ---- Saved destinations --------------------------------------------------------------------------

TEST(SavedPaths, ValueNames) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Traced: the colon and each separator each become '%', so "D:\Apps" gives "D%%Apps". A leading
  // double backslash gives "%%", and a name without them is unchanged.
  const Case cases[] = {{"D:\\Apps\\Tool", "D%%Apps%Tool"},
                        {"/opt/My Tool", "%opt%My Tool"},
                        {"\\\\server\\share", "%%server%share"},
                        {"plain", "plain"}};
  for (const Case& c : cases) {
    char name[maxPathLength];
    savedPathValueName(c.path, name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

#ifndef _WIN32
// The saved destination comes back in the next run's Path, and the list offers both.
TEST_F(ScriptPassTest, SavedDestinationIsProposedNextTime) {
  // Saved paths go to yelsfx/saved-paths under XDG_CONFIG_HOME, one "name\tpath" line each.
  ScratchFolder config;
  EnvironmentOverride variable("XDG_CONFIG_HOME", config.path());
  const char* script = "SavePath\nPath=\\Apps\\Tool";
  runScript(&window, script, ScriptPass::prescan);
  runScript(&window, script, ScriptPass::dialog);
  EXPECT_EQ(window.destinations, std::vector<std::string>{"/Apps/Tool"});
  saveDestination("/elsewhere/Tool");
  ASSERT_TRUE(platform::storeSavedPath("other", "/x"));
  // Saving under "%Apps%Tool" again drops the old line and appends the new one after "other", as
  // the expected file order shows.
  saveDestination("/chosen/Tool");  // replaces the first, keeps the other name
  EXPECT_EQ(config.read("yelsfx/saved-paths"), "other\t/x\n%Apps%Tool\t/chosen/Tool\n");

  window.destinations.clear();
  runScript(&window, script, ScriptPass::dialog);
  EXPECT_EQ(window.destinations, std::vector<std::string>{"/chosen/Tool"});
  // choices was not cleared, so the first "/Apps/Tool" is from the earlier run; this run adds the
  // script path and then the saved one.
  EXPECT_EQ(window.choices, (std::vector<std::string>{"/Apps/Tool", "/Apps/Tool", "/chosen/Tool"}));
  // Without SavePath nothing is looked up or stored.
  front.install();
  window.destinations.clear();
  runScript(&window, "Path=\\Apps\\Tool", ScriptPass::dialog);
  EXPECT_EQ(window.destinations, std::vector<std::string>{"/Apps/Tool"});
}
#endif

// ---- Programs -----------------------------------------------------------------------------------

TEST(ProgramCommands, ProgramAndParameters) {
  struct Case {
    const char* command;
    const char* file;
    const char* parameters;
    const char* shownName;
    bool install;
  };
  // Traced: the name ends at the first blank, or on Windows also at '/'. After a quoted name the
  // parameters keep their leading blank, and the shown name keeps the opening quote. An ".INF"
  // ending in any case marks an install.
  const Case cases[] = {
      {"setup.exe /s", "setup.exe", "/s", "setup.exe", false},
#ifdef _WIN32
      {"setup.exe/q", "setup.exe", "/q", "setup.exe", false},
#else
      {"/opt/tool/setup -q", "/opt/tool/setup", "-q", "/opt/tool/setup", false},
#endif
      {"\"my setup.exe\" -x y", "my setup.exe", " -x y", "\"my setup.exe", false},
      {"\"my setup.exe\"", "my setup.exe", "", "\"my setup.exe", false},
      {"install.INF", "install.INF", "", "install.INF", true},
      {"run", "run", "", "run", false},
  };
  // Reused across cases, so each split must overwrite every field.
  static ProgramCommand program;
  for (const Case& c : cases) {
    splitProgramCommand(c.command, program);
    EXPECT_STREQ(program.file, c.file) << c.command;
    EXPECT_STREQ(program.parameters, c.parameters) << c.command;
    EXPECT_STREQ(program.shownName, c.shownName) << c.command;
    EXPECT_EQ(program.install, c.install) << c.command;
  }
}

// ---- Deletions ----------------------------------------------------------------------------------

TEST(RootGuard, EverySpellingOfARoot) {
  struct Case {
    const char* folder;
    bool root;
  };
  // "." and ".." components are resolved before the check, so "/tmp/.." is a root. Repeated
  // separators and a share with or without its trailing separator also count.
  const Case cases[] = {
#ifdef _WIN32
      {"C:\\", true},          {"C:\\.", true},       {"C:\\..", true},
      {"C:/", true},           {"\\\\server\\share\\", true},
      {"\\\\server\\share", true}, {"\\\\server\\share\\.", true},
      {"C:\\Apps", false},     {"\\\\server\\share\\dir", false},
#else
      {"/", true},      {"//", true},      {"/..", true},  {"/.", true},
      {"/../..", true}, {"///", true},     {"/tmp", false}, {"/tmp/..", true},
      {"/a", false},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(isRootFolder(c.folder), c.root) << c.folder;
}

class DeleteTest : public ::testing::Test {
 protected:
  // Delete names are relative to the current folder, so the destination is entered here and the
  // previous folder restored in TearDown, before the scratch folders are removed.
  void SetUp() override {
    front.install();
    char current[maxPathLength];
    ASSERT_TRUE(platform::currentFolder(current, sizeof current));
    previous_ = current;
    fs::create_directories(dest.path("keep"));
    ASSERT_TRUE(platform::setCurrentFolder(dest.path().c_str(), nullptr));
  }
  void TearDown() override {
    ASSERT_TRUE(platform::setCurrentFolder(previous_.c_str(), nullptr));
    resetRunState();
  }
  void runDelete(const std::string& value) {
    std::string script = "Delete=" + value;
    // The delete pass runs here without a window.
    runScript(nullptr, script.c_str(), ScriptPass::deleteFiles);
  }
  ScriptedInteraction front;
  ScratchFolder outside;
  ScratchFolder dest;
  std::string previous_;
};

TEST_F(DeleteTest, MasksMatchFilesAndFoldersInTheDestination) {
  dest.write("a.tmp", "1");
  dest.write("b.tmp", "2");
  dest.write("keep/c.tmp", "3");
  dest.write("keep.txt", "4");
  fs::create_directories(dest.path("old.tmp/inner"));
  dest.write("old.tmp/inner/x", "5");
  // A read-only file is still deleted; b.tmp is gone in the expected contents.
  fs::permissions(dest.path("b.tmp"), fs::perms::owner_write, fs::perm_options::remove);
  // The mask takes matching files and the folder old.tmp with its contents, but does not look
  // inside "keep", so keep/c.tmp survives until named.
  runDelete("*.tmp");
  EXPECT_EQ(ScratchFolder::contentsOf(dest.path()),
            (std::map<std::string, std::string>{{"keep", "<folder>"},
                                                {"keep/c.tmp", "3"},
                                                {"keep.txt", "4"}}));
  runDelete("keep\\c.tmp");
  runDelete("keep.txt");
  EXPECT_EQ(ScratchFolder::contentsOf(dest.path()),
            (std::map<std::string, std::string>{{"keep", "<folder>"}}));
}

TEST_F(DeleteTest, NamesThatLeaveTheDestinationAreRefused) {
  outside.write("victim.txt", "mine");
  const std::string climb = "..\\" + fs::path(outside.path()).filename().string();
  // Climbing out with "..", directly or after a subfolder, deletes nothing outside and leaves
  // "keep" alone.
  for (const std::string& value : {climb + "\\victim.txt", climb + "\\*", std::string("keep\\..\\..\\*")}) {
    runDelete(value);
    EXPECT_EQ(outside.read("victim.txt"), "mine") << value;
  }
  EXPECT_TRUE(fs::exists(dest.path("keep")));
  // An absolute name is the script's own choice.
  runDelete(outside.path("victim.txt"));
  EXPECT_FALSE(fs::exists(outside.path("victim.txt")));
}

#ifndef _WIN32
TEST_F(DeleteTest, LinksGoThemselvesNeverWhatTheyLeadTo) {
  fs::create_directories(outside.path("folder"));
  outside.write("folder/kept.txt", "mine");
  outside.write("file.txt", "mine too");
  fs::create_directory_symlink(outside.path("folder"), dest.path("dirlink.tmp"));
  fs::create_symlink(outside.path("file.txt"), dest.path("filelink.tmp"));
  // The target is made read-only, so a change of permissions made through the link would show in
  // the final check.
  fs::permissions(outside.path("file.txt"), fs::perms::owner_write, fs::perm_options::remove);
  runDelete("*.tmp");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest.path("dirlink.tmp"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest.path("filelink.tmp"))));
  EXPECT_EQ(outside.read("folder/kept.txt"), "mine");
  EXPECT_EQ(outside.read("file.txt"), "mine too");
  EXPECT_EQ(fs::status(outside.path("file.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// A wildcard mask whose folder is the root stops at the first folder it matches.
TEST_F(DeleteTest, WildcardFoldersAtTheRootAreNeverDeleted) {
  // "/" spelled so that it matches only this test's folder name: the guard still sees a root.
  const std::string leaf = fs::path(dest.path()).filename().string();
  // Both masks name a root in an odd spelling; "keep" must still exist afterwards.
  runDelete("//" + leaf.substr(0, leaf.size() - 1) + "?");
  runDelete("/../" + leaf.substr(0, leaf.size() - 1) + "*");
  EXPECT_TRUE(fs::exists(dest.path("keep")));
}
#endif

// ---- Shortcuts ----------------------------------------------------------------------------------

TEST(ShortcutSources, SplitAtTheLongestNameThatExists) {
  ScratchFolder dest;
  dest.write("prog", "x");
  dest.write("my prog", "x");
  fs::create_directories(dest.path("tools"));
  char current[maxPathLength];
  ASSERT_TRUE(platform::currentFolder(current, sizeof current));
  ASSERT_TRUE(platform::setCurrentFolder(dest.path().c_str(), nullptr));
  struct Case {
    const char* parameter;
    const char* source;
    const char* arguments;
  };
  // The longest prefix naming an existing file or folder is the source, and the rest minus blanks
  // is the arguments. A quoted source leaves the blank after the quote in the arguments. If
  // nothing exists, the whole parameter is the source.
  const Case cases[] = {
      {"prog", "prog", ""},
      {"prog -a b", "prog", "-a b"},
#ifdef _WIN32
      // Windows drops trailing blanks of a name: "my prog  " names the file as well.
      {"my prog   -x", "my prog  ", "-x"},
#else
      {"my prog   -x", "my prog", "-x"},
#endif
      {"\"my prog\" -x", "my prog", " -x"},
      {"\"unclosed", "unclosed", ""},
      {"missing -x", "missing -x", ""},
      {"tools more", "tools", "more"},
#ifdef _WIN32
      {"prog/s", "prog", "/s"},
#endif
  };
  for (const Case& c : cases) {
    char source[maxPathLength];
    char arguments[maxPathLength];
    splitShortcutSource(c.parameter, source, arguments, sizeof source);
    EXPECT_STREQ(source, c.source) << c.parameter;
    EXPECT_STREQ(arguments, c.arguments) << c.parameter;
  }
  ASSERT_TRUE(platform::setCurrentFolder(current, nullptr));
}

#ifndef _WIN32
// Each kind lands in its freedesktop folder as an application entry.
TEST(Shortcuts, DesktopEntriesInTheUsersFolders) {
  ScratchFolder home;
  ScratchFolder dest;
  dest.write("bin/my tool", "#!/bin/sh\n");
  fs::create_directories(home.path("config"));
  // Moves the desktop to a non-default folder, so the test shows user-dirs.dirs is read and $HOME
  // expanded.
  home.write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EnvironmentOverride homeVariable("HOME", home.path());
  EnvironmentOverride configVariable("XDG_CONFIG_HOME", home.path("config"));
  EnvironmentOverride dataVariable("XDG_DATA_HOME", home.path("data"));
  char current[maxPathLength];
  ASSERT_TRUE(platform::currentFolder(current, sizeof current));
  ASSERT_TRUE(platform::setCurrentFolder(dest.path().c_str(), nullptr));
  // A link planted where a shortcut goes is not written through.
  ScratchFolder outside;
  outside.write("target.txt", "mine");
  fs::create_directories(home.path("Schreibtisch"));
  // A symlink already stands where the "Planted" desktop shortcut would go.
  fs::create_symlink(outside.path("target.txt"), home.path("Schreibtisch/Planted.desktop"));
  ScriptedInteraction front;
  front.install();
  // Kinds and their folders, as checked below: P under data/applications plus its subfolder, s
  // there by the file's own name, T in config/autostart ignoring its subfolder, and D on the
  // desktop, where ".desktop" is not doubled.
  runScript(nullptr,
            // A literal quote of the source is doubled inside a quoted parameter.
            "Shortcut=P, \"\"\"bin\\my tool\"\" --go \"\"two words\"\"\", My Tools, Runs the tool, My Tool, icon.png\n"
            "Shortcut=s, bin\\my tool\n"
            "Shortcut=T, bin\\my tool, Ignored, , Start\n"
            "Shortcut=D, bin\\my tool, , 100% sure, Desk.desktop\n"
            "Shortcut=D, bin\\my tool, , , Planted\n"
            "Shortcut=P, bin\\my tool, ..\\..\\escape, , Escape\n",
            ScriptPass::shortcuts);
  ASSERT_TRUE(platform::setCurrentFolder(current, nullptr));
  const std::string target = dest.path("bin/my tool");
  // Each Exec argument is quoted separately, and Path is the target's folder. Icon appears only
  // when given, and a '%' in the comment stays as written.
  EXPECT_EQ(home.read("data/applications/My Tools/My Tool.desktop"),
            "[Desktop Entry]\nType=Application\nName=My Tool\nComment=Runs the tool\n"
            "Exec=\"" + target + "\" \"--go\" \"two words\"\nPath=" + dest.path("bin") +
                "\nIcon=icon.png\nTerminal=false\n");
  EXPECT_TRUE(fs::exists(home.path("data/applications/my tool.desktop")));
  // Autostart entries are read only at the folder's top.
  EXPECT_TRUE(fs::exists(home.path("config/autostart/Start.desktop")));
  EXPECT_EQ(home.read("Schreibtisch/Desk.desktop"),
            "[Desktop Entry]\nType=Application\nName=Desk\nComment=100% sure\nExec=\"" + target +
                "\"\nPath=" + dest.path("bin") + "\nTerminal=false\n");
  // The desktop entry is made executable by its owner.
  EXPECT_NE(fs::status(home.path("Schreibtisch/Desk.desktop")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // The planted link's target keeps its content; the shortcut was not written through it.
  EXPECT_EQ(outside.read("target.txt"), "mine");
  // A subfolder that climbs out of the special folder makes no shortcut at all.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    EXPECT_NE(entry.path().filename(), "Escape.desktop") << entry.path();
  }
  // A plain TEST has no TearDown, so the run state is reset here.
  resetRunState();
}
#endif

}  // namespace
}  // namespace yel
