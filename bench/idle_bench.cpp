// Idle cost of the workstation: vaslab is left on its start screen in a real
// window on an Xvfb of its own with the simulated measuring module, and its
// processor time (the nanoseconds each of its threads ran, from
// /proc/PID/task/*/schedstat), wake-ups (the context switches of its threads)
// and resident memory are read in five runs of 12 seconds: long enough that
// a goal of 0.5% of a core is 60 ms a run, which the clock resolves many
// times over, and that every timer of the screen fires dozens of times in
// each.  Median, best and worst run.
//
// A workstation that ended at start, was stopped, hangs, or shows a box
// instead of the start screen, idles at no cost at all: with every sample the
// program must still run and the display must show the start screen pixel
// for pixel as its bitmaps make it; every second of a run the program must
// not be stopped (by a signal or a debugger), and in every run it must wake
// at least once (a live start screen wakes about four times a second, for
// its stopwatch's timer), and its main thread itself, which serves the
// screen, must be among those that wake, or the benchmark fails ("CHECK FAILED", exit
// status 2).  A median of 0.5% of a core or more misses the goal ("GOAL
// MISSED", exit status 1).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_turns.h"
#include "platform/process.h"

extern char** environ;

namespace {

constexpr int kSettleSeconds = 5;
// The short form: one run, long enough for a dozen wake-ups.
const int kRuns = bench::short_form() ? 1 : 5;
const int kRunSeconds = bench::short_form() ? 3 : 12;

std::string build_dir() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string p(exe, static_cast<std::size_t>(n));
  p.erase(p.rfind('/'));  // bin
  p.erase(p.rfind('/'));
  return p;
}

pid_t spawn(const std::vector<std::string>& args, int stdout_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The first line a program prints.
std::string first_line(const std::vector<std::string>& args, pid_t* keep = nullptr) {
  int p[2];
  if (::pipe(p) != 0) return "";
  const pid_t pid = spawn(args, p[1]);
  ::close(p[1]);
  std::string line;
  char c = 0;
  while (pid > 0 && ::read(p[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(p[0]);
  if (keep)
    *keep = pid;
  else if (pid > 0)
    ::waitpid(pid, nullptr, 0);
  return line;
}

struct Sample {
  double cpu_seconds = 0;
  long switches = 0;
  long main_switches = 0;  // the main thread's own, which runs the screen
  long rss_kb = 0;
  int threads = 0;
  char state = 0;  // the process's, as process_state() reads it
};

// The process's scheduling state, the field of /proc/PID/stat after the
// program's name in parentheses (which may itself hold blanks and
// parentheses): R running, S asleep, D waiting in the kernel, T stopped by a
// signal, t stopped by a debugger, Z ended; 0 when it cannot be read.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : 0;
}

// Every thread's time on a processor in nanoseconds (the first field of its
// schedstat) and its context switches; the threads are read each time, so a
// thread started meanwhile counts from its start.
Sample sample(pid_t pid) {
  Sample s;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (!(sched >> ns)) continue;
    ++s.threads;
    s.cpu_seconds += static_cast<double>(ns) * 1e-9;
    const bool main_thread = task.path().filename() == std::to_string(pid);
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        const long n = std::stol(line.substr(line.find(':') + 1));
        s.switches += n;
        if (main_thread) s.main_switches += n;
      }
  }
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(line.find(':') + 1));
  s.state = process_state(pid);
  return s;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A shell command's status and what it printed (its standard error too).
int output_of(const std::string& command, std::string* out) {
  out->clear();
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  while (!out->empty() && out->back() == '\n') out->pop_back();
  return ::pclose(p);
}

// What the benchmark started, stopped at its end and before a failed check
// ends it, so that nothing it started outlives it.
struct Started {
  pid_t vaslab = -1;
  pid_t sim = -1;
  std::string cups_dir;

  void stop() {
    if (vaslab > 0) {
      ::kill(vaslab, SIGKILL);
      ::waitpid(vaslab, nullptr, 0);
      vaslab = -1;
    }
    if (sim > 0) {
      ::kill(sim, SIGTERM);
      ::waitpid(sim, nullptr, 0);
      sim = -1;
    }
    if (!cups_dir.empty()) first_line({VASLAB_SOURCE_DIR "/scripts/private-cups", "stop", cups_dir});
    cups_dir.clear();
  }
};
Started g_started;

[[noreturn]] void check_failed(const std::string& what) {
  g_started.stop();
  bench::check_failed(what);
}

// The start screen as its bitmaps make it, drawn by ImageMagick rather than
// by the workstation: the background, and the two buttons where the start
// screen's button table puts them, Exit to Windows at the bottom left and
// Studies at the bottom right.
void compose_start_screen(const std::string& bitmaps, const std::string& png) {
  auto bitmap = [&](const char* name) { return platform::shell_quote(bitmaps + "/" + name + ".bmp"); };
  const std::string command = "convert " + bitmap("main_bkgd_1100") + " " + bitmap("main_shut_n") +
                              " -geometry +0+408 -composite " + bitmap("main_start_n") +
                              " -geometry +502+408 -composite PNG24:" + platform::shell_quote(png);
  std::string out;
  if (output_of(command, &out) != 0)
    check_failed("the start screen could not be drawn from the bitmaps of " + bitmaps + ": " + out);
}

// How a child that was waited for ended.
std::string ending(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The workstation still runs and the display (the Xvfb of this benchmark,
// whose screen is the window's size) shows exactly the start screen:
// anything else, an ended program, a box over the screen, another screen or
// none, means the figures of `when` measured something else.  The start
// screen is drawn from its bitmaps (into `expected`) at the first check,
// once the program is known to run: a program that ended at start is named
// as such, whatever it found missing.
void check_start_screen(const std::string& when, const std::string& folder, const std::string& expected) {
  int status = 0;
  const pid_t ended = ::waitpid(g_started.vaslab, &status, WNOHANG);
  if (ended == g_started.vaslab) {
    g_started.vaslab = -1;
    check_failed("vaslab is no longer running " + when + " (" + ending(status) + "; its own messages are above)");
  }
  if (ended != 0) check_failed("vaslab could not be waited for " + when + ": " + std::strerror(errno));
  if (!std::filesystem::exists(expected)) compose_start_screen(build_dir() + "/_bmp", expected);
  const std::string shot = folder + "/screen.png";
  std::string out;
  if (output_of("import -window root PNG24:" + platform::shell_quote(shot), &out) != 0) {
    const char* display = std::getenv("DISPLAY");
    check_failed("the display " + std::string(display ? display : "(none)") + " could not be read " + when + ": " +
                 out);
  }
  // compare prints how many pixels differ; its exit status is 0 when none
  // does, 1 when some do, 2 when it could not compare.
  const int compared =
      output_of("compare -metric AE " + platform::shell_quote(shot) + " " + platform::shell_quote(expected) + " null:",
                &out);
  if (compared != 0 && WIFEXITED(compared) && WEXITSTATUS(compared) == 1)
    check_failed("the display does not show the start screen " + when + ": " + out +
                 " of its 307200 pixels differ from the start screen's bitmaps");
  if (compared != 0) check_failed("the display could not be compared with the start screen " + when + ": " + out);
}

// A stopped program keeps its window on the display and costs nothing: its
// figures would read as the idle goal met by the widest margin.
void check_not_stopped(char state, const std::string& when) {
  if (state == 'T' || state == 't')
    check_failed("vaslab is stopped " + when + " (state " + std::string(1, state) + " in /proc/" +
                 std::to_string(g_started.vaslab) + "/stat, " + (state == 'T' ? "by a signal" : "by a debugger") +
                 "): a program that does not run cannot be measured idling");
}

}  // namespace

int main(int argc, char** argv) {
  // The screen check reads the display back, which shows the window alone,
  // at its own size with nothing over it, only on a display of its own.
  if (!std::getenv("IDLE_BENCH_XVFB")) {
    ::setenv("IDLE_BENCH_XVFB", "1", 1);
    const std::string self = build_dir() + "/bin/idle_bench";
    ::execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 640x480x24", self.c_str(), nullptr);
    std::perror("xvfb-run");
    return 1;
  }
  (void)argc;
  (void)argv;
  const std::string build = build_dir();
  const std::string root = first_line({"/bin/bash", VASLAB_SOURCE_DIR "/scripts/demo-root", build});
  if (root.empty()) {
    std::fprintf(stderr, "no demo root\n");
    return 1;
  }
  ::setenv("VASLAB_ROOT", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", build.c_str(), 1);
  ::unsetenv("SDL_VIDEODRIVER");
  const std::string device = first_line({build + "/bin/modulesim", "--log", "/dev/null"}, &g_started.sim);
  const std::string port = first_line({build + "/bin/demo-settings", "--module-port"});
  if (device.empty() || port.empty()) {
    std::fprintf(stderr, "the module simulator did not start\n");
    g_started.stop();
    return 1;
  }
  ::setenv(("VASLAB_COM" + port).c_str(), device.c_str(), 1);
  // A printer of its own, so that the start asks nothing and no real
  // printer is reached.
  const std::string cups_dir = build + "/bench-cups";
  const std::string cups = first_line({VASLAB_SOURCE_DIR "/scripts/private-cups", "start", cups_dir});
  if (!cups.empty()) g_started.cups_dir = cups_dir;
  if (cups.empty() ||
      !first_line({"/bin/sh", "-c", "\"$0\" printer \"$1\" bench \"$1/printed\" default && echo ok",
                   VASLAB_SOURCE_DIR "/scripts/private-cups", cups_dir}).size()) {
    std::fprintf(stderr, "the private printer did not start\n");
    g_started.stop();
    return 1;
  }
  ::setenv("CUPS_SERVER", cups.c_str(), 1);
  const std::string folder = bench::temp_folder("/tmp/vaslab-idle-bench-XXXXXX");
  const std::string expected = folder + "/start_screen.png";
  g_started.vaslab = spawn({build + "/bin/vaslab"});
  if (g_started.vaslab <= 0) {
    std::fprintf(stderr, "vaslab did not start\n");
    g_started.stop();
    return 1;
  }
  ::sleep(kSettleSeconds);
  // Each sample is taken, then checked: a program that still runs after it
  // was read ran while it was read.
  auto checked_sample = [&](const std::string& when) {
    const Sample s = sample(g_started.vaslab);
    check_start_screen(when, folder, expected);
    if (s.threads == 0) check_failed("no thread of vaslab could be read in /proc " + when);
    check_not_stopped(s.state, when);
    return s;
  };
  bench::Runs cpu_share, wakeups;
  Sample last;
  for (int run = 0; run < kRuns; ++run) {
    const std::string which = std::to_string(run + 1);
    const Sample a = checked_sample("at the start of run " + which);
    for (int second = 1; second <= kRunSeconds; ++second) {
      ::sleep(1);
      check_not_stopped(process_state(g_started.vaslab), std::to_string(second) + " s into run " + which);
    }
    last = checked_sample("at the end of run " + which);
    // A program blocked for good (a thread that waits on itself, a device
    // that never answers) is not stopped, but never wakes.
    if (last.switches == a.switches)
      check_failed("vaslab did not wake once in the " + std::to_string(kRunSeconds) + " s of run " + which +
                   " (state " + std::string(1, last.state ? last.state : '?') + " in /proc/" +
                   std::to_string(g_started.vaslab) +
                   "/stat): it is blocked, where a live start screen wakes about four times a second");
    // Nor may another thread wake in its stead: the screen's timers and
    // input are served by the main thread alone.
    if (last.main_switches == a.main_switches)
      check_failed("vaslab's main thread did not wake once in the " + std::to_string(kRunSeconds) + " s of run " +
                   which + " (its threads woke " + std::to_string(last.switches - a.switches) +
                   " times): the screen is blocked, whatever else runs");
    cpu_share.add(100.0 * (last.cpu_seconds - a.cpu_seconds) / kRunSeconds);
    wakeups.add(static_cast<double>(last.switches - a.switches) / kRunSeconds);
  }
  g_started.stop();

  std::printf("vaslab idle on the start screen, %d runs of %d s, the screen checked with every sample and "
              "the program's state every second (load average at the end %s)\n",
              kRuns, kRunSeconds, load_average().c_str());
  std::printf("  processor time: median %.3f%% of a core, best %.3f%%, worst %.3f%%\n", cpu_share.median(),
              cpu_share.best(), cpu_share.worst());
  std::printf("  wake-ups a second: median %.1f, best %.1f, worst %.1f\n", wakeups.median(), wakeups.best(),
              wakeups.worst());
  std::printf("  resident: %ld MB\n", last.rss_kb / 1024);
  bench::goal_at_most("processor time idle on the start screen, median", cpu_share.median(), 0.5, "% of a core", 3,
                      true);
  return bench::goals_outcome();
}
