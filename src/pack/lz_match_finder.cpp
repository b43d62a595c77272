// Binary-tree match finder: see header.
#include "pack/lz_match_finder.h"

#include <algorithm>
#include <cstring>

#include "unpack/lz_tables.h"

namespace yel {

namespace {

constexpr uint32_t W = lzWindowSize;
constexpr uint32_t slotMask = W - 1;

constexpr uint32_t prefetchNear = 8, prefetchFar = 16;

}  // namespace

uint32_t BinaryTreeFinder::hashOf(const uint8_t* at) const {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return (v * 2654435761u) >> hashShift_;
}

BinaryTreeFinder::BinaryTreeFinder(uint32_t hashBits, uint32_t depth)
    : head_(size_t{1} << hashBits, 0), tree_(size_t{2} * W, 0), hashShift_(32 - hashBits), depth_(depth) {}

void BinaryTreeFinder::reset() {
  std::fill(head_.begin(), head_.end(), 0);
  std::fill(tree_.begin(), tree_.end(), 0);
}

void BinaryTreeFinder::slide(uint32_t by) {
  auto shift = [by](uint32_t& v) { v = v > by ? v - by : 0; };
  for (uint32_t& v : head_) shift(v);
  for (uint32_t& v : tree_) shift(v);
}

uint32_t BinaryTreeFinder::findAndInsert(const uint8_t* buf, uint32_t p, uint32_t limit, LzMatch* out) {
  return walk<true>(buf, p, limit, out);
}

void BinaryTreeFinder::insert(const uint8_t* buf, uint32_t p, uint32_t limit) {
  walk<false>(buf, p, limit, nullptr);
}

// The walk: `smaller` and `greater` are the links still to be set, of the last node passed whose
// bytes sort below (above) the new position's; `smallerLen`/`greaterLen` are how many bytes
// those nodes share with it, and every node further down shares at least the lesser of the two.
template <bool report>
uint32_t BinaryTreeFinder::walk(const uint8_t* buf, uint32_t p, uint32_t limit, LzMatch* out) {
  const uint8_t* cur = buf + p;
  // Positions are inserted one after the other: the hash slot of a position a little ahead, and
  // the root of the tree of one nearer, are fetched into the cache while this walk runs.
  if (limit >= prefetchFar + 4) {
    __builtin_prefetch(&head_[hashOf(cur + prefetchFar)]);
    const uint32_t root = head_[hashOf(cur + prefetchNear)];
    if (root != 0) __builtin_prefetch(&tree_[2 * ((root - 1) & slotMask)]);
  }
  const uint32_t h = hashOf(cur);
  uint32_t node = head_[h];
  head_[h] = p + 1;
  uint32_t* smaller = &tree_[2 * (p & slotMask)];
  uint32_t* greater = smaller + 1;
  uint32_t smallerLen = 0, greaterLen = 0;
  uint32_t best = 3, count = 0;
  for (uint32_t depth = depth_;; --depth) {
    if (node == 0 || depth == 0 || p - (node - 1) >= W) {
      *smaller = *greater = 0;
      break;
    }
    const uint32_t q = node - 1;
    const uint8_t* candidate = buf + q;
    uint32_t* pair = &tree_[2 * (q & slotMask)];
    uint32_t len = std::min(smallerLen, greaterLen);
    if (len >= limit || candidate[len] == cur[len]) {
      len = commonLength(cur, candidate, len, limit);
      if (report && len > best && count < maxMatches) {
        // The prefix the walk took for granted is checked before the match is reported.
        const uint32_t sure = std::min(smallerLen, greaterLen);
        if (std::memcmp(cur, candidate, sure) == 0) {
          best = len;
          out[count++] = {len, p - q};
        }
      }
      if (len >= limit) {
        // The same bytes as far as compared: the new position takes the node's place.
        *smaller = pair[0];
        *greater = pair[1];
        break;
      }
    }
    if (candidate[len] < cur[len]) {
      *smaller = node;
      smaller = pair + 1;
      node = *smaller;
      smallerLen = len;
    } else {
      *greater = node;
      greater = pair;
      node = *greater;
      greaterLen = len;
    }
  }
  return count;
}

}  // namespace yel
