// Last-error value, errno translation, name choice and file-time conversion for the POSIX layer.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/posix/posix_support.h"

namespace yel::platform {

namespace {
// Per thread, as the system's own value is on Windows.
thread_local uint32_t theLastError = 0;
}  // namespace

uint32_t lastError() { return theLastError; }
void setLastError(uint32_t code) { theLastError = code; }

namespace posix {

uint32_t errorFromErrno(int code) {
  switch (code) {
    case 0: return 0;
    case ENOENT: return errorFileNotFound;
    case ENOTDIR: return errorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return errorAccessDenied;
    case EMFILE:
    case ENFILE: return 4;  // too many open files
    case EBADF: return errorInvalidHandle;
    case ENOMEM: return errorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY: return errorSharingViolation;
    case EINVAL: return errorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return errorDiskFull;
    case EEXIST: return errorAlreadyExists;
    case ENOTEMPTY: return errorDirNotEmpty;
    case ENAMETOOLONG: return errorFilenameTooLong;
    case EXDEV: return 17;  // not the same device
    default: return errorGeneralFailure;
  }
}

void setErrorFromErrno(int code, const char* path) {
  uint32_t error = errorFromErrno(code);
  if (code == ENOENT && path != nullptr) {
    // Windows answers "path not found" when a folder on the way is missing and "file not found"
    // only when the last component is; the portable code tells the two apart (createFolder).
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
      char parent[nativeNameCapacity];
      size_t length = static_cast<size_t>(slash - path);
      if (length < sizeof parent) {
        std::memcpy(parent, path, length);
        parent[length] = '\0';
        struct stat info;
        if (stat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) error = errorPathNotFound;
      }
    }
  }
  setLastError(error);
}

void fileTimeToUnix(uint64_t fileTime, int64_t* seconds, long* nanoseconds) {
  // Signed arithmetic with a floor division, so that times before 1970 come out right too.
  int64_t ticks = static_cast<int64_t>(fileTime - fileTimeUnixEpoch);
  int64_t whole = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --whole;
  }
  *seconds = whole;
  *nanoseconds = static_cast<long>(rest * 100);
}

uint64_t unixToFileTime(int64_t seconds, long nanoseconds) {
  return fileTimeUnixEpoch + static_cast<uint64_t>(seconds) * 10000000ULL +
         static_cast<uint64_t>(nanoseconds / 100);
}

}  // namespace posix
}  // namespace yel::platform
