// The sweep over every screen that waits on a button table: the machinery.
//
// A visit walks the demo machine (scripts/demo-root, made once for the test
// run) from the start screen to one screen, on the measuring module's
// protocol driven by the script's clock (so what the module sends depends
// on the time only, not on how many passes a screen made).  There it lists
// the screen's buttons, as the event layer has them, and forks a world for
// each case: a process of its own that starts from exactly that moment,
// with its own copy of the drives, does what the case asks and tells what
// came of it: the screen it ended on, the files stored, the pages printed,
// the commands sent to the module, and whether the workstation ended.  The
// test compares worlds: a double tap with a single tap, five quick taps with
// five slow ones, a held key with a pressed one.  The visit itself runs in
// a child of the test, which has not touched the workstation: every visit
// starts from the same state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport/scripted_input.h"
#include "vaslab/core/toolkit/buttons.h"

namespace sweep {

// What a world tells the test.
struct Outcome {
  std::string error;        // the world failed: why
  std::string screen;       // the screen at the snapshot: its buttons, pixels
  std::string files;        // the drives at the snapshot: name, size, checksum
  std::string files_after;  // and once the workstation has ended
  std::string printed;      // the pages printed by the snapshot
  std::string sent;         // every command the module received
  std::string ended;        // how and when the workstation ended
};

// One button of the screen, as the event layer has it.
struct Button {
  int index = 0;
  int code = 0;
  int state = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int remote = 0;  // the remote and front-panel key byte
  bool repeating = false;
  // Its centre hits it (no earlier button lies over it there), on the screen.
  bool reachable = false;
  std::string label;
  int cx() const { return (x1 + x2) / 2; }
  int cy() const { return (y1 + y2) / 2; }
  std::string name() const;
};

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
// The worlds of a visit, chosen from the screen's buttons.
using Plan = std::function<std::vector<Act>(const std::vector<Button>&)>;

struct Visit {
  std::string error;  // the visit failed: why
  bool arrived = false;
  std::vector<Button> buttons;
  std::vector<Outcome> worlds;  // one for each act of the plan, in its order
  // With VisitOptions::record_opened: every file of the drives as the walk
  // started that it opened, through the platform layer or not, or that a
  // program it ran opened, from the drive root ("c/STUDIES/setup.hdw"),
  // sorted.
  std::vector<std::string> opened;
  // How the visit's process ended when it did not end by itself in its
  // time (VisitOptions::limit): killed then, a signal, the script's watch
  // on a program that stopped looking for input.  Empty when it did.
  std::string died;
};

// How a visit is made, beyond its screen and plan.
struct VisitOptions {
  bool record_opened = false;
  // Done to the drives just before the walk (after the screen's own
  // prepare).
  std::function<void(World&)> prepare;
  // How long the workstation may go without looking for input (0: the
  // script's own limit), and the whole visit may take, before it counts as
  // hanging and ends.
  int not_looking_ms = 0;
  std::chrono::seconds limit{3600};
  // How long the script waits for a screen or button that does not come
  // (0: its own limit).
  std::uint32_t unanswered_ms = 0;
  // No file the visit writes may grow past this (0: no limit); one that
  // would ends the visit with SIGXFSZ.
  std::uint64_t file_size_limit = 0;
};

Visit visit(const Screen& screen, const Plan& plan, const VisitOptions& options = {});

// A row of the sweep's table of screens by its name.
const Screen& screen_named(const char* name);

// The world as the walk and the act see it.
class World {
 public:
  World(const Screen& screen, const VisitOptions& options) : screen_(screen), options_(options) {}
  testsupport::ScriptedInput& in();
  const Screen& screen() const { return screen_; }
  // Writes a file of the world's drives (a Windows path).
  void write(const std::string& win_path, const std::string& bytes);
  // The visit, in the child of the test: written to `out` as it ends.
  void run(const Plan& plan, int out);

 private:
  void arrived(const Plan& plan);
  // Forks the world of one act; false in the world itself.
  bool fork_world(const Act& act, Outcome& got);
  void snapshot();
  std::string opened_list() const;
  // With record_opened: every folder of the drives watched for opens, and
  // what they saw taken into opened_.
  void watch_opens(const std::string& top);
  void note_opens();

  const Screen& screen_;
  const VisitOptions& options_;
  Visit visit_;
  std::set<std::string> stored_, opened_;
  int opens_ = -1;                           // the inotify descriptor
  std::map<int, std::string> watched_;       // its watches: folder from the drive root, with '/'
  int out_ = -1;
  // In a world: where its outcome goes, and the outcome.
  int world_out_ = -1;
  Outcome world_;
  int pages_before_ = 0;
};

// The buttons shown, as the snapshot writes them.
std::string describe(const vaslab::ButtonRecord* table);
// The screen waits on a table that shows every one of these codes.
bool shows(std::initializer_list<int> codes);
bool shows_none_of(std::initializer_list<int> codes);
// ... that shows a button with this label text.
bool shows_label(const char* text);

}  // namespace sweep
