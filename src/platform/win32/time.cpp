// Time conversions on Windows: the system's own calendar and time-zone functions.
#include <windows.h>

#include "platform/platform.h"

namespace yel::platform {

namespace {

FILETIME toFileTime(uint64_t value) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(value);
  result.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return result;
}

uint64_t fromFileTime(const FILETIME& value) {
  return (uint64_t{value.dwHighDateTime} << 32) | value.dwLowDateTime;
}

}  // namespace

bool fileTimeToLocalFileTime(uint64_t utc, uint64_t* local) {
  FILETIME in = toFileTime(utc), out;
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  *local = fromFileTime(out);
  return true;
}

bool localFileTimeToFileTime(uint64_t local, uint64_t* utc) {
  FILETIME in = toFileTime(local), out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  *utc = fromFileTime(out);
  return true;
}

bool fileTimeToCalendar(uint64_t fileTime, CalendarTime* out) {
  FILETIME in = toFileTime(fileTime);
  SYSTEMTIME fields;
  if (!FileTimeToSystemTime(&in, &fields)) return false;
  out->year = fields.wYear;
  out->month = fields.wMonth;
  out->day = fields.wDay;
  out->hour = fields.wHour;
  out->minute = fields.wMinute;
  out->second = fields.wSecond;
  out->milliseconds = fields.wMilliseconds;
  out->dayOfWeek = fields.wDayOfWeek;
  return true;
}

bool calendarToFileTime(const CalendarTime& in, uint64_t* fileTime) {
  // The fields are checked here rather than left to the system: not every implementation of the
  // conversion rejects a day the month does not have (Wine takes 1900-02-29), and SYSTEMTIME's
  // 16-bit fields would let an out-of-range value wrap into a valid one.
  static constexpr int monthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (in.year < 1601 || in.year > 30827 || in.month < 1 || in.month > 12 || in.day < 1 ||
      in.hour < 0 || in.hour > 23 || in.minute < 0 || in.minute > 59 || in.second < 0 ||
      in.second > 59 || in.milliseconds < 0 || in.milliseconds > 999)
    return false;
  bool leap = in.year % 4 == 0 && (in.year % 100 != 0 || in.year % 400 == 0);
  if (in.day > monthLengths[in.month - 1] + (in.month == 2 && leap ? 1 : 0)) return false;
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(in.year);
  fields.wMonth = static_cast<WORD>(in.month);
  fields.wDay = static_cast<WORD>(in.day);
  fields.wHour = static_cast<WORD>(in.hour);
  fields.wMinute = static_cast<WORD>(in.minute);
  fields.wSecond = static_cast<WORD>(in.second);
  fields.wMilliseconds = static_cast<WORD>(in.milliseconds);
  FILETIME out;
  if (!SystemTimeToFileTime(&fields, &out)) return false;
  *fileTime = fromFileTime(out);
  return true;
}

uint64_t currentFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return fromFileTime(now);
}

}  // namespace yel::platform
