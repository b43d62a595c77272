// The seven standard filter programs: their kinds, the fingerprints by which the filter machine
// recognises their code, and the built-in routines that run instead of interpreting that code.
//
// A filter program's code is recognised as a standard program when its length and its CRC-32
// (register 0xFFFFFFFF, complemented at the end, over all of the code) equal a row of
// standardFilterFingerprints; the first matching row gives the kind. The code must also carry a
// valid check byte (filterCodeCheckByte), or the machine treats it as damaged and prepares a
// program that only returns. The writer (src/pack) includes this header to emit code bytes with
// exactly these fingerprints.
#pragma once

#include <cstdint>

namespace yel {

class FilterMemory;

enum class StandardFilter : uint32_t {
  none = 0,
  x86Call = 1,         // E8 operands: absolute back to relative
  x86CallJump = 2,     // E8 and E9 operands
  ia64Branch = 3,      // branch targets in 16-byte IA-64 bundles
  colourImage = 4,     // 3 bytes per pixel, predicted from the row above, green added back
  audio = 5,           // predicted samples per channel with adaptive weights
  delta = 6,           // byte deltas of interleaved channels
  textCase = 7,        // byte 2 escapes upper-case letters
};

inline constexpr uint32_t standardFilterKinds = 7;  // kinds 1 to 7

struct StandardFilterFingerprint {
  uint32_t codeSize;  // length of the program code in bytes
  uint32_t crc;       // CRC-32 of the code
  StandardFilter kind;
};

// In the order in which recognition tries them.
inline constexpr StandardFilterFingerprint standardFilterFingerprints[standardFilterKinds] = {
    {53, 0xAD576887, StandardFilter::x86Call},
    {57, 0x3CD7E57E, StandardFilter::x86CallJump},
    {120, 0x3769893F, StandardFilter::ia64Branch},
    {29, 0x0E06077D, StandardFilter::delta},
    {149, 0x1C2C5DC8, StandardFilter::colourImage},
    {216, 0xBC85E701, StandardFilter::audio},
    {40, 0x46B9C560, StandardFilter::textCase},
};

// The check byte of filter program code: code byte 0 must equal the XOR of bytes 1 to size - 1.
// A program of one byte therefore needs byte 0 to be 0.
constexpr uint8_t filterCodeCheckByte(const uint8_t* code, uint32_t size) {
  uint8_t check = 0;
  for (uint32_t i = 1; i < size; ++i) check ^= code[i];
  return check;
}

// The fingerprint row of `kind`, or nullptr for StandardFilter::none and unknown values.
constexpr const StandardFilterFingerprint* standardFilterFingerprint(StandardFilter kind) {
  for (const StandardFilterFingerprint& row : standardFilterFingerprints) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// Runs the built-in routine of `kind` over the block at address 0 of `memory`, with the block
// length in regs[4], the low 32 bits of its file position in regs[6] and the routine's parameters
// in regs[0] and regs[1]. Routines that work in place leave the result words alone; the others
// write their result after the block and set the result words. Any other kind does nothing.
// Register values that no writer produces are clipped so that nothing outside `memory` is touched.
void runStandardFilter(StandardFilter kind, FilterMemory& memory, const uint32_t* regs);

}  // namespace yel
