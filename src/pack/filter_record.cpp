// Filter records: see header.
#include "pack/filter_record.h"

#include <algorithm>

#include "pack/bit_writer.h"
#include "pack/filter_code.h"

namespace yel::pack {

namespace {

// A number as the filter records' reader takes it (4, 8, 16 or 32 bits behind a 2-bit form).
void putFilterNumber(BitWriter& out, uint32_t v) {
  // Below 16: form 00 and 4 bits, so 5 is written as 000101.
  if (v < 16) {
    out.put(v, 6);
  } else if (v < 256) {
    out.put(0x100 | v, 10);
  } else if (v >= 0xFFFFFF00u) {
    out.put(0x400 | (v & 0xFF), 14);
  } else if (v < 0x10000) {
    out.put(0x20000 | v, 18);
  } else {
    // Form 11 and 32 bits, 34 bits in all.
    out.put(3, 2);
    out.put(v, 32);
  }
}

// Record flags.
constexpr uint32_t flagNumber = 0x80;
constexpr uint32_t flagLength = 0x20;
constexpr uint32_t flagRegisters = 0x10;
constexpr uint32_t lengthCodeByte = 6;   // the body's length - 7 follows in one byte
constexpr uint32_t lengthCodeWord = 7;   // the body's length follows in two bytes
constexpr uint32_t longestShortBody = 6;
constexpr uint32_t longestByteBody = 255 + 7;

}  // namespace

// Clearing kinds_ makes the next block of any kind define a number again and resend its code.
void FilterRecordWriter::reset() {
  kinds_.clear();
  lengths_.clear();
  current_ = 0;
}

void FilterRecordWriter::append(const FilterBlock& block, std::vector<uint8_t>& out) {
  // A kind's number is its index in the order of first definition; a new kind takes kinds_.size().
  // The number is sent as number + 1.
  const auto known = std::find(kinds_.begin(), kinds_.end(), block.kind);
  const auto number = static_cast<uint32_t>(known - kinds_.begin());
  const bool defines = known == kinds_.end();
  if (defines) {
    kinds_.push_back(block.kind);
    lengths_.push_back(0);
  }
  uint32_t flags = 0;
  body_.clear();
  BitWriter bits(body_);
  if (defines || number != current_) {
    flags |= flagNumber;
    putFilterNumber(bits, number + 1);
  }
  current_ = number;
  // The start is always 0: the block begins at the decoder's position when it reads the record.
  putFilterNumber(bits, 0);
  if (defines || block.length != lengths_[number]) {
    flags |= flagLength;
    putFilterNumber(bits, block.length);
  }
  // The length is remembered even when it is not sent, so the next record compares against it.
  lengths_[number] = block.length;
  // registers is a mask: bit 0 sends R0 and bit 1 sends greenStart. Delta and audio send R0 only,
  // colour image sends both.
  uint32_t registers = 0;
  if (block.kind == StandardFilter::delta || block.kind == StandardFilter::audio) registers = 1;
  if (block.kind == StandardFilter::colourImage) registers = 3;
  if (registers != 0) {
    flags |= flagRegisters;
    bits.put(registers, 7);
    putFilterNumber(bits, block.register0());
    if (registers & 2) putFilterNumber(bits, block.greenStart);
  }
  if (defines) {
    const std::vector<uint8_t>& code = standardFilterCode(block.kind);
    putFilterNumber(bits, static_cast<uint32_t>(code.size()));
    for (uint8_t b : code) bits.put(b, 8);
  }
  bits.alignToByte();

  // The body is never empty, since the start number alone takes 6 bits. Sizes 1 to 6 go in the
  // flag byte as size - 1 (4 bytes gives flags | 3), up to 262 as size - 7 in one byte, and beyond
  // that as two bytes, high first.
  const auto bodySize = static_cast<uint32_t>(body_.size());
  if (bodySize <= longestShortBody) {
    out.push_back(static_cast<uint8_t>(flags | (bodySize - 1)));
  } else if (bodySize <= longestByteBody) {
    out.push_back(static_cast<uint8_t>(flags | lengthCodeByte));
    out.push_back(static_cast<uint8_t>(bodySize - 7));
  } else {
    out.push_back(static_cast<uint8_t>(flags | lengthCodeWord));
    out.push_back(static_cast<uint8_t>(bodySize >> 8));
    out.push_back(static_cast<uint8_t>(bodySize));
  }
  out.insert(out.end(), body_.begin(), body_.end());
}

}  // namespace yel::pack
