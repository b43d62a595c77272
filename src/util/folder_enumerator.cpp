// Folder enumeration (see header).
#include "util/folder_enumerator.h"

#include "util/charset.h"
#include "util/paths.h"
#include "util/strings.h"

namespace yel {

namespace {

enum class StepResult { found, unusable, none };

// Fills `data` from a found entry: the full path is the mask's folder part with the entry's name
// in place of the mask's name part. An entry whose full path does not fit the buffers is
// unusable (a cut path would name something else).
StepResult fill(const char* mask, const WideChar* wideMask, bool wide, const platform::FoundEntry& entry,
                FindData& data) {
  if (wide) {
    size_t folderLength = static_cast<size_t>(pointToNameW(wideMask) - wideMask);
    if (folderLength + wideLength(entry.name) >= static_cast<size_t>(maxPathLength)) return StepResult::unusable;
    copyWideLimited(data.wideName, wideMask, folderLength);
    copyWide(data.wideName + folderLength, entry.name);
    if (!toNarrow(data.wideName, data.name, maxPathLength)) data.name[0] = '\0';
  } else {
    char foundName[maxPathLength];
    if (!toNarrow(entry.name, foundName, maxPathLength)) return StepResult::unusable;
    size_t folderLength = static_cast<size_t>(pointToName(mask) - mask);
    if (folderLength + stringLength(foundName) >= static_cast<size_t>(maxPathLength)) return StepResult::unusable;
    copyLimited(data.name, mask, folderLength);
    copyString(data.name + folderLength, foundName);
    if (!toWide(data.name, data.wideName, maxPathLength)) data.wideName[0] = 0;
  }
  copyStringBounded(data.shortName, entry.shortName, maxPathLength);
  data.size = entry.size;
  data.attributes = entry.attributes;
  data.creationTime = entry.creationTime;
  data.accessTime = entry.accessTime;
  data.writeTime = entry.writeTime;
  fileTimeToRecord(data.modified, entry.writeTime);
  fileTimeToRecord(data.created, entry.creationTime);
  fileTimeToRecord(data.accessed, entry.accessTime);
  data.dosTime = recordToDos(data.modified);
  // A plain name says everything; the wide form is kept only when it carries more.
  if (wide ? isPlainAsciiW(data.wideName) : isPlainAscii(data.name)) data.wideName[0] = 0;
  return StepResult::found;
}

// One search step: a first search without a handle (the new handle goes to *handle), else the
// next entry of the search.
StepResult searchStep(platform::SearchHandle* handle, const char* mask, const WideChar* wideMask,
                      FindData& data) {
  bool wide = platform::systemMajorVersion() > 0;
  // The platform layer takes the mask in UTF-16 and makes the ANSI call itself where needed.
  WideChar converted[maxPathLength];
  const WideChar* searchMask = wideMask;
  char narrowMask[maxPathLength];
  const char* ansiMask = mask;
  if (wide) {
    if (wideMask == nullptr || wideMask[0] == 0) {
      if (!toWide(mask, converted, maxPathLength)) return StepResult::none;
      searchMask = converted;
    }
  } else {
    if (mask == nullptr || mask[0] == '\0') {
      if (!toNarrow(wideMask, narrowMask, maxPathLength)) return StepResult::none;
      ansiMask = narrowMask;
    }
    if (!toWide(ansiMask, converted, maxPathLength)) return StepResult::none;
    searchMask = converted;
  }
  platform::FoundEntry entry;
  if (*handle == platform::invalidSearchHandle) {
    *handle = platform::findFirst(searchMask, &entry);
    if (*handle == platform::invalidSearchHandle) return StepResult::none;
  } else if (!platform::findNext(*handle, &entry)) {
    return StepResult::none;
  }
  return fill(ansiMask, searchMask, wide, entry, data);
}

bool isFolderBits(uint32_t attributes) {
  return attributes != platform::invalidAttributes && (attributes & platform::attributeDirectory) != 0;
}

bool isDotEntry(const char* path) {
  const char* name = pointToName(path);
  return stringsEqual(name, ".") == 0 || stringsEqual(name, "..") == 0;
}

}  // namespace

FolderEnumerator::FolderEnumerator() : firstCall_(1), searchHandle_(platform::invalidSearchHandle) {
  mask_[0] = '\0';
  wideMask_[0] = 0;
}

FolderEnumerator::~FolderEnumerator() { platform::findClose(searchHandle_); }

void FolderEnumerator::setMask(const char* mask, const WideChar* wideMask) {
  platform::findClose(searchHandle_);
  searchHandle_ = platform::invalidSearchHandle;
  if (!copyStringBounded(mask_, mask, maxPathLength)) mask_[0] = '\0';
  if (wideMask != nullptr && wideMask[0] != 0) {
    if (!copyWideBounded(wideMask_, wideMask, maxPathLength)) wideMask_[0] = 0;
  } else if (!toWide(mask_, wideMask_, maxPathLength)) {
    wideMask_[0] = 0;
  }
  firstCall_ = 1;
}

bool FolderEnumerator::next(FindData& data) {
  if (mask_[0] == '\0') return false;
  for (;;) {
    // While firstCall_ is set there is no handle yet (setMask closes any), so the step starts a
    // new search; a first search that failed leaves it set, and the next call tries again.
    StepResult result = searchStep(&searchHandle_, mask_, wideMask_, data);
    if (result == StepResult::none) return false;
    firstCall_ = 0;
    if (result == StepResult::unusable) continue;
    data.isFolder = isFolderBits(data.attributes);
    if (!isDotEntry(data.name)) return true;
  }
}

bool findOne(const char* name, const WideChar* wideName, FindData& data) {
  if (isWildcardName(name, wideName)) return false;
  platform::SearchHandle handle = platform::invalidSearchHandle;
  StepResult result = searchStep(&handle, name, wideName, data);
  platform::findClose(handle);
  if (result == StepResult::found) data.isFolder = isFolderBits(data.attributes);
  return result == StepResult::found;
}

}  // namespace yel
