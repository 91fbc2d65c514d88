#include "vaslab/core/input/event_wait.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/clock.h"
#include "vaslab/core/input/instrument_inputs.h"
#include "vaslab/core/input/keyboard_codes.h"
#include "vaslab/core/input/remote_hold.h"
#include "vaslab/core/input/system_utils.h"
#include "vaslab/core/input/touch_remote.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/core/toolkit/screen.h"

namespace vaslab {
namespace {

enum PressState { kIdle = 0, kKeyboardHold = 1, kMouseHold = 2, kRemoteHold = 3, kPanelHold = 4, kTouchHold = 5 };

// Where a press came: a point of the screen (the mouse and the touch panel
// alike), or a key of the keyboard, the remote or the front panel.
struct PressPlace {
  enum Kind { kNowhere, kPoint, kKeyboard, kRemote, kPanel } kind = kNowhere;
  int x = 0, y = 0;  // kPoint
  int key = 0;       // the others
  // A touch: where it lay on the panel's glass, which a new calibration
  // does not move.
  bool on_glass = false;
  std::int16_t gx = 0, gy = 0;

  static PressPlace point(int x, int y) { return {kPoint, x, y, 0}; }
  static PressPlace of_key(Kind k, int key) { return {k, 0, 0, key}; }
};

// What the guard makes of a press.
enum class Guarded { kNo, kNear, kTooSoon };

constexpr int kRepeatDelayTicks = 10;
// While no source needs polling (kPollingWaitMs), an idle pass waits for
// input, the next waking window timer (the stopwatch's quarter second) or
// the next tick timer, but never longer than the longest quiet wait.  A
// live study waits on its descriptors at most the longest idle wait.
constexpr std::uint32_t kLongestIdleWaitMs = 50;
constexpr std::uint32_t kLongestQuietWaitMs = 1000;
// More than a name and an ID typed ahead of their screen.
constexpr std::size_t kMostTypedAhead = 80;
// Keys and clicks that came while no wait was taking input: a hurried
// person's few, not a stuck key's.
constexpr std::size_t kMostDeferred = 64;

// What must hold between the fields, asserted on entry to every operation
// in debug and test builds:
//  1. `press` is one of PressState; `mode` one of the button modes.
//  2. A hold is on exactly when `press` is not kIdle: then `held` indexes an
//     entry of `held_table` before its end entry (the table may have been
//     replaced since, so the held button is found in the one it came from);
//     else `held` is -1, `held_table` null and the hold not `mute`.
//  3. The repeat counters never go below zero; the delay starts at
//     kRepeatDelayTicks and only counts down.
//  4. `acted` and `guard` are each nowhere, or a point of the screen or
//     one key.
//  5. A pending typed character is a printable one; what is kept for later
//     (`typed_ahead`, `deferred`) stays within its bound.
struct EventState {
  [[maybe_unused]] bool check_invariants() const;

  const ButtonRecord* table = nullptr;
  // The buttons of `table` named repeating by the wait that gave it.
  Repeating repeating;
  int pending = kNoEvent;
  int held = -1;
  const ButtonRecord* held_table = nullptr;  // the table `held` indexes
  int press = kIdle;
  // The hold gives nothing, repeat or release: a press dropped as a double
  // tap's second half, or a hold begun before the screen changed.
  bool mute = false;
  int repeat_ticks = 0;
  int repeat_delay = 0;
  // The entry of `resume_table` that goes on only while held (Inflate),
  // let go as the remote key holding it paused: the key's frames, while it
  // is still held, press it again.  -1 none.
  int resume = -1;
  const ButtonRecord* resume_table = nullptr;
  int mode = kModeRepeat;
  bool capture_mode = false;
  bool capture_pending = false;
  bool window_active = true;
  bool live = true;
  bool ignore_next_click = false;
  // A letter, digit or space key that pressed a button outside typing mode
  // also sends its character; that character is dropped, or the screen the
  // button opens would take it as typed.  So is the character of a key
  // that is dropped.
  bool drop_next_char = false;
  int pointer = 0;
  // Short passes were asked for, by the screen of `short_table`: the
  // first table waited on since (a screen shown from it meanwhile, a box
  // or a module's, waits as any other).
  bool short_passes = false;
  const ButtonRecord* short_table = nullptr;

  // The screen now waited on: its table, a count that moves on with each
  // new screen, when it was shown, and the passes made on it.
  const ButtonRecord* shown_table = nullptr;
  unsigned screen = 0;
  std::uint32_t shown_at = 0;
  unsigned passes_on_screen = 0;
  // Since when the screen has been taking input without the program being
  // busy: presses made before do nothing.  When the last pass ended, and
  // whether the window was pumped outside a pass since (long work).
  std::uint32_t taking_since = 0;
  std::uint32_t looked_until = 0;
  bool worked = false;
  // From when a person can have seen the screen: kSeesScreenMs after it
  // was shown, or came back once long work (the window pumped outside a
  // wait) ended; and whether such work was done since the last pass.
  std::uint32_t seen_from = 0;
  bool long_work = false;
  // When the front panel was last scanned.
  std::uint32_t panel_scanned_at = 0;
  // The touch on the panel, pressing no button, is refused (touch_refused()).
  bool touch_refused = false;
  // The last press that acted on a button that does not repeat, and the
  // last press dropped since as its double tap's second half or as made
  // while the program was busy: where, and when each was made.
  PressPlace acted;
  std::uint32_t acted_at = 0;
  PressPlace guard;
  std::uint32_t guard_at = 0;
  // The last two presses that acted, on whatever button, and the screens
  // they acted on.
  struct Taken {
    PressPlace place;
    std::uint32_t at = 0;
    unsigned screen = 0;
  } taken, taken_before;
  // The keyboard key down last and not yet up, the screen it went down on,
  // and whether its auto-repeats count there.
  int key_down = 0;
  unsigned key_screen = 0;
  bool key_repeats = false;
  // Characters typed after a press was acted on and before the screen it
  // leads to asks for typing (the patient's name typed at once after the
  // study's row is tapped), and the keyboard codes of Returns and
  // Backspaces after them: that screen takes them first, in order.
  bool typing_ahead = false;
  std::deque<int> typed_ahead;
  bool replay_typed = false;
  // The text field now waited on, or one before it in its form, took a
  // character: Return and Backspace typed after it go with the characters.
  bool typed_for_field = false;
  // The screen those characters are for: the first shown after the press
  // that took input.
  unsigned ahead_screen = ~0u;
  // When the last key went down: the time of the character it types.
  std::uint32_t key_made_at = 0;
  // The wait is a prompt, no text field: it takes no character kept from
  // before it was shown.
  bool prompt = false;
  // The pending code is a character typed on the keyboard.
  bool pending_typed = false;
  // Keys and clicks that came while no wait was taking input (long work
  // pumping the window, a screen giving way to the next): the next wait
  // takes them, against its own table.
  std::deque<platform::WindowMessage> deferred;
  bool taking_input = false;
};

EventState g_ev;

bool EventState::check_invariants() const {
  if (press < kIdle || press > kTouchHold) return false;
  if (mode != kModeTyping && mode != kModeRepeat && mode != kModeCapture) return false;
  if ((press == kIdle) != (held < 0) || (held < 0) != (held_table == nullptr)) return false;
  if (held < -1 || (mute && press == kIdle)) return false;
  for (int i = 0; i < held; ++i)
    if (is_table_end(held_table[i])) return false;
  if (held >= 0 && is_table_end(held_table[held])) return false;
  if (pending_typed && (pending < 32 || pending > 126)) return false;
  if (typed_ahead.size() > kMostTypedAhead || deferred.size() > kMostDeferred) return false;
  return repeat_ticks >= 0 && repeat_delay >= 0 && repeat_delay <= kRepeatDelayTicks;
}

bool caps_lock_on() { return (peek_keyboard_flags(0, kKeyboardFlagsAddress) & 0x40) != 0; }

int letter_rule(int code) {
  if (code >= 'A' && code <= 'Z' && !caps_lock_on()) return code + 32;
  return code;
}

int low_byte_letter_rule(int code) {
  const int low = code & 0xFF;
  if (low >= 'A' && low <= 'Z' && !caps_lock_on()) return code + 32;
  return code;
}

// --- Table walks: each stops at its own sentinel and never past the end entry.

// A prompt's first button is pressed by any point, key or remote key.
bool any_key_answers() { return g_ev.prompt && g_ev.table && !is_table_end(g_ev.table[0]); }

int hit_test(int x, int y) {
  if (any_key_answers()) return 0;
  if (!g_ev.table) return -1;
  for (int i = 0; !is_table_end(g_ev.table[i]); ++i) {
    const ButtonRecord& b = g_ev.table[i];
    if (b.state != 0 && x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2) return i;
  }
  return -1;
}

int find_remote(int byte) {
  if (any_key_answers()) return 0;
  if (!g_ev.table) return -1;
  for (int i = 0; !is_table_end(g_ev.table[i]) && g_ev.table[i].remote_key != 255; ++i)
    if (g_ev.table[i].remote_key == byte) return i;
  return -1;
}

int find_keyboard(int code) {
  if (any_key_answers()) return 0;
  if (!g_ev.table) return -1;
  for (int i = 0; !is_table_end(g_ev.table[i]) && g_ev.table[i].keyboard_code != 0; ++i)
    if (g_ev.table[i].keyboard_code == code) return i;
  return -1;
}

const ButtonRecord& held_button() { return g_ev.held_table[g_ev.held]; }

void start_hold(int index, int press_state) {
  g_ev.held = index;
  g_ev.held_table = g_ev.table;
  g_ev.repeat_delay = kRepeatDelayTicks;
  g_ev.repeat_ticks = 0;
  g_ev.press = press_state;
  g_ev.mute = false;
}

void release_hold(bool redraw) {
  if (!g_ev.mute) {
    if (redraw) draw_button_normal(held_button());
    g_ev.pending = -held_button().button_code;
  }
  g_ev.mute = false;
  g_ev.held = -1;
  g_ev.held_table = nullptr;
  g_ev.press = kIdle;
}

// One repeat tick of a hold; true when it produced the repeat.
bool repeat_step() {
  if (g_ev.repeat_ticks <= 0) return false;
  --g_ev.repeat_ticks;
  if (g_ev.repeat_delay != 0) {
    --g_ev.repeat_delay;
    return false;
  }
  return true;
}

// The hold repeats: its button is named repeating and the screen is the
// one it began on.
bool hold_repeats() { return !g_ev.mute && g_ev.repeating.repeats_held(held_button().button_code); }

// --- Double taps, new screens and typing ahead ---------------------------------

bool later_or_same(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

// A press made at `at` was made on the screen now waited on, while it was
// taking input, once a person could have seen it.
bool made_on_screen(std::uint32_t at) {
  return later_or_same(at, g_ev.taking_since) && later_or_same(at, g_ev.seen_from);
}

// A press made at `at` is within `ms` of the press at `from`, made at `from_at`.
bool within(const PressPlace& from, std::uint32_t from_at, std::uint32_t at, std::uint32_t ms) {
  return from.kind != PressPlace::kNowhere && later_or_same(at, from_at) && at - from_at < ms;
}

InputSources& sources();

// `p` is the place `a` again: the same key, or a point within a finger's
// second tap of it.  Two touches are compared where they lay on the glass,
// both mapped by the calibration now in force: a calibration that took
// effect between them (the one the first touch saved) does not part them.
bool near(const PressPlace& a, const PressPlace& p) {
  if (a.kind != p.kind || a.kind == PressPlace::kNowhere) return false;
  if (a.kind != PressPlace::kPoint) return a.key == p.key;
  int ax = a.x, ay = a.y, px = p.x, py = p.y;
  if (a.on_glass && p.on_glass) {
    std::int16_t x = 0, y = 0;
    sources().glass_on_screen(a.gx, a.gy, x, y);
    ax = x;
    ay = y;
    sources().glass_on_screen(p.gx, p.gy, x, y);
    px = x;
    py = y;
  }
  const int dx = px - ax, dy = py - ay;
  return dx * dx + dy * dy <= kDoubleTapReach * kDoubleTapReach;
}

// What the guard makes of a press at `place` made at `at`: the second half
// of a double tap near the press that acted (or one dropped since), or a
// press elsewhere too soon after the one that acted.
Guarded guarded(const PressPlace& place, std::uint32_t at) {
  if ((near(g_ev.acted, place) && within(g_ev.acted, g_ev.acted_at, at, kDoubleTapMs)) ||
      (near(g_ev.guard, place) && within(g_ev.guard, g_ev.guard_at, at, kDoubleTapMs)))
    return Guarded::kNear;
  const bool points = g_ev.acted.kind == PressPlace::kPoint && place.kind == PressPlace::kPoint;
  if (points && within(g_ev.acted, g_ev.acted_at, at, kFarTapMs)) return Guarded::kTooSoon;
  return Guarded::kNo;
}

// A press at `place`, made at `at`, of entry `i`: true when it is dropped,
// made before the screen was taking input or in the guard.  One that acts
// guards its place unless its button repeats; the second half of a double
// tap, or one made while the program was busy, guards its own place again,
// so a place hammered acts once.
bool press_dropped(int i, const PressPlace& place, std::uint32_t at) {
  const Guarded g = guarded(place, at);
  const bool stale = !made_on_screen(at);
  if (stale || g != Guarded::kNo) {
    if (stale || g == Guarded::kNear) {
      g_ev.guard = place;
      g_ev.guard_at = at;
    }
    return true;
  }
  // A key of the keyboard is let go before it is pressed again (its own
  // repeats are told apart): each press of it is meant, and guards nothing.
  const bool guards = !g_ev.repeating.has(g_ev.table[i].button_code) && place.kind != PressPlace::kKeyboard;
  g_ev.acted = guards ? place : PressPlace{};
  g_ev.acted_at = at;
  g_ev.guard = PressPlace{};
  g_ev.taken_before = std::exchange(g_ev.taken, EventState::Taken{place, at, g_ev.screen});
  return false;
}

// A dropped press of entry `i` is still held, mute, until it is let go.
void hold_dropped(int i, int press_state) {
  start_hold(i, press_state);
  g_ev.mute = true;
}

// A new screen; or, not `seen_anew`, the next field of a form the
// operator has seen.
void begin_new_screen(bool seen_anew = true) {
  g_ev.shown_table = g_ev.table;
  if (seen_anew) {
    g_ev.taking_since = g_ev.shown_at = platform::tick_ms();
    g_ev.seen_from = g_ev.shown_at + kSeesScreenMs;
    g_ev.typed_for_field = false;
  }
  // Characters typed after a press are for the first screen that then
  // takes input: the one shown now, unless one is shown after it before
  // it made a pass (a screen announced, then its wait's own table).
  const bool ahead = g_ev.typing_ahead || (g_ev.ahead_screen == g_ev.screen && g_ev.passes_on_screen == 0);
  ++g_ev.screen;
  g_ev.passes_on_screen = 0;
  if (ahead) g_ev.ahead_screen = g_ev.screen;
  if (g_ev.press != kIdle) g_ev.mute = true;
  g_ev.resume = -1;
  // A press taken against the screen before is not this one's; a character
  // typed is kept for it.
  if (g_ev.pending != kNoEvent && g_ev.pending_typed && g_ev.typing_ahead) g_ev.typed_ahead.push_front(g_ev.pending);
  g_ev.pending = kNoEvent;
  g_ev.pending_typed = false;
  if (g_ev.typing_ahead) {
    g_ev.typing_ahead = false;
    g_ev.replay_typed = !g_ev.typed_ahead.empty();
  } else if (!g_ev.replay_typed) {
    g_ev.typed_ahead.clear();
  }
}

// The first pass of a new screen hands it what was typed ahead, one
// character a pass, before anything typed since; a screen that takes no
// typing gets none of it.  True when a character was handed over.
bool hand_over_typed_ahead() {
  if (!g_ev.replay_typed) return false;
  if (g_ev.mode != kModeTyping || g_ev.prompt || g_ev.typed_ahead.empty()) {
    g_ev.replay_typed = false;
    g_ev.typed_ahead.clear();
    return false;
  }
  if (g_ev.pending != kNoEvent || g_ev.press != kIdle) return false;
  const int next = g_ev.typed_ahead.front();
  g_ev.typed_ahead.pop_front();
  if (next < 256) {
    g_ev.pending = next;
    g_ev.pending_typed = g_ev.typed_for_field = true;
  } else if (const int i = find_keyboard(next); i >= 0) {
    g_ev.pending = g_ev.table[i].button_code;  // a key typed after the characters
  }
  return true;
}

void note_table() {
  if (g_ev.table != g_ev.shown_table) begin_new_screen();
}

// A character made at `at` in typing mode is taken: typed while the wait
// was taking input, or kept from while the program was busy for the text
// field it was typed at (shown by then), or typed ahead of it after the
// press that brought it.  A prompt takes none kept.
bool character_taken(std::uint32_t at) {
  if (made_on_screen(at)) return true;
  if (g_ev.prompt) return false;
  return later_or_same(at, g_ev.shown_at) || g_ev.screen == g_ev.ahead_screen;
}

// The time an input gave, or `seen` when it cannot tell.
std::uint32_t made_or(std::uint32_t given, std::uint32_t seen) { return given != 0 ? given : seen; }

// --- Input sources -----------------------------------------------------------

InputSources* g_sources = &instrument_inputs();

InputSources& sources() { return *g_sources; }

// A live study, and the main menu while it connects the module, take each
// module byte and each input as soon as it comes: they wait on the sources'
// descriptors and the window, with the next timer as the time-out.  False
// (at once) where a source offers nothing to wait on.
bool wait_on_sources() {
  std::vector<int> fds;
  std::uint32_t max_ms = kLongestIdleWaitMs;
  if (!g_sources->wait_descriptors(fds, max_ms)) return false;
  platform::wait_for_input(until_next_tick_timer(max_ms), fds);
  return true;
}

// The front panel's key, with when it was scanned before: a key first
// seen now went down after that.
int scan_front_panel(std::uint32_t now, std::uint32_t& made) {
  const std::uint32_t before = g_ev.panel_scanned_at;
  g_ev.panel_scanned_at = now;
  const int key = g_sources->front_panel_key();
  made = made_or(g_sources->panel_made_at(), before != 0 ? before + 1 : now);
  return key;
}

void idle_step() {
  if (!g_ev.window_active) return;
  const std::uint32_t now = platform::tick_ms();
  std::int16_t tx = 0, ty = 0;
  const bool touched = g_sources->touch_position(tx, ty) != 0;
  g_ev.touch_refused = false;
  if (touched) {
    PressPlace place = PressPlace::point(tx, ty);
    place.on_glass = g_sources->touch_glass(place.gx, place.gy);
    const std::uint32_t made = made_or(g_sources->touch_made_at(), now);
    if (const int i = hit_test(tx, ty); i >= 0) {
      g_ev.pointer = (ty << 16) | (tx & 0xFFFF);
      if (press_dropped(i, place, made)) {
        hold_dropped(i, kTouchHold);
        return;
      }
      start_hold(i, kTouchHold);
      draw_button_pressed(g_ev.table[i]);
      const int code = g_ev.table[i].button_code;
      g_ev.pending = g_ev.mode == kModeTyping ? low_byte_letter_rule(code) : code;
      return;
    }
    g_ev.touch_refused = !made_on_screen(made) || guarded(place, made) != Guarded::kNo;
  }
  const int k = g_sources->remote_key();
  const int v = remote_key_value(k);
  // A frame of a key still held after its button was let go is the same
  // press: it presses nothing, but a button paused goes on.
  const RemoteRead r = read_remote(k, v < 0 ? -1 : v & 0xFF, now, false);
  if (r == RemoteRead::kHeld && g_ev.resume >= 0 && g_ev.resume_table == g_ev.table) {
    start_hold(std::exchange(g_ev.resume, -1), kRemoteHold);
    g_ev.pending = held_button().button_code;
    return;
  }
  if (r != RemoteRead::kNothing) g_ev.resume = -1;
  if (r == RemoteRead::kPressed && k > 0 && v >= 0) {
    if (const int i = find_remote(v & 0xFF); i >= 0) {
      // The press counts from when its frame was made; its hold, from when
      // the frame was read, as each frame after it.  A frame that waited at
      // the port through long work is a press made while busy, held, mute,
      // for as long as its frames go on.
      remote_key_pressed(v & 0xFF, now);
      if (press_dropped(i, PressPlace::of_key(PressPlace::kRemote, k), made_or(g_sources->remote_made_at(), now))) {
        hold_dropped(i, kRemoteHold);
        return;
      }
      start_hold(i, kRemoteHold);
      g_ev.pending = g_ev.table[i].button_code;
      return;
    }
  }
  std::uint32_t made = now;
  const int panel = scan_front_panel(now, made);
  if (panel >= 0) {
    if (const int i = find_remote(panel & 0xFF); i >= 0) {
      if (press_dropped(i, PressPlace::of_key(PressPlace::kPanel, panel), made)) {
        hold_dropped(i, kPanelHold);
        return;
      }
      start_hold(i, kPanelHold);
      g_ev.pending = g_ev.table[i].button_code;
      return;
    }
  }
  if (!touched && k == -1 && panel < 0) clear_beep_latch();
}

void pointer_hold_step(bool touch) {
  if (!repeat_step() || !hold_repeats()) return;
  const int code = held_button().button_code;
  if (g_ev.mode != kModeTyping)
    g_ev.pending = code + kRepeatBit;
  else if (touch || g_ev.press == kMouseHold)
    g_ev.pending = letter_rule(code);
  else
    g_ev.pending = code;
}

// A remote key that acts once, or a mute hold of one that does not step,
// is let go at once: its frames after are the same press (read_remote()).
// One that repeats on the screen it went down on is held while its frames
// come; a stepping key so even when its press was dropped, or its frames
// would bridge a slow operator's taps as one key held and none would step.
void remote_hold_step() {
  const bool here = g_ev.held_table == g_ev.table;
  const bool stepping = here && g_ev.repeating.has(held_button().button_code);
  if (!stepping && (!hold_repeats() || !here)) {
    release_hold(false);
    return;
  }
  const int k = g_sources->remote_key();
  const int v = remote_key_value(k);
  const std::uint32_t now = platform::tick_ms();
  switch (read_remote(k, v < 0 ? -1 : v & 0xFF, now, stepping)) {
    case RemoteRead::kNothing:
      // One that goes on only while held (Inflate) stops as the key pauses.
      if (stepping || !remote_key_paused(now)) break;
      g_ev.resume = g_ev.held;
      g_ev.resume_table = g_ev.held_table;
      release_hold(false);
      return;
    case RemoteRead::kHeld: break;
    case RemoteRead::kLetGo: release_hold(false); return;
    case RemoteRead::kPressed:
      // Another key, or this one pressed anew, takes over in the next pass;
      // a key of no button, or a zero byte, ends the hold.
      if (k > 0 && v >= 0) g_sources->push_back_remote_key(k);
      release_hold(false);
      return;
  }
  if (hold_repeats() && repeat_step() && remote_key_repeats(now))
    g_ev.pending = held_button().button_code + kRepeatBit;
}

void panel_hold_step() {
  std::uint32_t made = 0;
  if (scan_front_panel(platform::tick_ms(), made) < 0) {
    release_hold(false);
    return;
  }
  if (repeat_step() && hold_repeats()) g_ev.pending = held_button().button_code + kRepeatBit;
}

bool passes_short() { return g_ev.short_passes && g_ev.short_table == g_ev.table; }

void pass() {
  flush_dirty();
  if (hand_over_typed_ahead()) return;
  const int pending_before = g_ev.pending;
  const int press_before = g_ev.press;
  // At most one message that changes the event state is taken per pass, so
  // no press is lost between two passes: those that came while no wait was
  // taking input first, then the window's.
  const auto unchanged = [&] { return g_ev.pending == pending_before && g_ev.press == press_before; };
  const bool was_taking = g_ev.taking_input;
  g_ev.taking_input = true;
  while (!g_ev.deferred.empty() && unchanged()) {
    const platform::WindowMessage m = g_ev.deferred.front();
    g_ev.deferred.pop_front();
    if (m.msg == platform::Msg::kLeftDown || m.msg == platform::Msg::kLeftUp)
      mouse_input(m);
    else
      keyboard_input(m);
  }
  if (unchanged() && !platform::pump_messages(unchanged)) g_ev.live = false;
  g_ev.taking_input = was_taking;
  if (!g_ev.live) return;

  if (!g_ev.window_active) {
    if (g_ev.capture_mode)
      g_ev.capture_pending = true;
    else
      platform::sleep_ms(5);
  } else if (g_ev.press == kIdle && g_ev.capture_mode) {
    wait_on_sources();  // a live study looks again at once when it cannot wait
  } else if (g_ev.press == kIdle && passes_short() && wait_on_sources()) {
    // Woken by the module, a press or the connection's time-out.
  } else if (g_ev.press == kIdle) {
    // Idle: sleep until input comes or a timer is due, instead of waking a
    // thousand times a second, or twenty.
    platform::wait_for_input(passes_short() || g_sources->needs_polling()
                                 ? kPollingWaitMs
                                 : until_next_tick_timer(kLongestQuietWaitMs));
  }
  if (g_ev.pending != kNoEvent) return;

  switch (g_ev.press) {
    case kIdle: idle_step(); break;
    case kKeyboardHold:
    case kMouseHold: pointer_hold_step(false); break;
    case kTouchHold: {
      // The pointer follows the pen while it is down and is forgotten when
      // it lifts, as for the mouse.
      std::int16_t x = 0, y = 0;
      if (g_sources->touch_position(x, y) == 0) {
        g_ev.pointer = 0;
        release_hold(true);
      } else {
        g_ev.pointer = (y << 16) | (x & 0xFFFF);
        pointer_hold_step(true);
      }
      break;
    }
    case kRemoteHold: remote_hold_step(); break;
    case kPanelHold: panel_hold_step(); break;
    default: break;
  }
}

void full_pass() {
  if (!g_ev.live || !main_window_exists()) return;
  note_table();
  if (g_ev.short_passes && !g_ev.short_table) g_ev.short_table = g_ev.table;
  // The program was busy since the last pass: what was pressed meanwhile
  // was pressed on no screen that could take it.  A screen that works
  // between its passes (the main menu waiting for the module's answer)
  // shows itself meanwhile.
  const std::uint32_t now = platform::tick_ms();
  const bool not_looking = !passes_short() && platform::ticks_since(g_ev.looked_until, now) > kNotLookingMs;
  if (g_ev.worked || not_looking) g_ev.taking_since = now;
  if (g_ev.long_work) g_ev.seen_from = now + kSeesScreenMs;
  g_ev.worked = g_ev.long_work = false;
  pass();
  ++g_ev.passes_on_screen;
  g_ev.looked_until = platform::tick_ms();
}

int first_code_where(const ButtonRecord* table, bool (*pred)(const ButtonRecord&), int otherwise) {
  if (!table) return otherwise;
  for (int i = 0; table[i].x1 >= 0; ++i)
    if (pred(table[i])) return table[i].button_code;
  return otherwise;
}

bool is_escape_button(const ButtonRecord& b) { return b.keyboard_code == kEscapeKeyCode; }

bool is_capture_button(const ButtonRecord& b) {
  char text[kButtonLabelSize];
  button_label_text(b, text, sizeof text);
  return std::strcmp(text, "CAPTURE") == 0;
}

}  // namespace

void set_input_sources(InputSources* sources) { g_sources = sources ? sources : &instrument_inputs(); }

void reset_event_state() {
  g_ev = EventState{};
  reset_remote_hold();
}

void stop_event_loop() { g_ev.live = false; }
bool is_event_loop_live() { return g_ev.live; }
int pointer_position() { return g_ev.pointer; }
const ButtonRecord* current_button_table() { return g_ev.table; }
bool touch_or_mouse_held() { return g_ev.press == kMouseHold || g_ev.press == kTouchHold; }
bool touch_refused() { return g_ev.press == kTouchHold || g_ev.touch_refused; }
void add_repeat_tick() { ++g_ev.repeat_ticks; }

void set_button_mode_capture() {
  assert(g_ev.check_invariants());
  g_ev.mode = kModeCapture;
  g_ev.capture_mode = true;
}

void keep_passes_short(bool on) {
  g_ev.short_passes = on;
  g_ev.short_table = nullptr;
}

bool in_capture_mode() { return g_ev.capture_mode; }

void set_button_mode_repeat() {
  assert(g_ev.check_invariants());
  g_ev.mode = kModeRepeat;
  g_ev.capture_mode = false;
}

void poll_input_events(int full) {
  assert(g_ev.check_invariants());
  if (full) {
    full_pass();
    return;
  }
  g_ev.worked = g_ev.long_work = true;
  if (!platform::pump_messages()) g_ev.live = false;
  platform::sleep_ms(1);
}

int get_button_event(const ButtonRecord* table, const Repeating& repeating) {
  assert(g_ev.check_invariants());
  g_ev.table = table;
  g_ev.repeating = repeating;
  full_pass();
  // Taken before the spooler's step: a box the spooler shows waits for its
  // own answer and must not take, or answer with, a press of this screen.
  const int code = g_ev.pending;
  const bool typed = g_ev.pending_typed;
  g_ev.pending = kNoEvent;
  g_ev.pending_typed = false;
  // A step that drew or sent a page kept the program from looking for
  // input, however short the page: what was pressed meanwhile was pressed
  // while it was busy.  One that moved the queue on or waited on the print
  // server is not work, however long the machine took over it: EXIT while
  // the server keeps silent must count.
  if (g_sources->step_spooler()) g_ev.worked = true;
  tell_lost_input_links();
  g_ev.table = table;
  g_ev.repeating = repeating;
  // Without a window every screen leaves at once, as after the window
  // closed: by no press.
  if (!g_ev.live || !main_window_exists()) {
    g_ev.taken = {};
    return first_code_where(table, is_escape_button, 1);
  }
  if (g_ev.capture_pending) {
    g_ev.capture_pending = false;
    return first_code_where(table, is_capture_button, code);
  }
  // Button code 0 is a press too (CAPTURE, Proceed, Accept).  What is typed
  // from now until the screen it leads to is typed ahead of that screen.
  if (code >= 0 && (code & kRepeatBit) == 0 && !typed) {
    g_ev.typing_ahead = true;
    if (!g_ev.replay_typed) g_ev.typed_ahead.clear();
  }
  return code;
}

void new_screen_shown() {
  assert(g_ev.check_invariants());
  begin_new_screen();
}

void next_field_shown() {
  assert(g_ev.check_invariants());
  begin_new_screen(false);
}

std::uint32_t screen_shown_at() { return g_ev.taking_since; }

bool remote_pressed_again(std::uint32_t ms) {
  const EventState::Taken &before = g_ev.taken_before, &last = g_ev.taken;
  return last.place.kind == PressPlace::kRemote && before.place.kind == PressPlace::kRemote &&
         before.place.key == last.place.key && before.screen != last.screen &&
         platform::ticks_since(before.at, last.at) < ms;
}

bool is_repeating_button(const ButtonRecord& b) { return g_ev.repeating.has(b.button_code); }

void wait_button_release(const ButtonRecord* table) {
  assert(g_ev.check_invariants());
  if (table != g_ev.table) g_ev.repeating = Repeating{};
  g_ev.table = table;
  while (g_ev.press != kIdle && g_ev.live && main_window_exists()) {
    full_pass();
    g_ev.pending = kNoEvent;
    g_ev.pending_typed = false;
  }
}

// It takes no press of its own.  The window is pumped here outside a pass,
// so the screen that follows takes input only from its first pass on.
void drain_button_events(const ButtonRecord* table) {
  wait_button_release(table);
  g_ev.worked = true;
  if (g_ev.live && !platform::pump_messages()) g_ev.live = false;
}

namespace {

// Typing mode for one wait; the mode before it comes back after.
class TypingMode {
 public:
  TypingMode() { g_ev.mode = kModeTyping; }
  ~TypingMode() { g_ev.mode = saved_; }
  TypingMode(const TypingMode&) = delete;
  TypingMode& operator=(const TypingMode&) = delete;

 private:
  const int saved_ = g_ev.mode;
};

}  // namespace

int get_button_event_typing(const ButtonRecord* table, const Repeating& repeating) {
  const TypingMode typing;
  return get_button_event(table, repeating);
}

void wait_button_release_typing(const ButtonRecord* table) {
  const TypingMode typing;
  wait_button_release(table);
}

int get_button_event_prompt(const ButtonRecord* table) {
  const TypingMode typing;
  g_ev.prompt = true;
  const int code = get_button_event(table);
  g_ev.prompt = false;
  return code;
}

// --- The window procedure's side ---------------------------------------------

namespace {

// Keys and clicks are taken by a wait's pass, against its table; those
// that come while none is (long work pumping the window) wait for the next.
bool defer_unless_taking(const platform::WindowMessage& m) {
  if (g_ev.taking_input) return false;
  if (g_ev.deferred.size() < kMostDeferred) g_ev.deferred.push_back(m);
  return true;
}

// The key's auto-repeat: a press again where its repeats are meant, on the
// screen it went down on; else nothing, not even its character.
bool key_repeat_counts(const platform::WindowMessage& m) {
  return m.key == g_ev.key_down && g_ev.key_repeats && g_ev.key_screen == g_ev.screen;
}

}  // namespace

void keyboard_input(const platform::WindowMessage& m) {
  assert(g_ev.check_invariants());
  using platform::Msg;
  // Caps Lock presses no button: it turns at once, whoever is waiting.
  if (m.msg != Msg::kChar && m.key == platform::vk::kCapital) {
    if (m.msg == Msg::kKeyDown && !m.repeat) caps_lock_key_pressed();
    return;
  }
  if (defer_unless_taking(m)) return;

  if (m.msg == Msg::kChar) {
    if (g_ev.drop_next_char) {
      g_ev.drop_next_char = false;
      return;
    }
    if (m.key < 32 || m.key > 126) return;
    if (g_ev.mode == kModeTyping && g_ev.press == kIdle && !g_ev.replay_typed) {
      if (!character_taken(made_or(m.time, made_or(g_ev.key_made_at, platform::tick_ms())))) return;
      g_ev.pending = m.key;
      g_ev.pending_typed = g_ev.typed_for_field = true;
      // A character typed between two presses of a key: both are meant.
      g_ev.acted = g_ev.guard = PressPlace{};
    } else if ((g_ev.typing_ahead || g_ev.replay_typed) && g_ev.typed_ahead.size() < kMostTypedAhead) {
      // Typed while the screen changes: kept for the next, in order.
      g_ev.typed_ahead.push_back(m.key);
    }
    return;
  }

  if (m.msg == Msg::kKeyUp) {
    if (m.key == g_ev.key_down) g_ev.key_down = 0;
    if (g_ev.press == kKeyboardHold && g_ev.held >= 0) {
      const int code = g_ev.mode == kModeCapture ? key_bit(m.key) : keyboard_code(m, g_ev.mode == kModeTyping);
      if (code != 0 && code == held_button().keyboard_code) release_hold(false);
    }
    return;
  }

  if (m.msg != Msg::kKeyDown) return;
  g_ev.drop_next_char = false;
  const std::uint32_t at = made_or(m.time, platform::tick_ms());
  g_ev.key_made_at = at;
  // A repeat made while the program was busy is no press either.
  if (m.repeat && (!key_repeat_counts(m) || !made_on_screen(at))) {
    g_ev.drop_next_char = true;
    return;
  }
  if (!m.repeat) {
    g_ev.key_down = m.key;
    g_ev.key_screen = g_ev.screen;
    g_ev.key_repeats = false;
  }
  // Return and Backspace typed after characters kept for a text field go
  // with them, in order; after characters it took, they count from when
  // those would.
  const int typed_key =
      !m.ctrl && !m.alt && (m.key == platform::vk::kReturn || m.key == platform::vk::kBack) ? m.key + 256 : 0;
  if (typed_key && (g_ev.typing_ahead || g_ev.replay_typed) && !g_ev.typed_ahead.empty()) {
    if (g_ev.typed_ahead.size() < kMostTypedAhead) g_ev.typed_ahead.push_back(typed_key);
    return;
  }
  const bool typed = typed_key && g_ev.mode == kModeTyping && g_ev.typed_for_field && character_taken(at);
  if (g_ev.press != kIdle || !g_ev.table) return;
  const PressPlace place = PressPlace::of_key(PressPlace::kKeyboard, m.key);
  // The key presses entry `i` (a repeat that counts presses it again); the
  // code is pending, or the key is dropped with its character and repeats.
  const auto press_key = [&](int i) {
    if (!m.repeat && !typed && press_dropped(i, place, at)) {
      g_ev.drop_next_char = true;
      return false;
    }
    g_ev.pending = g_ev.table[i].button_code;
    g_ev.key_repeats = g_ev.mode != kModeCapture && g_ev.repeating.has(g_ev.table[i].button_code);
    return true;
  };
  if (m.alt) {
    // Alt+K, Alt+L and Alt+S in typing mode; other Alt keys do nothing.
    if (g_ev.mode == kModeTyping && (m.key == 'K' || m.key == 'L' || m.key == 'S'))
      if (const int i = find_keyboard(m.key + 256); i >= 0) press_key(i);
    return;
  }
  if (g_ev.mode == kModeCapture) {
    // The key is held as a button until it is let go; the hold repeats.
    const int bit = key_bit(m.key);
    if (const int i = bit ? find_keyboard(bit) : -1; i >= 0) {
      if (press_key(i))
        start_hold(i, kKeyboardHold);
      else
        hold_dropped(i, kKeyboardHold);
    }
    return;
  }
  const int code = keyboard_code(m, g_ev.mode == kModeTyping);
  if (const int i = code ? find_keyboard(code) : -1; i >= 0) {
    if (press_key(i)) g_ev.drop_next_char = code < 256;
  } else if (g_ev.mode == kModeTyping && code == 0 && !m.repeat) {
    // A character to be typed: dropped only as the second half of a double
    // tap on the key that acted; else its repeats type it again.
    if (guarded(place, at) == Guarded::kNear)
      g_ev.drop_next_char = true;
    else
      g_ev.key_repeats = true;
  }
}

void mouse_input(const platform::WindowMessage& m) {
  assert(g_ev.check_invariants());
  using platform::Msg;
  if (m.msg != Msg::kMouseMove && defer_unless_taking(m)) return;
  const int x = m.x / (g_screen_geometry.x_scale > 0 ? g_screen_geometry.x_scale : 1);
  const int y = static_cast<int>(m.y / (g_screen_geometry.y_scale > 0 ? g_screen_geometry.y_scale : 1.0));
  switch (m.msg) {
    case Msg::kLeftDown: {
      if (g_ev.ignore_next_click) {
        g_ev.ignore_next_click = false;
        return;
      }
      if (g_ev.press != kIdle) return;
      const int i = hit_test(x, y);
      if (i < 0) return;
      g_ev.pointer = (y << 16) | (x & 0xFFFF);
      if (press_dropped(i, PressPlace::point(x, y), made_or(m.time, platform::tick_ms()))) {
        hold_dropped(i, kMouseHold);
        return;
      }
      start_hold(i, kMouseHold);
      draw_button_pressed(g_ev.table[i]);
      g_ev.pending = letter_rule(g_ev.table[i].button_code);
      return;
    }
    case Msg::kMouseMove:
      if (g_ev.press == kMouseHold) g_ev.pointer = (y << 16) | (x & 0xFFFF);
      return;
    case Msg::kLeftUp:
      if (g_ev.press != kMouseHold) return;
      release_hold(true);
      g_ev.pointer = 0;
      return;
    default:
      return;
  }
}

void window_deactivated() {
  assert(g_ev.check_invariants());
  if (g_ev.press != kIdle) release_hold(false);
  g_ev.deferred.clear();
  g_ev.window_active = false;
}

void window_activated(bool by_click) {
  assert(g_ev.check_invariants());
  g_ev.window_active = true;
  if (by_click) g_ev.ignore_next_click = true;
}

}  // namespace vaslab
