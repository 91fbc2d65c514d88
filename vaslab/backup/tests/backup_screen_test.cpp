#include "vaslab/backup/backup_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/find.h"
#include "testsupport/temp_root.h"
#include "testsupport/test_volume.h"
#include "testsupport/write_faults.h"
#include "vaslab/backup/backup_zip.h"
#include "vaslab/backup/restore_screen.h"
#include "vaslab/backup/tests/backup_screen_fixture.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/tests/screenshot_check.h"

using namespace vaslab;
using backup_test::check_with_readers;
using backup_test::entry_names;
using backup_test::quote;
using backup_test::run;

namespace {

constexpr int kExit = 1, kStart = 100, kRight = 102, kLeft = 101, kNone = 103, kErase = 104;

std::int64_t g_free_d = 1400000;
std::int64_t g_free_c = 4000000000LL;
std::int64_t free_source(char drive) { return drive == 'C' ? g_free_c : g_free_d; }

struct BackupScreen : BackupScreenFixture {
  std::vector<std::string> disks;  // the backup files taken out, in order

  void SetUp() override {
    BackupScreenFixture::SetUp();
    g_free_d = 1400000;
    g_free_c = 4000000000LL;
    set_backup_free_space_source(free_source);
    std::filesystem::create_directories(root.path() + "/d");
    platform::map_path_create_dirs("C:\\HOLD\\");
  }
  // A diskette change on drive D: the backup files go elsewhere.
  void swap_disk() {
    for (const auto& f : platform::list_files("D:\\ZVT_*.ZIP")) {
      const std::string to = platform::map_path("C:\\HOLD\\") + std::to_string(disks.size() + 1) + "_" + f.name;
      std::filesystem::rename(platform::map_path("D:\\" + f.name), to);
      disks.push_back(to);
    }
  }
  // Every disk asked for is swapped in and continued; the end is left by Exit.
  void continue_to_the_end() {
    watch([this](const std::string& note) {
      if (note.find("Success. Please insert") != std::string::npos) {
        swap_disk();
        in->from_now().after(30).tap(kStart);
      } else if (note.find("Backup Completed") != std::string::npos ||
                 note.find("Backup completed") != std::string::npos) {
        in->from_now().after(30).tap(kExit);
        return false;
      }
      return true;
    });
  }
  // What the taken-out backups hold: entry name to content, with a check
  // that no study is stored twice and that every archive is sound.
  std::map<std::string, std::string> backed_up() {
    std::map<std::string, std::string> all;
    for (const auto& d : disks) {
      EXPECT_EQ(check_with_readers(d), "") << d;
      std::string out;
      run("cd " + quote(root.path()) + " && rm -rf x && mkdir x && cd x && unzip -q " + quote(d), &out);
      for (const auto& e : std::filesystem::directory_iterator(root.path() + "/x")) {
        const std::string name = e.path().filename();
        EXPECT_EQ(all.count(name), 0u) << name << " stored twice";
        all[name] = backup_test::read_file(e.path());
      }
    }
    return all;
  }
};

}  // namespace

// Start Backup tapped twice, 80, 200 or 400 ms apart: the second tap lands
// on Continue of the question that follows and must not start writing the
// diskette before the operator has put one in.
TEST_F(BackupScreen, StartTappedTwiceAsksForTheDiskette) {
  archive_studies(3, 60000);
  for (const std::uint32_t gap : {80u, 200u, 400u}) {
    SCOPED_TRACE(gap);
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    in->after(50).tap(kRight).after(80).tap(kRight).after(80).tap(kStart).after(gap - 50).tap_again();
    in->after(600).tap(kExit).after(600).tap(kExit);  // Cancel, then Exit
    EXPECT_EQ(backup_screen(), 0);
    EXPECT_FALSE(platform::file_size(platform::map_path("D:\\ZVT_0001.ZIP")).has_value()) << "a backup was written";
  }
}

// While the settings file is unread the archive folder is the defaults':
// neither a backup nor a restore starts, and the operator hears why.
TEST_F(BackupScreen, WhileTheSettingsAreUnreadNeitherBackupNorRestoreStarts) {
  archive_studies(2, 60000);
  const std::string settings = platform::map_path_create_dirs(vaslab::kHardwareSettingsFile);
  std::filesystem::create_directory(settings);
  vaslab::read_hardware_settings();
  ASSERT_TRUE(vaslab::settings_unread());
  const std::string before = testsupport::drive_listing(root.path());
  in->after(300).tap(vaslab::kMbOk).after(300).tap(vaslab::kMbOk);
  EXPECT_EQ(backup_screen(), 0);
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_EQ(testsupport::drive_listing(root.path()), before);
  for (const char* refused : {"Nothing is backed up", "Nothing is restored"})
    EXPECT_TRUE(said(std::string(refused) + ": the settings were not read (c:\\studies\\setup.hdw: Is a directory)"))
        << refused;
  std::filesystem::remove(settings);
  vaslab::read_hardware_settings();  // a missing file: the defaults, written
}

// Drive D with no preparation: the archive goes onto as many "diskettes" as
// its size needs, each archive sound, no study split or repeated, the
// numbers without a study left out.
TEST_F(BackupScreen, WholeArchiveOntoNumberedDisks) {
  const auto files = archive_studies(40, 90000);
  for (int n : {5, 17, 18, 40}) delete_study(n);
  start_on_drive_d();
  tap_when("Please insert a diskette and press", kStart);
  continue_to_the_end();
  EXPECT_EQ(backup_screen(), 0);
  swap_disk();
  EXPECT_TRUE(said("Backup Completed Successfully."));
  ASSERT_GE(disks.size(), 3u);
  for (std::size_t i = 0; i < disks.size(); ++i)
    EXPECT_NE(disks[i].find("ZVT_" + std::string(i < 9 ? "000" : "00") + std::to_string(i + 1)), std::string::npos);
  std::map<std::string, std::string> want;
  for (int n = 1; n <= 40; ++n)
    if (n != 5 && n != 17 && n != 18 && n != 40) want[std::to_string(n)] = files[n];
  EXPECT_EQ(backed_up(), want);
  for (const auto& d : disks) EXPECT_LE(std::filesystem::file_size(d), 1400000u);
}

// The screen idle, copying with its progress, and with a message, as the
// operator sees them.
TEST_F(BackupScreen, ScreenshotsOfItsStates) {
  archive_studies(8, 150000);
  in->after(50);
  in->at_time([] { check_screenshot("backup_idle", "vaslab/backup/tests/expected"); });
  start_on_drive_d();
  when("Please insert a diskette and press", [this] {
    in->from_now().after(50).at_time([] { check_screenshot("backup_message", "vaslab/backup/tests/expected"); });
    in->after(30).tap(kStart).after(6000).at_time([] {
      check_screenshot("backup_copying", "vaslab/backup/tests/expected");
    });
  });
  continue_to_the_end();
  EXPECT_EQ(backup_screen(), 0);
}

// With nothing archived the first disk gets an empty archive and the backup
// is complete.
TEST_F(BackupScreen, EmptyArchiveGivesAnEmptyZip) {
  start_on_drive_d();
  tap_when("Please insert a diskette and press", kStart);
  continue_to_the_end();
  EXPECT_EQ(backup_screen(), 0);
  EXPECT_TRUE(said("Backup Completed Successfully."));
  // An end record (22 bytes) with the set's mark (43) as its comment.
  EXPECT_EQ(std::filesystem::file_size(platform::map_path("D:\\ZVT_0001.ZIP")), 22u + 43u);
}

// A study larger than an empty disk is left out, logged and named at the
// end; the studies around it are backed up.
TEST_F(BackupScreen, StudyTooLargeForAnyDiskIsSkipped) {
  g_free_d = 500000;
  archive_studies(3, 50000);
  root.write("C:\\ARCHIVE\\2", backup_test::noise(600000, 2));
  start_on_drive_d();
  tap_when("Please insert a diskette and press", kStart);
  continue_to_the_end();
  EXPECT_EQ(backup_screen(), 0);
  swap_disk();
  EXPECT_TRUE(said("Backup completed, but some studies\nwere skipped: see c:\\temp\\backup.log."));
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(entry_names(disks[0]), "1\n");
  EXPECT_EQ(entry_names(disks[1]), "3\n");
  EXPECT_NE(root.read("C:\\TEMP\\backup.log").find("Study 2 does not fit on an empty diskette; not backed up.\r\n"),
            std::string::npos);
}

// A study whose file is a FIFO or a link to /dev/zero is never read: it is
// left out, the others go on the same diskette, and the end names the
// first such file and why, the log each of them.
TEST_F(BackupScreen, StudiesThatAreNotRegularFilesAreLeftOutAndNamed) {
  archive_studies(4, 20000);
  const std::string fifo = platform::map_path("C:\\ARCHIVE\\2"), zero = platform::map_path("C:\\ARCHIVE\\3");
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::unlink(zero.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  start_on_drive_d();
  when("Please insert a diskette and press", [this] { in->from_now().after(450).tap(kStart); });
  when("Backup completed;", [this] {
    in->from_now().after(10).at_time([] { check_screenshot("backup_left_out", "vaslab/backup/tests/expected"); });
  });
  continue_to_the_end();
  EXPECT_EQ(backup_screen(), 0);
  swap_disk();
  EXPECT_TRUE(said("Backup completed; 2 studies left out:\nC:\\ARCHIVE\\2: Not a regular file"));
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(entry_names(disks[0]), "1\n4\n");
  const std::string log = root.read("C:\\TEMP\\backup.log");
  for (const char* line : {"Study 2 left out: C:\\ARCHIVE\\2: Not a regular file\r\n",
                           "Study 3 left out: C:\\ARCHIVE\\3: Not a regular file\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " not in:\n" << log;
}

// The archive database a FIFO: never read, named with why, and nothing starts.
TEST_F(BackupScreen, DatabaseNotRegularIsNamedAndNothingStarts) {
  const std::string db = platform::map_path(kArchiveDbPath);
  ASSERT_EQ(::unlink(db.c_str()), 0);
  ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
  in->after(300).tap(kExit);
  EXPECT_EQ(backup_screen(), 0);
  EXPECT_TRUE(said("Archive DB unreadable.  Please reindex.\nc:\\programs\\DB: Not a regular file"));
}

// NO keeps a disk's backup and asks for another disk of the same number;
// Cancel while building or copying asks again with the same number, and
// what a cancelled copy wrote is not left on the disk, under the backup's
// name or beside it: the next Continue has nothing to ask about.
TEST_F(BackupScreen, OverwriteQuestionAndCancels) {
  archive_studies(30, 60000);
  root.write("D:\\ZVT_0001.ZIP", "an older backup");
  start_on_drive_d();
  tap_when("Please insert a diskette and press", kStart);
  tap_when("A backup already exists on this disk.", 101);
  when("Please insert a diskette and press", [this] {
    EXPECT_EQ(root.read("D:\\ZVT_0001.ZIP"), "an older backup");
    (void)platform::file_delete("D:\\ZVT_0001.ZIP");
    // Exit, elsewhere: while building.
    in->from_now().after(30).tap(kStart).after(450).tap(kExit);
  });
  // Exit once the copy has begun: something new stands on D:.
  std::function<void()> exit_when_copying = [&] {
    if (platform::list_files("D:\\*").empty()) return (void)in->from_now().after(20).at_time(exit_when_copying);
    in->from_now().after(80).tap(kExit);
  };
  when("Build Cancelled.", [&] {
    in->from_now().after(30).tap(kStart);
    exit_when_copying();
  });
  when("Build Cancelled.", [this] {
    EXPECT_TRUE(platform::list_files("D:\\*").empty()) << "a copy cut short left on the disk";
    in->from_now().after(30).tap(kStart);
  });
  continue_to_the_end();
  EXPECT_EQ(backup_screen(), 0);
  swap_disk();
  std::set<std::string> names;
  for (const auto& d : disks) {
    std::string list = entry_names(d);
    for (std::size_t at = 0, nl; (nl = list.find('\n', at)) != std::string::npos; at = nl + 1)
      EXPECT_TRUE(names.insert(list.substr(at, nl - at)).second);
  }
  EXPECT_EQ(names.size(), 30u);
  EXPECT_NE(disks[0].find("ZVT_0001"), std::string::npos);
  EXPECT_TRUE(plan.empty()) << "never said: " << plan.front().first;
}

// Over last week's backup on a drive with room for both, killed or failing
// at any write, flush or rename: the drive holds last week's backup or this
// week's, whole, and once the next start has swept, nothing else.
TEST_F(BackupScreen, KilledAnywhereOverABackupLeavesAWholeOne) {
  g_free_d = 4000000;
  archive_studies(3, 6000);
  const auto prepare = [this] {
    root.write("D:\\ZVT_0001.ZIP", "last week's backup");
    (void)platform::file_delete("C:\\TEMP\\1.ZIP");
  };
  const auto back_up = [this] {
    start_on_drive_d();
    // Continue once, YES once; then what the screen says ends it: finished,
    // or failed (back to the start, or waiting for another diskette).
    watch([this, step = 0](const std::string& note) mutable {
      const bool insert = note.find("Please insert a diskette and press") != std::string::npos;
      if (note.rfind("backup: ", 0) != 0 || (insert && step++ > 0)) return true;
      if (insert || (note.find("already exists") != std::string::npos && step++ == 1)) {
        in->from_now().after(30).tap(insert ? kStart : 100);
        return true;
      }
      in->from_now().after(30).tap(kExit);
      if (note.find("Completed") == std::string::npos && note.find("Fatal") == std::string::npos)
        in->after(200).tap(kExit);
      return false;
    });
    (void)backup_screen();
    return said("Backup Completed Successfully.");
  };
  EXPECT_GT(testsupport::check_write_faults(root.path(), {{platform::map_path("D:\\ZVT_0001.ZIP")}}, prepare, back_up),
            20);
}

// Stepping over C: from D gives B, which offers the diskette options (and
// there is no drive B here); from A left gives Z.
TEST_F(BackupScreen, DriveStepsSkipC) {
  in->after(50).tap(kRight).after(80).tap(kRight).after(80).tap(kLeft).after(80).tap(kErase).after(80).tap(kStart);
  tap_when("Please insert a diskette and press", kStart);
  when("Invalid drive error.", [this] {
    in->from_now().after(30).tap(kExit).after(80).tap(kLeft).after(80).tap(kLeft).after(80).tap(kLeft).after(80).tap(kStart);
  });
  tap_when("Please insert a diskette and press", kStart);
  when("Insufficient disk space.", [this] { in->from_now().after(30).tap(kExit).after(80).tap(kExit); });
  g_free_d = 100;
  EXPECT_EQ(backup_screen(), 0);
  EXPECT_TRUE(said("Invalid drive error."));
  EXPECT_TRUE(said("Insufficient disk space."));  // drive Z, no preparation
}

// C:\TEMP full, then read-only, then too little room on C: for the work
// file: the message keeps its first line and names the work file and the
// system error where it asked for another diskette, which would not help;
// no message of the run asks for one.
TEST_F(BackupScreen, WorkFolderFaultsAreNamed) {
  archive_studies(3, 20000);
  const struct {
    int error;  // of C:\TEMP
    std::int64_t free_c;
    const char* message;
    int exits;  // from the state the failure leaves
  } cases[] = {
      {ENOSPC, 4000000000LL, "AddZip error.\nC:\\TEMP\\1.ZIP: No space left on device", 2},
      {EROFS, 4000000000LL, "Fatal error: Failed to build ZIP.\nC:\\TEMP\\1.ZIP: Read-only file system", 1},
      {0, 10300000, "Insufficient disk space on drive C:\nFree space on C:, then press 'Continue'.", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    g_free_c = c.free_c;
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    notes.clear();
    seen = 0;
    plan.clear();
    start_on_drive_d();
    when("Please insert a diskette and press", [this, &c] {
      if (c.error) platform::arm_folder_fault(platform::map_path("C:\\TEMP"), c.error);
      in->from_now().after(30).tap(kStart);
    });
    when(c.message, [this, &c] {
      if (c.error == ENOSPC) check_screenshot("backup_work_folder_full", "vaslab/backup/tests/expected");
      in->from_now().after(30).tap(kExit);
      if (c.exits == 2) in->after(100).tap(kExit);
    });
    EXPECT_EQ(backup_screen(), 0);
    platform::arm_folder_fault("", 0);
    EXPECT_TRUE(said(std::string("backup: ") + c.message));
    for (const auto& note : notes) EXPECT_EQ(note.find("another dis"), std::string::npos) << note;
  }
}

// The destination drive a volume of its own: read-only, the backup file
// cannot be made and the message names it and the system's error; full,
// the free space it reports says so before anything is built; filling in
// the middle of the copy, the message and the backup log name the file and
// the error, and no file is left under the backup's name that is no
// backup; the one there before stands when the drive had room for both,
// and the message says which stands, if any.
TEST_F(BackupScreen, AReadOnlyOrFullDestinationIsNamed) {
  using testsupport::TestVolume;
  archive_studies(3, 20000);
  const std::string old_backup = backup_test::noise(400000, 7);
  const struct {
    TestVolume::Kind kind;
    const char* message;
    bool mid_copy = false;  // the drive says it has room, then fills
    std::int64_t free_beside_old = 0;  // with a backup there before: the room beside it
  } cases[] = {
      {TestVolume::kFull, "Copy failed(2).\nD:\\ZVT_0001.ZIP: No space left on device", true},
      {TestVolume::kFull, "Copy failed(2); the old backup stands.\nD:\\ZVT_0001.ZIP: No space left on device", true,
       1400000},
      {TestVolume::kFull, "Copy failed(2); no backup on this disk.\nD:\\ZVT_0001.ZIP: No space left on device", true,
       100000},
      {TestVolume::kReadOnly, "ZIP Copy failed to open destination.\nD:\\ZVT_0001.ZIP: Read-only file system"},
      {TestVolume::kFull, "Insufficient disk space.  Please\nerase or insert another diskette."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    g_free_d = c.free_beside_old ? c.free_beside_old : 1400000;
    if (c.mid_copy) {
      if (c.free_beside_old) root.write("D:\\ZVT_0001.ZIP", old_backup);
      platform::arm_folder_fault(platform::map_path("D:\\"), ENOSPC);
      set_backup_free_space_source(free_source);
      in = std::make_unique<testsupport::ScriptedInput>(clock);
      plan.clear();
      start_on_drive_d();
      tap_when("Please insert a diskette and press", kStart);
      if (c.free_beside_old) tap_when("A backup already exists on this disk.", 100);
      when(c.message, [this] { in->from_now().after(30).tap(kExit).after(100).tap(kExit); });
      EXPECT_EQ(backup_screen(), 0);
      platform::arm_folder_fault("", 0);
      EXPECT_TRUE(said(std::string("backup: ") + c.message));
      if (c.free_beside_old > 1000000)
        EXPECT_TRUE(root.read("D:\\ZVT_0001.ZIP") == old_backup) << "the old backup did not stand";
      else
        EXPECT_FALSE(root.exists("D:\\ZVT_0001.ZIP")) << "a file under the backup's name that is none";
      EXPECT_NE(root.read("C:\\TEMP\\backup.log").find("D:\\ZVT_0001.ZIP: No space left on device"),
                std::string::npos);
      continue;
    }
    TestVolume volume(platform::map_path("D:\\"), c.kind);
    if (!volume.skip_reason().empty()) GTEST_SKIP() << volume.skip_reason();
    // Full: the drive's own free space, not the stand-in's.
    set_backup_free_space_source(c.kind == TestVolume::kFull ? nullptr : free_source);
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    notes.clear();
    seen = 0;
    plan.clear();
    start_on_drive_d();
    tap_when("Please insert a diskette and press", kStart);
    when(c.message, [this] { in->from_now().after(30).tap(kExit).after(100).tap(kExit); });
    EXPECT_EQ(backup_screen(), 0);
    EXPECT_TRUE(said(std::string("backup: ") + c.message));
  }
}
