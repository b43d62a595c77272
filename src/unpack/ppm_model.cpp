/*
 * Implements the PPM context model's coding and update steps for both directions. A symbol is
 * first coded in the current context, as a binary event for a one-symbol context or by cumulative
 * frequencies otherwise. Each escape moves to a parent context and marks the escaped symbols in
 * symbolMask_ with the current maskStamp_, until some state is hit. finishSymbol then either
 * follows the hit state's successor context or runs updateModel, which adds the symbol to every
 * context escaped from and may build new contexts through createSuccessors. curContext_,
 * hitState_, maskedCount_ and orderDrop_ carry each step's result into the next, so decoder and
 * encoder must call the same helpers in the same order.
 */
#include "unpack/ppm_model.h"

#include <algorithm>

namespace yel {

namespace {

// A frequency above this triggers halveFrequencies, which keeps every u8 frequency well below 256
// even after the +4 steps.
constexpr uint32_t maxFreq = 124;
// 1 << 14 = 16384, the total of every binary interval.
constexpr uint32_t binScale = 1u << PpmModel::binScaleBits;
constexpr uint32_t probInterval = 128;  // 2^7: the adaptive averages' interval ...
constexpr uint32_t probPeriodBits = 7;  // ... and period
// Only the order-0 context holds all 256 symbols, so a count of 256 identifies it below.
constexpr uint32_t maxSymbols = 256;

// Escape estimates for new one-symbol contexts, by the escaped probability / 1024.
constexpr uint8_t escapeEstimate[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Initial escape probabilities of one-symbol contexts, by column group.
constexpr uint16_t initialBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                          0x64A1, 0x5ABC, 0x6632, 0x6051};

// The mean step of an adaptive probability.
inline uint32_t probMean(uint32_t p) { return (p + (1u << (probPeriodBits - 2))) >> probPeriodBits; }

}  // namespace

void PpmModel::release() {
  allocator_.release();
  // Zero offsets make ready() false until the next start.
  curContext_ = topContext_ = hitState_ = 0;
}

void PpmModel::start(int32_t order) {
  // Stamp 1 against a zeroed mask array means no symbol starts masked.
  maskStamp_ = 1;
  orderLimit_ = order;
  restarts_ = 0;
  restartModel();
  for (uint32_t i = 0; i < 256; ++i) {
    // Indexed by parent count minus one: a parent of 1 symbol gives column 0, 2 gives 2, 3 to 11
    // give 4, and more give 6.
    binColumnByCount_[i] = static_cast<uint8_t>(i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6);
    // Symbols from 0x40 up get flag 8; it serves as a column offset both in binProb_ and in the
    // SEE table.
    highSymbolFlag_[i] = i < 0x40 ? 0 : 8;
  }
  // Rows 0, 1, 2, then 3 once, 4 twice, 5 three times, ...
  uint32_t row = 3, left = 1, step = 1;
  // Traced: index 3 gets row 3, 4 and 5 get row 4, and 6 to 8 get row 5; the 253 indices from 3 to
  // 255 fill rows 3 to 24 exactly, so the row always fits seeTable_'s 25 rows.
  for (uint32_t i = 0; i < 256; ++i) {
    if (i < 3) {
      seeRowByCount_[i] = static_cast<uint8_t>(i);
      continue;
    }
    seeRowByCount_[i] = static_cast<uint8_t>(row);
    if (--left == 0) {
      left = ++step;
      ++row;
    }
  }
  seeDummy_ = {};
  // With shift 7, update() never adapts the dummy, and seeContextFor hands out a fixed scale of 1
  // for it.
  seeDummy_.shift = probPeriodBits;
}

void PpmModel::restartModel() {
  // A restart can happen partway through a symbol, so stale masks must not survive into the fresh
  // model.
  std::memset(symbolMask_, 0, sizeof(symbolMask_));
  allocator_.resetHeap();
  // For order 6 this gives -7; runCount_ climbs by one per binary or first-state hit, and while it
  // stays negative binProbFor adds 32 to the column.
  runStart_ = -std::min(orderLimit_, 12) - 1;
  const uint32_t ctx = allocator_.allocContext();
  // 128 units of 12 bytes hold exactly 256 states of 6 bytes.
  const uint32_t st = allocator_.allocUnits(maxSymbols / 2);
  setParent(ctx, 0);
  setCount(ctx, maxSymbols);
  setTotalFreq(ctx, maxSymbols + 1);
  setStates(ctx, st);
  // Every symbol starts with frequency 1, giving the total of 257 set above: one extra unit for
  // the escape.
  for (uint32_t i = 0; i < maxSymbols; ++i) storeState(st + i * stateSize, {uint8_t(i), 1, 0});
  curContext_ = topContext_ = ctx;
  hitState_ = st;
  // orderDrop_ counts the orders between the current context and the order limit; at 0 a coded
  // symbol can move straight to its successor.
  orderDrop_ = orderLimit_;
  runCount_ = runStart_;
  lastHit_ = 0;
  for (uint32_t i = 0; i < 128; ++i) {
    for (uint32_t k = 0; k < 8; ++k) {
      for (uint32_t m = 0; m < 64; m += 8) {
        // The column pattern repeats every 8, so only column & 7 picks the start value; dividing
        // by the row plus 2 lets higher frequencies start with a higher hit probability.
        binProb_[i][k + m] = static_cast<uint16_t>(binScale - initialBinEscape[k] / (i + 2));
      }
    }
  }
  for (uint32_t i = 0; i < 25; ++i) {
    // Each entry's mean starts at sum >> 3 = 5 * row + 10, for example 10 in row 0.
    for (SeeContext& see : seeTable_[i]) see = {uint16_t((5 * i + 10) << 3), 3, 4};
  }
}

// A restart forced by exhausted memory: the caller clears the symbol masks with a new stamp.
void PpmModel::markRestart() {
  restartModel();
  // Stamp 0 tells finishSymbol to clear the masks and return the stamp to 1.
  maskStamp_ = 0;
  ++restarts_;
}

void PpmModel::swapStates(uint32_t a, uint32_t b) {
  uint8_t t[stateSize];
  std::memcpy(t, mem() + a, stateSize);
  std::memcpy(mem() + a, mem() + b, stateSize);
  std::memcpy(mem() + b, t, stateSize);
}

bool PpmModel::validStates(uint32_t ctx, uint32_t n) const {
  if (n < 2 || n > maxSymbols) return false;
  const uint32_t st = states(ctx);
  // The 64-bit sum keeps a huge offset from wrapping past the limit.
  return st > allocator_.textEnd() &&
         uint64_t{st} + uint64_t{n} * stateSize <= allocator_.allocatedBytes();
}

uint32_t PpmModel::findState(uint32_t first, uint32_t n, uint32_t sym) const {
  for (uint32_t st = first; n > 0; --n, st += stateSize) {
    if (symbol(st) == sym) return st;
  }
  // 0 can never be a found state, since a state lies above the text.
  return 0;
}

void PpmModel::maskAll(uint32_t first, uint32_t n) {
  for (uint32_t st = first; n > 0; --n, st += stateSize) symbolMask_[symbol(st)] = maskStamp_;
}

// The adaptive probability of the one-symbol context ctx (state st) predicting right; sets
// prevHighFlag. The parent has been checked.
uint16_t& PpmModel::binProbFor(uint32_t ctx, uint32_t st) {
  // hitState_ still holds the previous symbol's state here, so the flag describes the symbol last
  // coded.
  prevHighFlag_ = highSymbolFlag_[symbol(hitState_)];
  const uint32_t parentCount = count(parent(ctx));
  // An escape goes on to the parent's states, and a hit may update them.
  if (parentCount != 1) prefetch(states(parent(ctx)));
  // Row freq - 1 lies in 0..127 by singleUsable; the largest column is 1 + 6 + 8 + 16 + 32 = 63,
  // inside the 64 columns.
  return binProb_[freq(st) - 1][lastHit_ + binColumnByCount_[parentCount - 1] + prevHighFlag_ +
                                2 * highSymbolFlag_[symbol(st)] + (runCount_ < 0 ? 32 : 0)];
}

// The secondary escape estimate of ctx with `unmasked` symbols left: its SEE context, and in
// *scale the escape frequency it estimates. The parent of a context below 256 symbols has been
// checked.
PpmModel::SeeContext* PpmModel::seeContextFor(uint32_t ctx, uint32_t unmasked, uint32_t* scale) {
  const uint32_t n = count(ctx);
  if (n == maxSymbols) {
    *scale = 1;
    return &seeDummy_;
  }
  // The number of symbols the parent has beyond this context; it may be negative, hence signed
  // arithmetic.
  const int32_t parentExtra = static_cast<int32_t>(count(parent(ctx))) - static_cast<int32_t>(n);
  // The column adds 1, 2, 4 and prevHighFlag_ (0 or 8), at most 15; the row comes from the
  // unmasked count.
  SeeContext* see = &seeTable_[seeRowByCount_[unmasked - 1]]
                              [(static_cast<int32_t>(unmasked) < parentExtra ? 1 : 0) +
                               2 * (totalFreq(ctx) < 11 * n ? 1 : 0) +
                               4 * (maskedCount_ > unmasked ? 1 : 0) + prevHighFlag_];
  *scale = see->mean();
  return see;
}

// The first state of ctx was coded (scale = totalFreq).
void PpmModel::hitFirst(uint32_t ctx, uint32_t st, uint32_t scale) {
  const uint32_t f = freq(st);
  // For example f = 60 of scale 100 gives 120 > 100, a dominant hit.
  lastHit_ = 2 * f > scale ? 1 : 0;
  runCount_ += lastHit_;
  hitState_ = st;
  setFreq(st, f + 4);
  setTotalFreq(ctx, scale + 4);
  // Only the first state can pass maxFreq here, since states are kept in falling frequency order.
  if (f + 4 > maxFreq) halveFrequencies();
}

// A later state of ctx was coded before any escape: it may move up one place.
void PpmModel::hitLater(uint32_t ctx, uint32_t st) {
  hitState_ = st;
  setFreq(st, freq(st) + 4);
  setTotalFreq(ctx, totalFreq(ctx) + 4);
  // A hit moves a state at most one place up per symbol, which keeps the array sorted.
  if (freq(st) > freq(st - stateSize)) {
    swapStates(st, st - stateSize);
    hitState_ = st - stateSize;
    if (freq(hitState_) > maxFreq) halveFrequencies();
  }
}

// A state of ctx was coded after escapes from longer contexts.
void PpmModel::hitEscaped(uint32_t ctx, uint32_t st, SeeContext* see) {
  // Called only after escapes, so the SEE context's period advances once per such hit.
  see->update();
  hitState_ = st;
  setFreq(st, freq(st) + 4);
  setTotalFreq(ctx, totalFreq(ctx) + 4);
  if (freq(st) > maxFreq) halveFrequencies();
  // Bumping the stamp makes every earlier mark stale without clearing the array.
  ++maskStamp_;
  runCount_ = runStart_;
}

// A context with one state is coded as a binary event; its parent must be a real context and the
// state's frequency in the binary range.
bool PpmModel::singleUsable(uint32_t ctx, uint32_t st) const {
  // The unsigned subtraction rejects a parent count of 0 as well as one above 256; the frequency
  // bound keeps the binProb_ row inside 0..127.
  return validContext(parent(ctx)) && count(parent(ctx)) - 1 < maxSymbols && freq(st) != 0 &&
         freq(st) <= 128;
}

// The single state was coded: its probability `p` grows.
void PpmModel::singleHit(uint32_t st, uint16_t& p) {
  const uint32_t prob = p;
  hitState_ = st;
  if (freq(st) < 128) setFreq(st, freq(st) + 1);
  // For p = 8192 the mean is (8192 + 32) >> 7 = 64, so p becomes 8192 + 128 - 64 = 8256.
  p = static_cast<uint16_t>(prob + probInterval - probMean(prob));
  lastHit_ = 1;
  ++runCount_;
}

// An escape from the single state: its probability shrinks and its symbol is masked.
void PpmModel::singleMissed(uint32_t st, uint16_t& p) {
  const uint32_t prob = p;
  p = static_cast<uint16_t>(prob - probMean(prob));
  // p stays below 16384, so p >> 10 indexes 0..15; p = 8128 reads entry 7.
  escapeInit_ = escapeEstimate[p >> 10];
  maskedCount_ = 1;
  symbolMask_[symbol(st)] = maskStamp_;
  lastHit_ = 0;
  // A zero hitState_ tells decodeChar and encodeChar to escape to a parent.
  hitState_ = 0;
}

// An escape from every state of a context with several: all its symbols are masked.
void PpmModel::escapeFromFirst(uint32_t ctx, uint32_t n) {
  // The parent is the next context to be read, so its states are fetched early.
  prefetchStates(parent(ctx));
  prevHighFlag_ = highSymbolFlag_[symbol(hitState_)];
  maskAll(states(ctx), n);
  maskedCount_ = n;
  hitState_ = 0;
}

// A context reached by escapes must have states left unmasked, and (unless it is the order-0
// context) a parent to escape to.
bool PpmModel::escapedUsable(uint32_t ctx, uint32_t n) const {
  // With every state masked there is nothing to code here.
  if (n <= maskedCount_ || !validStates(ctx, n)) return false;
  // Only the order-0 context, the one with 256 states, may lack a parent.
  return n == maxSymbols || validContext(parent(ctx));
}

// ---- Decoding ----

int32_t PpmModel::decodeChar(RangeDecoder& coder) {
  uint32_t ctx = curContext_;
  if (!validContext(ctx)) return -1;
  const uint32_t n = count(ctx);
  // The parent serves the escapes and the model update.
  prefetch(parent(ctx));
  if (n != 1) {
    if (!validStates(ctx, n) || !decodeFirst(coder)) return -1;
  } else if (!decodeSingle(coder)) {
    return -1;
  }
  // Each pass codes one escape step; the inner loop skips parents with no more states than are
  // masked already, since they have nothing new to offer.
  while (hitState_ == 0) {
    coder.normalize();
    do {
      ++orderDrop_;
      ctx = parent(ctx);
      if (!validContext(ctx)) return -1;
    } while (count(ctx) == maskedCount_);
    curContext_ = ctx;
    if (!decodeEscaped(coder)) return -1;
  }
  // Read before finishSymbol, since a restart inside the update rewrites hitState_.
  const int32_t sym = static_cast<int32_t>(symbol(hitState_));
  if (!finishSymbol()) return -1;
  coder.normalize();
  return sym;
}

bool PpmModel::decodeSingle(RangeDecoder& coder) {
  const uint32_t ctx = curContext_;
  const uint32_t st = single(ctx);
  if (!singleUsable(ctx, st)) return false;
  uint16_t& p = binProbFor(ctx, st);
  const uint32_t prob = p;
  // Hit is the interval [0, prob) of 16384, escape [prob, 16384), the same split encodeSingle
  // reports.
  if (coder.belowForShift(binScaleBits, prob)) {
    coder.decode(0, prob);
    singleHit(st, p);
  } else {
    coder.decode(prob, binScale);
    singleMissed(st, p);
  }
  return true;
}

bool PpmModel::decodeFirst(RangeDecoder& coder) {
  const uint32_t ctx = curContext_;
  const uint32_t n = count(ctx);
  const uint32_t scale = totalFreq(ctx);
  if (scale == 0 || !coder.setScale(scale)) return false;
  uint32_t st = states(ctx);
  uint32_t high = freq(st);
  // The first state, the most likely, is tested without working out the count.
  if (coder.countBelow(std::min(high, scale))) {
    coder.decode(0, high);
    hitFirst(ctx, st, scale);
    return true;
  }
  const uint32_t cnt = coder.count();
  // A count beyond the total, or no previous coded state for escapeFromFirst to read, fails the
  // call.
  if (cnt >= scale || hitState_ == 0) return false;
  lastHit_ = 0;
  for (uint32_t i = 1; i < n; ++i) {
    st += stateSize;
    high += freq(st);
    // For frequencies 10, 6, 3 and count 12, the second state is hit with interval [10, 16).
    if (high > cnt) {
      coder.decode(high - freq(st), high);
      hitLater(ctx, st);
      return true;
    }
  }
  // The escape takes what is left of the total after every state's frequency.
  coder.decode(high, scale);
  escapeFromFirst(ctx, n);
  return true;
}

bool PpmModel::decodeEscaped(RangeDecoder& coder) {
  const uint32_t ctx = curContext_;
  const uint32_t n = count(ctx);
  if (!escapedUsable(ctx, n)) return false;
  const uint32_t unmasked = n - maskedCount_;
  uint32_t scale;
  SeeContext* see = seeContextFor(ctx, unmasked, &scale);

  // The unmasked states in order, and their total. Masked and unmasked states follow each other
  // without a pattern, so the scan does not branch on the mask.
  uint32_t left[maxSymbols];
  uint32_t found = 0, total = 0;
  const uint8_t* const base = allocator_.base();
  // Copied once; the scan below compares each state's mask entry against it.
  const uint8_t stamp = maskStamp_;
  for (uint32_t st = states(ctx), end = st + n * stateSize; st != end && found < unmasked;
       st += stateSize) {
    // Writing left[found] each time and advancing only on an open state leaves exactly the
    // unmasked states; 0u - open is all ones or zero, so masked frequencies add nothing.
    const uint32_t open = symbolMask_[base[st]] != stamp ? 1 : 0;
    left[found] = st;
    found += open;
    total += base[st + 1] & (0u - open);
  }
  // A shortfall means the masks and the count disagree.
  if (found != unmasked) return false;
  // The SEE estimate becomes the escape's share on top of the unmasked frequencies.
  scale += total;
  const uint32_t cnt = coder.countFor(scale);
  if (cnt >= scale) return false;
  if (cnt < total) {
    uint32_t high = 0, k = 0;
    while ((high += freq(left[k])) <= cnt) ++k;
    coder.decode(high - freq(left[k]), high);
    hitEscaped(ctx, left[k], see);
    return true;
  }
  coder.decode(total, scale);
  prefetchStates(parent(ctx));
  // Masked states already carry the stamp, so marking the unmasked ones masks all n.
  for (uint32_t k = 0; k < found; ++k) symbolMask_[symbol(left[k])] = maskStamp_;
  // Adding the whole scale back after mean() removed its share raises the estimate after an
  // escape.
  see->sum = static_cast<uint16_t>(see->sum + scale);
  // All n symbols of this context are now masked for the parents below.
  maskedCount_ = n;
  return true;
}

// ---- Encoding ----

uint32_t PpmModel::encodeChar(uint32_t sym, PpmCodeStep* steps) {
  uint32_t ctx = curContext_;
  if (!validContext(ctx)) return 0;
  const uint32_t n = count(ctx);
  prefetch(parent(ctx));
  if (n != 1) {
    if (!validStates(ctx, n) || !encodeFirst(sym, steps[0])) return 0;
  } else if (!encodeSingle(sym, steps[0])) {
    return 0;
  }
  uint32_t used = 1;
  while (hitState_ == 0) {
    // Each step after the first is an escape to a parent, so the bound keeps steps within its
    // stated size.
    if (used == maxCodeSteps) return 0;
    do {
      ++orderDrop_;
      ctx = parent(ctx);
      if (!validContext(ctx)) return 0;
    } while (count(ctx) == maskedCount_);
    curContext_ = ctx;
    if (!encodeEscaped(sym, steps[used++])) return 0;
  }
  // The encoder reads the symbol from its argument, so the order against finishSymbol does not
  // matter here.
  return finishSymbol() ? used : 0;
}

bool PpmModel::encodeSingle(uint32_t sym, PpmCodeStep& step) {
  const uint32_t ctx = curContext_;
  const uint32_t st = single(ctx);
  if (!singleUsable(ctx, st)) return false;
  uint16_t& p = binProbFor(ctx, st);
  const uint32_t prob = p;
  step.scale = binScale;
  if (symbol(st) == sym) {
    step.lowCount = 0;
    step.highCount = prob;
    singleHit(st, p);
  } else {
    step.lowCount = prob;
    step.highCount = binScale;
    singleMissed(st, p);
  }
  return true;
}

bool PpmModel::encodeFirst(uint32_t sym, PpmCodeStep& step) {
  const uint32_t ctx = curContext_;
  const uint32_t n = count(ctx);
  const uint32_t scale = totalFreq(ctx);
  if (scale == 0) return false;
  step.scale = scale;
  uint32_t st = states(ctx);
  uint32_t low = 0;
  if (symbol(st) == sym) {
    step.lowCount = 0;
    step.highCount = freq(st);
    hitFirst(ctx, st, scale);
    return true;
  }
  // Same check as decodeFirst, so both directions fail on the same model.
  if (hitState_ == 0) return false;
  lastHit_ = 0;
  low = freq(st);
  for (uint32_t i = 1; i < n; ++i) {
    st += stateSize;
    if (symbol(st) == sym) {
      step.lowCount = low;
      step.highCount = low + freq(st);
      hitLater(ctx, st);
      return true;
    }
    low += freq(st);
  }
  step.lowCount = low;
  step.highCount = scale;
  escapeFromFirst(ctx, n);
  return true;
}

bool PpmModel::encodeEscaped(uint32_t sym, PpmCodeStep& step) {
  const uint32_t ctx = curContext_;
  const uint32_t n = count(ctx);
  if (!escapedUsable(ctx, n)) return false;
  const uint32_t unmasked = n - maskedCount_;
  uint32_t scale;
  SeeContext* see = seeContextFor(ctx, unmasked, &scale);

  // As in decodeEscaped, without branching on the mask.
  uint32_t hit = 0, low = 0, total = 0, found = 0;
  const uint8_t* const base = allocator_.base();
  const uint8_t stamp = maskStamp_;
  for (uint32_t st = states(ctx), end = st + n * stateSize; st != end && found < unmasked;
       st += stateSize) {
    const uint32_t open = symbolMask_[base[st]] != stamp ? 1 : 0;
    // Only an unmasked state can be hit; low is the unmasked total before it.
    if (open != 0 && base[st] == sym) {
      hit = st;
      low = total;
    }
    found += open;
    total += base[st + 1] & (0u - open);
  }
  if (found != unmasked) return false;
  scale += total;
  step.scale = scale;
  // hit stays 0 when the symbol is absent or masked, so the escape is coded.
  if (hit != 0) {
    step.lowCount = low;
    step.highCount = low + freq(hit);
    hitEscaped(ctx, hit, see);
    return true;
  }
  step.lowCount = total;
  step.highCount = scale;
  prefetchStates(parent(ctx));
  // Marks all n states where the decoder marks only the unmasked ones; both end with the same
  // masked set.
  for (uint32_t st = states(ctx), i = 0; i < n; ++i, st += stateSize) {
    symbolMask_[symbol(st)] = maskStamp_;
  }
  // Mirrors decodeEscaped so that both SEE tables change alike.
  see->sum = static_cast<uint16_t>(see->sum + scale);
  maskedCount_ = n;
  return true;
}

// ---- Model update ----

// After a coded symbol: follow its successor, or update the model.
bool PpmModel::finishSymbol() {
  const uint32_t succ = next(hitState_);
  prefetch(succ);
  // A successor above the text is a real context, and at the order limit nothing needs adding.
  if (orderDrop_ == 0 && succ > allocator_.textEnd()) {
    curContext_ = topContext_ = succ;
    return true;
  }
  if (!updateModel()) return false;
  if (maskStamp_ == 0) {
    maskStamp_ = 1;
    std::memset(symbolMask_, 0, sizeof(symbolMask_));
  }
  return true;
}

bool PpmModel::updateModel() {
  const State fs = loadState(hitState_);
  const uint32_t cur = curContext_;
  uint32_t p = 0;  // the symbol's state in the parent context, when updated there
  // The parent state is raised only while the symbol is rare here, below 31.
  if (fs.freq < maxFreq / 4 && parent(cur) != 0) {
    const uint32_t pc = parent(cur);
    if (!validContext(pc)) return false;
    const uint32_t pn = count(pc);
    if (pn != 1) {
      if (!validStates(pc, pn)) return false;
      p = states(pc);
      if (symbol(p) != fs.symbol) {
        p = findState(p + stateSize, pn - 1, fs.symbol);
        if (p == 0) return false;
        // Moving it up one place when it ties or passes its predecessor keeps the parent sorted.
        if (freq(p) >= freq(p - stateSize)) {
          swapStates(p, p - stateSize);
          p -= stateSize;
        }
      }
      // The cap at 115 keeps frequencies from passing maxFreq without halving.
      if (freq(p) < maxFreq - 9) {
        setFreq(p, freq(p) + 2);
        setTotalFreq(pc, totalFreq(pc) + 2);
      }
    } else {
      p = single(pc);
      if (freq(p) < 32) setFreq(p, freq(p) + 1);
    }
  }

  if (orderDrop_ == 0) {
    // At the top order the current context itself gets no new context, so its state is skipped in
    // the chain.
    const uint32_t ctx = createSuccessors(true, p);
    setNext(hitState_, ctx);
    if (ctx == 0) {
      // A failed check ends the call; a plain lack of memory restarts the model and coding goes
      // on.
      if (damaged_) return false;
      markRestart();
      return true;
    }
    curContext_ = topContext_ = ctx;
    return true;
  }

  // The symbol is appended to the text, whose position becomes the successor of the states added
  // below.
  if (!allocator_.appendText(fs.symbol)) {
    markRestart();
    return true;
  }
  uint32_t successor = allocator_.textEnd();
  uint32_t fsNext = fs.next;
  if (fsNext != 0) {
    // An offset within the text is a position, not yet a context, so contexts are built for it
    // now.
    if (fsNext <= allocator_.textEnd()) {
      fsNext = createSuccessors(false, p);
      if (fsNext == 0) {
        if (damaged_) return false;
        markRestart();
        return true;
      }
    }
    if (--orderDrop_ == 0) {
      successor = fsNext;
      if (topContext_ != curContext_) allocator_.dropLastText();
    }
  } else {
    // With no successor yet, the state points into the text and the model stays in the current
    // context.
    setNext(hitState_, successor);
    fsNext = curContext_;
  }

  const uint32_t ns = count(cur);
  // The total minus one per state and the symbol's frequency above 1; for total 40, 5 states and
  // frequency 10 this is 26.
  const uint32_t s0 = totalFreq(cur) - ns - (fs.freq - 1u);
  uint32_t steps = 0;
  // Walks from the highest context escaped from down to the one where the symbol was found, adding
  // the symbol to each.
  for (uint32_t pc = topContext_; pc != cur; pc = parent(pc)) {
    if (!validContext(pc) || ++steps > static_cast<uint32_t>(maxOrder)) return false;
    const uint32_t pn = count(pc);
    if (pn != 1) {
      // The new state goes behind the last one: an odd count has room for it in its last
      // unit, an even count's array grows by a unit first.
      if (pn == maxSymbols || !validStates(pc, pn + (pn & 1))) return false;
      if ((pn & 1) == 0) {
        const uint32_t grown = allocator_.expandUnits(states(pc), pn / 2);
        if (grown == 0) {
          markRestart();
          return true;
        }
        setStates(pc, grown);
      }
      const uint32_t tf = totalFreq(pc);
      // For pn = 2, ns = 10 and tf at most 16 the total grows by 1 + 2 = 3.
      setTotalFreq(pc, tf + (2 * pn < ns ? 1 : 0) + 2 * ((4 * pn <= ns && tf <= 8 * pn) ? 1 : 0));
    } else {
      const uint32_t st = allocator_.allocUnits(1);
      if (st == 0) {
        markRestart();
        return true;
      }
      State one = loadState(single(pc));
      // A promoted single state doubles its frequency below 30, else takes 120.
      one.freq = static_cast<uint8_t>(one.freq < maxFreq / 4 - 1 ? one.freq * 2 : maxFreq - 4);
      storeState(st, one);
      setStates(pc, st);
      setTotalFreq(pc, one.freq + escapeInit_ + (ns > 3 ? 1 : 0));
    }
    const uint32_t tf = totalFreq(pc);
    // With frequency 10, tf = 20 and s0 = 26: cf = 520 and sf = 46, not below 276, so cf = 4 + 1 =
    // 5 and the total becomes 25.
    uint32_t cf = 2 * uint32_t{fs.freq} * (tf + 6);
    const uint32_t sf = s0 + tf;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      setTotalFreq(pc, tf + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      setTotalFreq(pc, tf + cf);
    }
    storeState(states(pc) + pn * stateSize, {fs.symbol, uint8_t(cf), successor});
    setCount(pc, pn + 1);
  }
  // The next symbol starts from the successor found or built.
  curContext_ = topContext_ = fsNext;
  return true;
}

// Creates the chain of one-symbol contexts that the coded symbol leads to, from the shortest
// context that already has it. Returns the longest context of the chain, or 0 when memory ran out
// (or the model is damaged: damaged_ set).
uint32_t PpmModel::createSuccessors(bool skip, uint32_t p1) {
  uint32_t pc = curContext_;
  // up is the text position recorded in the hit state; every state to be chained shares it.
  const uint32_t up = next(hitState_);
  const uint32_t sym = symbol(hitState_);
  uint32_t chain[maxOrder + 1];
  uint32_t chained = 0;
  if (!skip) {
    chain[chained++] = hitState_;
    if (parent(pc) == 0) goto build;
  }
  {
    uint32_t st = p1;
    // Without the parent's state from updateModel, each step finds the symbol's state itself.
    bool moveFirst = p1 == 0;
    if (!moveFirst) pc = parent(pc);
    for (;;) {
      if (moveFirst) {
        pc = parent(pc);
        if (!validContext(pc)) {
          damaged_ = true;
          return 0;
        }
        const uint32_t pn = count(pc);
        if (pn != 1) {
          if (!validStates(pc, pn)) {
            damaged_ = true;
            return 0;
          }
          st = findState(states(pc), pn, sym);
          if (st == 0) {
            damaged_ = true;
            return 0;
          }
        } else {
          st = single(pc);
        }
      }
      moveFirst = true;
      // The first state whose successor differs from up names an existing context, under which the
      // new chain is hung.
      if (next(st) != up) {
        pc = next(st);
        break;
      }
      if (chained == maxOrder + 1) {
        damaged_ = true;
        return 0;
      }
      chain[chained++] = st;
      if (parent(pc) == 0) break;
    }
  }
build:
  // Nothing to build: pc is the existing context to move to.
  if (chained == 0) return pc;
  // The new contexts' state: the symbol that followed in the text, and its position after it.
  if (up == 0 || up >= allocator_.textEnd() || pc == 0 || pc > allocator_.heapEnd()) {
    damaged_ = true;
    return 0;
  }
  const uint8_t upSymbol = allocator_.base()[up];
  uint32_t upFreq;
  if (count(pc) != 1) {
    // Returned without damaged_, so the caller restarts the model.
    if (pc <= allocator_.textEnd()) return 0;
    const uint32_t pn = count(pc);
    const uint32_t st = validStates(pc, pn) ? findState(states(pc), pn, upSymbol) : 0;
    if (st == 0) {
      damaged_ = true;
      return 0;
    }
    const uint32_t cf = freq(st) - 1;
    const uint32_t s0 = totalFreq(pc) - pn - cf;
    if (2 * cf <= s0) {
      upFreq = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      if (s0 == 0) {
        damaged_ = true;
        return 0;
      }
      // For cf = 9 and s0 = 6: 1 + (18 + 18 - 1) / 12 = 3.
      upFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    upFreq = freq(single(pc));
  }
  // The new contexts predict the byte that followed in the text, succeeded by the position after
  // it.
  const State u{upSymbol, uint8_t(upFreq), up + 1};
  while (chained > 0) {
    const uint32_t ctx = allocator_.allocContext();
    if (ctx == 0) return 0;
    setCount(ctx, 1);
    storeState(single(ctx), u);
    setParent(ctx, pc);
    // The chain is popped from its shortest end, so each new context becomes the parent of the
    // next, longer one.
    setNext(chain[--chained], ctx);
    pc = ctx;
  }
  return pc;
}

void PpmModel::halveFrequencies() {
  const uint32_t ctx = curContext_;
  const uint32_t first = states(ctx);
  const uint32_t oldCount = count(ctx);
  // Moving the hit state to the front first keeps the array sorted before halving.
  for (uint32_t st = hitState_; st != first; st -= stateSize) swapStates(st, st - stateSize);
  setFreq(first, freq(first) + 4);
  setTotalFreq(ctx, totalFreq(ctx) + 4);
  int32_t esc = static_cast<int32_t>(totalFreq(ctx)) - static_cast<int32_t>(freq(first));
  // Outside the top order, frequency 1 halves to 1 and survives; at the top order it becomes 0 and
  // is dropped.
  const uint32_t adder = orderDrop_ != 0 ? 1 : 0;
  setFreq(first, (freq(first) + adder) >> 1);
  uint32_t total = freq(first);
  uint32_t st = first;
  for (uint32_t i = 1; i < oldCount; ++i) {
    st += stateSize;
    esc -= static_cast<int32_t>(freq(st));
    const uint32_t f = (freq(st) + adder) >> 1;
    setFreq(st, f);
    total += f;
    // Rounding can let a state pass its predecessor; an insertion step restores falling order.
    if (f > freq(st - stateSize)) {
      const State moving = loadState(st);
      uint32_t to = st;
      do {
        std::memmove(mem() + to, mem() + to - stateSize, stateSize);
        to -= stateSize;
      } while (to != first && moving.freq > freq(to - stateSize));
      storeState(to, moving);
    }
  }
  uint32_t newCount = oldCount;
  // Sorting puts the zero frequencies at the end, so counting back from the last state finds them
  // all.
  if (freq(st) == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      st -= stateSize;
    } while (freq(st) == 0);
    esc += static_cast<int32_t>(zeros);
    newCount = oldCount - zeros;
    setCount(ctx, newCount);
    if (newCount == 1) {
      State one = loadState(first);
      do {
        // Halves while rounding up, once for each halving of esc until it drops to 1 or below.
        one.freq = static_cast<uint8_t>(one.freq - (one.freq >> 1));
        esc >>= 1;
      } while (esc > 1);
      allocator_.freeUnits(first, (oldCount + 1) / 2);
      storeState(single(ctx), one);
      hitState_ = single(ctx);
      return;
    }
  }
  // The escape share halves, rounding up.
  esc -= esc >> 1;
  setTotalFreq(ctx, total + static_cast<uint32_t>(esc));
  const uint32_t oldUnits = (oldCount + 1) / 2, newUnits = (newCount + 1) / 2;
  if (oldUnits != newUnits) setStates(ctx, allocator_.shrinkUnits(first, oldUnits, newUnits));
  hitState_ = states(ctx);
}

}  // namespace yel
