// Path parts and the name rules: where a name starts inside a path, where its extension starts,
// how an archived name becomes a safe relative path, which names the file system takes and how a
// bad one is repaired, and the numbered version suffix.
//
// Both "\\" and "/" are separators on input; the system writes "\\" (`platform::nativeSeparator`
// on POSIX). The narrow operations marked character-aware step over double-byte characters with
// the lead-byte table (charset.h). Copies into a caller's buffer take its capacity (terminator
// included); a path part that does not fit is not cut, the buffer is left empty and the answer is
// false, because a shortened path names a different file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "util/sizes.h"

namespace yel {

inline bool isPathSeparator(char c) { return c == '\\' || c == '/'; }
inline bool isPathSeparator(WideChar c) { return c == u'\\' || c == u'/'; }
inline bool isDriveDivider(char c) { return c == ':'; }

// Character-aware. Behind the last separator; without one, position 2 behind a drive prefix
// ("C:name"), else the start.
const char* pointToName(const char* path);
// The same on a wide string.
const WideChar* pointToNameW(const WideChar* path);
// Character-aware: the start of the last character, or the start when the string is empty.
const char* pointToLastChar(const char* s);

// Copies the folder part (everything before pointToName, trailing separator included).
[[nodiscard]] bool getFilePath(const char* path, char* out, size_t capacity);
// Cuts the path at its name, and the separator in front of the name unless that would turn a
// root into a relative path: C:\a -> C:\, C:a -> C:, dir\a -> dir, a -> "", \a -> \.
void removeNameFromPath(char* path);
// Character-aware: the last "." inside the name part, or null.
const char* getExtension(const char* name);
// getExtension finds a dot and the text behind it equals `extension` ignoring case.
bool compareExtension(const char* name, const char* extension);
// The first byte upper-cased in the OEM code page is "A" to "Z" and the second is ":".
bool isDriveLetter(const char* path);
// "X:\" for a drive path (first byte unchanged); "\\server\share\" for a UNC path (the whole path
// when the share is not followed by a backslash, empty when there is no share); empty otherwise.
[[nodiscard]] bool getPathRoot(const char* path, char* out, size_t capacity);
// Character-aware: every "/" becomes "\\". In place, or into `destination`, which is left empty
// (answer false) when the source does not fit.
void slashesToBackslashes(char* path);
[[nodiscard]] bool slashesToBackslashes(const char* source, char* destination, size_t capacity);
// When the wide name is given and not empty: it holds "*" or "?"; else the narrow name (if given)
// does.
bool isWildcardName(const char* name, const WideChar* wideName);

// ---- Name safety ----------------------------------------------------------------------------

// Where the safe relative part of an archived name starts: drive prefixes, UNC server and share,
// leading separators and dot steps, and everything up to the last "\..\" step are skipped; a bare
// ".." becomes empty. Byte-wise, not character-aware: a double-byte trail byte equal to "\\"
// counts as a separator here, which can only make the result shorter, never less safe.
const char* convertPath(const char* name);
const WideChar* convertPathW(const WideChar* name);
// The same, and copies the safe part to `destination` (which may be `name` itself). A part longer
// than capacity - 1 is cut at a character boundary (and re-checked for a bare ".."), so the copy
// is always terminated and always safe.
const char* convertPath(const char* name, char* destination, size_t capacity);
const WideChar* convertPathW(const WideChar* name, WideChar* destination, size_t capacity);

// Whether the file system takes the name unchanged: not empty, no ":" from byte 2 on, no control
// byte, none of ? * < > | ".
bool isValidFileName(const char* name);
// Repairs a name in place. strict: the invalid-name set and control bytes become "_"; not strict:
// only "?" and "*". In both modes a ":" from byte 2 on becomes "_".
void replaceInvalidChars(char* name, bool strict);
// The version in a ";digits" suffix (0 when there is none), read from the narrow name and, when the
// narrow one gave 0, from the wide name; with `cut` both names end at their last ";".
uint32_t takeVersionSuffix(char* name, WideChar* wideName, bool cut);

inline char* pointToName(char* path) {
  return const_cast<char*>(pointToName(static_cast<const char*>(path)));
}
inline WideChar* pointToNameW(WideChar* path) {
  return const_cast<WideChar*>(pointToNameW(static_cast<const WideChar*>(path)));
}
inline char* pointToLastChar(char* s) {
  return const_cast<char*>(pointToLastChar(static_cast<const char*>(s)));
}
inline char* getExtension(char* name) {
  return const_cast<char*>(getExtension(static_cast<const char*>(name)));
}

}  // namespace yel
