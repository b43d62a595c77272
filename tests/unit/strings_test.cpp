// Narrow-string primitives, the formatter and the double-byte-aware character steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "unit/lead_byte_override.h"
#include "util/strings.h"

namespace yel {
namespace {

TEST(StringPrimitives, EqualityAnswersZeroOrMinusOneInBothDirections) {
  EXPECT_EQ(stringsEqual("abc", "abc"), 0);
  EXPECT_EQ(stringsEqual("a", "b"), -1);
  EXPECT_EQ(stringsEqual("b", "a"), -1);
  EXPECT_EQ(stringsEqual("ab", "abc"), -1);
  EXPECT_EQ(stringsEqual("abc", "ab"), -1);
  EXPECT_EQ(stringsEqualN("abcX", "abcY", 3), 0);
  EXPECT_EQ(stringsEqualN("abcX", "abcY", 4), -1);
  // A common terminator ends the comparison even when n reaches further.
  EXPECT_EQ(stringsEqualN("ab", "ab", 100), 0);
  EXPECT_EQ(stringsEqualN("ab", "abc", 100), -1);
}

TEST(StringPrimitives, SearchesFindPositionsAndNeverTheTerminator) {
  const char* text = "a/b/c";
  EXPECT_EQ(findChar(text, '/'), text + 1);
  EXPECT_EQ(findLastChar(text, '/'), text + 3);
  EXPECT_EQ(findChar(text, '\0'), nullptr);
  EXPECT_EQ(findLastChar(text, '\0'), nullptr);
  EXPECT_EQ(findChar(text, 'x'), nullptr);
  EXPECT_EQ(findAnyChar(text, "cb"), text + 2);
  EXPECT_EQ(findAnyChar(text, "xyz"), nullptr);
  EXPECT_EQ(stringLength(""), 0u);
  EXPECT_EQ(stringLength(text), 5u);
}

TEST(StringPrimitives, CopyLimitedAddsNoTerminatorWhenTheLimitIsReached) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  copyLimited(buffer, "abcdef", 3);
  EXPECT_EQ(std::string(buffer, 8), "abcxxxxx");
  // A shorter source stops right after its terminator; nothing behind it is touched.
  std::memset(buffer, 'x', sizeof buffer);
  copyLimited(buffer, "ab", 6);
  EXPECT_EQ(std::string(buffer, 8), std::string("ab\0xxxxx", 8));
}

TEST(StringPrimitives, BoundedCopiesCutAndTerminate) {
  char buffer[6];
  EXPECT_TRUE(copyStringBounded(buffer, "abcde", sizeof buffer));
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_FALSE(copyStringBounded(buffer, "abcdefgh", sizeof buffer));
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_TRUE(copyStringBounded(buffer, "ab", sizeof buffer));
  EXPECT_FALSE(appendStringBounded(buffer, "cdefg", sizeof buffer));
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_FALSE(copyStringBounded(buffer, "abc", 0));  // capacity 0 writes nothing
  EXPECT_STREQ(buffer, "abcde");
  // Copying a string onto itself shifted (as in-place edits do) works.
  char shifted[] = "xyzabc";
  EXPECT_TRUE(copyStringBounded(shifted, shifted + 3, sizeof shifted));
  EXPECT_STREQ(shifted, "abc");
}

TEST(StringPrimitives, ParseDecimalReadsLeadingDigitsOnly) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"123abc", 123}, {"", 0}, {"abc", 0}, {"-5", 0}, {" 7", 0}, {"007", 7}, {"4294967295", 4294967295u}};
  for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
  EXPECT_TRUE(isDigit('0'));
  EXPECT_TRUE(isDigit('9'));
  EXPECT_FALSE(isDigit('a'));
  EXPECT_FALSE(isDigit('/'));
}

TEST(StringPrimitives, CompareNoCaseIgnoresCaseAndOrders) {
  EXPECT_EQ(compareNoCase("ReadMe.TXT", "readme.txt"), 0);
  EXPECT_LT(compareNoCase("abc", "abd"), 0);
  EXPECT_GT(compareNoCase("abd", "ABC"), 0);
  EXPECT_NE(compareNoCase("ab", "abc"), 0);
  EXPECT_EQ(compareNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_NE(compareNoCaseN("ab", "abc", 3), 0);
  // n beyond both ends compares the whole strings.
  EXPECT_EQ(compareNoCaseN("Name", "nAME", 100), 0);
  // Non-ASCII letters in the system's ANSI code page (Latin-1 letters exist in every code page the
  // tests run with).
  char lower[16], upper[16];
  ASSERT_TRUE(toNarrow(u"caf\u00e9", lower, sizeof lower));
  ASSERT_TRUE(toNarrow(u"CAF\u00c9", upper, sizeof upper));
  EXPECT_EQ(compareNoCase(lower, upper), 0);
}

TEST(FormatText, ConversionsOfTheSimpleFormatter) {
  char out[64];
  auto format = [&](auto... args) {
    formatText(out, sizeof out, args...);
    return std::string(out);
  };
  EXPECT_EQ(format("%s=%d", "n", -42), "n=-42");
  EXPECT_EQ(format("[%5d][%-5d][%05d]", 42, 42, 42), "[   42][42   ][00042]");
  EXPECT_EQ(format("%08x %X %#x", 0xbeefu, 0xBEEFu, 255u), "0000beef BEEF 0xff");
  EXPECT_EQ(format("%u %ld %lu", 4000000000u, -7L, 7UL), "4000000000 -7 7");
  EXPECT_EQ(format("%llu %lld", 1099511627776ULL, -1099511627776LL), "1099511627776 -1099511627776");
  EXPECT_EQ(format("%c%c|%.2s|%-4s|%4s", 'o', 'k', "abc", "ab", "ab"), "ok|ab|ab  |  ab");
  EXPECT_EQ(format("100%% %.3d", 5), "100% 005");
  EXPECT_EQ(format("%d %d", INT32_MIN, INT32_MAX), "-2147483648 2147483647");
  // The system formatter's 64-bit size prefix.
  const char* i64 = "%I64u/%I64x";
  formatText(out, sizeof out, i64, 1099511627776ULL, 0x123456789ULL);
  EXPECT_STREQ(out, "1099511627776/123456789");
}

TEST(FormatText, OutputStopsAt1023CharactersAndAtTheCapacity) {
  std::string longText(2000, 'a');
  char big[4096];
  EXPECT_EQ(formatText(big, sizeof big, "%s", longText.c_str()), 1023);
  EXPECT_EQ(std::strlen(big), 1023u);
  char small[5];
  EXPECT_EQ(formatText(small, sizeof small, "%s%d", "abc", 12345), 4);
  EXPECT_STREQ(small, "abc1");
  char one[1] = {'x'};
  EXPECT_EQ(formatText(one, sizeof one, "abc"), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST(CharacterSteps, DoubleByteCharactersAreSteppedOverWhole) {
  test::DoubleByteCodePage codePage;
  // "a" + double-byte character with a backslash trail byte + "\" + "b"
  const char text[] = "a\x95\x5C\\b";
  EXPECT_EQ(nextChar(text), text + 1);
  EXPECT_EQ(nextChar(text + 1), text + 3);  // both bytes of the character
  EXPECT_EQ(findCharAware(text, '\\'), text + 3);
  EXPECT_EQ(findLastCharAware(text, '\\'), text + 3);
  EXPECT_EQ(findCharAware("\x95\x5C", '\\'), nullptr);
  // Plain byte searches do see the trail byte: that is what the aware forms are for.
  EXPECT_EQ(findChar(text, '\\'), text + 2);
  // A lead byte right before the terminator is one character; the step stops at the terminator.
  const char dangling[] = "a\x95";
  EXPECT_EQ(nextChar(dangling + 1), dangling + 2);
  EXPECT_EQ(nextChar(dangling + 2), dangling + 2);
  // A bounded copy never keeps half of a double-byte character.
  char buffer[3];
  EXPECT_FALSE(copyStringBounded(buffer, text, sizeof buffer));
  EXPECT_STREQ(buffer, "a");
}

}  // namespace
}  // namespace yel
