// Time records and their conversions.
#include "util/time_record.h"

#include "platform/platform.h"

namespace yel {

namespace {

// Index 0 is unused so a month number indexes its length directly; February is kept at 28 and the
// leap day is added separately.
constexpr int32_t monthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr uint64_t ticksPerSecond = 10'000'000;  // file times count 100 ns

}  // namespace

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool isLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool fileTimeToRecord(TimeRecord& record, uint64_t fileTime) {
  uint64_t local;
  platform::CalendarTime calendar;
  if (!platform::fileTimeToLocalFileTime(fileTime, &local) ||
      !platform::fileTimeToCalendar(local, &calendar)) {
    record = TimeRecord{};
    return false;
  }
  record.year = calendar.year;
  record.month = calendar.month;
  record.day = calendar.day;
  record.hour = calendar.hour;
  record.minute = calendar.minute;
  record.second = calendar.second;
  record.dayOfWeek = calendar.dayOfWeek;
  // Days before this one in the year: for 5 March of a leap year, 4 + 31 + 28 + 1 = 64; the m <=
  // 12 bound keeps a month above 12 inside the table.
  int32_t dayOfYear = calendar.day - 1;
  for (int m = 1; m < calendar.month && m <= 12; ++m) dayOfYear += monthLengths[m];
  if (calendar.month > 2 && isLeapYear(calendar.year)) ++dayOfYear;
  record.dayOfYear = dayOfYear;
  // File times start at a whole second (1601-01-01 00:00:00), so the part below the second is
  // what the calendar fields, which hold whole seconds here, leave over.
  record.remainder = static_cast<int32_t>(local % ticksPerSecond);
  return true;
}

bool recordToFileTime(const TimeRecord& record, uint64_t* fileTime) {
  platform::CalendarTime calendar{record.year, record.month,  record.day, record.hour,
                                  record.minute, record.second, 0,          0};
  uint64_t local;
  if (!platform::calendarToFileTime(calendar, &local) ||
      !platform::localFileTimeToFileTime(local + static_cast<uint32_t>(record.remainder), fileTime)) {
    *fileTime = 0;
    return false;
  }
  return true;
}

uint64_t recordToTimeValue(const TimeRecord& record) {
  // A record without a year is 0 with no conversion tried; a failed conversion also gives 0,
  // through recordToFileTime.
  if (record.year == 0) return 0;
  uint64_t fileTime;
  recordToFileTime(record, &fileTime);
  return fileTime;
}

bool recordsEqual(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.remainder == b.remainder;
}

bool isNewer(const TimeRecord& a, const TimeRecord& b) {
  return recordToTimeValue(a) > recordToTimeValue(b);
}

bool isNewerOrEqual(const TimeRecord& a, const TimeRecord& b) {
  // Equality is by fields, not by converted values, so two unconvertible records with different
  // fields are neither newer nor equal.
  return isNewer(a, b) || recordsEqual(a, b);
}

uint32_t recordToDos(const TimeRecord& record) {
  // Each field is kept to its own bits, so an out-of-range value cannot spill into its neighbour.
  auto field = [](int32_t value, uint32_t bits, uint32_t shift) {
    return (static_cast<uint32_t>(value) & ((1u << bits) - 1)) << shift;
  };
  // The 5 seconds bits hold only even seconds: 59 is stored as 29 and read back as 58; seven year
  // bits span 1980 to 2107, e.g. 2024 is stored as 44.
  return field(record.second / 2, 5, 0) | field(record.minute, 6, 5) | field(record.hour, 5, 11) |
         field(record.day, 5, 16) | field(record.month, 4, 21) | field(record.year - 1980, 7, 25);
}

void dosToRecord(TimeRecord& record, uint32_t dosTime) {
  record.second = static_cast<int32_t>(dosTime & 0x1F) * 2;
  record.minute = static_cast<int32_t>((dosTime >> 5) & 0x3F);
  record.hour = static_cast<int32_t>((dosTime >> 11) & 0x1F);
  record.day = static_cast<int32_t>((dosTime >> 16) & 0x1F);
  record.month = static_cast<int32_t>((dosTime >> 21) & 0x0F);
  record.year = static_cast<int32_t>(dosTime >> 25) + 1980;
  // DOS values have no sub-second part.
  record.remainder = 0;
}

}  // namespace yel
