#include "vaslab/core/input/remote_hold.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"

namespace vaslab {
namespace {

constexpr std::uint32_t kFastestRemoteFrameMs = 50;
constexpr std::uint32_t kSlowestRemoteFrameMs = 200;
// Lost in a row by a hand that moves, and the key still held.
constexpr std::uint32_t kRemoteFramesLost = 3;
// A tap lasts less: a key whose frames have gone on this long, and two
// periods, is held.
constexpr std::uint32_t kTapMs = 200;
// The repeat delay of a hold (ten ticks of 40 ms), in time.
constexpr std::uint32_t kRemoteRepeatAfterMs = 400;

struct RemoteHold {
  int byte = -1;  // the button remote byte of the key held; -1 none
  // When its first and its last frame were read (not when they were
  // made: frames read late after long work hold it from then on), the gap
  // between its last two, and the shortest period they showed (0: none yet).
  std::uint32_t first_at = 0, frame_at = 0, last_gap = 0, shortest = 0;
  // The remote's period as the last hold that showed one did; 0 unknown.
  std::uint32_t period = 0;
};

RemoteHold g_hold;

std::uint32_t period_or_slowest() { return g_hold.period != 0 ? g_hold.period : kSlowestRemoteFrameMs; }

// The longest silence after a frame of the key held that it is still held
// through.  A key held (one that acts once, or one that has stepped longer
// than a tap) bridges three lost frames and half a period more.  A
// stepping key not yet held is pressed anew after one and a half periods:
// two quick taps are two steps.  Until the remote has shown its period, a
// frame more than a slow remote's period after a single one is a new tap.
std::uint32_t longest_gap(bool stepping) {
  const std::uint32_t p = period_or_slowest();
  // Frames are read a little after they come: a quarter period spare.
  const bool held = g_hold.frame_at - g_hold.first_at + p / 4 >= std::max(2 * p, kTapMs);
  if (!stepping || held) return (2 * kRemoteFramesLost + 3) * p / 2;
  return g_hold.period != 0 ? 3 * p / 2 : kSlowestRemoteFrameMs + kSlowestRemoteFrameMs / 10;
}

// Two gaps in a row alike between frames of the key held tell the
// remote's period: the shortest such of the hold, as frames may be lost.
// One gap alone may be a key pressed twice, and frames read together (they
// waited at the port) tell nothing.
void note_gap(std::uint32_t gap) {
  if (gap < kFastestRemoteFrameMs) return;
  const std::uint32_t before = std::exchange(g_hold.last_gap, gap);
  if (std::max(gap, before) - std::min(gap, before) > std::max(gap, before) / 5) return;
  if (g_hold.shortest == 0 || gap < g_hold.shortest) g_hold.shortest = gap;
  g_hold.period = std::min(g_hold.shortest, kSlowestRemoteFrameMs);
}

}  // namespace

RemoteRead read_remote(int key, int byte, std::uint32_t now, bool stepping) {
  const std::uint32_t gap = platform::ticks_since(g_hold.frame_at, now);
  if (key < 0) {
    if (g_hold.byte < 0 || gap <= longest_gap(stepping)) return RemoteRead::kNothing;
    g_hold.byte = -1;
    return RemoteRead::kLetGo;
  }
  // Measured in time, not by passes: a key that does not step is held
  // until a pass has found its frames stopped, however late the next is
  // read (it waited at the port through long work).
  const bool bridged = !stepping || gap < kFastestRemoteFrameMs || gap <= longest_gap(stepping);
  if (key > 0 && byte >= 0 && byte == g_hold.byte && bridged) {
    note_gap(gap);
    g_hold.frame_at = now;
    return RemoteRead::kHeld;
  }
  g_hold.byte = -1;
  return RemoteRead::kPressed;
}

void remote_key_pressed(int byte, std::uint32_t now) {
  g_hold.byte = byte;
  g_hold.first_at = g_hold.frame_at = now;
  g_hold.last_gap = g_hold.shortest = 0;
}

// A cuff inflated or a list scrolled by a key held stops within about one
// period of its last frame (the hold's own, of a remote slower than the
// slowest too), and the little by which a frame is read late; a frame lost
// pauses it, no more.
bool remote_key_paused(std::uint32_t now) {
  const std::uint32_t p = g_hold.shortest != 0 ? g_hold.shortest
                          : g_hold.period != 0 ? g_hold.period
                                               : kSlowestRemoteFrameMs + kSlowestRemoteFrameMs / 10;
  return g_hold.byte >= 0 && platform::ticks_since(g_hold.frame_at, now) > p + std::max(p / 8, 15u);
}

bool remote_key_repeats(std::uint32_t now) {
  return g_hold.byte >= 0 && platform::ticks_since(g_hold.first_at, g_hold.frame_at) >= kRemoteRepeatAfterMs &&
         !remote_key_paused(now);
}

void reset_remote_hold() { g_hold = RemoteHold{}; }

}  // namespace vaslab
