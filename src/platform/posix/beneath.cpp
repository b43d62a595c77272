// Names beneath the destination on POSIX (see platform.h).
//
// A name is taken apart into the folders on the way and its last component. The folders are
// opened as one descriptor, each relative to the one before it and without following a link
// (openat2 confined beneath the current folder with no symbolic links where the kernel has it,
// otherwise one openat with O_NOFOLLOW per component); the last component is then reached
// through the *at calls on that descriptor, again without following a link. Nothing is looked
// up by path twice, so a link put in place between two steps is met, never followed.
#include <cerrno>
#include <cstdio>  // renameat
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace yel::platform {

using posix::NativeName;
using posix::nativeNameCapacity;

namespace posix {
namespace {
bool openat2Allowed = true;
}  // namespace

void allowOpenat2(bool allowed) { openat2Allowed = allowed; }

}  // namespace posix

namespace {

#ifdef O_PATH
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Why the folder `component` (in `folder`) could not be opened: a link there, or, as Windows
// reports it, "path not found" for a missing folder or a file in the way.
void setFolderError(int error, int folder, const char* component) {
  struct stat info;
  if ((error == ELOOP || error == ENOTDIR) &&
      fstatat(folder, component, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    setLastError(errorStoppedAtLink);
  } else if (error == ENOENT || error == ENOTDIR) {
    setLastError(errorPathNotFound);
  } else {
    posix::setErrorFromErrno(error);
  }
}

// Why a call on the last component failed; O_NOFOLLOW meeting a link says ELOOP.
void setEntryError(int error) {
  if (error == ELOOP)
    setLastError(errorStoppedAtLink);
  else
    posix::setErrorFromErrno(error);
}

// The result of a call on the last component that answers 0 for success, the error recorded.
bool succeeded(int result) {
  if (result == 0) return true;
  setEntryError(errno);
  return false;
}

// A name beneath the destination: the folder that holds its last component, opened without
// following links (the current folder itself for a name of one component), and that component.
class BeneathName {
 public:
  BeneathName(const char* name, const WideChar* wideName) {
    NativeName native(name, wideName);
    if (native.get() == nullptr) return;
    if (!split(native.get())) return;
    if (leaf_ != path_ && !openFolders(path_)) leaf_ = nullptr;
  }
  ~BeneathName() {
    if (folder_ >= 0) close(folder_);
  }
  BeneathName(const BeneathName&) = delete;
  BeneathName& operator=(const BeneathName&) = delete;

  // False when the name was refused or a folder on the way could not be opened (last error set).
  bool ok() const { return leaf_ != nullptr; }
  int folder() const { return folder_; }
  const char* leaf() const { return leaf_; }

 private:
  // Copies the name's components into path_ without empty and "." ones, the last one (leaf_) cut
  // off from the folders before it ("a/b"); false for a refused name.
  bool split(const char* name) {
    if (name[0] == '/') return refuse(errorInvalidName);
    size_t length = 0;
    size_t leafStart = 0;
    for (const char* p = name; *p != '\0';) {
      while (*p == '/') ++p;
      const char* start = p;
      while (*p != '\0' && *p != '/') ++p;
      size_t count = static_cast<size_t>(p - start);
      if (count == 0 || (count == 1 && start[0] == '.')) continue;
      if (count == 2 && start[0] == '.' && start[1] == '.') return refuse(errorInvalidName);
      if (length > 0) path_[length++] = '/';
      if (length + count >= sizeof path_) return refuse(errorFilenameTooLong);
      std::memcpy(path_ + length, start, count);
      leafStart = length;
      length += count;
    }
    if (length == 0) return refuse(errorInvalidName);
    path_[length] = '\0';
    if (leafStart > 0) path_[leafStart - 1] = '\0';
    leaf_ = path_ + leafStart;
    return true;
  }

  bool refuse(uint32_t error) {
    setLastError(error);
    return false;
  }

  bool openFolders(char* folders) {
#ifdef SYS_openat2
    static bool openat2Missing = false;
    if (posix::openat2Allowed && !openat2Missing) {
      open_how how{};
      how.flags = folderFlags & ~O_NOFOLLOW;  // RESOLVE_NO_SYMLINKS covers every component
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
      long descriptor = syscall(SYS_openat2, AT_FDCWD, folders, &how, sizeof how);
      if (descriptor >= 0) {
        folder_ = static_cast<int>(descriptor);
        return true;
      }
      // An older kernel, or a sandbox that forbids the call: the walk below is as safe.
      if (errno != ENOSYS && errno != EPERM && errno != E2BIG) {
        setLastError(errno == ELOOP ? errorStoppedAtLink
                     : errno == ENOENT || errno == ENOTDIR ? errorPathNotFound
                                                          : posix::errorFromErrno(errno));
        return false;
      }
      openat2Missing = errno == ENOSYS;
    }
#endif
    return walkFolders(folders);
  }

  bool walkFolders(char* folders) {
    int current = AT_FDCWD;
    for (char* component = folders; component != nullptr;) {
      char* slash = std::strchr(component, '/');
      if (slash != nullptr) *slash = '\0';
      int next = openat(current, component, folderFlags);
      if (next < 0) setFolderError(errno, current, component);
      if (current >= 0) close(current);
      if (next < 0) return false;
      current = next;
      component = slash != nullptr ? slash + 1 : nullptr;
    }
    folder_ = current;
    return true;
  }

  char path_[nativeNameCapacity];
  int folder_ = AT_FDCWD;
  const char* leaf_ = nullptr;
};

// What stands at the name itself (a link is not followed).
bool statEntry(const BeneathName& path, struct stat* info) {
  return succeeded(fstatat(path.folder(), path.leaf(), info, AT_SYMLINK_NOFOLLOW));
}

// The entry at the name, which a change must reach as its own: not a link, and not a file with
// other names (its mode and times are those of the file behind the other names too).
bool statOwnEntry(const BeneathName& path, struct stat* info) {
  if (!statEntry(path, info)) return false;
  if (S_ISLNK(info->st_mode)) {
    setLastError(errorStoppedAtLink);
    return false;
  }
  if (S_ISREG(info->st_mode) && info->st_nlink > 1) {
    setLastError(errorAccessDenied);
    return false;
  }
  return true;
}

bool removeEntry(int folder, const char* name);

// Removes everything inside the open folder `descriptor` (which this call closes).
bool removeContents(int descriptor) {
  DIR* entries = fdopendir(descriptor);
  if (entries == nullptr) {
    posix::setErrorFromErrno(errno);
    close(descriptor);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = readdir(entries)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    removed = removeEntry(dirfd(entries), name) && removed;
  }
  closedir(entries);
  return removed;
}

bool removeEntry(int folder, const char* name) {
  struct stat info;
  if (!succeeded(fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW))) return false;
  if (!S_ISDIR(info.st_mode)) return succeeded(unlinkat(folder, name, 0));
  int descriptor = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    setEntryError(errno);
    return false;
  }
  // A folder without write bits would keep its entries.
  if ((info.st_mode & S_IWUSR) == 0) fchmod(descriptor, (info.st_mode & 07777) | S_IWUSR);
  bool emptied = removeContents(descriptor);
  return succeeded(unlinkat(folder, name, AT_REMOVEDIR)) && emptied;
}

int openEntry(const BeneathName& path, int flags) {
  int descriptor;
  do {
    descriptor = openat(path.folder(), path.leaf(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

}  // namespace

uint32_t getAttributesBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  struct stat info;
  if (!path.ok() || !statEntry(path, &info)) return invalidAttributes;
  return S_ISLNK(info.st_mode) ? attributeReparsePoint : posix::attributesOfMode(info.st_mode);
}

bool setAttributesBeneath(const char* name, const WideChar* wideName, uint32_t attributes) {
  BeneathName path(name, wideName);
  struct stat info;
  if (!path.ok() || !statOwnEntry(path, &info)) return false;
  // Should a link take the entry's place after the look above, the call refuses it.
  return succeeded(fchmodat(path.folder(), path.leaf(),
                            posix::modeWithAttributes(info.st_mode, attributes), AT_SYMLINK_NOFOLLOW));
}

bool createDirectoryBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  return path.ok() && succeeded(mkdirat(path.folder(), path.leaf(), 0777));
}

FileHandle createFileBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  if (!path.ok()) return invalidFileHandle;
  // A link at the name, or a file with other names, is removed and the file made anew; a few
  // rounds, in case something else keeps putting entries there.
  for (int round = 0; round < 3; ++round) {
    int exclusive = round > 0 ? O_EXCL : 0;
    int descriptor = openEntry(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | exclusive);
    if (descriptor < 0) {
      if (errno != ELOOP && errno != EEXIST) {
        setEntryError(errno);
        return invalidFileHandle;
      }
      if (!succeeded(unlinkat(path.folder(), path.leaf(), 0))) return invalidFileHandle;
      continue;
    }
    struct stat info;
    if (fstat(descriptor, &info) != 0 || posix::isReadOnlyFileMode(info.st_mode)) {
      // Windows refuses to replace a read-only file, whoever asks.
      close(descriptor);
      setLastError(errorAccessDenied);
      return invalidFileHandle;
    }
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
      close(descriptor);
      if (!succeeded(unlinkat(path.folder(), path.leaf(), 0))) return invalidFileHandle;
      continue;
    }
    if (S_ISREG(info.st_mode) && ftruncate(descriptor, 0) != 0) {
      posix::setErrorFromErrno(errno);
      close(descriptor);
      return invalidFileHandle;
    }
    return descriptor;
  }
  setLastError(errorAccessDenied);
  return invalidFileHandle;
}

FileHandle createNewFileBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  if (!path.ok()) return invalidFileHandle;
  int descriptor = openEntry(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    setEntryError(errno);
    return invalidFileHandle;
  }
  return descriptor;
}

bool renameBeneath(const char* from, const WideChar* wideFrom, const char* to,
                   const WideChar* wideTo) {
  BeneathName source(from, wideFrom);
  BeneathName target(to, wideTo);
  struct stat info;
  if (!source.ok() || !target.ok() || !statEntry(source, &info)) return false;
  if (S_ISLNK(info.st_mode)) {
    setLastError(errorStoppedAtLink);
    return false;
  }
  // renameat replaces a link or a name of a shared file by itself, never what they lead to; a
  // read-only file Windows would keep, and so does this layer. A folder there makes renameat fail.
  if (fstatat(target.folder(), target.leaf(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      posix::isReadOnlyFileMode(info.st_mode)) {
    setLastError(errorAccessDenied);
    return false;
  }
  return succeeded(renameat(source.folder(), source.leaf(), target.folder(), target.leaf()));
}

bool deleteFileBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  struct stat info;
  if (!path.ok() || !statEntry(path, &info)) return false;
  if (posix::refusesDeletion(info.st_mode)) {
    setLastError(errorAccessDenied);
    return false;
  }
  return succeeded(unlinkat(path.folder(), path.leaf(), 0));
}

bool deleteTreeBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  return path.ok() && removeEntry(path.folder(), path.leaf());
}

bool deleteTree(const char* path) {
  // The parent is opened once and the entry removed relative to it, never following a link.
  char parent[nativeNameCapacity];
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  if (length == 0 || length >= sizeof parent) {
    setLastError(errorInvalidName);
    return false;
  }
  std::memcpy(parent, path, length);
  parent[length] = '\0';
  char* slash = std::strrchr(parent, '/');
  const char* leaf = slash != nullptr ? slash + 1 : parent;
  if (leaf[0] == '\0' || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) {
    setLastError(errorInvalidName);  // a root or a dot step names no entry of its own
    return false;
  }
  int folder = AT_FDCWD;
  if (slash != nullptr) {
    *slash = '\0';
    folder = open(slash == parent ? "/" : parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      setEntryError(errno);
      return false;
    }
  }
  bool removed = removeEntry(folder, leaf);
  if (folder != AT_FDCWD) close(folder);
  return removed;
}

bool setTimesBeneath(const char* name, const WideChar* wideName, const uint64_t* modified,
                     const uint64_t* /*created*/, const uint64_t* accessed) {
  BeneathName path(name, wideName);
  struct stat info;
  if (!path.ok() || !statOwnEntry(path, &info)) return false;
  struct timespec times[2];
  if (!posix::fillTimes(modified, accessed, times)) return true;
  return succeeded(utimensat(path.folder(), path.leaf(), times, AT_SYMLINK_NOFOLLOW));
}

}  // namespace yel::platform
