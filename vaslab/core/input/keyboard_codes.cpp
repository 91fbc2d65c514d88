#include "vaslab/core/input/keyboard_codes.h"

namespace vaslab {
namespace {

bool is_special_key(int vk) {
  using namespace platform::vk;
  return vk == kBack || vk == kReturn || vk == 14 || vk == kEscape || (vk >= kPrior && vk <= kDown) ||
         vk == kInsert || vk == kDelete || vk == kF2 || vk == kF9 || vk == kF10;
}

}  // namespace

int key_bit(int vk) {
  using namespace platform::vk;
  switch (vk) {
    case kUp: return 1;
    case kDown: return 2;
    case kRight: return 4;
    case kLeft: return 8;
    case 107: return 16;  // numeric-pad plus
    case kPrior: return 32;
    case kNext: return 64;
    case kInsert: return 128;
    case kDelete: return 256;
    case kEscape: return 512;
    case kSpace: return 1024;
    case kHome: return 2048;
    case kEnd: return 4096;
    case kF9: return 8192;
    case kF10: return 16384;
    case kF1: return 32768;
    default: return 0;
  }
}

int keyboard_code(const platform::WindowMessage& m, bool typing) {
  int vk = m.key;
  if (vk == platform::vk::kReturn && m.ctrl) vk = 14;
  if (is_special_key(vk)) return vk + 256;
  if (typing) return 0;
  if (vk == platform::vk::kSpace || (vk >= '0' && vk <= '9')) return vk;
  if (vk >= 'A' && vk <= 'Z') return vk + 32;
  return 0;
}

}  // namespace vaslab
