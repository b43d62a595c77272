// Code pages on POSIX. The "ANSI code page" is UTF-8 (no lead bytes: no byte of a multi-byte UTF-8
// character equals "\\" or "/", so byte scanners need no table); the "OEM code page" is CP437, the
// code page of names in archives made on DOS-era systems.
//
// UTF-8 <-> UTF-16 keeps every byte string: a byte that does not start a well-formed UTF-8
// character becomes the lone surrogate U+DC80 + (byte - 0x80) and turns back into that byte, so a
// file name that is not valid UTF-8 still names the same file after a round trip through UTF-16.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace yel::platform {

namespace {

// CP437 bytes 0x80 to 0xFF as Unicode code points (bytes below 0x80 are ASCII).
constexpr uint16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr uint8_t oemReplacement = '?';
constexpr uint32_t escapeBase = 0xDC00;  // lone surrogates U+DC80..U+DCFF carry undecodable bytes

uint32_t oemToUnicode(uint8_t c) { return c < 0x80 ? c : cp437High[c - 0x80]; }

// The CP437 byte of a code point, or -1 when CP437 has none.
int unicodeToOem(uint32_t codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  for (int i = 0; i < 128; ++i)
    if (cp437High[i] == codePoint) return 0x80 + i;
  return -1;
}

// Decodes one well-formed UTF-8 character (shortest form, no surrogates, at most U+10FFFF) from
// `available` bytes; anything else yields the escape of its first byte. *length receives the
// bytes used.
uint32_t decodeUtf8(const uint8_t* p, size_t available, size_t* length) {
  uint8_t lead = p[0];
  *length = 1;
  if (lead < 0x80) return lead;
  int trailing;
  uint32_t codePoint;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return escapeBase + lead;
  }
  if (available < static_cast<size_t>(trailing) + 1) return escapeBase + lead;
  for (int i = 1; i <= trailing; ++i) {
    uint8_t c = p[i];
    uint8_t min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
    if (c < min || c > max) return escapeBase + lead;
    codePoint = (codePoint << 6) | (c & 0x3F);
  }
  *length = static_cast<size_t>(trailing) + 1;
  return codePoint;
}

size_t encodedLength(uint32_t codePoint) {
  if (codePoint >= escapeBase + 0x80 && codePoint <= escapeBase + 0xFF) return 1;
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 form of a code point (an escape becomes its byte again); returns the length.
size_t encodeUtf8(uint32_t codePoint, char* out) {
  size_t length = encodedLength(codePoint);
  if (codePoint >= escapeBase + 0x80 && codePoint <= escapeBase + 0xFF) {
    out[0] = static_cast<char>(codePoint - escapeBase);
  } else if (length == 1) {
    out[0] = static_cast<char>(codePoint);
  } else if (length == 2) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (length == 3) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return length;
}

// Simple upper-case mapping for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic: enough for
// the names an installer meets, without a locale database.
uint32_t simpleUpper(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x39C;                                  // micro sign -> capital mu
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;   // Latin-1 small letters
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    bool oddIsLower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool evenIsLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131) return 'I';  // dotless i
    if (oddIsLower && (c & 1) != 0) return c - 1;
    if (evenIsLower && (c & 1) == 0) return c - 1;
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 32;  // Greek, final sigma too
  if (c >= 0x430 && c <= 0x44F) return c - 32;                      // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

size_t lengthOf(const char* s, int length) {
  return length < 0 ? std::strlen(s) : static_cast<size_t>(length);
}

}  // namespace

bool ansiIsMultiByte() { return false; }

bool isAnsiLeadByte(uint8_t) { return false; }

bool ansiToWide(const char* source, WideChar* out, size_t capacity) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(source);
  size_t available = std::strlen(source);
  size_t used = 0;
  while (available > 0) {
    size_t length;
    uint32_t codePoint = decodeUtf8(in, available, &length);
    size_t units = codePoint > 0xFFFF ? 2 : 1;
    if (used + units + 1 > capacity) {
      if (capacity > 0) out[0] = 0;
      return false;
    }
    if (units == 2) {
      out[used++] = static_cast<WideChar>(0xD800 + ((codePoint - 0x10000) >> 10));
      out[used++] = static_cast<WideChar>(0xDC00 + (codePoint & 0x3FF));
    } else {
      out[used++] = static_cast<WideChar>(codePoint);
    }
    in += length;
    available -= length;
  }
  if (capacity == 0) return false;
  out[used] = 0;
  return true;
}

bool wideToAnsi(const WideChar* source, char* out, size_t capacity) {
  size_t used = 0;
  for (const WideChar* p = source; *p != 0;) {
    uint32_t codePoint = *p++;
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*p++ - 0xDC00);
    } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF &&
               !(codePoint >= escapeBase + 0x80 && codePoint <= escapeBase + 0xFF)) {
      codePoint = 0xFFFD;  // a lone surrogate that carries no escaped byte
    }
    char bytes[4];
    size_t length = encodeUtf8(codePoint, bytes);
    if (used + length + 1 > capacity) {
      if (capacity > 0) out[0] = 0;
      return false;
    }
    std::memcpy(out + used, bytes, length);
    used += length;
  }
  if (capacity == 0) return false;
  out[used] = 0;
  return true;
}

void oemToAnsi(const char* source, char* out, size_t capacity) {
  if (capacity == 0) return;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(source);
  // First the number of source characters whose UTF-8 forms fit, then the conversion from the
  // back: each output character lies at or behind its source byte, so converting backwards also
  // works when `out` is `source`.
  size_t count = 0, used = 0;
  while (in[count] != 0) {
    size_t length = encodedLength(oemToUnicode(in[count]));
    if (used + length > capacity - 1) break;
    used += length;
    ++count;
  }
  out[used] = 0;
  while (count > 0) {
    uint8_t c = in[--count];
    char bytes[4];
    size_t length = encodeUtf8(oemToUnicode(c), bytes);
    used -= length;
    std::memcpy(out + used, bytes, length);
  }
}

void ansiToOem(const char* source, char* out, size_t capacity) {
  if (capacity == 0) return;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(source);
  size_t available = std::strlen(source);
  // Every character becomes one byte, so the output never overtakes the input when converting in
  // place.
  size_t used = 0;
  while (available > 0 && used < capacity - 1) {
    size_t length;
    uint32_t codePoint = decodeUtf8(in, available, &length);
    int oem = unicodeToOem(codePoint);
    out[used++] = static_cast<char>(oem >= 0 ? oem : oemReplacement);
    in += length;
    available -= length;
  }
  out[used] = 0;
}

uint8_t upperOemChar(uint8_t c) {
  uint32_t codePoint = oemToUnicode(c);
  int upper = unicodeToOem(simpleUpper(codePoint));
  return upper >= 0 ? static_cast<uint8_t>(upper) : c;
}

uint8_t upperAnsiChar(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

int compareNoCase(const char* a, int lengthA, const char* b, int lengthB) {
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  size_t restA = lengthOf(a, lengthA), restB = lengthOf(b, lengthB);
  while (restA > 0 && restB > 0) {
    size_t usedA, usedB;
    uint32_t ca = simpleUpper(decodeUtf8(pa, restA, &usedA));
    uint32_t cb = simpleUpper(decodeUtf8(pb, restB, &usedB));
    if (ca != cb) return ca < cb ? -1 : 1;
    pa += usedA;
    restA -= usedA;
    pb += usedB;
    restB -= usedB;
  }
  if (restA == restB) return 0;
  return restA == 0 ? -1 : 1;
}

}  // namespace yel::platform
