// Names beneath the destination on Windows (see platform.h).
//
// Every existing component of a name is looked at from the destination down before the call, and
// the calls open with FILE_FLAG_OPEN_REPARSE_POINT, so that a link at the name is met as itself.
// A link is a reparse point whose tag names another entry (symbolic links, junctions); other
// reparse points (cloud placeholders, deduplicated files) are ordinary entries. The names are
// always used in their wide form: the x86-64 system is of the NT family.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

namespace yel::platform {

using win32::fromHandle;

namespace {

// Room for a name of the run (1023 characters) and the folders below it that a tree deletion
// walks.
constexpr size_t beneathCapacity = 4096;
// IsReparseTagNameSurrogate: the reparse point stands for another named entry.
constexpr DWORD nameSurrogateTag = 0x20000000;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

enum class Entry { missing, link, other };

// What stands at `name`, and its attributes.
Entry entryAt(const wchar_t* name, DWORD* attributes) {
  *attributes = GetFileAttributesW(name);
  if (*attributes == INVALID_FILE_ATTRIBUTES) return Entry::missing;
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Entry::other;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(name, &data);
  if (search == INVALID_HANDLE_VALUE) return Entry::link;
  FindClose(search);
  // Without a tag (Wine reports none) the entry counts as a link: that is the safe side.
  DWORD tag = data.dwReserved0;
  return tag == 0 || (tag & nameSurrogateTag) != 0 ? Entry::link : Entry::other;
}

bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Opens the entry itself, never what a link points to.
HANDLE openEntry(const wchar_t* name, DWORD access) {
  return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Deletes the link at `name` itself. A system that opens the target even when asked for the link
// (Wine does) gets a refusal instead: deleting through the handle would delete the target.
bool deleteLink(const wchar_t* name) {
  HANDLE handle = openEntry(name, DELETE | FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool isLink = GetFileInformationByHandle(handle, &info) != 0 &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  bool deleted = isLink && SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                      sizeof disposition) != 0;
  DWORD error = isLink ? GetLastError() : static_cast<DWORD>(errorStoppedAtLink);
  CloseHandle(handle);
  SetLastError(error);
  return deleted;
}

// A file with more than one name: its data, times and attributes are also those of the other names.
bool hasOtherNames(const wchar_t* name) {
  HANDLE handle = openEntry(name, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool shared = GetFileInformationByHandle(handle, &info) != 0 &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nNumberOfLinks > 1;
  CloseHandle(handle);
  return shared;
}

// A name beneath the destination in its wide form, checked from the destination down.
class BeneathName {
 public:
  BeneathName(const char* name, const WideChar* wideName) {
    if (wideName != nullptr && wideName[0] != 0) {
      size_t length = 0;
      while (wideName[length] != 0 && length < beneathCapacity) ++length;
      if (length >= beneathCapacity) return;
      CopyMemory(path_, wideName, (length + 1) * sizeof(wchar_t));
    } else if (name == nullptr ||
               MultiByteToWideChar(CP_ACP, 0, name, -1, path_, static_cast<int>(beneathCapacity)) == 0) {
      return;
    }
    length_ = lstrlenW(path_);
    while (length_ > 0 && isSeparator(path_[length_ - 1])) path_[--length_] = 0;
    valid_ = staysBeneath();
  }
  BeneathName(const BeneathName&) = delete;
  BeneathName& operator=(const BeneathName&) = delete;

  // Checks the folders on the way and, with `withEntry`, the entry itself: false (with the last
  // error set) for a name that could leave the destination or a link on the way.
  bool check(bool withEntry) {
    if (!valid_) return fail(ERROR_INVALID_NAME);
    size_t start = 0;
    for (size_t i = 0; i <= length_; ++i) {
      bool end = i == length_;
      if (!end && !isSeparator(path_[i])) continue;
      if (end && !withEntry) break;
      bool named = i > start && !(i - start == 1 && path_[start] == L'.');
      start = i + 1;
      if (!named) continue;
      wchar_t kept = path_[i];
      path_[i] = 0;
      DWORD attributes;
      Entry entry = entryAt(path_, &attributes);
      path_[i] = kept;
      if (entry == Entry::missing) return true;  // nothing exists further down to follow
      if (entry == Entry::link) return fail(errorStoppedAtLink);
    }
    return true;
  }
  wchar_t* get() { return path_; }
  size_t length() const { return length_; }

 private:
  // Relative, without a drive, and without ".." (nor any name of dots only, which the system
  // would shorten); a colon only in the last component, where it names a stream; and naming
  // something below the destination, not the destination itself (".").
  bool staysBeneath() const {
    if (length_ == 0 || isSeparator(path_[0]) || path_[1] == L':') return false;
    bool named = false;
    size_t start = 0;
    for (size_t i = 0; i <= length_; ++i) {
      if (i < length_ && !isSeparator(path_[i])) continue;
      size_t dots = 0;
      bool colon = false;
      for (size_t k = start; k < i; ++k) {
        dots += path_[k] == L'.' ? 1 : 0;
        colon = colon || path_[k] == L':';
      }
      bool dotsOnly = dots == i - start;
      if ((dotsOnly && dots >= 2) || (colon && i < length_)) return false;
      named = named || !dotsOnly;
      start = i + 1;
    }
    return named;
  }

  wchar_t path_[beneathCapacity] = {};
  size_t length_ = 0;
  bool valid_ = false;
};

bool removeEntry(wchar_t* path, size_t length);

// Removes everything inside the folder `path` (of `length` characters; the buffer holds
// beneathCapacity).
bool removeContents(wchar_t* path, size_t length) {
  if (length + 3 > beneathCapacity) return fail(ERROR_FILENAME_EXCED_RANGE);
  lstrcpyW(path + length, L"\\*");
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(path, &data);
  path[length] = 0;
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool removed = true;
  do {
    const wchar_t* name = data.cFileName;
    if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0) continue;
    size_t nameLength = lstrlenW(name);
    if (length + 1 + nameLength >= beneathCapacity) {
      removed = fail(ERROR_FILENAME_EXCED_RANGE);
      continue;
    }
    path[length] = L'\\';
    lstrcpyW(path + length + 1, name);
    removed = removeEntry(path, length + 1 + nameLength) && removed;
    path[length] = 0;
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return removed;
}

bool removeEntry(wchar_t* path, size_t length) {
  DWORD attributes;
  Entry entry = entryAt(path, &attributes);
  if (entry == Entry::missing) return false;
  if (entry == Entry::link) return deleteLink(path);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DeleteFileW(path) != 0;
  bool emptied = removeContents(path, length);
  return RemoveDirectoryW(path) != 0 && emptied;
}

// The entry at the name, which a change must reach as its own: no link on the way or at the
// name, and not a file with other names.
bool checkOwnEntry(BeneathName& path) {
  if (!path.check(true)) return false;
  if (hasOtherNames(path.get())) return fail(ERROR_ACCESS_DENIED);
  return true;
}

}  // namespace

uint32_t getAttributesBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  if (!path.check(false)) return invalidAttributes;
  DWORD attributes;
  Entry entry = entryAt(path.get(), &attributes);
  if (entry == Entry::missing) return invalidAttributes;
  if (entry == Entry::link) return attributes | attributeReparsePoint;
  return attributes & ~static_cast<DWORD>(attributeReparsePoint);
}

bool setAttributesBeneath(const char* name, const WideChar* wideName, uint32_t attributes) {
  BeneathName path(name, wideName);
  return checkOwnEntry(path) && SetFileAttributesW(path.get(), attributes) != 0;
}

bool createDirectoryBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  return path.check(false) && CreateDirectoryW(path.get(), nullptr) != 0;
}

FileHandle createFileBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  if (!path.check(false)) return invalidFileHandle;
  DWORD attributes;
  Entry entry = entryAt(path.get(), &attributes);
  if (entry == Entry::link && !deleteLink(path.get())) return invalidFileHandle;
  if (entry == Entry::other && hasOtherNames(path.get()) && !DeleteFileW(path.get()))
    return invalidFileHandle;
  return fromHandle(CreateFileW(path.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

FileHandle createNewFileBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  if (!path.check(false)) return invalidFileHandle;
  // CREATE_NEW fails on any entry at the name, a link (even a dangling one) included.
  HANDLE handle = CreateFileW(path.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
    SetLastError(ERROR_ALREADY_EXISTS);
  return fromHandle(handle);
}

bool renameBeneath(const char* from, const WideChar* wideFrom, const char* to,
                   const WideChar* wideTo) {
  BeneathName source(from, wideFrom);
  BeneathName target(to, wideTo);
  if (!source.check(true) || !target.check(false)) return false;
  // A link at the target goes first, as itself: the move then only ever replaces a plain entry
  // (the name of a shared file is replaced, not written through).
  DWORD attributes;
  if (entryAt(target.get(), &attributes) == Entry::link && !deleteLink(target.get())) return false;
  return MoveFileExW(source.get(), target.get(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool deleteFileBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  if (!path.check(false)) return false;
  DWORD attributes;
  if (entryAt(path.get(), &attributes) == Entry::link) return deleteLink(path.get());
  return DeleteFileW(path.get()) != 0;
}

bool deleteTreeBeneath(const char* name, const WideChar* wideName) {
  BeneathName path(name, wideName);
  return path.check(false) && removeEntry(path.get(), path.length());
}

bool setTimesBeneath(const char* name, const WideChar* wideName, const uint64_t* modified,
                     const uint64_t* created, const uint64_t* accessed) {
  BeneathName path(name, wideName);
  if (!checkOwnEntry(path)) return false;
  HANDLE handle = openEntry(path.get(), FILE_WRITE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool set = win32::setTimesOfHandle(handle, modified, created, accessed);
  DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return set;
}

}  // namespace yel::platform
