// Narrow-string primitives, double-byte-aware character steps and text formatting.
//
// Narrow strings are NUL-terminated bytes in the ANSI code page. Equality tests answer 0 for equal
// and -1 for any difference (callers only test for 0). Searches answer null for "none".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "util/charset.h"
#include "util/sizes.h"

namespace yel {

size_t stringLength(const char* s);

// First / last position of a byte, or null; searching for the terminator finds nothing.
const char* findChar(const char* s, char c);
const char* findLastChar(const char* s, char c);
// First position of any byte of the NUL-terminated set, or null.
const char* findAnyChar(const char* s, const char* set);

char* copyString(char* destination, const char* source);
// Copies at most n bytes and stops after copying a terminator; when n bytes were copied without
// one, no terminator is added.
char* copyLimited(char* destination, const char* source, size_t n);
char* appendString(char* destination, const char* source);
// Bounded forms for buffers of `capacity` bytes: at most capacity - 1 bytes, always terminated
// (capacity > 0), never splitting a double-byte character. True when the whole source fitted.
bool copyStringBounded(char* destination, const char* source, size_t capacity);
[[nodiscard]] bool appendStringBounded(char* destination, const char* source, size_t capacity);

int stringsEqual(const char* a, const char* b);
// At most n bytes, stopping after a common terminator.
int stringsEqualN(const char* a, const char* b, size_t n);

// Case-insensitive comparison in the user's locale: 0 equal, negative less, positive greater.
int compareNoCase(const char* a, const char* b);
// The same on the first n bytes of each string (fewer where a string ends earlier).
int compareNoCaseN(const char* a, const char* b, size_t n);

// printf-style formatting with the conversions of the system's simple formatter: flags "-", "0"
// and "#", a width, a precision, the sizes "h", "l", "ll" and "I64", and the conversions "%s",
// "%c", "%d", "%i", "%u", "%x", "%X", "%p" and "%%". An unknown conversion character is copied as
// it is. At most 1023 characters (and at most capacity - 1) are written; the result is always
// terminated when capacity > 0. Returns its length.
#if defined(__clang__)
#define YEL_FORMAT_CHECK(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
#elif defined(__GNUC__)
// gnu_printf: mingw's plain printf format would check against the Windows runtime's conversions.
#define YEL_FORMAT_CHECK(formatIndex, firstArg) \
  __attribute__((format(gnu_printf, formatIndex, firstArg)))
#else
#define YEL_FORMAT_CHECK(formatIndex, firstArg)
#endif
int formatText(char* out, size_t capacity, const char* format, ...) YEL_FORMAT_CHECK(3, 4);
int formatTextV(char* out, size_t capacity, const char* format, va_list args);
inline constexpr size_t formatTextLimit = 1024;  // output of one formatText, terminator included

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Unsigned decimal value of the leading digits (modulo 2^32); no sign, no leading blanks; 0 for an
// empty digit run.
uint32_t parseDecimal(const char* s);

// ---- Character steps (lead-byte table of charset.h) -------------------------------------------

// The next character: two bytes on from a lead byte, else one; a lead byte followed by the
// terminator counts as one byte, so a step never passes the terminator.
const char* nextChar(const char* p);
// First / last position of a single-byte character equal to c; the second byte of a double-byte
// character never matches.
const char* findCharAware(const char* s, char c);
const char* findLastCharAware(const char* s, char c);

// Non-const conveniences for callers that edit what they found.
inline char* findChar(char* s, char c) { return const_cast<char*>(findChar(static_cast<const char*>(s), c)); }
inline char* findLastChar(char* s, char c) {
  return const_cast<char*>(findLastChar(static_cast<const char*>(s), c));
}
inline char* findAnyChar(char* s, const char* set) {
  return const_cast<char*>(findAnyChar(static_cast<const char*>(s), set));
}
inline char* nextChar(char* p) { return const_cast<char*>(nextChar(static_cast<const char*>(p))); }
inline char* findCharAware(char* s, char c) {
  return const_cast<char*>(findCharAware(static_cast<const char*>(s), c));
}
inline char* findLastCharAware(char* s, char c) {
  return const_cast<char*>(findLastCharAware(static_cast<const char*>(s), c));
}

}  // namespace yel
