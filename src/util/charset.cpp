// Character conversions, the lead-byte table and the wide-string primitives.
#include "util/charset.h"

#include "util/sizes.h"

namespace yel {

// ---- Lead-byte table ----------------------------------------------------------------------------

namespace {
// Built lazily: the ready flag below tells `leadByteTable` whether this table has been filled yet.
LeadByteTable theLeadByteTable;
bool theLeadByteTableReady = false;
char theOemConversionBuffer[maxPathLength];
// A single terminator, so `wideOrEmpty` can hand out a valid empty string without allocating one.
const WideChar theEmptyWide[1] = {0};
}  // namespace

void buildLeadByteTable(LeadByteTable& table) {
  table.multiByte = platform::ansiIsMultiByte() ? 1 : 0;
  for (int b = 0; b < 256; ++b)
    table.isLead[b] = platform::isAnsiLeadByte(static_cast<uint8_t>(b)) ? 1 : 0;
}

const LeadByteTable& leadByteTable() {
  // The first caller builds the table from the system; later callers get the same object.
  if (!theLeadByteTableReady) initLeadByteTable();
  return theLeadByteTable;
}

void initLeadByteTable() {
  buildLeadByteTable(theLeadByteTable);
  theLeadByteTableReady = true;
}

void overrideLeadByteTable(const LeadByteTable& table) {
  // Setting the ready flag as well keeps the lazy check in `leadByteTable` from rebuilding the
  // table over the override.
  theLeadByteTable = table;
  theLeadByteTableReady = true;
}

void resetLeadByteTable() { initLeadByteTable(); }

// ---- Code-page conversions ------------------------------------------------------------------------

bool toWide(const char* narrow, WideChar* wide, size_t capacity) {
  return platform::ansiToWide(narrow, wide, capacity);
}

bool toNarrow(const WideChar* wide, char* narrow, size_t capacity) {
  return platform::wideToAnsi(wide, narrow, capacity);
}

void oemToAnsi(const char* source, char* destination, size_t capacity) {
  platform::oemToAnsi(source, destination, capacity);
}

void ansiToOem(const char* source, char* destination, size_t capacity) {
  platform::ansiToOem(source, destination, capacity);
}

const char* oemToAnsiStatic(const char* source) {
  platform::oemToAnsi(source, theOemConversionBuffer, sizeof theOemConversionBuffer);
  return theOemConversionBuffer;
}

uint8_t upperOemChar(uint8_t c) { return platform::upperOemChar(c); }

void wideToBytes(const WideChar* wide, uint8_t* bytes, size_t count) {
  // Low byte first: the unit 0x00E9 becomes E9 00. A terminator is stored as two zero bytes before
  // the loop stops.
  for (size_t i = 0; i < count; ++i) {
    WideChar unit = wide[i];
    bytes[2 * i] = static_cast<uint8_t>(unit & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    if (unit == 0) break;
  }
}

void bytesToWide(const uint8_t* bytes, WideChar* wide, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Reassembles little-endian pairs: the bytes 41 00 give 0x0041.
    wide[i] = static_cast<WideChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (wide[i] == 0) break;
  }
}

void utf8ToWide(const char* utf8, WideChar* wide, size_t capacity) {
  // Nothing is written, not even a terminator, because there is no unit to hold it.
  if (capacity == 0) return;
  // One unit stays reserved for the terminator, so `room` counts what may still be stored.
  size_t room = capacity - 1;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(utf8);
  WideChar* out = wide;
  while (*in != 0) {
    uint32_t lead = *in;
    uint32_t codePoint;
    int trailing;
    // The lead byte fixes the sequence length. For C3 A9, 0xC3 & 0xE0 is 0xC0, so codePoint starts
    // at 0x03 with one trailing byte, and (0x03 << 6) | 0x29 gives 0xE9.
    if (lead < 0x80) {
      codePoint = lead;
      trailing = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      codePoint = lead & 0x1F;
      trailing = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      codePoint = lead & 0x0F;
      trailing = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      codePoint = lead & 0x07;
      trailing = 3;
    } else {
      break;  // a continuation byte where a character should start, or 11111xxx
    }
    // A missing continuation byte (the terminator included) ends the conversion, so the scan
    // never reads past the terminator.
    bool complete = true;
    for (int i = 1; i <= trailing; ++i) {
      // Each continuation byte is checked before the next is read. The terminator fails the
      // 10xxxxxx test, so the scan stops on it.
      if ((in[i] & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      codePoint = (codePoint << 6) | (in[i] & 0x3F);
    }
    if (!complete) break;
    if (codePoint <= 0xFFFF) {
      if (room < 1) break;
      room -= 1;
      *out++ = static_cast<WideChar>(codePoint);
    } else {
      // Above 0xFFFF the character needs a surrogate pair. U+1F600 gives 0xF600 after subtracting
      // 0x10000, which yields 0xD83D and 0xDE00.
      if (room < 2 || codePoint > 0x10FFFF) break;
      room -= 2;
      *out++ = static_cast<WideChar>(0xD800 + ((codePoint - 0x10000) >> 10));
      *out++ = static_cast<WideChar>(0xDC00 + (codePoint & 0x3FF));
    }
    in += 1 + trailing;
  }
  *out = 0;
}

bool isPlainAscii(const char* text) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p)
    if (*p < 32 || *p > 127) return false;
  return true;
}

bool isPlainAsciiW(const WideChar* text) {
  for (const WideChar* p = text; *p != 0; ++p)
    if (*p < 32 || *p > 127) return false;
  return true;
}

const WideChar* wideOrEmpty(const WideChar* wide) { return wide != nullptr ? wide : theEmptyWide; }

// ---- Wide-string primitives -----------------------------------------------------------------------

size_t wideLength(const WideChar* s) {
  const WideChar* p = s;
  while (*p != 0) ++p;
  return static_cast<size_t>(p - s);
}

WideChar* copyWide(WideChar* destination, const WideChar* source) {
  WideChar* out = destination;
  // The terminator is copied too, because the test runs after the assignment.
  while ((*out++ = *source++) != 0) {
  }
  return destination;
}

WideChar* copyWideLimited(WideChar* destination, const WideChar* source, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
  return destination;
}

WideChar* appendWide(WideChar* destination, const WideChar* source) {
  // The destination must already hold a terminated string, since copying starts at its terminator.
  copyWide(destination + wideLength(destination), source);
  return destination;
}

bool copyWideBounded(WideChar* destination, const WideChar* source, size_t capacity) {
  // With no room even for a terminator, nothing is written; only an empty source counts as
  // fitting.
  if (capacity == 0) return source[0] == 0;
  size_t i = 0;
  // `i + 1 < capacity` keeps one slot for the terminator. With capacity 4 and source "abcd", three
  // units are copied and `whole` is false.
  while (source[i] != 0 && i + 1 < capacity) {
    destination[i] = source[i];
    ++i;
  }
  bool whole = source[i] == 0;
  // A high surrogate whose partner did not fit would be a broken character: drop it too.
  if (!whole && i > 0 && destination[i - 1] >= 0xD800 && destination[i - 1] <= 0xDBFF) --i;
  destination[i] = 0;
  return whole;
}

const WideChar* findWideChar(const WideChar* s, WideChar c) {
  // Without this check a search for 0 would be asked for the terminator's position; it returns
  // null instead.
  if (c == 0) return nullptr;
  for (; *s != 0; ++s)
    if (*s == c) return s;
  return nullptr;
}

const WideChar* findLastWideChar(const WideChar* s, WideChar c) {
  const WideChar* found = nullptr;
  if (c == 0) return nullptr;
  for (; *s != 0; ++s)
    if (*s == c) found = s;
  return found;
}

const WideChar* findAnyWideChar(const WideChar* s, const WideChar* set) {
  for (; *s != 0; ++s)
    if (findWideChar(set, *s) != nullptr) return s;
  return nullptr;
}

uint32_t parseDecimalW(const WideChar* s) {
  uint32_t value = 0;
  // Digits accumulate until the first non-digit: "42x" gives 42, and a leading non-digit gives 0.
  for (; *s >= u'0' && *s <= u'9'; ++s) value = value * 10 + static_cast<uint32_t>(*s - u'0');
  return value;
}

}  // namespace yel
