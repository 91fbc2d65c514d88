// One pass of the live acquisition loop: the event wait, one measurement
// frame taken and both traces drawn, on the dual waveform screen, beside a
// pass of the single-pressure screen (one trace and the pressure readout)
// in the same run.  At 100 frames a second a pass has 10 ms; the target is
// under 1 ms.  The module link is a feeder that always has the next frame
// waiting; the window "closes" after the last one, which leaves the screen.
// Three runs of each screen, in turns; best and median.  A screen that
// leaves before it took every frame fails the benchmark ("CHECK FAILED",
// exit status 2): its passes would not have been timed; so does one whose
// screen changed fewer than 1,000 pixels between a third and two thirds of
// its frames: it drew no trace.  A median pass of
// 1 ms or more misses the goal ("GOAL MISSED", exit status 1).  The short
// form takes one run of 2,000 frames of each and judges a pass's processor
// time at three times the goal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_studies.h"
#include "bench/bench_turns.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/input/system_utils.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/core/toolkit/stopwatch.h"
#include "vaslab/studies/module_entries.h"
#include "vaslab/studies/sample_frames.h"
#include "vaslab/studies/single_pressure.h"
#include "vaslab/studies/study_template.h"

using Clock = std::chrono::steady_clock;

namespace {

const int kFrames = bench::short_form() ? 2000 : 20000;
const int kRounds = bench::short_form() ? 1 : 3;
// Between a third and two thirds of the frames the traces move on across
// their strips: thousands of pixels (5,300 on the dual screen, 2,800 on the
// single-pressure one).  The pressure readout alone changes a few hundred.
constexpr int kTraceChangeAtLeast = 1000;

struct Backend : platform::NullBackend {
  bool gone = false;
  bool exists() const override { return exists_ && !gone; }
};

// Frames of a changing wave on both channels, one after the other.
struct Feeder : vaslab::ModuleBytes {
  Backend* backend = nullptr;
  long bytes = 0;
  Clock::time_point first, last;
  double first_cpu = 0, last_cpu = 0;  // this process's processor time then
  void send(int) override {}
  void drain() override {}
  // The screen as last shown at a third and at two thirds of the frames.
  std::vector<std::uint32_t> early, late;
  std::uint16_t receive() override {
    if (bytes == static_cast<long>(kFrames) / 3 * 7) early = backend->shown;
    if (bytes == static_cast<long>(kFrames) * 2 / 3 * 7) late = backend->shown;
    if (bytes >= static_cast<long>(kFrames) * 7) {
      backend->gone = true;
      return 0xFFFF;
    }
    if (bytes == 0) first = Clock::now(), first_cpu = bench::cpu_seconds();
    const int frame = static_cast<int>(bytes / 7), k = static_cast<int>(bytes % 7);
    const int v = 40 + (frame * 3) % 180;
    ++bytes;
    if (bytes == static_cast<long>(kFrames) * 7) last = Clock::now(), last_cpu = bench::cpu_seconds();
    switch (k) {
      case 0: return 0x80;
      case 1: case 2: return 100;
      case 3: case 5: return static_cast<std::uint16_t>(v >> 7);
      default: return static_cast<std::uint16_t>(v & 0x7F);
    }
  }
};

// A pass's wall time and processor time.
bench::Cost pass_time(int (*entry)(int, char*[]), const char* number, int count) {
  Backend backend;
  platform::set_window_backend(&backend);
  platform::set_window_proc(vaslab::window_proc);
  vaslab::reset_event_state();
  vaslab::reset_main_window();
  if (!vaslab::create_main_window(640, 480) || vaslab::set_display_mode(0) != 1) std::exit(1);
  vaslab::start_stopwatch();
  Feeder feeder;
  feeder.backend = &backend;
  vaslab::set_module_bytes(&feeder);
  bench::run_module_entry(entry, number, count);
  vaslab::set_module_bytes(nullptr);
  vaslab::free_screen();
  platform::set_window_backend(nullptr);
  if (feeder.bytes != static_cast<long>(kFrames) * 7)
    bench::check_failed("the screen of template " + std::string(number) + " left after " +
                        std::to_string(feeder.bytes / 7) + " of its " + std::to_string(kFrames) + " frames");
  // A screen that takes the frames and draws no trace would pass as the
  // fastest: between the two looks the traces' strips must have changed.
  int changed = 0, top = 480, bottom = -1;
  if (feeder.early.size() == feeder.late.size())
    for (std::size_t i = 0; i < feeder.early.size(); ++i)
      if (feeder.early[i] != feeder.late[i]) {
        ++changed;
        top = std::min(top, static_cast<int>(i / 640));
        bottom = std::max(bottom, static_cast<int>(i / 640));
      }
  std::printf("template %s: %d pixels changed between a third and two thirds of the frames, rows %d-%d\n", number,
              changed, top, bottom);
  if (feeder.early.empty() || changed < kTraceChangeAtLeast)
    bench::check_failed("the screen of template " + std::string(number) + " drew no trace: " +
                        std::to_string(changed) + " pixels changed between a third and two thirds of its frames");
  return {std::chrono::duration<double>(feeder.last - feeder.first).count() / kFrames,
          (feeder.last_cpu - feeder.first_cpu) / kFrames};
}

}  // namespace

int main() {
  const std::string root = bench::temp_folder("/tmp/vaslab-acquisition-bench-XXXXXX");  // removed at the end
  platform::set_root(root);
  platform::set_current_directory("C:\\PROGRAMS\\");
  std::system(("ln -s " VASLAB_BUILD_DIR "/_bmp " + platform::map_path_create_dirs("C:\\PROGRAMS\\") + "_bmp").c_str());
  vaslab::default_hardware_settings(0);
  std::snprintf(vaslab::hardware_settings().data_directory, 64, "C:\\DATA\\");
  platform::make_dirs(platform::map_path("C:\\DATA\\"));

  bench::write_template("1", bench::digits_ppg_pair());
  bench::write_template("2", bench::brachial_pressure_step());

  auto pass = [](int (*entry)(int, char*[]), const char* number, int count) {
    return [=] { return pass_time(entry, number, count); };
  };
  const auto runs =
      bench::in_turns(kRounds, {pass(vaslab::dualppg_main, "1", 2), pass(vaslab::onepres_main, "2", 1)});
  std::system(("rm -rf '" + root + "'").c_str());
  std::printf("%d runs of %d frames each, the two screens in turns; best and median run\n", kRounds, kFrames);
  std::printf("dual waveform pass   best %8.1f us, median %8.1f us (processor time %8.1f us)\n", runs[0].wall.best() * 1e6,
              runs[0].wall.median() * 1e6, runs[0].cpu.median() * 1e6);
  std::printf("single-pressure pass best %8.1f us, median %8.1f us (processor time %8.1f us)\n", runs[1].wall.best() * 1e6,
              runs[1].wall.median() * 1e6, runs[1].cpu.median() * 1e6);
  // The short form, on a machine that may be busy, judges the processor
  // time a pass takes, which a wait for a processor does not swell.
  const bool cpu = bench::short_form();
  for (const auto& [name, r] : {std::pair<const char*, const bench::Costs*>{"dual waveform pass", &runs[0]},
                                {"single-pressure pass", &runs[1]}})
    bench::goal_at_most(std::string(name) + (cpu ? ", processor time, median" : ", median"),
                        (cpu ? r->cpu : r->wall).median() * 1e6, 1000, " us", 1, true);
  return bench::goals_outcome();
}
