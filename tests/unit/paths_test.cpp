// Path parts and the name-safety rules. Every table holds on Windows and POSIX alike: the
// functions accept both separators, whatever the native one is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "unit/lead_byte_override.h"
#include "util/paths.h"
#include "util/strings.h"

namespace yel {
namespace {

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string narrowAscii(const std::u16string& wide) {
  std::string out;
  for (char16_t c : wide) out += static_cast<char>(c);
  return out;
}

struct Conversion {
  const char* name;
  const char* safe;
};

void PrintTo(const Conversion& c, std::ostream* out) { *out << '"' << c.name << "\" -> \"" << c.safe << '"'; }

// The archived-name cases, including the hostile ones: absolute, drive, UNC, parent steps with
// mixed separators, bare "..".
const Conversion convertCases[] = {
    {"C:\\dir\\file", "dir\\file"},
    {"\\\\srv\\share\\dir\\file", "dir\\file"},
    {"..\\..\\file", "file"},
    {"a/../../b", "b"},
    {"/./x", "x"},
    {"..", ""},
    {"..name", "..name"},
    {"C:", ""},
    {"dir/sub\\file", "dir/sub\\file"},
    {"a\\..", "a\\.."},  // a trailing "\.." stays: it cannot leave the folder it is in
    {"dir\\..name", "dir\\..name"},
    {"a\\..\\", ""},
    {"C:..\\x", "x"},
    {"\\\\srv", "srv"},
    {"\\\\srv\\share", "srv\\share"},
    {"\\\\?\\C:\\x", "x"},
    {"C:\\\\srv\\share\\x", "x"},
    {".\\..\\.\\x", "x"},
    {"a\\b\\..\\..\\..\\c", "c"},
    {"///", ""},
    {"..\\", ""},
    {"...\\x", "x"},
    {"x:y:z", "z"},
    {"/..", ""},
    {"./..", ""},
    {"C:/../\\..\\/x/y", "x/y"},
    {"", ""},
};

class ConvertPathTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConvertPathTest, NarrowAndWideGiveTheSameSafeName) {
  const Conversion& c = GetParam();
  EXPECT_STREQ(convertPath(c.name), c.safe);
  std::u16string wide = widen(c.name);
  EXPECT_EQ(narrowAscii(convertPathW(wide.c_str())), c.safe);
  // The copying forms, into another buffer and onto the name itself.
  char out[maxPathLength];
  const char* start = convertPath(c.name, out, sizeof out);
  EXPECT_STREQ(out, c.safe);
  EXPECT_EQ(start, c.name + std::strlen(c.name) - std::strlen(c.safe));
  char inPlace[maxPathLength];
  std::strcpy(inPlace, c.name);
  convertPath(inPlace, inPlace, sizeof inPlace);
  EXPECT_STREQ(inPlace, c.safe);
  WideChar wideOut[maxPathLength];
  convertPathW(wide.c_str(), wideOut, maxPathLength);
  EXPECT_EQ(narrowAscii(wideOut), c.safe);
}

INSTANTIATE_TEST_SUITE_P(Names, ConvertPathTest, ::testing::ValuesIn(convertCases));

bool isSeparatorChar(char c) { return c == '\\' || c == '/'; }

// Walks the components of a relative path as a file system would; false when it climbs above the
// folder it starts in.
bool staysInside(const std::string& path) {
  int depth = 0;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && !isSeparatorChar(path[end])) ++end;
    std::string part = path.substr(begin, end - begin);
    if (part == "..")
      --depth;
    else if (!part.empty() && part != ".")
      ++depth;
    if (depth < 0) return false;
    begin = end + 1;
  }
  return true;
}

// Every name built from these pieces (up to four of them) must come out relative and inside the
// destination, with the narrow and the wide form agreeing.
TEST(ConvertPath, HostileCombinationsNeverEscape) {
  const char* pieces[] = {"..", ".", "\\", "/", "C:", "\\\\srv\\share\\", "a", ":"};
  const int pieceCount = static_cast<int>(sizeof pieces / sizeof pieces[0]);
  int checked = 0;
  for (int length = 1; length <= 4; ++length) {
    int combinations = 1;
    for (int i = 0; i < length; ++i) combinations *= pieceCount;
    for (int n = 0; n < combinations; ++n) {
      std::string name;
      for (int i = 0, rest = n; i < length; ++i, rest /= pieceCount) name += pieces[rest % pieceCount];
      std::string safe = convertPath(name.c_str());
      SCOPED_TRACE("name " + name + " -> " + safe);
      ASSERT_EQ(narrowAscii(convertPathW(widen(name).c_str())), safe);
      ASSERT_FALSE(!safe.empty() && isSeparatorChar(safe[0]));
      ASSERT_FALSE(safe.size() >= 2 && safe[1] == ':');
      ASSERT_NE(safe, "..");
      ASSERT_FALSE(safe.size() >= 2 && safe[0] == '.' && isSeparatorChar(safe[1]));
      ASSERT_FALSE(safe.size() >= 3 && safe.compare(0, 2, "..") == 0 && isSeparatorChar(safe[2]));
      for (size_t i = 0; i + 3 < safe.size(); ++i)
        ASSERT_FALSE(isSeparatorChar(safe[i]) && safe[i + 1] == '.' && safe[i + 2] == '.' &&
                     isSeparatorChar(safe[i + 3]));
      ASSERT_TRUE(staysInside(safe));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 8 + 64 + 512 + 4096);
}

TEST(ConvertPath, ACutCopyStaysTerminatedWholeAndSafe) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  convertPath("C:\\abcdefghij", out, 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], 'x');  // nothing written beyond the capacity
  // A cut that leaves ".." of a longer "..name" must not hand out a parent step.
  convertPath("..abc", out, 3);
  EXPECT_STREQ(out, "");
  // A surrogate pair at the edge is not split.
  const WideChar pair[] = {u'a', u'b', 0xD83D, 0xDE00, 0};
  WideChar wideOut[4];
  convertPathW(pair, wideOut, 4);
  EXPECT_EQ(std::u16string(wideOut), u"ab");
  convertPath("abc", out, 0);  // capacity 0: nothing at all
  EXPECT_STREQ(out, "");
}

TEST(FileNames, ValidityAndRepair) {
  struct Validity {
    const char* name;
    bool valid;
  } validity[] = {{"ab:x", false}, {"x?", false},    {"", false},           {"a\tb", false},
                  {"a<b", false},  {"a|b", false},   {"a\"b", false},       {"a*", false},
                  {"a:b", true},   {"C:name", true}, {"C:\\dir\\name", true}, {"ok.txt", true}};
  for (const Validity& v : validity) EXPECT_EQ(isValidFileName(v.name), v.valid) << v.name;

  struct Repair {
    const char* name;
    bool strict;
    const char* repaired;
  } repairs[] = {{"a<b>:x", true, "a_b__x"},   {"a*?b", false, "a__b"},   {"a<b", false, "a<b"},
                 {"C:x:y", false, "C:x_y"},    {"C:x:y", true, "C:x_y"},  {"a\tb|c\"", true, "a_b_c_"},
                 {"a\tb", false, "a\tb"},      {":ab", true, ":ab"}};
  for (const Repair& r : repairs) {
    char buffer[32];
    std::strcpy(buffer, r.name);
    replaceInvalidChars(buffer, r.strict);
    EXPECT_STREQ(buffer, r.repaired) << r.name << (r.strict ? " strict" : "");
    if (r.strict) {
      EXPECT_TRUE(isValidFileName(buffer)) << buffer;
    }
  }
}

TEST(FileNames, DoubleByteTrailBytesAreNeitherSeparatorsNorInvalid) {
  test::DoubleByteCodePage codePage;
  // dir \ [0x95 0x5C] x.txt: the backslash inside the character does not start the name.
  const char path[] = "dir\\\x95\x5Cx.txt";
  EXPECT_EQ(pointToName(path), path + 4);
  const char last[] = "a\x95\x5C";
  EXPECT_EQ(pointToLastChar(last), last + 1);
  const char dotInCharacter[] = "a\x95.";
  EXPECT_EQ(getExtension(dotInCharacter), nullptr);  // 0x2E here is a trail byte, not a dot
  char folder[maxPathLength];
  ASSERT_TRUE(getFilePath(path, folder, sizeof folder));
  EXPECT_STREQ(folder, "dir\\");
  // Only the first byte of a character is repaired: 0x7C as a trail byte is not "|".
  char repaired[] = "\x95\x7C|";
  replaceInvalidChars(repaired, true);
  EXPECT_STREQ(repaired, "\x95\x7C_");
  // A slash right behind a lead byte is part of the character and stays.
  char slashes[] = "\x95/x/";
  slashesToBackslashes(slashes);
  EXPECT_STREQ(slashes, "\x95/x\\");
}

TEST(PathParts, NamesExtensionsAndFolders) {
  struct NameCase {
    const char* path;
    const char* name;
  } names[] = {{"C:file", "file"}, {"dir/sub\\file", "file"}, {"file", "file"},
               {"dir\\", ""},      {"", ""},                  {"\\\\srv\\share", "share"}};
  for (const NameCase& n : names) {
    EXPECT_STREQ(pointToName(n.path), n.name) << n.path;
    std::u16string wide = widen(n.path);
    EXPECT_EQ(narrowAscii(pointToNameW(wide.c_str())), n.name) << n.path;
  }
  EXPECT_EQ(getExtension("dir.d\\file"), nullptr);
  const char* word = "abc";
  EXPECT_EQ(pointToLastChar(word), word + 2);
  const char* empty = "";
  EXPECT_EQ(pointToLastChar(empty), empty);
  const char* archive = "a.tar.gz";
  EXPECT_EQ(getExtension(archive), archive + 5);
  EXPECT_TRUE(compareExtension("SETUP.EXE", "exe"));
  EXPECT_FALSE(compareExtension("a.txt", "tx"));
  EXPECT_FALSE(compareExtension("noext", ""));

  char folder[16];
  EXPECT_TRUE(getFilePath("dir\\sub/file", folder, sizeof folder));
  EXPECT_STREQ(folder, "dir\\sub/");
  EXPECT_TRUE(getFilePath("file", folder, sizeof folder));
  EXPECT_STREQ(folder, "");
  EXPECT_FALSE(getFilePath("a-long-folder\\x", folder, 8));  // refused, not cut
  EXPECT_STREQ(folder, "");

  struct Removal {
    const char* path;
    const char* rest;
  } removals[] = {{"C:\\a", "C:\\"}, {"C:a", "C:"}, {"dir\\a", "dir"}, {"a", ""},
                  {"\\a", "\\"},     {"C:\\dir\\a", "C:\\dir"}};
  for (const Removal& r : removals) {
    char buffer[16];
    std::strcpy(buffer, r.path);
    removeNameFromPath(buffer);
    EXPECT_STREQ(buffer, r.rest) << r.path;
  }
}

TEST(PathParts, RootsAndDriveLetters) {
  struct RootCase {
    const char* path;
    const char* root;
  } roots[] = {{"c:\\x", "c:\\"},     {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
               {"\\\\srv", ""},       {"dir\\x", ""},
               {"\\\\srv\\share", "\\\\srv\\share"}, {"C:", "C:\\"},
               {"1:\\x", ""}};
  for (const RootCase& r : roots) {
    char out[maxPathLength] = "junk";
    EXPECT_TRUE(getPathRoot(r.path, out, sizeof out));
    EXPECT_STREQ(out, r.root) << r.path;
  }
  char small[5] = "junk";
  EXPECT_FALSE(getPathRoot("\\\\srv\\share\\x", small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(isDriveLetter("a:"));
  EXPECT_TRUE(isDriveLetter("Z:\\"));
  EXPECT_FALSE(isDriveLetter("1:"));
  EXPECT_FALSE(isDriveLetter("ab"));
  EXPECT_FALSE(isDriveLetter(""));
}

TEST(PathParts, SlashesWildcardsAndVersionSuffixes) {
  char path[] = "a/b\\c/";
  slashesToBackslashes(path);
  EXPECT_STREQ(path, "a\\b\\c\\");
  char out[8] = "junk";
  EXPECT_TRUE(slashesToBackslashes("x/y", out, sizeof out));
  EXPECT_STREQ(out, "x\\y");
  EXPECT_FALSE(slashesToBackslashes("1234567/", out, sizeof out));  // length equals the size
  EXPECT_STREQ(out, "");

  EXPECT_TRUE(isWildcardName("a*", nullptr));
  EXPECT_TRUE(isWildcardName("a", u"b?"));
  EXPECT_FALSE(isWildcardName("a*", u"b"));  // a wide name, when there is one, decides
  EXPECT_TRUE(isWildcardName("a?", u""));
  EXPECT_FALSE(isWildcardName(nullptr, nullptr));

  char name[] = "name.txt;12";
  EXPECT_EQ(takeVersionSuffix(name, nullptr, true), 12u);
  EXPECT_STREQ(name, "name.txt");
  char kept[] = "name.txt;3";
  EXPECT_EQ(takeVersionSuffix(kept, nullptr, false), 3u);
  EXPECT_STREQ(kept, "name.txt;3");
  // The wide name is read only when the narrow one gives no version; both are cut.
  char narrow[] = "n;x";
  WideChar wide[] = u"n;7";
  EXPECT_EQ(takeVersionSuffix(narrow, wide, true), 7u);
  EXPECT_STREQ(narrow, "n");
  EXPECT_EQ(std::u16string(wide), u"n");
  char plain[] = "plain";
  EXPECT_EQ(takeVersionSuffix(plain, nullptr, true), 0u);
  EXPECT_STREQ(plain, "plain");
}

}  // namespace
}  // namespace yel
