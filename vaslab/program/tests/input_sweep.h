// The sweep over every screen that waits on a button table: the machinery.
//
// Each run of a screen is a "world" of its own: a child process, forked from
// a test that has not touched the workstation yet, so every world starts
// from the same state.  It copies the demo machine (scripts/demo-root, made
// once for the whole test run), starts the workstation at its start screen
// on the measuring module's protocol (driven by the script's clock, so that
// what the module sends depends on the time only, not on how many passes a
// screen made), walks to the screen, does what the case asks, and tells the
// test what came of it: the screen it ended on, the files stored, the pages
// queued for printing, the commands sent to the module, and whether the
// workstation ended.  The test compares worlds: a double tap with a single
// tap, five quick taps with five slow ones, a held key with a pressed one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/scripted_input.h"
#include "vaslab/core/toolkit/buttons.h"

namespace sweep {

// What a world tells the test.
struct Outcome {
  std::string error;       // the world failed: why
  bool arrived = false;    // the walk reached the screen
  std::string buttons;     // the screen's buttons, one a line (see Button)
  std::string screen;      // the screen at the snapshot: its buttons, pixels
  std::string files;       // the drives at the snapshot: name, size, checksum
  std::string files_after; // and once the workstation has ended
  std::string printed;     // the pages printed by the snapshot
  std::string sent;        // every command the module received
  std::string ended;       // how and when the workstation ended
  std::string note;        // what the case wrote down for itself
};

// One button of the screen, as the event layer has it.
struct Button {
  int index = 0;
  int code = 0;
  int state = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool repeating = false;
  // Its centre hits it (no earlier button lies over it there), on the screen.
  bool reachable = false;
  std::string label;
  int cx() const { return (x1 + x2) / 2; }
  int cy() const { return (y1 + y2) / 2; }
  std::string name() const;
};
std::vector<Button> buttons_of(const Outcome& o);

class World;

// The way to a screen, written as a person walks it from the start screen.
class Walk {
 public:
  explicit Walk(World& w) : w_(w) {}
  testsupport::ScriptedInput& in();
  // A tap on the button with this code once it is on the screen.
  Walk& tap(int code);
  Walk& key(int vk);
  // A front-panel key pressed and let go (the keys that have no place on
  // the screen).
  Walk& panel(int value);
  Walk& type(const std::string& text);
  // The script waits for a screen that comes by itself (a pass of work).
  Walk& until(const std::string& what, std::function<bool()> ready);
  // ... for one that shows a button labelled so.
  Walk& until_label(const char* text);
  Walk& after(std::uint32_t ms);

 private:
  World& w_;
};

// A screen of the sweep's table.
struct Screen {
  const char* name;
  // The way there from the start screen, and how to tell it is there.
  void (*walk)(Walk&);
  bool (*here)();
  // Changes to the demo machine before the workstation starts.
  void (*prepare)(World&) = nullptr;
  // The screen's pixels and buttons tell where a case ended; a screen whose
  // look moves on by itself (a stopwatch) is told by its buttons only.
  bool steady = true;
  // The screen takes typing: a digit held there types on.
  bool typing = false;
};

// What a world does once on its screen, scripted from the moment it is
// there; it returns how long after its last step the snapshot is taken.
using Act = std::function<std::uint32_t(World&)>;

// Runs one world in a child process and returns its outcome.  An empty act
// lists the screen's buttons only.
Outcome run_world(const Screen& screen, const Act& act);

// The world as the act sees it.
class World {
 public:
  explicit World(const Screen& screen);
  testsupport::ScriptedInput& in();
  const Screen& screen() const { return screen_; }
  // Notes something for the comparison (the case's own observation).
  void note(const std::string& s) { note_ += s; }
  // Writes a file of the world's drives (a Windows path).
  void write(const std::string& win_path, const std::string& bytes);
  Outcome run(const Act& act);

 private:
  friend class Walk;
  void arrived(const Act& act);
  void snapshot();

  const Screen& screen_;
  Outcome out_;
  std::string note_;
  int jobs_before_ = 0;
};

// The buttons shown, as the snapshot writes them.
std::string describe(const vaslab::ButtonRecord* table);
// The screen waits on a table that shows every one of these codes.
bool shows(std::initializer_list<int> codes);
bool shows_none_of(std::initializer_list<int> codes);
// ... that shows a button with this label text.
bool shows_label(const char* text);

}  // namespace sweep
