// See header.
#include "pack/huffman_builder.h"

#include <algorithm>
#include <vector>

namespace yel {

void buildCodeLengths(const uint32_t* freqs, uint32_t count, uint32_t maxLength, uint8_t* lengths) {
  struct Node {
    uint64_t weight;
    int32_t left, right;  // children, -1 for a leaf
    int32_t symbol;
  };
  std::vector<Node> nodes;
  nodes.reserve(2 * count);
  for (uint32_t i = 0; i < count; ++i) {
    lengths[i] = 0;
    if (freqs[i] != 0) nodes.push_back({freqs[i], -1, -1, static_cast<int32_t>(i)});
  }
  if (nodes.empty()) return;
  if (nodes.size() == 1) {
    lengths[nodes[0].symbol] = 1;
    return;
  }
  // Two-queue Huffman: sorted leaves, and internal nodes that come out in increasing weight.
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
  });
  size_t leaves = nodes.size();
  size_t nextLeaf = 0, nextInner = leaves;
  auto takeSmallest = [&]() -> int32_t {
    if (nextLeaf < leaves &&
        (nextInner >= nodes.size() || nodes[nextLeaf].weight <= nodes[nextInner].weight)) {
      return static_cast<int32_t>(nextLeaf++);
    }
    return static_cast<int32_t>(nextInner++);
  };
  for (size_t merges = 0; merges + 1 < leaves; ++merges) {
    int32_t a = takeSmallest();
    int32_t b = takeSmallest();
    nodes.push_back({nodes[a].weight + nodes[b].weight, a, b, -1});
  }
  // Depths from the root (the last node) down; children always have smaller indices.
  std::vector<uint32_t> depth(nodes.size(), 0);
  for (size_t i = nodes.size(); i-- > leaves;) {
    depth[nodes[i].left] = depth[i] + 1;
    depth[nodes[i].right] = depth[i] + 1;
  }
  bool tooLong = false;
  for (size_t i = 0; i < leaves; ++i) {
    uint32_t d = depth[i];
    if (d > maxLength) {
      d = maxLength;
      tooLong = true;
    }
    lengths[nodes[i].symbol] = static_cast<uint8_t>(d);
  }
  if (!tooLong) return;

  // Kraft sum in units of 2^-maxLength; it must not exceed 2^maxLength.
  const uint64_t full = uint64_t{1} << maxLength;
  auto kraft = [&]() {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (lengths[i]) sum += uint64_t{1} << (maxLength - lengths[i]);
    return sum;
  };
  uint64_t sum = kraft();
  // Leaves are sorted by increasing weight: lengthen the lightest codes below the limit first,
  // preferring the longest ones (each step pays back the least code space, so it overshoots least).
  while (sum > full) {
    int32_t best = -1;
    for (size_t i = 0; i < leaves; ++i) {
      uint32_t s = static_cast<uint32_t>(nodes[i].symbol);
      if (lengths[s] < maxLength && (best < 0 || lengths[s] > lengths[best])) best = static_cast<int32_t>(s);
    }
    sum -= uint64_t{1} << (maxLength - lengths[best] - 1);
    lengths[best]++;
  }
  // Spend code space left over by shortening the heaviest codes where it fits.
  for (size_t i = leaves; i-- > 0;) {
    uint32_t s = static_cast<uint32_t>(nodes[i].symbol);
    while (lengths[s] > 1 && sum + (uint64_t{1} << (maxLength - lengths[s])) <= full) {
      sum += uint64_t{1} << (maxLength - lengths[s]);
      lengths[s]--;
    }
  }
}

void buildCanonicalCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
  uint32_t lenCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) lenCount[lengths[i] & 15]++;
  lenCount[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (uint32_t n = 1; n < 16; ++n) {
    code = (code + lenCount[n - 1]) << 1;
    next[n] = code;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = lengths[i] & 15;
    codes[i] = len ? static_cast<uint16_t>(next[len]++) : 0;
  }
}

}  // namespace yel
