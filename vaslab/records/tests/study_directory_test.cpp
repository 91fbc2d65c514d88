#include "vaslab/records/study_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "testsupport/scripted_input.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/input/system_utils.h"
#include "vaslab/core/screens/study_menu.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/records/archive_db.h"
#include "vaslab/records/archive_save.h"
#include "vaslab/records/export_screen.h"
#include "vaslab/records/module_dispatch.h"
#include "vaslab/records/print_screen.h"
#include "vaslab/records/study_menu_module.h"
#include "vaslab/records/tests/records_test_support.h"

namespace vaslab {
namespace {

constexpr int kYes = 100;
constexpr int kNo = 101;

// The report module records the studies it was asked for and fails the one
// named in g_fail_report.
std::vector<std::string> g_reports;
std::string g_fail_report;
int recording_report(int argc, char* argv[]) {
  const std::string file = argc > 1 ? argv[1] : "";
  g_reports.push_back(file);
  return file == g_fail_report ? 11 : 0;
}

struct StudyScreensTest : ScriptedRecordsFixture {
  void SetUp() override {
    ScriptedRecordsFixture::SetUp();
    hardware_settings().import_control[0] = 0;
    std::strcpy(hardware_settings().archive_path_1, "C:\\ARCHIVE\\");
    hardware_settings().archive_path_2[0] = 0;
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    root.write(kArchiveDbPath, "");
    g_reports.clear();
    g_fail_report.clear();
    set_module("C:\\PROGRAMS\\IPROC", recording_report);
    set_view_module([](int, char*[], int) { return 0; });
    make_study_file("template", "C:\\STUDIES\\00000123.sty",
                    R"({"title": "Lower Arterial", "steps": [{"type": 10, "caption": "Notes"}]})");
    make_study(1, "SMITH", "03/04/2026 10:15 AM");
    make_study(2, "JONES", "03/05/2026 10:15 AM");
    make_study(3, "SMITH", "03/06/2026 10:15 AM");
  }
  void TearDown() override {
    set_module("C:\\PROGRAMS\\IPROC", nullptr);
    set_view_module(nullptr);
    ScriptedRecordsFixture::TearDown();
  }
  int run(int (*screen)()) {
    return screen();
  }
};

TEST_F(StudyScreensTest, ArchivePatientSavesEveryStudyOfThePatientOrNone) {
  // Rows by date: SMITH (1), JONES (2), SMITH (3); the first is selected.
  // The second SMITH report fails: nothing is saved.  Then both are saved.
  g_fail_report = "3";
  input->after(100).tap(kDirSavePatient).after(300).tap(kYes).after(300).tap(kMbOk);
  input->after(300).tap(kDirSavePatient).after(300).tap(kYes);
  // The archive screen finds both by name; Delete answered NO keeps the
  // file, YES removes it.
  input->after(300).tap(kArcName).after(300).type("smi").after(100).key(platform::vk::kReturn);
  input->after(500).tap(kArcDelete).after(300).tap(kNo);
  input->after(500).at_time([&] { EXPECT_EQ(study_list().count, 2); });
  input->after(100).tap(kArcDelete).after(300).tap(kYes);
  input->after(500).at_time([&] { EXPECT_EQ(study_list().count, 1); });
  input->after(100).tap(kArcExit);

  study_directory_screen();
  EXPECT_EQ(g_reports, (std::vector<std::string>{"1", "3"}));
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\1"));
  EXPECT_TRUE(root.exists("C:\\DATA\\1.PDF"));
  EXPECT_EQ(study_list().count, 3);

  g_fail_report.clear();
  g_reports.clear();
  study_directory_screen();
  EXPECT_EQ(g_reports, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(root.read("C:\\ARCHIVE\\1").substr(32, 5), "SMITH");
  EXPECT_EQ(root.read("C:\\ARCHIVE\\2").substr(32, 5), "SMITH");
  EXPECT_FALSE(root.exists("C:\\DATA\\3.PDF"));
  ASSERT_EQ(study_list().count, 1);
  EXPECT_EQ(std::string(study_list().rows[0].text).substr(0, 5), "JONES");

  archive_screen();
  EXPECT_EQ(root.exists("C:\\ARCHIVE\\1") + root.exists("C:\\ARCHIVE\\2"), 1);
}

// A save the archive refuses says after its own text which folder (or the
// database) refused it and the system's error, so that a full archive reads
// otherwise than a read-only one; the study stays listed.  One that cannot
// be taken back either (the whole drive read-only once the copy has its
// number) says that the study is archived: the copy stays.  So does one
// whose temporary study cannot be deleted once it is archived.
const char* g_late_folder = "";
int g_late_step = 0;
void turn_late_folder_read_only(int step) {
  if (step == g_late_step) platform::arm_folder_fault(platform::map_path(g_late_folder), EROFS);
}
TEST_F(StudyScreensTest, ArchivePageOnAFullOrReadOnlyArchiveNamesTheFolderAndTheError) {
  const struct {
    const char* folder;
    int error;
    const char* message;  // the message line keeps what fits of it
    const char* late = "";  // read-only once the save has made `late_step`
    int late_step = 0;
  } cases[] = {
      {"C:\\ARCHIVE\\", ENOSPC,
       "1.PDF not saved: Error writing the archive file. C:\\ARCHIVE\\: No space left on device"},
      {"C:\\ARCHIVE\\", EROFS, "1.PDF not saved: Error writing the archive file. C:\\ARCHIVE\\: Read-only file system"},
      {kArchiveDbPath, EROFS,
       "1.PDF not saved: Error writing the archive database. c:\\programs\\DB: Read-only file system"},
      {kArchiveDbPath, EROFS,
       "1.PDF archived as C:\\ARCHIVE\\1, save unfinished: Error writing the archive database. c:\\programs\\DB: "
       "Read-only file system. Not taken back: C:\\ARCHIVE\\: Read-only file system. The next save or start "
       "finishes it.",
       "C:\\", kStepCounted},
      {"", 0,
       "1.PDF archived as C:\\ARCHIVE\\1, but the temporary study could not be deleted: C:\\DATA\\1.PDF: Read-only "
       "file system.",
       "C:\\DATA\\1.PDF", kStepRecorded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove_all(platform::map_path("C:\\ARCHIVE\\"));
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    for (const auto& f : platform::list_files(std::string(kSaveJournalFolder) + "*.JNL"))
      ::unlink(platform::map_path(std::string(kSaveJournalFolder) + f.name).c_str());
    const std::string line = std::string(c.message).substr(0, kMessageLineSize - 1);
    if (c.folder[0]) platform::arm_folder_fault(platform::map_path(c.folder), c.error);
    g_late_folder = c.late;
    g_late_step = c.late_step;
    set_archive_save_hook(turn_late_folder_read_only);
    input->after(100).tap(kDirSavePage).after(300).tap(kYes);
    input->after(400).at_time([&] { EXPECT_EQ(g_message_text, line); });
    input->after(100).tap(kMbOk);
    study_directory_screen();
    set_archive_save_hook(nullptr);
    platform::arm_folder_fault("", 0);
    EXPECT_EQ(g_message_text, line);
    EXPECT_EQ(study_list().count, 3);
    EXPECT_TRUE(root.exists("C:\\DATA\\1.PDF"));
    EXPECT_EQ(root.exists("C:\\ARCHIVE\\1"), c.late[0] != 0);
  }
}

TEST_F(StudyScreensTest, EmptyListDisablesSavingAndTempFilesDeletes) {
  // Temp Files: delete every study (the first NO keeps it).
  input->after(100).tap(kTempDelete).after(300).tap(kNo);
  for (int i = 0; i < 3; ++i) input->after(300).tap(kTempDelete).after(300).tap(kYes);
  input->after(300).tap(kTempExit);
  EXPECT_EQ(run(temp_files_screen), 0);
  EXPECT_EQ(study_list().count, 0);
  EXPECT_FALSE(root.exists("C:\\DATA\\2.PDF"));

  // With nothing listed the save buttons do nothing; Cancel leaves.
  input->after(100).tap(kDirSaveAll).after(300).tap(kDirCancel);
  run(study_directory_screen);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(StudyScreensTest, ImportedPatientIsListedAtOnce) {
  root.write("C:\\ARCHIVE\\0", "");
  for (int exam : {1, 2}) ASSERT_EQ(archive_temp_study((std::to_string(exam) + ".PDF").c_str()), kSaveDone);
  std::strcpy(hardware_settings().import_control, "C:\\PROGRAMS\\DICOMMWL");
  write_import({"JONES", "B2", "x"});
  char buffer[kWorklistBufferSize] = {};
  ASSERT_EQ(worklist_control(-4, buffer), 0);
  input->after(300).at_time([&] {
    ASSERT_EQ(study_list().count, 1);
    EXPECT_EQ(std::string(study_list().rows[0].text).substr(0, 5), "JONES");
  });
  input->after(100).tap(kArcExit);
  run(archive_screen);
}

// What the operator finds by typing into NAME: the screen keeps the typed
// text between two "*", so that it is found anywhere in the name, a "*"
// typed inside it spanning any run and "?" any one character.
TEST_F(StudyScreensTest, TheTypedNameIsFoundAnywhereInTheName) {
  const std::vector<std::string> names = {"SMITH, JOHN",   "MILLER, ANNA", "SMITHERS, KAY", "SMYTHE, ROY",
                                          "GOLDSMITH, EVA", "JOHNSON, MARK", "SONNTAG, ULI",  "JONES, AMY"};
  root.write("C:\\ARCHIVE\\0", "");
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string page(kPageHeaderBytes, '\0');
    page.replace(32, names[i].size(), names[i]);
    page.replace(92, 19, "03/04/2026 10:15 AM");
    const std::string file = std::to_string(10 + i) + ".PDF";
    root.write("C:\\DATA\\" + file, page);
    ASSERT_EQ(archive_temp_study(file.c_str()), kSaveDone) << names[i];
  }
  const struct {
    const char* typed;
    std::set<std::string> found;
  } cases[] = {
      {"ILL", {"MILLER, ANNA"}},
      {"smi", {"SMITH, JOHN", "SMITHERS, KAY", "GOLDSMITH, EVA"}},
      {"SMI*", {"SMITH, JOHN", "SMITHERS, KAY", "GOLDSMITH, EVA"}},
      {"SM?TH", {"SMITH, JOHN", "SMITHERS, KAY", "SMYTHE, ROY", "GOLDSMITH, EVA"}},
      {"J*N", {"SMITH, JOHN", "JOHNSON, MARK", "JONES, AMY"}},
      {"*SON", {"JOHNSON, MARK", "SONNTAG, ULI"}},
      {"H, J", {"SMITH, JOHN"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> found;
    input->after(300).tap(kArcName).after(300).type(c.typed).after(100).key(platform::vk::kReturn);
    input->after(500).at_time([&] {
      for (int i = 0; i < study_list().count; ++i) {
        std::string name(study_list().rows[i].text, 29);
        found.insert(name.erase(name.find_last_not_of(' ') + 1));
      }
    });
    input->after(100).tap(kArcExit);
    archive_screen();
    EXPECT_EQ(found, c.found) << "typed " << c.typed;
  }
}

TEST_F(StudyScreensTest, UpdateHistoryStartsAStudyOfTheArchivedPatient) {
  // The first SMITH study archived as a report page would be.
  std::string page = root.read("C:\\DATA\\1.PDF");
  page[0] = static_cast<char>(0xFE);
  page[1] = 0x01;
  page.replace(62, 3, "A17");
  root.write("C:\\DATA\\1.PDF", page);
  ASSERT_EQ(archive_temp_study("1.PDF"), kSaveDone);
  const auto menu = encode_study_menu_file({make_submenu_entry("Root", 1, 1), make_study_entry("Lower", 123)});
  root.write(kStudyMenuFile, std::string(menu.begin(), menu.end()));
  // Search by name, Update History, the study menu's first row, then the
  // new study's review screen, left by Escape.
  input->after(300).tap(kArcName).after(300).type("smi").after(100).key(platform::vk::kReturn);
  input->after(500).tap(kArcUpdateHistory).after(500).tap(215);
  // The review screen of the new study holds the archived patient.
  input->after(800).at_time([&] {
    EXPECT_EQ(current_exam_id(), std::string("1"));
    const std::string fresh = root.read("C:\\DATA\\1.PDF");
    ASSERT_GE(fresh.size(), kPageHeaderBytes);
    EXPECT_EQ(fresh.substr(32, 6), std::string("SMITH\0", 6));
    EXPECT_EQ(fresh.substr(62, 4), std::string("A17\0", 4));
  });
  input->after(100).key(platform::vk::kEscape);
  run(archive_screen);
  EXPECT_STRNE(g_message_text, "Error performing update history.");
}

// A name and a study type that fill their columns are kept apart from the
// next column by two blanks at least on every list of the studies, as the
// operator sees them: the ink of one column ends two character cells (8
// pixels each) before the next column's begins.
TEST_F(StudyScreensTest, ALongNameAndStudyTypeStayApartFromTheNextColumn) {
  open_screen();
  make_study_file("template", "C:\\STUDIES\\00000123.sty",
                  R"({"title": "Lower Extremity Arterial Segm", "steps": [{"type": 10, "caption": "Notes"}]})");
  make_study(4, "WOLFESCHLEGEL-STEINER, MARGOT", "03/07/2026 10:15 AM");
  auto& hw = hardware_settings();
  std::strcpy(hw.export_control_1, "C:\\PROGRAMS\\DELIMEX");
  std::strcpy(hw.export_path_1, "C:\\EXPORT\\");
  platform::map_path_create_dirs("C:\\EXPORT\\");
  struct Gaps {
    int name_type = -1, type_date = -1;
  };
  // The inkless columns between one column's text and the next one's, on
  // the visible row that lists the long name.
  const auto measure = [](Gaps& out) {
    return [&out] {
      const StudyList& list = study_list();
      int row = -1;
      for (int i = 0; i < list.count; ++i)
        if (std::strncmp(list.rows[i].text, "WOLF", 4) == 0) row = i - list.first_visible;
      ASSERT_TRUE(row >= 0 && row < kStudyListVisible);
      const int top = kListTop + row * kListRowHeight;
      const Ink ink = ink_on_plate(0, top + 2, 640, top + kListRowHeight - 2);
      const auto last_ink = [&](int from, int to) {
        for (int x = to - 1; x >= from; --x)
          if (ink.at(x)) return x;
        return -1;
      };
      const auto first_ink = [&](int from, int to) {
        for (int x = from; x < to; ++x)
          if (ink.at(x)) return x;
        return -1;
      };
      // The columns begin at x 5, 244 and 484, as their heads.
      out.name_type = first_ink(244, 484) - last_ink(0, 244) - 1;
      out.type_date = first_ink(484, 640) - last_ink(244, 484) - 1;
    };
  };
  Gaps directory, print, exporting;
  input->after(300).at_time(measure(directory)).tap(kDirCancel);
  input->after(300).at_time(measure(print)).tap(kPrintExit);
  input->after(300).at_time(measure(exporting)).tap(kExportExit);
  study_directory_screen();
  print_queue_screen(kPrintTemporary);
  export_screen();
  for (const auto& [screen, gaps] : {std::pair{"study directory", directory}, {"print", print}, {"export", exporting}}) {
    EXPECT_GE(gaps.name_type, 16) << screen;
    EXPECT_GE(gaps.type_date, 16) << screen;
  }
}

}  // namespace
}  // namespace vaslab
