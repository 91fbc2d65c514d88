#include "input_sweep.h"

#include <cups/cups.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "../../studies/tests/study_fixture.h"
#include "platform/digest.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/spooler.h"
#include "sim/module_sim.h"
#include "testsupport/private_cups.h"
#include "testsupport/temp_root.h"
#include "testsupport/wait.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/links/module_link.h"
#include "vaslab/core/screens/main_menu.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/records/archive_db.h"
#include "vaslab/records/archive_reindex.h"
#include "vaslab/records/archive_save.h"
#include "vaslab/records/module_dispatch.h"
#include "vaslab/records/step_runner.h"
#include "vaslab/reports/print_queue.h"
#include "vaslab/reports/spooler.h"

namespace fs = std::filesystem;

// The wall clock of a world is the script's: a fixed day plus the script
// time, so that what a world stamps into its files (save times, a PDF's
// date, a diskette's file times) is the same in every world that did the
// same.  Other tests of this program keep the real clock.
namespace {
const platform::FakeClock* g_wall_clock = nullptr;
constexpr std::time_t kWorldDay = 1797811200;  // 2026-12-22 00:00:00 UTC

timespec wall_now() {
  timespec ts{};
  if (g_wall_clock) {
    ts.tv_sec = kWorldDay + g_wall_clock->now / 1000;
    ts.tv_nsec = static_cast<long>(g_wall_clock->now % 1000) * 1000000;
  } else {
    ::clock_gettime(CLOCK_REALTIME, &ts);
  }
  return ts;
}
}  // namespace

extern "C" std::time_t time(std::time_t* out) {
  const std::time_t t = wall_now().tv_sec;
  if (out) *out = t;
  return t;
}

extern "C" int gettimeofday(timeval* tv, void*) {
  const timespec ts = wall_now();
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

namespace sweep {
namespace {

// --- The measuring module on the script's clock -------------------------------

// The module's protocol fed with the clock of the script: its frames come by
// the script's time, so a case that taps twice sees the same samples as one
// that taps once.
class ScriptTimeModule : public vaslab::ModuleBytes {
 public:
  explicit ScriptTimeModule(platform::FakeClock& clock) : clock_(clock), protocol_(options()) {}
  void send(int byte) override {
    protocol_.tick(now());
    protocol_.receive(static_cast<std::uint8_t>(byte), now());
  }
  std::uint16_t receive() override {
    if (waiting_.empty()) {
      protocol_.tick(now());
      for (const std::uint8_t b : protocol_.take_output(now())) waiting_.push_back(b);
    }
    if (waiting_.empty()) return 0xFFFF;
    const std::uint8_t b = waiting_.front();
    waiting_.pop_front();
    return b;
  }
  void drain() override {
    protocol_.tick(now());
    (void)protocol_.take_output(now());
    waiting_.clear();
  }
  std::string commands() const {
    std::string s;
    for (const sim::LogEntry& e : protocol_.log())
      s += std::to_string(e.command) + (e.argument >= 0 ? ":" + std::to_string(e.argument) : "") + " ";
    return s;
  }

 private:
  static sim::ModuleOptions options() {
    // The pulse volume screens keep the module's status word: one now and
    // then on both channels.
    sim::ModuleOptions o;
    o.status_word = 1000;
    o.status_every = 40;
    o.status_word2 = 900;
    o.status_every2 = 40;
    return o;
  }
  double now() const { return clock_.now / 1000.0; }
  platform::FakeClock& clock_;
  sim::ModuleProtocol protocol_;
  std::deque<std::uint8_t> waiting_;
};

int module_ready() { return 0; }

// The workstation of one world: the study bench of the tests (a scratch
// root, the script, a window), with the demo machine copied in.
struct Bench : StudyFixture {
  void TestBody() override {}
  std::unique_ptr<ScriptTimeModule> module_on_clock;
};

Bench* g_bench = nullptr;

std::string checksum(const void* data, std::size_t n) { return platform::content_digest(data, n).sha256; }

// The drives as cases compare them: a temporary standing at the snapshot
// (a new database being built) keeps its name's form, not the random part
// that differs from one run to the next.
std::string drives() {
  static const std::regex random_part(R"((/~[^/\n ]*\.)[0-9a-f]{8}(\.tmp~ ))");
  return std::regex_replace(testsupport::drive_listing(platform::root()), random_part, "$1########$2");
}

// The printer every world prints on: one server for the worlds of a test,
// started before the first is forked, whose queue keeps each page as a file.
// The server keeps no finished jobs: a world's pages are the files that
// came, once nothing is left under way.
constexpr char kPrinter[] = "Lab";
std::string g_pages_folder;

void start_printer() {
  static std::string folder;
  static std::unique_ptr<testsupport::PrivateCups> cups;
  if (cups) return;
  std::string tmpl = testsupport::temp_path("vaslab-sweep-XXXXXX");
  if (!::mkdtemp(tmpl.data())) return;
  folder = tmpl;
  cups = std::make_unique<testsupport::PrivateCups>(folder);
  cups->add_printer(kPrinter, true);
  // The worlds print hundreds of pages, each as the default printing does:
  // rendered here and sent as a picture, at 300 pixels an inch.  On a
  // letter sheet each picture is 8.4 million pixels to compose and
  // compress, three quarters of a printing case's time, for a page the
  // sweep only counts; on a one-inch card that cost goes, and the rest of
  // the way to the printer stays.
  cups->describe_printer(kPrinter, VASLAB_SOURCE_DIR "/testsupport/one_inch_card.ppd");
  g_pages_folder = folder + "/" + kPrinter;
  std::atexit([] {
    cups.reset();
    testsupport::remove_tree(folder);
  });
}

// Jobs the server has not finished; -1 when it cannot be asked.  On a
// connection of its own: a world must not share one with the visit it was
// forked from.
int jobs_under_way() {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (!http) return -1;
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(http, &jobs, kPrinter, 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(n, jobs);
  httpClose(http);
  return n;
}

// The pages the printer has put out, once it has finished what it took.
int pages_out() {
  testsupport::wait_until([] { return jobs_under_way() <= 0; }, std::chrono::seconds(20));
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_pages_folder, ec)) {
    const std::string name = e.path().filename().string();
    n += !name.empty() && name[0] != '.' && e.path().extension() != ".lock";
  }
  return n;
}

// Nothing is queued or being printed.
bool printing_done() {
  if (vaslab::print_spooler_busy()) return false;
  const vaslab::PrintQueue* q = vaslab::get_print_queue();
  for (const vaslab::PrintSlot& slot : q->slots)
    if (slot.state == vaslab::kSlotQueued || slot.state == vaslab::kSlotPrinting) return false;
  return true;
}

// --- Passing what a child found --------------------------------------------------

void put(std::string& to, const std::string& field) { to += std::to_string(field.size()) + "\n" + field; }

bool take(const std::string& from, std::size_t& at, std::string& field) {
  const std::size_t nl = from.find('\n', at);
  if (nl == std::string::npos) return false;
  const std::size_t n = std::stoul(from.substr(at, nl - at));
  if (nl + 1 + n > from.size()) return false;
  field = from.substr(nl + 1, n);
  at = nl + 1 + n;
  return true;
}

std::vector<std::string*> fields(Outcome& o) {
  return {&o.error, &o.screen, &o.files, &o.files_after, &o.printed, &o.sent, &o.ended};
}

std::string encode(Outcome o) {
  std::string s;
  for (const std::string* f : fields(o)) put(s, *f);
  return s;
}

bool decode(const std::string& s, std::size_t& at, Outcome& o) {
  for (std::string* f : fields(o))
    if (!take(s, at, *f)) return false;
  return true;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// What a child wrote to `fd` until it closed it, and how the child ended;
// a child that takes longer than `limit` is ended.
std::string read_child(pid_t pid, int fd, int& status, std::chrono::seconds limit) {
  std::string bytes;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ::waitpid(pid, &status, 0);
  return bytes;
}

std::string ended_how(int status) {
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// How long the spooler's step that draws a page takes (less than a stretch
// in which the program counts as not looking for input: a page is work
// however short), each step of the disk's work of a reindex (an archive
// entry read) or an archive save (a copy written, the database updated),
// and a PDF export onto the USB drive, in script time.
constexpr std::uint32_t kPageDrawnMs = 150;
constexpr std::uint32_t kDiskStepMs = 250;
constexpr std::uint32_t kUsbExportMs = 2000;
constexpr char kPdfExport[] = "C:\\PROGRAMS\\VIVOVEV";

vaslab::ModuleEntry g_pdf_export = nullptr;
int paced_pdf_export(int argc, char* argv[]) {
  platform::sleep_ms(kUsbExportMs);
  return g_pdf_export(argc, argv);
}

// A world that takes longer than this is taken to hang.
constexpr std::chrono::seconds kWorldLimit{60};

}  // namespace

std::string Button::name() const {
  return std::to_string(code) + (label.empty() ? "" : " \"" + label + "\"") + " at (" + std::to_string(x1) + "," +
         std::to_string(y1) + ")-(" + std::to_string(x2) + "," + std::to_string(y2) + ")";
}

std::vector<Button> buttons_of(const std::string& listing) {
  std::vector<Button> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    Button b;
    int repeating = 0, reachable = 0, used = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d %d %d %d %d %d %d %n", &b.index, &b.code, &b.state, &b.x1, &b.y1,
                    &b.x2, &b.y2, &b.remote, &repeating, &reachable, &used) < 10)
      continue;
    b.repeating = repeating != 0;
    b.reachable = reachable != 0;
    b.label = line.substr(static_cast<std::size_t>(used));
    out.push_back(b);
  }
  return out;
}

// The buttons of the table the screen waits on, one a line.
std::string listing() {
  std::string s;
  const vaslab::ButtonRecord* t = vaslab::current_button_table();
  for (int i = 0; t && !vaslab::is_table_end(t[i]); ++i) {
    const vaslab::ButtonRecord& b = t[i];
    int first_hit = -1;
    const int x = (b.x1 + b.x2) / 2, y = (b.y1 + b.y2) / 2;
    for (int j = 0; !vaslab::is_table_end(t[j]) && first_hit < 0; ++j)
      if (t[j].state != vaslab::kButtonHidden && x >= t[j].x1 && x <= t[j].x2 && y >= t[j].y1 && y <= t[j].y2)
        first_hit = j;
    const bool reachable = first_hit == i && x < 640 && y < 480;
    const bool repeating = vaslab::is_repeating_button(b);
    char label[vaslab::kButtonLabelSize];
    vaslab::button_label_text(b, label, sizeof label);
    char line[256];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %d %d %s\n", i, b.button_code, b.state, b.x1, b.y1,
                  b.x2, b.y2, b.remote_key, repeating ? 1 : 0, reachable ? 1 : 0, label);
    s += line;
  }
  return s;
}

std::string describe(const vaslab::ButtonRecord* table) {
  if (!table) return "(no table)";
  std::string s;
  for (int i = 0; !vaslab::is_table_end(table[i]); ++i) {
    const vaslab::ButtonRecord& b = table[i];
    char label[vaslab::kButtonLabelSize];
    vaslab::button_label_text(b, label, sizeof label);
    s += std::to_string(b.button_code) + " state " + std::to_string(b.state) + " (" + std::to_string(b.x1) + "," +
         std::to_string(b.y1) + ")-(" + std::to_string(b.x2) + "," + std::to_string(b.y2) + ") \"" + label + "\"\n";
  }
  return s;
}

bool shows(std::initializer_list<int> codes) {
  const vaslab::ButtonRecord* t = vaslab::current_button_table();
  if (!t) return false;
  for (const int c : codes) {
    bool found = false;
    for (int i = 0; !vaslab::is_table_end(t[i]) && !found; ++i)
      found = t[i].button_code == c && t[i].state != vaslab::kButtonHidden;
    if (!found) return false;
  }
  return true;
}

bool shows_none_of(std::initializer_list<int> codes) {
  const vaslab::ButtonRecord* t = vaslab::current_button_table();
  for (int i = 0; t && !vaslab::is_table_end(t[i]); ++i)
    for (const int c : codes)
      if (t[i].button_code == c && t[i].state != vaslab::kButtonHidden) return false;
  return true;
}

bool shows_label(const char* text) {
  const vaslab::ButtonRecord* t = vaslab::current_button_table();
  for (int i = 0; t && !vaslab::is_table_end(t[i]); ++i) {
    if (t[i].state == vaslab::kButtonHidden) continue;
    char label[vaslab::kButtonLabelSize];
    vaslab::button_label_text(t[i], label, sizeof label);
    if (std::strcmp(label, text) == 0) return true;
  }
  return false;
}

// --- Walks ------------------------------------------------------------------------

testsupport::ScriptedInput& Walk::in() { return *g_bench->input; }

Walk& Walk::tap(int code) {
  in().until("button " + std::to_string(code) + " on the screen", [code] {
    const vaslab::ButtonRecord* t = vaslab::current_button_table();
    for (int i = 0; t && !vaslab::is_table_end(t[i]); ++i)
      if (t[i].button_code == code) return true;
    return false;
  });
  in().tap(code);
  return *this;
}

Walk& Walk::key(int vk) {
  in().key(vk);
  return *this;
}

Walk& Walk::panel(int value) {
  in().panel_down(value).after(100).panel_up();
  return *this;
}

Walk& Walk::type(const std::string& text) {
  in().type(text);
  return *this;
}

Walk& Walk::until(const std::string& what, std::function<bool()> ready) {
  in().until(what, std::move(ready));
  return *this;
}

Walk& Walk::until_label(const char* text) {
  return until(std::string("a button \"") + text + "\"", [text] { return shows_label(text); });
}

Walk& Walk::after(std::uint32_t ms) {
  in().after(ms);
  return *this;
}

// --- Visits and worlds ---------------------------------------------------------------

testsupport::ScriptedInput& World::in() { return *g_bench->input; }

void World::write(const std::string& win_path, const std::string& bytes) { g_bench->root.write(win_path, bytes); }

void World::snapshot() {
  world_.screen = describe(vaslab::current_button_table());
  if (screen_.steady) {
    const vaslab::Bitmap* b = vaslab::screen_bitmap();
    world_.screen +=
        "pixels " + (b ? checksum(b->pixels.data(), b->pixels.size() * sizeof b->pixels[0]) : "none") + "\n";
  }
  world_.files = drives();
  world_.printed = std::to_string(pages_out() - pages_before_) + " pages printed";
}

bool World::fork_world(const Act& act, Outcome& got) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    world_out_ = fds[1];
    // The drives of its own, and a connection of its own to the printer.
    // One after the other, every world of a visit has its drives at the
    // same place: a path a world writes into a file is the same in all.
    const std::string visit_root = platform::root();
    const std::string tmpl = visit_root + "-world";
    testsupport::remove_tree(tmpl);
    fs::create_directories(tmpl);
    platform::set_root(tmpl);
    ::setenv("VASLAB_ROOT", tmpl.c_str(), 1);  // for the outside programs
    testsupport::copy_tree(visit_root, tmpl);
    platform::reset_print_server();
    pages_before_ = pages_out();
    testsupport::ScriptedInput& in = this->in();
    in.from_now();
    in.after(act(*this));
    // What was queued is printed first: the spooler goes a step a pass, and
    // a case with more passes must not have printed more by the snapshot.
    in.until("the printing done", printing_done);
    in.at_time([this] { snapshot(); });
    in.after(100).close_window();
    return false;
  }
  ::close(fds[1]);
  int status = 0;
  const std::string bytes = read_child(pid, fds[0], status, kWorldLimit);
  std::size_t at = 0;
  if (!decode(bytes, at, got)) got.error = "the world told nothing whole";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got.error += "; the world " + ended_how(status);
  return true;
}

void World::watch_opens(const std::string& top) {
  opens_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (opens_ < 0) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  const auto watch = [this](const std::string& folder, const std::string& from_root) {
    const int wd = ::inotify_add_watch(opens_, folder.c_str(), IN_OPEN | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) throw std::runtime_error("inotify on " + folder + ": " + std::strerror(errno));
    watched_[wd] = from_root;
  };
  watch(top, "");
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory() && !it->is_symlink()) watch(it->path().string(), it->path().string().substr(top.size()) + "/");
}

void World::note_opens() {
  if (opens_ < 0) return;
  alignas(inotify_event) char buf[8192];
  ssize_t n;
  while ((n = ::read(opens_, buf, sizeof buf)) > 0)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Opens lost are files never replaced: the walk proves less than it says.
      if ((e->mask & IN_Q_OVERFLOW) && visit_.error.empty()) visit_.error = "more opens than inotify holds: the list is not whole";
      const auto folder = watched_.find(e->wd);
      if (e->len && folder != watched_.end() && stored_.count(folder->second + e->name))
        opened_.insert(folder->second + e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
}

std::string World::opened_list() const {
  std::string s;
  for (const std::string& name : opened_) s += name + "\n";
  return s;
}

void World::arrived(const Plan& plan) {
  visit_.arrived = true;
  note_opens();  // the walk's, before any world's
  const std::string buttons = listing();
  visit_.buttons = buttons_of(buttons);
  // From here this process waits on its worlds, not on input: the watch
  // ends, and each world is bounded by the time it may take instead.
  in().stop_watching();
  for (const Act& act : plan(visit_.buttons)) {
    Outcome got;
    if (!fork_world(act, got)) return;  // in the world: the screen goes on with the act
    visit_.worlds.push_back(got);
  }
  std::string s;
  put(s, visit_.error);
  put(s, "1");
  put(s, buttons);
  put(s, opened_list());
  for (const Outcome& o : visit_.worlds) s += encode(o);
  write_all(out_, s);
  testsupport::remove_tree(g_bench->root.path());
  ::_exit(0);
}

void World::run(const Plan& plan, int out) {
  out_ = out;
  Bench bench;
  g_bench = &bench;
  g_wall_clock = &bench.clock;
  try {
    bench.SetUp();
    if (::testing::Test::HasFatalFailure()) throw std::runtime_error("the bench could not be set up");
    testsupport::copy_tree(testsupport::demo_root(), bench.root.path());
    if (options_.file_size_limit) {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = options_.file_size_limit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options_.not_looking_ms > 0) bench.input->not_looking_ms = options_.not_looking_ms;
    if (options_.unanswered_ms > 0) bench.input->unanswered_ms = options_.unanswered_ms;
    // The outside programs (worklist, print processor, converters) work on
    // the same drives.
    ::setenv("VASLAB_ROOT", bench.root.path().c_str(), 1);
    vaslab::read_hardware_settings();
    vaslab::HardwareSettings& hw = vaslab::hardware_settings();
    // The module is ready at once: the screens talk to its protocol on the
    // script's clock instead of the link.
    hw.vascular_module_present = 0;
    vaslab::reset_module_link();
    bench.module_on_clock = std::make_unique<ScriptTimeModule>(bench.clock);
    vaslab::set_module_bytes(bench.module_on_clock.get());
    vaslab::set_module_check(module_ready);
    std::snprintf(hw.print_control, sizeof hw.print_control, "+");
    // A page takes a printer's while to draw, and the archive's work a
    // disk's, during which the workstation looks at no input: what is
    // pressed then is pressed on no screen.
    bench.input->page_drawn_ms = kPageDrawnMs;
    vaslab::set_reindex_hook([](int) { platform::sleep_ms(kDiskStepMs); });
    vaslab::set_archive_save_hook([](int) { platform::sleep_ms(kDiskStepMs); });
    vaslab::set_module(kPdfExport, nullptr);
    g_pdf_export = vaslab::find_module(kPdfExport);
    vaslab::set_module(kPdfExport, paced_pdf_export);
    platform::reset_print_server();
    vaslab::open_default_printer();
    if (screen_.prepare) screen_.prepare(*this);
    if (options_.prepare) options_.prepare(*this);
    if (options_.record_opened) {
      // The files of the drives as the walk starts, not reached through a
      // link (the shared bitmaps): what is there to be opened.
      const std::string top = bench.root.path() + "/";
      for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && !it->is_symlink()) stored_.insert(it->path().string().substr(top.size()));
      // The layer tells what it opens; the file system tells every open,
      // one that goes round the layer and a program's the walk runs too.
      watch_opens(top);
      platform::watch_opened_files([this, top](const std::string& path) {
        if (path.rfind(top, 0) == 0 && stored_.count(path.substr(top.size()))) opened_.insert(path.substr(top.size()));
        note_opens();
      });
    }

    Walk walk(*this);
    screen_.walk(walk);
    in().until(std::string("the screen ") + screen_.name, screen_.here);
    in().at_time([this, plan] { arrived(plan); });
    const int r = vaslab::run_main_menu();
    // Only a world, or a visit that never arrived, comes back here.
    if (world_out_ >= 0) {
      world_.ended = "the main menu returned " + std::to_string(r);
      if (world_.screen.empty()) world_.ended += " before the snapshot";
      world_.files_after = drives();
      world_.sent = bench.module_on_clock->commands();
    } else {
      visit_.error = "the workstation ended before the screen " + std::string(screen_.name) + " came";
    }
  } catch (const std::exception& e) {
    (world_out_ >= 0 ? world_.error : visit_.error) = e.what();
  }
  if (world_out_ >= 0) {
    write_all(world_out_, encode(world_));
    testsupport::remove_tree(platform::root());
  } else {
    note_opens();
    std::string s;
    put(s, visit_.error);
    put(s, "0");
    put(s, "");
    put(s, opened_list());
    write_all(out_, s);
    testsupport::remove_tree(bench.root.path());
  }
  std::fflush(nullptr);
  ::_exit(0);
}

Visit visit(const Screen& screen, const Plan& plan, const VisitOptions& options) {
  // Made before the fork, so that no visit makes them again.
  testsupport::demo_root();
  start_printer();
  Visit v;
  int fds[2];
  if (::pipe(fds) != 0) {
    v.error = "pipe failed";
    return v;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    v.error = "fork failed";
    return v;
  }
  if (pid == 0) {
    ::close(fds[0]);
    World(screen, options).run(plan, fds[1]);
  }
  ::close(fds[1]);
  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  const std::string bytes = read_child(pid, fds[0], status, options.limit);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    v.died = ended_how(status) + " after " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                                .count()) +
             " s";
  std::size_t at = 0;
  std::string arrived, listing, opened;
  if (!take(bytes, at, v.error) || !take(bytes, at, arrived) || !take(bytes, at, listing) ||
      !take(bytes, at, opened)) {
    v.error += "the visit told nothing whole; it " + ended_how(status);
    return v;
  }
  v.arrived = arrived == "1";
  v.buttons = buttons_of(listing);
  std::istringstream names(opened);
  for (std::string name; std::getline(names, name);) v.opened.push_back(name);
  for (Outcome o; at < bytes.size(); o = Outcome{}) {
    if (!decode(bytes, at, o)) break;
    v.worlds.push_back(o);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) v.error += "; the visit " + ended_how(status);
  return v;
}

}  // namespace sweep
