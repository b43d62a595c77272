// AES-128 with the AES instructions: only the block and CBC loops; the key schedule is shared with
// the table-driven code (aes.cpp), whose round-key layout is exactly what AESENC/AESDEC take.
// Call only when cpuFeatures().aes is true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yel::aesni {

void encryptBlock(const uint8_t roundKeys[11][16], const uint8_t input[16], uint8_t output[16]);
void decryptBlock(const uint8_t roundKeys[11][16], const uint8_t input[16], uint8_t output[16]);
// `blocks` whole blocks; chain is read and updated. Input and output may be the same buffer.
void encryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16], const uint8_t* input,
                size_t blocks, uint8_t* output);
void decryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16], const uint8_t* input,
                size_t blocks, uint8_t* output);

}  // namespace yel::aesni
