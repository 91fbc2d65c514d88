#include "testsupport/scripted_input.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vaslab/core/input/touch_remote.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/reports/print_queue.h"
#include "vaslab/reports/spooler.h"

namespace testsupport {
namespace {

constexpr std::size_t kPlayedKept = 8;

// The scripted inputs alive, for the fork handlers, and how many forks deep
// this process is (counted in each child).
std::mutex g_live_mutex;
std::vector<ScriptedInput*> g_live;
std::atomic<unsigned> g_forks{0};

std::int64_t real_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The place of the glass along one axis that the calibration's offset and
// scale map onto `screen`; false when none does.
bool glass_along(int screen, std::int16_t offset, std::int16_t scale, std::int16_t& glass) {
  if (scale == 0) return false;
  const std::int32_t guess = offset + screen * 10000 / scale;
  for (const int d : {0, 1, -1, 2, -2}) {
    const std::int32_t g = guess + d;
    if (g < INT16_MIN || g > INT16_MAX) continue;
    if ((g - offset) * scale / 10000 == screen) {
      glass = static_cast<std::int16_t>(g);
      return true;
    }
  }
  return false;
}

std::string key_name(int vk) {
  using namespace platform::vk;
  switch (vk) {
    case kReturn: return "Return";
    case kEscape: return "Escape";
    case kBack: return "Backspace";
    case kSpace: return "Space";
    default: break;
  }
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
  return "key code " + std::to_string(vk);
}

}  // namespace

ScriptedInput::ScriptedInput(platform::FakeClock& clock) : clock_(clock), script_time_(clock.now) {
  platform::set_clock(&clock_);
  platform::set_window_backend(this);
  vaslab::set_input_sources(this);
  exists_ = true;
  static std::once_flag handlers;
  std::call_once(handlers, [] { ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live.push_back(this);
  }
  made_forks_ = g_forks;
  start_watch();
}

ScriptedInput::~ScriptedInput() {
  check_played_out();
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live.erase(std::find(g_live.begin(), g_live.end(), this));
  }
  stop_watching();
  vaslab::set_input_sources(nullptr);
  if (platform::window_backend() == this) platform::set_window_backend(nullptr);
}

void ScriptedInput::stop_watching() {
  if (!watcher_.joinable()) return;
  if (watcher_forks_ != g_forks) {
    // The thread runs in the parent only: there is none here to join.
    static auto* parents = new std::vector<std::thread>;
    parents->push_back(std::move(watcher_));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    watch_stop_ = true;
  }
  watch_wake_.notify_all();
  watcher_.join();
}

// Returns once the thread runs its own code: a thread still starting may hold
// the C library's or the sanitizers' locks, which a fork meanwhile would
// leave held for good in the child.
void ScriptedInput::start_watch() {
  watcher_forks_ = g_forks;
  watch_stop_ = false;
  watching_ = false;
  watcher_ = std::thread([this] { watch(); });
  std::unique_lock<std::mutex> lock(watch_mutex_);
  watch_wake_.wait(lock, [this] { return watching_; });
}

void ScriptedInput::watch_here() {
  if (!watcher_.joinable() || watcher_forks_ == g_forks) return;
  stop_watching();
  start_watch();
}

// A fork copies the watch's lock and its condition as they stand: the lock
// perhaps held by the watch's thread, which does not go with the fork, and
// the condition counting that thread among its waiters, so that the child's
// second notify would wait for it for good.  The child starts with a new
// lock and condition.
void ScriptedInput::before_fork() { g_live_mutex.lock(); }

void ScriptedInput::after_fork_in_parent() { g_live_mutex.unlock(); }

void ScriptedInput::after_fork_in_child() {
  ++g_forks;
  // Not destroyed first: a condition's end waits for its waiters.
  for (ScriptedInput* in : g_live) {
    new (&in->watch_mutex_) std::mutex;
    new (&in->watch_wake_) std::condition_variable;
  }
  g_live_mutex.unlock();
}

ScriptedInput& ScriptedInput::add(std::function<void()> action, std::string what) {
  if (script_.empty()) {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    next_step_ = what;
  }
  script_.push_back(Step{script_time_, std::move(action), std::move(what), {}});
  script_.back().may_go_unplayed = std::exchange(next_may_go_unplayed_, false);
  steps_left_ = true;
  return *this;
}

ScriptedInput& ScriptedInput::add_press(std::function<void()> action, std::string what) {
  add(std::move(action), std::move(what));
  script_.back().press = true;
  script_.back().paced = !hurried_ && once_shown_ < 0;
  script_.back().once_shown = once_shown_;
  hurried_ = false;
  once_shown_ = -1;
  return *this;
}

ScriptedInput& ScriptedInput::hurried() {
  hurried_ = true;
  return *this;
}

ScriptedInput& ScriptedInput::once_shown(std::uint32_t ms) {
  once_shown_ = static_cast<int>(ms);
  return *this;
}

ScriptedInput& ScriptedInput::after(std::uint32_t ms) {
  script_time_ += ms;
  return *this;
}

ScriptedInput& ScriptedInput::from_now() {
  script_time_ = clock_.now;
  return *this;
}

ScriptedInput& ScriptedInput::at_time(std::function<void()> action, std::string what) {
  return add(std::move(action), std::move(what));
}

ScriptedInput& ScriptedInput::may_go_unplayed() {
  next_may_go_unplayed_ = true;
  return *this;
}

void ScriptedInput::played_by_child() {
  script_.clear();
  steps_left_ = false;
}

ScriptedInput& ScriptedInput::hold_until(std::function<bool()> ready, std::string what) {
  add({}, std::move(what));
  script_.back().gate = std::move(ready);
  script_.back().real_time_gate = true;
  return *this;
}

ScriptedInput& ScriptedInput::until(std::string what, std::function<bool()> ready) {
  add({}, std::move(what));
  script_.back().gate = std::move(ready);
  return *this;
}

void ScriptedInput::send(platform::Msg msg, int key, int x, int y, bool ctrl, bool alt) {
  platform::WindowMessage m;
  m.msg = msg;
  m.key = key;
  m.x = x;
  m.y = y;
  m.ctrl = ctrl;
  m.alt = alt;
  // Stamped with the time it was due, as a real window's input is with the
  // time it was made: a press waiting while the program is busy (and the
  // script with it) keeps its time.
  m.time = made_at();
  push(m);
}

ScriptedInput& ScriptedInput::press(int button_code) {
  return add_press([this, button_code] {
    const vaslab::ButtonRecord* t = vaslab::current_button_table();
    // A table may hold one code twice, hidden in one layout and shown in
    // another (the message box's OK): the shown one is the one to touch.
    const vaslab::ButtonRecord* found = nullptr;
    for (int i = 0; t && !vaslab::is_table_end(t[i]); ++i) {
      if (t[i].button_code != button_code) continue;
      if (!found || (found->state == vaslab::kButtonHidden && t[i].state != vaslab::kButtonHidden)) found = &t[i];
    }
    if (found) {
      pressed_x_ = (found->x1 + found->x2) / 2;
      pressed_y_ = (found->y1 + found->y2) / 2;
      send(platform::Msg::kLeftDown, 0, pressed_x_, pressed_y_);
      return;
    }
    fail("button " + std::to_string(button_code) + " is not on the screen to be pressed");
  }, "a press of button " + std::to_string(button_code));
}

ScriptedInput& ScriptedInput::release() {
  return add([this] { send(platform::Msg::kLeftUp); }, "a release");
}

ScriptedInput& ScriptedInput::tap(int button_code) { return press(button_code).after(50).release(); }

ScriptedInput& ScriptedInput::tap_again() {
  hurried().add_press([this] { send(platform::Msg::kLeftDown, 0, pressed_x_, pressed_y_); }, "a tap again");
  return after(50).add([this] { send(platform::Msg::kLeftUp, 0, pressed_x_, pressed_y_); }, "a release");
}

ScriptedInput& ScriptedInput::mouse_down(int x, int y) {
  return add_press([this, x, y] { send(platform::Msg::kLeftDown, 0, x, y); },
                   "a press at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

ScriptedInput& ScriptedInput::mouse_up(int x, int y) {
  return add([this, x, y] { send(platform::Msg::kLeftUp, 0, x, y); }, "a release");
}

ScriptedInput& ScriptedInput::click(int x, int y) { return mouse_down(x, y).after(50).mouse_up(x, y); }

void ScriptedInput::send_chars(int vk, bool ctrl, bool alt) {
  const bool printable = vk == platform::vk::kSpace || (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z');
  if (!alt && !ctrl && printable) send(platform::Msg::kChar, vk >= 'A' && vk <= 'Z' ? vk + 32 : vk);
  if (vk == platform::vk::kReturn || vk == platform::vk::kBack || vk == platform::vk::kEscape)
    send(platform::Msg::kChar, vk);
}

ScriptedInput& ScriptedInput::key(int vk, bool ctrl, bool alt) {
  return add_press([this, vk, ctrl, alt] {
    send(platform::Msg::kKeyDown, vk, 0, 0, ctrl, alt);
    send_chars(vk, ctrl, alt);
    send(platform::Msg::kKeyUp, vk, 0, 0, ctrl, alt);
  }, "key " + key_name(vk));
}

ScriptedInput& ScriptedInput::hold_key(int vk, std::uint32_t ms) {
  add_press([this, vk] {
    send(platform::Msg::kKeyDown, vk);
    send_chars(vk, false, false);
  }, "key " + key_name(vk) + " held");
  std::uint32_t at = 0;
  for (std::uint32_t next = kKeyRepeatDelayMs; next < ms; next += kKeyRepeatEveryMs) {
    after(next - at);
    at = next;
    add([this, vk] {
      platform::WindowMessage m;
      m.msg = platform::Msg::kKeyDown;
      m.key = vk;
      m.repeat = true;
      m.time = made_at();
      push(m);
      send_chars(vk, false, false);
    }, "a repeat of key " + key_name(vk));
  }
  return after(ms - at).add([this, vk] { send(platform::Msg::kKeyUp, vk); }, "key " + key_name(vk) + " let go");
}

ScriptedInput& ScriptedInput::type(const std::string& text) {
  for (char c : text) {
    add([this, c] { send(platform::Msg::kChar, static_cast<unsigned char>(c)); },
        std::string("the character '") + c + "' typed");
    after(10);
  }
  return *this;
}

void ScriptedInput::touch_down() {
  if (!touching_) touch_at_ = made_at();
  touching_ = true;
  touch_read_ = false;
  lift_pending_ = false;
}

ScriptedInput& ScriptedInput::touch(int x, int y) {
  return add_press([this, x, y] {
    touch_down();
    touch_x_ = x;
    touch_y_ = y;
    const vaslab::TouchCalibration& cal = vaslab::runtime_touch_calibration();
    on_glass_ = x >= 0 && x < 640 && y >= 0 && y < 480 && glass_along(x, cal.x_offset, cal.x_scale, glass_x_) &&
                glass_along(y, cal.y_offset, cal.y_scale, glass_y_);
  }, "a touch at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

ScriptedInput& ScriptedInput::touch_again() {
  return add_press([this] { touch_down(); }, "a touch again where the last one was on the glass");
}

bool ScriptedInput::touch_glass(std::int16_t& gx, std::int16_t& gy) {
  if (!touching_ || !on_glass_) return false;
  gx = glass_x_;
  gy = glass_y_;
  return true;
}

void ScriptedInput::glass_on_screen(std::int16_t gx, std::int16_t gy, std::int16_t& x, std::int16_t& y) {
  vaslab::touch_screen_point(gx, gy, &x, &y);
}

ScriptedInput& ScriptedInput::lift() {
  return add([this] {
    if (touch_read_)
      touching_ = false;
    else
      lift_pending_ = true;
  }, "the touch lifted");
}

ScriptedInput& ScriptedInput::remote(int key) {
  return add_press([this, key] { remote_frames_.push_back({key, made_at()}); }, "remote key " + std::to_string(key));
}

ScriptedInput& ScriptedInput::panel_down(int value) {
  return add_press([this, value] {
    panel_ = value;
    panel_at_ = made_at();
  }, "front-panel key " + std::to_string(value));
}

ScriptedInput& ScriptedInput::panel_up() {
  return add([this] { panel_ = -1; }, "the front-panel key let go");
}

ScriptedInput& ScriptedInput::close_window() {
  return add([this] { send(platform::Msg::kDestroy); }, "the window closed");
}

std::uint32_t ScriptedInput::made_at() const {
  // A clock may run ahead of the script's time (real time added to it).
  const std::uint32_t t = due_ + (clock_.tick_ms() - clock_.now);
  return t != 0 ? t : 1;
}

void ScriptedInput::postpone(std::uint32_t ms) {
  for (Step& s : script_) s.at += ms;
  script_time_ += ms;
}

void ScriptedInput::play_due() {
  while (!script_.empty() && static_cast<std::int32_t>(clock_.now - script_.front().at) >= 0) {
    Step& front = script_.front();
    if (front.gate) {
      if (held_since_ == std::chrono::steady_clock::time_point{}) held_since_ = std::chrono::steady_clock::now();
      if (!front.gate()) {
        if (front.real_time_gate) {
          if (std::chrono::steady_clock::now() - held_since_ > std::chrono::minutes(1))
            fail("the script held in vain for a minute for " + front.what);
          ::usleep(1000);
        } else if (clock_.now - front.at > unanswered_ms) {
          fail("the script waited " + std::to_string(clock_.now - front.at) + " ms for " + front.what);
        }
        return;
      }
      held_since_ = {};
      // What follows keeps its spacing, from now.
      const std::uint32_t late = clock_.now - front.at;
      script_.pop_front();
      postpone(late);
      continue;
    }
    if (front.paced) {
      if (const std::uint32_t wait = deliberate_wait()) {
        postpone(wait);
        return;
      }
    }
    if (front.once_shown >= 0) {
      const std::uint32_t shown = vaslab::screen_shown_at();
      const std::int32_t left =
          shown == shown_at_deliberate_ ? 1 : static_cast<std::int32_t>(shown + front.once_shown - clock_.now);
      if (left > 0) {
        once_waited_ += static_cast<std::uint32_t>(left);
        if (once_waited_ > unanswered_ms)
          fail("no new screen came in " + std::to_string(once_waited_) + " ms for " + front.what + " to wait on");
        postpone(static_cast<std::uint32_t>(left));
        return;
      }
      once_waited_ = 0;
    }
    if (front.press) {
      pressed_ = true;
      last_press_at_ = clock_.now;
      shown_at_press_ = vaslab::screen_shown_at();
      if (front.paced || front.once_shown >= 0) shown_at_deliberate_ = shown_at_press_;
    }
    auto action = std::move(script_.front().action);
    due_ = front.at;
    played_.push_back("at " + std::to_string(clock_.now) + " ms: " + front.what);
    if (played_.size() > kPlayedKept) played_.pop_front();
    script_.pop_front();
    {
      std::lock_guard<std::mutex> lock(watch_mutex_);
      next_step_ = script_.empty() ? std::string("nothing") : script_.front().what;
    }
    steps_left_ = !script_.empty();
    action();
  }
}

std::uint32_t ScriptedInput::deliberate_wait() const {
  // A person presses again, wherever it lands, well after a double tap's
  // time; a screen that came after the last press (or the first screen) is
  // looked at first.
  const auto later = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0 ? b : a; };
  std::uint32_t until = pressed_ ? last_press_at_ + kPressesAgainMs : clock_.now;
  const std::uint32_t shown = vaslab::screen_shown_at();
  if (!pressed_ || shown != shown_at_press_) until = later(shown + kLooksFirstMs, until);
  const std::int32_t left = static_cast<std::int32_t>(until - clock_.now);
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

bool ScriptedInput::next_message(platform::WindowMessage& out) {
  watch_here();
  looked_at_ns_ = real_ns();
  if (const vaslab::ButtonRecord* t = vaslab::current_button_table(); t != described_table_) {
    described_table_ = t;
    const std::string shown = shown_buttons(t);
    std::lock_guard<std::mutex> lock(watch_mutex_);
    table_seen_ = shown;
  }
  play_due();
  if (NullBackend::next_message(out)) return true;
  if (paced_) {
    const std::int64_t due = paced_at_ns_ + 1000000;
    const std::int64_t now = real_ns();
    if (now < due) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
    paced_at_ns_ = std::max(due, now);
  }
  clock_.advance(1);
  return false;
}

void ScriptedInput::wait_message(std::uint32_t timeout_ms) {
  watch_here();
  looked_at_ns_ = real_ns();
  if (!queue.empty()) return;
  std::uint32_t ms = timeout_ms;
  if (!script_.empty()) {
    const std::int32_t until = static_cast<std::int32_t>(script_.front().at - clock_.now);
    ms = until <= 0 ? 0 : std::min<std::uint32_t>(ms, static_cast<std::uint32_t>(until));
  }
  clock_.advance(ms);
}

int ScriptedInput::touch_position(std::int16_t& x, std::int16_t& y) {
  if (lift_pending_ && touch_read_) {
    touching_ = false;
    lift_pending_ = false;
  }
  if (touching_) touch_read_ = true;
  x = static_cast<std::int16_t>(touching_ ? touch_x_ : 0);
  y = static_cast<std::int16_t>(touching_ ? touch_y_ : 0);
  if (touching_ && on_glass_) glass_on_screen(glass_x_, glass_y_, x, y);
  return touching_ ? 1 : 0;
}

int ScriptedInput::remote_key() {
  Frame f = pushed_back_;
  if (f.key >= 0) {
    pushed_back_ = {-1, 0};
  } else if (!remote_frames_.empty()) {
    f = remote_frames_.front();
    remote_frames_.pop_front();
  }
  if (f.key >= 0) remote_at_ = f.at;
  return f.key;
}

void ScriptedInput::push_back_remote_key(int key) { pushed_back_ = {key, remote_at_}; }

int ScriptedInput::front_panel_key() { return panel_; }

bool ScriptedInput::step_spooler() {
  check_answered();
  const bool drew_page = vaslab::step_print_spooler();
  if (drew_page) clock_.advance(page_drawn_ms);
  return drew_page;
}

void ScriptedInput::check_answered() {
  if (!script_.empty() || !queue.empty()) {
    ran_out_ = false;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!ran_out_) {
    ran_out_ = true;
    ran_out_at_ = clock_.now;
    ran_out_real_ = now;
    return;
  }
  const std::uint32_t waited = clock_.now - ran_out_at_;
  if (waited > unanswered_ms || now - ran_out_real_ > std::chrono::seconds(kUnansweredRealSeconds))
    fail("the script ran out " + std::to_string(waited) +
         " ms ago and the screen still waits for a button: a press that nobody took, or a screen that stayed");
}

std::string ScriptedInput::played() const {
  std::string s;
  for (const std::string& p : played_) s += "\n    " + p;
  return s.empty() ? "\n    none" : s;
}

std::string ScriptedInput::shown_buttons(const vaslab::ButtonRecord* table) {
  if (!table) return " (no table)";
  std::string s;
  for (int i = 0; !vaslab::is_table_end(table[i]); ++i) {
    const vaslab::ButtonRecord& b = table[i];
    if (b.state == vaslab::kButtonHidden) continue;
    char label[vaslab::kButtonLabelSize];
    vaslab::button_label_text(b, label, sizeof label);
    s += " " + std::to_string(b.button_code) + (label[0] ? std::string(" \"") + label + "\"" : std::string());
  }
  return s.empty() ? " (no button shown)" : s;
}

void ScriptedInput::fail(const std::string& why) const {
  failed_ = true;
  throw std::runtime_error("scripted input: " + why + "\n  the screen shows the buttons:" +
                           shown_buttons(vaslab::current_button_table()) + "\n  the steps played last:" + played());
}

// A test whose screen ended before its script did would otherwise pass
// without the checks and presses still waiting in it.  Not said again when
// the test already stopped on a failure (the script's own, an exception, a
// failed assertion), nor by a forked child, whose parent plays the script.
void ScriptedInput::check_played_out() const {
  if (failed_ || made_forks_ != g_forks || std::uncaught_exceptions() > 0 || ::testing::Test::HasFatalFailure())
    return;
  std::size_t left = 0;
  const Step* first = nullptr;
  for (const Step& s : script_) {
    if (s.may_go_unplayed) continue;
    if (!first) first = &s;
    ++left;
  }
  if (!first) return;
  // Written on this thread only: the watch merely reads it.
  ADD_FAILURE() << "scripted input: the test ended with " << left << " step(s) of its script unplayed, the first: "
                << first->what << " (due at " << first->at << " ms; the clock stood at " << clock_.now
                << " ms)\n  The screen ended (or the test stopped running it) before the step came due: what "
                   "the step presses or checks never happened.  Take out a step that can never be played, make "
                   "the test wait for what it means (until(), hold_until()), or, where the screen may truly end "
                   "first, write may_go_unplayed() before that step.\n  the screen last waited on the buttons:"
                << (table_seen_.empty() ? " (none)" : table_seen_) << "\n  the steps played last:" << played();
}

// A program that stops looking for input cannot be failed from its own
// thread: this one says what it was waiting for and ends the test run.
void ScriptedInput::watch() {
  std::unique_lock<std::mutex> lock(watch_mutex_);
  watching_ = true;
  watch_wake_.notify_all();
  while (!watch_wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return watch_stop_; })) {
    const std::int64_t looked = looked_at_ns_;
    if (looked == 0 || !steps_left_) continue;
    const int limit_ms = not_looking_ms;
    if (real_ns() - looked < std::int64_t{limit_ms} * 1000000) continue;
    std::fprintf(stderr,
                 "scripted input: the program has not looked for input for %.1f s (a print job, a child program or "
                 "a file waited for?)\n  the script waits to play: %s\n  the screen last waited on the buttons:%s\n",
                 limit_ms / 1000.0, next_step_.c_str(), table_seen_.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

bool PushedInput::next_message(platform::WindowMessage& out) {
  if (!NullBackend::next_message(out)) return false;
  waited_ms_ = 0;
  return true;
}

void PushedInput::wait_message(std::uint32_t timeout_ms) {
  if (!queue.empty()) return;
  waited_ms_ += timeout_ms;
  if (waited_ms_ > ScriptedInput::kUnansweredMs)
    throw std::runtime_error("pushed input: the screen has waited " + std::to_string(waited_ms_) +
                             " ms for input and none is left to take\n  the screen shows the buttons:" +
                             ScriptedInput::shown_buttons(vaslab::current_button_table()));
  NullBackend::wait_message(timeout_ms);
}

}  // namespace testsupport
