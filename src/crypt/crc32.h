// CRC-32 of ISO 3309 / ITU-T V.42 (the zlib and PNG checksum), reflected, polynomial 0xEDB88320.
//
// One checksum serves the whole system: block headers, unpacked entry data, packed parts that
// continue in the next volume, the fingerprints of the standard filters and the keys of localized
// texts. Each caller applies its own initial value and final complement; this module only runs
// the register.
#pragma once

#include <cstdint>

namespace yel {

// Entry i is the CRC remainder of the byte value i. The table counts as built when entry 1 is not
// zero (entry 0 is always 0, entry 1 never is once built).
extern uint32_t crcTable[256];

// Fills `crcTable` (and the wider tables of the fast path). Building again gives the same values.
void buildCrcTable();

// Runs `count` bytes through the CRC register starting from `crc` and returns the new register.
// No initial or final complement: callers start with 0xFFFFFFFF and complement the result where
// their format asks for it. A count of 0 returns `crc` unchanged (and still builds the table).
[[nodiscard]] uint32_t crc32Update(uint32_t crc, const void* data, uint32_t count);

}  // namespace yel
