// A list of narrow strings, each with an optional wide form, kept in three growable arrays instead
// of one allocation per string: the narrow strings one behind the other, the wide forms of those
// that have one, and for each wide form the offset of its narrow string. Read back in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "util/growable_array.h"

namespace yel {

class StringList {
 public:
  StringList() = default;

  // Appends the string (and its wide form when given and not empty); returns the narrow string's
  // offset in the list.
  int32_t addString(const char* narrow, const WideChar* wide = nullptr);
  // The next string, and its wide form or null (when `wide` is asked for). False and a null
  // string at the end. The pointers stay valid until the next addString or reset.
  [[nodiscard]] bool getString(const char** narrow, const WideChar** wide);
  // getString, copied into buffers of `size` characters each, cut to size - 1 and terminated; a
  // string without a wide form yields an empty wide string. At the end: false, both buffers empty.
  [[nodiscard]] bool getStringInto(char* narrow, WideChar* wide, size_t size);
  // Reading starts again from the first string.
  void rewind();
  // Forgets every string.
  void reset();
  int32_t count() const { return count_; }

 private:
  GrowableArray<char> strings_;
  int32_t readPos_ = 0;
  GrowableArray<WideChar> wideStrings_;
  int32_t wideReadPos_ = 0;
  GrowableArray<int32_t> wideIndex_;
  int32_t indexPos_ = 0;
  int32_t count_ = 0;
};

}  // namespace yel
