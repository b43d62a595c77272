// Code bytes of the standard filter programs for the writer. The reader recognises a standard
// program by the length and the CRC-32 of its code alone (and rejects code whose check byte is
// wrong), so the writer does not need the programs' instructions: it sends code bytes of its own
// that carry exactly the fingerprint of the kind it wants.
#pragma once

#include <cstdint>
#include <vector>

#include "unpack/standard_filters.h"

namespace yel::pack {

// Code bytes with the fingerprint of `kind` (length and CRC-32 of its table row) and a valid check
// byte: built once, on first use, by solving the CRC's linear equations for a few free bytes.
// Empty for StandardFilter::none and values outside the table.
const std::vector<uint8_t>& standardFilterCode(StandardFilter kind);

// Fills `code` (its size is the code length) so that its CRC-32 is `crc` and byte 0 is the check
// byte of the rest. The last `freeBytes` bytes (at least 4) are solved for; the others keep their
// values. False when the equations have no solution for these fixed bytes.
[[nodiscard]] bool solveFilterCode(std::vector<uint8_t>& code, uint32_t crc, uint32_t freeBytes);

}  // namespace yel::pack
