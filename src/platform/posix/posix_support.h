// Helpers shared by the POSIX implementation of the platform boundary: the translation of errno
// into the Win32 error numbers that the portable code tests, and the choice of the name a call
// works on (the wide name as UTF-8 when one is given, else the narrow name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <time.h>

#include "platform/platform.h"

namespace yel::platform::posix {

// Win32 numbers used beyond the ones platform.h names.
inline constexpr uint32_t errorInvalidHandle = 6;
inline constexpr uint32_t errorNotEnoughMemory = 8;
inline constexpr uint32_t errorGeneralFailure = 31;
inline constexpr uint32_t errorInvalidParameter = 87;
inline constexpr uint32_t errorNegativeSeek = 131;
inline constexpr uint32_t errorDirNotEmpty = 145;

uint32_t errorFromErrno(int code);
// Records errno as the last error. For "no such file" it tells a missing file (2) from a missing
// folder on the way to it (3), as Windows does, by looking at the parent of `path` when given.
void setErrorFromErrno(int code, const char* path = nullptr);

// UTF-8 names need up to three bytes per UTF-16 unit; 1024 units fit with room to spare.
inline constexpr size_t nativeNameCapacity = 4096;

// The name a call works on. The system counts as NT (`systemMajorVersion` answers 10), so a wide
// name, when given and not empty, wins; it is converted to UTF-8 (the ANSI code page here).
class NativeName {
 public:
  NativeName(const char* name, const WideChar* wideName);
  NativeName(const NativeName&) = delete;
  NativeName& operator=(const NativeName&) = delete;
  // Null when neither name was usable (a wide name that is not valid UTF-16, or no name at all);
  // the last error is then set to "invalid name".
  const char* get() const { return chosen_; }

 private:
  char buffer_[nativeNameCapacity];
  const char* chosen_ = nullptr;
};

// The Windows rules on a file's mode, shared by the calls by name and those beneath the
// destination: the attribute bits of a mode; the mode that gives an entry `attributes` (only
// read-only has a mode bit, and folders keep their write bits: read-only on a Windows folder does
// not stop files from being created in it); whether Windows would refuse to delete it or to open
// it for writing.
uint32_t attributesOfMode(mode_t mode);
mode_t modeWithAttributes(mode_t mode, uint32_t attributes);
bool isReadOnlyFileMode(mode_t mode);
bool refusesDeletion(mode_t mode);
// The access and modification times for utimensat or futimens (a null time is left as it is);
// false when neither is given.
bool fillTimes(const uint64_t* modified, const uint64_t* accessed, struct timespec times[2]);

// The calls beneath the destination open the folders of a name with openat2 where the kernel has
// it, else component by component; tests turn openat2 off to run the second way too.
void allowOpenat2(bool allowed);

// File times (100 ns since 1601 UTC) <-> seconds and nanoseconds since 1970 UTC.
inline constexpr uint64_t fileTimeUnixEpoch = 116444736000000000ULL;
void fileTimeToUnix(uint64_t fileTime, int64_t* seconds, long* nanoseconds);
uint64_t unixToFileTime(int64_t seconds, long nanoseconds);

}  // namespace yel::platform::posix
