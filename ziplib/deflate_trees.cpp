#include "ziplib/deflate_trees.h"

#include <algorithm>

namespace ziplib {
namespace {

unsigned reverse(unsigned code, int len) {
  unsigned r = 0;
  for (int i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

}  // namespace

CodeTables make_code_tables() {
  CodeTables t{};
  for (int code = 0; code < 28; ++code)
    for (int n = 0; n < (1 << kExtraLBits[code]); ++n) t.length_code[kBaseLength[code] + n] = code;
  for (int code = 0; code < 16; ++code)
    for (unsigned n = 0; n < (1u << kExtraDBits[code]); ++n) t.dist_code[kBaseDist[code] + n] = code;
  for (int code = 16; code < 32; ++code)
    for (unsigned n = 0; n < (1u << (kExtraDBits[code] - 7)); ++n)
      t.dist_code[256 + (kBaseDist[code] >> 7) + n] = code;
  for (int n = 0; n < kLFixed; ++n) t.fixed_llen[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
  gen_codes(t.fixed_llen, kLFixed - 1, t.fixed_lcode);
  for (int n = 0; n < 32; ++n) t.fixed_dcode[n] = static_cast<std::uint16_t>(reverse(n, 5));
  return t;
}

void gen_codes(const std::uint8_t* len, int max_code, std::uint16_t* codes) {
  unsigned count[kMaxBits + 1] = {};
  for (int n = 0; n <= max_code; ++n) count[len[n]]++;
  count[0] = 0;
  unsigned next[kMaxBits + 1];
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int n = 0; n <= max_code; ++n)
    codes[n] = len[n] ? static_cast<std::uint16_t>(reverse(next[len[n]]++, len[n])) : 0;
}

int build_lengths(const std::uint32_t* freq, int elems, int max_bits, std::uint8_t* len) {
  constexpr int kMaxNodes = 2 * kLFixed + 1;
  // A node's weight and depth as one key, weight above: one comparison of
  // keys orders by weight, then by depth.  The heap holds each node's key
  // beside it, so that sifting reads no other array.
  struct Item {
    std::uint64_t key;
    int node;
  };
  Item heap[kMaxNodes];
  int parent[kMaxNodes];
  int order[kMaxNodes];  // nodes in the order they left the heap, smallest first
  int heap_len = 0, order_len = 0, max_code = -1;

  auto key_of = [](std::uint64_t weight, unsigned depth) { return (weight << 8) | depth; };
  auto sift_down = [&](int k) {
    const Item v = heap[k];
    for (int j = 2 * k + 1; j < heap_len; j = 2 * k + 1) {
      if (j + 1 < heap_len && heap[j + 1].key <= heap[j].key) ++j;
      if (v.key <= heap[j].key) break;
      heap[k] = heap[j];
      k = j;
    }
    heap[k] = v;
  };
  auto push = [&](Item item) {
    int k = heap_len++;
    while (k > 0) {
      int p = (k - 1) / 2;
      if (item.key > heap[p].key) break;
      heap[k] = heap[p];
      k = p;
    }
    heap[k] = item;
  };
  auto pop = [&]() {
    const Item top = heap[0];
    heap[0] = heap[--heap_len];
    if (heap_len) sift_down(0);
    return top;
  };

  for (int n = 0; n < elems; ++n) {
    len[n] = 0;
    if (freq[n]) {
      push({key_of(freq[n], 0), n});
      max_code = n;
    }
  }
  while (heap_len < 2) {
    int node = max_code < 2 ? ++max_code : 0;
    push({key_of(1, 0), node});
  }
  int next = elems;
  while (heap_len > 1) {
    const Item a = pop();
    const Item b = pop();
    order[order_len++] = a.node;
    order[order_len++] = b.node;
    const unsigned depth = std::max(static_cast<unsigned>(a.key & 0xFF), static_cast<unsigned>(b.key & 0xFF)) + 1;
    parent[a.node] = parent[b.node] = next;
    push({key_of((a.key >> 8) + (b.key >> 8), depth & 0xFF), next++});
  }
  int root = pop().node;

  // Depths from the root down (nodes were created in increasing order).
  std::uint8_t bits_of[kMaxNodes];
  bits_of[root] = 0;
  unsigned count[kMaxBits + 2] = {};
  int overflow = 0;
  for (int i = order_len - 1; i >= 0; --i) {
    int n = order[i];
    // Clamping counts inner nodes too: a subtree of k leaves below the limit
    // needs k-1 moves, which the count of its leaves alone would not give.
    int bits = bits_of[parent[n]] + 1;
    if (bits > max_bits) {
      bits = max_bits;
      ++overflow;
    }
    bits_of[n] = static_cast<std::uint8_t>(bits);
    if (n < elems) {
      count[bits]++;
      len[n] = static_cast<std::uint8_t>(bits);
    }
  }
  if (overflow) {
    // Move leaves up from the deepest level until the counts form a code,
    // then give the longest lengths to the least frequent leaves.
    do {
      int bits = max_bits - 1;
      while (count[bits] == 0) --bits;
      count[bits]--;
      count[bits + 1] += 2;
      count[max_bits]--;
      overflow -= 2;
    } while (overflow > 0);
    int h = 0;
    for (int bits = max_bits; bits != 0; --bits) {
      for (unsigned n = count[bits]; n != 0;) {
        int m = order[h++];
        if (m >= elems) continue;
        len[m] = static_cast<std::uint8_t>(bits);
        --n;
      }
    }
  }
  return max_code;
}


}  // namespace ziplib
