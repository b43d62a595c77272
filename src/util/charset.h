// Character conversions between the five text forms the system meets: ANSI narrow text (all
// in-memory narrow strings), OEM narrow names (archive headers), UTF-8 (Unicode names in headers),
// UTF-16 (wide file-system calls) and UTF-16 stored as little-endian byte pairs (archive data, key
// derivation). Code-page conversions go through the platform layer; UTF-8 decoding and the byte
// pairs are our own. Also the lead-byte table that lets narrow scanners step over double-byte
// characters, and the wide-string primitives.
//
// Capacities: every conversion takes the real capacity of its destination, terminator included.
//  - `toWide` / `toNarrow` reject a result that does not fit: false and an empty destination (the
//    callers treat such a name as unusable, which beats using a shortened one).
//  - `oemToAnsi`, `ansiToOem`, `oemToAnsiStatic` and `utf8ToWide` cut the result at the last whole
//    character that fits and always terminate it (capacity > 0).
//  - A capacity of 0 writes nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace yel {

// ---- Lead-byte table ----------------------------------------------------------------------------

struct LeadByteTable {
  uint8_t isLead[256];  // 1 where the byte starts a double-byte character of the ANSI code page
  uint8_t multiByte;    // the ANSI code page has characters of more than one byte
};

// Fills `table` from the system's ANSI code page.
void buildLeadByteTable(LeadByteTable& table);

// The process-wide table, built from the system on first use (or by `initLeadByteTable`).
const LeadByteTable& leadByteTable();
void initLeadByteTable();
// Replaces the process-wide table, so that double-byte scanning can be tested on any system.
// `resetLeadByteTable` rebuilds it from the system again. Tests only.
void overrideLeadByteTable(const LeadByteTable& table);
void resetLeadByteTable();

inline bool isLeadByte(char c) { return leadByteTable().isLead[static_cast<uint8_t>(c)] != 0; }

// ---- Code-page conversions ------------------------------------------------------------------------

// ANSI <-> UTF-16 of a whole string; capacity in units / bytes including the terminator. False and
// an empty destination when the text cannot be converted or does not fit.
[[nodiscard]] bool toWide(const char* narrow, WideChar* wide, size_t capacity);
[[nodiscard]] bool toNarrow(const WideChar* wide, char* narrow, size_t capacity);

// OEM <-> ANSI; source and destination may be the same buffer (not otherwise overlapping).
void oemToAnsi(const char* source, char* destination, size_t capacity);
void ansiToOem(const char* source, char* destination, size_t capacity);
// OEM -> ANSI into one process-wide buffer of maxPathLength bytes, overwritten by every call.
const char* oemToAnsiStatic(const char* source);
// Upper case of one OEM character.
uint8_t upperOemChar(uint8_t c);

// UTF-16 <-> little-endian byte pairs, at most `count` units. Both stop after the terminator; when
// `count` units were moved without one, none is added (like copyLimited). `bytes` holds 2 * count.
void wideToBytes(const WideChar* wide, uint8_t* bytes, size_t count);
void bytesToWide(const uint8_t* bytes, WideChar* wide, size_t count);

// UTF-8 -> UTF-16; capacity in units including the terminator. A malformed sequence or a full
// destination ends the result at the last complete character; nothing is reported. Overlong forms
// and encoded surrogates are accepted as they come.
void utf8ToWide(const char* utf8, WideChar* wide, size_t capacity);

// Every byte / unit before the terminator is from 32 to 127 (true for the empty string).
bool isPlainAscii(const char* text);
bool isPlainAsciiW(const WideChar* text);

// The given wide string, or an empty one when none is given.
const WideChar* wideOrEmpty(const WideChar* wide);

// ---- Wide-string primitives -----------------------------------------------------------------------

size_t wideLength(const WideChar* s);
WideChar* copyWide(WideChar* destination, const WideChar* source);
// Copies units until the terminator has been copied or n units were copied; no terminator is added
// in the second case. n = 0 copies nothing.
WideChar* copyWideLimited(WideChar* destination, const WideChar* source, size_t n);
WideChar* appendWide(WideChar* destination, const WideChar* source);
// Bounded copy: at most capacity - 1 units, always terminated (capacity > 0), never splitting a
// surrogate pair. True when the whole source fitted.
bool copyWideBounded(WideChar* destination, const WideChar* source, size_t capacity);

// First / last position of a unit, or null; searching for 0 finds nothing.
const WideChar* findWideChar(const WideChar* s, WideChar c);
const WideChar* findLastWideChar(const WideChar* s, WideChar c);
// First position of any unit of the NUL-terminated set, or null.
const WideChar* findAnyWideChar(const WideChar* s, const WideChar* set);
inline WideChar* findWideChar(WideChar* s, WideChar c) {
  return const_cast<WideChar*>(findWideChar(static_cast<const WideChar*>(s), c));
}
inline WideChar* findLastWideChar(WideChar* s, WideChar c) {
  return const_cast<WideChar*>(findLastWideChar(static_cast<const WideChar*>(s), c));
}

// Unsigned decimal value of the leading units "0" to "9" (modulo 2^32); 0 for none.
uint32_t parseDecimalW(const WideChar* s);

}  // namespace yel
