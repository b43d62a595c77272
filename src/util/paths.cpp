// Path parts and the name-safety rules.
#include "util/paths.h"

#include "util/charset.h"
#include "util/memory.h"
#include "util/strings.h"

namespace yel {

namespace {

// The characters no file name may hold.
constexpr char invalidNameChars[] = "?*<>|\"";

// Empties a buffer of `capacity` and answers false: the shared way of refusing a part that does
// not fit.
bool refuse(char* out, size_t capacity) {
  if (capacity > 0) out[0] = 0;
  return false;
}

bool copyPart(const char* part, size_t length, char* out, size_t capacity) {
  if (length + 1 > capacity) return refuse(out, capacity);
  moveBytes(out, part, length);
  out[length] = 0;
  return true;
}

}  // namespace

const char* pointToName(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p != 0; p = nextChar(p))
    if (isPathSeparator(*p)) name = p + 1;
  if (name != nullptr) return name;
  if (path[0] != 0 && path[1] == ':' && !isLeadByte(path[0])) return path + 2;
  return path;
}

const WideChar* pointToNameW(const WideChar* path) {
  for (const WideChar* p = path + wideLength(path); p != path; --p)
    if (isPathSeparator(p[-1])) return p;
  if (path[0] != 0 && path[1] == u':') return path + 2;
  return path;
}

const char* pointToLastChar(const char* s) {
  const char* last = s;
  for (const char* p = s; *p != 0; p = nextChar(p)) last = p;
  return last;
}

bool getFilePath(const char* path, char* out, size_t capacity) {
  return copyPart(path, static_cast<size_t>(pointToName(path) - path), out, capacity);
}

void removeNameFromPath(char* path) {
  char* name = pointToName(path);
  ptrdiff_t position = name - path;
  // The separator in front of the name goes too, except where it is the root of a drive path:
  // "C:\a" keeps "C:\", not the drive-relative "C:".
  bool keepSeparator = position < 2 || (path[1] == ':' && position < 4);
  if (keepSeparator)
    *name = 0;
  else
    name[-1] = 0;
}

const char* getExtension(const char* name) { return findLastCharAware(pointToName(name), '.'); }

bool compareExtension(const char* name, const char* extension) {
  const char* dot = getExtension(name);
  return dot != nullptr && compareNoCase(dot + 1, extension) == 0;
}

bool isDriveLetter(const char* path) {
  if (path[0] == 0) return false;
  uint8_t letter = upperOemChar(static_cast<uint8_t>(path[0]));
  return letter >= 'A' && letter <= 'Z' && path[1] == ':';
}

bool getPathRoot(const char* path, char* out, size_t capacity) {
  if (isDriveLetter(path)) {
    const char root[] = {path[0], ':', '\\'};
    return copyPart(root, sizeof root, out, capacity);
  }
  if (path[0] == '\\' && path[1] == '\\') {
    const char* serverEnd = findCharAware(path + 2, '\\');
    if (serverEnd == nullptr) return copyPart(path, 0, out, capacity);
    const char* shareEnd = findCharAware(serverEnd + 1, '\\');
    if (shareEnd == nullptr) return copyPart(path, stringLength(path), out, capacity);
    return copyPart(path, static_cast<size_t>(shareEnd + 1 - path), out, capacity);
  }
  return copyPart(path, 0, out, capacity);
}

void slashesToBackslashes(char* path) {
  for (char* p = path; *p != 0; p = nextChar(p))
    if (*p == '/') *p = '\\';
}

bool slashesToBackslashes(const char* source, char* destination, size_t capacity) {
  size_t length = stringLength(source);
  if (!copyPart(source, length, destination, capacity)) return false;
  slashesToBackslashes(destination);
  return true;
}

bool isWildcardName(const char* name, const WideChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) return findAnyWideChar(wideName, u"*?") != nullptr;
  return name != nullptr && findAnyChar(name, "*?") != nullptr;
}

// ---- Name safety ----------------------------------------------------------------------------

namespace {

template <typename C>
bool isSeparatorUnit(C c) {
  return c == C('\\') || c == C('/');
}

template <typename C>
bool isBareDotDot(const C* s) {
  return s[0] == C('.') && s[1] == C('.') && s[2] == 0;
}

// Where the safe relative part of `name` starts. One template for both widths, so that the narrow
// and the wide form can never disagree. Byte- or unit-wise on purpose: a separator hidden in a
// double-byte character can only make the result shorter.
template <typename C>
const C* safeStart(const C* name) {
  // Everything up to the last parent-folder step goes: nothing behind it can climb out again.
  const C* start = name;
  for (const C* p = name; *p != 0; ++p) {
    if (isSeparatorUnit(p[0]) && p[1] == C('.') && p[2] == C('.') && isSeparatorUnit(p[3]))
      start = p + 4;
  }
  // Then the prefixes that make a path absolute or climbing, as often as they follow each other
  // ("C:\\\\srv\share\..\x" needs several passes).
  while (*start != 0) {
    const C* s = start;
    if (s[0] != 0 && s[1] == C(':')) s += 2;
    if (s[0] == C('\\') && s[1] == C('\\')) {
      const C* serverEnd = s + 2;
      while (*serverEnd != 0 && *serverEnd != C('\\')) ++serverEnd;
      if (*serverEnd != 0) {
        const C* shareEnd = serverEnd + 1;
        while (*shareEnd != 0 && *shareEnd != C('\\')) ++shareEnd;
        if (*shareEnd != 0) s = shareEnd + 1;
      }
    }
    // Leading runs of separators and dots go up to their last separator: "./", "../", "\\\\"
    // vanish, while "..name" stays a name.
    for (const C* p = s; *p != 0 && (isSeparatorUnit(*p) || *p == C('.')); ++p)
      if (isSeparatorUnit(*p)) s = p + 1;
    if (s == start) break;
    start = s;
  }
  if (isBareDotDot(start)) start += 2;
  return start;
}

}  // namespace

const char* convertPath(const char* name) { return safeStart(name); }

const WideChar* convertPathW(const WideChar* name) { return safeStart(name); }

const char* convertPath(const char* name, char* destination, size_t capacity) {
  const char* start = safeStart(name);
  copyStringBounded(destination, start, capacity);
  // A cut can leave ".." of a longer "..name".
  if (capacity > 0 && isBareDotDot(destination)) destination[0] = 0;
  return start;
}

const WideChar* convertPathW(const WideChar* name, WideChar* destination, size_t capacity) {
  const WideChar* start = safeStart(name);
  copyWideBounded(destination, start, capacity);
  if (capacity > 0 && isBareDotDot(destination)) destination[0] = 0;
  return start;
}

bool isValidFileName(const char* name) {
  if (name[0] == 0) return false;
  if (name[1] != 0 && findChar(name + 2, ':') != nullptr) return false;
  for (const char* p = name; *p != 0; p = nextChar(p))
    if (static_cast<uint8_t>(*p) < 32) return false;
  return findAnyChar(name, invalidNameChars) == nullptr;
}

void replaceInvalidChars(char* name, bool strict) {
  for (char* p = name; *p != 0;) {
    char* next = nextChar(p);
    uint8_t c = static_cast<uint8_t>(*p);
    bool bad = strict ? c < 32 || findChar(invalidNameChars, static_cast<char>(c)) != nullptr
                      : c == '?' || c == '*';
    // A drive divider belongs at byte 1 only; anywhere else it would open a stream.
    if (c == ':' && p - name >= 2) bad = true;
    if (bad) *p = '_';
    p = next;
  }
}

uint32_t takeVersionSuffix(char* name, WideChar* wideName, bool cut) {
  uint32_t version = 0;
  char* semicolon = findLastCharAware(name, ';');
  if (semicolon != nullptr) {
    version = parseDecimal(semicolon + 1);
    if (cut) *semicolon = 0;
  }
  if (wideName != nullptr) {
    WideChar* wideSemicolon = findLastWideChar(wideName, u';');
    if (wideSemicolon != nullptr) {
      if (version == 0) version = parseDecimalW(wideSemicolon + 1);
      if (cut) *wideSemicolon = 0;
    }
  }
  return version;
}

}  // namespace yel
