#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../../core/tests/core_fixture.h"
#include "platform/debug.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testsupport/built_objects.h"
#include "testsupport/private_cups.h"
#include "testsupport/scripted_input.h"
#include "testsupport/test_processes.h"
#include "testsupport/wait.h"
#include "vaslab/core/input/outside_program.h"
#include "vaslab/core/screens/main_menu.h"
#include "vaslab/core/screens/setup_menus.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/reports/dicom_export.h"
#include "vaslab/reports/module_entries.h"
#include "vaslab/reports/print_queue.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/program/program.h"
#include "vaslab/records/archive_db.h"
#include "vaslab/records/archive_save.h"
#include "vaslab/records/export_screen.h"
#include "vaslab/records/worklist_import.h"

extern char** environ;

namespace {

using namespace vaslab;

struct Program : CoreFixture {
  void SetUp() override { CoreFixture::SetUp(); platform::set_window_proc(nullptr); }  // win_main installs it
  // The window is closed from outside as soon as the program waits.
  void close_window_at_once() { backend.push({platform::Msg::kDestroy}); }

  void save_settings() { ASSERT_EQ(write_hardware_settings(), 0); }
  // The test machine has no printer: the start asks for one, and Cancel
  // goes on without printing after saying so.
  static void answer_no_printer(testsupport::ScriptedInput& in) {
    in.after(20).tap(kMbCancel).after(300).tap(kMbOk).after(300);
  }
};

TEST_F(Program, SetupModeTouchesNoFilesAndEndsWithZero) {
  root.write("C:\\TEMP\\work.tmp", "x");
  root.write("C:\\DATA\\1.PDF", "x");
  close_window_at_once();
  EXPECT_EQ(win_main(" "), 0);
  EXPECT_TRUE(root.exists("C:\\TEMP\\work.tmp"));
  EXPECT_TRUE(root.exists("C:\\DATA\\1.PDF"));
  EXPECT_TRUE(root.exists("c:\\studies\\setup.hdw")) << "settings were read (and completed)";
  EXPECT_FALSE(backend.exists()) << "the window is destroyed at the end";
}

TEST_F(Program, WorkstationPurgesWorkFoldersAndEmptiesMarkedExportFolders) {
  HardwareSettings& hw = hardware_settings();
  // Export path 1 is the USB drive's (set by the start screen), so the
  // second path names the folder here.
  hw.export_code_2 = 4;
  std::snprintf(hw.export_path_2, sizeof hw.export_path_2, "C:\\EXPORT");  // no separator
  hw.export_code_1 = 4;
  save_settings();
  root.write("C:\\TEMP\\work.tmp", "x");
  root.write("C:\\DATA\\1.PDF", "x");
  root.write("C:\\EXPORT\\18.zvt", "x");
  root.write("C:\\EXPORT\\LOCK.FIL", "x");
  root.write("C:\\EXPORT\\xlock.filz", "x");
  root.write("C:\\PROGRAMS\\keep.me", "x");
  platform::set_current_directory("C:\\PROGRAMS\\");

  close_window_at_once();
  EXPECT_EQ(win_main(""), 0);
  EXPECT_FALSE(root.exists("C:\\TEMP\\work.tmp"));
  EXPECT_FALSE(root.exists("C:\\DATA\\1.PDF"));
  EXPECT_FALSE(root.exists("C:\\EXPORT\\18.zvt"));
  EXPECT_TRUE(root.exists("C:\\EXPORT\\LOCK.FIL"));
  EXPECT_TRUE(root.exists("C:\\EXPORT\\xlock.filz"));
  EXPECT_TRUE(root.exists("C:\\PROGRAMS\\keep.me"));
  EXPECT_TRUE(root.exists("C:\\PROGRAMS\\"));
}

// A save killed once its copy took its number, before its record: the next
// start finishes it before it purges the temporary studies.
TEST_F(Program, StartFinishesASaveKilledAfterItsCopyTookItsNumber) {
  HardwareSettings& hw = hardware_settings();
  std::snprintf(hw.archive_path_1, sizeof hw.archive_path_1, "C:\\ARCHIVE\\");
  std::snprintf(hw.data_directory, sizeof hw.data_directory, "C:\\DATA\\");
  save_settings();
  root.write(kArchiveDbPath, "");
  std::string study(kPageHeaderBytes + 100, '\0');
  std::memcpy(&study[32], "SMITH", 5);
  root.write("C:\\DATA\\1.PDF", study);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_archive_save_hook([](int step) {
      if (step == kStepNumbered) ::raise(SIGKILL);
    });
    ::_exit(archive_temp_study("1.PDF"));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  close_window_at_once();
  EXPECT_EQ(win_main(""), 0);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\1"), study);
  const std::string db = root.read(kArchiveDbPath);
  ASSERT_EQ(db.size(), 2 * kDbRecordBytes) << "record 1 written";
  EXPECT_EQ(db.substr(kDbRecordBytes, 6), std::string("\x01SMITH"));
  EXPECT_FALSE(root.exists(std::string(kSaveJournalFolder) + "~SAVE1.JNL"));
}

// A drive root that was never prepared: the missing file is named at once,
// without a window.
TEST_F(Program, UnpreparedDriveRootNamesTheMissingFile) {
  const std::string bitmaps = platform::map_path("C:\\PROGRAMS\\_bmp");
  ASSERT_EQ(::unlink(bitmaps.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(win_main(""), 0);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("The bitmap folder " + bitmaps), std::string::npos) << said;
  EXPECT_FALSE(backend.exists()) << "no window was made";

  ASSERT_TRUE(platform::make_dirs(bitmaps));
  testing::internal::CaptureStderr();
  EXPECT_EQ(win_main(""), 0);
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("The title font " + bitmaps + "/kartika-VYRO.ttf is missing."), std::string::npos) << said;
  // One that is no font: the window goes before the failure is said, so no box waits there unseen.
  std::ofstream(bitmaps + "/kartika-VYRO.ttf") << "no font";
  testing::internal::CaptureStderr();
  EXPECT_EQ(win_main(""), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: Failed to create window."), std::string::npos);
}

// A lock file that cannot be opened is no other copy running: the start
// ends with a status of its own, naming the file and the reason on standard
// error and in a box answered by a key or a click, and leaves what stands there
// as it was.  Another copy holding the lock ends this one silently, unless stopped.
TEST_F(Program, InstanceLockThatCannotBeOpenedIsAnErrorNamingIt) {
  const std::string lock = root.path() + "/PULSARIS.lock", elsewhere = root.path() + "/elsewhere";
  struct Row {
    const char* name;
    const char* reason;
    std::function<void()> make;
  };
  std::vector<Row> rows = {
      {"FIFO", "Not a regular file", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"folder", "Is a directory", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
      {"dangling link", "Link to a missing file", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0); }},
      {"link to a file", "Is a symbolic link",
       [&] {
         std::ofstream(elsewhere) << "";
         ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0);
       }},
  };
  // Root opens whatever the permission bits say.
  if (::geteuid() != 0)
    rows.push_back({"another account's", "Permission denied", [&] {
                      std::ofstream(lock) << "";
                      ASSERT_EQ(::chmod(lock.c_str(), 0), 0);
                    }});
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(lock);
    std::filesystem::remove_all(elsewhere);
    row.make();
    const std::string before = testsupport::drive_listing(root.path());
    std::vector<std::string> boxes;
    platform::set_debug_sink([&](const std::string& note) {
      if (note.rfind("message box [Error]", 0) == 0) boxes.push_back(note);
    });
    testing::internal::CaptureStderr();
    {
      testsupport::ScriptedInput in(clock);
      if (n++ % 2) in.after(200).tap(kMbOk); else in.after(200).key(platform::vk::kReturn);
      EXPECT_EQ(win_main(""), 3);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    platform::set_debug_sink(nullptr);
    const std::string named = lock + ": " + row.reason;
    EXPECT_NE(said.find("cannot make sure it runs only once: the lock file " + named), std::string::npos) << said;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(named), std::string::npos) << boxes[0];
    EXPECT_EQ(testsupport::drive_listing(root.path()), before);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/elsewhere") && std::string(row.name) == "dangling link");
    EXPECT_FALSE(backend.exists()) << "the window is destroyed at the end";
  }

  // Another copy holds the lock and is stopped; then it runs again.
  std::filesystem::remove_all(lock);
  const pid_t other = ::fork();
  if (other == 0) {
    if (::flock(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), LOCK_EX) == 0) ::raise(SIGSTOP);
    for (;;) ::pause();
  }
  int status = 0;
  ASSERT_TRUE(::waitpid(other, &status, WUNTRACED) == other && WIFSTOPPED(status));
  testing::internal::CaptureStderr();
  {
    testsupport::ScriptedInput in(clock);
    in.after(200).key(platform::vk::kReturn);
    EXPECT_EQ(win_main(""), 0);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find(std::to_string(other) + ") is stopped"), std::string::npos);
  ::kill(other, SIGCONT);
  ASSERT_EQ(::waitpid(other, &status, WCONTINUED), other);
  testing::internal::CaptureStderr();
  EXPECT_EQ(win_main(""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST_F(Program, ExportPurgeDeletesLongNamesByTheirFullName) {
  root.write("C:\\EXPORT\\a very long file name.data", "x");
  root.write("C:\\EXPORT\\Study Lock.Fil.bak", "x");
  empty_export_folder("C:\\EXPORT\\");
  EXPECT_FALSE(root.exists("C:\\EXPORT\\a very long file name.data"));
  EXPECT_TRUE(root.exists("C:\\EXPORT\\Study Lock.Fil.bak"));
}

TEST_F(Program, ShutdownCommandRunsOnlyWhenTheStartScreensExitButtonEndedTheProgram) {
  const std::string marker = root.path() + "/m";
  // The setting holds 64 bytes, less than a test folder's path may take.
  ::setenv("VASLAB_TEST_MARK", marker.c_str(), 1);
  const std::string command = "touch \"$VASLAB_TEST_MARK\"";
  HardwareSettings& hw = hardware_settings();
  ASSERT_LT(command.size(), sizeof hw.shutdown_run);
  std::snprintf(hw.shutdown_run, sizeof hw.shutdown_run, "%s", command.c_str());
  save_settings();
  platform::make_dirs(platform::drive_folder('D'));  // no USB question
  {
    testsupport::ScriptedInput in(clock);
    answer_no_printer(in);
    in.after(20).tap(kStartExit);
    EXPECT_EQ(win_main(""), 0) << "a normal end";
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "exit button";
  }
  ::unlink(marker.c_str());
  {
    testsupport::ScriptedInput in(clock);
    answer_no_printer(in);
    in.after(20).key(platform::vk::kEscape);
    EXPECT_EQ(win_main(""), 0);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "Escape";
  }
  {
    testsupport::ScriptedInput in(clock);
    answer_no_printer(in);
    in.after(20).close_window();
    EXPECT_EQ(win_main(""), 0);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "window closed";
  }
}

// --- Outside programs that never end ---------------------------------------
// Every hand-off to an outside program, the program a stub that sleeps for
// good and leaves children of its own asleep: one in its group, one that
// left it for a session of its own, one that ignores SIGTERM.  The screen
// goes on taking input, a box soon says what is waited for, and its Stop
// ends the program with all it started; the caller says so and goes on.
// (scripts/check-waits keeps every other wait out of the workstation.)

// The stub: its own pid and its children's, one a line, go to `pids`.
std::string never_ending_stub(const std::string& pids) {
  return "#!/bin/sh\necho $$ >'" + pids + "'\nsleep 100000 &\necho $! >>'" + pids +
         "'\nsetsid sleep 100000 &\necho $! >>'" + pids + "'\n(trap '' TERM; exec sleep 100000) &\necho $! >>'" + pids +
         "'\nwait\n";
}
constexpr int kStubProcesses = 4;

// The pids the stub wrote.
std::vector<pid_t> stub_pids(const std::string& pids) {
  const auto lines = platform::read_file(pids);
  std::istringstream in(lines ? std::string(lines->begin(), lines->end()) : std::string());
  std::vector<pid_t> all;
  for (long pid; in >> pid;) all.push_back(static_cast<pid_t>(pid));
  return all;
}

struct OutsideCase {
  const char* name;
  const char* program;  // where the stub stands
  std::function<void(testsupport::ScriptedInput&)> before;  // up to the hand-off
  std::function<int()> run;
  std::function<void(testsupport::ScriptedInput&)> after;  // after Stop, out again
  int result;
  bool makes_its_window = false;  // the whole program runs
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

bool alive(pid_t pid) {
  const std::string text = testsupport::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

struct Outside : Program, ::testing::WithParamInterface<OutsideCase> {};

TEST_P(Outside, AProgramThatNeverEndsIsWaitedForUntilStopped) {
  const OutsideCase& c = GetParam();
  const std::string pids = root.path() + "/pids";
  const std::string stub = platform::map_path_create_dirs(c.program);
  {
    std::ofstream(stub) << never_ending_stub(pids);
  }
  ::chmod(stub.c_str(), 0755);
  // Whatever the test finds, it leaves no stub behind.
  struct EndStub {
    std::string pids;
    ~EndStub() {
      for (const pid_t pid : stub_pids(pids)) ::kill(pid, SIGKILL);
    }
  } end_stub{pids};
  root.write("c:\\programs\\dosmtp.bat", "SMTPSTUB a@x\r\n");
  root.write(platform::registry_file(), "[software\\korvani\\VASLAB]\ndatetimeprogram = \"" +
                                            platform::map_path("C:\\PROGRAMS\\CLOCK") + "\"\n");
  g_is_windows_nt = 1;
  std::string box;
  platform::set_debug_sink([&](const std::string& note) {
    if (note.rfind("message box [Please Wait]", 0) == 0) box = note;
  });
  int result = 0;
  bool screen_went_on = false, window_up = false;
  {
    testsupport::ScriptedInput in(clock);
    if (!c.makes_its_window) {
      ASSERT_TRUE(create_main_window(640, 480));
    }
    if (c.before) c.before(in);
    in.hold_until([] { return current_button_table() == message_box_buttons() && message_box_buttons()[5].state == kButtonShown; },
                  "the box saying what is waited for");
    in.after(300).at_time([&] {  // a moment after it came
        screen_went_on = true;
        window_up = !in.minimised;
      }).tap(kMbCancel);
    if (c.after) c.after(in);
    result = c.run();
  }
  platform::set_debug_sink(nullptr);
  EXPECT_TRUE(screen_went_on);
  EXPECT_TRUE(window_up) << "the box and its Stop are drawn into a minimised window";
  EXPECT_EQ(result, c.result);
  EXPECT_NE(box.find("Waiting for the "), std::string::npos) << box;
  // The stub and the children it left are gone.
  const std::vector<pid_t> started = stub_pids(pids);
  for (const pid_t pid : started)
    EXPECT_TRUE(testsupport::wait_until([&] { return !alive(pid); }, std::chrono::seconds(5)))
        << "process " << pid << " of the stub still runs";
  EXPECT_EQ(started.size(), static_cast<std::size_t>(kStubProcesses));
}

// Once the window has gone nobody can press Stop: a program that never
// ends is ended by itself within a bound, with all it started, and the
// caller hears it was stopped.  Should the bound not hold, a watchdog ends
// the stub well after it, and the program's own status comes back instead.
TEST_F(Program, AProgramWaitedForWithoutAWindowIsEndedWithinABound) {
  const std::string pids = root.path() + "/pids";
  const std::string stub = platform::map_path_create_dirs("C:\\PROGRAMS\\FOREVER");
  std::ofstream(stub) << never_ending_stub(pids);
  ::chmod(stub.c_str(), 0755);
  stop_event_loop();  // as when the window was closed
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done)
      for (const pid_t pid : stub_pids(pids)) ::kill(pid, SIGKILL);
  });
  const auto start = std::chrono::steady_clock::now();
  const int result = run_outside_program("the test program", "C:\\PROGRAMS\\FOREVER", {});
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  watchdog.join();
  EXPECT_EQ(result, kProgramStopped);
  EXPECT_LT(took, std::chrono::seconds(60));
  const std::vector<pid_t> started = stub_pids(pids);
  EXPECT_EQ(started.size(), static_cast<std::size_t>(kStubProcesses));
  for (const pid_t pid : started)
    EXPECT_TRUE(testsupport::wait_until([&] { return !alive(pid); }, std::chrono::seconds(5)))
        << "process " << pid << " of the stub still runs";
  for (const pid_t pid : started) ::kill(pid, SIGKILL);
}

int mail_batch_end(const char* options) {
  std::vector<std::string> a{"C:\\PROGRAMS\\SMTPEX", "END", "C:\\MAIL\\", options};
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  return run_email_export(4, argv.data());
}

const OutsideCase kOutside[] = {
    {"ConfigurationProgram", "C:\\PROGRAMS\\UCONFIG\\UCONFIG", {}, [] { return run_menu_module(2); }, {},
     kProgramStopped},
    {"SetUpProgram", "A:\\Z7ERIVA", {}, [] { return run_menu_module(9); }, {}, kProgramStopped},
    {"OptionsProgram", "C:\\PROGRAMS\\UCONFIG\\ZODODOV.sh", [](testsupport::ScriptedInput& in) { in.after(200).tap(117); },
     [] { return run_options_screen(); }, [](testsupport::ScriptedInput& in) { in.after(300).tap(116); }, 0},
    // The remote's EXIT (Stop's key too) held from before the program starts
    // until well after the box came: a hold begun before the box never
    // stops the program, and once let go it presses nothing on the screen
    // after.  (Its first frames come as Accept is touched: the program's
    // first seconds pass on no script clock.)
    {"OptionsProgramUnderAHeldExit", "C:\\PROGRAMS\\UCONFIG\\ZODODOV.sh",
     [](testsupport::ScriptedInput& in) {
       in.after(200).press(117).after(10).hurried().remote(26).after(30).hurried().remote(26).after(10).release();
       for (int frame = 0; frame < 25; ++frame) in.after(110).hurried().remote(26);
     },
     [] { return run_options_screen(); }, [](testsupport::ScriptedInput& in) { in.after(300).tap(116); }, 0},
    {"DateAndTimeProgram", "C:\\PROGRAMS\\CLOCK", [](testsupport::ScriptedInput& in) { in.after(200).tap(115); },
     [] { return run_options_screen(); }, [](testsupport::ScriptedInput& in) { in.after(300).tap(116); }, 0},
    // Full-screen, left for the program's own window as it starts.
    {"DateAndTimeProgramFullScreen", "C:\\PROGRAMS\\CLOCK", [](testsupport::ScriptedInput& in) {
       hardware_settings().touch_type = 0;
       ASSERT_EQ(set_display_mode(1), 1);
       in.after(200).tap(115).at_time([&in] { in.push({platform::Msg::kDeactivate}); });
     }, [] { return run_options_screen(); }, [](testsupport::ScriptedInput& in) { in.after(300).tap(116); }, 0},
    {"PrintProcessor", "C:\\PROGRAMS\\PPROCM.EXE", {},
     [] {
       const int r = start_print_processor(0, "C:\\DATA\\1.PDF", false);
       return r == kProgramStopped && std::strstr(g_message_text, "stopped") && !platform::file_size(platform::map_path("C:\\TEMP\\00.PRT"))
                  ? 1 : r;
     },
     {}, 1},
    {"DicomConverter", "C:\\PROGRAMS\\DODARER.EXE", {},
     [] {
       platform::map_path_create_dirs("C:\\EXPORT\\5.zvt");
       return start_dicom_converter("C:\\EXPORT\\", "5", 0);
     },
     {}, kProgramStopped},
    // Option 0x80: the window comes back after the program, and stays up
    // while it is waited for.
    {"DicomConverterOption80", "C:\\PROGRAMS\\DODARER.EXE", {},
     [] {
       platform::map_path_create_dirs("C:\\EXPORT\\5.zvt");
       return start_dicom_converter("C:\\EXPORT\\", "5", 0x80);
     },
     {}, kProgramStopped},
    // The worklist query of the import screen's second button: stopped, it
    // lists the stop as its error, shown until Return; Cancel leaves.
    {"WorklistProgram", "C:\\PROGRAMS\\KorvMWL.exe",
     [](testsupport::ScriptedInput& in) {
       std::ofstream(platform::map_path_create_dirs("C:\\PROGRAMS\\impbtns.dat")) << "<BUTTON ID=2 ENABLED=TRUE></BUTTON>\n";
       in.after(450).tap(105);
     },
     [] {
       std::string a[4] = {"C:\\PROGRAMS\\DICOMMWL", "C:\\IMPORT\\", "8", "\"Accession\""};
       char* argv[5] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), nullptr};
       const int r = dicommwl_main(4, argv);
       const auto error = platform::read_file(platform::map_path("C:\\IMPORT\\query.err"));
       const std::string told = "*ERROR*\263The worklist program was stopped before it answered.";
       return r == 0 && error && std::string(error->begin(), error->end()) == told ? kProgramStopped : r;
     },
     [](testsupport::ScriptedInput& in) { in.after(300).key(platform::vk::kReturn).after(300).tap(107); }, kProgramStopped},
    {"MailProgram", "C:\\PROGRAMS\\SMTPSTUB", {}, [] { return mail_batch_end("0"); },
     [](testsupport::ScriptedInput& in) { in.after(300).key(platform::vk::kEscape); }, kProgramStopped},
    {"MailProgramOption80", "C:\\PROGRAMS\\SMTPSTUB", {}, [] { return mail_batch_end("128"); },
     [](testsupport::ScriptedInput& in) { in.after(300).key(platform::vk::kEscape); }, kProgramStopped},
    {"ShutDownCommand", "C:\\PROGRAMS\\OFF",
     [](testsupport::ScriptedInput& in) {
       // The setting holds 64 bytes, less than a test folder's path may
       // take: the command finds the stub through the environment.
       ::setenv("VASLAB_TEST_OFF", platform::map_path("C:\\PROGRAMS\\OFF").c_str(), 1);
       HardwareSettings& hw = hardware_settings();
       std::snprintf(hw.shutdown_run, sizeof hw.shutdown_run, "%s", "\"$VASLAB_TEST_OFF\"");
       ASSERT_EQ(write_hardware_settings(), 0);
       platform::make_dirs(platform::drive_folder('D'));  // no USB question
       Program::answer_no_printer(in);
       in.after(200).tap(kStartExit);
     },
     [] { return win_main(""); }, {}, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, Outside, testing::ValuesIn(kOutside),
                         [](const testing::TestParamInfo<OutsideCase>& i) { return std::string(i.param.name); });

// Every wait keeps the window up, the viewer's and every one to come
// included: in the built program only the window's own code minimises it
// (a full-screen window that is left).
TEST(OutsideProgramWaits, NoScreenMinimisesTheWindowBeforeAWait) {
  bool read = false;
  const auto callers = testsupport::objects_calling("vaslab::minimise_main_window", read);
  ASSERT_TRUE(read) << "the built libraries";
  for (const std::string& c : callers) EXPECT_NE(c.find(":main_window.cpp.o"), std::string::npos) << c;
}

// --- Real processes -------------------------------------------------------

std::string program_path() {
  const char* build = std::getenv("VASLAB_BUILD_DIR");
  return std::string(build ? build : ".") + "/bin/vaslab";
}

// Its standard error goes to the file `errors` when one is named.
pid_t start_program(const std::vector<std::string>& args, const std::string& errors = {}) {
  std::vector<char*> argv;
  std::string path = program_path();
  argv.push_back(path.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!errors.empty())
    ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return e == 0 ? pid : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// An X display that no server answers: no socket of that number exists.
std::string display_with_no_server() {
  struct stat st {};
  int n = 64000;
  while (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) ++n;
  return ":" + std::to_string(n);
}

// Waits up to `seconds` for the process; its exit code, or -1 if it still runs.
int wait_for(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The real program on a drive root of its own, with a printer, so that the
// start asks nothing.
struct ProgramProcess : ::testing::Test {
  void SetUp() override {
    ::setenv("VASLAB_ROOT", root.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
    root.link_bitmaps();
    ASSERT_TRUE(cups.add_printer("Lab", true));
  }
  testsupport::TempRoot root;
  testsupport::PrivateCups cups{root.path() + "/cups"};
};

TEST_F(ProgramProcess, SecondCopyEndsAtOnceAndFirstUnwindsWhenClosed) {
  root.write("C:\\TEMP\\work.tmp", "x");
  const pid_t first = start_program({});
  ASSERT_GT(first, 0);
  // The first copy is up once it has purged its work folder.
  for (int i = 0; i < 500 && root.exists("C:\\TEMP\\work.tmp"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(root.exists("C:\\TEMP\\work.tmp"));

  const pid_t second = start_program({});
  EXPECT_EQ(wait_for(second, 10), 0);
  EXPECT_EQ(wait_for(first, 0), -1) << "the first copy keeps running";

  // SDL turns the termination signal into a close of the window: the program
  // unwinds through its normal shut-down, which purges the work folder again.
  root.write("C:\\TEMP\\late.tmp", "x");
  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_for(first, 10), 0);
  EXPECT_FALSE(root.exists("C:\\TEMP\\late.tmp"));
}

// Where no display answers, SDL would fall back on its own to a driver that
// shows nothing, and the workstation would run unseen: it says why it has no
// window and ends before it touches anything.  A driver that shows nothing
// runs it only when asked for by name (tests, benchmarks, scripts/run).
TEST_F(ProgramProcess, AWindowThatCannotBeShownEndsTheStartAndSaysWhy) {
  const std::string display = display_with_no_server(), errors = root.path() + "/errors.txt";
  struct Case {
    const char* driver;  // SDL_VIDEODRIVER; nullptr: not set
    bool runs;
    const char* why;  // in the message when it does not run
  };
  const Case cases[] = {
      {nullptr, false, "offscreen driver, which shows nothing"},
      {"x11", false, "x11 not available"},
      {"dummy", true, ""},
      {"offscreen", true, ""},
      {"x11,offscreen", true, ""},
  };
  // The environment of this test program is put back at the end.
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})
    if (const char* was = std::getenv(v)) kept.emplace_back(v, was);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DISPLAY", display.c_str(), 1);
  for (const Case& c : cases) {
    const std::string name = c.driver ? c.driver : "no driver asked for";
    if (c.driver) ::setenv("SDL_VIDEODRIVER", c.driver, 1);
    else ::unsetenv("SDL_VIDEODRIVER");
    root.write("C:\\TEMP\\work.tmp", "x");
    const pid_t pid = start_program({}, errors);
    ASSERT_GT(pid, 0) << name;
    if (c.runs) {
      // Up once it has purged its work folder, and it stays up.
      EXPECT_TRUE(testsupport::wait_until([&] { return !root.exists("C:\\TEMP\\work.tmp"); })) << name;
      EXPECT_EQ(wait_for(pid, 0), -1) << name << ": " << read_file(errors);
      ::kill(pid, SIGTERM);
    }
    const int code = wait_for(pid, 30);
    if (code == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(code, 0) << name << (c.runs ? "" : ": it ran on unseen");
    if (c.runs) continue;
    const std::string said = read_file(errors);
    EXPECT_NE(said.find("vaslab: Error: Failed to create window.\n"), std::string::npos) << name << ": " << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << name << ": " << said;
    EXPECT_NE(said.find("DISPLAY " + display), std::string::npos) << name << ": " << said;
    EXPECT_TRUE(root.exists("C:\\TEMP\\work.tmp")) << name << ": ended before the workstation ran";
  }
  ::unsetenv("DISPLAY");
  for (const auto& [v, was] : kept) ::setenv(v.c_str(), was.c_str(), 1);
}

}  // namespace
