// Growable arrays (growth rule, shrinking, copies, the out-of-memory end) and the string list's
// narrow/wide sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/error_reporter.h"
#include "util/growable_array.h"
#include "util/string_list.h"

namespace yel {
namespace {

TEST(GrowableArray, GrowsByAQuarterPlus32OrToTheNewSize) {
  GrowableArray<uint8_t> bytes;
  EXPECT_EQ(bytes.capacity(), 0);
  EXPECT_EQ(bytes.items(), nullptr);
  bytes.growBy(1);
  EXPECT_EQ(bytes.capacity(), 32);
  for (int i = 1; i < 33; ++i) bytes.pushByte(static_cast<uint8_t>(i));
  EXPECT_EQ(bytes.size(), 33);
  EXPECT_EQ(bytes.capacity(), 32 + 8 + 32);

  GrowableArray<int32_t> values;
  values.growBy(100);
  EXPECT_EQ(values.capacity(), 100);  // the new size beats 0 + 0 + 32
  values.growBy(1);
  EXPECT_EQ(values.capacity(), 100 + 25 + 32);
}

TEST(GrowableArray, KeepsItsContentAcrossGrowthAndItsBlockWhenShrinking) {
  GrowableArray<int32_t> values;
  for (int32_t i = 0; i < 1000; ++i) values.push(i * 7);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i * 7);

  int32_t* block = values.items();
  int32_t capacity = values.capacity();
  values.setSize(10);
  EXPECT_EQ(values.size(), 10);
  EXPECT_EQ(values.capacity(), capacity);
  EXPECT_EQ(values.items(), block);
  values.setSize(capacity);  // growing within the capacity keeps the block too
  EXPECT_EQ(values.items(), block);
  values.setSize(capacity + 1);
  EXPECT_EQ(values.capacity(), capacity + capacity / 4 + 32);
  EXPECT_EQ(values[9], 63);
}

TEST(GrowableArray, InitAssignResetAndMove) {
  GrowableArray<char16_t> wide;
  wide.initWithSize(5);
  EXPECT_EQ(wide.size(), 5);
  EXPECT_EQ(wide.capacity(), 5);
  std::memcpy(wide.items(), u"hello", 5 * sizeof(char16_t));

  GrowableArray<char16_t> copy;
  copy.push(u'x');
  copy.assign(wide);
  EXPECT_EQ(copy.size(), 5);
  EXPECT_EQ(std::u16string(copy.items(), 5), u"hello");
  EXPECT_NE(copy.items(), wide.items());
  copy.assign(copy);  // assigning an array to itself leaves it alone
  EXPECT_EQ(std::u16string(copy.items(), 5), u"hello");

  GrowableArray<char16_t> moved(static_cast<GrowableArray<char16_t>&&>(copy));
  EXPECT_EQ(copy.items(), nullptr);
  EXPECT_EQ(copy.size(), 0);
  EXPECT_EQ(std::u16string(moved.items(), 5), u"hello");

  moved.reset();
  EXPECT_EQ(moved.items(), nullptr);
  EXPECT_EQ(moved.size(), 0);
  EXPECT_EQ(moved.capacity(), 0);
  moved.initWithSize(0);
  EXPECT_EQ(moved.items(), nullptr);
}

// A size beyond what the signed 32-bit count holds must end the run like a failed allocation,
// never wrap into a small block that later writes would overrun.
TEST(GrowableArrayDeathTest, ImpossibleSizeEndsTheRunWithExitCode8) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installOutOfMemoryHandler();  // as every program does at start
        GrowableArray<uint8_t> bytes;
        bytes.growBy(1);
        bytes.growBy(INT32_MAX);
      },
      ::testing::ExitedWithCode(exitMemory), "");
}

TEST(StringList, WideFormsStayWithTheirStrings) {
  StringList list;
  EXPECT_EQ(list.addString("one"), 0);
  EXPECT_EQ(list.addString("two", u"TWO"), 4);
  EXPECT_EQ(list.addString("three", u""), 8);  // an empty wide form counts as none
  EXPECT_EQ(list.addString("four", u"FOUR"), 14);
  EXPECT_EQ(list.count(), 4);

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first read" : "after rewind");
    const char* narrow;
    const WideChar* wide;
    ASSERT_TRUE(list.getString(&narrow, &wide));
    EXPECT_STREQ(narrow, "one");
    EXPECT_EQ(wide, nullptr);
    // Not asking for the wide form of "two" must still step over it.
    ASSERT_TRUE(list.getString(&narrow, nullptr));
    EXPECT_STREQ(narrow, "two");
    ASSERT_TRUE(list.getString(&narrow, &wide));
    EXPECT_STREQ(narrow, "three");
    EXPECT_EQ(wide, nullptr);
    ASSERT_TRUE(list.getString(&narrow, &wide));
    EXPECT_STREQ(narrow, "four");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"FOUR");
    EXPECT_FALSE(list.getString(&narrow, &wide));
    EXPECT_EQ(narrow, nullptr);
    list.rewind();
  }

  list.reset();
  EXPECT_EQ(list.count(), 0);
  const char* narrow;
  EXPECT_FALSE(list.getString(&narrow, nullptr));
}

TEST(StringList, BuffersReceiveCutTerminatedCopies) {
  // Three strings, only the second with a wide form, read into buffers.
  constexpr size_t bufferSize = 16;
  StringList list;
  list.addString("first");
  list.addString("second", u"SECOND");
  list.addString("third");
  char narrow[bufferSize];
  WideChar wide[bufferSize];
  ASSERT_TRUE(list.getStringInto(narrow, wide, bufferSize));
  EXPECT_STREQ(narrow, "first");
  EXPECT_EQ(std::u16string(wide), u"");
  ASSERT_TRUE(list.getStringInto(narrow, wide, bufferSize));
  EXPECT_STREQ(narrow, "second");
  EXPECT_EQ(std::u16string(wide), u"SECOND");
  ASSERT_TRUE(list.getStringInto(narrow, nullptr, 4));  // cut to the size, terminated
  EXPECT_STREQ(narrow, "thi");
  EXPECT_FALSE(list.getStringInto(narrow, wide, bufferSize));
  EXPECT_STREQ(narrow, "");
  EXPECT_EQ(wide[0], 0);
}

}  // namespace
}  // namespace yel
