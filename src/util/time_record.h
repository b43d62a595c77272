// Time records: the broken-down local time in which the system keeps every time between the
// 32-bit DOS values of archive headers and the 64-bit UTC file times of the file system.
#pragma once

#include <cstdint>

namespace yel {

struct TimeRecord {
  int32_t year;       // full year; 0 means that no time is given
  int32_t month;      // 1 to 12
  int32_t day;        // 1 to 31
  int32_t hour;       // 0 to 23
  int32_t minute;     // 0 to 59
  int32_t second;     // 0 to 59
  int32_t remainder;  // below the second, in 100 ns units (0 to 9,999,999)
  int32_t dayOfWeek;  // 0 = Sunday, as the system reports it
  int32_t dayOfYear;  // 0-based day within the year
};

// UTC file time -> record in local time. False when the system cannot convert the time (beyond
// its calendar range): the record is then cleared, i.e. "no time".
bool fileTimeToRecord(TimeRecord& record, uint64_t fileTime);
// Record in local time -> UTC file time. False when the record holds no valid calendar time (a
// damaged DOS value, year 0): *fileTime is then 0.
bool recordToFileTime(const TimeRecord& record, uint64_t* fileTime);
// The UTC file time of the record; 0 for "no time" and for a record that cannot be converted, so
// any given time is newer than a missing one.
uint64_t recordToTimeValue(const TimeRecord& record);

// year, month, day, hour, minute, second and remainder equal (dayOfWeek and dayOfYear are not
// compared).
bool recordsEqual(const TimeRecord& a, const TimeRecord& b);
bool isNewer(const TimeRecord& a, const TimeRecord& b);
bool isNewerOrEqual(const TimeRecord& a, const TimeRecord& b);

// second / 2 in bits 0-4, minute 5-10, hour 11-15, day 16-20, month 21-24, year - 1980 25-31.
uint32_t recordToDos(const TimeRecord& record);
// The reverse; remainder becomes 0, dayOfWeek and dayOfYear are left unchanged.
void dosToRecord(TimeRecord& record, uint32_t dosTime);

bool isLeapYear(int32_t year);

}  // namespace yel
