// The event wait: every screen is a loop that draws its background and its
// button table and then asks for the next button event.  Five inputs become
// one stream of button codes: the keyboard and the mouse (through the window
// procedure), the touch panel, the infrared remote and the front-panel keys.
//
// An event is a button's code on a press, its negation on the release,
// the code plus 0x1000 for each repeat of a held button, and -1 for nothing.
// In typing mode a printable key typed on a keyboard is its character code.
// Only buttons named repeating repeat, held or pressed again at once; the
// keyboard's own auto-repeat of a key counts only where that holds (or for
// a character typed in typing mode) and only on the screen where the key
// went down.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/window.h"
#include "vaslab/core/toolkit/buttons.h"

namespace vaslab {

constexpr int kNoEvent = -1;
constexpr int kRepeatBit = 0x1000;
constexpr int kEscapeKeyCode = 283;
// A press that acted guards the point where it was made: up to kDoubleTapMs
// after it, a press within kDoubleTapReach pixels of that point (a finger's
// second tap lands there), or the same key again, does nothing, nor does
// its hold or release, whatever the screen did meanwhile; each press so
// dropped guards its own point or key again, so a place hammered acts once.
// A press farther off counts from kFarTapMs on (a finger needs that long to
// move and come down again).
constexpr std::uint32_t kDoubleTapMs = 500;
constexpr int kDoubleTapReach = 30;
constexpr std::uint32_t kFarTapMs = 250;
// A press counts only on the screen that was shown, and taking input, when
// it was made, and only once a person can have seen it: one made before the
// screen now waited on came, or while the program was busy (it pumped the
// window outside a wait, or did not look for input for longer than
// kNotLookingMs on a screen that does no work of its own between passes,
// see keep_passes_short()), does nothing, nor does one made less than
// kSeesScreenMs after the screen was shown or came back once long work (the
// window pumped outside a wait) ended.
// A quarter second is about the fastest a person answers a picture that
// changes (a simple visual reaction); a press begun sooner was begun for
// the screen before.  Characters typed are kept all the same for a text
// field: the one shown when they were typed, or the one the press before
// them brought.
constexpr std::uint32_t kNotLookingMs = 200;
constexpr std::uint32_t kSeesScreenMs = 220;
// A remote key acts at its first frame.  One that acts once (EXIT, Enter,
// CAPTURE) is let go at once, and its frames after, while they come (a
// held key's frames, some lost by a hand that moves), are the same press:
// a screen that goes on when its button is let go goes on at once.  One
// that repeats on its screen (an arrow, Inflate) is held while its frames
// come (remote_hold.h).

// The buttons of a table whose quick presses are all meant: the keys of a
// keyboard or keypad, steppers, list arrows.  Each press of one counts, a
// hold of one repeats, and it guards nothing.  Named by button code, or by a
// test of the code (a keyboard's characters).  A screen names them beside
// its table and gives them with each wait on it; nothing named, every
// button is guarded.  A button may also be named to repeat only while held
// (a cuff that inflates while its button is held): a second press of it is
// guarded like any other's.
class Repeating {
 public:
  constexpr Repeating() = default;
  constexpr Repeating(std::initializer_list<int> codes, std::initializer_list<int> held = {}) {
    for (const int c : codes) add(c);
    quick_ = count_;
    for (const int c : held) add(c);
  }
  explicit constexpr Repeating(bool (*test)(int code)) : test_(test) {}
  // Quick presses of the button count, and its hold repeats.
  constexpr bool has(int code) const { return (test_ && test_(code)) || find(code, 0, quick_); }
  // Its hold repeats.
  constexpr bool repeats_held(int code) const { return has(code) || find(code, quick_, count_); }

 private:
  static constexpr std::size_t kMostCodes = 16;
  constexpr void add(int code) {
    assert(count_ < kMostCodes);
    if (count_ < kMostCodes) codes_[count_++] = code;
  }
  constexpr bool find(int code, std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i)
      if (codes_[i] == code) return true;
    return false;
  }
  std::array<int, kMostCodes> codes_{};
  std::size_t count_ = 0, quick_ = 0;
  bool (*test_)(int) = nullptr;
};

// Event modes.
constexpr int kModeTyping = 0;
constexpr int kModeRepeat = 1;
constexpr int kModeCapture = 2;

// One full pass against the table, one step of the print spooler, and the
// event it produced.  Once the window is gone: the code of the table's Escape
// button (1 without one), at once.
int get_button_event(const ButtonRecord* table, const Repeating& repeating = {});
// Full passes, discarding what they produce, while a press is held.
void wait_button_release(const ButtonRecord* table);
// The press acted on is let go.  What was pressed meanwhile was pressed on
// no screen and does nothing on the one that follows; what was typed is
// kept for its text field.
void drain_button_events(const ButtonRecord* table);
// A new screen is a wait on another table, or one announced here by a
// screen that keeps its table but shows something else (the next step of a
// study, the next box, the next field).  A hold or a held key begun before
// it gives nothing more on it (no repeat, no release), a press taken
// against the screen before is not its own, and characters typed while it
// came go to it when it takes typing.  A repaint of the same screen is no
// new screen.  Double taps are guarded whether a screen announces or not.
void new_screen_shown();
// The next field of a form on the same keys (the patient's name, then the
// ID): a new screen, but one the operator has seen.  What is typed into a
// form is one stream: a Return typed for its next field as it comes counts.
void next_field_shown();
// tick_ms() when the screen now waited on was shown, or shown again after
// the program was busy: presses made before it do nothing there.
std::uint32_t screen_shown_at();
// The press just taken came from the remote, by the key whose press before
// it acted on another screen less than `ms` earlier: the key pressed again
// by an operator who had not yet seen its screen go.  A press that cannot
// be taken back (the workstation shut down) asks.
bool remote_pressed_again(std::uint32_t ms);
// The same in typing mode: printable keys come as their character codes.
int get_button_event_typing(const ButtonRecord* table, const Repeating& repeating = {});
void wait_button_release_typing(const ButtonRecord* table);
// The same for a prompt that is no text field ("Press any key"): it takes
// only what is typed once it is shown, never characters kept from before
// (typed ahead, or while the program was busy).  The table's first button,
// if it has one, is pressed by any input: a point touched or clicked
// anywhere, any key of the keyboard, the remote or the front panel.
int get_button_event_prompt(const ButtonRecord* table);
// `b`, an entry of the table the current or last wait was given, is named
// repeating there.
bool is_repeating_button(const ButtonRecord& b);

void set_button_mode_capture();
void set_button_mode_repeat();
// Capture mode is on: a live study must not be held up by a box.
bool in_capture_mode();

// A screen that works between passes (the main menu while it connects the
// measuring module) keeps its idle passes short: each ends as soon as the
// module or another input has something, or the next tick timer is due.
// Its screen stays taking input while it works, however long a step takes
// (a wait for the module's answer): a press made meanwhile is taken by the
// next pass, against what the screen then shows; a step that shows another
// screen announces it (new_screen_shown()).  Asked for before a wait, it
// holds for the waits on that wait's table only: another screen shown
// meanwhile (a box, a module run from the menu) waits as any other.
void keep_passes_short(bool on);

// One pass.  With `full` 0 it only pumps every waiting message and sleeps
// 1 ms (long work keeps the window alive this way).
void poll_input_events(int full);

// The event loop dies when the window is destroyed or the quit message is
// read; from then on every wait returns at once.
void stop_event_loop();
bool is_event_loop_live();

// From the window procedure.
void keyboard_input(const platform::WindowMessage& m);
void mouse_input(const platform::WindowMessage& m);
void add_repeat_tick();
// Deactivation releases any hold; activation by a click ignores that click.
void window_deactivated();
void window_activated(bool by_click);

// y * 65536 + x of the mouse during a mouse hold, of the touch point during
// a touch hold (640 by 480 space); 0 otherwise.
int pointer_position();
// A touch or mouse press is in progress.
bool touch_or_mouse_held();
// The touch now on the panel is not one the screen may take as a touch of
// its own (a calibration's reading): it began before the screen now waited
// on was taking input, pressed a button or was dropped as one, or is the
// second half of a double tap.  False while the panel is not pressed.
bool touch_refused();
// The table the last wait matched presses against.
const ButtonRecord* current_button_table();

// The touch panel, the remote and the front panel deliver no window
// messages: while one is configured, an idle pass polls them at least this
// often.
constexpr std::uint32_t kPollingWaitMs = 10;

// The inputs other than the window: the touch panel, the remote, the front
// panel and the print spooler.  The instrument's own are used unless a test
// installs others.
class InputSources {
 public:
  virtual ~InputSources() = default;
  // Non-zero while the panel is pressed, with the point in 640 by 480 space.
  virtual int touch_position(std::int16_t& x, std::int16_t& y) = 0;
  // Key number 0..31 of a remote frame, 0 for a zero byte, -1 for nothing.
  virtual int remote_key() = 0;
  virtual void push_back_remote_key(int key) = 0;
  // -1 when no front-panel key is down, else its value.
  virtual int front_panel_key() = 0;
  // One step of the print spooler; true when it drew or sent a page, the
  // program's own work.  A step that only waited on the print server, a
  // few milliseconds, is no work: the screen shown took what was pressed
  // meanwhile.  (A step that held the screen past kNotLookingMs, for
  // whatever reason, is busy as any such stretch.)
  virtual bool step_spooler() = 0;
  // True while a source that sends no window messages is configured, or a
  // print job is under way, so that idle passes must look at it often.
  virtual bool needs_polling() = 0;
  // When the input the last call gave was made, as near as the source can
  // tell (tick_ms()): the touch now reported when it began, the remote key
  // when its frame arrived, the front-panel key when it went down.  Never
  // later than that (a source that looks now and then gives the last time
  // it looked and found nothing); 0 when it cannot tell, and the time the
  // event wait first sees the input counts.
  virtual std::uint32_t touch_made_at() { return 0; }
  // Where the touch now reported lies on the panel's glass, in the panel's
  // own units, and the screen point a place of the glass maps to by the
  // calibration now in force: a new calibration moves the second, never
  // the first.  False when the source cannot tell; its point is then all
  // there is.
  virtual bool touch_glass(std::int16_t& /*gx*/, std::int16_t& /*gy*/) { return false; }
  virtual void glass_on_screen(std::int16_t gx, std::int16_t gy, std::int16_t& x, std::int16_t& y) {
    x = gx;
    y = gy;
  }
  virtual std::uint32_t remote_made_at() { return 0; }
  virtual std::uint32_t panel_made_at() { return 0; }
  // The descriptors that turn readable when one of these sources (or the
  // measuring module) has input, and the longest a wait may last before the
  // sources are looked at anyway.  False when a source cannot be waited on:
  // a live study then looks at them again at once.
  virtual bool wait_descriptors(std::vector<int>& /*fds*/, std::uint32_t& /*max_ms*/) { return false; }
};
void set_input_sources(InputSources* sources);

// Back to the start state (program start, tests).
void reset_event_state();

}  // namespace vaslab
