// Wildcard matching and entry selection.
#include "util/wildcard.h"

#include "platform/platform.h"
#include "util/paths.h"
#include "util/strings.h"

namespace yel {

namespace {

char upper(char c) { return static_cast<char>(platform::upperAnsiChar(static_cast<uint8_t>(c))); }

bool hasWildcards(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p)
    if (*p == '*' || *p == '?') return true;
  return false;
}

// Case-insensitive equality of two counted texts.
bool sameText(const char* a, size_t lengthA, const char* b, size_t lengthB) {
  return platform::compareNoCase(a, static_cast<int>(lengthA), b, static_cast<int>(lengthB)) == 0;
}

// `mask` points behind a "*".
bool matchStar(const char* mask, const char* name);

bool matchFrom(const char* mask, const char* name) {
  for (;;) {
    char n = upper(*name);
    char m = upper(*mask++);
    if (m == 0) return n == 0;
    if (m == '?') {
      if (n == 0) return false;
      ++name;
      continue;
    }
    if (m == '*') return matchStar(mask, name);
    if (m == n) {
      ++name;
      continue;
    }
    // "name.*" also takes "name": behind the end of the name, a "." lets the rest of the mask try
    // the empty name.
    if (m == '.' && n == 0) continue;
    return false;
  }
}

bool matchStar(const char* mask, const char* name) {
  if (*mask == 0) return true;
  const char* searchFrom = name;
  if (*mask == '.') {
    if (mask[1] == '*' && mask[2] == 0) return true;  // "*.*" takes every name
    const char* dot = findChar(name, '.');
    if (mask[1] == 0) return dot == nullptr || dot[1] == 0;  // "*." takes names without extension
    // The common "*.ext": one comparison instead of a search, when the name has one dot only.
    if (dot != nullptr && findAnyChar(mask + 1, "*?") == nullptr &&
        findChar(dot + 1, '.') == nullptr)
      return compareNoCase(mask + 1, dot + 1) == 0;
    if (dot != nullptr) searchFrom = dot;
  }
  for (const char* p = searchFrom; *p != 0; ++p)
    if (matchFrom(mask, p)) return true;
  return false;
}

}  // namespace

bool matchWildcard(const char* mask, const char* name) { return matchFrom(mask, name); }

bool matchEntryName(const char* mask, const char* name) {
  size_t maskLength = stringLength(mask);
  size_t nameLength = stringLength(name);
  // The mask names the entry itself or a folder that holds it.
  if (nameLength >= maskLength && sameText(name, maskLength, mask, maskLength) &&
      (name[maskLength] == 0 || isPathSeparator(name[maskLength])))
    return true;

  const char* maskName = pointToName(mask);
  const char* entryName = pointToName(name);
  size_t maskFolderLength = static_cast<size_t>(maskName - mask);
  size_t nameFolderLength = static_cast<size_t>(entryName - name);
  if (sameText(mask, maskLength, name, nameFolderLength)) return true;

  if (hasWildcards(mask, maskName)) return matchWildcard(mask, name);
  if (!hasWildcards(mask, mask + maskLength)) {
    if (!sameText(mask, maskFolderLength, name, nameFolderLength)) return false;
  } else if (maskFolderLength != 0) {
    if (nameFolderLength < maskFolderLength ||
        !sameText(name, maskFolderLength, mask, maskFolderLength))
      return false;
  }
  // Names of this prefix are the archiver's own service entries, never user files.
  if (compareNoCaseN(entryName, "__yel_", 6) == 0) return false;
  return matchWildcard(maskName, entryName);
}

bool matchEntryPathOrName(const char* mask, const char* name) {
  if (matchEntryName(mask, name)) return true;
  return pointToName(mask) == mask && matchEntryName(mask, pointToName(name));
}

}  // namespace yel
