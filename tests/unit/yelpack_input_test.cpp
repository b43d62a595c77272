// yelpack against hostile and damaged input: a file that holds no archive, archives cut anywhere,
// sizes no archive has, names that would drive the terminal, an output folder that cannot be
// made, passwords on the command line and in files, and crash dumps while a password is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "archive_test_support.h"
#include "crypt/crc32.h"
#include "run/interaction.h"
#include "run/run_state.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"
#include "tools/yelpack/yelpack_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace yel::test {
namespace {

using pack::Bytes;
using Command = int (*)(const std::vector<std::string>&, std::FILE*);

// A stored entry with the name field as given, its data behind it; the header claims
// `highPackSize` << 32 packed bytes more than the data.
Bytes storedEntry(const std::string& nameField, uint16_t flags, const std::string& data,
                  uint32_t highPackSize = 0) {
  pack::EntryFields f;
  f.flags = flags;
  f.name.assign(nameField.begin(), nameField.end());
  f.packSize = (uint64_t(highPackSize) << 32) | data.size();
  f.unpSize = data.size();
  f.fileCrc = ~crc32Update(0xFFFFFFFF, data.data(), uint32_t(data.size()));
  Bytes entry = pack::encodeEntryHeader(f);
  append(entry, Bytes(data.begin(), data.end()));
  return entry;
}

class YelpackInputTest : public ArchiveTestBase {
 protected:
  // An archive file of the blocks given, with an end block when `endBlock`.
  std::string archiveFile(const std::vector<Bytes>& blocks, bool endBlock = true) {
    const std::string path = scratch.file("hand-made.yel");
    writeBytes(path, archiveOf(blocks, endBlock));
    return path;
  }
  std::string passwordFile(const std::string& content) {
    const std::string path = scratch.file("pw.txt");
    writeBytes(path, Bytes(content.begin(), content.end()));
    return path;
  }
};

// l, t and x all say that a file holds no archive, and end alike.
TEST_F(YelpackInputTest, NotAnArchiveIsSaidByEveryCommand) {
  const std::string path = scratch.file("text.yel");
  writeBytes(path, {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::string folder = scratch.file("out");
  const struct {
    const char* name;
    Command command;
    std::vector<std::string> args;
  } commands[] = {{"l", yelpack::commandList, {path}},
                  {"t", yelpack::commandTestData, {path}},
                  {"x", yelpack::commandExtract, {"-o", folder, path}}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    ui.lines.clear();
    std::string output;
    EXPECT_EQ(runCommand(c.command, c.args, &output), exitFatal);
    EXPECT_EQ(errors(), std::vector<std::string>{path + " is not an archive or is damaged"});
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A size no archive has ends the test with the damaged-header message and code 3; a size that
// merely reaches past the file is a cut (code 1). Neither ends the run through a failed seek
// (code 2, no message), which is what the child's exit code tells.
TEST_F(YelpackInputTest, SizesPastTheFileEndWithTheirMessage) {
  const struct {
    const char* what;
    uint32_t highPackSize;
    int code;
    const char* message;
  } cases[] = {{"2^57 bytes", 1u << 25, exitDataError, "header is corrupt"},
               {"a terabyte", 0x100, exitWarning, "Unexpected end of archive"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = archiveFile({storedEntry("big", 0, "xyz", c.highPackSize)}, false);
    EXPECT_EXIT(
        {
          std::string output;
          const int code = runCommand(yelpack::commandTestData, {path}, &output);
          for (const std::string& e : errors()) std::fprintf(stderr, "%s\n", e.c_str());
          std::fflush(stderr);
          std::_Exit(code);
        },
        ::testing::ExitedWithCode(c.code), c.message);
  }
}

// The archive with encrypted headers cut inside its blocks (the salt, the first cipher block, the
// rest of the header, the data) ends the test with a nonzero code and a message, and once the
// password has opened a header, the message is "Unexpected end of archive" (head -c 130 cuts the
// second block's salt); cut where a block starts, it is an archive without an end block and tests
// clean.
TEST_F(YelpackInputTest, CutsOfAnArchiveWithEncryptedHeadersAreReported) {
  const std::string original = std::string(YEL_CONFORMANCE_DIR) + "/enc-headers-4files.yel";
  if (!std::filesystem::exists(original)) GTEST_SKIP() << "conformance archives not present";
  const Bytes whole = readBytes(original);
  const std::vector<int64_t> starts = blockStarts(original, "password");
  ASSERT_EQ(starts.size(), 5u);  // four entries and the end block
  const std::string password = passwordFile("password\n");
  const std::string path = scratch.file("cut.yel");
  for (size_t block = 0; block < starts.size(); ++block) {
    const int64_t end = block + 1 < starts.size() ? starts[block + 1] : int64_t(whole.size());
    for (int64_t into : {0, 6, 8, 23, 40, 80}) {
      const int64_t cut = starts[block] + into;
      if (cut >= end || (block == 0 && into == 0)) continue;
      SCOPED_TRACE("block " + std::to_string(block) + " cut " + std::to_string(into) + " bytes in");
      ui.lines.clear();
      writeBytes(path, Bytes(whole.begin(), whole.begin() + cut));
      std::string output;
      const int code =
          runCommand(yelpack::commandTestData, {"--password-file", password, path}, &output);
      const std::vector<std::string> unexpectedEnd{"Unexpected end of archive"};
      if (into == 0) {
        EXPECT_EQ(code, exitSuccess) << output;
        EXPECT_TRUE(errors().empty());
      } else if (into == 80) {
        // Inside the data: the entry fails its check, then the walk meets the cut.
        EXPECT_EQ(code, exitDataError) << output;
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().back(), unexpectedEnd[0]);
      } else if (block > 0 || into < 24) {
        EXPECT_EQ(code, exitWarning) << output;
        EXPECT_EQ(errors(), unexpectedEnd);
      } else {
        // The first header cut short before any header proved the password: a wrong password
        // may as well have made its size up.
        EXPECT_NE(code, exitSuccess) << output;
        EXPECT_FALSE(errors().empty());
      }
    }
  }
}

// Names with control characters reach yelpack's own output visibly escaped: no escape sequence,
// no line of their own.
TEST_F(YelpackInputTest, ControlCharactersInNamesAreShownVisibly) {
  // The writer refuses such names: the headers are made by hand.
  const std::string path = archiveFile({storedEntry("\x1b[31mred.txt", 0, "r"),
                                        storedEntry("two\nlines.txt", 0, "t"),
                                        storedEntry("c1\xc2\x9b.txt", block::entryUnicodeName, "c")});
  for (Command command : {yelpack::commandList, yelpack::commandTestData}) {
    std::string output;
    EXPECT_EQ(runCommand(command, {path}, &output), exitSuccess) << output;
    std::vector<const char*> shown = {"\\x1b[31mred.txt", "two\\nlines.txt"};
    // The listing shows Unicode names in UTF-8; the test's lines are in the ANSI code page, which
    // has no C1 controls on Windows.
    if (command == yelpack::commandList || platform::ansiIsUtf8) shown.push_back("c1\\u009b.txt");
    for (const char* text : shown) {
      EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    EXPECT_EQ(output.find("\nlines.txt"), std::string::npos);
    EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos);
  }
  // In JSON the names are escaped as JSON escapes them, on one line.
  std::string json;
  EXPECT_EQ(runCommand(yelpack::commandList, {"--json", path}, &json), exitSuccess) << json;
  for (const char* text : {"\\u001b[31mred.txt", "two\\nlines.txt"}) {
    EXPECT_NE(json.find(text), std::string::npos) << text << "\n" << json;
  }
  EXPECT_EQ(json.find('\x1b'), std::string::npos);
  EXPECT_EQ(json.find('\n'), json.size() - 1);
}

#if !defined(_WIN32)
// A name from the disk that holds a control character (POSIX allows it) is shown escaped while it
// is added, before the writer refuses it.
TEST_F(YelpackInputTest, ControlCharactersInAddedNamesAreShownVisibly) {
  const std::string folder = scratch.file("src");
  std::filesystem::create_directories(folder);
  writeBytes(folder + "/evil\x1b[31mred", {'e'});
  std::string output;
  EXPECT_NE(runCommand(yelpack::commandAdd, {scratch.file("new.yel"), folder}, &output), exitSuccess);
  EXPECT_NE(output.find("evil\\x1b[31mred"), std::string::npos) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos);
}
#endif

// -o naming a folder that cannot be made (a file stands in its way): "Cannot create folder", 9.
TEST_F(YelpackInputTest, OutputFolderThatCannotBeCreated) {
  const std::string path = scratch.file("a.yel");
  writeArchive(path, {}, {{u"a.txt", "a"}});
  const std::string file = scratch.file("file");
  writeBytes(file, {'f'});
  const std::string folder = file + std::string(1, platform::nativeSeparator) + "sub";
  std::string output;
  EXPECT_EQ(runCommand(yelpack::commandExtract, {"-o", folder, path}, &output), exitCreateError);
  EXPECT_EQ(errors(), std::vector<std::string>{"Cannot create folder " + folder});
}

// A switch that may carry a password is never repeated in full.
TEST(YelpackArguments, SwitchesThatMayCarryAPasswordAreNotRepeated) {
  const struct {
    const char* argument;
    const char* shown;
  } cases[] = {
      {"-pSECRET", "-p..."},
      {"-PSECRET", "-P..."},
      {"-hpSECRET", "-hp..."},
      {"--password=SECRET", "--p..."},
      {"--pw", "--p..."},
      {"--key=SECRET", "--key=..."},
      {"-p", "-p"},
      {"-x", "-x"},
      {"archive.yel", "archive.yel"},
  };
  for (const auto& c : cases) {
    const std::string shown = yelpack::shownArgument(c.argument);
    EXPECT_EQ(shown.compare(0, std::strlen(c.shown), c.shown), 0) << c.argument << " -> " << shown;
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << c.argument;
  }
}

// The password file: its first line whole, or a complaint; a line longer than a password may be
// is refused, not cut.
TEST_F(YelpackInputTest, PasswordFromTheFirstLineOfAFile) {
  const struct {
    const char* what;
    std::string content;
    std::string password;  // empty: refused
  } cases[] = {
      {"first line", "pass word\nsecond line\n", "pass word"},
      {"CRLF", "pw\r\nx", "pw"},
      {"no line end", "pw", "pw"},
      {"127 characters", std::string(127, 'p') + "\nmore", std::string(127, 'p')},
      {"128 characters", std::string(128, 'p'), ""},
      {"empty first line", "\nsecond", ""},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = passwordFile(c.content);
    char password[passwordCapacity];
    std::memset(password, 'z', sizeof password);
    std::string error;
    const bool ok = yelpack::obtainPassword(file, false, password, sizeof password, &error);
    EXPECT_EQ(ok, !c.password.empty()) << error;
    EXPECT_EQ(std::string(password), c.password);
    EXPECT_EQ(error.empty(), ok) << error;
  }
  std::string error;
  char password[passwordCapacity];
  EXPECT_FALSE(yelpack::obtainPassword(scratch.file("missing"), false, password, sizeof password, &error));
  EXPECT_NE(error.find("cannot read the password file"), std::string::npos);
}

#ifdef _WIN32
void allowCrashDumps() { SetErrorMode(0); }
bool crashDumpsOff() {
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  return (mode & SEM_NOGPFAULTERRORBOX) != 0;
}
#else
void allowCrashDumps() {
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  rlimit limit{};
  getrlimit(RLIMIT_CORE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_CORE, &limit);
}
bool crashDumpsOff() {
  rlimit limit{};
  return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && getrlimit(RLIMIT_CORE, &limit) == 0 &&
         limit.rlim_cur == 0;
}
#endif

// Crash dumps are off once a password enters the process, whichever way it comes: from a file or
// the environment (yelpack), or typed at a prompt (the installer and yelpack alike). Each case
// runs in a child, as the switch lasts for the life of the process.
TEST_F(YelpackInputTest, CrashDumpsOffOnceAPasswordIsHeld) {
  const std::string file = passwordFile("pw\n");
  const struct {
    const char* what;
    std::function<bool()> takePassword;
  } cases[] = {
      {"password file",
       [&] {
         char password[passwordCapacity];
         std::string error;
         return yelpack::obtainPassword(file, false, password, sizeof password, &error);
       }},
      {"prompt",
       [&] {
         ui.passwords = {"pw"};
         char password[passwordCapacity];
         return askPassword(password, sizeof password, EntryName("a.txt"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          allowCrashDumps();
          if (crashDumpsOff()) std::_Exit(2);  // the test could not tell
          std::_Exit(c.takePassword() && crashDumpsOff() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace yel::test
