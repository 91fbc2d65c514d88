// Scripted input for screen tests: a window backend without a display plus
// the touch panel, remote and front panel, driven by a script against the
// fake clock.  A test writes what a person would do, runs the screen loop,
// and reads back what the screen did.
//
//   ScriptedInput in(clock);           // installs itself as backend and inputs
//   in.tap(5).after(300).type("ab").key(vk::kReturn);
//   int r = run_some_screen();
//
// Each step happens at its script time; after(ms) moves the script time on.
// A press (of a button, key, touch, remote or front-panel key) waits, and the
// rest of the script with it, as an unhurried operator's would: until
// kPressesAgainMs have passed since the last press and, after a press that
// brought a new screen, that screen has been up for kLooksFirstMs.  After
// hurried() the next one comes when written.  These are a person's timings, not the
// program's: a test must not pass because the program is slow to take a
// press.
// Time passes as the screen waits: each pump that finds nothing waiting
// moves the fake clock on by 1 ms, sleeping moves it on as asked, and a wait
// for input moves it on to the next step of the script at the latest.
//
// Input that is not answered fails the test within seconds, saying what the
// script waited for and what the screen showed, instead of leaving it to
// hang until the test run's time-out: a screen that still waits for a
// button once the script has run out (a press nobody took), a press whose
// button or screen does not come, and a program that stops looking for
// input altogether (a print job, a child program or a file waited for).
// A script is played to its end: a step still unplayed when the script is
// torn down (a screen that ended before it, a wait for something that never
// came) fails the test, naming the step, unless the test said that step
// may go unplayed or handed the script to a child process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/window.h"
#include "vaslab/core/input/event_wait.h"

namespace testsupport {

class ScriptedInput : public platform::NullBackend, public vaslab::InputSources {
 public:
  // How long a person looks at a new screen before pressing on it, and how
  // long after a press the next deliberate one comes.
  static constexpr std::uint32_t kLooksFirstMs = 300;
  static constexpr std::uint32_t kPressesAgainMs = 600;
  // How long a screen may wait for a button after the script ran out, or a
  // step for the screen it waits on, in script time and in real time,
  // before the test fails.  No person waits that long at a screen.
  static constexpr std::uint32_t kUnansweredMs = 20000;
  static constexpr int kUnansweredRealSeconds = 10;
  // How long the program may work without looking for input while steps
  // are left (a report rendered, a program run): past it the test ends at
  // once, naming the step it could not play.
  static constexpr int kNotLookingSeconds = 60;
  // A PC keyboard's own auto-repeat: its delay, then 25 a second.
  static constexpr std::uint32_t kKeyRepeatDelayMs = 660;
  static constexpr std::uint32_t kKeyRepeatEveryMs = 40;

  explicit ScriptedInput(platform::FakeClock& clock);
  ~ScriptedInput() override;

  ScriptedInput& after(std::uint32_t ms);
  // The next press comes when written, without a person's pause before it
  // (kPressesAgainMs, kLooksFirstMs): a hurried second tap.
  ScriptedInput& hurried();
  // The next press comes `ms` after a screen shown since the last press
  // that was not hurried (waiting for one to come), wherever it lands: a
  // person who has seen the new screen and taps on it at once.
  ScriptedInput& once_shown(std::uint32_t ms);
  // The script time moves to the clock's time (for steps added while the
  // screen runs, from an at_time() action).
  ScriptedInput& from_now();
  // Mouse press at the centre of the button with this code in the table the
  // screen is waiting on when the step comes due; and the release.
  ScriptedInput& press(int button_code);
  ScriptedInput& release();
  // Press, 50 ms, release.
  ScriptedInput& tap(int button_code);
  // A hurried tap where the last press() was, on whatever is there now.
  ScriptedInput& tap_again();
  ScriptedInput& mouse_down(int x, int y);
  ScriptedInput& mouse_up(int x, int y);
  // Press at a point, 50 ms, release.
  ScriptedInput& click(int x, int y);
  // A key pressed and released (with its character message for printable
  // keys and Enter, Backspace, Escape).
  ScriptedInput& key(int vk, bool ctrl = false, bool alt = false);
  // A key held down `ms`: pressed, repeated by the keyboard from
  // kKeyRepeatDelayMs on every kKeyRepeatEveryMs (each repeat with its
  // character, as the press), then let go.
  ScriptedInput& hold_key(int vk, std::uint32_t ms);
  // Characters typed one after the other (10 ms apart).
  ScriptedInput& type(const std::string& text);
  // A touch at a point of the screen as the touch calibration then in force
  // maps the panel's glass: the panel reads the place of the glass there,
  // and a calibration that takes effect while it is down moves its point.
  ScriptedInput& touch(int x, int y);
  // A touch where the last one came down on the glass, wherever the
  // calibration now maps it.
  ScriptedInput& touch_again();
  ScriptedInput& lift();
  // One remote frame of a key number (0..31).
  ScriptedInput& remote(int key);
  ScriptedInput& panel_down(int value);
  ScriptedInput& panel_up();
  ScriptedInput& close_window();
  // Any action at its time; `what` names it when it is not played.
  ScriptedInput& at_time(std::function<void()> action, std::string what = "an action");
  // The script holds here, while the screen goes on with its passes, until
  // `ready()` (a peer got somewhere: a connection made, frames read), then
  // goes on as written from that moment.  Real time passes while it holds,
  // for the peers; one that never gets there in a minute ends the test with
  // an exception naming `what` it waited for.
  ScriptedInput& hold_until(std::function<bool()> ready, std::string what = "a peer");
  // The same in script time, for what the screen itself brings (a screen
  // shown, a box up): the test fails naming `what` when it has not come
  // within kUnansweredMs.
  ScriptedInput& until(std::string what, std::function<bool()> ready);
  // The next step written (one: a tap's release is another) may be left
  // unplayed when the script is torn down, for a test that means its screen
  // may end before it (a look that goes on as long as the screen does).
  ScriptedInput& may_go_unplayed();
  // The steps written so far are a child's, forked with the script, to
  // play: this process drops them unplayed.
  void played_by_child();
  // A peer that runs in real time (the module simulator streaming frames)
  // is heard as a screen hears it only if the script's clock does not run
  // ahead of it: with this set, a pump that finds nothing moves the clock on
  // by 1 ms no faster than real time does.  A screen that spins through its
  // passes (a button held) would otherwise see seconds go by between two
  // frames sent 10 ms apart.
  void keep_to_real_time(bool on) { paced_ = on; }

  // The steps played last, with their times, and the buttons the screen
  // shows: what a failure message says.
  std::string played() const;
  static std::string shown_buttons(const vaslab::ButtonRecord* table);

  // Each beep is also sounded by this backend (a real window's, to hear
  // what the screen refused), when set.
  platform::WindowBackend* speaker = nullptr;
  void beep() override {
    NullBackend::beep();
    if (speaker) speaker->beep();
  }

  // Nothing left in the script.
  bool done() const { return script_.empty() && queue.empty(); }
  // Ends the watch on a program that stops looking for input, for a
  // process that goes on to wait for something else on purpose.  A child
  // forked with the script alive is watched on its own (the parent's thread
  // does not go with it), and never waits on a lock the parent's watch held.
  void stop_watching();
  // How long the program may go without looking for input (see
  // kNotLookingSeconds).
  std::atomic<int> not_looking_ms{kNotLookingSeconds * 1000};
  // How long, in script time, a step waits for its screen or a screen for a
  // button once the script ran out (see kUnansweredMs).
  std::uint32_t unanswered_ms = kUnansweredMs;

  // The backend side: also plays the script as time passes.
  bool next_message(platform::WindowMessage& out) override;
  // A script has no eyes: what is presented is counted, not kept (the
  // surface itself is what a test looks at).
  void present(const std::uint32_t*, int, int, const platform::Rect&) override { ++presents; }
  // Waiting ends at the next step of the script, as it would at real input.
  void wait_message(std::uint32_t timeout_ms) override;

  // The inputs side.
  int touch_position(std::int16_t& x, std::int16_t& y) override;
  int remote_key() override;
  void push_back_remote_key(int key) override;
  int front_panel_key() override;
  // The workstation's own print spooler, one step a pass as in the program.
  bool step_spooler() override;
  // The scripted touch panel, remote and front panel are always there.
  bool needs_polling() override { return true; }
  // Each was made when its step was due.
  std::uint32_t touch_made_at() override { return touching_ ? touch_at_ : 0; }
  bool touch_glass(std::int16_t& gx, std::int16_t& gy) override;
  void glass_on_screen(std::int16_t gx, std::int16_t gy, std::int16_t& x, std::int16_t& y) override;
  std::uint32_t remote_made_at() override { return remote_at_; }
  std::uint32_t panel_made_at() override { return panel_ >= 0 ? panel_at_ : 0; }

  // How long the spooler's step that draws a page takes, in script time:
  // 0 (at once), or a printer's pace for a test of input made while pages
  // are drawn.
  std::uint32_t page_drawn_ms = 0;


 private:
  struct Step {
    std::uint32_t at;
    std::function<void()> action;
    std::string what;            // said when the step cannot be played
    std::function<bool()> gate;  // a hold_until() or until() step instead
    bool real_time_gate = false;  // hold_until(): waits in real time
    bool press = false;
    bool paced = false;  // a deliberate press (see deliberate_wait)
    int once_shown = -1;  // see once_shown()
    bool may_go_unplayed = false;  // see may_go_unplayed()
  };
  ScriptedInput& add(std::function<void()> action, std::string what);
  ScriptedInput& add_press(std::function<void()> action, std::string what);
  void play_due();
  // Moves the rest of the script on by `ms` of script time.
  void postpone(std::uint32_t ms);
  // How much longer a deliberate press waits now.
  std::uint32_t deliberate_wait() const;
  void send(platform::Msg msg, int key = 0, int x = 0, int y = 0, bool ctrl = false, bool alt = false);
  // The character messages a key sends after its key-down.
  void send_chars(int vk, bool ctrl, bool alt);
  // Fails the test, with what the script waited for.
  [[noreturn]] void fail(const std::string& why) const;
  // At tear-down: fails the test on a step that had to be played and was not.
  void check_played_out() const;
  // A screen asks for a button: fails when the script has run out long ago.
  void check_answered();
  void watch();
  // In a forked child: lets the parent's watch go and starts its own.
  void watch_here();
  void start_watch();
  static void before_fork();
  static void after_fork_in_parent();
  static void after_fork_in_child();

  platform::FakeClock& clock_;
  std::uint32_t script_time_;
  std::deque<Step> script_;
  bool next_may_go_unplayed_ = false;
  // The script failed the test already, saying why.
  mutable bool failed_ = false;
  std::chrono::steady_clock::time_point held_since_{};
  bool touching_ = false;
  // The panel's packets wait at its port: a touch lifted before the
  // program read the panel is read once all the same.
  bool touch_read_ = true;
  bool lift_pending_ = false;
  int touch_x_ = 0, touch_y_ = 0;
  // Where the touch lies on the glass; none without a calibration that
  // maps some place of the glass onto its point.
  bool on_glass_ = false;
  std::int16_t glass_x_ = 0, glass_y_ = 0;
  void touch_down();
  std::uint32_t touch_at_ = 0;
  struct Frame {
    int key;
    std::uint32_t at;
  };
  std::deque<Frame> remote_frames_;
  Frame pushed_back_{-1, 0};
  std::uint32_t remote_at_ = 0;
  int panel_ = -1;
  std::uint32_t panel_at_ = 0;
  bool hurried_ = false;
  int once_shown_ = -1;
  std::uint32_t once_waited_ = 0;
  int pressed_x_ = 0, pressed_y_ = 0;
  bool pressed_ = false;
  std::uint32_t last_press_at_ = 0;
  std::uint32_t shown_at_press_ = 0;  // when the screen then up was shown
  std::uint32_t shown_at_deliberate_ = 0;  // the same for the last press not hurried
  std::uint32_t due_ = 0;  // the script time of the step being played
  // When the input of that step was made, on the program's clock.
  std::uint32_t made_at() const;

  // The steps played last, for the failure messages.
  std::deque<std::string> played_;
  // The script ran out while the screen waited for a button: since when.
  bool ran_out_ = false;
  std::uint32_t ran_out_at_ = 0;
  std::chrono::steady_clock::time_point ran_out_real_{};

  // The watch on a program that no longer looks for input: the last time
  // it did, and what the script then waited to play (for its message).
  std::atomic<std::int64_t> looked_at_ns_{0};
  bool paced_ = false;
  std::int64_t paced_at_ns_ = 0;  // when the last paced millisecond began
  std::atomic<bool> steps_left_{false};
  mutable std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;
  bool watching_ = false;  // the watch's thread runs
  std::string next_step_;
  const vaslab::ButtonRecord* described_table_ = nullptr;
  std::string table_seen_;
  std::thread watcher_;
  unsigned watcher_forks_ = 0;  // the process's forks when it started
  unsigned made_forks_ = 0;  // the same when the script was made
};

// The window backend of tests that push their messages ahead themselves: a
// screen that still waits for input once none is left fails the test, as
// with a script, instead of waiting for good.
class PushedInput : public platform::NullBackend {
 public:
  bool next_message(platform::WindowMessage& out) override;
  void wait_message(std::uint32_t timeout_ms) override;

 private:
  std::uint32_t waited_ms_ = 0;
};

}  // namespace testsupport
