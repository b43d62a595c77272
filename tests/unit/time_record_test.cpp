// Time records: DOS values, leap years, day of year, and file time <-> record round trips.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "util/time_record.h"

namespace yel {
namespace {

// Packs a DOS date and time into 32 bits: years since 1980 in bits 25 to 31, then month, day, hour
// and minute, with seconds counted in two-second steps in the low 5 bits. For example,
// dosValue(1980, 1, 1, 0, 0, 0) is 1 << 21 | 1 << 16, which is 0x00210000.
constexpr uint32_t dosValue(int year, int month, int day, int hour, int minute, int secondPairs) {
  return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 |
                               secondPairs);
}

TEST(TimeRecord, DosValuesConvertBothWays) {
  // The cases are a leap day, the lowest DOS date (year field 0) and the highest (year field 127,
  // at 23:59:58).
  const uint32_t values[] = {dosValue(2004, 2, 29, 13, 45, 29), dosValue(1980, 1, 1, 0, 0, 0),
                             dosValue(2107, 12, 31, 23, 59, 29)};
  for (uint32_t value : values) {
    TimeRecord record{};
    // The derived fields are preset to values that no conversion would give, so the checks below
    // show that dosToRecord leaves them alone. The preset remainder shows that dosToRecord clears
    // it.
    record.dayOfWeek = 77;
    record.dayOfYear = 77;
    record.remainder = 5;
    dosToRecord(record, value);
    EXPECT_EQ(recordToDos(record), value);
    EXPECT_EQ(record.remainder, 0);
    EXPECT_EQ(record.dayOfWeek, 77);  // left as they were
    EXPECT_EQ(record.dayOfYear, 77);
  }
  TimeRecord record{};
  dosToRecord(record, values[0]);
  EXPECT_EQ(record.year, 2004);
  EXPECT_EQ(record.month, 2);
  EXPECT_EQ(record.day, 29);
  EXPECT_EQ(record.hour, 13);
  EXPECT_EQ(record.minute, 45);
  // A stored secondPairs value of 29 comes back doubled, as 58.
  EXPECT_EQ(record.second, 58);
  // Odd seconds are lost.
  record.second = 59;
  // 59 / 2 and 58 / 2 both give 29, so the odd second cannot be recovered.
  EXPECT_EQ(recordToDos(record) & 0x1F, 29u);
}

TEST(TimeRecord, LeapYears) {
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_TRUE(isLeapYear(2004));
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_FALSE(isLeapYear(2003));
}

// Only the date and the hour are set. The value-initialisation leaves the minutes, the seconds,
// the remainder and the derived fields at zero.
TimeRecord localRecord(int year, int month, int day, int hour = 12) {
  TimeRecord record{};
  record.year = year;
  record.month = month;
  record.day = day;
  record.hour = hour;
  return record;
}

// dayOfYear counts from 0, and dayOfWeek counts from Sunday as 0. For example, 2004-01-01 is a
// Thursday, so it gives 4. March 1 gives 31 + 28 = 59 in a common year such as 1900 or 2003, and
// 31 + 29 = 60 in a leap year such as 2000 or 2004.
TEST(TimeRecord, DayOfYearAndDayOfWeekComeWithTheConversion) {
  struct Case {
    int year, month, day;
    int dayOfYear, dayOfWeek;
  } cases[] = {{2003, 3, 1, 59, 6},    {2004, 3, 1, 60, 1},  {2004, 1, 1, 0, 4},
               {2004, 12, 31, 365, 5}, {2003, 12, 31, 364, 3}, {1900, 3, 1, 59, 4},
               {2000, 3, 1, 60, 3},    {2024, 3, 1, 60, 5}};
  for (const Case& c : cases) {
    uint64_t fileTime;
    // The record passed in has zero derived fields, so the values checked below can only come from
    // fileTimeToRecord.
    ASSERT_TRUE(recordToFileTime(localRecord(c.year, c.month, c.day), &fileTime));
    TimeRecord record;
    ASSERT_TRUE(fileTimeToRecord(record, fileTime));
    EXPECT_EQ(record.year, c.year);
    EXPECT_EQ(record.hour, 12);
    EXPECT_EQ(record.dayOfYear, c.dayOfYear) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(record.dayOfWeek, c.dayOfWeek) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(TimeRecord, FileTimesSurviveTheRoundTripWithTheirSubSecondPart) {
  // File times count 100 ns ticks. Whatever lies below a whole second of ticks must come back in
  // remainder.
  const uint64_t fileTimes[] = {
      119600064000000000ULL + 1,        // 1980-01-01, 100 ns
      125963423999990000ULL + 9999,     // 2000-02-29 23:59:59.9999999
      133537700967890000ULL + 1234567,  // 2024-03-01 12:34:56.7891234567
      94405824000000000ULL,             // 1900-03-01
      2650467743999990000ULL,           // 9999-12-31 23:59:59.999
  };
  for (uint64_t fileTime : fileTimes) {
    TimeRecord record;
    ASSERT_TRUE(fileTimeToRecord(record, fileTime)) << fileTime;
    // For example, 119600064000000000 + 1 leaves 1 after % 10000000, because the base is a whole
    // number of seconds.
    EXPECT_EQ(static_cast<uint64_t>(record.remainder), fileTime % 10000000) << fileTime;
    uint64_t back = 0;
    ASSERT_TRUE(recordToFileTime(record, &back));
    EXPECT_EQ(back, fileTime);
    // For a valid record, the time value is the file time itself.
    EXPECT_EQ(recordToTimeValue(record), fileTime);
  }
}

TEST(TimeRecord, MissingAndDamagedTimes) {
  // An all-zero record has time value 0. Any real time counts as newer than it, and a time is
  // never newer than itself.
  TimeRecord none{};
  EXPECT_EQ(recordToTimeValue(none), 0u);
  TimeRecord given = localRecord(1990, 6, 15);
  EXPECT_TRUE(isNewer(given, none));
  EXPECT_FALSE(isNewer(none, given));
  EXPECT_TRUE(isNewerOrEqual(given, given));
  EXPECT_FALSE(isNewer(given, given));

  // A DOS value with day 0 and month 15 is not a time: the conversion says so and gives 0.
  TimeRecord damaged{};
  dosToRecord(damaged, 0xFFE00000u);
  // The output is preset to a nonzero value to show that a failed conversion writes 0 into it.
  uint64_t fileTime = 12345;
  EXPECT_FALSE(recordToFileTime(damaged, &fileTime));
  EXPECT_EQ(fileTime, 0u);
  EXPECT_EQ(recordToTimeValue(damaged), 0u);

  // A file time beyond the calendar's range gives "no time".
  TimeRecord record = localRecord(2000, 1, 1);
  EXPECT_FALSE(fileTimeToRecord(record, 0x8000000000000000ULL));
  EXPECT_EQ(record.year, 0);
}

// The derived fields do not take part in the comparison, but remainder does. A remainder of 1
// makes b one 100 ns tick later than a, so b is newer.
TEST(TimeRecord, EqualityIgnoresTheDerivedFields) {
  TimeRecord a = localRecord(2010, 5, 6);
  TimeRecord b = a;
  b.dayOfWeek = 3;
  b.dayOfYear = 100;
  EXPECT_TRUE(recordsEqual(a, b));
  b.remainder = 1;
  EXPECT_FALSE(recordsEqual(a, b));
  EXPECT_TRUE(isNewer(b, a));
  EXPECT_TRUE(isNewerOrEqual(b, a));
  EXPECT_FALSE(isNewerOrEqual(a, b));
}

// The calendar arithmetic of the platform layer against known dates (the POSIX layer computes it
// itself, the Win32 layer asks the system: both must agree).
TEST(PlatformCalendar, KnownDatesBothWays) {
  struct Case {
    uint64_t fileTime;
    // The fields are listed as year, month, day, hour, minute, second, milliseconds and dayOfWeek.
    // File time 0 is Monday, 1601-01-01. A tick part of 9990000 gives 999 milliseconds.
    platform::CalendarTime calendar;
  } cases[] = {
      {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
      {119600064000000000ULL, {1980, 1, 1, 0, 0, 0, 0, 2}},
      {125963423999990000ULL, {2000, 2, 29, 23, 59, 59, 999, 2}},
      {133537700967890000ULL, {2024, 3, 1, 12, 34, 56, 789, 5}},
      {94405824000000000ULL, {1900, 3, 1, 0, 0, 0, 0, 4}},
      {2650467743999990000ULL, {9999, 12, 31, 23, 59, 59, 999, 5}},
  };
  for (const Case& c : cases) {
    platform::CalendarTime calendar;
    ASSERT_TRUE(platform::fileTimeToCalendar(c.fileTime, &calendar));
    EXPECT_EQ(calendar.year, c.calendar.year);
    EXPECT_EQ(calendar.month, c.calendar.month);
    EXPECT_EQ(calendar.day, c.calendar.day);
    EXPECT_EQ(calendar.hour, c.calendar.hour);
    EXPECT_EQ(calendar.minute, c.calendar.minute);
    EXPECT_EQ(calendar.second, c.calendar.second);
    EXPECT_EQ(calendar.milliseconds, c.calendar.milliseconds);
    EXPECT_EQ(calendar.dayOfWeek, c.calendar.dayOfWeek) << c.fileTime;
    uint64_t back;
    // The expected calendar is converted back, not the computed one, so each direction is checked
    // against the known value on its own.
    ASSERT_TRUE(platform::calendarToFileTime(c.calendar, &back));
    EXPECT_EQ(back, c.fileTime);
  }
  // Each of these dates must be refused: Feb 29 in 1900, which is not a leap year, Feb 30, month
  // 13, hour 24, a year before 1601, and month 0.
  const platform::CalendarTime invalid[] = {
      {1900, 2, 29, 0, 0, 0, 0, 0}, {2001, 2, 30, 0, 0, 0, 0, 0}, {2001, 13, 1, 0, 0, 0, 0, 0},
      {2001, 1, 1, 24, 0, 0, 0, 0}, {1600, 12, 31, 0, 0, 0, 0, 0}, {2001, 0, 1, 0, 0, 0, 0, 0},
  };
  for (const platform::CalendarTime& c : invalid) {
    uint64_t fileTime;
    EXPECT_FALSE(platform::calendarToFileTime(c, &fileTime)) << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_GT(platform::currentFileTime(), 133485408000000000ULL);  // after 2024-01-01
}

}  // namespace
}  // namespace yel
