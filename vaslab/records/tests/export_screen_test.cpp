#include "vaslab/records/export_screen.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "testsupport/test_volume.h"
#include "vaslab/records/module_dispatch.h"
#include "vaslab/records/study_directory.h"
#include "vaslab/records/tests/records_test_support.h"

namespace vaslab {
namespace {

// What the recorder module saw at each call: its arguments, the exinfo
// text and whether the batch's lock was held against other openers.
struct Call {
  std::vector<std::string> args;
  std::string exinfo;
  bool locked = false;
};
std::vector<Call> g_calls;
std::string g_fail_id;

bool lock_is_held(const std::string& folder) {
  const int fd = ::open(platform::map_path(folder + "lock.fil").c_str(), O_RDWR);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

int recorder(int argc, char* argv[]) {
  Call c;
  for (int i = 0; i < argc; ++i) c.args.push_back(argv[i]);
  if (auto bytes = platform::read_file(platform::map_path("C:\\TEMP\\exinfo"))) c.exinfo.assign(bytes->begin(), bytes->end());
  c.locked = argc > 2 && lock_is_held(argv[2]);
  g_calls.push_back(c);
  return argc > 1 && g_fail_id == argv[1] ? 11 : 0;
}

// Holds the lock file's flock in a child process until released.
struct OtherHolder {
  pid_t pid = -1;
  int pipe_w = -1;
  explicit OtherHolder(const std::string& linux_path) {
    int to_child[2], ready[2];
    EXPECT_EQ(::pipe(to_child), 0);
    EXPECT_EQ(::pipe(ready), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(to_child[1]);
      ::close(ready[0]);
      const int fd = ::open(linux_path.c_str(), O_RDWR | O_CREAT, 0600);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char b;
      (void)!::read(to_child[0], &b, 1);
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(ready[1]);
    pipe_w = to_child[1];
    char ok = 0;
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ::close(ready[0]);
  }
  void release() {
    if (pid < 0) return;
    ::close(pipe_w);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~OtherHolder() { release(); }
};

struct ExportScreenTest : ScriptedRecordsFixture {
  void SetUp() override {
    ScriptedRecordsFixture::SetUp();
    g_calls.clear();
    g_fail_id.clear();
    set_module("C:\\PROGRAMS\\DELIMEX", recorder);
    set_module("C:\\PROGRAMS\\VIVOVEV", recorder);
    auto& hw = hardware_settings();
    hw.import_control[0] = 0;
    std::strcpy(hw.export_control_1, "C:\\PROGRAMS\\VIVOVEV");
    std::strcpy(hw.export_path_1, "D:\\VIVOVEV\\");
    hw.export_code_1 = 0;
    std::strcpy(hw.export_control_2, "C:\\PROGRAMS\\DELIMEX");
    std::strcpy(hw.export_path_2, "C:\\EXPORT\\");
    hw.export_code_2 = 1;
    platform::map_path_create_dirs("D:\\VIVOVEV\\");
    platform::map_path_create_dirs("C:\\EXPORT\\");
    make_study_file("template", "C:\\STUDIES\\00000123.sty",
                    R"({"title": "Lower Arterial", "steps": [{"type": 10, "caption": "Notes"}]})");
    make_study(1, "SMITH", "03/04/2026 10:15 AM");
    make_study(2, "JONES", "03/05/2026 10:15 AM");
    make_study(3, "SMITH", "03/06/2026 10:15 AM");
    make_study(4, "smith", "03/07/2026 10:15 AM");
    study_list().mode = kListTemporary;
    scan_temp_studies();
    ASSERT_EQ(study_list().count, 4);
  }
  void TearDown() override {
    set_module("C:\\PROGRAMS\\DELIMEX", nullptr);
    set_module("C:\\PROGRAMS\\VIVOVEV", nullptr);
    ScriptedRecordsFixture::TearDown();
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& c : g_calls) out.push_back(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : "?");
    return out;
  }
  void run() { export_screen(); }
};

const std::string kPdf = "C:\\PROGRAMS\\VIVOVEV";
const std::string kDelim = "C:\\PROGRAMS\\DELIMEX";

TEST_F(ExportScreenTest, DestinationsCycleAndOnlyTheSecondLeavesNoChoice) {
  // Both configured: destination 1 first; next from 1 is 2, next from 2 is
  // 1, previous from 1 is 2.  Enter exports the selected row.
  input->after(100).key(platform::vk::kRight).after(200).key(platform::vk::kRight);
  input->after(200).key(platform::vk::kLeft).after(200).key(platform::vk::kReturn);
  run();
  EXPECT_EQ(ids(), (std::vector<std::string>{kDelim + " 1", kDelim + " END"}));
  EXPECT_EQ(g_calls[0].args[2], "C:\\EXPORT\\");
  EXPECT_EQ(g_calls[0].args[3], "1");
  // Outside the screen the accessors follow the settings again.
  EXPECT_EQ(export_control(), std::optional<std::string>(kPdf));

  // Only destination 2: it is current and the arrows change nothing.
  g_calls.clear();
  hardware_settings().export_control_1[0] = 0;
  input->from_now().after(100).key(platform::vk::kRight).after(200).key(platform::vk::kReturn);
  run();
  EXPECT_EQ(ids(), (std::vector<std::string>{kDelim + " 1", kDelim + " END"}));

  // None: the screen is not shown at all.
  g_calls.clear();
  hardware_settings().export_control_2[0] = 0;
  EXPECT_EQ(export_screen(), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ExportScreenTest, ExportPatientTakesEveryStudyOfThePatientThenEndsOnce) {
  // Rows by date: SMITH 1, JONES 2, SMITH 3, smith 4.  D: is missing at
  // first: Retry finds it once it is there.
  const std::string d = platform::drive_folder('D');
  ASSERT_EQ(std::system(("mv '" + d + "' '" + d + ".away'").c_str()), 0);
  input->after(100).tap(kExportPatient).after(300).at_time([&] {
    ASSERT_EQ(std::system(("mv '" + d + ".away' '" + d + "'").c_str()), 0);
  });
  input->after(100).tap(kMbRetry);
  run();
  EXPECT_EQ(ids(), (std::vector<std::string>{kPdf + " 1", kPdf + " 3", kPdf + " 4", kPdf + " END"}));
  for (const auto& c : g_calls) EXPECT_TRUE(c.locked) << c.args[1];
  // exinfo is the row's 81 bytes, NUL included.
  ASSERT_EQ(g_calls[1].exinfo.size(), 81u);
  EXPECT_EQ(g_calls[1].exinfo.substr(0, 5), "SMITH");
  EXPECT_EQ(g_calls[1].exinfo.back(), '\0');
  EXPECT_EQ(g_calls[1].exinfo.substr(0, 80), std::string(study_list().rows[2].text, 80));
  EXPECT_FALSE(lock_is_held("D:\\VIVOVEV\\"));

  // Without the drive, Cancel leaves the screen and nothing is exported.
  g_calls.clear();
  ASSERT_EQ(std::system(("rm -r '" + d + "'").c_str()), 0);
  input->from_now().after(100).tap(kExportPatient).after(300).tap(kMbCancel);
  run();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ExportScreenTest, FailingStudyOrEndCallIsShownOnceAndTheLockReleased) {
  hardware_settings().export_control_1[0] = 0;
  g_fail_id = "2";
  input->after(100).key('A').after(300).tap(kMbOk);
  testing::internal::CaptureStderr();
  run();
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids(), (std::vector<std::string>{kDelim + " 1", kDelim + " 2", kDelim + " END"}));
  EXPECT_NE(shown.find("export error:File error."), std::string::npos) << shown;
  EXPECT_FALSE(lock_is_held("C:\\EXPORT\\"));

  // Every study went through but the end call, which makes the batch's
  // files, failed: that is said, not passed over as a finished export.
  g_calls.clear();
  g_fail_id = "END";
  input->from_now().after(100).key(platform::vk::kReturn).after(300).tap(kMbOk);
  testing::internal::CaptureStderr();
  run();
  shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids(), (std::vector<std::string>{kDelim + " 1", kDelim + " END"}));
  EXPECT_NE(shown.find("export error:File error."), std::string::npos) << shown;
  EXPECT_FALSE(lock_is_held("C:\\EXPORT\\"));
}

TEST_F(ExportScreenTest, BatchStartPurgesTheExportFolderAndTempButKeepsLocksAndQueuedPrints) {
  hardware_settings().export_control_1[0] = 0;
  root.write("C:\\EXPORT\\old.asc", "x");
  root.write("C:\\EXPORT\\LOCK.FIL.BAK", "x");
  root.write("C:\\TEMP\\DELIMDB", "stale");
  root.write("C:\\TEMP\\07.PRT", "job");
  input->after(100).key(platform::vk::kReturn);
  run();
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_FALSE(root.exists("C:\\EXPORT\\old.asc"));
  EXPECT_TRUE(root.exists("C:\\EXPORT\\LOCK.FIL.BAK"));
  EXPECT_FALSE(root.exists("C:\\TEMP\\DELIMDB"));
  EXPECT_TRUE(root.exists("C:\\TEMP\\07.PRT"));

  // An export path that is the data directory, C:\TEMP\ or C:\PROGRAMS\ is
  // exported into but never emptied.
  for (const char* own : {"C:\\DATA\\", "c:\\temp\\", "C:\\PROGRAMS\\"}) {
    root.write(std::string(own) + "keep.me", "x");
    std::strcpy(hardware_settings().export_path_2, own);
    empty_export_folder(own);
    EXPECT_TRUE(root.exists(std::string(own) + "keep.me")) << own;
  }
}

// A batch into a folder that is not emptied still removes what killed
// exports left in it, since a stick may be read elsewhere before the next
// start sweeps: only what the program left, nothing beside it however
// temporary its name looks, and nothing in the folders below.
TEST_F(ExportScreenTest, BatchStartSweepsOnlyWhatKilledExportsLeftInItsFolder) {
  hardware_settings().export_control_1[0] = 0;
  hardware_settings().export_code_2 = 0;
  std::string left, below;
  const pid_t pid = ::fork();  // an export killed while it wrote its copies
  if (pid == 0) {
    (void)platform::stage_file(platform::map_path("C:\\EXPORT\\5"), "copy", 4, 0600, left);
    (void)platform::stage_file(platform::map_path_create_dirs("C:\\EXPORT\\sub\\1"), "copy", 4, 0600, below);
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const std::vector<std::string> operators = {"C:\\EXPORT\\old.asc", "C:\\EXPORT\\~notes.txt",
                                              "C:\\EXPORT\\old.tmp~", "C:\\EXPORT\\~5.0a1b2c3d.tmp~",
                                              "C:\\EXPORT\\~REPORTS.1~\\r.txt"};
  for (const std::string& f : operators) root.write(f, "the operator's");
  input->after(100).key(platform::vk::kReturn);
  run();
  EXPECT_EQ(g_calls.size(), 2u);
  std::vector<std::string> names;
  for (const auto& f : platform::list_files("C:\\EXPORT\\*.*")) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"lock.fil", "old.asc", "old.tmp~", "sub", "~5.0a1b2c3d.tmp~",
                                             "~REPORTS.1~", "~notes.txt"}));
  for (const std::string& f : operators) EXPECT_EQ(root.read(f), "the operator's") << f;
  EXPECT_EQ(platform::list_files("C:\\EXPORT\\sub\\*.*").size(), 1u);
}

TEST_F(ExportScreenTest, EmptyExportPathIsRefusedBeforeAnythingIsLockedOrDeleted) {
  hardware_settings().export_control_1[0] = 0;
  hardware_settings().export_path_2[0] = 0;
  root.write("C:\\TEMP\\keep", "x");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ::unlink((std::string(cwd) + "/lock.fil").c_str());
  input->after(100).key(platform::vk::kReturn).after(300).tap(kMbOk).after(300).tap(kExportExit);
  run();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_STREQ(g_message_text, "export error:File error.");
  EXPECT_TRUE(root.exists("C:\\TEMP\\keep"));
  EXPECT_NE(::access((std::string(cwd) + "/lock.fil").c_str(), F_OK), 0);
}

// While the settings are unread no destination is the operator's, not even
// one set in memory since (the USB drive's export path): the accessors hand
// none out, so nothing is run, locked or emptied through it, whatever the
// caller asked before.
TEST_F(ExportScreenTest, WhileTheSettingsAreUnreadNoDestinationIsHandedOut) {
  const std::string settings = platform::map_path_create_dirs(kHardwareSettingsFile);
  std::filesystem::create_directory(settings);
  read_hardware_settings();
  ASSERT_TRUE(settings_unread());
  std::strcpy(hardware_settings().export_control_1, kPdf.c_str());
  std::strcpy(hardware_settings().export_path_1, "D:\\VIVOVEV\\");
  root.write("D:\\VIVOVEV\\old.pdf", "x");
  EXPECT_EQ(export_control(), std::nullopt);
  EXPECT_EQ(export_path(), std::nullopt);
  EXPECT_NE(run_export_program("1.PDF"), 0);
  EXPECT_TRUE(g_calls.empty());
  input->after(300).tap(kMbOk);  // the box that says why
  EXPECT_EQ(lock_export_dir(), 0);
  EXPECT_TRUE(root.exists("D:\\VIVOVEV\\old.pdf"));
  EXPECT_FALSE(root.exists("D:\\VIVOVEV\\lock.fil"));
  std::filesystem::remove(settings);
  read_hardware_settings();
}

TEST_F(ExportScreenTest, LockHeldElsewhereDelaysTheBatchOrRefusesIt) {
  hardware_settings().export_control_1[0] = 0;
  root.write("C:\\EXPORT\\old.asc", "x");
  const std::string lock_file = platform::map_path("C:\\EXPORT\\lock.fil");
  {
    // Held by another process for the whole of the 20 tries: the message,
    // no call and nothing purged.
    OtherHolder other(lock_file);
    input->after(100).key(platform::vk::kReturn).after(15000).tap(kMbOk).after(300).tap(kExportExit);
    run();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_STREQ(g_message_text, "Export in use; try again later.");
    EXPECT_TRUE(root.exists("C:\\EXPORT\\old.asc"));
  }
  {
    // Released after three seconds: the batch waits for it.
    OtherHolder other(lock_file);
    std::uint32_t pressed = 0, called = 0;
    input->from_now().after(100).at_time([&] { pressed = clock.now; }).key(platform::vk::kReturn);
    input->after(3000).at_time([&] { other.release(); });
    set_module("C:\\PROGRAMS\\DELIMEX", [](int argc, char* argv[]) { return recorder(argc, argv); });
    run();
    called = g_calls.empty() ? 0 : 1;
    ASSERT_EQ(called, 1u);
    EXPECT_EQ(ids(), (std::vector<std::string>{kDelim + " 1", kDelim + " END"}));
    EXPECT_GE(clock.now - pressed, 2900u);
    EXPECT_FALSE(root.exists("C:\\EXPORT\\old.asc"));
  }
}

// Each destination on a volume of its own (the export folder, the mail
// folder, the USB drive's): read-only, the lock file cannot be made and the
// operator is told so, with the folder and the system's error, at once and
// without a call; full, the lock is taken (an empty file needs no room) and
// the export runs, to meet the fault itself.  Only a lock another program
// holds is "in use".
TEST_F(ExportScreenTest, AReadOnlyDestinationIsNamedNotInUse) {
  using testsupport::TestVolume;
  set_module("C:\\PROGRAMS\\SMTPEX", recorder);
  const std::string mail = "C:\\PROGRAMS\\SMTPEX";
  const struct {
    std::string control;
    const char* path;
    int action;  // the button or key that starts the batch
    TestVolume::Kind kind;
    std::vector<std::string> calls;
    const char* message;
  } cases[] = {
      {kDelim, "C:\\EXPORT\\", kExportSelected, TestVolume::kReadOnly, {},
       "export error:File error. C:\\EXPORT\\: Read-only file system"},
      {mail, "C:\\MAIL\\", kExportSelected, TestVolume::kReadOnly, {},
       "export error:File error. C:\\MAIL\\: Read-only file system"},
      {kPdf, "D:\\VIVOVEV\\", kExportPatient, TestVolume::kReadOnly, {},
       "export error:File error. D:\\VIVOVEV\\: Read-only file system"},
      {kDelim, "C:\\EXPORT\\", kExportSelected, TestVolume::kFull, {kDelim + " 1", kDelim + " END"}, "export error:"},
      {kPdf, "D:\\VIVOVEV\\", kExportPatient, TestVolume::kFull,
       {kPdf + " 1", kPdf + " 3", kPdf + " 4", kPdf + " END"}, "export error:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control + " " + (c.kind == TestVolume::kFull ? "full" : "read-only"));
    g_calls.clear();
    g_message_text[0] = 0;
    auto& hw = hardware_settings();
    std::strcpy(hw.export_control_1, c.control.c_str());
    std::strcpy(hw.export_path_1, c.path);
    hw.export_control_2[0] = 0;
    TestVolume volume(platform::map_path(c.path), c.kind);
    if (!volume.skip_reason().empty()) GTEST_SKIP() << volume.skip_reason();
    const std::uint32_t started = clock.now;
    input->from_now().after(100);
    if (c.action == kExportSelected)
      input->key(platform::vk::kReturn);
    else
      input->tap(c.action);
    if (c.calls.empty()) input->after(300).tap(kMbOk).after(300).tap(kExportExit);
    run();
    EXPECT_EQ(ids(), c.calls);
    EXPECT_STREQ(g_message_text, c.message);
    EXPECT_LT(clock.now - started, 2000u) << "tried again as if the lock were held";
  }
  set_module("C:\\PROGRAMS\\SMTPEX", nullptr);
}

}  // namespace
}  // namespace vaslab
