// Code pages on Windows: the system's ANSI and OEM code pages and its locale-aware comparison.
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace yel::platform {

namespace {

int clampCapacity(size_t capacity) { return capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity); }

// A cut at `length` bytes must not leave the lead byte of a double-byte character alone at the
// end; answers the length of whole characters.
size_t wholeCharacters(const char* text, size_t length, UINT codePage) {
  size_t i = 0;
  while (i < length) {
    size_t step = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[i])) ? 2 : 1;
    if (i + step > length) break;
    i += step;
  }
  return i;
}

}  // namespace

bool ansiIsMultiByte() {
  CPINFO info;
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
}

bool isAnsiLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) != FALSE; }

bool ansiToWide(const char* source, WideChar* out, size_t capacity) {
  if (capacity == 0) return false;
  int written = MultiByteToWideChar(CP_ACP, 0, source, -1, reinterpret_cast<wchar_t*>(out),
                                    clampCapacity(capacity));
  if (written == 0) out[0] = 0;
  return written != 0;
}

bool wideToAnsi(const WideChar* source, char* out, size_t capacity) {
  if (capacity == 0) return false;
  int written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(source), -1, out,
                                    clampCapacity(capacity), nullptr, nullptr);
  if (written == 0) out[0] = 0;
  return written != 0;
}

void oemToAnsi(const char* source, char* out, size_t capacity) {
  if (capacity == 0) return;
  size_t length = std::strlen(source);
  if (length > capacity - 1) length = wholeCharacters(source, capacity - 1, CP_OEMCP);
  // The buffer form converts in place when both pointers are equal, and both code pages of a
  // system have the same character widths, so the length does not change.
  OemToCharBuffA(source, out, static_cast<DWORD>(length));
  out[length] = 0;
}

void ansiToOem(const char* source, char* out, size_t capacity) {
  if (capacity == 0) return;
  size_t length = std::strlen(source);
  if (length > capacity - 1) length = wholeCharacters(source, capacity - 1, CP_ACP);
  CharToOemBuffA(source, out, static_cast<DWORD>(length));
  out[length] = 0;
}

uint8_t upperOemChar(uint8_t c) {
  char buffer[2] = {static_cast<char>(c), 0};
  OemToCharBuffA(buffer, buffer, 1);
  // CharUpperA takes a single character when the high word of its argument is zero.
  LPSTR upper = CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<BYTE>(buffer[0]))));
  buffer[0] = static_cast<char>(reinterpret_cast<ULONG_PTR>(upper) & 0xFF);
  CharToOemBuffA(buffer, buffer, 1);
  return static_cast<uint8_t>(buffer[0]);
}

uint8_t upperAnsiChar(uint8_t c) {
  LPSTR upper = CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(c)));
  return static_cast<uint8_t>(reinterpret_cast<ULONG_PTR>(upper) & 0xFF);
}

int compareNoCase(const char* a, int lengthA, const char* b, int lengthB) {
  // Empty counted strings are answered here: a count of 0 is not something every version of the
  // system accepts.
  if (lengthA == 0 || lengthB == 0) {
    bool emptyA = lengthA == 0 || (lengthA < 0 && a[0] == 0);
    bool emptyB = lengthB == 0 || (lengthB < 0 && b[0] == 0);
    return emptyA == emptyB ? 0 : emptyA ? -1 : 1;
  }
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, lengthA, b,
                        lengthB) -
         2;
}

}  // namespace yel::platform
