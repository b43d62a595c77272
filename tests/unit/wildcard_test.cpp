// Wildcard matching and the selection of archived entries by mask.
#include <gtest/gtest.h>

#include "util/wildcard.h"

namespace yel {
namespace {

struct MatchCase {
  const char* mask;
  const char* name;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << '"' << c.mask << "\" on \"" << c.name << (c.matches ? "\" matches" : "\" does not match");
}

class MatchWildcardTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchWildcardTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(matchWildcard(c.mask, c.name), c.matches) << c.mask << " / " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MatchWildcardTest,
    ::testing::Values(
        MatchCase{"*", "anything", true}, MatchCase{"*", "", true},
        MatchCase{"*.*", "noext", true}, MatchCase{"*.*", "a.b", true},
        MatchCase{"*.", "readme", true}, MatchCase{"*.", "readme.txt", false},
        MatchCase{"*.", "readme.", true},
        MatchCase{"a?x", "abx", true}, MatchCase{"a?x", "ABX", true}, MatchCase{"a?x", "ax", false},
        MatchCase{"*.txt", "x.txt", true}, MatchCase{"*.txt", "x.y.txt", true},
        MatchCase{"*.txt", "x.txtx", false}, MatchCase{"*.TXT", "x.txt", true},
        MatchCase{"*.txt", "txt", false},
        MatchCase{"name.*", "name", true}, MatchCase{"name.?", "name", false},
        MatchCase{"name.*", "name.c", true}, MatchCase{"name.*", "names", false},
        MatchCase{"a*b*c", "axxbyyc", true}, MatchCase{"a*b*c", "axxbyy", false},
        MatchCase{"*.t?t", "a.txt", true}, MatchCase{"*.t?t", "a.b.tat", true},
        MatchCase{"data*", "DATA123", true}, MatchCase{"a*", "a", true},
        MatchCase{"?", "", false}, MatchCase{"", "", true}, MatchCase{"", "a", false},
        MatchCase{"*x", "", false}, MatchCase{"abc", "ab", false}, MatchCase{"ab", "abc", false}));

class MatchEntryNameTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchEntryNameTest, Selects) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(matchEntryName(c.mask, c.name), c.matches) << c.mask << " / " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MatchEntryNameTest,
    ::testing::Values(
        // The mask the extraction uses: everything except the archiver's own service entries.
        MatchCase{"*", "dir\\file.txt", true}, MatchCase{"*", "file", true},
        MatchCase{"*", "dir\\__YEL_tmp", false}, MatchCase{"*", "__yel_x", false},
        MatchCase{"*", "dir\\__ye", true},
        // A mask naming the entry or a folder that holds it.
        MatchCase{"DIR\\FILE.TXT", "dir\\file.txt", true}, MatchCase{"dir", "dir\\file", true},
        MatchCase{"dir", "dir/sub/file", true}, MatchCase{"dir", "dirx\\file", false},
        MatchCase{"dir\\", "dir\\file", true}, MatchCase{"file.txt", "dir\\file.txt", false},
        MatchCase{"dir\\fi", "dir\\file", false},
        // Folder part given, name part with wildcards: the folder and what lies below it.
        MatchCase{"dir\\*.txt", "dir\\a.txt", true}, MatchCase{"dir\\*.txt", "other\\a.txt", false},
        MatchCase{"dir\\*.txt", "dir\\sub\\a.txt", true}, MatchCase{"dir\\*.txt", "dir\\a.doc", false},
        MatchCase{"dir\\*", "dir\\__yel_x", false},
        // Wildcards in the folder part: the whole paths are matched.
        MatchCase{"d*\\a.txt", "dir\\a.txt", true}, MatchCase{"d*\\a.txt", "dir\\b.txt", false}));

}  // namespace
}  // namespace yel
