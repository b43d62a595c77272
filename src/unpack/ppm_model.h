// The context model of PPM blocks (PPMd variant H): a tree of contexts of orders 0 to the model's
// order, each holding the symbols seen after it with their frequencies; escapes to shorter
// contexts with secondary escape estimation; one-symbol contexts coded with adaptive binary
// probabilities; new contexts inheriting their first frequency from shorter ones. All records live
// in the UnitAllocator's memory in 12-byte units and refer to each other by 32-bit offsets:
//
//   state   (6 bytes): symbol u8, freq u8, next u32 (successor context, or a text position)
//   context (12 bytes): count u16, then totalFreq u16 + states u32 (count >= 2) or the single
//                       state in place (count 1), then parent u32 (none for order 0)
//
// The decoder (decodeChar, driven by a RangeDecoder) and the encoder (encodeChar, which returns
// the coding intervals for a range encoder) share every step that changes the model, so both sides
// stay in step by construction.
//
// Offsets read from the model memory are checked before they are followed: a reference outside
// the records area, a count out of range or a symbol missing where the model must hold it makes
// the call fail (decodeChar -1, encodeChar 0) instead of touching memory outside the model. A
// model built by this code never trips these checks; damaged input changes only the symbols, and
// the checks stand guard against mistakes.
#pragma once

#include <cstdint>
#include <cstring>

#include "unpack/range_decoder.h"
#include "unpack/unit_allocator.h"

namespace yel {

// One coding step: the symbol's (or the escape's) interval [lowCount, highCount) of `scale`.
struct PpmCodeStep {
  uint32_t lowCount, highCount, scale;
};

class PpmModel {
 public:
  static constexpr int32_t minOrder = 2;
  static constexpr int32_t maxOrder = 64;
  // The most steps one symbol takes: one per context from the highest order down to order 0.
  static constexpr uint32_t maxCodeSteps = maxOrder + 2;
  // Scale of the one-symbol probabilities (coded with a shift instead of a division).
  static constexpr uint32_t binScaleBits = 14;

  // Model memory: see UnitAllocator::reserve. A block header that starts a model reserves it.
  void reserve(uint32_t sizeMiB) { allocator_.reserve(sizeMiB); }
  // Frees the memory; the model is gone until the next start.
  void release();
  bool holdsMemory() const { return allocator_.holdsMemory(); }
  // Builds a fresh model of the given order (2 to 64) in the memory held.
  void start(int32_t order);
  // Whether a model exists to decode or encode with.
  bool ready() const { return curContext_ != 0 && allocator_.holdsMemory(); }
  int32_t order() const { return orderLimit_; }

  // The next symbol (0 to 255), or -1 when the data or the model is damaged.
  int32_t decodeChar(RangeDecoder& coder);
  // Codes `symbol`: fills steps[0 .. n-1] (at most maxCodeSteps) and returns n; 0 on a damaged
  // model. Apply each step to the range encoder, normalising after each.
  uint32_t encodeChar(uint32_t symbol, PpmCodeStep* steps);

  const UnitAllocator& allocator() const { return allocator_; }
  // How many times the model has started afresh since `start`, memory exhaustion included.
  uint32_t restarts() const { return restarts_; }

 private:
  struct SeeContext {
    uint16_t sum;
    uint8_t shift;
    uint8_t period;
    uint32_t mean() {
      uint32_t m = sum >> shift;
      sum = static_cast<uint16_t>(sum - m);
      return m + (m == 0);
    }
    void update() {
      if (shift < 7 && --period == 0) {
        sum = static_cast<uint16_t>(sum + sum);
        period = static_cast<uint8_t>(3 << shift++);
      }
    }
  };
  struct State {
    uint8_t symbol, freq;
    uint32_t next;
  };

  // ---- Records in the model memory ----
  uint8_t* mem() { return allocator_.base(); }
  uint16_t load16(uint32_t off) const {
    uint16_t v;
    std::memcpy(&v, allocator_.base() + off, 2);
    return v;
  }
  uint32_t load32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, allocator_.base() + off, 4);
    return v;
  }
  void store16(uint32_t off, uint32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(mem() + off, &w, 2);
  }
  void store32(uint32_t off, uint32_t v) { std::memcpy(mem() + off, &v, 4); }

  uint32_t count(uint32_t ctx) const { return load16(ctx); }
  uint32_t totalFreq(uint32_t ctx) const { return load16(ctx + 2); }
  uint32_t states(uint32_t ctx) const { return load32(ctx + 4); }
  uint32_t parent(uint32_t ctx) const { return load32(ctx + 8); }
  static uint32_t single(uint32_t ctx) { return ctx + 2; }
  void setCount(uint32_t ctx, uint32_t v) { store16(ctx, v); }
  void setTotalFreq(uint32_t ctx, uint32_t v) { store16(ctx + 2, v); }
  void setStates(uint32_t ctx, uint32_t v) { store32(ctx + 4, v); }
  void setParent(uint32_t ctx, uint32_t v) { store32(ctx + 8, v); }

  static constexpr uint32_t stateSize = 6;
  uint32_t symbol(uint32_t st) const { return allocator_.base()[st]; }
  uint32_t freq(uint32_t st) const { return allocator_.base()[st + 1]; }
  uint32_t next(uint32_t st) const { return load32(st + 2); }
  void setFreq(uint32_t st, uint32_t v) { mem()[st + 1] = static_cast<uint8_t>(v); }
  void setNext(uint32_t st, uint32_t v) { store32(st + 2, v); }
  State loadState(uint32_t st) const { return {uint8_t(symbol(st)), uint8_t(freq(st)), next(st)}; }
  void storeState(uint32_t st, const State& s) {
    mem()[st] = s.symbol;
    mem()[st + 1] = s.freq;
    setNext(st, s.next);
  }
  void swapStates(uint32_t a, uint32_t b);

  // Asks the processor to fetch the record at `off` ahead of its use; nothing for an offset outside
  // the memory. Contexts and states are scattered over the memory, and waiting for them is most of
  // the time a symbol takes.
  void prefetch(uint32_t off) const {
    if (off <= allocator_.heapEnd()) __builtin_prefetch(allocator_.base() + off);
  }

  // The same for the states of a context that is valid, or fetched already.
  void prefetchStates(uint32_t ctx) const {
    if (validContext(ctx) && count(ctx) != 1) prefetch(states(ctx));
  }

  // ---- Checks ----
  // A context lies above the text and its unit inside the memory.
  bool validContext(uint32_t ctx) const {
    return ctx > allocator_.textEnd() && ctx <= allocator_.heapEnd();
  }
  // A context with a states array of `n` (2 to 256) states lying inside the memory.
  bool validStates(uint32_t ctx, uint32_t n) const;
  // The state of `sym` among the n states from `first`, or 0.
  uint32_t findState(uint32_t first, uint32_t n, uint32_t sym) const;

  // ---- Model steps shared by both directions ----
  void restartModel();
  uint16_t& binProbFor(uint32_t ctx, uint32_t st);
  SeeContext* seeContextFor(uint32_t ctx, uint32_t unmasked, uint32_t* scale);
  bool singleUsable(uint32_t ctx, uint32_t st) const;
  void singleHit(uint32_t st, uint16_t& p);
  void singleMissed(uint32_t st, uint16_t& p);
  void escapeFromFirst(uint32_t ctx, uint32_t n);
  bool escapedUsable(uint32_t ctx, uint32_t n) const;
  void hitFirst(uint32_t ctx, uint32_t st, uint32_t scale);
  void hitLater(uint32_t ctx, uint32_t st);
  void hitEscaped(uint32_t ctx, uint32_t st, SeeContext* see);
  void maskAll(uint32_t first, uint32_t n);
  bool finishSymbol();
  bool updateModel();
  uint32_t createSuccessors(bool skip, uint32_t p1);
  void halveFrequencies();
  void markRestart();

  // ---- Decoding and encoding of one context ----
  bool decodeFirst(RangeDecoder& coder);
  bool decodeSingle(RangeDecoder& coder);
  bool decodeEscaped(RangeDecoder& coder);
  bool encodeFirst(uint32_t sym, PpmCodeStep& step);
  bool encodeSingle(uint32_t sym, PpmCodeStep& step);
  bool encodeEscaped(uint32_t sym, PpmCodeStep& step);

  // ---- State ----
  SeeContext seeTable_[25][16] = {};
  SeeContext seeDummy_ = {};
  uint32_t curContext_ = 0, topContext_ = 0;
  uint32_t hitState_ = 0;
  uint32_t maskedCount_ = 0;
  uint32_t escapeInit_ = 0;
  int32_t orderDrop_ = 0;
  int32_t orderLimit_ = 0;
  int32_t runCount_ = 0, runStart_ = 0;
  uint8_t symbolMask_[256] = {};
  uint8_t seeRowByCount_[256] = {};
  uint8_t binColumnByCount_[256] = {};
  uint8_t highSymbolFlag_[256] = {};
  uint8_t maskStamp_ = 0;
  uint8_t lastHit_ = 0;
  uint8_t prevHighFlag_ = 0;
  bool damaged_ = false;  // a check failed inside a model update
  uint32_t restarts_ = 0;
  uint16_t binProb_[128][64] = {};
  UnitAllocator allocator_;
};

}  // namespace yel
