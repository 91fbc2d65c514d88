#include "vaslab/core/input/outside_program.h"

#include <poll.h>

#include <chrono>
#include <cstdint>

#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/toolkit/screen.h"

namespace vaslab {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Once the window has gone nobody can press Stop: the program gets this
// long to end (a shut-down command), then it is ended.
constexpr int kNoWindowWaitMs = 10000;

int elapsed_ms(SteadyClock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

int wait_for(platform::Child& child, const std::string& text) {
  const auto started = SteadyClock::now();
  const WindowKeptUp kept_up;
  // A program that ends within the notice time is waited for as any busy
  // screen works: without a pass of the event wait, so what is pressed
  // meanwhile goes to no screen, and nothing moves under the program.
  while (elapsed_ms(started) < kProgramNoticeMs) {
    if (child.ended()) return child.result();
    ::poll(nullptr, 0, 5);
  }
  bool boxed = false;
  std::vector<std::uint32_t> under;
  int result = 0;
  for (;;) {
    if (child.ended()) {
      result = child.result();
      break;
    }
    if (!is_event_loop_live()) {
      if (elapsed_ms(started) > kNoWindowWaitMs) {
        child.end();
        result = kProgramStopped;
        break;
      }
      ::poll(nullptr, 0, 10);
      continue;
    }
    if (!boxed) {
      if (const Bitmap* screen = screen_bitmap()) under = screen->pixels;
      draw_message_box(text.c_str(), "Please Wait", kMbStopOnly);
      new_screen_shown();
      boxed = true;
    }
    const int e = get_button_event(message_box_buttons());
    if (e == kMbCancel) {
      platform::debug_printf("outside program: stopped by the operator: %s\n", text.c_str());
      child.end();
      result = kProgramStopped;
      break;
    }
    // The child runs in real time, whatever the screens' clock says.
    if (e == kNoEvent) ::poll(nullptr, 0, 1);
  }
  if (boxed) {
    drain_button_events(message_box_buttons());
    if (Bitmap* now = screen_bitmap(); now && now->pixels.size() == under.size()) now->pixels = under;
    mark_dirty(kDirtyWholeWindow);
  }
  return result;
}

std::string waiting_text(const char* what, const std::string& program) {
  std::string text = std::string("Waiting for ") + what;
  if (!program.empty()) text += " (" + program + ")";
  return text + " to end.\rStop ends it.";
}

}  // namespace

int run_outside_program(const char* what, const std::string& win_path, const std::vector<std::string>& args,
                        const std::string& cwd) {
  platform::Child child;
  if (!child.start_program(win_path, args, cwd)) return platform::kNotStarted;
  return wait_for(child, waiting_text(what, win_path));
}

int run_outside_command(const char* what, const std::vector<std::string>& argv) {
  platform::Child child;
  if (!child.start_command(argv)) return platform::kNotStarted;
  return wait_for(child, waiting_text(what, argv.empty() ? std::string() : argv[0]));
}

int run_outside_shell(const char* what, const std::string& command_line) {
  platform::Child child;
  if (!child.start_shell(command_line)) return platform::kNotStarted;
  return wait_for(child, waiting_text(what, {}));
}

}  // namespace vaslab
