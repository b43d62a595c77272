// Command-line evaluation: the setup-argument tail and the silent switch.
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

}  // namespace
}  // namespace yel
