// The string list: narrow strings back to back, wide forms only where they exist.
#include "util/string_list.h"

#include "util/charset.h"
#include "util/memory.h"
#include "util/strings.h"

namespace yel {

namespace {

template <typename T>
int32_t appendTerminated(GrowableArray<T>& array, const T* text, size_t length) {
  // A string longer than a list can count is as unsatisfiable as a failed allocation.
  if (length >= static_cast<size_t>(INT32_MAX)) reportOutOfMemory();
  int32_t offset = array.size();
  array.growBy(static_cast<int32_t>(length + 1));
  copyBytes(array.items() + offset, text, (length + 1) * sizeof(T));
  return offset;
}

}  // namespace

int32_t StringList::addString(const char* narrow, const WideChar* wide) {
  int32_t offset = appendTerminated(strings_, narrow, stringLength(narrow));
  if (wide != nullptr && wide[0] != 0) {
    wideIndex_.push(offset);
    appendTerminated(wideStrings_, wide, wideLength(wide));
  }
  ++count_;
  return offset;
}

bool StringList::getString(const char** narrow, const WideChar** wide) {
  if (wide != nullptr) *wide = nullptr;
  if (readPos_ >= strings_.size()) {
    *narrow = nullptr;
    return false;
  }
  *narrow = strings_.items() + readPos_;
  // The wide form belongs to this string only when the index names its offset; it is stepped over
  // whether or not the caller asked for it, so the two read positions stay in step.
  if (indexPos_ < wideIndex_.size() && wideIndex_[indexPos_] == readPos_) {
    const WideChar* form = wideStrings_.items() + wideReadPos_;
    if (wide != nullptr) *wide = form;
    wideReadPos_ += static_cast<int32_t>(wideLength(form)) + 1;
    ++indexPos_;
  }
  readPos_ += static_cast<int32_t>(stringLength(*narrow)) + 1;
  return true;
}

bool StringList::getStringInto(char* narrow, WideChar* wide, size_t size) {
  const char* text;
  const WideChar* wideText;
  if (!getString(&text, &wideText)) {
    if (size > 0) {
      narrow[0] = 0;
      if (wide != nullptr) wide[0] = 0;
    }
    return false;
  }
  copyStringBounded(narrow, text, size);
  if (wide != nullptr) copyWideBounded(wide, wideOrEmpty(wideText), size);
  return true;
}

void StringList::rewind() { readPos_ = wideReadPos_ = indexPos_ = 0; }

void StringList::reset() {
  rewind();
  strings_.reset();
  wideStrings_.reset();
  wideIndex_.reset();
  count_ = 0;
}

}  // namespace yel
