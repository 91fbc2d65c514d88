#include "vaslab/records/archive_db.h"
#include "vaslab/records/archive_save.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/digest.h"
#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/temporaries.h"
#include "platform/find.h"
#include "testsupport/test_volume.h"
#include "testsupport/write_faults.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/records/archive_reindex.h"
#include "vaslab/records/tests/records_test_support.h"
#include "vaslab/reports/module_entries.h"

namespace vaslab {
namespace {

struct ArchiveTest : RecordsFixture {
  void SetUp() override {
    RecordsFixture::SetUp();
    std::strcpy(hardware_settings().archive_path_1, "C:\\ARCHIVE\\");
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    root.write(kArchiveDbPath, "");
    make_study_file("template", "C:\\STUDIES\\00000123.sty",
                    R"({"title": "Lower Arterial", "steps": [{"type": 10, "caption": "Notes"}]})");
    archive_patterns() = ArchivePatterns{};
    archive_db_in_use() = true;
    set_archive_save_hook(nullptr);
  }

  // A finished temporary study: a page description of a header and some
  // report pages (so the copy runs in several pieces), and its first page.
  std::string make_study(int exam, const char* name, const char* id, const char* date) {
    std::string pdf(kPageHeaderBytes + 3 * kPageHeaderBytes + 1234, '\0');
    for (std::size_t i = kPageHeaderBytes; i < pdf.size(); ++i) pdf[i] = static_cast<char>(i * 7 + exam);
    pdf[0] = static_cast<char>(kPageMagic0);  // the mark the reindex knows a study by
    pdf[1] = static_cast<char>(kPageMagic1);
    std::memcpy(&pdf[32], name, std::strlen(name));
    std::memcpy(&pdf[62], id, std::strlen(id));
    std::memcpy(&pdf[92], date, std::strlen(date));
    root.write("C:\\DATA\\" + std::to_string(exam) + ".PDF", pdf);
    // Every study's first page is the same; the generator is a process start
    // too costly to repeat at each step of a kill sweep.
    const std::string page = "C:\\DATA\\0." + std::to_string(exam);
    if (first_page.empty()) {
      make_study_file("page", page, R"({"template": "00000123.sty"})");
      first_page = root.read(page);
    } else {
      root.write(page, first_page);
    }
    return pdf;
  }
  std::string first_page;

  std::string db_check() {
    return check_archive_db(platform::map_path(kArchiveDbPath));
  }

  // The journal of the first pending save, and the first set aside.
  static std::string journal() { return std::string(kSaveJournalFolder) + "~SAVE1.JNL"; }
  static std::string set_aside() { return std::string(kSaveJournalFolder) + "~SAVING1.JNL"; }
  // The journals of earlier cases, pending or set aside, go.
  static void remove_journals() {
    for (const auto& f : platform::list_files(std::string(kSaveJournalFolder) + "*.JNL"))
      ::unlink(platform::map_path(std::string(kSaveJournalFolder) + f.name).c_str());
  }

  std::vector<std::string> archive_names() {
    std::vector<std::string> names;
    for (const auto& f : platform::list_files("C:\\ARCHIVE\\*")) names.push_back(f.name);
    return names;
  }
};

TEST_F(ArchiveTest, SavedStudyIsAByteCopyNumberedCountedAndIndexed) {
  const std::string smith = make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  const std::string jones = make_study(2, "JONES", "B2", "03/05/2026 09:00 AM");
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  ASSERT_EQ(archive_temp_study("2.PDF"), kSaveDone);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\1"), smith);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\2"), jones);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "2");
  EXPECT_EQ(db_check(), "1 SMITH\n2 JONES\n");
  EXPECT_EQ(root.read(kArchiveDbPath).size(), 3 * kDbRecordBytes);
  EXPECT_EQ(static_cast<std::uint8_t>(root.read(kArchiveDbPath)[86 + 83]), 123);
  // The temporary studies are gone.
  EXPECT_FALSE(root.exists("C:\\DATA\\1.PDF"));
  EXPECT_FALSE(root.exists("C:\\DATA\\0.2"));
  EXPECT_EQ(archive_names(), (std::vector<std::string>{"0", "1", "2"}));

  // With a second folder: two copies, two counters, still one record each.
  std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
  std::strcpy(hardware_settings().archive_ext_2, "ZVT");
  root.write("C:\\BACKUP\\0", "7");
  make_study(3, "BROWN", "C3", "03/06/2026 01:00 PM");
  ASSERT_EQ(archive_temp_study("3.PDF"), kSaveDone);
  EXPECT_TRUE(root.exists("C:\\ARCHIVE\\3"));
  EXPECT_EQ(root.read("C:\\BACKUP\\8.ZVT"), root.read("C:\\ARCHIVE\\3"));
  EXPECT_EQ(root.read("C:\\BACKUP\\0"), "8");
  EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "3");
  EXPECT_EQ(db_check(), "1 SMITH\n2 JONES\n3 BROWN\n");
}

// The archive folder is handed to what writes there only while the
// settings were read: meanwhile the defaults' folder is a reader's alone,
// and every writer through it refuses and leaves the archive as it was,
// whether or not it asked at its own entry.
TEST_F(ArchiveTest, TheArchiveFolderIsHandedToWritersOnlyWhileTheSettingsAreRead) {
  std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
  EXPECT_EQ(archive_folder_to_write(1), std::optional<std::string>("C:\\ARCHIVE\\"));
  EXPECT_EQ(archive_folder_to_write(2), std::optional<std::string>("C:\\BACKUP\\"));
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  make_study(2, "JONES", "B2", "03/05/2026 11:30 AM");
  const std::string settings = platform::map_path_create_dirs(kHardwareSettingsFile);
  std::filesystem::create_directory(settings);
  read_hardware_settings();
  ASSERT_TRUE(settings_unread());
  const std::vector<std::string> before = archive_names();
  const std::string db = root.read(kArchiveDbPath);
  for (int path : {1, 2}) EXPECT_EQ(archive_folder_to_write(path), std::nullopt) << "Archive Path " << path;
  EXPECT_EQ(archive_folder_to_read(1), "C:\\ARCHIVE\\") << "the defaults', for readers";
  EXPECT_EQ(archive_temp_study("2.PDF"), kSaveSettingsUnread);
  EXPECT_EQ(settle_interrupted_save(), kSaveSettingsUnread);
  EXPECT_TRUE(root.exists("C:\\DATA\\2.PDF"));
  EXPECT_EQ(archive_names(), before);
  EXPECT_TRUE(root.read(kArchiveDbPath) == db);
  std::filesystem::remove(settings);
  read_hardware_settings();
}

TEST_F(ArchiveTest, MissingDatabaseIsNotCreatedAndUnreadableStudyIsKept) {
  ::unlink(platform::map_path(kArchiveDbPath).c_str());
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  EXPECT_TRUE(root.exists("C:\\ARCHIVE\\1"));
  EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "1");
  EXPECT_FALSE(root.exists(kArchiveDbPath));
  // A page description shorter than its header is not saved.
  root.write("C:\\DATA\\2.PDF", "short");
  EXPECT_EQ(archive_temp_study("2.PDF"), kSaveNoSource);
  EXPECT_TRUE(root.exists("C:\\DATA\\2.PDF"));
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\2"));
  // Nor one whose bytes read are not the file's size, as after a read
  // error: a kernel file reads thousands of bytes where its size says 0.
  make_study(3, "JONES", "B2", "03/05/2026 09:00 AM");
  const std::string study = platform::map_path("C:\\DATA\\3.PDF");
  ::unlink(study.c_str());
  ASSERT_EQ(::symlink("/proc/self/smaps", study.c_str()), 0);
  EXPECT_EQ(archive_temp_study("3.PDF"), kSaveNoSource);
  EXPECT_TRUE(root.exists("C:\\DATA\\0.3"));
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\2"));
}

TEST_F(ArchiveTest, NextNumber) {
  root.write("C:\\ARCHIVE\\0", "17");
  root.write("C:\\ARCHIVE\\3", "x");
  EXPECT_EQ(last_archive_number(1), 17);
  // The counter is stale when the next file exists: the folder decides.
  root.write("C:\\ARCHIVE\\18", "x");
  root.write("C:\\ARCHIVE\\19abc", "x");
  EXPECT_EQ(last_archive_number(1), 19);
  // No counter: the largest number; names past the 16-bit range never count.
  ::unlink(platform::map_path("C:\\ARCHIVE\\0").c_str());
  for (const char* f : {"18", "19abc"}) ::unlink(platform::map_path(std::string("C:\\ARCHIVE\\") + f).c_str());
  root.write("C:\\ARCHIVE\\12", "x");
  root.write("C:\\ARCHIVE\\7", "x");
  root.write("C:\\ARCHIVE\\70000", "x");
  root.write("C:\\ARCHIVE\\NOTES", "x");
  EXPECT_EQ(last_archive_number(1), 12);
  root.write("C:\\ARCHIVE\\0", "70000");
  EXPECT_EQ(last_archive_number(1), 12);
  // The extension takes part in the "next file exists" test, in any case.
  std::strcpy(hardware_settings().archive_ext_1, "ZVT");
  root.write("C:\\ARCHIVE\\0", "4");
  EXPECT_EQ(last_archive_number(1), 4);
  root.write("C:\\ARCHIVE\\5.zvt", "x");
  EXPECT_EQ(last_archive_number(1), 12);

  // The last 16-bit number taken: a save is refused, nothing wraps to "0".
  // A counter that says so of a folder whose studies end lower is out of
  // step; with the last number's file there the archive is full.
  std::strcpy(hardware_settings().archive_ext_1, "");
  root.write("C:\\ARCHIVE\\0", "65535");
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  EXPECT_EQ(archive_temp_study("1.PDF"), kSaveCounterOutOfStep);
  EXPECT_STREQ(archive_save_message(kSaveCounterOutOfStep),
               "Archive counter C:\\ARCHIVE\\0 is out of step (the last study is 12): Full Reindex mends it.");
  root.write("C:\\ARCHIVE\\65535", "x");
  EXPECT_EQ(archive_temp_study("1.PDF"), kSaveArchiveFull);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "65535");
  EXPECT_TRUE(root.exists("C:\\DATA\\1.PDF"));
  EXPECT_EQ(archive_save_answer("1.PDF", kSaveArchiveFull),
            "1.PDF not saved: Archive is full: no archive number left in C:\\ARCHIVE\\.");
  // Archive Path 2 the full one: it is the one named, and the copy in
  // Archive Path 1 goes back.
  ::unlink(platform::map_path("C:\\ARCHIVE\\65535").c_str());
  root.write("C:\\ARCHIVE\\0", "12");
  std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
  root.write("C:\\BACKUP\\65535", "x");
  EXPECT_EQ(archive_temp_study("1.PDF"), kSaveArchiveFull);
  EXPECT_EQ(archive_save_answer("1.PDF", kSaveArchiveFull),
            "1.PDF not saved: Archive is full: no archive number left in C:\\BACKUP\\.");
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\13"));
  EXPECT_TRUE(root.exists("C:\\DATA\\1.PDF"));
  std::strcpy(hardware_settings().archive_path_2, "");
}

// Kills the process after the g_kill_at-th step of the saves it makes.
int g_kill_at = 0;
void kill_at_step(int) {
  static int seen = 0;
  if (++seen == g_kill_at) ::raise(SIGKILL);
}
const std::string* g_intruder_path = nullptr;
void put_intruder(int step) {
  if (step == kStepCopyWritten) std::ofstream(*g_intruder_path) << "restored";
}

TEST_F(ArchiveTest, NumberTakenMeanwhileIsNeverReplaced) {
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  // Nor is a file that only looks like a copy a save left.
  root.write("C:\\ARCHIVE\\~SAVING.tmp~", "another's");
  const std::string intruder = platform::map_path("C:\\ARCHIVE\\1");
  g_intruder_path = &intruder;
  set_archive_save_hook(put_intruder);
  EXPECT_EQ(archive_temp_study("1.PDF"), kSaveNameTaken);
  set_archive_save_hook(nullptr);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\1"), "restored");
  EXPECT_TRUE(root.exists("C:\\DATA\\1.PDF"));
  EXPECT_EQ(archive_names(), (std::vector<std::string>{"1", "~SAVING.tmp~"}));
  // A retry takes the next number.
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  EXPECT_TRUE(root.exists("C:\\ARCHIVE\\2"));
  EXPECT_EQ(root.read("C:\\ARCHIVE\\~SAVING.tmp~"), "another's");
}

// Saves of several studies, two of them with the same bytes, each killed
// with SIGKILL after every step of every save; then the next start settles
// the cut-off save, or the next save does, and the studies left are saved
// again in another order.  Read back from both folders and the database:
// every study is archived once in each folder, under the numbers in turn,
// with one record in the database that names its file's patient.  And the
// same where Archive Path 2 refuses every copy, so that each save takes
// itself back, then is killed at every step of that too, and the operator
// turns Archive Path 2 off before saving again: once in Archive Path 1,
// never twice in Archive Path 2.  The two are rows of their own: each
// forks some fifty times.
struct KilledSaves : ArchiveTest, ::testing::WithParamInterface<bool> {};

TEST_P(KilledSaves, ArchiveEachStudyOnce) {
  const bool refused = GetParam();
  std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
  std::strcpy(hardware_settings().archive_ext_2, "ZVT");
  const std::string smith = make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  const std::string archived_smith = root.read("C:\\ARCHIVE\\1"), backup_counter = root.read("C:\\BACKUP\\0");
  const std::string db_before = root.read(kArchiveDbPath);
  const std::vector<std::string> saves = {"2.PDF", "3.PDF", "4.PDF", "5.PDF"};
  std::multiset<std::string> all = {smith};
  auto prepare = [&] {
    for (const char* folder : {"C:\\ARCHIVE\\", "C:\\BACKUP\\"})
      std::filesystem::remove_all(platform::map_path(folder));
    std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
    root.write("C:\\ARCHIVE\\1", archived_smith);
    root.write("C:\\ARCHIVE\\0", "1");
    root.write("C:\\BACKUP\\1.ZVT", archived_smith);
    root.write("C:\\BACKUP\\0", backup_counter);
    root.write(kArchiveDbPath, db_before);
    all = {smith, make_study(2, "JONES", "B2", "03/05/2026 09:00 AM"),
           make_study(3, "BROWN", "C3", "03/06/2026 01:00 PM")};
    const std::string green = make_study(4, "GREEN", "D4", "03/07/2026 02:00 PM");
    root.write("C:\\DATA\\5.PDF", green);  // the same study taken twice
    root.write("C:\\DATA\\0.5", first_page);
    all.insert({green, green});
  };
  // The numbered files of a folder and the study bytes they hold.
  auto numbered = [](const std::string& folder, std::multiset<std::string>& bytes) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(platform::map_path(folder))) {
      const std::string name = e.path().filename().string();
      if (name == "0") continue;
      names.push_back(name);
      std::ifstream in(e.path(), std::ios::binary);
      bytes.insert(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // "1" to "count" in turn, with the extension.
  auto in_turn = [](int count, const std::string& ext) {
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) names.push_back(std::to_string(n) + ext);
    return names;
  };

  SCOPED_TRACE(refused ? "Archive Path 2 refuses the copies" : "both folders take them");
  int kill = 1;
  for (;; ++kill) {
    SCOPED_TRACE("killed after step " + std::to_string(kill));
    ASSERT_LE(kill, 60) << "the saves never complete";
    prepare();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_at = kill;
      set_archive_save_hook(kill_at_step);
      if (refused) platform::arm_folder_fault(platform::map_path("C:\\BACKUP\\"), EROFS);
      for (const auto& s : saves)
        if (archive_temp_study(s.c_str()) != (refused ? kSaveWriteFailed : kSaveDone)) ::_exit(3);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Whatever the kill left under a number is a whole study.
    for (const char* folder : {"C:\\ARCHIVE\\", "C:\\BACKUP\\"})
      for (const auto& e : std::filesystem::directory_iterator(platform::map_path(folder))) {
        const std::string name = e.path().filename().string();
        if (name != "0" && name[0] >= '0' && name[0] <= '9') {
          EXPECT_GT(all.count(root.read(folder + name)), 0u) << folder << name;
        }
      }

    // The next start sweeps the temporaries and, every other time, settles
    // the save; else the next save does.  The rest go in a shuffled order.
    platform::remove_stale_temporaries(root.path());
    if (refused) std::strcpy(hardware_settings().archive_path_2, "");
    if (kill % 2) {
      EXPECT_EQ(settle_interrupted_save(), kSaveDone) << platform::take_failure_cause();
    }
    std::vector<std::string> again = saves;
    std::shuffle(again.begin(), again.end(), std::mt19937(static_cast<unsigned>(kill)));
    for (const auto& s : again) {
      if (root.exists("C:\\DATA\\" + s)) {
        EXPECT_EQ(archive_temp_study(s.c_str()), kSaveDone) << s;
      }
    }

    std::multiset<std::string> first, second;
    EXPECT_EQ(numbered("C:\\ARCHIVE\\", first), in_turn(5, ""));
    const auto second_names = numbered("C:\\BACKUP\\", second);
    EXPECT_TRUE(first == all) << "each study once in Archive Path 1";
    if (!refused) {
      EXPECT_EQ(second_names, in_turn(5, ".ZVT"));
      EXPECT_TRUE(second == all) << "each study once in Archive Path 2";
    } else {
      // The killed save's second copy, made when it was settled, at most.
      EXPECT_LE(second_names.size(), 2u);
      for (const auto& b : second) EXPECT_LE(second.count(b), all.count(b)) << "a study twice in Archive Path 2";
    }
    std::string records;
    for (int n = 1; n <= 5; ++n) {
      const std::string file = root.read("C:\\ARCHIVE\\" + std::to_string(n));
      records += std::to_string(n) + " " + (file.size() > 36 ? file.substr(32, 5) : "(no file)") + "\n";
    }
    EXPECT_EQ(db_check(), records);
    EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "5");
    for (const auto& s : saves) EXPECT_FALSE(root.exists("C:\\DATA\\" + s)) << s;
    EXPECT_FALSE(root.exists(set_aside())) << "a journal of its own set aside";
    EXPECT_FALSE(root.exists(journal())) << "a save left pending";
  }
  // Each step once: a save that takes itself back passes its first six
  // steps (the read-only folder refuses its second copy's file, as a
  // read-only file system does), writes its journal again, and takes four
  // steps back.
  EXPECT_EQ(kill - 1, 4 * (refused ? 6 + 1 + 4 : kStepDone)) << "every step of every save was killed once";
  if (refused) {
    // Unkilled, the refused saves left the archive as it was.
    std::multiset<std::string> first, second;
    EXPECT_EQ(numbered("C:\\ARCHIVE\\", first), in_turn(1, ""));
    EXPECT_EQ(numbered("C:\\BACKUP\\", second), in_turn(1, ".ZVT"));
    EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "1");
    EXPECT_EQ(db_check(), "1 SMITH\n");
    for (const auto& s : saves) EXPECT_TRUE(root.exists("C:\\DATA\\" + s)) << s;
  }
}

INSTANTIATE_TEST_SUITE_P(ArchivePath2, KilledSaves, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "RefusesTheCopies" : "TakesTheCopies"; });

// A copy cut short by a file size limit, or refused by the disk at its
// first write or its flush, fails the save: nothing numbered, the counter
// and the study kept, no journal left.
TEST_F(ArchiveTest, ACopyCutShortOrRefusedLeavesNothingNumbered) {
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  make_study(2, "JONES", "B2", "03/05/2026 09:00 AM");
  const auto names_before = archive_names();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for part of the copy only.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{20000, 20000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(archive_temp_study("2.PDF") == kSaveWriteFailed ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(archive_names(), names_before);
  // The journal's write and the copy's sixth step (a piece of it).
  for (int step : {1, 6}) {
    SCOPED_TRACE("refused step " + std::to_string(step));
    platform::arm_write_fault(step, ENOSPC);
    EXPECT_EQ(archive_temp_study("2.PDF"), step == 1 ? kSaveJournalFailed : kSaveWriteFailed);
    platform::disarm_write_fault();
    EXPECT_EQ(archive_names(), names_before);
    EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "1");
    EXPECT_TRUE(root.exists("C:\\DATA\\2.PDF"));
  }
}

// The database refuses the record (read-only): the save fails and takes
// back its copy and its counter by itself, with no later save to hide it.
TEST_F(ArchiveTest, ARefusedRecordTakesItsCopyBack) {
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  const std::string db = root.read(kArchiveDbPath);
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "with a counter" : "without a counter");
    if (!counted) ::unlink(platform::map_path("C:\\ARCHIVE\\0").c_str());
    const std::string jones = make_study(2, "JONES", "B2", "03/05/2026 09:00 AM");
    const auto names_before = archive_names();
    platform::arm_folder_fault(platform::map_path(kArchiveDbPath), EROFS);
    EXPECT_EQ(archive_temp_study("2.PDF"), kSaveRecordFailed);
    platform::arm_folder_fault("", 0);
    EXPECT_EQ(platform::take_failure_cause(), "c:\\programs\\DB: Read-only file system");
    EXPECT_EQ(archive_names(), names_before);
    EXPECT_EQ(root.exists("C:\\ARCHIVE\\0"), counted);
    if (counted) {
      EXPECT_EQ(root.read("C:\\ARCHIVE\\0"), "1");
    }
    EXPECT_EQ(root.read(kArchiveDbPath), db);
    EXPECT_EQ(root.read("C:\\DATA\\2.PDF"), jones);
  }
}

// Turns a folder (Linux path) read-only once the save has made a step, so
// that taking the save back fails there.
int g_read_only_at_step = 0;
std::string g_read_only_folder;
void turn_read_only(int step) {
  if (step == g_read_only_at_step) platform::arm_folder_fault(g_read_only_folder, EROFS);
}

// An archive folder that is full or read-only for real (a file system of
// its own): the save fails naming the folder and the system's own error,
// which tells the two apart, leaves nothing in either folder or the
// database and keeps the study.  So when the second folder was the one,
// the operator who then turns Archive Path 2 off, or points it elsewhere,
// and saves again has the study archived once.  When taking the save back
// fails too (Archive Path 1 or the database turned read-only meanwhile) and
// leaves the copy, the answer says that it is archived, why it failed and
// why it was not taken back; the copy and journal it names are there, and
// the next save finishes it, once.
TEST_F(ArchiveTest, AFullOrReadOnlyArchiveIsNamedWithTheSystemError) {
  using testsupport::TestVolume;
  const struct {
    const char* folder;
    TestVolume::Kind kind;
    const char* cause;        // the failure's noted cause
    const char* path_2_then;  // Archive Path 2 for the next save
    int read_only_at = 0;     // the step after which `read_only` fails taking back
    const char* read_only = "";
    const char* unfinished = "";  // the answer of a save left archived
    std::vector<std::string> left = {};  // in the archive folders after the failure
    const char* db_left = "";
  } cases[] = {
      {"C:\\ARCHIVE\\", TestVolume::kFull, "C:\\ARCHIVE\\: No space left on device", "C:\\BACKUP\\"},
      {"C:\\ARCHIVE\\", TestVolume::kReadOnly, "C:\\ARCHIVE\\: Read-only file system", "C:\\BACKUP\\"},
      {"C:\\BACKUP\\", TestVolume::kFull, "C:\\BACKUP\\: No space left on device", "C:\\OTHER\\"},
      {"C:\\BACKUP\\", TestVolume::kReadOnly, "C:\\BACKUP\\: Read-only file system", ""},
      // Archive Path 1 turned read-only: its record goes back, the copy stays.
      {"C:\\BACKUP\\", TestVolume::kReadOnly, "", "", kStepJournalRecorded, "C:\\ARCHIVE\\",
       "archived as C:\\ARCHIVE\\1, save unfinished: Error writing the archive file. C:\\BACKUP\\: Read-only file "
       "system. Not taken back: C:\\ARCHIVE\\: Read-only file system. The next save or start finishes it.",
       {"0", "1"}},
      // The database: the record stays, and so does the copy it names.
      {"C:\\BACKUP\\", TestVolume::kReadOnly, "", "", kStepJournalRecorded, kArchiveDbPath,
       "archived as C:\\ARCHIVE\\1, save unfinished: Error writing the archive file. C:\\BACKUP\\: Read-only file "
       "system. Not taken back: c:\\programs\\DB: Read-only file system. The next save or start finishes it.",
       {"0", "1"}, "1 SMITH\n"},
      {"C:\\BACKUP\\", TestVolume::kFull, "", "C:\\OTHER\\", kStepRecordCleared, "C:\\ARCHIVE\\",
       "archived as C:\\ARCHIVE\\1, save unfinished: Error writing the archive file. C:\\BACKUP\\: No space left on "
       "device. Not taken back: C:\\ARCHIVE\\: Read-only file system. The next save or start finishes it.",
       {"0", "1"}},
      // The copy went, its counter stays: not saved, as before.
      {"C:\\BACKUP\\", TestVolume::kReadOnly, "C:\\BACKUP\\: Read-only file system", "", kStepCopyRemoved,
       "C:\\ARCHIVE\\", "", {"0"}},
      // The database refuses the record, and the copy cannot go.
      {"C:\\BACKUP\\", TestVolume::kReadOnly, "", "", kStepCounted, "C:\\",
       "archived as C:\\ARCHIVE\\1, save unfinished: Error writing the archive database. c:\\programs\\DB: "
       "Read-only file system. Not taken back: C:\\ARCHIVE\\: Read-only file system. The next save or start "
       "finishes it.",
       {"0", "1"}},
  };
  const std::string db = root.read(kArchiveDbPath);
  std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cause) + c.unfinished);
    for (const char* folder : {"C:\\ARCHIVE\\", "C:\\BACKUP\\", "C:\\OTHER\\"})
      std::filesystem::remove_all(platform::map_path_create_dirs(folder));
    std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
    root.write(kArchiveDbPath, db);
    const std::string smith = make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
    {
      TestVolume volume(platform::map_path_create_dirs(c.folder), c.kind);
      if (!volume.skip_reason().empty()) GTEST_SKIP() << volume.skip_reason();
      g_read_only_at_step = c.read_only_at;
      g_read_only_folder = platform::map_path(c.read_only);
      set_archive_save_hook(turn_read_only);
      const int r = archive_temp_study("1.PDF");
      set_archive_save_hook(nullptr);
      platform::arm_folder_fault("", 0);
      EXPECT_EQ(r, c.unfinished[0] ? kSaveNotTakenBack : kSaveWriteFailed);
      EXPECT_EQ(platform::take_failure_cause(), c.cause);
      if (c.unfinished[0]) {
        EXPECT_STREQ(archive_save_message(r), c.unfinished);
        EXPECT_TRUE(root.read("C:\\ARCHIVE\\1") == smith) << "the copy the answer names";
      }
      std::vector<std::string> left;
      for (const char* folder : {"C:\\ARCHIVE\\*", "C:\\BACKUP\\*"})
        for (const auto& f : platform::list_files(folder))
          if (f.name != "FILLER") left.push_back(f.name);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(root.exists(journal()), c.read_only_at != 0) << "the entry the next save settles";
      EXPECT_TRUE(root.read("C:\\DATA\\1.PDF") == smith);
      EXPECT_EQ(db_check(), c.db_left);
    }
    std::strcpy(hardware_settings().archive_path_2, c.path_2_then);
    ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone) << platform::take_failure_cause();
    EXPECT_EQ(archive_names(), (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(root.read("C:\\ARCHIVE\\1") == smith);
    EXPECT_EQ(db_check(), "1 SMITH\n");
    EXPECT_FALSE(root.exists("C:\\DATA\\1.PDF"));
    if (c.path_2_then[0]) {
      EXPECT_TRUE(root.read(c.path_2_then + archive_file_name(2, 1)) == smith);
    }
  }
}

// Kills a save of `study` once it has made step `step`.
int g_kill_step = 0;
void kill_at_this_step(int step) {
  if (step == g_kill_step) ::raise(SIGKILL);
}
void kill_save_at(const char* study, int step) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_kill_step = step;
    set_archive_save_hook(kill_at_this_step);
    ::_exit(archive_temp_study(study));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed";
}

// A save killed once its copy and record were in place, and not settled at
// the next start (an archive that could not be written then), whose study's
// name is given to a new study of the same length after the start purged the
// temporary studies: settling finishes the recorded save from its copy and
// leaves the new study alone, to be archived as itself.  The second copy
// goes where the entry says, also when Archive Path 2 was turned off since.
TEST_F(ArchiveTest, ARecordedSaveSettledLaterLeavesANewStudyOfItsNameAlone) {
  for (const int pass : {0, 1, 2}) {
    const bool second = pass > 0, turned_off = pass == 2;
    SCOPED_TRACE(!second ? "without Archive Path 2" : turned_off ? "Archive Path 2 turned off" : "with Archive Path 2");
    for (const char* folder : {"C:\\ARCHIVE\\", "C:\\BACKUP\\"})
      std::filesystem::remove_all(platform::map_path(folder));
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    root.write(kArchiveDbPath, "");
    std::strcpy(hardware_settings().archive_path_2, second ? "C:\\BACKUP\\" : "");
    make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
    ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
    const std::string jones = make_study(2, "JONES", "B2", "03/05/2026 09:00 AM");
    ASSERT_NO_FATAL_FAILURE(kill_save_at("2.PDF", kStepJournalRecorded));
    platform::remove_stale_temporaries(root.path());
    const std::string brown = make_study(2, "BROWN", "C3", "03/06/2026 01:00 PM");
    ASSERT_EQ(brown.size(), jones.size());
    if (turned_off) std::strcpy(hardware_settings().archive_path_2, "");

    EXPECT_EQ(settle_interrupted_save(), kSaveDone) << platform::take_failure_cause();
    EXPECT_TRUE(root.read("C:\\DATA\\2.PDF") == brown) << "the new study stays";
    EXPECT_TRUE(root.read("C:\\ARCHIVE\\2") == jones);
    if (second) {
      EXPECT_TRUE(root.read("C:\\BACKUP\\" + archive_file_name(2, 2)) == jones) << "the recorded save's second copy";
    }
    ASSERT_EQ(archive_temp_study("2.PDF"), kSaveDone);
    EXPECT_TRUE(root.read("C:\\ARCHIVE\\3") == brown);
    if (second) {
      EXPECT_EQ(root.read("C:\\BACKUP\\" + archive_file_name(2, 3)) == brown, !turned_off);
    }
    EXPECT_EQ(archive_names(), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(db_check(), "1 SMITH\n2 JONES\n3 BROWN\n");
  }
}

// Killed or failed at any write, flush or rename of a save (the record's
// among them, as when the database refuses it), and saved again after the
// next start: the study is archived exactly once, with its record.
TEST_F(ArchiveTest, ASaveCutOffAndRetriedArchivesTheStudyOnce) {
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  const std::string db_one = root.read(kArchiveDbPath);
  std::string jones;
  auto numbered = [this] {
    std::vector<std::string> n;
    for (const auto& name : archive_names())
      if (name != "0" && name[0] >= '0' && name[0] <= '9') n.push_back(name);
    std::sort(n.begin(), n.end());
    return n;
  };
  testsupport::check_write_faults(
      root.path(), {{platform::map_path("C:\\ARCHIVE\\2")}},
      [&] {
        jones = make_study(2, "JONES", "B2", "03/05/2026 09:00 AM");
        ::unlink(platform::map_path("C:\\ARCHIVE\\2").c_str());
        root.write("C:\\ARCHIVE\\0", "1");
        root.write(kArchiveDbPath, db_one);
      },
      [] { return archive_temp_study("2.PDF") == kSaveDone; },
      [&](bool done) {
        // The next start's sweep has left nothing of the killed save but
        // its journal, which the retry settles.
        for (const auto& name : archive_names())
          EXPECT_TRUE(name == "0" || name == "1" || name == "2")
              << name << " left in the archive";
        if (!done) {
          ASSERT_EQ(archive_temp_study("2.PDF"), kSaveDone) << "the retry";
        }
        EXPECT_FALSE(root.exists(journal()));
        EXPECT_EQ(numbered(), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(root.read("C:\\ARCHIVE\\2"), jones);
        EXPECT_FALSE(root.exists("C:\\DATA\\2.PDF"));
        EXPECT_EQ(db_check().find("bad"), std::string::npos) << db_check();
        // The quick reindex finds each study once, under its one number,
        // each record agreeing with its file.
        QuickReindexCounts q;
        EXPECT_TRUE(quick_reindex(q)) << root.read(kDbIndexLog);
        EXPECT_EQ(q.checked, 2);
        EXPECT_EQ(q.verified, 2);
        EXPECT_EQ(db_check(), "1 SMITH\n2 JONES\n");
      });
}

// Every file under a folder (Linux path), by its path below it.
std::map<std::string, std::string> files_under(const std::string& top) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
    if (!e.is_regular_file()) continue;
    const auto bytes = platform::read_file(e.path().string());
    files[e.path().string().substr(top.size())] = bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
  return files;
}

// A journal line "key=value" given another value.
std::string with_field(std::string journal, const std::string& key, const std::string& value) {
  const std::size_t at = journal.find("\n" + key + "=");
  const std::size_t from = at == std::string::npos ? journal.find(key + "=") : at + 1;
  const std::size_t end = journal.find('\n', from);
  return journal.replace(from, end - from, key + "=" + value);
}

// Journals damaged or planted, and files put under a save's or an e-mail
// batch's names by another program after a kill: the start (or the next
// batch) acts on none of them.  Nothing is deleted that the workstation did
// not write, no database record is written or zeroed, no counter moves,
// and the journal is set aside (kept as "~SAVING1.JNL", noted), so that
// later saves go on.
TEST_F(ArchiveTest, SettlingActsOnlyOnItsOwnRecords) {
  const std::string jnl = journal();
  const std::string zeros(2 * kDbRecordBytes, '0');
  const std::string brown_bytes = [&] {
    std::string b = make_study(9, "BROWN", "C3", "03/06/2026 01:00 PM");
    ::unlink(platform::map_path("C:\\DATA\\9.PDF").c_str());
    ::unlink(platform::map_path("C:\\DATA\\0.9").c_str());
    return b;
  }();
  auto edit_journal = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string j = root.read(jnl);
    ASSERT_FALSE(j.empty());
    for (const auto& [key, value] : fields) j = with_field(j, key, value);
    root.write(jnl, j);
  };
  // Study 3's save killed after `step`, its journal then given these fields.
  auto killed_and_edited = [&](int step, const std::vector<std::pair<std::string, std::string>>& fields) {
    kill_save_at("3.PDF", step);
    edit_journal(fields);
  };
  auto mail_study = [](const char* id) {
    std::string a[] = {"C:\\PROGRAMS\\SMTPEX", id, "C:\\MAIL\\", "0"};
    char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), nullptr};
    return run_email_export(4, argv);
  };
  // The record of study 1 as the database holds it.
  auto smith_record = [&] {
    const std::string db = root.read(kArchiveDbPath);
    return platform::hex_text(db.data() + kDbRecordBytes, kDbRecordBytes);
  };
  struct Case {
    std::string what;
    std::function<void()> plant;
    bool mail = false;  // an e-mail batch's copy, not a save
    std::string note = "set aside as ~SAVING1.JNL, nothing done";
  };
  std::vector<Case> cases = {
      {"a journal naming the data directory C:\\DATA\\ and zeros for the record of another study",
       [&] {
         killed_and_edited(kStepJournalled,
                           {{"folder", "C:\\DATA\\"}, {"name", "3.PDF"}, {"number", "1"}, {"record", zeros}});
       }},
      // Each of the rules below alone keeps the settle from acting.
      {"a journal whose copy's name leads out of the archive with \"..\" to the study itself",
       [&] { killed_and_edited(kStepJournalled, {{"name", "..\\DATA\\3.PDF"}, {"number", "1"}}); }},
      {"a journal naming the data directory for its copy, the study under its own name as its number's",
       [&] { killed_and_edited(kStepJournalled, {{"folder", "C:\\DATA\\"}, {"name", "3.PDF"}, {"number", "3"}}); }},
      {"a journal naming a folder that leads out of its drive for its copy, which holds one under its number",
       [&] {
         root.write("C:\\OTHER\\2", root.read("C:\\DATA\\3.PDF"));
         killed_and_edited(kStepJournalled, {{"folder", "C:\\ARCHIVE\\..\\OTHER\\"}});
       }},
      {"a journal whose copy has its number and whose record is another patient's",
       [&] { killed_and_edited(kStepNumbered, {{"record", smith_record()}}); }},
      {"a recorded journal whose second copy's name leads to the study itself",
       [&] {
         std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
         killed_and_edited(kStepJournalRecorded, {{"second_name", "..\\DATA\\3.PDF"}});
       }},
      {"a recorded journal whose second copy's folder leads out of its drive's folders",
       [&] {
         std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
         killed_and_edited(kStepJournalRecorded, {{"second_folder", "C:\\BACKUP\\..\\OTHER\\"}});
       }},
      {"a recorded journal whose copy went since, the study the only one left",
       [&] {
         kill_save_at("3.PDF", kStepJournalRecorded);
         ::unlink(platform::map_path("C:\\ARCHIVE\\2").c_str());
       }},
      {"a recorded journal whose copy another program replaced while it was finished, the study deleted",
       [&] {
         kill_save_at("3.PDF", kStepStudyDeleted);
         root.write("C:\\ARCHIVE\\2", brown_bytes);
       }},
      {"a journal naming an absolute path on another drive (the USB drive's temporary studies)",
       [&] {
         std::filesystem::create_directories(platform::map_path_create_dirs("D:\\ZUDIDUDA\\"));
         for (const char* f : {"3.PDF", "0.3"})
           std::filesystem::rename(platform::map_path(std::string("C:\\DATA\\") + f),
                                   platform::map_path_create_dirs(std::string("D:\\ZUDIDUDA\\") + f));
         std::strcpy(hardware_settings().data_directory, "D:\\ZUDIDUDA\\");
         killed_and_edited(kStepJournalled,
                           {{"folder", ""}, {"name", "D:\\ZUDIDUDA\\3.PDF"}, {"number", "1"}, {"record", zeros}});
       }},
      {"a journal naming an archive folder as the data directory its study was saved from",
       [&] { killed_and_edited(kStepNumbered, {{"data", "C:\\ARCHIVE\\"}}); }},
      {"a journal cut short",
       [&] {
         kill_save_at("3.PDF", kStepNumbered);
         const std::string j = root.read(jnl);
         root.write(jnl, j.substr(0, j.size() / 2));
       }},
      {"a garbled journal",
       [&] { killed_and_edited(kStepNumbered, {{"record", "not a record at all"}}); }},
      {"another program's file under the journalled number, the study purged",
       [&] {
         kill_save_at("3.PDF", kStepJournalled);
         root.write("C:\\ARCHIVE\\2", brown_bytes);
         ::unlink(platform::map_path("C:\\DATA\\3.PDF").c_str());
         ::unlink(platform::map_path("C:\\DATA\\0.3").c_str());
       }},
      {"another program's file in place of the numbered copy, the study there",
       [&] {
         kill_save_at("3.PDF", kStepNumbered);
         root.write("C:\\ARCHIVE\\2", brown_bytes);
       }},
      {"an unsent e-mail batch's copy name written by another program since",
       [&] {
         ASSERT_EQ(mail_study("3"), 0);
         ASSERT_TRUE(root.read("C:\\MAIL\\1.zvt") == root.read("C:\\DATA\\3.PDF"));
         root.write("C:\\MAIL\\1.zvt", "written by another program");
       },
       true, "C:\\MAIL\\1.zvt is not the copy the unsent batch wrote; it stays"},
      {"an unsent e-mail batch's record naming files of other folders with their length and SHA-256",
       [&] {
         std::string copies, text;
         for (const char* path : {"D:\\OTHER\\1.zvt", "C:\\EXPORT\\2.zvt"}) {
           root.write(path, std::string("a file of the other folder ") + path);
           const auto d = platform::file_digest(platform::map_path(path));
           ASSERT_TRUE(d);
           copies += std::string(path) + "\t" + std::to_string(d->size) + "\t" + d->sha256 + "\n";
           text += "Filename: " + std::string(std::strchr(path + 3, '\\') + 1) + "\nName: DOE\n\n\n";
         }
         root.write("c:\\smtp\\copies", copies);
         root.write("c:\\smtp\\text", text);
       },
       true, "D:\\OTHER\\1.zvt is not in this batch's folder C:\\MAIL\\; it stays"},
  };
  // A study's name in any other form than the data directory's: the pages
  // of the study that the form's exam id names are not the journal's.
  for (const char* name : {"4.PDFXXXXXXXX", "4.XYZ", "4", "4.PDF.", "4.PDF "})
    cases.push_back({std::string("a journal naming the study \"") + name + "\", a copy of the study under that name",
                     [&, name] {
                       kill_save_at("3.PDF", kStepNumbered);
                       make_study(4, "GREEN", "D4", "03/07/2026 02:00 PM");
                       root.write(std::string("C:\\DATA\\") + name, root.read("C:\\DATA\\3.PDF"));
                       edit_journal({{"study", name}});
                     }});
  std::string notes;
  platform::set_debug_sink([&](const std::string& note) { notes += note; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* folder : {"C:\\ARCHIVE\\", "C:\\BACKUP\\", "C:\\OTHER\\", "C:\\EXPORT\\", "C:\\DATA\\", "D:\\",
                               "C:\\MAIL\\", "C:\\SMTP\\", "C:\\TEMP\\"})
      std::filesystem::remove_all(platform::map_path(folder));
    remove_journals();
    std::strcpy(hardware_settings().data_directory, "C:\\DATA\\");
    std::strcpy(hardware_settings().archive_path_2, "");
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    root.write(kArchiveDbPath, "");
    make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
    ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
    make_study(3, "JONES", "B2", "03/05/2026 09:00 AM");
    c.plant();
    // The start sweeps the temporaries first.
    platform::remove_stale_temporaries(root.path());
    const auto before = files_under(root.path());
    notes.clear();

    if (c.mail) {
      // The next batch: the export screen's start of it empties C:\TEMP\.
      testsupport::remove_tree(platform::map_path("C:\\TEMP\\"));
      ASSERT_EQ(mail_study("3"), 0);
      const auto after = files_under(root.path());
      for (const auto& [path, bytes] : before) {
        // The batch's own files, and the study's report made anew.
        std::string folder = path.substr(0, path.find('/', 3) + 1);
        std::transform(folder.begin(), folder.end(), folder.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (folder == "/c/smtp/" || folder == "/c/temp/" || folder == "/c/data/") continue;
        EXPECT_TRUE(after.count(path) && after.at(path) == bytes) << path << " is not as it was";
      }
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
      continue;
    }
    EXPECT_EQ(settle_interrupted_save(), kSaveDone) << platform::take_failure_cause();
    auto expected = before;
    const std::string journal_key = platform::map_path(jnl).substr(root.path().size());
    ASSERT_EQ(expected.count(journal_key), 1u);
    expected[platform::map_path(set_aside()).substr(root.path().size())] = expected[journal_key];
    expected.erase(journal_key);
    const auto after = files_under(root.path());
    for (const auto& [path, bytes] : expected)
      EXPECT_TRUE(after.count(path) && after.at(path) == bytes) << path << " is not as it was";
    for (const auto& [path, bytes] : after) EXPECT_EQ(expected.count(path), 1u) << path << " was made";
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    // Set aside, it stops no save.
    const std::string data = hardware_settings().data_directory;
    if (root.exists(data + "3.PDF")) {
      EXPECT_EQ(archive_temp_study("3.PDF"), kSaveDone) << platform::take_failure_cause();
    }
    EXPECT_TRUE(root.exists(set_aside()));
  }

  // Cut anywhere, a journal does not prove itself whole: it is set aside,
  // the study kept, nothing made.  Of a journal as they were written
  // before the mark and the data directory (the same without its first
  // line), only the cut that takes its end mark and no more leaves one
  // whole by its last field, and that one is settled: the study deleted
  // only once it has both its copies.
  for (const int step : {kStepNumbered, kStepJournalRecorded})
  for (const bool older : {false, true}) {
    SCOPED_TRACE("cut after step " + std::to_string(step) + (older ? ", of an older version" : ""));
    for (const char* folder : {"C:\\ARCHIVE\\", "C:\\BACKUP\\", "C:\\DATA\\"})
      std::filesystem::remove_all(platform::map_path(folder));
    remove_journals();
    std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    root.write(kArchiveDbPath, "");
    root.write("C:\\BACKUP\\0", "11");  // a second number of two digits, which a cut can shorten
    make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
    ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
    const std::string jones = make_study(3, "JONES", "B2", "03/05/2026 09:00 AM");
    kill_save_at("3.PDF", step);
    platform::remove_stale_temporaries(root.path());
    std::string whole = root.read(jnl);
    ASSERT_EQ(whole.rfind("data=C:\\DATA\\\n", 0), 0u) << whole;
    if (older) {
      whole.erase(0, whole.find('\n') + 1);
      root.write(jnl, whole);
    }
    const auto snapshot = files_under(root.path());
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(whole.size()) + " bytes");
      const auto now = files_under(root.path());
      for (const auto& [path, bytes] : now)
        if (!snapshot.count(path)) ::unlink((root.path() + path).c_str());
      for (const auto& [path, bytes] : snapshot)
        if (!now.count(path) || now.at(path) != bytes) root.write(root.path() + path, bytes);
      root.write(jnl, whole.substr(0, cut));
      EXPECT_EQ(settle_interrupted_save(), kSaveDone) << platform::take_failure_cause();
      if (!root.exists("C:\\DATA\\3.PDF")) {
        EXPECT_TRUE(older && cut == whole.size() - 4) << "settled";
        EXPECT_TRUE(root.read("C:\\ARCHIVE\\2") == jones && root.read("C:\\BACKUP\\" + archive_file_name(2, 13)) == jones);
        EXPECT_FALSE(root.exists(jnl));
      } else {
        EXPECT_TRUE(root.exists(set_aside()));
        EXPECT_FALSE(root.exists("C:\\BACKUP\\" + archive_file_name(2, 13)));
      }
    }
  }
  platform::set_debug_sink(nullptr);

  // Set aside, a journal is never taken for a study: the compression and
  // the full reindex, which give every study its number's name, leave it
  // under its own.
  std::strcpy(hardware_settings().archive_ext_1, "ZVT");
  root.write("C:\\ARCHIVE\\~saving2.jnl", "phase=1\n");
  CompressCounts compressed;
  compress_archive(compressed);
  FullReindexCounts reindexed;
  full_reindex(reindexed, 0);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\~saving2.jnl"), "phase=1\n");
}

// Saves left pending (killed, or failed and not taken back) meet what the
// operator does next: Archive Path 1 pointed elsewhere and back, the archive
// copied or moved to another folder, Compress Archive, a second folder that
// stays read-only once Archive Path 2 is turned off, a temporary study that
// cannot be deleted, a journal of an older version beside the counter.
// After each row every study is archived once in each folder it went to (or
// is still a temporary study), every save's answer says what is on disk,
// and no journal is left pending or set aside.
TEST_F(ArchiveTest, SettlingAPendingSaveOutlastsSettingsMovesAndCompression) {
  std::vector<std::string> answers;
  auto save = [&](const char* study) {
    const int r = archive_temp_study(study);
    answers.push_back(r == kSaveDone ? "" : archive_save_answer(study, r));
  };
  auto path_1 = [](const char* folder) { std::strcpy(hardware_settings().archive_path_1, folder); };
  auto data_dir = [](const char* folder) { std::strcpy(hardware_settings().data_directory, folder); };
  // A temporary study moved to the USB drive's data directory, and the
  // drive pulled out and put back.
  auto to_usb = [](const std::string& exam) {
    for (const std::string& file : {exam + ".PDF", "0." + exam})
      std::filesystem::rename(platform::map_path("C:\\DATA\\" + file),
                              platform::map_path_create_dirs("D:\\ZUDIDUDA\\" + file));
  };
  const std::string usb = platform::drive_folder('D');
  auto usb_out = [&] { std::filesystem::rename(usb, usb + ".out"); };
  auto usb_in = [&] { std::filesystem::rename(usb + ".out", usb); };
  // JONES saved from the USB drive, cut off once its copy has its number.
  auto jones_from_usb = [&] {
    to_usb("2");
    data_dir("D:\\ZUDIDUDA\\");
    kill_save_at("2.PDF", kStepNumbered);
    data_dir("C:\\DATA\\");
  };
  const std::string unfinished =
      "2.PDF archived as C:\\ARCHIVE\\2, save unfinished: Error writing the archive file. C:\\BACKUP\\: Read-only "
      "file system. The next save or start finishes it.";
  const std::string undeleted =
      "2.PDF archived as C:\\ARCHIVE\\2, but the temporary study could not be deleted: C:\\DATA\\2.PDF: Read-only "
      "file system.";
  struct Row {
    std::string what;
    std::function<void()> pend;  // leaves the save of JONES (2.PDF) pending
    std::function<void()> then;  // what the operator does next
    std::vector<std::string> answers;  // of the saves, in turn ("" when done)
    std::map<std::string, std::string> patients;  // of each folder's numbered files, by number
    std::string db = "1 SMITH\n2 JONES\n3 BROWN\n";
  };
  const std::vector<Row> rows = {
      {"Archive Path 1 pointed elsewhere, the study saved there, then back",
       [&] { kill_save_at("2.PDF", kStepJournalRecorded); },
       [&] {
         path_1("C:\\OTHER\\");
         save("2.PDF");
         path_1("C:\\ARCHIVE\\");
         save("3.PDF");
       },
       {"", ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}, {"C:\\OTHER\\", ""}}},
      {"the same after a save that failed and could not be taken back",
       [&] {
         platform::arm_folder_fault(platform::map_path("C:\\BACKUP\\"), EROFS);
         g_read_only_at_step = kStepRecordCleared;
         g_read_only_folder = platform::map_path("C:\\ARCHIVE\\");
         set_archive_save_hook(turn_read_only);
         save("2.PDF");
         set_archive_save_hook(nullptr);
         platform::arm_folder_fault("", 0);
       },
       [&] {
         path_1("C:\\OTHER\\");
         save("2.PDF");
         path_1("C:\\ARCHIVE\\");
         save("3.PDF");
       },
       {"2.PDF archived as C:\\ARCHIVE\\2, save unfinished: Error writing the archive file. C:\\BACKUP\\: Read-only "
        "file system. Not taken back: C:\\ARCHIVE\\: Read-only file system. The next save or start finishes it.",
        "", ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}, {"C:\\OTHER\\", ""}},
       // Its record was taken back, and the database indexed C:\OTHER\ when
       // the save was finished: a reindex indexes it.
       "1 SMITH\n3 BROWN\n"},
      {"the archive copied to another folder and Archive Path 1 pointed there",
       [&] { kill_save_at("2.PDF", kStepNumbered); },
       [&] {
         std::filesystem::copy(platform::map_path("C:\\ARCHIVE\\"), platform::map_path_create_dirs("C:\\NEW\\"));
         path_1("C:\\NEW\\");
         save("3.PDF");
       },
       {""},
       {{"C:\\NEW\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}, {"C:\\ARCHIVE\\", "SMITH JONES"}}},
      {"the archive moved: copied, Archive Path 1 pointed there, the old folder removed",
       [&] { kill_save_at("2.PDF", kStepNumbered); },
       [&] {
         std::filesystem::copy(platform::map_path("C:\\ARCHIVE\\"), platform::map_path_create_dirs("C:\\NEW\\"));
         std::filesystem::remove_all(platform::map_path("C:\\ARCHIVE\\"));
         path_1("C:\\NEW\\");
         save("3.PDF");
       },
       {""},
       {{"C:\\NEW\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}}},
      {"Compress Archive, the pending copy after a gap",
       [&] {
         make_study(4, "GREEN", "D4", "03/07/2026 02:00 PM");
         save("4.PDF");
         ::unlink(platform::map_path("C:\\ARCHIVE\\2").c_str());  // the operator deleted it
         kill_save_at("2.PDF", kStepNumbered);
       },
       [&] {
         CompressCounts compressed;
         EXPECT_TRUE(compress_archive(compressed));
         FullReindexCounts reindexed;
         EXPECT_TRUE(full_reindex(reindexed, compressed.compressed));
         save("3.PDF");
       },
       {"", ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH GREEN JONES BROWN"}},
       ""},  // the rebuilt database holds what the identification of these stand-ins finds
      {"a second copy whose folder stays read-only, Archive Path 2 turned off",
       [&] { kill_save_at("2.PDF", kStepJournalRecorded); },
       [&] {
         platform::arm_folder_fault(platform::map_path("C:\\BACKUP\\"), EROFS);
         std::strcpy(hardware_settings().archive_path_2, "");
         save("3.PDF");
         save("2.PDF");
         EXPECT_EQ(settle_interrupted_save(), kSaveWriteFailed) << "the start";
         platform::arm_folder_fault("", 0);
         EXPECT_EQ(settle_interrupted_save(), kSaveDone) << "the start once it can be written";
       },
       {"", unfinished},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES"}}},
      {"a temporary study that cannot be deleted",
       [&] {
         g_read_only_at_step = kStepRecorded;
         g_read_only_folder = platform::map_path("C:\\DATA\\2.PDF");
         set_archive_save_hook(turn_read_only);
         save("2.PDF");
         set_archive_save_hook(nullptr);
       },
       [&] {
         save("3.PDF");
         save("2.PDF");
         platform::arm_folder_fault("", 0);
         save("2.PDF");
       },
       {undeleted, "", undeleted, ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}}},
      {"a journal of an older version beside Archive Path 1's counter",
       [&] {
         kill_save_at("2.PDF", kStepNumbered);
         ASSERT_EQ(std::rename(platform::map_path(journal()).c_str(),
                               (platform::map_path("C:\\ARCHIVE\\") + kOldSaveJournal).c_str()),
                   0);
       },
       [&] {
         EXPECT_EQ(settle_interrupted_save(), kSaveDone) << "the start";
         save("3.PDF");
       },
       {""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}}},
      // The start settles before it turns to the USB drive's data
      // directory: finished then, the study would stay there, to be saved
      // again.
      {"a study of the USB drive's data directory, then a start",
       [&] {
         for (const char* file : {"2.PDF", "0.2"})
           std::filesystem::rename(platform::map_path(std::string("C:\\DATA\\") + file),
                                   platform::map_path_create_dirs(std::string("D:\\ZUDIDUDA\\") + file));
         std::strcpy(hardware_settings().data_directory, "D:\\ZUDIDUDA\\");
         kill_save_at("2.PDF", kStepNumbered);
       },
       [&] {
         std::strcpy(hardware_settings().data_directory, "C:\\DATA\\");
         settle_interrupted_save();
         std::strcpy(hardware_settings().data_directory, "D:\\ZUDIDUDA\\");
         EXPECT_EQ(settle_interrupted_save(), kSaveDone) << "once the USB drive is the data directory";
         EXPECT_FALSE(root.exists("D:\\ZUDIDUDA\\2.PDF")) << "2.PDF is not archived";
         std::strcpy(hardware_settings().data_directory, "C:\\DATA\\");
         save("3.PDF");
       },
       {""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}}},
      // "Arc. All": the save of the first study finishes the cut-off save
      // of the next, which is then archived, not "not saved".
      {"a cut-off save of a later study of the list finished by the save of an earlier one",
       [&] { kill_save_at("3.PDF", kStepNumbered); },
       [&] {
         save("2.PDF");
         save("3.PDF");
       },
       {"", ""},
       {{"C:\\ARCHIVE\\", "SMITH BROWN JONES"}, {"C:\\BACKUP\\", "SMITH BROWN JONES"}},
       "1 SMITH\n2 BROWN\n3 JONES\n"},
      // Settled without its data directory, the study would come back with
      // the drive unsaved, and be archived a second time.
      {"a study of the USB drive's data directory, a start without the drive, then the drive back",
       jones_from_usb,
       [&] {
         usb_out();
         EXPECT_EQ(settle_interrupted_save(), kSaveUnfinished) << "the start without the drive";
         EXPECT_TRUE(root.exists(journal())) << "the entry waits for its data directory";
         FullReindexCounts reindexed;
         EXPECT_FALSE(full_reindex(reindexed, 2));
         EXPECT_EQ(reindex_refusal(),
                   "A save is unfinished: D:\\ZUDIDUDA\\: No such file or directory. Put that USB drive back in, then "
                   "reindex again; if it is lost, put another USB drive in: the save is then finished without it. "
                   "Nothing is renamed until it is finished.");
         usb_in();
         EXPECT_EQ(settle_interrupted_save(), kSaveUnfinished) << "the start with it, C:\\DATA\\ the data directory";
         EXPECT_FALSE(full_reindex(reindexed, 2));
         EXPECT_NE(reindex_refusal().find("start the workstation again with that drive in"), std::string::npos);
         data_dir("D:\\ZUDIDUDA\\");
         save("2.PDF");
         EXPECT_FALSE(root.exists("D:\\ZUDIDUDA\\2.PDF")) << "2.PDF is not archived";
         data_dir("C:\\DATA\\");
         save("3.PDF");
       },
       {"", ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}}},
      // The drive never comes back: another one in, as the refusal says.
      {"a study of the USB drive's data directory, the drive lost, another one in",
       jones_from_usb,
       [&] {
         usb_out();
         std::filesystem::remove_all(usb + ".out");
         std::filesystem::create_directories(usb);
         FullReindexCounts reindexed;
         EXPECT_TRUE(full_reindex(reindexed, 2)) << reindex_refusal();
         save("3.PDF");
       },
       {""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}},
       ""},  // the rebuilt database holds what the identification of these stand-ins finds
      // An entry that waits holds back no other entry, at a start or a save.
      {"an entry waiting for the USB drive, another settled by the start",
       [&] {
         jones_from_usb();
         kill_save_at("3.PDF", kStepNumbered);
       },
       [&] {
         usb_out();
         EXPECT_EQ(settle_interrupted_save(), kSaveUnfinished) << "the start without the drive";
         EXPECT_FALSE(root.exists("C:\\DATA\\3.PDF")) << "BROWN's save is not finished by the start";
         usb_in();
         data_dir("D:\\ZUDIDUDA\\");
         save("2.PDF");
         data_dir("C:\\DATA\\");
       },
       {""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH BROWN JONES"}}},
      {"an entry waiting for the USB drive, another settled by the next save",
       [&] {
         jones_from_usb();
         kill_save_at("3.PDF", kStepNumbered);
       },
       [&] {
         usb_out();
         make_study(4, "GREEN", "D4", "03/07/2026 02:00 PM");
         save("4.PDF");
         EXPECT_FALSE(root.exists("C:\\DATA\\3.PDF")) << "BROWN's save is not finished by the save of GREEN";
         usb_in();
         data_dir("D:\\ZUDIDUDA\\");
         save("2.PDF");
         data_dir("C:\\DATA\\");
       },
       {"", ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN GREEN"}, {"C:\\BACKUP\\", "SMITH BROWN GREEN JONES"}},
       "1 SMITH\n2 JONES\n3 BROWN\n4 GREEN\n"},
      // A study's own entries are those of its name and its bytes: another
      // study given the name since is saved as itself.
      {"an entry waiting for the USB drive, another study of its name saved meanwhile",
       jones_from_usb,
       [&] {
         usb_out();
         make_study(2, "WHITE", "W2", "03/08/2026 08:00 AM");
         save("2.PDF");
         EXPECT_TRUE(root.exists(journal())) << "JONES's entry waits";
         usb_in();
         data_dir("D:\\ZUDIDUDA\\");
         save("2.PDF");
         data_dir("C:\\DATA\\");
         save("3.PDF");
       },
       {"", "", ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES WHITE BROWN"}, {"C:\\BACKUP\\", "SMITH WHITE JONES BROWN"}},
       "1 SMITH\n2 JONES\n3 WHITE\n4 BROWN\n"},
      // The defaults turn Archive Path 2 off: settled with them, the study
      // would be finished without its second copy.
      {"a start with the settings file unreadable, then one with it mended",
       [&] { kill_save_at("2.PDF", kStepNumbered); },
       [&] {
         const std::string settings = platform::map_path_create_dirs(kHardwareSettingsFile);
         std::filesystem::create_directory(settings);
         read_hardware_settings();
         EXPECT_EQ(settle_interrupted_save(), kSaveSettingsUnread) << "the start";
         save("3.PDF");
         std::filesystem::remove(settings);
         read_hardware_settings();
         path_1("C:\\ARCHIVE\\");
         std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
         EXPECT_EQ(settle_interrupted_save(), kSaveDone) << "the next start";
         save("3.PDF");
       },
       {"3.PDF not saved: the settings were not read (c:\\studies\\setup.hdw: Is a directory). Mend the file, or "
        "write it anew in Edit System Data.",
        ""},
       {{"C:\\ARCHIVE\\", "SMITH JONES BROWN"}, {"C:\\BACKUP\\", "SMITH JONES BROWN"}}},
  };
  // The patients of a folder's numbered files, in the order of their numbers.
  auto patients = [&](const std::string& folder) {
    std::map<long, std::string> by_number;
    for (const auto& f : platform::list_files(folder + "*"))
      if (const long n = leading_number(f.name.c_str(), f.name.size()); n > 0) {
        const std::string bytes = root.read(folder + f.name);
        by_number[n] = bytes.size() > 40 ? std::string(bytes.c_str() + 32) : "?";
      }
    std::string out;
    for (const auto& [n, name] : by_number) out += (out.empty() ? "" : " ") + name;
    return out;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const char* folder : {"C:\\ARCHIVE\\", "C:\\BACKUP\\", "C:\\OTHER\\", "C:\\NEW\\", "C:\\DATA\\"})
      std::filesystem::remove_all(platform::map_path(folder));
    std::filesystem::remove_all(usb);
    std::filesystem::remove_all(usb + ".out");
    data_dir("C:\\DATA\\");
    remove_journals();
    path_1("C:\\ARCHIVE\\");
    std::strcpy(hardware_settings().archive_path_2, "C:\\BACKUP\\");
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    root.write(kArchiveDbPath, "");
    answers.clear();
    make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
    ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
    make_study(2, "JONES", "B2", "03/05/2026 09:00 AM");
    make_study(3, "BROWN", "C3", "03/06/2026 01:00 PM");
    row.pend();
    row.then();
    EXPECT_EQ(answers, row.answers);
    for (const auto& [folder, names] : row.patients) EXPECT_EQ(patients(folder), names) << folder;
    if (!row.db.empty()) {
      EXPECT_EQ(db_check(), row.db);
    }
    for (const char* study : {"2.PDF", "3.PDF", "4.PDF"})
      EXPECT_FALSE(root.exists(std::string("C:\\DATA\\") + study)) << study << " is not archived";
    for (const auto& f : platform::list_files(std::string(kSaveJournalFolder) + "*.JNL"))
      ADD_FAILURE() << f.name << " left";
    EXPECT_FALSE(root.exists(std::string("C:\\ARCHIVE\\") + kOldSaveJournal));
  }
  path_1("C:\\ARCHIVE\\");
}

TEST_F(ArchiveTest, SearchesTheDatabaseAndFallsBackToTheFolder) {
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  make_study(2, "JONES", "B2", "01/05/2026 09:00 AM");
  make_study(3, "SMITHSON", "C3", "02/06/2026 01:00 PM");
  for (const char* f : {"1.PDF", "2.PDF", "3.PDF"}) ASSERT_EQ(archive_temp_study(f), kSaveDone);
  // A record not in use but with a good checksum is skipped quietly.
  {
    std::string db = root.read(kArchiveDbPath);
    db.resize(5 * kDbRecordBytes + 40, '\0');  // a trailing torn part
    root.write(kArchiveDbPath, db);
    root.write("C:\\ARCHIVE\\0", "4");
  }
  search_archive_db();
  auto& list = study_list();
  ASSERT_EQ(list.count, 3) << g_message_text;
  EXPECT_TRUE(list_has_type_column());
  EXPECT_TRUE(archive_db_in_use());
  // Sorted by date; the caption of the template in the middle column.
  EXPECT_STREQ(list.rows[0].file_name, "2");
  EXPECT_EQ(std::string(list.rows[0].text).substr(0, 36), "JONES                        \263Lower ");
  EXPECT_EQ(std::string(list.rows[2].text).substr(60), "03/04/2026 10:15 AM ");
  std::strcpy(archive_patterns().name, "*th");
  search_archive_db();
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.rows[0].file_name, "1");
  std::strcpy(archive_patterns().name, "");
  std::strcpy(archive_patterns().id, "C");
  search_archive_db();
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.rows[0].file_name, "3");
  std::strcpy(archive_patterns().id, "");

  // A header that disagrees with its record: the rows so far, the message,
  // and from then on the folder scan with IDs in the middle column.
  std::string two = root.read("C:\\ARCHIVE\\2");
  two[32] = 'X';
  root.write("C:\\ARCHIVE\\2", two);
  search_archive_db();
  EXPECT_STREQ(g_message_text, "Database corrupt: Reindex for speed");
  EXPECT_EQ(list.count, 1);
  EXPECT_FALSE(archive_db_in_use());
  search_archive_db();
  EXPECT_EQ(list.count, 3);
  EXPECT_FALSE(list_has_type_column());
  EXPECT_EQ(std::string(list.rows[0].text).substr(30, 3), "B2 ");

  // A torn record is caught by its checksum.
  root.write("C:\\ARCHIVE\\2", two.replace(32, 1, "J"));
  std::string db = root.read(kArchiveDbPath);
  db[3 * kDbRecordBytes + 5] ^= 0x40;
  root.write(kArchiveDbPath, db);
  archive_db_in_use() = true;
  g_message_text[0] = 0;
  search_archive_db();
  EXPECT_STREQ(g_message_text, "Database corrupt: Reindex for speed");
  EXPECT_EQ(list.count, 2);

  ::unlink(platform::map_path(kArchiveDbPath).c_str());
  archive_db_in_use() = true;
  search_archive_db();
  EXPECT_STREQ(g_message_text, "Database missing: Reindex for speed");
  EXPECT_FALSE(archive_db_in_use());
}

// The database is read in blocks: records on either side of a block's end,
// a match far into the file, and a file cut inside a record past the first
// block must come out as when it was read record by record.
TEST_F(ArchiveTest, SearchReadsPastItsBlocksAndStopsAtACutRecord) {
  constexpr int kLast = 2600;
  std::string db((kLast + 1) * kDbRecordBytes, '\0');
  auto add = [&](int n, const char* name) {
    std::string file(kPageHeaderBytes, '\0');
    std::memcpy(&file[32], name, std::strlen(name));
    const std::string date = "01/02/2026 0" + std::to_string(n % 10) + ":00 AM";
    std::memcpy(&file[92], date.data(), date.size());
    root.write("C:\\ARCHIVE\\" + std::to_string(n), file);
    ArchiveDbRecord r{};
    r.flags = 1;
    std::memcpy(r.name, name, std::strlen(name));
    std::memcpy(r.date, date.data(), date.size());
    std::uint16_t sum = 0;
    check_db_record(r, &sum);
    r.checksum = sum;
    encode_db_record(r, reinterpret_cast<std::uint8_t*>(&db[static_cast<std::size_t>(n) * kDbRecordBytes]));
  };
  for (int n : {1, 1023, 1024, 1025, 2047, 2048, 2500}) add(n, "SMITH");
  add(700, "JONES");
  root.write(kArchiveDbPath, db);
  root.write("C:\\ARCHIVE\\0", std::to_string(kLast));
  std::strcpy(archive_patterns().name, "SMITH");
  search_archive_db();
  auto& list = study_list();
  std::vector<std::string> found;
  for (int i = 0; i < list.count; ++i) found.push_back(list.rows[i].file_name);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"1", "1023", "1024", "1025", "2047", "2048", "2500"}));
  EXPECT_TRUE(archive_db_in_use()) << g_message_text;

  // Cut inside record 2100: what lies before it is listed, then the damage
  // is reported.
  root.write(kArchiveDbPath, db.substr(0, 2100 * kDbRecordBytes + 50));
  search_archive_db();
  EXPECT_STREQ(g_message_text, "Database corrupt: Reindex for speed");
  EXPECT_EQ(list.count, 6);
  EXPECT_FALSE(archive_db_in_use());
}

TEST_F(ArchiveTest, DeleteClearsTheRecordOnlyWhenTheFileWent) {
  make_study(1, "SMITH", "A1", "03/04/2026 10:15 AM");
  make_study(2, "JONES", "B2", "01/05/2026 09:00 AM");
  for (const char* f : {"1.PDF", "2.PDF"}) ASSERT_EQ(archive_temp_study(f), kSaveDone);
  search_archive_db();
  ASSERT_EQ(study_list().count, 2);
  ASSERT_STREQ(study_list().rows[1].file_name, "1");
  EXPECT_TRUE(delete_archived_study(1));
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\1"));
  EXPECT_EQ(db_check(), "2 JONES\n");
  // The file of row 0 is gone already: its record stays.
  ::unlink(platform::map_path("C:\\ARCHIVE\\2").c_str());
  platform::clear_failure_cause();
  EXPECT_FALSE(delete_archived_study(0));
  EXPECT_EQ(platform::take_failure_cause(), "C:\\ARCHIVE\\2: No such file or directory");
  EXPECT_EQ(db_check(), "2 JONES\n");
  EXPECT_FALSE(delete_archived_study(7));
}

TEST_F(ArchiveTest, WildcardsAndCaptions) {
  EXPECT_TRUE(match_wildcard("Smith", "SM"));
  EXPECT_TRUE(match_wildcard("SMITH", "*TH"));
  EXPECT_FALSE(match_wildcard("SMITHSON", "*TH"));
  EXPECT_TRUE(match_wildcard("SMITH", "S?ITH"));
  EXPECT_TRUE(match_wildcard("SMITH", "*MI*"));
  EXPECT_FALSE(match_wildcard("SMITH", "SMITHS"));
  EXPECT_TRUE(match_wildcard("", ""));
  EXPECT_TRUE(match_wildcard("", "**"));

  const std::string cases = root.path() + "/wildcard_cases.txt";
  ASSERT_TRUE(run_generator("wildcard_cases.py", {cases}));
  std::ifstream in(cases);
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    const auto t1 = line.find('\t'), t2 = line.rfind('\t');
    const std::string text = line.substr(0, t1), pattern = line.substr(t1 + 1, t2 - t1 - 1);
    EXPECT_EQ(match_wildcard(text.c_str(), pattern.c_str()), line[t2 + 1] - '0')
        << "text '" << text << "' pattern '" << pattern << "'";
    ++checked;
  }
  EXPECT_EQ(checked, 4000);

  char caption[30];
  study_type_caption(0, caption);
  EXPECT_STREQ(caption, "*Unknown*");
  study_type_caption(123, caption);
  EXPECT_STREQ(caption, "Lower Arterial");
  study_type_caption(5, caption);
  EXPECT_STREQ(caption, "");
}

}  // namespace
}  // namespace vaslab
