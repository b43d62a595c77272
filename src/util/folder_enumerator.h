// Folder enumeration: the entries of a folder that match a mask ("*" and "?" in the name part),
// one FindData per entry, and the look-up of one named entry. Wide system calls on the NT family,
// ANSI ones otherwise; "." and ".." are never yielded.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "util/sizes.h"
#include "util/time_record.h"

namespace yel {

struct FindData {
  char name[maxPathLength];          // full path, ANSI: the mask's folder part and the entry's name
  WideChar wideName[maxPathLength];  // the same in UTF-16; empty when `name` is plain ASCII 32-127
  uint64_t size;
  uint32_t attributes;
  uint32_t dosTime;                  // DOS date and time of `modified`
  uint8_t isFolder;                  // attributes valid and the directory bit set
  TimeRecord modified, created, accessed;  // local time
  char shortName[maxPathLength];     // alternate 8.3 name, empty when the system gives none
  uint64_t creationTime, accessTime, writeTime;  // UTC file times as the system reported them
};

class FolderEnumerator {
 public:
  FolderEnumerator();
  // Closes an open search.
  ~FolderEnumerator();
  FolderEnumerator(const FolderEnumerator&) = delete;
  FolderEnumerator& operator=(const FolderEnumerator&) = delete;

  // Starts a new enumeration with `mask` (ANSI). The wide mask is `wideMask` when given, else the
  // mask converted to UTF-16. A search still open from an earlier mask is closed, so an
  // enumerator can be reused.
  void setMask(const char* mask, const WideChar* wideMask = nullptr);
  // The next matching entry; false when there is none (or no mask). The search stays open until
  // destruction or the next setMask.
  [[nodiscard]] bool next(FindData& data);

 private:
  char mask_[maxPathLength];
  WideChar wideMask_[maxPathLength];
  int32_t firstCall_;
  platform::SearchHandle searchHandle_;
};

// Looks up exactly one entry by name; false at once when the name holds wildcards, else whether
// the entry exists (data filled when it does).
[[nodiscard]] bool findOne(const char* name, const WideChar* wideName, FindData& data);

}  // namespace yel
