#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/serial.h"
#include "screen_fixture.h"
#include "sim/peer_sim.h"
#include "sim/pty.h"
#include "testsupport/scripted_input.h"
#include "vaslab/core/input/touch_remote.h"
#include "vaslab/core/settings/settings.h"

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
  Repeating repeating;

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
    looked_at(table.data());
  }
  // The screen waits on `t` as long as a person looks at a new screen
  // before pressing on it; the script, and the times the test gives, go on
  // from there.
  void looked_at(const ButtonRecord* t, const Repeating& r = {}) {
    const std::uint32_t until = clock.now + testsupport::ScriptedInput::kLooksFirstMs;
    while (clock.now < until) get_button_event(t, r);
    input->from_now();
    base = clock.now;
  }
  std::uint32_t base = 0;
  void TearDown() override {
    input.reset();
    set_button_mode_repeat();
    ScreenFixture::TearDown();
  }

  // Events of `passes` calls, the nothing-events left out.
  std::vector<int> events(int passes) {
    std::vector<int> out;
    for (int i = 0; i < passes; ++i) {
      const int e = get_button_event(table.data(), repeating);
      if (e != kNoEvent) out.push_back(e);
    }
    return out;
  }
  // Runs passes until `ms` after the screen was looked at.
  std::vector<int> events_until(std::uint32_t ms) {
    std::vector<int> out;
    while (clock.now < base + ms) {
      const int e = get_button_event(table.data(), repeating);
      if (e != kNoEvent) out.push_back(e);
    }
    return out;
  }
};

TEST_F(EventWait, TouchHoldRepeatsAfterTenTicksAndReleasesOnLift) {
  repeating = {5};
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
  input->touch(50, 50).after(100).hurried().touch(61, 57).after(100).lift();
  events_until(50);
  EXPECT_EQ(get_pointer_position(), (50 << 16) | 50);
  events_until(150);
  EXPECT_EQ(get_pointer_position(), (57 << 16) | 61) << "the pen moved while held";
  events_until(300);
  EXPECT_EQ(get_pointer_position(), 0);
}

TEST_F(EventWait, TouchOnHiddenOrNoButtonFallsThroughToTheRemote) {
  input->touch(220, 50).hurried().remote(11);  // only the hidden button there; key 11 selects remote byte 1
  table[0].remote_key = 1;
  const std::vector<int> got = events(3);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 5) << "the remote key pressed in the same pass";
}

TEST_F(EventWait, MousePressTakesTheFirstShownButtonUnderThePoint) {
  input->mouse_down(260, 10).after(20).mouse_up(600, 400);
  EXPECT_EQ(events_until(500), (std::vector<int>{7, -7})) << "hidden 106 is skipped; release away from the button";
  input->after(100).mouse_down(550, 10).after(20).mouse_up(550, 10);
  EXPECT_TRUE(events_until(2000).empty()) << "a press on no button does nothing";
}

TEST_F(EventWait, LetterCodesFollowCapsLockInTypingMode) {
  const auto typed_until = [this](std::uint32_t ms) {
    std::vector<int> got;
    while (clock.now < ms)
      if (const int e = get_button_event_typing(table.data()); e != kNoEvent) got.push_back(e);
    return got;
  };
  input->touch(150, 50).after(20).lift();
  EXPECT_EQ(typed_until(500), (std::vector<int>{97, -65}));
  backend.caps_lock = true;
  caps_lock_key_pressed();  // Caps Lock on
  input->from_now().touch(150, 50).after(20).lift();
  EXPECT_EQ(typed_until(2000), (std::vector<int>{65, -65}));
}

TEST_F(EventWait, TypingModeTurnsPrintableKeysIntoTheirCodes) {
  input->type("x").key(kReturn);
  std::vector<int> got;
  while (clock.now < 1000) {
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
  while (e == kNoEvent && clock.now < base + 100) e = get_button_event(table.data());
  EXPECT_EQ(e, 65);
  input->after(20).key(kDown).after(20).type("x");
  std::vector<int> got;
  while (clock.now < base + 2000) {
    const int t = get_button_event_typing(table.data());
    if (t != kNoEvent) got.push_back(t);
  }
  EXPECT_EQ(got, (std::vector<int>{'x'}));
}

TEST_F(EventWait, KeyboardLookupsStopAtTheFirstKeylessEntry) {
  input->key(kReturn).after(10).key(platform::vk::kEscape).after(10).key('A').after(10).key('Z');
  // Enter presses Next; Escape reaches the hidden button; 'a' presses A;
  // 'z' belongs to a button after a keyless one and is never found.
  EXPECT_EQ(events_until(5000), (std::vector<int>{5, 106, 65}));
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
  repeating = {5};
  // A held key sends its frame again and again: no new press each time.
  input->remote(11);
  for (int t = 40; t <= 800; t += 40) input->after(40).hurried().remote(11);
  input->after(40).hurried().remote(1);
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

// The instrument's remote on its port, whose reader can date a frame only
// by when it last found the port empty: frames that waited there through
// long work are dated before it.  Next's key held through the work its
// press began, and on the screen that follows, is one press; one pressed
// as the work ends (its first frame 10 to 90 ms before, its second 100 ms
// after that, or frames on for 1.5 s) was pressed while busy and does
// nothing on the screen that follows, whether the work kept the window
// alive or not (an outside program run).  A second frame 10 ms after the
// end is read with the first and keeps its hold whatever the hold is dated
// from; 150 ms after the first, it comes once the screen has looked.
TEST_F(EventWait, ARemoteKeyAcrossTheEndOfWorkOnItsPortActsOnceOrNot) {
  struct Case {
    const char* name;
    bool pressed_before;   // its first frame comes 100 ms into a quiet screen
    std::int32_t first;    // else, ms before the work ends
    std::uint32_t frames;  // how many
    bool pumps;            // the work keeps the window alive
    std::vector<int> want_before, want_after;
    std::uint32_t every = 100;  // ms from one frame to the next
  };
  const Case cases[] = {
      {"held through the work its press began", true, 0, 24, true, {5}, {}},
      {"pressed and let go, its first frame 10 ms before the end", false, 10, 2, false, {}, {}},
      {"pressed and let go, its first frame 90 ms before the end", false, 90, 2, false, {}, {}},
      {"pressed and let go, its first frame 90 ms before the end, its second 150 ms later", false, 90, 2, false, {}, {},
       150},
      {"pressed and let go as the window-keeping work ends", false, 50, 2, true, {}, {}},
      {"held from 50 ms before the end for 1.5 s", false, 50, 16, false, {}, {}},
  };
  sim::Pty line;
  ASSERT_TRUE(line.open());
  HardwareSettings& hw = hardware_settings();
  hw.ir_remote_enabled = 1;
  hw.ir_remote_irq = 0;
  hw.ir_remote_port = 2;
  platform::set_com_path(2, line.slave_path());
  set_input_sources(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(open_remote_link(), 0);
    const std::uint32_t t0 = clock.now;
    const std::uint32_t work_begins = t0 + 300, work_ends = work_begins + 600;
    std::uint32_t next_frame = c.pressed_before ? t0 + 100 : work_ends - c.first;
    std::uint32_t sent = 0;
    // A frame of key 15 (Next's byte 13) when due, in the port's queue once sent.
    const auto frames_due = [&] {
      if (sent == c.frames || clock.now < next_frame) return;
      next_frame += c.every;
      ++sent;
      const auto f = sim::remote_frame(15);
      int before = 0, queued = 0;
      ::ioctl(line.slave(), FIONREAD, &before);
      ASSERT_EQ(::write(line.master(), f.data(), f.size()), 3);
      for (int tries = 0; queued < before + 3 && tries < 5000; ++tries) {
        ::ioctl(line.slave(), FIONREAD, &queued);
        if (queued < before + 3) ::usleep(200);
      }
    };
    std::vector<int> got;
    while (clock.now < work_begins) {
      frames_due();
      if (const int e = get_button_event(table.data()); e >= 0) got.push_back(e);
    }
    EXPECT_EQ(got, c.want_before);
    while (clock.now < work_ends) {
      frames_due();
      if (c.pumps)
        poll_input_events(0);
      else
        clock.advance(1);
    }
    const std::vector<ButtonRecord> next_screen = table;
    got.clear();
    while (clock.now < work_ends + 2500) {
      frames_due();
      if (const int e = get_button_event(next_screen.data()); e >= 0) got.push_back(e);
    }
    close_remote_link();
    EXPECT_EQ(got, c.want_after) << "a press of Next on the screen after the work";
  }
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
  repeating = {106};
  input->panel_down(9).after(800).panel_up();
  const std::vector<int> got = events_until(900);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), 106);
  EXPECT_EQ(got[1], 106 + kRepeatBit);
  EXPECT_EQ(got.back(), -106);
}

}  // namespace

namespace {

using In = testsupport::ScriptedInput;

// The rule for double taps, over every input.  One screen: a guarded button
// G, its neighbour N and a repeating key R (a keypad's).  G is pressed and
// acts; then the screen stays, gives way to another table (whose button at
// G's place and on G's keys is its own G), lays out a repeating key X over
// G in the same table (as a form's keyboard layout does), or is busy a
// while before the next table comes (the press, and the next, are left to
// wait as the screen gives way).  Then the second tap.  Times are a
// person's: a double tap's second half 80 to 450 ms after the first, a
// deliberate press 600 ms after; a finger's second tap on the point, 30
// pixels along the button or just off its edge.  A press farther than 30
// pixels from the first press's point counts from 250 ms on, one nearer (or
// the same key) from 500 ms on; every press dropped so guards again.
TEST_F(EventWait, ASecondTapInsideTheGuardDoesNothingWhateverTheScreenDid) {
  enum Next { kStays, kOtherTable, kNewLayout, kBusy };
  enum Source { kMouse, kTouch, kKeys, kRemote, kPanel };
  enum Place { kG, kGAlong, kGFar, kGOffEdge, kN, kR };
  constexpr int kCodeG = 10, kCodeN = 20, kCodeR = 40, kCodeX = 41;
  // Each button's place, keyboard key (vk), remote key number and panel
  // value.  G and N lie side by side along the bottom.
  struct At {
    int x, y, vk, remote, panel;
  };
  const At at[] = {{79, 439, kEscape, 26, 17},
                   {109, 439, kEscape, 26, 17},
                   {110, 439, kEscape, 26, 17},  // 31 pixels along: beyond a finger's second tap
                   {170, 439, kEscape, 26, 17},  // on N, 10 pixels off G's edge
                   {247, 439, kReturn, 15, 13},
                   {431, 131, '1', 2, 7}};
  const auto first_table = [] {
    return std::vector<ButtonRecord>{
        button(1, 0, 400, 159, 479, "G", kEscape + 256, kCodeG, 17),
        button(1, 168, 400, 327, 479, "N", kReturn + 256, kCodeN, 13),
        button(1, 400, 100, 462, 162, "R", '1', kCodeR, 7),
        kButtonTableEnd,
    };
  };
  const std::vector<ButtonRecord> other = first_table();
  const Repeating first_repeating{kCodeR}, layout_repeating{kCodeR, kCodeX};

  // A tap of `source` at `p`, `ms` after the script's now, when written;
  // pointer and panel presses are held `hold` ms.
  const auto tap = [&](In& in, std::uint32_t ms, Source source, Place p, std::uint32_t hold) {
    const At& a = at[p];
    in.from_now().after(ms).hurried();
    switch (source) {
      case kMouse: in.mouse_down(a.x, a.y).after(hold).mouse_up(a.x, a.y); break;
      case kTouch: in.touch(a.x, a.y).after(hold).lift(); break;
      case kKeys: in.key(a.vk); break;
      case kRemote: in.remote(a.remote); break;
      case kPanel: in.panel_down(a.panel).after(hold).panel_up(); break;
    }
  };
  struct Tap {
    Place place;
    std::uint32_t after;  // ms after the first tap
  };
  struct Case {
    std::string name;
    Next next;
    std::vector<Tap> taps;  // after the first, on G
    std::vector<int> want;  // presses the screen after the first gets
    bool pointer_only = false;  // a case of points, not keys
  };
  std::vector<Case> cases;
  const auto g_there_of = [](Next next) { return next == kNewLayout ? kCodeX : kCodeG; };
  const char* const next_names[] = {"screen stays", "another table", "a new layout", "busy, then another table"};
  for (Next next : {kStays, kOtherTable, kNewLayout, kBusy}) {
    const std::string on = std::string(next_names[next]) + ": ";
    const int g_there = next == kNewLayout ? kCodeX : kCodeG;
    for (std::uint32_t gap : {80u, 200u, 450u, 600u})
      for (Place p : {kG, kGAlong})
        cases.push_back({on + (p == kG ? "at the point " : "30 px along ") + std::to_string(gap) + " ms after", next,
                         {{p, gap}}, gap < 500 ? std::vector<int>{} : std::vector<int>{g_there}});
    cases.push_back({on + "10 px off its edge 200 ms after", next, {{kGOffEdge, 200}}, {}});
    // Made while the screen is busy (up to 300 ms), or before a person can
    // have seen the screen that follows, a press does nothing.
    const bool busy = next == kBusy;
    cases.push_back({on + "31 px along 300 ms after", next, {{kGFar, 300}}, busy ? std::vector<int>{} : std::vector<int>{g_there}, true});
    cases.push_back({on + "the neighbour 100 ms after", next, {{kN, 100}}, {}, true});
    cases.push_back({on + "the neighbour 300 ms after", next, {{kN, 300}}, busy ? std::vector<int>{} : std::vector<int>{kCodeN}});
    cases.push_back({on + "G, N, G 300 ms apart", next, {{kN, 300}, {kG, 600}},
                     busy ? std::vector<int>{g_there} : std::vector<int>{kCodeN, g_there}});
    cases.push_back({on + "G hammered, 300 ms apart", next, {{kG, 300}, {kGAlong, 600}, {kG, 900}}, {}});
  }

  for (Source source : {kMouse, kTouch, kKeys, kRemote, kPanel}) {
    for (const Case& c : cases) {
      // The remote tells a tap from a hold only by its frames stopping.
      if (source == kRemote && c.taps.front().after < 300) continue;
      std::vector<int> want = c.want;
      // A remote key that acts once is held through lost frames: the same
      // key again within it is the same press.
      if (source == kRemote && c.taps.size() == 1 && c.taps.front().place != kN) want.clear();
      // A key of the keyboard is let go between two presses: each counts,
      // but not before its screen can have been seen (another table comes
      // as soon as the first is pressed).
      if (source == kKeys && c.next != kBusy) {
        want.clear();
        for (const Tap& t : c.taps)
          if (c.next != kOtherTable || t.after >= 300) want.push_back(t.place == kN ? kCodeN : g_there_of(c.next));
      }
      if (c.pointer_only && source != kMouse && source != kTouch) continue;
      // The touch panel and the front panel are looked at, not queued: a
      // quick tap made and let go while the screen is busy is never seen.
      if ((source == kTouch || source == kPanel) && c.next == kBusy && c.taps.size() > 1) continue;
      SCOPED_TRACE(std::string("source ") + std::to_string(source) + ", " + c.name);
      table = first_table();
      looked_at(table.data(), first_repeating);
      const std::uint32_t t0 = clock.now + 10;
      tap(*input, 10, source, kG, 50);
      // One tap after the first is held well past a hold's repeat delay;
      // taps that follow one another are quick.
      for (const Tap& t : c.taps) tap(*input, 10 + t.after, source, t.place, c.taps.size() == 1 ? 700 : 50);
      int e = kNoEvent;
      while (e < 0 && clock.now < t0 + 1000) e = get_button_event(table.data(), first_repeating);
      ASSERT_EQ(e, kCodeG);
      wait_button_release(table.data());
      const ButtonRecord* next = table.data();
      Repeating next_repeating = first_repeating;
      if (c.next == kOtherTable) next = other.data();
      if (c.next == kNewLayout) {
        table[0] = button(1, 0, 400, 159, 479, "X", kEscape + 256, kCodeX, 17);
        next_repeating = layout_repeating;
        clear_screen();
      }
      if (c.next == kBusy) {
        // The press acted on; the screen works a while, keeping the window
        // alive, before the next one waits.
        drain_button_events(table.data());
        while (clock.now < t0 + 300) poll_input_events(0);
        next = other.data();
      }
      std::vector<int> got;
      while (clock.now < t0 + 2500)
        if (const int n = get_button_event(next, next_repeating); n != kNoEvent) got.push_back(n);
      std::vector<int> presses, releases;
      for (const int g : got) {
        if (g >= 0 && !(g & kRepeatBit)) presses.push_back(g);
        if (g < 0) releases.push_back(-g);
        if (g >= 0 && (g & kRepeatBit)) {
          EXPECT_TRUE(next_repeating.has(g & ~kRepeatBit)) << "a guarded hold repeated: " << g;
        }
      }
      EXPECT_EQ(presses, want);
      // A dropped press gives no release either; a key of the keyboard
      // gives none at all.
      if (source != kKeys) {
        EXPECT_EQ(releases, presses);
      }
      ASSERT_TRUE(input->done());
      while (get_button_event(table.data()) != kNoEvent) {
      }
    }
  }

  // The keys of a keypad are tapped as quickly as a person types: each of
  // five taps 100 ms apart counts, from every input but the remote (whose
  // frames 100 ms apart are one key held).
  for (Source source : {kMouse, kTouch, kKeys, kPanel}) {
    SCOPED_TRACE(std::string("five taps on R, source ") + std::to_string(source));
    table = first_table();
    looked_at(table.data(), first_repeating);
    const std::uint32_t t0 = clock.now + 10;
    for (int i = 0; i < 5; ++i) tap(*input, 10 + 100 * i, source, kR, 50);
    std::vector<int> presses;
    while (clock.now < t0 + 1500)
      if (const int n = get_button_event(table.data(), first_repeating); n >= 0) presses.push_back(n);
    EXPECT_EQ(presses, std::vector<int>(5, kCodeR));
  }
}

// A key held down: the keyboard's own repeat starts after 660 ms and sends
// 25 a second, until the key is let go at 1.5 s.  On a guarded button the
// key acts once, on every screen; on a repeating one (Backspace in a text
// field, a character typed there) it repeats while its screen stays, and
// stops when the screen changes; what it repeated while the program was
// busy is not played back.  The front panel, the remote and the pointer
// held on a guarded button act once the same way, the remote also when a
// moving hand loses some of its frames.
TEST_F(EventWait, AHeldKeyActsOnceUnlessItsButtonRepeats) {
  // kWorkOnItsPress: the press starts a second's work (the window kept
  // alive meanwhile), then the same screen waits again.
  enum Change { kNone, kOnItsPress, kAt1000, kWorkOnItsPress };
  enum Held { kKey, kMouse, kPanel, kRemote };
  constexpr int kExit = 10, kNext = 20, kRow = 30, kBack = 50;
  const std::vector<ButtonRecord> screen = {
      button(1, 0, 408, 157, 479, "Exit", kEscape + 256, kExit, 17),
      button(1, 427, 408, 639, 479, "Next", kReturn + 256, kNext, 13),
      button(1, 0, 37, 427, 100, "Row 1", '1', kRow, 7),
      button(1, 509, 338, 639, 400, "Back", platform::vk::kBack + 256, kBack, 9),
      kButtonTableEnd,
  };
  const std::vector<ButtonRecord> next_screen = screen;
  const Repeating repeats{kBack};
  struct Case {
    const char* name;
    Held held;
    int vk;          // the key; the panel's value; the remote's key number
    char character;  // what the key types, 0 none
    bool typing, typing_next;  // the screen, and the next, take typing
    Change change;
    int code;  // the code the key gives (the pointer presses it)
    // Presses of it (or characters it types) before the screen changes,
    // and after, on the next screen.
    int before, after;
    // The remote's frames: how far apart, and which of them are lost.
    std::uint32_t every = 80;
    std::vector<int> lost = {};
  };
  // Repeats at 660, 700, ... 1500 ms: 22 of them; 9 before 1000 ms.
  const Case cases[] = {
      {"Escape on a screen that stays", kKey, kEscape, 0, false, false, kNone, kExit, 1, 0},
      {"Escape on a menu that leaves", kKey, kEscape, 0, false, false, kOnItsPress, kExit, 1, 0},
      {"Return on a field, the next field comes", kKey, kReturn, 0, true, true, kOnItsPress, kNext, 1, 0},
      {"a digit choosing a menu row, a typing screen comes", kKey, '1', '1', false, true, kOnItsPress, kRow, 1, 0},
      {"Backspace in a text field", kKey, platform::vk::kBack, 0, true, true, kNone, kBack, 23, 0},
      {"Backspace in a text field, a new screen at 1 s", kKey, platform::vk::kBack, 0, true, true, kAt1000, kBack, 10,
       0},
      {"a character typed in a text field", kKey, 'X', 'x', true, true, kNone, 'x', 23, 0},
      {"a character typed, a new screen at 1 s", kKey, 'X', 'x', true, true, kAt1000, 'x', 10, 0},
      {"the pointer on Exit", kMouse, 0, 0, false, false, kNone, kExit, 1, 0},
      {"the pointer on Back", kMouse, 0, 0, false, false, kNone, kBack, 1, 0},  // and its repeats, below
      {"the front panel on Exit", kPanel, 17, 0, false, false, kNone, kExit, 1, 0},
      {"the remote on Exit", kRemote, 26, 0, false, false, kNone, kExit, 1, 0},
      // A hand that moves: frames lost one, two and three in a row, from a
      // remote that repeats every 108 ms, and one and two from one that
      // repeats every 150 ms; on a menu that leaves on the press, a press
      // again on the next screen would be a second Exit.
      {"the remote on Exit, a frame every 108 ms, one lost", kRemote, 26, 0, false, false, kOnItsPress, kExit, 1, 0,
       108, {4}},
      {"the remote on Exit, a frame every 108 ms, two lost", kRemote, 26, 0, false, false, kOnItsPress, kExit, 1, 0,
       108, {4, 5}},
      {"the remote on Exit, a frame every 108 ms, three lost", kRemote, 26, 0, false, false, kOnItsPress, kExit, 1, 0,
       108, {4, 5, 6}},
      {"the remote on Exit, a frame every 108 ms, two lost twice", kRemote, 26, 0, false, false, kNone, kExit, 1, 0,
       108, {2, 3, 8, 9}},
      {"the remote on Exit, a frame every 150 ms, one lost", kRemote, 26, 0, false, false, kOnItsPress, kExit, 1, 0,
       150, {3}},
      {"the remote on Exit, a frame every 150 ms, two lost", kRemote, 26, 0, false, false, kOnItsPress, kExit, 1, 0,
       150, {3, 4}},
      // Busy a second from its press: Backspace's repeats made meanwhile are
      // not played back, nor those before a person can see the screen again
      // (7 come after that, of 22); Escape's are nothing on the screen that
      // stays.
      {"Backspace in a text field, a second's work on its press", kKey, platform::vk::kBack, 0, true, true,
       kWorkOnItsPress, kBack, 8, 0},
      {"Escape, a second's work on its press", kKey, kEscape, 0, false, false, kWorkOnItsPress, kExit, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table = screen;
    looked_at(table.data(), repeats);
    const std::uint32_t t0 = clock.now + 10;
    const auto push_key = [this, &c](bool repeat) {
      platform::WindowMessage m;
      m.time = clock.now;  // as a window stamps it
      m.msg = platform::Msg::kKeyDown;
      m.key = c.vk;
      m.repeat = repeat;
      input->push(m);
      if (c.character) input->push({platform::Msg::kChar, c.character});
    };
    switch (c.held) {
      case kKey:
        input->from_now().after(10).at_time([push_key] { push_key(false); });
        for (std::uint32_t t = 660; t <= 1500; t += 40)
          input->from_now().after(10 + t).at_time([push_key] { push_key(true); });
        input->from_now().after(10 + 1510).at_time([this, &c] { input->push({platform::Msg::kKeyUp, c.vk}); });
        break;
      case kMouse: {
        const ButtonRecord& b = screen[c.code == kExit ? 0 : 3];
        const int x = (b.x1 + b.x2) / 2, y = (b.y1 + b.y2) / 2;
        input->from_now().after(10).hurried().mouse_down(x, y).after(1500).mouse_up(x, y);
        break;
      }
      case kPanel: input->from_now().after(10).hurried().panel_down(c.vk).after(1500).panel_up(); break;
      case kRemote:
        // A held key's frames come again and again.
        for (std::uint32_t t = 0, n = 0; t <= 1500; t += c.every, ++n)
          if (std::find(c.lost.begin(), c.lost.end(), static_cast<int>(n)) == c.lost.end())
            input->from_now().after(10 + t).hurried().remote(c.vk);
        break;
    }
    const ButtonRecord* now = table.data();
    bool typing = c.typing;
    int before = 0, after = 0, repeated = 0;
    bool changed = false;
    while (clock.now < t0 + 2500) {
      if (!changed && c.change == kAt1000 && clock.now >= t0 + 1000) {
        new_screen_shown();
        changed = true;
      }
      const int e = typing ? get_button_event_typing(now, repeats) : get_button_event(now, repeats);
      if (e == kNoEvent || e < 0) continue;
      if (e & kRepeatBit) {
        ++repeated;
        continue;
      }
      // The digit typed, or the row it chose.
      if (e == c.code || (c.character && e == c.character)) ++(changed ? after : before);
      if (c.change == kWorkOnItsPress && e == c.code && before == 1) {
        const std::uint32_t work_ends = clock.now + 1000;
        while (clock.now < work_ends) poll_input_events(0);
      }
      if (!changed && c.change == kOnItsPress && e == c.code) {
        now = next_screen.data();
        typing = c.typing_next;
        changed = true;
      }
    }
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(after, c.after);
    if (c.held == kMouse && c.code == kBack)
      EXPECT_GT(repeated, 15) << "a repeating button held repeats";
    else
      EXPECT_EQ(repeated, 0);
  }
}

// A button held on purpose goes on repeating through whole repaints of its
// own screen (a list scrolled by holding its arrow).
TEST_F(EventWait, AHoldGoesOnRepeatingThroughRepaints) {
  repeating = {5};
  input->mouse_down(50, 50).after(1000).mouse_up(50, 50);
  std::vector<int> got;
  while (clock.now < base + 1100) {
    clear_screen();
    if (const int e = get_button_event(table.data(), repeating); e != kNoEvent) got.push_back(e);
  }
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), 5);
  EXPECT_EQ(got[1], 5 + kRepeatBit);
  EXPECT_EQ(got.back(), -5);
}

// A key pressed on the next screen counts once a person can have seen it,
// the key that brought it too; one pressed sooner was meant for the screen
// before.
TEST_F(EventWait, KeysOnTheNextScreenCountOnceItCanHaveBeenSeen) {
  std::vector<ButtonRecord> next = table;
  input->after(10).key(kReturn).after(80).hurried().key(kReturn).after(20).hurried().key('A');
  input->after(200).hurried().key(kEscape).after(390).hurried().key(kReturn);
  int e = kNoEvent;
  while (e < 0) e = get_button_event(table.data());
  std::vector<int> got{e};
  while (clock.now < base + 1000)
    if (const int n = get_button_event(next.data()); n >= 0) got.push_back(n);
  EXPECT_EQ(got, (std::vector<int>{5, 106, 5})) << "the keys dropped guard themselves a while";
}

// Characters typed while the program was busy go to the text field shown
// when they were typed (one busy a moment), or to the one the press before
// them brought; typed while another screen worked (an outside program's
// progress), they reach neither the text field nor the prompt that follows.
TEST_F(EventWait, CharactersKeptWhileBusyGoOnlyToTheirTextField) {
  enum Then { kSameField, kNewField, kPrompt };
  struct Case {
    const char* name;
    bool typing;  // the screen that works is a text field
    bool pressed;  // Return pressed its ACCEPT, which began the work
    Then then;
    std::string want;
    std::uint32_t typed_at = 300;  // "a", 200 ms into the work
  };
  const Case cases[] = {
      {"a text field busy a moment", true, false, kSameField, "ab"},
      {"a screen at work, then a text field", false, false, kNewField, ""},
      {"a screen at work, then a prompt", false, false, kPrompt, ""},
      {"a text field at work, then a prompt", true, false, kPrompt, ""},
      {"a press that works, then a text field", false, true, kNewField, "ab"},
      {"a press that works, then a prompt", false, true, kPrompt, ""},
      {"typed as the press is let go, then a prompt", false, true, kPrompt, "", 70},
  };
  const std::vector<ButtonRecord> field = {button(1, 0, 400, 99, 479, "ACCEPT", kReturn + 256, 5, 13), kButtonTableEnd};
  const std::vector<ButtonRecord> other = field, prompt = {kButtonTableEnd};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen waits a moment, then works 600 ms (the window kept
    // alive); "ab" is typed into it.
    looked_at(field.data());
    const std::uint32_t t0 = clock.now;
    if (c.pressed) input->from_now().after(50).hurried().key(kReturn);
    input->from_now().after(c.typed_at).type("a").after(90).type("b");  // a key every 100 ms
    while (clock.now < t0 + 100)
      if (c.typing) get_button_event_typing(field.data()); else get_button_event(field.data());
    while (clock.now < t0 + 700) poll_input_events(0);
    std::string got;
    const ButtonRecord* next = c.then == kSameField ? field.data() : c.then == kNewField ? other.data() : prompt.data();
    if (c.then == kPrompt) new_screen_shown();
    while (clock.now < t0 + 1500) {
      const int e = c.then == kPrompt ? get_button_event_prompt(next) : get_button_event_typing(next);
      if (e >= 32 && e <= 126) got += static_cast<char>(e);
    }
    EXPECT_EQ(got, c.want);
    ASSERT_TRUE(input->done());
  }
}

// Presses whose first half did not count, or came from another hand, on a
// screen that stays: G and its neighbour N, each on a key of the keyboard,
// the remote and the front panel.  A press made while the screen was busy
// guards its place as one that acted does: its double tap 200 ms later,
// once the screen takes input again, does nothing, and a press 600 ms
// after it counts.  The remote's Exit acts at once, and a key of another
// input after it is a press of its own: the remote's Exit, then Escape on
// the keyboard 300 ms later, are two, as Escape, then the remote's Exit.
TEST_F(EventWait, APressCountsOnceWhateverItsFirstHalfWas) {
  enum Source { kMouse, kKeys, kRemote };
  enum Before { kBusy, kOtherHand };
  constexpr int kCodeG = 10, kCodeN = 20;
  table = {
      button(1, 0, 400, 159, 479, "G", kEscape + 256, kCodeG, 17),
      button(1, 168, 400, 327, 479, "N", kReturn + 256, kCodeN, 13),
      kButtonTableEnd,
  };
  const auto tap = [this](std::uint32_t at, Source source) {
    input->from_now().after(at).hurried();
    switch (source) {
      case kMouse: input->mouse_down(79, 439).after(50).mouse_up(79, 439); break;
      case kKeys: input->key(kEscape); break;
      case kRemote: input->remote(26); break;
    }
  };
  struct Case {
    const char* name;
    Before before;
    Source first, then;
    std::uint32_t gap;  // from the first to the second
    std::vector<int> want;
  };
  const Case cases[] = {
      {"clicked while busy, again 200 ms later", kBusy, kMouse, kMouse, 200, {}},
      {"clicked while busy, again 600 ms later", kBusy, kMouse, kMouse, 600, {kCodeG}},
      {"Escape while busy, again 200 ms later", kBusy, kKeys, kKeys, 200, {}},
      {"Escape while busy, again 600 ms later", kBusy, kKeys, kKeys, 600, {kCodeG}},
      {"the remote's Exit while busy, again 200 ms later", kBusy, kRemote, kRemote, 200, {}},
      {"the remote's Exit, then Escape 300 ms later", kOtherHand, kRemote, kKeys, 300, {kCodeG, kCodeG}},
      {"the remote's Exit, then Escape 700 ms later", kOtherHand, kRemote, kKeys, 700, {kCodeG, kCodeG}},
      {"Escape, then the remote's Exit 300 ms later", kOtherHand, kKeys, kRemote, 300, {kCodeG, kCodeG}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t t0 = clock.now + 10;
    tap(10, c.first);
    tap(10 + c.gap, c.then);
    std::vector<int> presses;
    if (c.before == kBusy) {
      // Busy from before the first until 100 ms after it, the window kept
      // alive.
      while (clock.now < t0 + 100) poll_input_events(0);
    }
    while (clock.now < t0 + 2000)
      if (const int e = get_button_event(table.data()); e >= 0) presses.push_back(e);
    EXPECT_EQ(presses, c.want);
    ASSERT_TRUE(input->done());
  }
}

// The print spooler steps between two passes.  A step that waited on a
// silent print server is no work however long the machine took over it
// (30 ms, its 8 ms wait on a loaded machine): a click on EXIT or an Escape
// made meanwhile counts, as the print screen's way out while the printer
// does not answer.  A step that drew a page in as long is work: what was
// pressed meanwhile does nothing.  So is a wait of 250 ms between passes,
// unless the screen works between them (the connecting main menu waits
// that long for the module's answer).
TEST_F(EventWait, APressMadeWhileTheSpoolerWaitsOnTheServerCounts) {
  struct Spooler : testsupport::ScriptedInput {
    Spooler(platform::FakeClock& c, bool page) : ScriptedInput(c), clock(c), draws_page(page) {}
    platform::FakeClock& clock;
    const bool draws_page;
    std::function<void()> first_step;
    bool step_spooler() override {
      if (first_step) std::exchange(first_step, nullptr)();
      clock.advance(30);
      return draws_page;
    }
  };
  struct Case {
    const char* name;
    bool draws_page;
    bool key;  // Return, else a click on Next
    std::vector<int> want;
    int waits_between = 0;  // 1 on a screen that works between passes (2: one it led to), -1 on one that does not
  };
  const Case cases[] = {
      {"a click while it waits on the server", false, false, {5}},
      {"a key while it waits on the server", false, true, {5}},
      {"a click while it draws a page", true, false, {}},
      {"a key while it draws a page", true, true, {}},
      {"a click while the connecting menu waits for the module", false, false, {5}, 1},
      {"a click while a screen that does no work waits", false, false, {}, -1},
      {"a click while a screen the connecting menu led to waits", false, false, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input.reset();
    auto spooler = std::make_unique<Spooler>(clock, c.draws_page);
    Spooler& s = *spooler;
    input = std::move(spooler);
    keep_passes_short(c.waits_between > 0);
    if (c.waits_between == 2) {
      get_button_event(table.data() + 4);  // the menu's table, whose wait asked for them
      looked_at(table.data());
    }
    const std::uint32_t t0 = clock.now;
    // Made 10 ms into the first step.
    s.first_step = [&s, key = c.key] {
      s.from_now().after(10).hurried();
      if (key)
        s.key(kReturn);
      else
        s.click(50, 50);
    };
    std::vector<int> presses;
    while (clock.now < t0 + 1000) {
      if (const int e = get_button_event(table.data()); e >= 0) presses.push_back(e);
      if (c.waits_between && clock.now < t0 + 250) clock.advance(250);
    }
    EXPECT_EQ(presses, c.want);
    ASSERT_TRUE(input->done());
  }
}

// A touch is guarded where it lay on the glass: the touch calibration's
// Save, touched with an old calibration 40 pixels off, takes effect at
// once, and the same place of the glass touched again 300 or 450 ms later
// lands 40 pixels higher, on another button, yet is the second half of a
// double tap.  A place of the glass 60 pixels along counts after 300 ms.
TEST_F(EventWait, ATouchIsGuardedWhereItLayOnTheGlass) {
  constexpr int kSave = 1, kCalibrate = 100;
  const std::vector<ButtonRecord> check = {button(1, 110, 140, 230, 340, "Save", 's', kSave, 13), kButtonTableEnd};
  const std::vector<ButtonRecord> menu = {button(1, 10, 70, 630, 160, "Calibrate TOUCH", 't', kCalibrate, 0),
                                          kButtonTableEnd};
  struct Case {
    const char* name;
    std::uint32_t gap;
    int again_x, again_y;  // where the second touch comes, or -1: where the first was on the glass
    std::vector<int> want;
  };
  const Case cases[] = {
      {"the same place 300 ms later", 300, -1, -1, {}},
      {"the same place 450 ms later", 450, -1, -1, {}},
      {"a place 60 px along 300 ms later", 300, 230, 110, {kCalibrate}},
  };
  TouchCalibration& cal = runtime_touch_calibration();
  const TouchCalibration was = cal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cal = {80, 10000, 40, 10000, 3};  // the old one
    looked_at(check.data());
    const std::uint32_t t0 = clock.now + 10;
    input->from_now().after(10).hurried().touch(170, 150).after(50).lift();
    input->from_now().after(10 + c.gap).hurried();
    if (c.again_x < 0)
      input->touch_again();
    else
      input->touch(c.again_x, c.again_y);
    input->after(50).lift();
    int e = kNoEvent;
    while (e < 0 && clock.now < t0 + 500) e = get_button_event(check.data());
    ASSERT_EQ(e, kSave);
    wait_button_release(check.data());
    cal = {80, 10000, 80, 10000, 3};  // the one Save stored, read again by the menu
    std::vector<int> presses;
    while (clock.now < t0 + 1500)
      if (const int n = get_button_event(menu.data()); n >= 0) presses.push_back(n);
    EXPECT_EQ(presses, c.want);
    ASSERT_TRUE(input->done());
  }
  cal = was;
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
  bool step_spooler() override { return false; }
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

namespace {

using In = testsupport::ScriptedInput;

// A press 30, 100, 200, 300 and 450 ms after a screen came, by every input:
// the screen was shown anew (another table, or the same after long work),
// or came back once long work ended (the window kept alive meanwhile).  One begun
// before a person can have seen the screen was meant for the one before and
// does nothing, nor does its hold or release; from 300 ms on it counts.
// The prompt's button, which any input presses, takes it the same way.
TEST_F(EventWait, APressCountsOnlyOnceItsScreenCanHaveBeenSeen) {
  enum Source { kMouse, kTouch, kKeys, kRemote, kPanel };
  enum Came { kNewTable, kWorkKeepingTheWindow, kWorkThenANewTable, kPrompt };
  constexpr int kExit = 10;
  const std::vector<ButtonRecord> before = {button(1, 0, 408, 157, 479, "Exit", kEscape + 256, kExit, 17),
                                            kButtonTableEnd};
  const std::vector<ButtonRecord> after = before;
  const std::vector<ButtonRecord> prompt = {button(0, 0, 0, 639, 479, "", 0, 1, 0), kButtonTableEnd};
  const char* const source_names[] = {"the mouse", "the touch panel", "the keyboard", "the remote", "the front panel"};
  const char* const came_names[] = {"a new table", "the end of work keeping the window",
                                    "the end of work not looking for input, then a new table", "a prompt"};
  for (const Came came : {kNewTable, kWorkKeepingTheWindow, kWorkThenANewTable, kPrompt}) {
    for (const Source source : {kMouse, kTouch, kKeys, kRemote, kPanel}) {
      for (const std::uint32_t ms : {30u, 100u, 200u, 300u, 450u}) {
        SCOPED_TRACE(std::string(source_names[source]) + " " + std::to_string(ms) + " ms after " + came_names[came]);
        looked_at(before.data());
        // The screen came at `shown`: at once, or when 600 ms of work end.
        const std::uint32_t shown = clock.now + (came == kWorkKeepingTheWindow || came == kWorkThenANewTable ? 600 : 0);
        input->from_now().after(shown - clock.now + ms).hurried();
        switch (source) {
          case kMouse: input->mouse_down(79, 443).after(50).mouse_up(79, 443); break;
          case kTouch: input->touch(79, 443).after(50).lift(); break;
          case kKeys: input->key(kEscape); break;
          case kRemote: input->remote(26); break;  // Exit's key
          case kPanel: input->panel_down(17).after(50).panel_up(); break;
        }
        if (came == kWorkKeepingTheWindow)
          while (clock.now < shown) poll_input_events(0);
        if (came == kWorkThenANewTable) clock.advance(shown - clock.now);
        if (came == kPrompt) new_screen_shown();
        std::vector<int> got;
        while (clock.now < shown + 2000) {
          const ButtonRecord* t = came == kWorkKeepingTheWindow ? before.data() : after.data();
          const int e = came == kPrompt ? get_button_event_prompt(prompt.data()) : get_button_event(t);
          if (e != kNoEvent) got.push_back(e);
        }
        const int code = came == kPrompt ? 1 : kExit;
        // A key of the keyboard gives no release; the prompt's, -1, is nothing.
        std::vector<int> want = {code, -code};
        if (source == kKeys || came == kPrompt) want.pop_back();
        if (ms < 300) want.clear();
        EXPECT_EQ(got, want);
        ASSERT_TRUE(input->done());
      }
    }
  }
}

// A remote key held, its frames every 108, 150 or 200 ms (a remote's
// slowest), with one to three lost in a row by a hand that moves.  A key
// that acts once (Exit) is one press however many are lost.  A stepping key
// (a list's arrow) steps anew after a gap of more than one and a half of
// the remote's periods: a run of lost frames costs one step at most, and
// two short presses 200 to 450 ms apart are two steps.  Inflate, which
// repeats while held, stops repeating within 250 ms of the last frame,
// though its hold lasts longer.
TEST_F(EventWait, ARemoteKeyCountsPressesAsItsUseNeeds) {
  constexpr int kExit = 10, kDown = 30, kInflate = 40;
  const std::vector<ButtonRecord> screen = {button(1, 0, 408, 157, 479, "Exit", kEscape + 256, kExit, 17),
                                            button(1, 500, 100, 560, 160, "\x19", 0, kDown, 5),
                                            button(1, 500, 300, 560, 360, "Inflate", 0, kInflate, 13),
                                            kButtonTableEnd};
  const Repeating repeats({kDown}, {kInflate});
  // Key numbers of Exit (17), the arrow (5) and Inflate (13).
  const int exit_key = 26, down_key = 10, inflate_key = 15;
  ASSERT_EQ(remote_key_value(down_key) & 0xFF, 5);
  ASSERT_EQ(remote_key_value(inflate_key) & 0xFF, 13);
  struct Held {
    int presses = 0, repeats = 0;
    std::uint32_t last_repeat = 0, released = 0;
  };
  // Frames of `key` at the script times given, from a moment the screen
  // has been looked at; what the screen got within 3 s.  A remote new to
  // the workstation has shown no period yet.
  const auto play = [&](int key, const std::vector<std::uint32_t>& frames, int code, bool new_remote = false,
                        bool shown_anew = false) {
    if (new_remote) reset_event_state();
    table = screen;
    looked_at(table.data(), repeats);
    if (shown_anew) new_screen_shown();
    const std::uint32_t t0 = clock.now;
    for (const std::uint32_t t : frames) input->from_now().after(t0 + t - clock.now).hurried().remote(key);
    Held h;
    while (clock.now < t0 + 3000) {
      const int e = get_button_event(table.data(), repeats);
      if (e == code) ++h.presses;
      if (e == -code) h.released = clock.now - t0;
      if (e == code + kRepeatBit) {
        ++h.repeats;
        h.last_repeat = clock.now - t0;
      }
    }
    EXPECT_TRUE(input->done());
    return h;
  };
  // Every `every` ms from 0 to `until`, those numbered in `lost` left out.
  const auto frames = [](std::uint32_t every, std::uint32_t until, std::vector<int> lost, std::uint32_t from = 0) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t t = 0, n = 0; t <= until; t += every, ++n)
      if (std::find(lost.begin(), lost.end(), static_cast<int>(n)) == lost.end()) out.push_back(from + t);
    return out;
  };
  // Before a remote has shown its period, two quick taps of the arrow (a
  // frame each) are two steps, and Exit tapped acts at once.
  for (const std::uint32_t gap : {250u, 300u, 450u}) {
    SCOPED_TRACE("two taps of the arrow " + std::to_string(gap) + " ms apart, from a new remote");
    EXPECT_EQ(play(down_key, {0, gap}, kDown, true).presses, 2);
  }
  EXPECT_LE(play(exit_key, {0}, kExit, true).released, 300u) << "Exit tapped on a new remote";
  EXPECT_EQ(play(down_key, {100, 700}, kDown, true, true).presses, 1) << "the arrow tapped too soon, then again";
  for (const std::uint32_t every : {50u, 108u, 150u, 200u}) {
    // Lost once the key is held beyond a tap: from its fourth frame (the
    // sixth of the fastest remote).
    const int first = every < 100 ? 5 : 3;
    for (const std::vector<int>& lost :
         {std::vector<int>{}, {first}, {first, first + 1}, {first, first + 1, first + 2}}) {
      const std::string how = "a frame every " + std::to_string(every) + " ms, " + std::to_string(lost.size()) +
                              " lost";
      SCOPED_TRACE(how);
      const std::vector<std::uint32_t> held = frames(every, 1500, lost);
      const Held exit = play(exit_key, held, kExit);
      EXPECT_EQ(exit.presses, 1) << "Exit held";
      EXPECT_EQ(exit.repeats, 0) << "Exit held";
      EXPECT_LE(exit.released, 300u) << "Exit held: the screen goes on when it is let go";
      // The arrow steps on through lost frames, and stops within about one
      // period of its last frame.
      const Held down = play(down_key, held, kDown);
      EXPECT_EQ(down.presses, 1) << "the arrow held";
      EXPECT_GE(down.last_repeat, held.back()) << "the arrow held: it stopped while its frames came";
      EXPECT_LE(down.last_repeat, held.back() + every * 3 / 2) << "the arrow held: it ran on once let go";
    }
    // Two presses apart by a person's pause, each a quick tap (one frame)
    // or a short press (the frame and one more).  Frames that come on the
    // remote's period are a key held: the pauses are longer.
    for (const std::uint32_t gap : {150u, 200u, 300u, 450u}) {
      if (gap <= every * 3 / 2) continue;
      SCOPED_TRACE("two presses of the arrow, a frame every " + std::to_string(every) + " ms, " +
                   std::to_string(gap) + " ms apart");
      const Held taps = play(down_key, {0, gap}, kDown);
      EXPECT_EQ(taps.presses + taps.repeats, 2) << "taps";
      const Held down = play(down_key, {0, every, every + gap, 2 * every + gap}, kDown);
      EXPECT_EQ(down.presses + down.repeats, 2) << "short presses";
    }
  }
  // Inflate held about 1.5 s, then let go: it stops, repeats and hold,
  // within about one period.  A slow remote's frames 220 to 240 ms apart
  // keep it going all through (each frame comes before it stops); a frame
  // lost stops it until the next comes.  Each a remote new to it.
  struct Rate {
    std::vector<std::uint32_t> frames;
    int presses = 1;
  };
  const Rate rates[] = {{frames(50, 1500, {})},
                        {frames(108, 1512, {})},
                        {frames(150, 1500, {})},
                        {frames(200, 1600, {})},
                        {{0, 230, 450, 680, 920, 1140, 1370, 1600}},
                        {{0, 240, 460, 700, 930, 1150, 1390, 1620}},
                        {frames(150, 1500, {5}), 2}};
  for (const Rate& r : rates) {
    const std::uint32_t last = r.frames.back();
    SCOPED_TRACE("Inflate held, frames " + std::to_string(r.frames[1]) + " ms apart or so, the last at " +
                 std::to_string(last) + " ms");
    const Held inflate = play(inflate_key, r.frames, kInflate, true);
    EXPECT_EQ(inflate.presses, r.presses);
    EXPECT_GT(inflate.repeats, 10) << "Inflate stopped repeating while its frames still came";
    EXPECT_GE(inflate.last_repeat, last) << "Inflate stopped repeating while its frames still came";
    EXPECT_LE(std::max(inflate.last_repeat, inflate.released), last + std::min(250u, r.frames[1] * 3 / 2))
        << "Inflate went on after its frames had stopped";
  }
}

}  // namespace
