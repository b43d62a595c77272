// PPM blocks of the block decoder: the block header, the byte input of the range decoder, and the
// events a PPM block carries. A block's symbols are bytes; the escape symbol (ppmEscape_)
// introduces an event:
//   escape 0  the block ends, a table header follows (LZ or a new PPM block)
//   escape 2  the entry ends
//   escape 3  a filter record follows, as PPM symbols
//   escape 4  a match: 3 symbols of distance - 2 (most significant first), 1 of length - 32
//   escape 5  a run: 1 symbol of length - 4, copied from distance 1
//   others    the escape symbol itself as a literal (the following symbol is dropped)
// The model, its memory and the escape symbol survive LZ blocks and solid entries.
#include "unpack/lz_decoder.h"

namespace yel {

namespace {

// The first byte of a PPM block header.
constexpr uint32_t ppmHeaderNewEscape = 0x40;  // the escape symbol follows
constexpr uint32_t ppmHeaderNewModel = 0x20;   // model memory follows; a new model starts
constexpr uint32_t ppmHeaderOrderMask = 0x1F;

// The model order of an order code: codes 0 to 15 are orders 1 to 16, codes 16 to 31 are orders
// 19, 22, ..., 64.
constexpr int32_t ppmOrderOfCode(uint32_t code) {
  const int32_t o = static_cast<int32_t>(code) + 1;
  return o > 16 ? 16 + (o - 16) * 3 : o;
}
static_assert(ppmOrderOfCode(15) == 16 && ppmOrderOfCode(16) == 19 && ppmOrderOfCode(31) == 64);

enum PpmEvent : int32_t {
  eventNextBlock = 0,
  eventEndOfEntry = 2,
  eventFilter = 3,
  eventMatch = 4,
  eventRun = 5,
};
constexpr uint32_t ppmMatchMinLength = 32;
constexpr uint32_t ppmMatchMinDistance = 2;
constexpr uint32_t ppmRunMinLength = 4;
static_assert(255 + ppmMatchMinLength <= LzDecoder::maxEventWrite);

}  // namespace

// The bytes of a filter record in a PPM block: one symbol each.
class LzDecoder::PpmRecordBytes final : public FilterRecordBytes {
 public:
  explicit PpmRecordBytes(LzDecoder& decoder) : decoder_(decoder) {}
  int32_t next() override { return decoder_.ppmSymbol(); }

 private:
  LzDecoder& decoder_;
};

// Reads a byte-aligned byte of the input. Past the end of the input (the source delivered all it
// had) the position moves once beyond inputEnd, which makes the main loop's next refill fail, and
// every byte reads as 0. A failed read leaves the position at inputEnd, so that the main loop's
// refill meets the failure again and reports it.
uint32_t LzDecoder::ppmInputByte() {
  if (input_.bytePos >= inputEnd_) {
    if (input_.bytePos > inputEnd_) return 0;
    const bool read = refillInput();
    if (input_.bytePos >= inputEnd_) {
      if (read) ++input_.bytePos;
      return 0;
    }
  }
  return input_.buffer[input_.bytePos++];
}

uint32_t LzDecoder::nextByteSlow(RangeDecoder& coder) {
  input_.bytePos = static_cast<int32_t>(coder.position() - input_.buffer);
  const uint32_t byte = ppmInputByte();
  const uint8_t* pos = input_.buffer + input_.bytePos;
  coder.setWindow(pos, input_.bytePos < inputEnd_ ? input_.buffer + inputEnd_ : pos);
  return byte;
}

// A PPM block begins. Its header comes byte by byte (readTables has aligned the input): flags,
// the model memory in MiB - 1 when bit 5 starts a new model, the escape symbol when bit 6 is set,
// then 4 bytes that start the range decoder. Without bit 5 the block continues the model.
bool LzDecoder::startPpmBlock() {
  const uint32_t flags = ppmInputByte();
  uint32_t sizeMiB = 0;
  if (flags & ppmHeaderNewModel) {
    sizeMiB = ppmInputByte() + 1;
  } else if (!ppm_.holdsMemory()) {
    stop_ = DecodeStop::ppmBadHeader;
    return false;
  }
  if (flags & ppmHeaderNewEscape) ppmEscape_ = static_cast<int32_t>(ppmInputByte());
  ppmCoder_.setWindow(input_.buffer + input_.bytePos, input_.buffer + input_.bytePos);
  ppmCoder_.start();
  input_.bytePos = static_cast<int32_t>(ppmCoder_.position() - input_.buffer);
  if (flags & ppmHeaderNewModel) {
    const int32_t order = ppmOrderOfCode(flags & ppmHeaderOrderMask);
    if (order < PpmModel::minOrder) {
      ppm_.release();
      stop_ = DecodeStop::ppmBadHeader;
      return false;
    }
    if (!ensureModelMemory(sizeMiB)) {
      stop_ = DecodeStop::ppmBadHeader;
      return false;
    }
    ppm_.start(order);
  }
  if (!ppm_.ready()) {
    stop_ = DecodeStop::ppmBadHeader;
    return false;
  }
  mode_ = 1;
  return true;
}

// The one place where PPM model memory is reserved: at a block header that starts a model, for
// the size it declares (1 to 256 MiB). The same size keeps the memory held (the model restarts in
// it); another size replaces it. Nothing else allocates for the model, so a block never runs out
// of memory, or waits for it, between two of its symbols.
bool LzDecoder::ensureModelMemory(uint32_t sizeMiB) {
  if (sizeMiB == 0 || sizeMiB > UnitAllocator::maxSizeMiB) return false;
  ppm_.reserve(sizeMiB);
  return ppm_.holdsMemory();
}

int32_t LzDecoder::ppmSymbol() {
  const uint8_t* pos = input_.buffer + input_.bytePos;
  ppmCoder_.setWindow(pos, input_.bytePos < inputEnd_ ? input_.buffer + inputEnd_ : pos);
  const int32_t sym = ppm_.decodeChar(ppmCoder_);
  input_.bytePos = static_cast<int32_t>(ppmCoder_.position() - input_.buffer);
  if (sym < 0) stop_ = DecodeStop::ppmDamaged;
  return sym;
}

bool LzDecoder::readPpmFilterRecord() {
  PpmRecordBytes bytes(*this);
  const int32_t flags = bytes.next();
  if (flags < 0) return false;
  return readFilterRecord(static_cast<uint32_t>(flags), bytes);
}

// Literals come in runs: as long as the main loop would neither flush (the window keeps
// flushMargin bytes of room) nor refill, they go straight into the window; an escape ends the run
// with its event.
bool LzDecoder::decodePpmEvent() {
  const uint32_t room = windowRoom();
  int32_t sym;
  for (uint32_t left = room > flushMargin ? room - flushMargin : 0;; --left) {
    sym = ppmSymbol();
    if (sym < 0) return false;
    if (sym == ppmEscape_) break;
    window_[winPos_] = static_cast<uint8_t>(sym);
    winPos_ = (winPos_ + 1) & lzWindowMask;
    if (left == 0 || input_.bytePos > inputLimit_) return true;
  }
  const int32_t event = ppmSymbol();
  switch (event) {
    case -1:
      return false;
    case eventNextBlock:
      return readTables();
    case eventEndOfEntry:
      stop_ = DecodeStop::endOfEntry;
      return false;
    case eventFilter:
      return readPpmFilterRecord();
    case eventMatch: {
      uint32_t distance = 0;
      for (int i = 0; i < 3; ++i) {
        const int32_t b = ppmSymbol();
        if (b < 0) return false;
        distance = (distance << 8) | static_cast<uint32_t>(b);
      }
      const int32_t length = ppmSymbol();
      if (length < 0) return false;
      copyMatch(static_cast<uint32_t>(length) + ppmMatchMinLength,
                distance + ppmMatchMinDistance);
      return true;
    }
    case eventRun: {
      const int32_t length = ppmSymbol();
      if (length < 0) return false;
      copyMatch(static_cast<uint32_t>(length) + ppmRunMinLength, 1);
      return true;
    }
    default:
      window_[winPos_] = static_cast<uint8_t>(sym);
      winPos_ = (winPos_ + 1) & lzWindowMask;
      return true;
  }
}

}  // namespace yel
