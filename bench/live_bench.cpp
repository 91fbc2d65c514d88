// The cost of a live study: each acquisition screen runs in a real window
// (Xvfb when there is no display) on the measuring-module simulator, which
// streams its frames over a pseudo-terminal as the module does, for 10
// seconds after 2 seconds of settling.  Printed for each screen: the share of
// a core it used (processor time over wall time), its wake-ups a second
// (context switches), the frames it took and the pictures a second that
// changed the trace on the window; a screen that falls behind leaves
// frames unread.
// Three runs of each, the screens in turns; best and median of each figure.
// The start screen's idle figure, for comparison, is `idle_bench`.
//
// A screen that takes fewer frames than the simulator is set to send fails
// the benchmark ("CHECK FAILED", exit status 2), with the frames that
// arrived at the port telling a stalled stream from a screen that falls
// behind: a screen fed two frames a second costs next to nothing, and its
// figures would read as the goal met.  What reaches the window is watched
// too: a streaming screen whose pictures change the trace area less than
// once for every two frames it took does not draw them, and one whose
// trace, at the end, spans fewer rows of a strip than the simulator's pulse
// does draws another wave than it takes; each fails the same way.  A
// screen over 10% of a core (median) misses the goal ("GOAL MISSED", exit
// status 1).
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_studies.h"
#include "bench/bench_turns.h"
#include "platform/le_bytes.h"
#include "platform/paths.h"
#include "platform/serial.h"
#include "platform/window.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/links/module_link.h"
#include "vaslab/core/links/serial_links.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/core/toolkit/stopwatch.h"
#include "vaslab/studies/module_entries.h"
#include "vaslab/studies/sample_frames.h"
#include "vaslab/studies/study_template.h"

namespace {

// The short form: one round, two seconds measured; the pulse-volume cuffs
// need the settling time to fill.
constexpr std::uint32_t kSettleMs = 2000;
const std::uint32_t kMeasureMs = bench::short_form() ? 2000 : 10000;
constexpr int kFrameRate = 100;  // the module's, which the simulator is set to
const int kRounds = bench::short_form() ? 1 : 3;
// The frames a streaming screen may miss in its measured time.  The
// simulator sends every frame when due, catching up after any delay under a
// second, and the port's unread bytes are counted at both ends: what is
// missing is what the simulator had not yet sent when the time ended, its
// delay on a busy machine (5% of the time), and a frame cut by either end.
constexpr double kMissedShare = 0.05;
constexpr int kMissedFrames = 2;
// A screen on a busy machine may be kept waiting for a processor just as
// the time ends, with frames at the port: it passes when it catches up
// with the stream within a second after, taking all that reached the port.
// One that falls behind never does.
constexpr int kGraceMs = 1000;

// What the window shows at the end of the measured time: the rows each
// half of the trace area's trace spans.
int g_trace_rows[2] = {0, 0};

struct Usage {
  std::chrono::steady_clock::time_point wall;
  double cpu = 0;
  double kept_waiting = 0;  // seconds the screen's thread waited for a processor
  long switches = 0;
  long frames = 0;
  int unread = 0;      // bytes that arrived at the port and wait there
  long redrawn = 0;    // pictures that changed the trace area on the window
};

// The real window, and what reaches it watched: the trace area (where the
// left, right and wide trace strips show, 8 to 632 across and 23 to 202
// down in the 640 by 480 space) is kept as the window shows it, and every
// picture presented that changes it there counts.  A screen that takes its
// frames but draws no trace, or draws it where the window never gets it,
// changes nothing there.
class WatchedWindow : public platform::WindowBackend {
 public:
  explicit WatchedWindow(std::unique_ptr<platform::WindowBackend> real) : real_(std::move(real)) {}
  long redrawn = 0;

  bool create(const std::string& title, int w, int h) override { return real_->create(title, w, h); }
  std::string create_error() const override { return real_->create_error(); }
  void destroy() override { real_->destroy(); }
  bool exists() const override { return real_->exists(); }
  void minimise() override { real_->minimise(); }
  void restore() override { real_->restore(); }
  void set_fullscreen_style(bool fullscreen) override { real_->set_fullscreen_style(fullscreen); }
  void place(const platform::Rect& r) override { real_->place(r); }
  platform::DisplayMode desktop_mode() override { return real_->desktop_mode(); }
  bool change_display_mode(const platform::DisplayMode& m) override { return real_->change_display_mode(m); }
  bool restore_display_mode() override { return real_->restore_display_mode(); }
  platform::Rect usable_bounds() override { return real_->usable_bounds(); }
  bool next_message(platform::WindowMessage& out) override { return real_->next_message(out); }
  void wait_message(std::uint32_t timeout_ms) override { real_->wait_message(timeout_ms); }
  void wait_message_or(std::uint32_t timeout_ms, const std::vector<int>& fds) override {
    real_->wait_message_or(timeout_ms, fds);
  }
  bool caps_lock_on() override { return real_->caps_lock_on(); }
  void beep() override { real_->beep(); }
  void set_icon(const std::uint32_t* pixels, int width, int height) override { real_->set_icon(pixels, width, height); }

  void present(const std::uint32_t* pixels, int width, int height, const platform::Rect& dirty) override {
    real_->present(pixels, width, height, dirty);
    if (width <= 0 || height <= 0) return;
    if (shown_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
      shown_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
      width_ = width;
    }
    const int left = std::max({dirty.x, 8 * width / 640, 0}), right = std::min({dirty.x + dirty.w, 632 * width / 640, width});
    const int top = std::max({dirty.y, 23 * height / 480, 0}), bottom = std::min({dirty.y + dirty.h, 202 * height / 480, height});
    bool changed = false;
    for (int y = top; y < bottom && left < right; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(left);
      const std::size_t n = static_cast<std::size_t>(right - left);
      if (std::memcmp(&shown_[at], pixels + at, n * sizeof(std::uint32_t)) != 0) {
        changed = true;
        std::memcpy(&shown_[at], pixels + at, n * sizeof(std::uint32_t));
      }
    }
    redrawn += changed;
  }

  // The rows the traces' yellow spans, top to bottom, in the trace area's
  // left or right half (`half` 0 or 1) as the window shows it; 0 when it
  // holds none.  In the 640 by 480 space.
  int trace_rows(int half) const {
    if (width_ <= 0 || shown_.empty()) return 0;
    const int height = static_cast<int>(shown_.size()) / width_;
    const int left = (half ? 320 : 8) * width_ / 640, right = (half ? 632 : 320) * width_ / 640;
    int top = height, bottom = -1;
    for (int y = 23 * height / 480; y < 202 * height / 480; ++y)
      for (int x = left; x < right; ++x)
        if ((shown_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] & 0xFFFFFF) == kTraceYellow) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    return bottom < 0 ? 0 : (bottom - top + 1) * 480 / height;
  }

 private:
  static constexpr std::uint32_t kTraceYellow = 0xFFFF00;
  std::unique_ptr<platform::WindowBackend> real_;
  std::vector<std::uint32_t> shown_;
  int width_ = 0;
};
WatchedWindow* g_window = nullptr;

// The module link with the frame headers the screen reads counted.
struct CountingLink : vaslab::ModuleBytes {
  long headers = 0;
  void send(int byte) override { vaslab::send_module_byte(byte); }
  void drain() override { vaslab::drain_module_input(); }
  std::uint16_t receive() override {
    const std::uint16_t b = vaslab::receive_module_byte();
    if (b != 0xFFFF && (b & 0x80)) ++headers;
    return b;
  }
  int wait_descriptor() override { return vaslab::link_wait_descriptor(vaslab::SerialDevice::kModule); }
};

CountingLink g_link;
Usage g_start, g_end;
// Whether the screen, after the measured time, caught up with the stream:
// took every frame that had reached the port.
bool g_caught_up = false;

Usage usage_now() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  Usage u;
  u.wall = std::chrono::steady_clock::now();
  u.cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
          static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  u.switches = r.ru_nvcsw + r.ru_nivcsw;
  u.frames = g_link.headers;
  u.redrawn = g_window ? g_window->redrawn : 0;
  const int fd = vaslab::link_wait_descriptor(vaslab::SerialDevice::kModule);
  if (fd < 0 || ::ioctl(fd, FIONREAD, &u.unread) != 0) u.unread = 0;
  // The screen runs on this thread: its time on a processor, then its time
  // ready to run but waiting for one.
  unsigned long long ran = 0, waited = 0;
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    if (std::fscanf(f, "%llu %llu", &ran, &waited) == 2) u.kept_waiting = static_cast<double>(waited) * 1e-9;
    std::fclose(f);
  }
  return u;
}

void write_templates() {
  bench::write_template("1", bench::brachial_pressure_step());

  std::vector<std::uint8_t> rec(vaslab::kTemplateRecordSize, 0);

  vaslab::DopplerStep d{};
  d.module_type = 6;
  d.step_class = vaslab::kStudyStepClass;
  std::snprintf(d.label, sizeof d.label, "Right CFA");
  d.probe = 16;
  d.gain = 5;
  d.filter_code = 2;
  d.baseline = 128;
  d.filter_mode_flags = 4;
  d.volume = 4;
  d.report_window = 296;
  std::fill(rec.begin(), rec.end(), 0);
  vaslab::encode_doppler_step(d, rec.data());
  bench::write_template("2", rec);

  bench::write_template("3", bench::digits_ppg_pair());

  // A symptom step with its stopwatch running from the start.
  std::fill(rec.begin(), rec.end(), 0);
  rec[0] = 16;
  rec[1] = vaslab::kStudyStepClass;
  std::snprintf(reinterpret_cast<char*>(rec.data() + 2), 30, "Treadmill");
  rec[68] = 1;
  rec[69] = 0x1F;
  for (int i = 0; i < 10; ++i) platform::put_u16le(rec.data() + 83 + 2 * i, 0x1FFF);
  std::memcpy(rec.data() + 109, "Calf", 4);
  bench::write_template("4", rec);

  bench::write_template("5", bench::calf_pvr_pair());
}

struct Figures {
  double cpu_share = 0, wakeups = 0, taken = 0;
  // The share of a core over the time the screen was not kept waiting for
  // a processor: what a loaded machine changes little, as it takes from a
  // screen that spins as much time as it gives.
  double free_share = 0;
  double drawn = 0;     // pictures a second that changed the trace area on the window
  long redrawn = 0;     // and how many in the measured time
  long backlog = 0;
  double seconds = 0;   // measured
  long frames = 0;      // taken in that time
  long arrived = 0;     // at the port in that time, taken or not
  bool caught_up = false;  // with the stream, within the grace after the measured time
  int trace_rows[2] = {0, 0};  // the rows the trace spans in each half of the trace area at the end
};

// Where the screen is touched at its start (0, 0: nowhere).
int g_touch_x = 0, g_touch_y = 0;

// One screen for the settling time and the measured time; the window then
// closes, which leaves the screen.  A touch at (touch_x, touch_y) comes at
// the start, as the operator's.
// The mouse at the bench's touch point.
void touch(platform::Msg msg) {
  platform::WindowMessage m;
  m.x = g_touch_x, m.y = g_touch_y;
  m.msg = msg;
  vaslab::window_proc(m);
}

Figures run_screen(int (*entry)(int, char*[]), const char* number, int steps, int touch_x, int touch_y) {
  auto sdl = platform::make_sdl_backend();
  if (!sdl) std::exit(1);
  auto backend = std::make_unique<WatchedWindow>(std::move(sdl));
  g_window = backend.get();
  platform::reset_pump();
  platform::set_window_backend(backend.get());
  platform::set_window_proc(vaslab::window_proc);
  vaslab::reset_event_state();
  vaslab::reset_main_window();
  if (!vaslab::create_main_window(640, 480) || vaslab::set_display_mode(0) != 1) std::exit(1);
  vaslab::start_stopwatch();
  vaslab::set_module_bytes(&g_link);
  g_link.headers = 0;
  g_touch_x = touch_x, g_touch_y = touch_y;
  if (touch_x || touch_y)
    platform::set_timer(9003, 300, [](int id) {
      platform::kill_timer(id);
      touch(platform::Msg::kMouseMove);
      touch(platform::Msg::kLeftDown);
      platform::set_timer(9004, 300, [](int up) {
        platform::kill_timer(up);
        touch(platform::Msg::kLeftUp);
      });
    });
  platform::set_timer(9001, kSettleMs, [](int id) {
    g_start = usage_now();
    platform::kill_timer(id);
    platform::set_timer(9002, kMeasureMs, [](int end) {
      platform::kill_timer(end);
      g_end = usage_now();
      for (int half = 0; half < 2; ++half) g_trace_rows[half] = g_window ? g_window->trace_rows(half) : 0;
      // The screen goes on until it has caught up with the stream (the
      // port holds no whole frame), for at most kGraceMs.
      g_caught_up = false;
      platform::set_timer(9005, 10, [](int grace) {
        const auto since = std::chrono::steady_clock::now() - g_end.wall;
        g_caught_up = usage_now().unread < 7;
        if (!g_caught_up && since < std::chrono::milliseconds(kGraceMs)) return;
        platform::kill_timer(grace);
        platform::post_quit();
      });
    });
  });
  bench::run_module_entry(entry, number, steps);
  int unread = 0;
  const int fd = vaslab::link_wait_descriptor(vaslab::SerialDevice::kModule);
  if (fd >= 0) ::ioctl(fd, FIONREAD, &unread);
  vaslab::drain_module_input();
  vaslab::set_module_bytes(nullptr);
  vaslab::destroy_main_window();
  vaslab::free_screen();
  platform::set_window_backend(nullptr);
  platform::reset_pump();
  g_window = nullptr;

  const double wall = std::chrono::duration<double>(g_end.wall - g_start.wall).count();
  Figures f;
  f.cpu_share = 100.0 * (g_end.cpu - g_start.cpu) / wall;
  f.free_share = 100.0 * (g_end.cpu - g_start.cpu) / std::max(wall - (g_end.kept_waiting - g_start.kept_waiting), 1e-3);
  f.wakeups = static_cast<double>(g_end.switches - g_start.switches) / wall;
  f.taken = static_cast<double>(g_end.frames - g_start.frames) / wall;
  f.backlog = unread / 7;
  f.seconds = wall;
  f.frames = g_end.frames - g_start.frames;
  f.arrived = f.frames + (g_end.unread - g_start.unread) / 7;
  f.caught_up = g_caught_up;
  f.redrawn = g_end.redrawn - g_start.redrawn;
  f.drawn = static_cast<double>(f.redrawn) / wall;
  f.trace_rows[0] = g_trace_rows[0], f.trace_rows[1] = g_trace_rows[1];
  return f;
}

// A streaming screen took every frame the simulator was set to send in the
// measured time, but for kMissedShare and kMissedFrames, by its end or, as
// it caught up with the stream, within kGraceMs after.
void check_every_frame_taken(const char* screen, int round, const Figures& f) {
  const double due = kFrameRate * f.seconds;
  const long least = static_cast<long>(due * (1 - kMissedShare)) - kMissedFrames;
  // Caught up, it took every frame that had arrived.
  if ((f.caught_up ? std::max(f.frames, f.arrived) : f.frames) >= least) return;
  char what[400];
  std::snprintf(what, sizeof what,
                "%s, run %d, took %ld frames in %.1f s and %s within %d ms after, where the simulator streams %d "
                "frames/s (%.0f due, at least %ld wanted); %ld arrived at the port: %s",
                screen, round, f.frames, f.seconds, f.caught_up ? "caught up" : "had not caught up", kGraceMs,
                kFrameRate, due, least, f.arrived,
                f.arrived < least ? "the stream stalled" : "the screen falls behind");
  bench::check_failed(what);
}

// A streaming screen drew what it took: each frame draws a column of trace,
// which the window gets at once.  Half the frames' worth of changed
// pictures is asked, as a stretch of flat trace may scroll to the same
// picture.  And what it drew is the simulator's wave: a pulse of a
// hundred-odd of the module's units, which spans 60 to 80 rows of each of
// the screen's `strips` (a flat line spans one or two).
constexpr int kTraceRowsAtLeast = 25;
void check_trace_drawn(const char* screen, int round, const Figures& f, int strips) {
  const long least = f.frames / 2;
  char what[400];
  if (f.frames == 0 || f.redrawn < least) {
    std::snprintf(what, sizeof what,
                  "%s, run %d, took %ld frames in %.1f s, but the trace area on the window changed %ld times (at least "
                  "%ld wanted): the screen does not draw what it takes",
                  screen, round, f.frames, f.seconds, f.redrawn, least);
    bench::check_failed(what);
  }
  for (int half = 0; half < strips; ++half)
    if (f.trace_rows[half] < kTraceRowsAtLeast) {
      std::snprintf(what, sizeof what,
                    "%s, run %d: the trace in the %s strip spans %d rows at the end (at least %d wanted): the screen "
                    "does not draw the wave it takes",
                    screen, round, half ? "right-hand" : strips == 2 ? "left-hand" : "trace", f.trace_rows[half],
                    kTraceRowsAtLeast);
      bench::check_failed(what);
    }
}

// The simulator, stopped when the benchmark ends, a failed check included.
pid_t g_sim = -1;
void stop_simulator() {
  if (g_sim <= 0) return;
  ::kill(g_sim, SIGTERM);
  ::waitpid(g_sim, nullptr, 0);
  g_sim = -1;
}

std::string first_line(const std::string& command, pid_t* pid) {
  int p[2];
  if (::pipe(p) != 0) return "";
  *pid = ::fork();
  if (*pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    const std::string rate = std::to_string(kFrameRate);
    ::execl(command.c_str(), command.c_str(), "--rate", rate.c_str(), "--log", "/dev/null", nullptr);
    ::_exit(127);
  }
  ::close(p[1]);
  std::string line;
  char c = 0;
  while (::read(p[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(p[0]);
  return line;
}

}  // namespace

// Without arguments every screen runs; else those whose names begin with one.
int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if ((!display || !*display) && !std::getenv("LIVE_BENCH_XVFB")) {
    ::setenv("LIVE_BENCH_XVFB", "1", 1);
    std::vector<std::string> words{"xvfb-run", "-a", "-s", "-screen 0 640x480x24", VASLAB_BUILD_DIR "/bin/live_bench"};
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  ::unsetenv("SDL_VIDEODRIVER");
  const std::string root = bench::temp_folder("/tmp/vaslab-live-bench-XXXXXX");  // removed at the end
  platform::set_root(root);
  platform::set_current_directory("C:\\PROGRAMS\\");
  std::system(("ln -s " VASLAB_BUILD_DIR "/_bmp " + platform::map_path_create_dirs("C:\\PROGRAMS\\") + "_bmp").c_str());
  vaslab::default_hardware_settings(0);
  auto& hw = vaslab::hardware_settings();
  std::snprintf(hw.data_directory, sizeof hw.data_directory, "C:\\DATA\\");
  platform::make_dirs(platform::map_path("C:\\DATA\\"));
  write_templates();

  const std::string device = first_line(VASLAB_BUILD_DIR "/bin/modulesim", &g_sim);
  std::atexit(stop_simulator);
  if (device.empty()) {
    std::fprintf(stderr, "the module simulator did not start\n");
    return 1;
  }
  hw.vascular_module_present = 1;
  hw.vascular_irq = 0;
  hw.vascular_port = 1;
  platform::set_com_path(1, device);
  if (vaslab::open_module_link() != 0) {
    std::fprintf(stderr, "the module link did not open\n");
    return 1;
  }

  struct Screen {
    const char* name;
    int (*entry)(int, char*[]);
    const char* number;
    int steps;
    bool streams;                  // asks for frames
    int strips;                    // trace strips side by side
    int touch_x = 0, touch_y = 0;  // a button pressed at the start
  };
  const Screen all[] = {{"single pressure", vaslab::onepres_main, "1", 1, true, 1},
                        {"Doppler", vaslab::doppler_main, "2", 1, true, 1},
                        {"dual PPG", vaslab::dualppg_main, "3", 2, true, 2},
                        // Inflate, so that both cuffs hold the pressure at which
                        // the pulse volumes show.
                        {"pulse volume", vaslab::dualpvr_main, "5", 2, true, 2, 106, 313},
                        {"symptom stopwatch", vaslab::timer_main, "4", 1, false, 0}};
  std::vector<const Screen*> screens;
  for (const Screen& s : all) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strncmp(s.name, argv[i], std::strlen(argv[i])) == 0;
    if (wanted) screens.push_back(&s);
  }
  std::printf("each screen %u s on the simulated module, which streams %d frames/s while a screen asks for them "
              "(the symptom screen asks for none); %d runs of each, the screens in turns:\n",
              kMeasureMs / 1000, kFrameRate, kRounds);
  // Each run's figures go into its screen's series.
  struct Series {
    bench::Runs cpu_share, free_share, wakeups, taken, drawn, backlog, wave;
  };
  std::vector<Series> series(screens.size());
  std::vector<std::function<bench::Cost()>> sides;
  for (std::size_t k = 0; k < screens.size(); ++k)
    sides.push_back([&, k] {
      const Figures f = run_screen(screens[k]->entry, screens[k]->number, screens[k]->steps, screens[k]->touch_x,
                                 screens[k]->touch_y);
      if (screens[k]->streams) {
        const int round = static_cast<int>(series[k].taken.values.size()) + 1;
        check_every_frame_taken(screens[k]->name, round, f);
        check_trace_drawn(screens[k]->name, round, f, screens[k]->strips);
      }
      series[k].cpu_share.add(f.cpu_share);
      series[k].free_share.add(f.free_share);
      series[k].wakeups.add(f.wakeups);
      series[k].taken.add(f.taken);
      series[k].drawn.add(f.drawn);
      series[k].backlog.add(static_cast<double>(f.backlog));
      series[k].wave.add(screens[k]->strips == 2 ? std::min(f.trace_rows[0], f.trace_rows[1]) : f.trace_rows[0]);
      return bench::Cost{};
    });
  bench::in_turns(kRounds, sides);
  for (std::size_t k = 0; k < screens.size(); ++k) {
    const Series& f = series[k];
    std::printf("  %-18s median %5.1f%% of a core (best %5.1f%%; %5.1f%% of the time not kept waiting for one), %5.0f "
                "wake-ups/s; frames taken %5.1f/s, the trace redrawn on the window %5.1f/s%s; left unread at the end at "
                "most %.0f\n",
                screens[k]->name, f.cpu_share.median(), f.cpu_share.best(), f.free_share.median(), f.wakeups.median(),
                f.taken.median(),
                f.drawn.median(),
                screens[k]->strips ? (", spanning at least " + std::to_string(static_cast<int>(f.wave.best())) + " rows").c_str() : "",
                f.backlog.worst());
  }
  vaslab::reset_serial_links();
  stop_simulator();
  std::system(("rm -rf " + root).c_str());
  std::printf("every frame taken, the trace redrawn on the window and spanning the wave, checked in every run\n");
  // The short form, on a machine that may be busy, judges the share of the
  // time the screen could run: a screen that spins takes all of it however
  // little the machine gives it.
  for (std::size_t k = 0; k < screens.size(); ++k)
    if (bench::short_form())
      bench::goal_at_most(std::string(screens[k]->name) + ", processor time over the time not kept waiting, median",
                          series[k].free_share.median(), 10.0, "% of a core", 1, true);
    else
      bench::goal_at_most(std::string(screens[k]->name) + ", processor time, median", series[k].cpu_share.median(),
                          10.0, "% of a core", 1, true);
  return bench::goals_outcome();
}
