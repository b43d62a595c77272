// Folder enumeration on POSIX: readdir over the mask's folder, filtered by a wildcard match that
// follows the Windows rules for "*", "?" and the dot (so "*.*" matches names without a dot and
// "*." only names without an extension), ignoring the case of ASCII letters as Windows does.
// A mask without wildcards names one entry, which is looked up directly. There are no short
// names; the creation time is the birth time where the file system keeps one, else the
// modification time.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace yel::platform {

using posix::nativeNameCapacity;
using posix::setErrorFromErrno;

namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool matchMask(const char* mask, const char* name) {
  for (;;) {
    char m = *mask++;
    if (m == '\0') return *name == '\0';
    if (m == '*') {
      if (*mask == '\0') return true;
      if (mask[0] == '.' && mask[1] == '*' && mask[2] == '\0') return true;  // "*.*": everything
      if (mask[0] == '.' && mask[1] == '\0') {
        // "*." selects names without an extension (a dot at the very end counts as none).
        const char* dot = std::strchr(name, '.');
        return dot == nullptr || dot[1] == '\0';
      }
      for (;; ++name) {
        if (matchMask(mask, name)) return true;
        if (*name == '\0') return false;
      }
    }
    if (m == '?') {
      if (*name == '\0') return false;
      ++name;
      continue;
    }
    if (m == '.' && *name == '\0') continue;  // "name.*" and "name." also match "name"
    if (upperAscii(m) != upperAscii(*name)) return false;
    ++name;
  }
}

bool hasWildcards(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

struct Search {
  DIR* folder = nullptr;        // null for a single-entry lookup
  char path[nativeNameCapacity];  // folder part of the mask, with its trailing separator
  size_t pathLength = 0;
  char pattern[nativeNameCapacity];
};

bool describe(int folderDescriptor, const char* name, FoundEntry* out) {
  struct statx info;
  unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (statx(folderDescriptor, name, 0, mask, &info) != 0 &&
      statx(folderDescriptor, name, AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {  // dangling link
    setErrorFromErrno(errno);
    return false;
  }
  if (!ansiToWide(name, out->name, sizeof out->name / sizeof out->name[0])) {
    setLastError(errorInvalidName);
    return false;
  }
  out->shortName[0] = '\0';
  out->size = S_ISDIR(info.stx_mode) ? 0 : info.stx_size;
  out->attributes = 0;
  if (S_ISDIR(info.stx_mode)) out->attributes |= attributeDirectory;
  if ((info.stx_mode & S_IWUSR) == 0) out->attributes |= attributeReadOnly;
  out->writeTime = posix::unixToFileTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  out->accessTime = posix::unixToFileTime(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  out->creationTime = (info.stx_mask & STATX_BTIME) != 0
                          ? posix::unixToFileTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                          : out->writeTime;
  return true;
}

// Reads on until an entry matches; false (error 18, no more files) at the end.
bool nextMatch(Search* search, FoundEntry* out) {
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(search->folder);
    if (entry == nullptr) {
      if (errno != 0)
        setErrorFromErrno(errno);
      else
        setLastError(18);
      return false;
    }
    if (!matchMask(search->pattern, entry->d_name)) continue;
    // An entry that vanished since readdir saw it is passed over.
    if (describe(dirfd(search->folder), entry->d_name, out)) return true;
  }
}

Search* toSearch(SearchHandle handle) { return reinterpret_cast<Search*>(handle); }

}  // namespace

SearchHandle findFirst(const WideChar* mask, FoundEntry* out) {
  Search* search = new (std::nothrow) Search;
  if (search == nullptr) {
    setLastError(posix::errorNotEnoughMemory);
    return invalidSearchHandle;
  }
  char full[nativeNameCapacity];
  if (mask == nullptr || !wideToAnsi(mask, full, sizeof full)) {
    delete search;
    setLastError(errorInvalidName);
    return invalidSearchHandle;
  }
  const char* slash = std::strrchr(full, '/');
  const char* namePart = slash != nullptr ? slash + 1 : full;
  search->pathLength = static_cast<size_t>(namePart - full);
  std::memcpy(search->path, full, search->pathLength);
  search->path[search->pathLength] = '\0';
  std::strcpy(search->pattern, namePart);

  if (search->pattern[0] == '\0') {  // "dir/" names no entry
    delete search;
    setLastError(errorFileNotFound);
    return invalidSearchHandle;
  }
  if (!hasWildcards(search->pattern)) {
    // One named entry: found or not, the search is then exhausted.
    const char* folder = search->pathLength > 0 ? search->path : ".";
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      setLastError(errno == ENOENT ? errorPathNotFound : posix::errorFromErrno(errno));
      delete search;
      return invalidSearchHandle;
    }
    bool found = describe(descriptor, search->pattern, out);
    close(descriptor);
    if (!found) {
      delete search;
      return invalidSearchHandle;
    }
    return reinterpret_cast<SearchHandle>(search);
  }
  search->folder = opendir(search->pathLength > 0 ? search->path : ".");
  if (search->folder == nullptr) {
    // A missing folder is "path not found", as on Windows.
    setLastError(errno == ENOENT ? errorPathNotFound : posix::errorFromErrno(errno));
    delete search;
    return invalidSearchHandle;
  }
  if (!nextMatch(search, out)) {
    if (lastError() == 18) setLastError(errorFileNotFound);
    findClose(reinterpret_cast<SearchHandle>(search));
    return invalidSearchHandle;
  }
  return reinterpret_cast<SearchHandle>(search);
}

bool findNext(SearchHandle handle, FoundEntry* out) {
  Search* search = toSearch(handle);
  if (search == nullptr || handle == invalidSearchHandle) {
    setLastError(posix::errorInvalidHandle);
    return false;
  }
  if (search->folder == nullptr) {
    setLastError(18);
    return false;
  }
  return nextMatch(search, out);
}

void findClose(SearchHandle handle) {
  if (handle == invalidSearchHandle || handle == 0) return;
  Search* search = toSearch(handle);
  if (search->folder != nullptr) closedir(search->folder);
  delete search;
}

}  // namespace yel::platform
