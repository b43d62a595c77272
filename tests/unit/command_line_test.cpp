// Command-line evaluation: the setup-argument tail, the silent switch and the installer's own
// switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/command_line.h"

namespace yel {
namespace {

struct CommandLineCase {
  const char* commandLine;
  int silentMode;
  const char* setupArguments;
};

// Names the case by its command line in test listings.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.commandLine; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, EvaluatesTailAndSilentSwitch) {
  const CommandLineCase& c = GetParam();
  RunState state{};
  evaluateCommandLine(c.commandLine, state);
  EXPECT_EQ(state.silentMode, c.silentMode);
  EXPECT_EQ(state.silentFromCommandLine, c.silentMode);
  EXPECT_STREQ(state.setupArguments, c.setupArguments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"prog.exe /s", 1, " /s"},
        CommandLineCase{"prog.exe /S", 1, " /S"},
        CommandLineCase{"\"C:\\Program Files\\setup.exe\" /d -s", 1, " /d -s"},
        CommandLineCase{"prog.exe -s", 0, ""},
        CommandLineCase{"prog.exe /x \"a -s b\"", 0, " /x \"a -s b\""},
        CommandLineCase{"prog.exe /sx", 0, " /sx"},
        CommandLineCase{"\"C:\\no closing quote /s", 0, ""},
        CommandLineCase{"prog.exe /a/s", 1, " /a/s"},
        CommandLineCase{"prog.exe /x -sfoo", 0, " /x -sfoo"},
        CommandLineCase{"\"a /s\" /q", 0, " /q"}));

TEST(CommandLineTest, LongTailIsCutToTheBuffer) {
  RunState state{};
  std::string line = "prog.exe /";
  line.append(3000, 'x');
  evaluateCommandLine(line.c_str(), state);
  EXPECT_EQ(std::strlen(state.setupArguments), sizeof state.setupArguments - 1);
  EXPECT_EQ(state.silentMode, 0);
}

// The installer's own switches leave the tail; everything else reaches the setup program as it was.
struct SwitchCase {
  const char* commandLine;
  const char* setupArguments;
  InstallerCommand command;
  int silentMode;
  const char* destination;
  const char* logFile;
  const char* passwordFile;
  bool followSetup;
  const char* badSwitch;
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.commandLine; }

class InstallerSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(InstallerSwitchTest, TakesOwnSwitchesOutOfTheTail) {
  const SwitchCase& c = GetParam();
  RunState state{};
  evaluateCommandLine(c.commandLine, state);
  EXPECT_STREQ(state.setupArguments, c.setupArguments);
  EXPECT_EQ(state.switches.command, c.command);
  EXPECT_EQ(state.silentMode, c.silentMode);
  EXPECT_STREQ(state.switches.destination, c.destination);
  EXPECT_STREQ(state.switches.logFile, c.logFile);
  EXPECT_STREQ(state.switches.passwordFile, c.passwordFile);
  EXPECT_EQ(state.switches.followSetupExitCode != 0, c.followSetup);
  EXPECT_STREQ(state.switches.badSwitch, c.badSwitch);
}

using C = InstallerCommand;
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerSwitchTest,
    ::testing::Values(
        // Common setup switches pass untouched, around ours and in any order.
        SwitchCase{"setup.exe /S /yel:extract /D=C:\\Tool", " /S /D=C:\\Tool", C::extractOnly, 1, "", "", "", false, ""},
        SwitchCase{"setup.exe /VERYSILENT /yel:log=run.log /LOG /qn", " /VERYSILENT /LOG /qn", C::install, 0, "", "run.log", "", false, ""},
        SwitchCase{"setup.exe /yel:dest=\"C:\\Program Files\\Tool\" /s", " /s", C::install, 1, "C:\\Program Files\\Tool", "", "", false, ""},
        SwitchCase{"setup.exe /YEL:DEST=out /YEL:SetupExit  /x", "  /x", C::install, 0, "out", "", "", true, ""},
        // Only ours: nothing is left for the setup program, and no silent mode.
        SwitchCase{"setup.exe /yel:list", "", C::list, 0, "", "", "", false, ""},
        SwitchCase{"setup.exe /yel:pwfile=pw.txt /yel:test", "", C::test, 0, "", "", "pw.txt", false, ""},
        // The strongest command wins: list over test over extract; help over all.
        SwitchCase{"setup.exe /yel:list /yel:extract /yel:test", "", C::list, 0, "", "", "", false, ""},
        SwitchCase{"setup.exe /yel:? /yel:list", "", C::help, 0, "", "", "", false, ""},
        // Quoted whole, it is ours all the same.
        SwitchCase{"setup.exe /x \"/yel:dest=C:\\My Tools\"", " /x", C::install, 0, "C:\\My Tools", "", "", false, ""},
        // Not ours: inside a quoted text, without the colon, or an argument that merely contains it.
        SwitchCase{"setup.exe /x \"a /yel:list\"", " /x \"a /yel:list\"", C::install, 0, "", "", "", false, ""},
        SwitchCase{"setup.exe /yel /D=a/yel:list", " /yel /D=a/yel:list", C::install, 0, "", "", "", false, ""},
        // Not understood: the usage text, whatever else was asked for.
        SwitchCase{"setup.exe /yel:dset=x /yel:list", "", C::badSwitch, 0, "", "", "", false, "/yel:dset=x"},
        SwitchCase{"setup.exe /yel:dest", "", C::badSwitch, 0, "", "", "", false, "/yel:dest"},
        SwitchCase{"setup.exe /yel:log= /s", " /s", C::badSwitch, 1, "", "", "", false, "/yel:log="},
        SwitchCase{"setup.exe /yel:list=1", "", C::badSwitch, 0, "", "", "", false, "/yel:list=1"}));

}  // namespace
}  // namespace yel
