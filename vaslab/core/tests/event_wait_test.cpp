#include <gtest/gtest.h>

#include <vector>

#include "screen_fixture.h"
#include "testsupport/scripted_input.h"

namespace {

using namespace vaslab;
using platform::vk::kDown;
using platform::vk::kEscape;
using platform::vk::kReturn;

ButtonRecord button(std::uint8_t state, int x1, int y1, int x2, int y2, const char* label, int keyboard, int code,
                    int remote) {
  return make_button(x1, y1, x2, y2, label, code, keyboard, remote, state);
}

// With a screen surface, so that a repaint is a real one.
struct EventWait : ScreenFixture {
  std::unique_ptr<testsupport::ScriptedInput> input;
  std::vector<ButtonRecord> table;

  void SetUp() override {
    ScreenFixture::SetUp();
    input = std::make_unique<testsupport::ScriptedInput>(clock);
    start_window_timers();
    table = {
        button(1, 0, 0, 99, 99, "Next", kReturn + 256, 5, 13),
        button(1, 100, 0, 199, 99, "A", 'a', 65, 15),
        button(0, 200, 0, 299, 99, "Hidden", kEscape + 256, 106, 17),
        button(1, 250, 0, 349, 99, "Overlap", 0, 7, 0),  // keyless: keyboard walks stop here
        button(1, 400, 0, 499, 99, "After", 'z', 8, 0),
        kButtonTableEnd,
    };
  }
  void TearDown() override {
    input.reset();
    set_button_mode_repeat();
    ScreenFixture::TearDown();
  }

  // Events of `passes` calls, the nothing-events left out.
  std::vector<int> events(int passes) {
    std::vector<int> out;
    for (int i = 0; i < passes; ++i) {
      const int e = get_button_event(table.data());
      if (e != kNoEvent) out.push_back(e);
    }
    return out;
  }
  // Runs passes until the fake clock reaches `ms`.
  std::vector<int> events_until(std::uint32_t ms) {
    std::vector<int> out;
    while (clock.now < ms) {
      const int e = get_button_event(table.data());
      if (e != kNoEvent) out.push_back(e);
    }
    return out;
  }
};

TEST_F(EventWait, TouchHoldRepeatsAfterTenTicksAndReleasesOnLift) {
  input->touch(50, 50).after(1000).lift();
  const std::vector<int> got = events_until(1100);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 5);
  EXPECT_EQ(got.back(), -5);
  const int repeats = static_cast<int>(got.size()) - 2;
  // 1000 ms of hold at one tick per 40 ms: 25 ticks, the first 10 silent.
  EXPECT_GE(repeats, 13);
  EXPECT_LE(repeats, 16);
  for (size_t i = 1; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], 5 + kRepeatBit);
}

TEST_F(EventWait, PointerFollowsATouchHoldAndIsForgottenOnRelease) {
  input->touch(50, 50).after(100).touch(61, 57).after(100).lift();
  events_until(50);
  EXPECT_EQ(get_pointer_position(), (50 << 16) | 50);
  events_until(150);
  EXPECT_EQ(get_pointer_position(), (57 << 16) | 61) << "the pen moved while held";
  events_until(300);
  EXPECT_EQ(get_pointer_position(), 0);
}

TEST_F(EventWait, TouchOnHiddenOrNoButtonFallsThroughToTheRemote) {
  input->touch(220, 50).remote(11);  // only the hidden button there; key 11 selects remote byte 1
  table[0].remote_key = 1;
  const std::vector<int> got = events(3);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 5) << "the remote key pressed in the same pass";
}

TEST_F(EventWait, MousePressTakesTheFirstShownButtonUnderThePoint) {
  input->mouse_down(260, 10).after(20).mouse_up(600, 400);
  EXPECT_EQ(events(60), (std::vector<int>{7, -7})) << "hidden 106 is skipped; release away from the button";
  input->after(100).mouse_down(550, 10).after(20).mouse_up(550, 10);
  EXPECT_TRUE(events(200).empty()) << "a press on no button does nothing";
}

TEST_F(EventWait, LetterCodesFollowCapsLockInTypingMode) {
  input->touch(150, 50).after(20).lift();
  std::vector<int> got;
  while (clock.now < 100) {
    const int e = get_button_event_typing(table.data());
    if (e != kNoEvent) got.push_back(e);
  }
  EXPECT_EQ(got, (std::vector<int>{97, -65}));
  backend.caps_lock = true;
  caps_lock_key_pressed();  // Caps Lock on
  input->after(100).touch(150, 50).after(20).lift();
  got.clear();
  while (clock.now < 300) {
    const int e = get_button_event_typing(table.data());
    if (e != kNoEvent) got.push_back(e);
  }
  EXPECT_EQ(got, (std::vector<int>{65, -65}));
}

TEST_F(EventWait, TypingModeTurnsPrintableKeysIntoTheirCodes) {
  input->type("x").key(kReturn);
  std::vector<int> got;
  while (clock.now < 100) {
    const int e = get_button_event_typing(table.data());
    if (e != kNoEvent) got.push_back(e);
  }
  EXPECT_EQ(got, (std::vector<int>{'x', 5}));
}

// A menu item chosen by its letter opens a typing screen (System Data): the
// letter's character must not arrive there as typed, while a key without a
// character in between must not eat the next one typed.
TEST_F(EventWait, AKeyThatPressedAButtonIsNotTypedIntoTheNextScreen) {
  input->key('A');
  int e = kNoEvent;
  while (e == kNoEvent && clock.now < 100) e = get_button_event(table.data());
  EXPECT_EQ(e, 65);
  input->after(20).key(kDown).after(20).type("x");
  std::vector<int> got;
  while (clock.now < 300) {
    const int t = get_button_event_typing(table.data());
    if (t != kNoEvent) got.push_back(t);
  }
  EXPECT_EQ(got, (std::vector<int>{'x'}));
}

TEST_F(EventWait, KeyboardLookupsStopAtTheFirstKeylessEntry) {
  input->key(kReturn).after(10).key(platform::vk::kEscape).after(10).key('A').after(10).key('Z');
  // Enter presses Next; Escape reaches the hidden button; 'a' presses A;
  // 'z' belongs to a button after a keyless one and is never found.
  EXPECT_EQ(events(100), (std::vector<int>{5, 106, 65}));
}

TEST_F(EventWait, ClosingTheWindowUnwindsThroughTheEscapeButton) {
  input->close_window();
  events(5);
  EXPECT_FALSE(is_event_loop_live());
  EXPECT_EQ(get_button_event(table.data()), 106);
  wait_button_release(table.data());  // returns at once
  std::vector<ButtonRecord> no_escape = {button(1, 0, 0, 9, 9, "x", 0, 3, 0), kButtonTableEnd};
  EXPECT_EQ(get_button_event(no_escape.data()), 1);
  drain_button_events(table.data());  // ends although nothing is ever negative
}

TEST_F(EventWait, DeactivationReleasesTheHeldButton) {
  input->mouse_down(50, 50).after(30).at_time([this] { input->push({platform::Msg::kDeactivate}); });
  EXPECT_EQ(events(100), (std::vector<int>{5, -5}));
}

TEST_F(EventWait, RemoteHoldStaysWhileFramesComeAndADifferentKeyTakesOver) {
  table[0].remote_key = 1;   // key 11
  table[1].remote_key = 15;  // key 1
  input->remote(11);
  for (int t = 40; t <= 800; t += 40) input->after(40).remote(11);
  input->after(40).remote(1);
  const std::vector<int> got = events_until(1400);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), 5);
  const auto release = std::find(got.begin(), got.end(), -5);
  ASSERT_NE(release, got.end());
  for (auto it = got.begin() + 1; it != release; ++it) EXPECT_EQ(*it, 5 + kRepeatBit);
  EXPECT_GT(release - got.begin(), 5) << "frames kept the hold alive past the first ticks";
  ASSERT_NE(release + 1, got.end());
  EXPECT_EQ(*(release + 1), 65) << "the pushed-back key is pressed next";
}

TEST_F(EventWait, RemoteHoldEndsWhenFramesStop) {
  table[0].remote_key = 1;
  input->remote(11);
  const std::vector<int> got = events_until(2000);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front(), 5);
  EXPECT_EQ(got.back(), -5);
}

TEST_F(EventWait, CaptureModeKeyBitsHoldUntilKeyUp) {
  table[4].keyboard_code = 2;  // Down arrow's bit
  table[3].keyboard_code = 1;
  set_button_mode_capture();
  input->at_time([this] { input->push({platform::Msg::kKeyDown, kDown}); })
      .after(30)
      .at_time([this] { input->push({platform::Msg::kKeyUp, kDown}); });
  EXPECT_EQ(events(100), (std::vector<int>{8, -8}));
}

TEST_F(EventWait, InactiveWindowInCaptureModeReturnsTheCaptureButton) {
  table[3] = button(1, 250, 0, 349, 99, "CAPTURE^glbl_capt", 0, 0, 0);
  set_button_mode_capture();
  window_deactivated();
  EXPECT_EQ(get_button_event(table.data()), 0);
  set_button_mode_repeat();
  EXPECT_EQ(get_button_event(table.data()), kNoEvent);
}

TEST_F(EventWait, FrontPanelHoldRepeatsAndReleases) {
  table[2].remote_key = 9;
  table[2].state = 0;  // hidden buttons are reachable from the keys
  input->panel_down(9).after(800).panel_up();
  const std::vector<int> got = events_until(900);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), 106);
  EXPECT_EQ(got[1], 106 + kRepeatBit);
  EXPECT_EQ(got.back(), -106);
}

}  // namespace

namespace {

// A press acted on, then what follows it: another table, the same table
// announced as a new screen, or only a repaint of the same screen.  The same
// place pressed again within a double tap's time on a new screen is the
// double tap's second half; anything else counts.  Times are a person's:
// a double tap 80 to 400 ms apart, a deliberate press 600 ms after.
TEST_F(EventWait, OnANewScreenOnlyTheSecondHalfOfADoubleTapIsDropped) {
  enum Next { kOtherTable, kAnnounced, kRepaint };
  struct Case {
    const char* name;
    Next next;
    std::uint32_t gap;  // from the first press to the second
    // The first press and the second, each at the script's time.
    void (*first)(testsupport::ScriptedInput&);
    void (*second)(testsupport::ScriptedInput&);
    std::vector<int> want;  // presses seen: the first, on its screen; any after, on the next
  };
  using In = testsupport::ScriptedInput;
  const auto tap_next = [](In& in) { in.tap(5); };
  const auto tap_same = [](In& in) { in.tap_again(); };
  const auto tap_near = [](In& in) { in.hurried().mouse_down(50 + 12, 50 - 10).after(50).mouse_up(62, 40); };
  const auto tap_after = [](In& in) { in.hurried().tap(8); };
  const auto enter = [](In& in) { in.key(kReturn); };
  const auto enter_again = [](In& in) { in.hurried().key(kReturn); };
  const auto touch_next = [](In& in) { in.touch(40, 60).after(50).lift(); };
  const auto touch_again = [](In& in) { in.hurried().touch(45, 55).after(50).lift(); };
  const auto panel_next = [](In& in) { in.panel_down(13).after(50).panel_up(); };
  const auto panel_again = [](In& in) { in.hurried().panel_down(13).after(50).panel_up(); };
  const Case cases[] = {
      {"tap, tap 80 ms later", kOtherTable, 80, tap_next, tap_same, {5}},
      {"tap, tap 200 ms later", kOtherTable, 200, tap_next, tap_same, {5}},
      {"tap, tap 400 ms later", kOtherTable, 400, tap_next, tap_same, {5}},
      {"tap, tap a few pixels off 400 ms later", kOtherTable, 400, tap_next, tap_near, {5}},
      {"tap, tap 600 ms later", kOtherTable, 600, tap_next, tap_same, {5, 5}},
      {"tap, tap elsewhere 80 ms later", kOtherTable, 80, tap_next, tap_after, {5, 8}},
      {"tap, announced screen, tap 400 ms later", kAnnounced, 400, tap_next, tap_same, {5}},
      {"tap, repaint, tap 80 ms later", kRepaint, 80, tap_next, tap_same, {5, 5}},
      {"Enter, Enter 400 ms later", kOtherTable, 400, enter, enter_again, {5}},
      {"Enter, Enter 600 ms later", kOtherTable, 600, enter, enter_again, {5, 5}},
      {"Enter, repaint, Enter 80 ms later", kRepaint, 80, enter, enter_again, {5, 5}},
      {"touch, touch 300 ms later", kOtherTable, 300, touch_next, touch_again, {5}},
      {"touch, touch elsewhere 80 ms later", kOtherTable, 80, touch_next,
       [](In& in) { in.hurried().touch(450, 50).after(50).lift(); }, {5, 8}},
      {"front-panel key twice 300 ms apart", kOtherTable, 300, panel_next, panel_again, {5}},
      {"front-panel key, repaint, again 80 ms later", kRepaint, 80, panel_next, panel_again, {5, 5}},
  };
  table[1].remote_key = 7;  // the front panel's 13 selects Next alone
  const std::vector<ButtonRecord> other = table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t start = clock.now + 10;
    input->from_now().after(10);
    c.first(*input);
    input->from_now().after(10 + c.gap);
    c.second(*input);
    std::vector<int> got;
    int e = kNoEvent;
    while (e < 0 && clock.now < start + 2000) e = get_button_event(table.data());
    got.push_back(e);
    wait_button_release(table.data());
    const ButtonRecord* next = c.next == kOtherTable ? other.data() : table.data();
    if (c.next == kAnnounced) new_screen_shown();
    if (c.next == kRepaint) clear_screen();
    while (clock.now < start + 1500) {
      const int n = get_button_event(next);
      if (n >= 0) got.push_back(n);
    }
    EXPECT_EQ(got, c.want);
    ASSERT_TRUE(input->done());
    // Back to the first table for the next case.
    while (get_button_event(table.data()) != kNoEvent) {
    }
  }
}

// A button held on purpose goes on repeating: a pointer held through
// whole repaints of its own screen (a list scrolled by holding its arrow),
// and a key held through the screen it opened (the keyboard's own repeat).
TEST_F(EventWait, AHoldGoesOnRepeating) {
  {
    SCOPED_TRACE("pointer held through repaints");
    input->mouse_down(50, 50).after(1000).mouse_up(50, 50);
    std::vector<int> got;
    while (clock.now < 1100) {
      clear_screen();
      if (const int e = get_button_event(table.data()); e != kNoEvent) got.push_back(e);
    }
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), 5);
    EXPECT_EQ(got[1], 5 + kRepeatBit);
    EXPECT_EQ(got.back(), -5);
  }
  {
    SCOPED_TRACE("key held through the screen it opened");
    const std::vector<ButtonRecord> next = table;
    input->from_now().after(10).key(kReturn).after(90);
    for (int i = 0; i < 3; ++i)
      input->at_time([this] {
        platform::WindowMessage m;
        m.msg = platform::Msg::kKeyDown;
        m.key = kReturn;
        m.repeat = true;
        input->push(m);
      }).after(30);
    int e = kNoEvent;
    while (e < 0) e = get_button_event(table.data());
    std::vector<int> got{e};
    const std::uint32_t until = clock.now + 400;
    while (clock.now < until)
      if (const int n = get_button_event(next.data()); n != kNoEvent) got.push_back(n);
    EXPECT_EQ(got, (std::vector<int>{5, 5, 5, 5})) << "each repeat of the held key";
  }
}

// A key typed ahead onto the next screen counts; only the key that acted is
// the second half of a double tap.
TEST_F(EventWait, KeysTypedAheadCount) {
  std::vector<ButtonRecord> next = table;
  input->after(10).key(kReturn).after(80).hurried().key(kReturn).after(20).hurried().key('A');
  int e = kNoEvent;
  while (e < 0) e = get_button_event(table.data());
  std::vector<int> got{e};
  while (clock.now < 1000)
    if (const int n = get_button_event(next.data()); n >= 0) got.push_back(n);
  EXPECT_EQ(got, (std::vector<int>{5, 65}));
}

}  // namespace

namespace {

// Inputs that give nothing; `polled` stands for a touch panel, remote or
// front panel that is configured and sends no window messages.
struct QuietInputs : vaslab::InputSources {
  bool polled = false;
  int touch_position(std::int16_t&, std::int16_t&) override { return 0; }
  int remote_key() override { return -1; }
  void push_back_remote_key(int) override {}
  int front_panel_key() override { return -1; }
  void step_spooler() override {}
  bool needs_polling() override { return polled; }
};

struct IdleWait : CoreFixture {
  QuietInputs inputs;
  std::vector<vaslab::ButtonRecord> table{vaslab::kButtonTableEnd};
  void SetUp() override {
    CoreFixture::SetUp();
    vaslab::set_input_sources(&inputs);
    ASSERT_TRUE(vaslab::create_main_window(640, 480));
  }
  void TearDown() override {
    vaslab::set_input_sources(nullptr);
    CoreFixture::TearDown();
  }
  // The fake time each of `passes` idle passes took.
  std::vector<std::uint32_t> pass_lengths(int passes) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < passes; ++i) {
      const std::uint32_t before = clock.now;
      EXPECT_EQ(vaslab::get_button_event(table.data()), vaslab::kNoEvent);
      out.push_back(clock.now - before);
    }
    return out;
  }
};

// With nothing to poll an idle pass sleeps until the stopwatch's quarter
// second or a tick timer a screen waits on, whichever comes first; a
// configured panel is looked at every 10 ms.
TEST_F(IdleWait, AQuietPassSleepsUntilTheNextTimerAndAPanelIsPolled) {
  struct Case {
    const char* name;
    bool polled;
    int tick_ms;  // a one-shot tick timer in slot 0, 0 for none
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {"nothing to poll", false, 0, {250, 250, 250, 250}},
      {"a tick timer at 100 ms", false, 100, {100, 150, 250, 250}},
      {"a panel configured", true, 0, {10, 10, 10, 10}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    inputs.polled = k.polled;
    vaslab::reset_tick_timers();
    vaslab::start_window_timers();  // the stopwatch's is due 250 ms from now
    if (k.tick_ms) vaslab::start_tick_timer(0, static_cast<std::uint32_t>(k.tick_ms), vaslab::kTickOneShot);
    EXPECT_EQ(pass_lengths(4), k.want);
  }
}

// A screen drains the presses after acting on one: with nothing coming, the
// next screen must not wait for three quiet quarter seconds.
TEST_F(IdleWait, ADrainWithNothingComingEndsAtOnce) {
  vaslab::reset_tick_timers();
  vaslab::start_window_timers();
  const std::uint32_t before = clock.now;
  vaslab::drain_button_events(table.data());
  EXPECT_LE(clock.now - before, 50u);
}

}  // namespace
