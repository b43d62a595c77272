// Files and folders on POSIX.
//
// The portable code was written against Windows file semantics; this layer keeps the ones it
// relies on:
//  - read-only is the absence of the owner's write bit. Windows refuses to open a read-only file
//    for writing, to replace it or to delete it, whatever the user's rights; so does this layer, also
//    for a user (root) whom the kernel would let through.
//  - a folder cannot be opened as a file, and deleteFile does not remove folders.
//  - moveFile does not replace an existing target.
//  - "no such file" is reported as 3 (path not found) when a folder on the way is missing.
// There are no share modes: a file open for writing elsewhere can always be opened here, so the
// share flags are accepted and have no effect. Creation times cannot be set and are ignored.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace yel::platform {

using posix::NativeName;
using posix::nativeNameCapacity;
using posix::setErrorFromErrno;

namespace {

int toDescriptor(FileHandle handle) { return static_cast<int>(handle); }

bool isReadOnlyFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && posix::isReadOnlyFileMode(info.st_mode);
}

void fillTimespec(const uint64_t* fileTime, struct timespec* out) {
  if (fileTime == nullptr) {
    out->tv_sec = 0;
    out->tv_nsec = UTIME_OMIT;
    return;
  }
  int64_t seconds;
  long nanoseconds;
  posix::fileTimeToUnix(*fileTime, &seconds, &nanoseconds);
  out->tv_sec = static_cast<time_t>(seconds);
  out->tv_nsec = nanoseconds;
}

}  // namespace

namespace posix {

uint32_t attributesOfMode(mode_t mode) {
  uint32_t attributes = 0;
  if (S_ISDIR(mode)) attributes |= attributeDirectory;
  if ((mode & S_IWUSR) == 0) attributes |= attributeReadOnly;
  return attributes;
}

mode_t modeWithAttributes(mode_t mode, uint32_t attributes) {
  // Making a file writable gives the owner write access back.
  bool readOnly = (attributes & attributeReadOnly) != 0 && !S_ISDIR(mode);
  mode &= 07777;
  return readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
}

bool isReadOnlyFileMode(mode_t mode) { return S_ISREG(mode) && (mode & S_IWUSR) == 0; }

bool refusesDeletion(mode_t mode) { return S_ISDIR(mode) || isReadOnlyFileMode(mode); }

bool fillTimes(const uint64_t* modified, const uint64_t* accessed, struct timespec times[2]) {
  fillTimespec(accessed, &times[0]);
  fillTimespec(modified, &times[1]);
  return modified != nullptr || accessed != nullptr;
}

NativeName::NativeName(const char* name, const WideChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) {
    if (wideToAnsi(wideName, buffer_, sizeof buffer_)) chosen_ = buffer_;
  } else if (name != nullptr) {
    chosen_ = name;
  }
  if (chosen_ == nullptr) setLastError(errorInvalidName);
}

}  // namespace posix

FileHandle openFile(const char* name, const WideChar* wideName, bool update, bool /*shareWrite*/) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return invalidFileHandle;
  if (update && isReadOnlyFile(path.get())) {
    setLastError(errorAccessDenied);
    return invalidFileHandle;
  }
  int descriptor;
  do {
    descriptor = open(path.get(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    setErrorFromErrno(errno, path.get());
    return invalidFileHandle;
  }
  struct stat info;
  if (fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(descriptor);
    setLastError(errorAccessDenied);
    return invalidFileHandle;
  }
  posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  return descriptor;
}

FileHandle createFile(const char* name, const WideChar* wideName) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return invalidFileHandle;
  if (isReadOnlyFile(path.get())) {
    setLastError(errorAccessDenied);
    return invalidFileHandle;
  }
  int descriptor;
  do {
    descriptor = open(path.get(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    setErrorFromErrno(errno, path.get());
    return invalidFileHandle;
  }
  return descriptor;
}

bool closeFile(FileHandle handle) {
  // No retry on EINTR: the descriptor is released either way on Linux.
  if (close(toDescriptor(handle)) != 0 && errno != EINTR) {
    setErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool readFile(FileHandle handle, void* buffer, uint32_t size, uint32_t* done) {
  *done = 0;
  ssize_t result;
  do {
    result = read(toDescriptor(handle), buffer, size);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    setErrorFromErrno(errno);
    return false;
  }
  *done = static_cast<uint32_t>(result);
  return true;
}

bool writeFile(FileHandle handle, const void* data, uint32_t size, uint32_t* done) {
  // WriteFile on a disk file writes everything or fails; write() may stop short (disk full), so
  // go on until all is written or an error says why not. *done counts what did reach the file.
  *done = 0;
  const char* bytes = static_cast<const char*>(data);
  while (*done < size) {
    ssize_t result = write(toDescriptor(handle), bytes + *done, size - *done);
    if (result < 0) {
      if (errno == EINTR) continue;
      setErrorFromErrno(errno);
      return false;
    }
    if (result == 0) {
      setLastError(errorDiskFull);
      return false;
    }
    *done += static_cast<uint32_t>(result);
  }
  return true;
}

bool seekFile(FileHandle handle, int64_t offset, SeekOrigin origin, int64_t* position) {
  int whence = origin == SeekOrigin::start ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
  off_t result = lseek(toDescriptor(handle), static_cast<off_t>(offset), whence);
  if (result < 0) {
    if (errno == EINVAL)
      setLastError(posix::errorNegativeSeek);
    else
      setErrorFromErrno(errno);
    return false;
  }
  if (position != nullptr) *position = static_cast<int64_t>(result);
  return true;
}

bool setEndOfFile(FileHandle handle) {
  off_t position = lseek(toDescriptor(handle), 0, SEEK_CUR);
  if (position < 0 || ftruncate(toDescriptor(handle), position) != 0) {
    setErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool isDeviceHandle(FileHandle handle) {
  struct stat info;
  if (fstat(toDescriptor(handle), &info) != 0) return false;
  return S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

bool setFileTimes(FileHandle handle, const uint64_t* modified, const uint64_t* /*created*/,
                  const uint64_t* accessed) {
  struct timespec times[2];
  if (!posix::fillTimes(modified, accessed, times)) return true;
  if (futimens(toDescriptor(handle), times) != 0) {
    setErrorFromErrno(errno);
    return false;
  }
  return true;
}

uint32_t getAttributes(const char* name, const WideChar* wideName) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return invalidAttributes;
  struct stat info;
  if (stat(path.get(), &info) != 0) {
    setErrorFromErrno(errno, path.get());
    return invalidAttributes;
  }
  return posix::attributesOfMode(info.st_mode);
}

bool setAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return false;
  struct stat info;
  if (stat(path.get(), &info) != 0) {
    setErrorFromErrno(errno, path.get());
    return false;
  }
  // A folder keeps its write bits: one without them here would refuse the files that follow it.
  if (chmod(path.get(), posix::modeWithAttributes(info.st_mode, attributes)) != 0) {
    setErrorFromErrno(errno, path.get());
    return false;
  }
  return true;
}

bool createDirectory(const char* name, const WideChar* wideName) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return false;
  if (mkdir(path.get(), 0777) != 0) {
    setErrorFromErrno(errno, path.get());
    return false;
  }
  return true;
}

bool deleteFile(const char* name, const WideChar* wideName) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return false;
  struct stat info;
  if (lstat(path.get(), &info) == 0 && posix::refusesDeletion(info.st_mode)) {
    setLastError(errorAccessDenied);
    return false;
  }
  if (unlink(path.get()) != 0) {
    setErrorFromErrno(errno, path.get());
    return false;
  }
  return true;
}

bool removeDirectory(const char* name, const WideChar* wideName) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return false;
  if (rmdir(path.get()) != 0) {
    setErrorFromErrno(errno, path.get());
    return false;
  }
  return true;
}

bool moveFile(const char* from, const WideChar* wideFrom, const char* to, const WideChar* wideTo) {
  NativeName source(from, wideFrom);
  NativeName target(to, wideTo);
  if (source.get() == nullptr || target.get() == nullptr) return false;
  struct stat info;
  if (lstat(target.get(), &info) == 0) {
    setLastError(errorAlreadyExists);
    return false;
  }
  if (rename(source.get(), target.get()) != 0) {
    setErrorFromErrno(errno, source.get());
    return false;
  }
  return true;
}

bool setTimesByName(const char* name, const WideChar* wideName, const uint64_t* modified,
                    const uint64_t* /*created*/, const uint64_t* accessed) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return false;
  struct timespec times[2];
  // Windows opens the name first, so a missing name fails even with nothing to set.
  if (!posix::fillTimes(modified, accessed, times)) {
    struct stat info;
    if (stat(path.get(), &info) == 0) return true;
    setErrorFromErrno(errno, path.get());
    return false;
  }
  if (utimensat(AT_FDCWD, path.get(), times, 0) != 0) {
    setErrorFromErrno(errno, path.get());
    return false;
  }
  return true;
}

bool fullPathName(const char* name, char* out, size_t capacity) {
  // Like GetFullPathName: purely textual. The name is joined to the current folder unless it is
  // absolute, "." steps and doubled separators are dropped, ".." steps remove the folder before
  // them (never the root), and a trailing separator is kept.
  if (name == nullptr || name[0] == '\0' || capacity == 0) {
    setLastError(errorInvalidName);
    return false;
  }
  char joined[2 * nativeNameCapacity];
  size_t length = 0;
  if (name[0] != '/') {
    if (getcwd(joined, nativeNameCapacity) == nullptr) {
      setErrorFromErrno(errno);
      return false;
    }
    length = std::strlen(joined);
    joined[length++] = '/';
  }
  size_t nameLength = std::strlen(name);
  if (length + nameLength >= sizeof joined) {
    setLastError(errorFilenameTooLong);
    return false;
  }
  std::memcpy(joined + length, name, nameLength + 1);
  length += nameLength;
  bool trailingSeparator = joined[length - 1] == '/';

  // Rebuild in place: `write` never overtakes `read`.
  size_t write = 0;
  size_t read = 0;
  while (read < length) {
    while (read < length && joined[read] == '/') ++read;
    size_t start = read;
    while (read < length && joined[read] != '/') ++read;
    size_t partLength = read - start;
    if (partLength == 0 || (partLength == 1 && joined[start] == '.')) continue;
    if (partLength == 2 && joined[start] == '.' && joined[start + 1] == '.') {
      while (write > 0 && joined[write - 1] != '/') --write;
      if (write > 0) --write;  // the separator in front of the dropped folder
      continue;
    }
    joined[write++] = '/';
    std::memmove(joined + write, joined + start, partLength);
    write += partLength;
  }
  if (write == 0 || trailingSeparator) joined[write++] = '/';
  if (write >= capacity) {
    setLastError(errorFilenameTooLong);
    return false;
  }
  std::memcpy(out, joined, write);
  out[write] = '\0';
  return true;
}

bool currentFolder(char* out, size_t capacity) {
  if (capacity == 0 || getcwd(out, capacity) == nullptr) {
    setErrorFromErrno(capacity == 0 ? ERANGE : errno);
    return false;
  }
  return true;
}

bool setCurrentFolder(const char* name, const WideChar* wideName) {
  NativeName path(name, wideName);
  if (path.get() == nullptr) return false;
  if (chdir(path.get()) != 0) {
    setErrorFromErrno(errno, path.get());
    return false;
  }
  return true;
}

bool tempFolder(char* out, size_t capacity) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  size_t length = std::strlen(folder);
  bool addSeparator = folder[length - 1] != '/';
  if (length + (addSeparator ? 1 : 0) >= capacity) {
    setLastError(errorFilenameTooLong);
    return false;
  }
  std::memcpy(out, folder, length);
  if (addSeparator) out[length++] = '/';
  out[length] = '\0';
  return true;
}

}  // namespace yel::platform
