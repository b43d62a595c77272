// Character conversions: UTF-8 decoding at its edges, byte pairs, the system code pages with the
// real capacity of each destination, and the lead-byte table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "unit/lead_byte_override.h"
#include "util/charset.h"
#include "util/strings.h"

namespace yel {
namespace {

constexpr WideChar sentinel = 0xAAAA;

struct Utf8Case {
  const char* utf8;
  size_t capacity;
  std::u16string expected;
};

void PrintTo(const Utf8Case& c, std::ostream* out) {
  *out << "bytes";
  for (const char* p = c.utf8; *p != 0; ++p) *out << ' ' << std::hex << (static_cast<unsigned>(*p) & 0xFF) << std::dec;
  *out << ", capacity " << c.capacity;
}

class Utf8ToWideTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWideTest, CutsAtTheLastCompleteCharacterAndNeverOverruns) {
  const Utf8Case& c = GetParam();
  WideChar out[16];
  for (WideChar& unit : out) unit = sentinel;
  utf8ToWide(c.utf8, out, c.capacity);
  EXPECT_EQ(std::u16string(out), c.expected);
  for (size_t i = c.capacity; i < 16; ++i) EXPECT_EQ(out[i], sentinel) << "unit " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8ToWideTest,
    ::testing::Values(
        Utf8Case{"abc", 10, u"abc"}, Utf8Case{"abc", 1, u""}, Utf8Case{"abc", 3, u"ab"},
        Utf8Case{"a\xC3\xA9" "b", 10, u"a\u00e9b"}, Utf8Case{"\xE2\x82\xAC", 10, u"\u20ac"},
        // U+1F600 becomes a surrogate pair; with room for one unit only, the output stops before
        // it (capacity 3: "a", one free unit, the terminator).
        Utf8Case{"a\xF0\x9F\x98\x80", 10, u"a\xD83D\xDE00"},
        Utf8Case{"a\xF0\x9F\x98\x80", 3, u"a"}, Utf8Case{"a\xF0\x9F\x98\x80", 4, u"a\xD83D\xDE00"},
        // Malformed input ends the conversion; what came before stays.
        Utf8Case{"ab\x80" "cd", 10, u"ab"}, Utf8Case{"a\xC3", 10, u"a"},
        Utf8Case{"a\xC3(", 10, u"a"}, Utf8Case{"a\xE2\x82", 10, u"a"},
        Utf8Case{"\xF8\x88\x80\x80\x80", 10, u""}, Utf8Case{"x\xF4\x90\x80\x80", 10, u"x"},
        // Overlong forms are decoded as they come (callers make names safe after decoding).
        Utf8Case{"\xC0\xAF", 10, u"/"}));

TEST(Utf8ToWide, CapacityZeroWritesNothing) {
  WideChar out[2] = {sentinel, sentinel};
  utf8ToWide("abc", out, 0);
  EXPECT_EQ(out[0], sentinel);
}

TEST(BytePairs, LowByteFirstAndStopAfterTheTerminator) {
  uint8_t bytes[12];
  std::memset(bytes, 0xEE, sizeof bytes);
  wideToBytes(u"A\u20ac", bytes, 5);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
  std::memset(bytes, 0xEE, sizeof bytes);
  wideToBytes(u"", bytes, 5);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0xEE);
  std::memset(bytes, 0xEE, sizeof bytes);
  wideToBytes(u"AB", bytes, 1);  // the count ends it: no terminator
  EXPECT_EQ(bytes[2], 0xEE);

  WideChar wide[4] = {sentinel, sentinel, sentinel, sentinel};
  bytesToWide(expected, wide, 4);
  EXPECT_EQ(std::u16string(wide), u"A\u20ac");
  EXPECT_EQ(wide[3], sentinel);
  WideChar cut[3] = {sentinel, sentinel, sentinel};
  bytesToWide(expected, cut, 2);
  EXPECT_EQ(cut[0], u'A');
  EXPECT_EQ(cut[1], u'\u20ac');
  EXPECT_EQ(cut[2], sentinel);
}

TEST(PlainAscii, PrintableBytesOnly) {
  EXPECT_TRUE(isPlainAscii(""));
  EXPECT_TRUE(isPlainAscii("abc ~\x7F"));
  EXPECT_FALSE(isPlainAscii("a\x80"));
  EXPECT_FALSE(isPlainAscii("a\tb"));
  EXPECT_TRUE(isPlainAsciiW(u""));
  EXPECT_TRUE(isPlainAsciiW(u"name.txt"));
  EXPECT_FALSE(isPlainAsciiW(u"caf\u00e9"));
  EXPECT_FALSE(isPlainAsciiW(u"a\x1f"));
  EXPECT_EQ(wideOrEmpty(nullptr)[0], 0);
  const WideChar* given = u"x";
  EXPECT_EQ(wideOrEmpty(given), given);
}

TEST(WidePrimitives, CopiesSearchesAndNumbers) {
  WideChar buffer[8];
  EXPECT_EQ(wideLength(u""), 0u);
  EXPECT_EQ(wideLength(u"abc"), 3u);
  copyWide(buffer, u"ab");
  appendWide(buffer, u"cd");
  EXPECT_EQ(std::u16string(buffer), u"abcd");

  for (WideChar& unit : buffer) unit = sentinel;
  copyWideLimited(buffer, u"abc", 0);  // nothing at all, not even the first unit
  EXPECT_EQ(buffer[0], sentinel);
  copyWideLimited(buffer, u"abc", 2);  // the limit: no terminator
  EXPECT_EQ(buffer[1], u'b');
  EXPECT_EQ(buffer[2], sentinel);
  copyWideLimited(buffer, u"ab", 6);  // stops after the terminator
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(buffer[3], sentinel);

  EXPECT_TRUE(copyWideBounded(buffer, u"abc", 4));
  EXPECT_FALSE(copyWideBounded(buffer, u"abcd", 4));
  EXPECT_EQ(std::u16string(buffer), u"abc");
  const WideChar pair[] = {u'a', u'b', 0xD83D, 0xDE00, 0};
  EXPECT_FALSE(copyWideBounded(buffer, pair, 4));
  EXPECT_EQ(std::u16string(buffer), u"ab");  // the pair does not fit whole, so neither half

  const WideChar* text = u"a;b;c";
  EXPECT_EQ(findWideChar(text, u';'), text + 1);
  EXPECT_EQ(findLastWideChar(text, u';'), text + 3);
  EXPECT_EQ(findWideChar(text, 0), nullptr);
  EXPECT_EQ(findWideChar(text, u'x'), nullptr);
  EXPECT_EQ(findAnyWideChar(text, u"cb"), text + 2);
  EXPECT_EQ(parseDecimalW(u"0042x"), 42u);
  EXPECT_EQ(parseDecimalW(u"x42"), 0u);
}

TEST(CodePages, AnsiConversionsRejectWhatDoesNotFit) {
  WideChar wide[8];
  EXPECT_TRUE(toWide("abcd", wide, 5));
  EXPECT_EQ(std::u16string(wide), u"abcd");
  EXPECT_FALSE(toWide("abcde", wide, 5));
  EXPECT_EQ(wide[0], 0);
  char narrow[8];
  EXPECT_TRUE(toNarrow(u"abcd", narrow, 5));
  EXPECT_STREQ(narrow, "abcd");
  EXPECT_FALSE(toNarrow(u"abcde", narrow, 5));
  EXPECT_STREQ(narrow, "");
}

// The OEM and ANSI tests below use letters of the Western code pages (OEM 0x82 and 0x81 are e acute
// and u diaeresis in CP437, CP850 and their neighbours). POSIX always has them (UTF-8 and CP437);
// a Windows system whose ANSI code page cannot even hold e acute has other OEM letters there too.
bool westernCodePages() {
#ifdef _WIN32
  char ansi[8];
  WideChar wide[4];
  return toNarrow(u"\u00e9", ansi, sizeof ansi) && toWide(ansi, wide, 4) && std::u16string(wide) == u"\u00e9";
#else
  return true;
#endif
}

#define REQUIRE_WESTERN_CODE_PAGES() \
  if (!westernCodePages()) GTEST_SKIP() << "the system's code pages have no Western letters"

std::u16string ansiToUtf16(const char* ansi) {
  WideChar wide[64];
  EXPECT_TRUE(toWide(ansi, wide, 64));
  return wide;
}

TEST(CodePages, WesternLettersSurviveTheAnsiRoundTrip) {
  REQUIRE_WESTERN_CODE_PAGES();
  char narrow[8];
  WideChar wide[8];
  ASSERT_TRUE(toNarrow(u"caf\u00e9", narrow, sizeof narrow));
  ASSERT_TRUE(toWide(narrow, wide, 8));
  EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
}

TEST(CodePages, OemNamesBecomeAnsiAndBack) {
  REQUIRE_WESTERN_CODE_PAGES();
  // CP437 0x82 is e acute, 0x81 u diaeresis; compared through UTF-16, so the test holds whatever
  // the ANSI code page is.
  char ansi[16];
  oemToAnsi("\x82\x81x", ansi, sizeof ansi);
  EXPECT_EQ(ansiToUtf16(ansi), u"\u00e9\u00fcx");
  EXPECT_EQ(ansiToUtf16(oemToAnsiStatic("\x82" "a")), u"\u00e9" u"a");
  char inPlace[16] = "\x82\x81x";
  oemToAnsi(inPlace, inPlace, sizeof inPlace);
  EXPECT_STREQ(inPlace, ansi);

  char oem[16];
  ansiToOem(ansi, oem, sizeof oem);
  EXPECT_STREQ(oem, "\x82\x81x");
  ansiToOem(inPlace, inPlace, sizeof inPlace);
  EXPECT_STREQ(inPlace, "\x82\x81x");
}

TEST(CodePages, OemConversionsCutWholeCharactersAtTheCapacity) {
  REQUIRE_WESTERN_CODE_PAGES();
  char out[10];
  std::memset(out, 'x', sizeof out);
  oemToAnsi("\x82\x82\x82\x82\x82\x82\x82\x82", out, 6);
  EXPECT_LE(std::strlen(out), 5u);
  EXPECT_EQ(out[6], 'x');
  std::u16string wide = ansiToUtf16(out);
  EXPECT_FALSE(wide.empty());
  EXPECT_EQ(wide, std::u16string(wide.size(), u'\u00e9'));  // only whole characters

  char oem[4];
  std::memset(oem, 'x', sizeof oem);
  ansiToOem("abcdef", oem, 3);
  EXPECT_STREQ(oem, "ab");
  EXPECT_EQ(oem[3], 'x');
  oemToAnsi("abc", oem, 0);  // capacity 0 writes nothing
  EXPECT_EQ(oem[0], 'a');
}

TEST(CodePages, UpperOemChar) {
  REQUIRE_WESTERN_CODE_PAGES();
  struct Case {
    uint8_t lower, upper;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {0x82, 0x90}, {0x81, 0x9A}, {0x84, 0x8E}, {0x87, 0x80}};
  for (const Case& c : cases) EXPECT_EQ(upperOemChar(c.lower), c.upper) << int{c.lower};
}

TEST(LeadByteTable, BuiltFromTheSystemCodePage) {
  LeadByteTable table;
  std::memset(&table, 0xFF, sizeof table);
  buildLeadByteTable(table);
  int leadBytes = 0;
  for (int b = 0; b < 256; ++b) {
    ASSERT_LE(table.isLead[b], 1) << b;
    leadBytes += table.isLead[b];
  }
  if (platform::ansiIsMultiByte()) {
    EXPECT_EQ(table.multiByte, 1);
    EXPECT_GT(leadBytes, 0);
    EXPECT_EQ(table.isLead[static_cast<uint8_t>('\\')], 0);
  } else {
    // A single-byte code page: every entry and the flag are 0.
    EXPECT_EQ(table.multiByte, 0);
    EXPECT_EQ(leadBytes, 0);
  }
}

TEST(LeadByteTable, OverrideAndReset) {
  bool systemValue = isLeadByte('\x95');
  {
    test::DoubleByteCodePage codePage;
    EXPECT_TRUE(isLeadByte('\x95'));
    EXPECT_EQ(leadByteTable().multiByte, 1);
    EXPECT_FALSE(isLeadByte('a'));
  }
  EXPECT_EQ(isLeadByte('\x95'), systemValue);
}

#ifndef _WIN32
// POSIX keeps file names that are not valid UTF-8: each stray byte travels through UTF-16 as a
// lone surrogate and comes back as itself.
TEST(PosixCodePage, UndecodableBytesSurviveTheWideRoundTrip) {
  const char* names[] = {"a\xFF" "b", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "ok\xC3\xA9", "\xF4\x90\x80\x80"};
  for (const char* name : names) {
    WideChar wide[16];
    char back[16];
    ASSERT_TRUE(toWide(name, wide, 16)) << name;
    ASSERT_TRUE(toNarrow(wide, back, sizeof back)) << name;
    EXPECT_STREQ(back, name);
  }
  // A lone surrogate that carries no byte becomes U+FFFD.
  const WideChar lone[] = {u'a', 0xD800, u'b', 0};
  char out[16];
  ASSERT_TRUE(toNarrow(lone, out, sizeof out));
  EXPECT_STREQ(out, "a\xEF\xBF\xBD" "b");
}
#endif

}  // namespace
}  // namespace yel
