// Decoding of the compact Unicode name form stored behind the OEM name of a file entry.
//
// The encoded bytes start with a "high" byte, then groups of four 2-bit commands, each group led
// by a flag byte (top bits first): 0 one byte as a character, 1 one byte with the high byte,
// 2 a 16-bit character, 3 a run that repeats the OEM name's bytes at the same positions (plain, or
// with a correction added and the high byte set). The OEM name is read from the raw name bytes, so
// a run that reaches past the OEM part reads the zero byte and the encoded bytes behind it, exactly
// as the format defines; it never reads outside `nameBytes`.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace yel {

// nameBytes/nameCount: the whole name field (OEM name, zero byte, encoded bytes).
// encodedOffset: where the encoded bytes start (behind the zero byte).
// out: room for `max` wide characters, terminator included (max >= 1).
// Returns the number of characters written before the terminator.
int decodeUnicodeName(const uint8_t* nameBytes, int nameCount, int encodedOffset, WideChar* out,
                      int max);

}  // namespace yel
