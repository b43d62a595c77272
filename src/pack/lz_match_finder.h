// The match finder of the optimal levels: a binary search tree per hash of four bytes, over the
// whole 4 MiB window. Every position is inserted as the root of its hash's tree; the walk from
// the old root down to the insertion point passes the positions whose bytes sort next to the new
// one, which are the ones that share the longest prefixes with it. So one walk both finds the
// longest matches and keeps the tree ordered. A walk stops after `depth` nodes.
//
// Positions are indices into the encoder's buffer (the caller passes the same buffer each time);
// the tree's slots are the positions modulo the window, and `slide` moves every stored position
// down by a multiple of the window, as the buffer moves.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace yel {

// How many bytes a and b have in common, counting on from `from` (already known equal) up to `max`.
inline uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t max) {
  uint32_t len = from;
  while (len + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) return len + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
    len += 8;
  }
  while (len < max && a[len] == b[len]) ++len;
  return len;
}

struct LzMatch {
  uint32_t length;
  uint32_t distance;
};

class BinaryTreeFinder {
 public:
  // Matches found per position: at most this many (each longer than the one before).
  static constexpr uint32_t maxMatches = 64;

  BinaryTreeFinder(uint32_t hashBits, uint32_t depth);

  void reset();
  // Inserts position p (4 bytes at least must follow it; `limit` bytes are compared at most) and
  // stores in `out` the matches it passes, shortest first, each longer than the one before and
  // of 4 bytes at least, with its distance (below the window size). Returns their count. Every
  // reported match is checked against the bytes, so a tree that an earlier, shorter `limit` left
  // slightly out of order can cost a match but never report a wrong one.
  uint32_t findAndInsert(const uint8_t* buf, uint32_t p, uint32_t limit, LzMatch* out);
  // Inserts position p without reporting.
  void insert(const uint8_t* buf, uint32_t p, uint32_t limit);
  // The buffer moved down by `by` bytes (a multiple of the window): positions below are gone.
  void slide(uint32_t by);

 private:
  uint32_t hashOf(const uint8_t* at) const;
  template <bool report>
  uint32_t walk(const uint8_t* buf, uint32_t p, uint32_t limit, LzMatch* out);

  std::vector<uint32_t> head_;  // hash -> position + 1 of the tree's root, 0: empty
  std::vector<uint32_t> tree_;  // 2 per slot: the smaller and the greater subtree (position + 1)
  uint32_t hashShift_;
  uint32_t depth_;
};

}  // namespace yel
