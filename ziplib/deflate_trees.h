// The Huffman side of the Deflate and Deflate64 encoders (deflate.cpp finds
// the matches): the format's length and distance code tables, code lengths
// built from symbol counts under a depth limit, canonical codes from lengths,
// and the runs in which a dynamic block's header sends its lengths.
#pragma once

#include <cstdint>

namespace ziplib {

constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLCodes = 286;  // literal/length codes used in dynamic trees
constexpr int kLFixed = 288;  // the fixed code has two more
constexpr int kBLCodes = 19;
constexpr int kMaxBits = 15;
constexpr int kMaxBLBits = 7;

constexpr std::uint8_t kExtraLBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kBaseLength[29] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                           12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 160, 192, 224, 0};
constexpr std::uint8_t kExtraDBits[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6, 6,
                                          7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint32_t kBaseDist[32] = {0,    1,    2,    3,     4,     6,     8,     12,
                                         16,   24,   32,   48,    64,    96,    128,   192,
                                         256,  384,  512,  768,   1024,  1536,  2048,  3072,
                                         4096, 6144, 8192, 12288, 16384, 24576, 32768, 49152};
constexpr std::uint8_t kExtraBLBits[kBLCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::uint8_t kBLOrder[kBLCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

// Code tables shared by both formats, built at the first use.  Inline, as
// the match coder reads them for every match.
struct CodeTables {
  std::uint8_t length_code[256];  // length - 3 -> code index 0..28 (Deflate)
  std::uint8_t dist_code[768];    // see d_code()
  std::uint16_t fixed_lcode[kLFixed];
  std::uint8_t fixed_llen[kLFixed];
  std::uint16_t fixed_dcode[32];
};
CodeTables make_code_tables();
inline const CodeTables& code_tables() {
  static const CodeTables t = make_code_tables();
  return t;
}

inline unsigned d_code(unsigned dist_minus_1) {
  return dist_minus_1 < 256 ? code_tables().dist_code[dist_minus_1]
                            : code_tables().dist_code[256 + (dist_minus_1 >> 7)];
}

// Huffman code lengths limited to max_bits, the usual heap construction with
// ties broken by depth so that flat trees are preferred.  Returns the largest
// code with a non-zero length; `freq` of unused codes stays untouched, but at
// least two codes always get a length (a lone code still costs one bit).
int build_lengths(const std::uint32_t* freq, int elems, int max_bits, std::uint8_t* len);

// Canonical codes from lengths, bit-reversed for LSB-first output.
void gen_codes(const std::uint8_t* len, int max_code, std::uint16_t* codes);

// Runs of code lengths as the dynamic block header sends them (codes 16, 17
// and 18 for repeats); calls emit(symbol, repeat_extra) for each code.
template <class Emit>
void walk_lengths(const std::uint8_t* len, int max_code, Emit&& emit) {
  int prevlen = -1;
  int nextlen = len[0];
  int count = 0;
  int max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; ++n) {
    int curlen = nextlen;
    nextlen = n + 1 <= max_code ? len[n + 1] : -1;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      while (count--) emit(curlen, 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        emit(curlen, 0);
        --count;
      }
      emit(16, count - 3);
    } else if (count <= 10) {
      emit(17, count - 3);
    } else {
      emit(18, count - 11);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) {
      max_count = 138, min_count = 3;
    } else if (curlen == nextlen) {
      max_count = 6, min_count = 3;
    } else {
      max_count = 7, min_count = 4;
    }
  }
}

}  // namespace ziplib
