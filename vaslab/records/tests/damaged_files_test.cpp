// One stored file of the demo machine damaged at a time, and what the
// operator then meets.  Each row names the file, the damage and where it is
// met (the start, Temp Files with Edit, the study directory's Arc. Page,
// the study menu, the archive screen), what the operator is told, and which
// files may change.  Every file of the drives is compared before and after
// the case: a file that cannot be read, and the operator's data beside it,
// are kept, never deleted or written over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "testsupport/temp_root.h"
#include "vaslab/core/screens/edit_system_data.h"
#include "vaslab/core/screens/study_menu.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/records/archive_reindex.h"
#include "vaslab/records/study_directory.h"
#include "vaslab/records/study_menu_module.h"
#include "vaslab/records/tests/records_test_support.h"

namespace vaslab {
namespace {

enum class Damage {
  kNone,
  kMissing,
  kCut,         // the first `keep` bytes left
  kRandom,      // as long as it was, every byte random
  kZeros,       // as long as it was, every byte zero (blocks a crash never wrote)
  kFolder,      // a folder in its place
  kFolderHolding,  // a folder in its place, holding a file of someone's
  kUnreadable,  // whole, but reading it fails (EIO)
  kFifo,
  kLink,        // a symbolic link to nothing
  kText,        // `text` in its place (a counter's number)
};

// Where a case with the settings file damaged is met starts as the program
// does, with the settings read (and the box that says so answered).
enum class Where {
  kStart,
  kTempFiles,
  kTempView,       // Temp Files, View
  kTempExport,     // Temp Files, Export
  kExportStudy,    // Temp Files, Export, the selected study mailed
  kMeasureAgain,   // Temp Files, Edit, the first step measured again
  kSave,
  kStudyMenu,
  kArchive,
  kArchiveDelete,  // the archive's first study found and deleted
  kReindex,        // Full Reindex
  kEditSystemData, // EXIT at once, the box that may ask answered with `answer`
};

struct Case {
  const char* name;
  const char* file;  // Windows path
  Damage damage;
  Where where;
  std::vector<std::string> told;     // each a part of what the operator is shown
  std::vector<std::string> changed;  // the files that change, from the drive root
  std::size_t keep = 0;
  const char* text = "";
  const char* also_empty = "";  // a second file cut to zero bytes
  int answer = kMbCancel;
};

constexpr char kSettings[] = "c:\\studies\\setup.hdw";
constexpr char kTemplate[] = "c:\\studies\\00000102.sty";
constexpr char kFirstPage[] = "C:\\DATA\\0.1";
constexpr char kStudy[] = "C:\\DATA\\1.PDF";
constexpr char kStep[] = "C:\\DATA\\1.1";
constexpr char kCounter[] = "C:\\ARCHIVE\\0";
constexpr char kDatabase[] = "c:\\programs\\DB";

// What the whole study's save changes: the archive's ninth study, its
// counter and record, and the temporary study gone.
const std::vector<std::string> kSaved = {"c/ARCHIVE/0", "c/ARCHIVE/9", "c/DATA/0.1", "c/DATA/1.1",
                                         "c/DATA/1.PDF", "c/PROGRAMS/DB"};

// What the settings' writers say while the file is unread.
constexpr char kUnreadSettings[] =
    "the settings were not read (c:\\studies\\setup.hdw: Input/output error). Mend the file, or write it anew in "
    "Edit System Data.";

const std::vector<Case> kCases = {
    // The settings file: only a missing or short one is made whole.
    {"SettingsMissing", kSettings, Damage::kMissing, Where::kStart, {}, {"c/STUDIES/setup.hdw"}},
    {"SettingsCut", kSettings, Damage::kCut, Where::kStart,
     {"c:\\studies\\setup.hdw was cut short (300 of 856 bytes): the rest was filled in from the defaults."},
     {"c/STUDIES/setup.hdw"}, 300},
    {"SettingsEmpty", kSettings, Damage::kCut, Where::kStart,
     {"c:\\studies\\setup.hdw was cut short (0 of 856 bytes)"}, {"c/STUDIES/setup.hdw"}, 0},
    {"SettingsRandom", kSettings, Damage::kRandom, Where::kStart,
     {"c:\\studies\\setup.hdw: damaged (", "text fields have no end)", "The defaults stand in;",
      "Nothing is saved, exported, printed or backed up until it is mended."},
     {}},
    {"SettingsFolder", kSettings, Damage::kFolder, Where::kStart,
     {"c:\\studies\\setup.hdw: Is a directory", "the file is left as it is"}, {}},
    {"SettingsUnreadable", kSettings, Damage::kUnreadable, Where::kStart,
     {"c:\\studies\\setup.hdw: Input/output error"}, {}},
    {"SettingsFifo", kSettings, Damage::kFifo, Where::kStart, {"c:\\studies\\setup.hdw: Not a regular file"}, {}},
    {"SettingsLink", kSettings, Damage::kLink, Where::kStart, {"c:\\studies\\setup.hdw: Link to a missing file"}, {}},
    // While the settings are unread their folders are the defaults': what
    // writes through them refuses, and says why.
    {"SettingsUnreadSave", kSettings, Damage::kUnreadable, Where::kSave,
     {std::string("Nothing is saved: ") + kUnreadSettings}, {}},
    {"SettingsUnreadExport", kSettings, Damage::kUnreadable, Where::kTempExport,
     {std::string("Nothing is exported: ") + kUnreadSettings}, {}},
    {"SettingsUnreadArchiveDelete", kSettings, Damage::kUnreadable, Where::kArchiveDelete,
     {std::string("Nothing is deleted: ") + kUnreadSettings}, {}},
    {"SettingsUnreadReindex", kSettings, Damage::kUnreadable, Where::kReindex,
     {std::string("The archive is not reindexed: ") + kUnreadSettings}, {}},
    // Edit System Data says its values are defaults, and writes them over
    // the file only when the operator says so.
    {"SettingsUnreadEditLeft", kSettings, Damage::kRandom, Where::kEditSystemData,
     {"The values shown are defaults standing in for it"}, {}, 0, "", "", kMbCancel},
    {"SettingsUnreadEditWritten", kSettings, Damage::kRandom, Where::kEditSystemData,
     {"OK writes them over it, Cancel leaves it as it is."}, {"c/STUDIES/setup.hdw"}, 0, "", "", kMbOk},
    // The study's template and first page: the study stays, listed as
    // damaged, and Edit says which file keeps it from opening.
    {"TemplateMissing", kTemplate, Damage::kMissing, Where::kTempFiles,
     {"DAMAGED: template missing", "Failed to load page.\rc:\\studies\\00000102.sty: No such file or directory"}, {}},
    // Its only step empty as well: a captured step, so the study stays.
    {"TemplateMissingStepEmpty", kTemplate, Damage::kMissing, Where::kTempFiles,
     {"DAMAGED: template missing", "Failed to load page.\rc:\\studies\\00000102.sty: No such file or directory"},
     {}, 0, "", kStep},
    {"TemplateFolder", kTemplate, Damage::kFolder, Where::kTempFiles,
     {"DAMAGED: template unreadable", "c:\\studies\\00000102.sty: Is a directory"}, {}},
    {"TemplateUnreadable", kTemplate, Damage::kUnreadable, Where::kTempFiles,
     {"DAMAGED: template unreadable", "c:\\studies\\00000102.sty: Input/output error"}, {}},
    {"TemplateCut", kTemplate, Damage::kCut, Where::kTempFiles,
     {"DAMAGED: template damaged", "c:\\studies\\00000102.sty: cut short"}, {}, 100},
    {"FirstPageEmpty", kFirstPage, Damage::kCut, Where::kTempFiles,
     {"DAMAGED: 0.1 cut short", "C:\\DATA\\0.1: cut short (0 of 12013 bytes)"}, {}, 0},
    {"FirstPageCut", kFirstPage, Damage::kCut, Where::kTempFiles,
     {"DAMAGED: 0.1 cut short", "C:\\DATA\\0.1: cut short (5000 of 12013 bytes)"}, {}, 5000},
    {"FirstPageRandom", kFirstPage, Damage::kRandom, Where::kTempFiles,
     {"DAMAGED: 0.1 damaged", "C:\\DATA\\0.1: names no template"}, {}},
    {"FirstPageZeros", kFirstPage, Damage::kZeros, Where::kTempFiles,
     {"DAMAGED: 0.1 damaged", "C:\\DATA\\0.1: names no template"}, {}},
    {"FirstPageFifo", kFirstPage, Damage::kFifo, Where::kTempFiles,
     {"DAMAGED: 0.1 unreadable", "C:\\DATA\\0.1: Not a regular file"}, {}},
    {"StudyFolder", kStudy, Damage::kFolder, Where::kTempFiles,
     {"DAMAGED: 1.PDF unreadable", "Failed to load page.\rC:\\DATA\\1.PDF: Is a directory"}, {}},
    // Without its page description or first page the study and its
    // captured step stay, named.
    {"StudyMissing", kStudy, Damage::kMissing, Where::kTempView,
     {"DAMAGED: 1.PDF missing", "1.PDF cannot be viewed: C:\\DATA\\1.PDF: No such file or directory"}, {}},
    {"StudyLink", kStudy, Damage::kLink, Where::kTempFiles,
     {"DAMAGED: 1.PDF unreadable", "Failed to load page.\rC:\\DATA\\1.PDF: Link to a missing file"}, {}},
    {"FirstPageMissing", kFirstPage, Damage::kMissing, Where::kTempFiles,
     {"DAMAGED: 0.1 missing", "Failed to load page.\rC:\\DATA\\0.1: No such file or directory"}, {}},
    {"ViewTemplateMissing", kTemplate, Damage::kMissing, Where::kTempView,
     {"1.PDF cannot be viewed: c:\\studies\\00000102.sty: No such file or directory"}, {}},
    {"ExportTemplateMissing", kTemplate, Damage::kMissing, Where::kExportStudy,
     {"1.PDF not exported: c:\\studies\\00000102.sty: No such file or directory"}, {"c/MAIL/lock.fil"}},
    // A captured step's page: its row reads ERROR and the review names it.
    {"StepCut", kStep, Damage::kCut, Where::kTempFiles,
     {"ERROR", "step 1.1 could not be read: cut short (4000 of 12013 bytes)"}, {}, 4000},
    {"StepEmpty", kStep, Damage::kCut, Where::kTempFiles,
     {"ERROR", "step 1.1 could not be read: cut short (0 of 12013 bytes)"}, {}, 0},
    {"StepRandom", kStep, Damage::kRandom, Where::kTempFiles,
     {"ERROR", "step 1.1 could not be read: not a page of this study"}, {}},
    {"StepFolder", kStep, Damage::kFolder, Where::kTempFiles,
     {"ERROR", "step 1.1 could not be read: Is a directory"}, {}},
    {"StepUnreadable", kStep, Damage::kUnreadable, Where::kTempFiles,
     {"ERROR", "step 1.1 could not be read: Input/output error"}, {}},
    {"StepFifo", kStep, Damage::kFifo, Where::kTempFiles,
     {"ERROR", "step 1.1 could not be read: Not a regular file"}, {}},
    {"StepLink", kStep, Damage::kLink, Where::kTempFiles,
     {"ERROR", "step 1.1 could not be read: Link to a missing file"}, {}},
    // Measured again, the step gets its page; the folder goes aside whole.
    {"StepFolderMeasuredAgain", kStep, Damage::kFolderHolding, Where::kMeasureAgain,
     {"step 1.1 could not be read: Is a directory"},
     {"c/DATA/1.1", "c/DATA/1.1/note", "c/DATA/1.1.KEPT", "c/DATA/1.1.KEPT/note"}},
    // The save: a study whose captured step cannot be read is not
    // archived, and nothing of it is deleted.
    {"SaveWhole", "", Damage::kNone, Where::kSave, {}, kSaved},
    {"SaveStepCut", kStep, Damage::kCut, Where::kSave,
     {"1.PDF not saved: step 1.1 could not be read: cut short (4000 of 12013 bytes)", "Nothing is saved"}, {}, 4000},
    {"SaveStepUnreadable", kStep, Damage::kUnreadable, Where::kSave,
     {"1.PDF not saved: step 1.1 could not be read: Input/output error"}, {}},
    {"SaveStepFolder", kStep, Damage::kFolder, Where::kSave,
     {"1.PDF not saved: step 1.1 could not be read: Is a directory"}, {}},
    // The report is made anew before the save looks for a number.
    {"SaveCounterOutOfStep", kCounter, Damage::kText, Where::kSave,
     {"1.PDF not saved: Archive counter C:\\ARCHIVE\\0 is out of step (the last study is 8): Full Reindex mends it."},
     {"c/DATA/1.PDF"}, 0, "65535"},
    // The study menu and the archive database.
    {"StudyMenuEmpty", kStudyMenuFile, Damage::kCut, Where::kStudyMenu,
     {"c:\\studies\\uconfig.mnu holds no entry (0 bytes)"}, {}, 0},
    {"StudyMenuFolder", kStudyMenuFile, Damage::kFolder, Where::kStudyMenu,
     {"c:\\studies\\uconfig.mnu: Is a directory"}, {}},
    {"DatabaseMissing", kDatabase, Damage::kMissing, Where::kArchive, {"Database missing: Reindex for speed"}, {}},
    {"DatabaseFolder", kDatabase, Damage::kFolder, Where::kArchive,
     {"Database unreadable: c:\\programs\\DB: Is a directory"}, {}},
    {"DatabaseUnreadable", kDatabase, Damage::kUnreadable, Where::kArchive,
     {"Database unreadable: c:\\programs\\DB: Input/output error"}, {}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What a case with nothing to tell must not show.
const char* const kNeverQuiet[] = {"could not", "DAMAGED", "not saved", "not read", "unreadable", "corrupted"};

struct DamagedFiles : ScriptedRecordsFixture, ::testing::WithParamInterface<Case> {
  std::vector<std::string> told;

  void SetUp() override {
    ScriptedRecordsFixture::SetUp();
    testsupport::copy_tree(testsupport::demo_root(), root.path());
    ASSERT_TRUE(root.exists(kSettings)) << "no demo machine in " << testsupport::demo_root();
    read_hardware_settings();
    HardwareSettings& hw = hardware_settings();
    std::strcpy(hw.data_directory, "C:\\DATA\\");
    hw.vascular_module_present = 0;  // in memory only: the module is ready
    open_screen();
    // A temporary study of the demo's Doppler template, its first step
    // captured.
    std::memset(study_header(), 0, kPageHeaderBytes);
    std::strcpy(reinterpret_cast<char*>(study_header()) + 32, "KEPT, DORA");
    std::strcpy(reinterpret_cast<char*>(study_header()) + 92, "03/04/2026 10:15 AM");
    study_list().mode = kListTemporary;
    ASSERT_EQ(create_temp_study(1, "102", nullptr), 0) << g_message_text;
    make_study_file("page", kStep, R"({"template": "00000102.sty", "start": 10, "newest": 306})");
    platform::set_debug_sink([this](const std::string& note) {
      for (const char* from : {"message box [", "run_study_menu: "})
        if (note.rfind(from, 0) == 0) {
          std::string text = note.substr(note.find(from[0] == 'm' ? "]: " : ": ") + 2);
          if (!text.empty() && text.back() == '\n') text.pop_back();
          told.push_back(text);
        }
    });
  }
  void TearDown() override {
    platform::set_debug_sink({});
    platform::arm_read_fault("", 0);
    ScriptedRecordsFixture::TearDown();
  }

  void damage(const Case& c) {
    if (c.also_empty[0]) {
      ASSERT_EQ(::truncate(platform::map_path(c.also_empty).c_str(), 0), 0);
    }
    if (c.damage == Damage::kNone) return;
    const std::string path = platform::map_path(c.file);
    const std::string bytes = root.read(c.file);
    if (c.damage != Damage::kUnreadable && c.damage != Damage::kCut) ::unlink(path.c_str());
    switch (c.damage) {
      case Damage::kCut: ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.keep)), 0); break;
      case Damage::kRandom: {
        std::mt19937 rng(74);
        std::string noise(bytes.size(), '\0');
        for (char& b : noise) b = static_cast<char>(rng());
        root.write(c.file, noise);
        break;
      }
      case Damage::kZeros: root.write(c.file, std::string(bytes.size(), '\0')); break;
      case Damage::kFolder: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
      case Damage::kFolderHolding:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        root.write(std::string(c.file) + "\\note", "someone's");
        break;
      case Damage::kUnreadable: platform::arm_read_fault(path, EIO); break;
      case Damage::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case Damage::kLink: ASSERT_EQ(::symlink("gone", path.c_str()), 0); break;
      case Damage::kText: root.write(c.file, c.text); break;
      default: break;
    }
  }

  // The operator's walk to where the damage is met; a box still open when
  // the script ends is answered as the window closes.
  void meet(const Case& c) {
    const Where where = c.where;
    const bool start = c.file == std::string(kSettings) && where != Where::kStart;
    if (start) {
      input->after(300).tap(kMbOk);
      read_settings_or_warn();
      std::strcpy(hardware_settings().data_directory, "C:\\DATA\\");
    }
    switch (where) {
      case Where::kStart:
        if (!c.told.empty()) input->after(500).close_window();
        read_settings_or_warn();
        // Then a screen that saves the settings it changed (Options' Accept,
        // the video menu's EXIT): a file left alone stays as it is.
        write_settings_or_warn();
        break;
      case Where::kTempFiles:
      case Where::kTempView:
      case Where::kTempExport:
        input->after(300)
            .tap(where == Where::kTempView     ? kTempView
                 : where == Where::kTempExport ? kTempExport
                                               : kTempEdit)
            .after(1500)
            .close_window();
        temp_files_screen();
        break;
      case Where::kExportStudy:
        // To the second destination, the mail folder.
        input->after(300).tap(kTempExport).after(450).key(platform::vk::kRight).after(450).key(platform::vk::kReturn);
        input->after(3000).close_window();
        temp_files_screen();
        break;
      case Where::kMeasureAgain:
        // The box that names the step, the first row, Proceed; capture,
        // Proceed, and out of the next step, the review and Temp Files.
        input->after(300).tap(kTempEdit).after(450).tap(kMbOk).after(450).tap(kReviewDown);
        input->after(450).tap(kReviewProceed).after(1500).tap(0).after(1500).tap(0);
        input->after(1500).tap(1).after(1500).tap(kReviewExit);
        temp_files_screen();
        break;
      case Where::kArchiveDelete:
        input->after(300).tap(kArcName).after(450).key(platform::vk::kReturn).after(1500).tap(kArcDelete);
        input->after(450).tap(100 /* YES */).after(1500).close_window();
        archive_screen();
        break;
      case Where::kReindex:
        input->after(300).type("f").after(3000).close_window();  // Full Reindex
        reindex_archive_db();
        break;
      case Where::kEditSystemData:
        input->after(450).tap(1 /* EXIT */).after(450).tap(c.answer);
        edit_system_data();
        break;
      case Where::kSave:
        input->after(300).tap(kDirSavePage).after(300).tap(100 /* YES */);
        if (!c.told.empty()) input->after(3000).close_window();
        study_directory_screen();
        break;
      case Where::kStudyMenu:
        input->after(500).close_window();
        run_study_menu();
        break;
      case Where::kArchive:
        input->after(500).close_window();
        archive_screen();
        break;
    }
    for (int i = 0; i < study_list().count; ++i) told.push_back(study_list().rows[i].text);
    for (int i = 0; i < study_plan_count(); ++i) told.push_back(study_plan()[i].text);
  }
};

// The entries of a drive listing by path.
std::map<std::string, std::string> entries(const std::string& listing) {
  std::map<std::string, std::string> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

TEST_P(DamagedFiles, AreKeptAndNamed) {
  const Case& c = GetParam();
  damage(c);
  if (HasFatalFailure()) return;
  const auto before = entries(testsupport::drive_listing(root.path()));
  meet(c);
  const auto after = entries(testsupport::drive_listing(root.path()));

  std::set<std::string> changed;
  for (const auto* side : {&before, &after})
    for (const auto& [path, state] : *side) {
      const auto b = before.find(path), a = after.find(path);
      const bool same = b != before.end() && a != after.end() && b->second == a->second;
      // The report's work files are made anew by every report.
      if (!same && path.rfind("c/TEMP/", 0) != 0) changed.insert(path);
    }
  EXPECT_EQ(changed, std::set<std::string>(c.changed.begin(), c.changed.end()));

  std::string shown;
  for (const auto& t : told) shown += "[" + t + "]\n";
  for (const auto& part : c.told) {
    bool found = false;
    for (const auto& t : told) found = found || t.find(part) != std::string::npos;
    EXPECT_TRUE(found) << "not told: " << part << "\nwhat was shown:\n" << shown;
  }
  if (c.told.empty()) {
    for (const char* quiet : kNeverQuiet)
      EXPECT_EQ(shown.find(quiet), std::string::npos) << "told: " << quiet << "\nwhat was shown:\n" << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, DamagedFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vaslab
