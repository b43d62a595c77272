// Time conversions on POSIX. File times are Windows-style 100 ns counts since 1601-01-01 UTC; the
// calendar arithmetic is our own (proleptic Gregorian, like the Windows calendar functions, with
// the same valid range 1601 to 30827), and the local offset comes from the C library.
#include <time.h>

#include <cstdint>

#include "platform/platform.h"

namespace yel::platform {

namespace {

constexpr int64_t ticksPerSecond = 10'000'000;
constexpr int64_t secondsPerDay = 86'400;
constexpr int64_t unixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
constexpr int64_t unixEpochDays = unixEpochSeconds / secondsPerDay;
constexpr uint64_t maxFileTime = 0x7FFF'FFFF'FFFF'FFFF;  // the Windows calendar functions' limit

// Days since 1970-01-01 of a proleptic Gregorian date, and back (era-based, exact for all years).
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2));
}

bool isLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) {
  static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : lengths[month - 1];
}

// Offset of local time from UTC, in seconds, at a moment given in seconds since 1970 UTC.
bool offsetAt(int64_t unixSeconds, int64_t* offset) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm fields;
  if (localtime_r(&t, &fields) == nullptr) return false;
  *offset = fields.tm_gmtoff;
  return true;
}

}  // namespace

bool fileTimeToLocalFileTime(uint64_t utc, uint64_t* local) {
  if (utc > maxFileTime) return false;
  int64_t offset;
  if (!offsetAt(static_cast<int64_t>(utc / ticksPerSecond) - unixEpochSeconds, &offset)) return false;
  int64_t result = static_cast<int64_t>(utc) + offset * ticksPerSecond;
  if (result < 0) return false;
  *local = static_cast<uint64_t>(result);
  return true;
}

bool localFileTimeToFileTime(uint64_t local, uint64_t* utc) {
  if (local > maxFileTime) return false;
  int64_t localSeconds = static_cast<int64_t>(local / ticksPerSecond) - unixEpochSeconds;
  // The offset that applies is the one at the UTC moment we are looking for, which is unknown.
  // Around a moment there are at most two offsets (before and after a daylight-saving change), so
  // try the offsets of a day earlier and a day later and keep the first that is consistent; the
  // earlier one wins for a repeated hour, and a skipped hour uses the offset from before it.
  int64_t before, after;
  if (!offsetAt(localSeconds - secondsPerDay, &before) || !offsetAt(localSeconds + secondsPerDay, &after))
    return false;
  const int64_t candidates[2] = {before, after};
  int64_t chosen = before;
  for (int64_t candidate : candidates) {
    int64_t check;
    if (offsetAt(localSeconds - candidate, &check) && check == candidate) {
      chosen = candidate;
      break;
    }
  }
  int64_t result = static_cast<int64_t>(local) - chosen * ticksPerSecond;
  if (result < 0) return false;
  *utc = static_cast<uint64_t>(result);
  return true;
}

bool fileTimeToCalendar(uint64_t fileTime, CalendarTime* out) {
  if (fileTime > maxFileTime) return false;
  int64_t seconds = static_cast<int64_t>(fileTime / ticksPerSecond);
  int64_t days = seconds / secondsPerDay;
  int64_t secondOfDay = seconds % secondsPerDay;
  civilFromDays(days - unixEpochDays, &out->year, &out->month, &out->day);
  out->hour = static_cast<int>(secondOfDay / 3600);
  out->minute = static_cast<int>(secondOfDay / 60 % 60);
  out->second = static_cast<int>(secondOfDay % 60);
  out->milliseconds = static_cast<int>(fileTime % ticksPerSecond / 10'000);
  out->dayOfWeek = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
  return true;
}

bool calendarToFileTime(const CalendarTime& in, uint64_t* fileTime) {
  if (in.year < 1601 || in.year > 30827 || in.month < 1 || in.month > 12 || in.day < 1 ||
      in.day > daysInMonth(in.year, in.month) || in.hour < 0 || in.hour > 23 || in.minute < 0 ||
      in.minute > 59 || in.second < 0 || in.second > 59 || in.milliseconds < 0 ||
      in.milliseconds > 999)
    return false;
  int64_t days = daysFromCivil(in.year, in.month, in.day) + unixEpochDays;
  int64_t seconds = days * secondsPerDay + in.hour * 3600 + in.minute * 60 + in.second;
  *fileTime = static_cast<uint64_t>(seconds * ticksPerSecond + in.milliseconds * 10'000);
  return true;
}

uint64_t currentFileTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>((static_cast<int64_t>(now.tv_sec) + unixEpochSeconds) * ticksPerSecond +
                               now.tv_nsec / 100);
}

}  // namespace yel::platform
