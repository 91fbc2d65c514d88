// Every stored file the workstation opens on the demo walks, replaced in
// turn by a FIFO that nobody writes and by a link to /dev/zero: no step may
// hold the program (it looks for input again within seconds), and nothing
// may be read or written without end (a file past 64 MB ends the walk).
// The files are not listed here: each walk of the table is made once with
// the file system noting every file opened on the drives (an open that goes
// round the platform layer, and one by a program the walk runs, among
// them), and each file so found that stood on the drives as the walk began
// is then replaced, one walk each.  A walk that meets the damage may go elsewhere (a box that names
// the file, a screen that does not come); it must only never hang.  The
// walks come from the sweep's table of screens, some of them carried on
// into the work their screen starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "input_sweep.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "vaslab/backup/backup_ui.h"
#include "vaslab/backup/backup_zip.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/records/print_screen.h"
#include "vaslab/reports/print_queue.h"
#include "vaslab/reports/spooler.h"

namespace sweep {
namespace {

bool labelled(std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (!shows_label(t)) return false;
  return true;
}

bool nothing_to_print() {
  if (vaslab::print_spooler_busy()) return false;
  for (const vaslab::PrintSlot& slot : vaslab::get_print_queue()->slots)
    if (slot.state == vaslab::kSlotQueued || slot.state == vaslab::kSlotPrinting) return false;
  return true;
}

// The walks that go on past their screen into the work it starts.
void print_all(Walk& w) {
  screen_named("ArchivePrint").walk(w);
  w.until_label("Print Page").tap(vaslab::kPrintAll).after(500);
}
void save_study(Walk& w) {
  screen_named("AreYouSure").walk(w);
  w.until_label("YES").tap(100).after(500);
}
void back_up(Walk& w) {
  screen_named("BackupWaiting").walk(w);
  w.until_label("Continue").tap(100).after(500);
}
void back_up_configuration(Walk& w) {
  screen_named("BackupConfigurationBox").walk(w);
  w.tap(vaslab::kMbOk).after(500);
}
// Restore Archive on drive D:, which holds a backup of the demo archive.
void restore_from_d(Walk& w) {
  screen_named("RestoreArchive").walk(w);
  w.until_label("Start Restore").tap(vaslab::kBackupDriveUpCode).tap(vaslab::kBackupDriveUpCode).tap(100);
  // Continue: every study of the backup is found in the demo archive, each
  // file there read to know it, and passed over.
  w.until_label("Continue").tap(100).after(500);
}
// The diskette went through to its end: its log says what came of it.
bool disk_done() {
  const auto log = platform::read_file(platform::map_path("C:\\TEMP\\LOG\\restore.log"));
  return log && std::string(log->begin(), log->end()).find("disk 1 done") != std::string::npos;
}
void backup_on_d(World&) {
  std::string path;
  if (vaslab::backup_zip_open("D:\\ZVT_0001.ZIP", 1) != 0) throw std::runtime_error("no backup on D:");
  for (int n = 1; n <= 8; ++n)
    if (vaslab::backup_zip_add_file(n, path) != 0) throw std::runtime_error("study " + std::to_string(n) + " not backed up");
  if (vaslab::backup_zip_close() != 0) throw std::runtime_error("the backup on D: not closed");
}

const Screen kWork[] = {
    {"PrintAll", print_all, [] { return labelled({"Print Page"}) && nothing_to_print(); }},
    {"ArchiveSave", save_study, [] { return labelled({"Studies", "Temp Files"}); }},
    {"Backup", back_up, [] { return labelled({"Continue", "Exit"}); }},
    {"BackupConfiguration", back_up_configuration, [] { return labelled({"Backup Archive", "Restore Archive"}); }},
    {"Restore", restore_from_d, [] { return labelled({"Continue", "Cancel"}) && disk_done(); }, backup_on_d},
};

const Screen& walk_named(const char* name) {
  for (const Screen& s : kWork)
    if (std::string(s.name) == name) return s;
  return screen_named(name);
}

// A walk of the table, and the walk whose files it leaves to that row (the
// way it comes by), so that a file is replaced on the walk that first
// meets it.
struct Row {
  const char* walk;
  const char* after = nullptr;
};

const Row kRows[] = {
    {"Review"},                         // a study run: its template, the menu, the report made
    {"ReportView", "Review"},           // the report page drawn
    {"MailResult", "Review"},           // the e-mail export and its outside program
    {"DicomStatus", "Review"},          // the DICOM hand-off
    {"ArchiveSave", "Review"},          // the study saved to the archive
    {"WorklistInfo"},                   // the import buttons' script and the worklist
    {"ArchiveFound"},                   // the archive searched
    {"PrintAll", "ArchiveFound"},       // every archived study printed
    {"ReindexDone"},                    // the archive reindexed
    {"Backup"},                         // the archive backed up onto the diskette
    {"BackupConfiguration"},            // the templates and the menu onto the diskette
    {"Restore"},                        // a backup on the USB drive restored
};

enum class Damage { kFifo, kZeroLink };

// The walks are quick; one that meets the damage and hangs is not.
constexpr int kNotLookingMs = 8000;
constexpr std::chrono::seconds kWalkLimit{45};
// A walk the damage sends elsewhere waits this long for the screen it
// expected, in script time, rather than the script's twenty seconds: it
// has shown what it had to, that it never stopped looking for input.
constexpr std::uint32_t kDamagedUnansweredMs = 4000;
constexpr std::uint64_t kFileSizeLimit = 64u << 20;

VisitOptions recording() {
  VisitOptions o;
  o.record_opened = true;
  o.not_looking_ms = kNotLookingMs;
  o.limit = kWalkLimit;
  o.file_size_limit = kFileSizeLimit;
  return o;
}

const Plan kNoActs = [](const std::vector<Button>&) { return std::vector<Act>{}; };

std::vector<std::string> opened_on(const char* walk) {
  const Visit v = visit(walk_named(walk), kNoActs, recording());
  EXPECT_EQ(v.error, "") << "the walk " << walk << " as it is";
  EXPECT_TRUE(v.arrived) << "the walk " << walk << " as it is";
  EXPECT_EQ(v.died, "") << "the walk " << walk << " as it is";
  if (std::getenv("SWEEP_SHOW"))
    for (const std::string& f : v.opened) std::printf("%s opens %s\n", walk, f.c_str());
  return v.opened;
}

struct NotRegularFiles : testing::TestWithParam<Row> {};

TEST_P(NotRegularFiles, NeverHoldTheWalks) {
  const Row& row = GetParam();
  std::vector<std::string> files = opened_on(row.walk);
  ASSERT_FALSE(files.empty()) << "the walk opened no stored file: the opens are no longer told";
  if (row.after) {
    const std::vector<std::string> before = opened_on(row.after);
    std::erase_if(files, [&](const std::string& f) { return std::count(before.begin(), before.end(), f) > 0; });
  }
  for (const std::string& file : files) {
    for (const Damage damage : {Damage::kFifo, Damage::kZeroLink}) {
      const char* how = damage == Damage::kFifo ? "a FIFO" : "a link to /dev/zero";
      VisitOptions o = recording();
      o.record_opened = false;
      o.unanswered_ms = kDamagedUnansweredMs;
      o.prepare = [&](World&) {
        const std::string path = platform::root() + "/" + file;
        if (::unlink(path.c_str()) != 0) throw std::runtime_error("cannot remove " + path);
        const int made = damage == Damage::kFifo ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str());
        if (made != 0) throw std::runtime_error("cannot make " + path);
      };
      const Visit v = visit(walk_named(row.walk), kNoActs, o);
      EXPECT_EQ(v.died, "") << file << " as " << how << " on the walk " << row.walk << ": " << v.error;
      if (std::getenv("SWEEP_SHOW"))
        std::printf("%s as %s: %s%s\n", file.c_str(), how, v.arrived ? "arrived" : "did not arrive",
                    v.error.empty() ? "" : (" (" + v.error.substr(0, v.error.find('\n')) + ")").c_str());
    }
  }
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.walk; }

INSTANTIATE_TEST_SUITE_P(DemoWalks, NotRegularFiles, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.walk); });

}  // namespace
}  // namespace sweep
