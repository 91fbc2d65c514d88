#include "vaslab/backup/restore_screen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/file_io.h"
#include "platform/temporaries.h"
#include "platform/find.h"
#include "vaslab/backup/backup_zip.h"
#include "vaslab/backup/floppy_backup.h"
#include "vaslab/backup/tests/backup_screen_fixture.h"
#include "vaslab/core/tests/screenshot_check.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/reports/page_description.h"
#include "ziplib/zip_messages.h"

using namespace vaslab;
using backup_test::quote;
using backup_test::run;

namespace {

constexpr int kExit = 1, kStart = 100, kYes = 100, kNo = 101, kOk = 100;
constexpr int kOverwrite = 101, kAppend = 102, kSkip = 103, kAlways = 104;

std::int64_t plenty(char) { return 4000000000LL; }

struct RestoreScreen : BackupScreenFixture {
  std::vector<std::string> files;  // archived studies by number
  std::vector<std::string> disks;  // backup files, one a diskette

  void SetUp() override {
    BackupScreenFixture::SetUp();
    set_backup_free_space_source(plenty);
    restore_reset_reindex_notice();
    std::filesystem::create_directories(root.path() + "/d");
    platform::map_path_create_dirs("C:\\HOLD\\");
  }
  // Backup files as the backup screen makes them, `per_disk` studies each,
  // one set.
  void make_backup(int count, int per_disk) {
    files = archive_studies(count, 6000);
    backup_zip_new_set();
    for (int first = 1, disk = 1; first <= count; first += per_disk, ++disk) {
      char name[40];
      std::snprintf(name, sizeof name, "C:\\HOLD\\ZVT_%04d.ZIP", disk);
      ASSERT_EQ(backup_zip_open(name, 1), 0);
      std::string path;
      for (int n = first; n < first + per_disk && n <= count; ++n) ASSERT_EQ(backup_zip_add_file(n, path), 0);
      ASSERT_EQ(backup_zip_close_marked(disk, first + per_disk > count), 0);
      disks.push_back(name);
    }
  }
  void forget_archive() {
    for (std::size_t n = 1; n < files.size(); ++n) (void)platform::file_delete("C:\\ARCHIVE\\" + std::to_string(n));
  }
  // Puts backup file `i` (0-based) alone on drive D.
  void insert(std::size_t i) {
    for (const auto& f : platform::list_files("D:\\*")) (void)platform::file_delete("D:\\" + f.name);
    const std::string name = disks[i].substr(disks[i].rfind('\\') + 1);
    // Not through the file layer: the diskette changing hands is no write of
    // the restore's.
    std::filesystem::copy_file(platform::map_path(disks[i]), platform::map_path("D:\\" + name),
                               std::filesystem::copy_options::overwrite_existing);
    // The same diskette again is the same file, of the same time.
    std::filesystem::last_write_time(platform::map_path("D:\\" + name),
                                     std::filesystem::last_write_time(platform::map_path(disks[i])));
  }
  // Drive D, Start, then each diskette in turn; the notice of the deleted
  // database answered; Exit at the end.
  // A conflict is answered with `on_conflict` when given.
  void restore_in_order(std::vector<std::size_t> order, int on_conflict = 0) {
    start_on_drive_d();
    auto next = std::make_shared<std::size_t>(0);
    watch([this, order, next, on_conflict](const std::string& note) {
      if (on_conflict && note.find("Archive file already exists") != std::string::npos) {
        in->from_now().after(30).tap(on_conflict);
      } else if (note.find("reindex notice") != std::string::npos) {
        in->from_now().after(30).tap(kOk);
      } else if (note.find("Please insert a diskette and press") != std::string::npos ||
                 note.find("Disk completed successfully.") != std::string::npos ||
                 note.find("restore: Nothing new on") == 0 || note.find("of this set.") != std::string::npos) {
        if (*next == order.size()) {
          in->from_now().after(30).tap(kExit).after(100).tap(kExit);
          return false;
        }
        insert(order[(*next)++]);
        in->from_now().after(30).tap(kStart);
      }
      return true;
    });
  }
  int count_of(const std::string& text) const {
    int n = 0;
    for (const auto& note : notes) n += note.find(text) != std::string::npos;
    return n;
  }
};

}  // namespace

// Disk by disk the archive comes back byte for byte, a diskette of another
// set refused on the way, an earlier version's record not used; the
// database and the counter go, and the reindex notice is shown once.
TEST_F(RestoreScreen, DisksBringBackEveryStudy) {
  make_backup(9, 4);
  ASSERT_EQ(disks.size(), 3u);
  forget_archive();
  // Disk 2 of another backup set, offered after disk 1, is refused: disk 2
  // of this one is still the one asked for.
  const std::string other = root.path() + "/c/HOLD/other/ZVT_0002.ZIP";
  root.write("C:\\HOLD\\other\\ZVT_0002.ZIP", root.read(disks[1]));
  ASSERT_EQ(run("python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], \"a\")\n"
                "z.comment = b\"VASLAB SET 00000000000000AB DISK 00002 MORE\"\nz.close()' " + quote(other)),
            0);
  disks.push_back("C:\\HOLD\\other\\ZVT_0002.ZIP");
  // The record an earlier version left, naming studies 1 and 2 of disk 1
  // as done: they are restored all the same.
  const auto facts = platform::file_facts(disks[0]);
  const std::string file = "D:\\ZVT_0001.ZIP " + std::to_string(facts->size) + " " + std::to_string(facts->mtime) +
                           "." + std::to_string(facts->mtime_nsec);
  root.write("C:\\PROGRAMS\\~RESTORE.JNL", "done\t" + file + "\t1\nmoving\t" + file + "\t2\tC:\\ARCHIVE\\0\nend\n");
  restore_in_order({0, 3, 1, 2});
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_EQ(count_of("This diskette is of another backup set.\nPlease insert disk 2 of this set."), 1);
  for (int n = 1; n <= 9; ++n) EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + std::to_string(n)) == files[n]) << n;
  EXPECT_FALSE(root.exists(kArchiveDbPath));
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\0"));
  EXPECT_EQ(count_of("reindex notice"), 1);
  EXPECT_EQ(count_of("Disk completed successfully."), 3);
  EXPECT_TRUE(platform::list_files("C:\\TEMP\\*.*").empty() ||
              platform::list_files("C:\\TEMP\\*.*")[0].attributes & platform::kAttrDirectory);
}

// "Always" with Skip keeps the archive's own files for the rest of the
// diskette; the next diskette asks again, where Append numbers on from the
// last number known at the start, across diskettes.
TEST_F(RestoreScreen, ConflictsSkippedAlwaysThenAppended) {
  make_backup(6, 3);
  for (int n = 1; n <= 6; ++n) root.write("C:\\ARCHIVE\\" + std::to_string(n), "kept " + std::to_string(n));
  // Numbers 1-6 are taken: the last is 6, appends take 7 on.
  restore_in_order({0, 1});
  when("Archive file already exists: C:\\ARCHIVE\\1", [this] {
    in->from_now().after(30).tap(kAlways).after(80).tap(kSkip);
  });
  when("Archive file already exists: C:\\ARCHIVE\\4", [this] {
    in->from_now().after(30).tap(kAlways).after(80).tap(kAppend);
  });
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_EQ(count_of("Archive file already exists"), 2);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(root.read("C:\\ARCHIVE\\" + std::to_string(n)), "kept " + std::to_string(n));
  for (int n = 4; n <= 6; ++n) EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + std::to_string(n + 3)) == files[n]) << n;
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\10"));
}

// Disk 3 offered where disk 1 is expected: YES takes it, and disk 2 is
// still expected after it; the set ended then says that disk 1 was not
// restored.
TEST_F(RestoreScreen, OtherDiskNumberTakenOnYes) {
  make_backup(6, 2);
  forget_archive();
  when("Incorrect disk number.", [this] { in->from_now().after(30).tap(kYes); });
  restore_in_order({2, 1});
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_EQ(count_of("Incorrect disk number."), 1);
  for (int n : {3, 4, 5, 6}) EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + std::to_string(n)) == files[n]) << n;
  EXPECT_FALSE(root.exists("C:\\ARCHIVE\\1"));
  EXPECT_TRUE(said("restore: Not all of the backup set restored.\nNot restored: disk 1"));
}

// An entry whose CRC does not match its data, or whose two headers
// disagree, is left out alone, named with what is wrong, on the screen and
// in the log: the studies before and after it come back; a file that is no
// archive at all is asked for again.
TEST_F(RestoreScreen, DamagedBackupsAreRefused) {
  make_backup(3, 3);
  forget_archive();
  const std::string whole = root.read(disks[0]);
  const std::size_t central = whole.find(std::string("PK\1\2", 4), whole.find(std::string("PK\1\2", 4)) + 1);
  ASSERT_NE(central, std::string::npos);
  std::uint32_t local = 0;  // where the entry's local header is
  std::memcpy(&local, &whole[central + 42], 4);
  const struct {
    bool local_too;  // the local header's CRC changed as well: only the data disagrees
    const char* why;
  } damages[] = {{true, "Damaged (CRC error)"}, {false, "Damaged"}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.why);
    std::string zip = whole;
    zip[central + 16] ^= 0x55;  // the second entry's CRC
    if (d.local_too) zip[local + 14] ^= 0x55;
    root.write(disks[0], zip);
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    notes.clear();
    seen = 0;
    watcher = nullptr;
    forget_archive();
    restore_reset_reindex_notice();
    (void)platform::file_delete("C:\\TEMP\\LOG\\restore.log");
    restore_in_order({0});
    when("Not all restored", [this] { in->from_now().after(30).tap(kExit).after(100).tap(kExit); });
    EXPECT_EQ(restore_screen(), 0);
    EXPECT_TRUE(said(std::string("restore: Not all restored from D:\\ZVT_0001.ZIP.\n") + d.why + ", left out: 2"));
    const std::string logged = std::string(d.why) + ", left out: '2' of D:\\ZVT_0001.ZIP\r\n";
    EXPECT_NE(root.read("C:\\TEMP\\LOG\\restore.log").find(logged), std::string::npos) << logged;
    EXPECT_FALSE(root.exists("C:\\ARCHIVE\\2"));
    for (int n : {1, 3}) EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + std::to_string(n)) == files[n]) << n;
  }
  root.write("C:\\HOLD2\\ZVT_0001.ZIP", "not an archive");
  disks.push_back("C:\\HOLD2\\ZVT_0001.ZIP");

  notes.clear();
  seen = 0;
  watcher = nullptr;
  start_on_drive_d();
  when("Please insert a diskette and press", [this] {
    insert(1);
    in->from_now().after(30).tap(kStart);
  });
  when("Initialization error.", [this] { in->from_now().after(30).tap(kExit).after(100).tap(kExit); });
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_TRUE(said("Initialization error."));
}

// An older single-file backup is restored in one call through the ZIP
// library, into the archive under the bare names.
TEST_F(RestoreScreen, OlderSingleFileBackup) {
  root.write("C:\\SRC\\sub\\12", "twelve");
  root.write("C:\\SRC\\13", backup_test::noise(30000, 13));
  ASSERT_EQ(run("cd " + quote(root.path() + "/c/SRC") + " && zip -q -r " + quote(root.path() + "/d/q7arcbk.zip") +
                " sub 13"),
            0);
  start_on_drive_d();
  when("Please insert a diskette and press", [this] { in->from_now().after(30).tap(kStart); });
  when("reindex notice", [this] { in->from_now().after(30).tap(kOk).after(500).tap(kExit); });
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\12"), "twelve");
  EXPECT_TRUE(root.read("C:\\ARCHIVE\\13") == backup_test::noise(30000, 13));
  EXPECT_FALSE(said("Backup Error"));
  // The screen says what it did, so that nobody runs it again.
  EXPECT_TRUE(said("restore: Archive restored from D:\\q7arcbk.zip.\nPlease reindex via the diagnostics menu."));

  // Restored again over its own files: "Yes to All" to the first question
  // holds for the others.
  root.write("C:\\ARCHIVE\\12", "kept");
  root.write("C:\\ARCHIVE\\13", "kept");
  notes.clear();
  seen = 0;
  in = std::make_unique<testsupport::ScriptedInput>(clock);
  start_on_drive_d();
  constexpr int kYesToAll = 100;
  when("Please insert a diskette and press", [this] { in->from_now().after(30).tap(kStart); });
  tap_when("zip question", kYesToAll);
  when("Archive restored from", [this] { in->from_now().after(300).tap(kExit); });
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_EQ(count_of("zip question"), 1);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\12"), "twelve");
  EXPECT_TRUE(root.read("C:\\ARCHIVE\\13") == backup_test::noise(30000, 13));

  // Item by item, the time grows with the items, not with their square (the
  // archive folder read again for each item made 20,000 take minutes):
  // sixteen times the items take well under 256 times as long.  Processor
  // time, which other work on the machine does not stretch.
  double seconds[2] = {};
  for (const int items : {150, 2400}) {
    ASSERT_EQ(run("python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], \"w\")\nfor i in range(1, " +
                  std::to_string(items + 1) + "): z.writestr(str(i), b\"x\" * 300)' " +
                  quote(root.path() + "/d/q7arcbk.zip")),
              0);
    std::filesystem::remove_all(platform::map_path("C:\\ARCHIVE\\"));
    root.write("C:\\ARCHIVE\\65535", "the operator's own");
    std::vector<std::string> told;
    int restored = 0;
    ASSERT_EQ(zip_library_start(), 1);
    const std::clock_t start = std::clock();
    EXPECT_EQ(unzip_each_item("D:\\q7arcbk.zip", "C:\\ARCHIVE\\", "count", told,
                              [&](const UnzippedItem& item) { return restored += item.code == 0, true; }),
              0);
    seconds[items > 150] = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    zip_library_stop();
    EXPECT_EQ(restored, items);
  }
  EXPECT_LT(seconds[1], 48 * seconds[0]) << seconds[0] << " s, then " << seconds[1] << " s";
}

// A restore that fails: the boxes tell what failed and why, the log keeps
// it, and the screen says that not all was restored rather than look as if
// nothing happened, or as if all went well.  A damaged older backup fails
// the count; among good entries of an older backup, one whose name leads out
// of the archive folder, an encrypted one and one whose place in the archive
// folder a folder takes are left out, named, while the good ones come back
// whole, those after them too, and nothing lands outside the archive folder;
// an archive folder that takes no file is named with the system's reason.  A
// numbered backup stops its diskette at an entry named "..", naming it, and
// leaves out encrypted entries, stored or deflated, and a second entry of a
// number, naming them.  No name's control byte reaches the log.
TEST_F(RestoreScreen, FailedRestoreSaysWhat) {
  // Studies by their first bytes and size, as a numbered backup wants them;
  // 15 compresses, so that it is deflated where the others are stored.
  auto study = [](std::string bytes) {
    bytes[0] = static_cast<char>(kPageMagic0);
    bytes[1] = static_cast<char>(kPageMagic1);
    return bytes;
  };
  const std::map<std::string, std::string> studies = {{"12", study(backup_test::noise(6000, 12))},
                                                      {"13", study(backup_test::noise(30000, 13))},
                                                      {"14", study(backup_test::noise(7000, 14))},
                                                      {"15", study(std::string(9000, 'x'))}};
  for (const auto& [number, bytes] : studies) root.write("C:\\SRC\\" + number, bytes);
  root.write("C:\\SRC\\nomark", backup_test::noise(6000, 99));  // no study's first bytes
  // python3 -c MAKE zip mode file=name...: each file's bytes under the name
  // as it stands (=name: a folder item).
  const std::string make =
      "python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], sys.argv[2])\nfor a in sys.argv[3:]:\n"
      "    f, _, n = a.partition(\"=\")\n    z.writestr(n or f, open(f, \"rb\").read() if f else b\"\")\nz.close()' ";
  const std::string older = quote(root.path() + "/d/q7arcbk.zip"), numbered = quote(root.path() + "/d/ZVT_0001.ZIP");
  // python3 -c DAMAGE zip name flip|break: one bit of the entry's data
  // changed, or its first bytes made no valid Deflate block.
  const std::string damage = R"(python3 -c 'import sys, zipfile
p, n, how = sys.argv[1:]
h = zipfile.ZipFile(p).getinfo(n).header_offset
b = bytearray(open(p, "rb").read())
o = h + 30 + int.from_bytes(b[h + 26:h + 28], "little") + int.from_bytes(b[h + 28:h + 30], "little")
if how == "flip": b[o + 100] ^= 1
else: b[o:o + 4] = b"\xff" * 4
open(p, "wb").write(b)' )";
  const struct {
    const char* kind;
    std::string made;  // by outside tools in C:\SRC; none: a file that is no archive
    const char* said;
    std::vector<std::string> boxes;
    std::vector<std::string> logged;
    const char* restored;  // of 12 to 15, those that come back
    const char* shot;
    int archive_fault = 0;  // of the archive folder
    const char* own = "";   // of 12 to 15, the operator's studies there before, which stay
    const char* kept = "";  // of 12 to 15, kept damaged where nothing stood
    bool database_stays = false;  // no study of it reaches the archive folder
  } rows[] = {
      {"numbered backup, the archive folder read-only",
       make + numbered + " w 12 13",
       "restore: C:\\ARCHIVE\\: Read-only file system\nFix it, then insert this disk again.",
       {},
       {"C:\\ARCHIVE\\: Read-only file system, not restored: D:\\ZVT_0001.ZIP\r\n"},
       "",
       nullptr,
       EROFS},
      // "Yes to All" answered on the damaged entry's question: the
      // operator's study stays whole, the good entry after it replaces its.
      {"older backup, a damaged entry over the operator's study",
       make + older + " w 12 13 14 && " + damage + older + " 12 flip",
       "restore: Not all restored from D:\\q7arcbk.zip.\nDamaged, left out: 12",
       {"Backup Error]: Restore Archive Failure"},
       {"Restoring D:\\q7arcbk.zip: '12': ArcLynx UnZIP Error: Bad CRC (12: CRC-32 ",
        "Damaged, left out: '12' of D:\\q7arcbk.zip\r\n"},
       "13 14",
       "restore_older_damaged",
       0,
       "12 13"},
      // What the library keeps where no study stood is named as kept.
      {"older backup, a Deflate stream that breaks where no study stood",
       make + older + " w 12 && zip -q -9 " + older + " 15 && " + damage + older + " 15 break",
       "restore: Not all restored from D:\\q7arcbk.zip.\nKept damaged: 15",
       {"Backup Error]: Restore Archive Failure"},
       {"Restoring D:\\q7arcbk.zip: '15': ArcLynx UnZIP Error: Unexpected end of zip file (15: damaged data",
        "Kept damaged: '15' of D:\\q7arcbk.zip\r\n"},
       "12",
       "restore_older_kept_damaged",
       0,
       "",
       "15"},
      {"no archive",
       "",
       "restore: Not restored: D:\\q7arcbk.zip.",
       {"Backup Error]: Restore Archive Count Failure"},
       {"Restoring D:\\q7arcbk.zip: ArcLynx UnZIP Error: "},
       "",
       nullptr},
      // The folder item and the name that climbs out of it, the encrypted
      // entry (zip -P) between two good ones.
      {"older backup, entries left out",
       make + older + " w 12 =tmp/ 12=tmp/../../moo && zip -q -P right " + older + " 14 && " + make + older + " a 13",
       "restore: Not all restored from D:\\q7arcbk.zip.",
       {"ArcLynx UnZIP Error:]: ArcLynx UnZIP Error: Error creating output file (tmp/../../moo: not a path inside "
        "C:\\ARCHIVE\\)",
        "ArcLynx UnZIP Error:]: 14 is encrypted", "ArcLynx UnZIP Error:]: ArcLynx UnZIP Error: File skipped, encrypted (14)",
        "Backup Error]: Restore Archive Failure"},
       {"Restoring D:\\q7arcbk.zip: 'tmp/../../moo': ArcLynx UnZIP Error: Error creating output file (tmp/../../moo: "
        "not a path inside C:\\ARCHIVE\\)\r\n",
        "Not written, left out: 'tmp/../../moo' of D:\\q7arcbk.zip\r\n",
        "Restoring D:\\q7arcbk.zip: '14': ArcLynx UnZIP Error: File skipped, encrypted (14)\r\n",
        "Encrypted, left out: '14' of D:\\q7arcbk.zip\r\n"},
       "12 13",
       nullptr},
      // Extracted one by one, the items after the one that cannot be
      // written come back too.
      {"older backup, a folder where an entry goes",
       "mkdir -p ../ARCHIVE/13/in-the-way && " + make + older + " w 12 13 14",
       "restore: Not all restored from D:\\q7arcbk.zip.\nNot written, left out: 13",
       {"Backup Error]: Restore Archive Failure"},
       {"Not written, left out: '13' of D:\\q7arcbk.zip\r\n"},
       "12 14",
       "restore_older_left_out"},
      {"older backup, the archive folder read-only",
       make + older + " w 12 13",
       "restore: C:\\ARCHIVE\\: Read-only file system\nFix it, then insert this disk again.",
       {},
       {"C:\\ARCHIVE\\: Read-only file system, not restored: D:\\q7arcbk.zip\r\n"},
       "",
       nullptr,
       EROFS},
      {"numbered backup, an entry named ..",
       make + numbered + " w 12 12=x/.. 13",
       "restore: 'x/..': not a path inside C:\\TEMP\\\nPlease insert another diskette.",
       {},
       {"Extract Error: D:\\ZVT_0001.ZIP: 'x/..': not a path inside C:\\TEMP\\\r\n"},
       "",
       "restore_entry_outside_temp",
       0,
       "",
       "",
       true},
      // A name's control byte stands as a blank: a line break in it breaks
      // no line.
      {"numbered backup, a control byte in the name",
       make + numbered + " w 12 \"12=$(printf 'x\\ny')/..\" 13",
       "restore: 'x y/..': not a path inside C:\\TEMP\\\nPlease insert another diskette.",
       {},
       {"Extract Error: D:\\ZVT_0001.ZIP: 'x y/..': not a path inside C:\\TEMP\\\r\n"},
       "",
       nullptr,
       0,
       "",
       "",
       true},
      {"numbered backup, encrypted entries",
       make + numbered + " w 12 && zip -q -0 -P right " + numbered + " 14 && zip -q -9 -P right " + numbered +
           " 15 && " + make + numbered + " a 13",
       "restore: Not all restored from D:\\ZVT_0001.ZIP.\nEncrypted, left out: 14 15",
       {},
       {"Encrypted, left out: '14' of D:\\ZVT_0001.ZIP\r\n", "Encrypted, left out: '15' of D:\\ZVT_0001.ZIP\r\n"},
       "12 13",
       "restore_encrypted_left_out"},
      // The first study of two entries of one number is restored; a name
      // that is no study's, with a control byte in it, and an entry that
      // proves no study are passed over.
      {"numbered backup, a number twice",
       make + numbered + " w 12 14=x/12 nomark=13 \"13=$(printf 'a\\001b')\" 13",
       "restore: Not all restored from D:\\ZVT_0001.ZIP.\nSame number twice, left out: x/12",
       {},
       {"Same number twice, left out: 'x/12' of D:\\ZVT_0001.ZIP\r\n",
        "Not a study (not a study's name), skipping: 'a b'\r\n",
        "Not a study (no study page header), skipping: '13'\r\n"},
       "12 13",
       nullptr},
      // No entry a study: the diskette never passes for one restored.
      {"numbered backup, nothing of it a study", make + numbered + " w nomark=13",
       "restore: Nothing restored from D:\\ZVT_0001.ZIP.\nIt holds no study.", {},
       {"Not a study (no study page header), skipping: '13'\r\n"}, "", nullptr, 0, "", "", true},
      // A number with a suffix lands on the same study.
      {"numbered backup, a number twice, once with a suffix",
       make + numbered + " w 12 14=12.ABC 13",
       "restore: Not all restored from D:\\ZVT_0001.ZIP.\nSame number twice, left out: 12.ABC",
       {},
       {"Same number twice, left out: '12.ABC' of D:\\ZVT_0001.ZIP\r\n"},
       "12 13",
       nullptr},
      // Overwritten as the operator chose, a folder in its place stays.
      {"numbered backup, a folder where a study goes",
       "mkdir -p ../ARCHIVE/13/in-the-way && " + make + numbered + " w 12 13",
       "restore: Not all restored from D:\\ZVT_0001.ZIP.\nNot overwritten, left out: 13",
       {},
       {"Error overwriting file, skipping: 'C:\\TEMP\\13': "},
       "12",
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    notes.clear();
    seen = 0;
    restore_reset_reindex_notice();
    (void)platform::file_delete("C:\\TEMP\\LOG\\restore.log");
    for (const auto& f : platform::list_files("D:\\*")) (void)platform::file_delete("D:\\" + f.name);
    std::filesystem::remove_all(platform::map_path("C:\\ARCHIVE\\"));
    platform::map_path_create_dirs("C:\\ARCHIVE\\");
    if (!row.made.empty()) {
      ASSERT_EQ(run("cd " + quote(root.path() + "/c/SRC") + " && " + row.made), 0);
    } else {
      root.write("D:\\q7arcbk.zip", "PK\x03\x04 this is no archive");
    }
    const auto among = [](const char* numbers, const std::string& number) {
      return (std::string(" ") + numbers + " ").find(" " + number + " ") != std::string::npos;
    };
    for (const auto& [number, bytes] : studies)
      if (among(row.own, number)) root.write("C:\\ARCHIVE\\" + number, "the operator's own " + number);
    if (row.archive_fault) platform::arm_folder_fault(platform::map_path("C:\\ARCHIVE"), row.archive_fault);
    root.write(kArchiveDbPath, "the database of before");
    start_on_drive_d();
    // The library's own boxes, then the screen's; each answered OK.
    watch([this, &row](const std::string& note) {
      const auto answer = [this](int code) { in->from_now().after(30).tap(code); };
      if (note.find("Please insert a diskette and press") != std::string::npos) answer(kStart);
      if (note.find("reindex notice") != std::string::npos) answer(kOk);
      if (note.find("message box [") == 0) answer(kMbOk);
      if (note.find("Archive file already exists") != std::string::npos) answer(kOverwrite);
      if (note.find("zip question") == 0) answer(100);  // Yes to All
      const bool done = note.find(row.said) != std::string::npos;
      if (done && row.shot) check_screenshot(row.shot, "vaslab/backup/tests/expected");
      if (done) in->from_now().after(300).tap(kExit);  // a numbered disk's screen asks for the next first
      if (done && std::string(row.kind).rfind("numbered", 0) == 0) in->after(100).tap(kExit);
      return !done;
    });
    EXPECT_EQ(restore_screen(), 0);
    platform::arm_folder_fault("", 0);
    // An archive folder that takes nothing, or a diskette of which no study
    // reaches it, leaves the database as it was.
    EXPECT_EQ(said("reindex notice"), row.archive_fault == 0 && !row.database_stays);
    EXPECT_EQ(root.exists(kArchiveDbPath), row.archive_fault != 0 || row.database_stays);
    for (const std::string& box : row.boxes) EXPECT_TRUE(said("message box [" + box)) << box;
    EXPECT_TRUE(said(row.said));
    EXPECT_FALSE(said("Archive restored"));
    EXPECT_FALSE(said("Disk completed successfully"));
    EXPECT_FALSE(said("User skipped"));
    const std::string log = root.read("C:\\TEMP\\LOG\\restore.log");
    for (const std::string& line : row.logged) EXPECT_NE(log.find(line), std::string::npos) << log;
    for (char c : log) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\r' || c == '\n') << log;
    const std::string restored = std::string(" ") + row.restored + " ";
    for (const auto& [number, bytes] : studies) {
      const std::string path = platform::map_path("C:\\ARCHIVE\\" + number);
      const bool expected = restored.find(" " + number + " ") != std::string::npos;
      if (among(row.own, number) && !expected) {
        EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + number) == "the operator's own " + number) << number;
        continue;
      }
      EXPECT_EQ(std::filesystem::is_regular_file(path), expected || among(row.kept, number)) << number;
      if (expected) {
        EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + number) == bytes) << number;
        // As saved studies are: no other account reads them.
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << number;
      }
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
      EXPECT_NE(e.path().filename(), "moo") << e.path();
  }
}

// Declining every number the archive has taken keeps the archive's own
// files, and that is the operator's choice, not a failure: no error box, and
// the screen says what came of it.  The numbered backup is declined with
// Skip, the older single file with No to each of the library's questions.
TEST_F(RestoreScreen, DecliningEveryTakenNumberIsNoFailure) {
  const struct {
    bool older;
    const char* outcome;
  } cases[] = {{false, "Disk completed successfully."}, {true, "restore: The archive kept its own files."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.older ? "older single file" : "numbered backup");
    notes.clear();
    seen = 0;
    restore_reset_reindex_notice();
    if (c.older) {
      for (int n = 1; n <= 3; ++n) root.write("C:\\SRC\\" + std::to_string(n), "new " + std::to_string(n));
      ASSERT_EQ(run("cd " + quote(root.path() + "/c/SRC") + " && zip -q " + quote(root.path() + "/d/q7arcbk.zip") +
                    " 1 2 3"),
                0);
    } else {
      make_backup(3, 3);
      insert(0);
    }
    for (int n = 1; n <= 3; ++n) root.write("C:\\ARCHIVE\\" + std::to_string(n), "kept " + std::to_string(n));
    start_on_drive_d();
    watch([this, &c](const std::string& note) {
      const auto answer = [this](int code) { in->from_now().after(30).tap(code); };
      if (note.find("Please insert a diskette and press") != std::string::npos) answer(kStart);
      if (note.find("reindex notice") != std::string::npos) answer(kOk);
      if (note.find("Archive file already exists") != std::string::npos) answer(kSkip);
      if (note.find("zip question") != std::string::npos) answer(ziplib::IDNO);
      if (note.find("message box [") == 0) answer(kMbOk);
      const bool done = note.find("Disk completed successfully.") != std::string::npos ||
                        note.find("restore: Not") == 0 || note.find("restore: The archive kept") == 0;
      if (done) in->from_now().after(300).tap(kExit);  // a numbered disk's screen asks for the next first
      if (done && !c.older) in->after(100).tap(kExit);
      return !done;
    });
    EXPECT_EQ(restore_screen(), 0);
    EXPECT_EQ(count_of(c.older ? "zip question" : "Archive file already exists"), 3);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(root.read("C:\\ARCHIVE\\" + std::to_string(n)), "kept " + std::to_string(n));
    EXPECT_FALSE(said("Backup Error"));
    EXPECT_FALSE(said("restore: Not"));
    EXPECT_TRUE(said(c.outcome));
    for (const auto& f : platform::list_files("D:\\*")) (void)platform::file_delete("D:\\" + f.name);
  }
}

// A diskette made by another archiver: the counter "0", a link, a zero
// bomb, a file without a study's page mark and a study under a folder name
// sit among two real studies.  Only the real studies come back; the rest is
// logged, and the counter the next save reads is not replaced.
TEST_F(RestoreScreen, ForeignEntriesAreNotRestored) {
  files = archive_studies(2, 6000);
  forget_archive();
  root.write("C:\\HOLD\\1", files[1]);
  root.write("C:\\HOLD\\2", files[2]);
  const std::string zip = root.path() + "/d/ZVT_0001.ZIP";
  ASSERT_EQ(run("cd " + quote(root.path() + "/c/HOLD") + " && python3 -c '\n"
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
                "z.write(\"1\")\n"
                "z.writestr(\"0\", \"65534\")\n"
                "link = zipfile.ZipInfo(\"3\")\n"
                "link.create_system = 3\n"
                "link.external_attr = 0o120777 << 16\n"
                "z.writestr(link, \"/etc/passwd\")\n"
                "z.writestr(\"9\", bytes(200 * 1024 * 1024))\n"
                "z.writestr(\"5\", bytes(6000))\n"
                "z.writestr(\"DB\", open(\"1\", \"rb\").read())\n"
                "z.writestr(\"x/0012\", open(\"1\", \"rb\").read())\n"
                "z.write(\"2\", \"sub/2\")\n"
                "z.close()' " +
                quote(zip)),
            0);
  ASSERT_EQ(run("unzip -tq " + quote(zip)), 0);
  std::string names;
  for (const auto& f : platform::list_files("D:\\*")) names += f.name + " ";
  ASSERT_EQ(names, "ZVT_0001.ZIP ");
  root.write("C:\\ARCHIVE\\0", "2");
  start_on_drive_d();
  when("Please insert a diskette and press", [this] { in->from_now().after(30).tap(kStart); });
  tap_when("reindex notice", kOk);
  when("Disk completed successfully.", [this] { in->from_now().after(30).tap(kExit).after(100).tap(kExit); });
  EXPECT_EQ(restore_screen(), 0);

  std::string archived;
  for (const auto& f : platform::list_files("C:\\ARCHIVE\\*")) archived += f.name + " ";
  EXPECT_EQ(archived, "1 2 ");
  EXPECT_TRUE(root.read("C:\\ARCHIVE\\1") == files[1]);
  EXPECT_TRUE(root.read("C:\\ARCHIVE\\2") == files[2]);
  const std::string log = root.read("C:\\TEMP\\LOG\\restore.log");
  for (const char* skipped : {"'0'", "'3'", "'9'", "'5'", "'DB'", "'0012'"})
    EXPECT_NE(log.find(skipped), std::string::npos) << skipped << " not logged in:\n" << log;
  EXPECT_EQ(count_of("Archive file already exists"), 0);
}

// A set stopped part-way, as a clinic's week stops one: the archive refusing
// a study (full, read-only) or the record of an append, or Escape at a
// question; then continued: the same diskette again at once, or after Exit
// with a study saved meanwhile, a study of the set lost from the archive
// since, or another set restored whole between.  Each stop names what
// happened, never a conflict with a file that is not there, and the
// database stays until a study goes in.  Continued, every study of the
// backup is in the archive once, where the answers put it; the archive's
// own studies and the day's stay; a study in already is said so.
TEST_F(RestoreScreen, ArchiveThatCannotBeWrittenStopsTheDisk) {
  make_backup(3, 3);
  const std::string db = root.read(kArchiveDbPath);
  // The extraction writes each study to C:\TEMP a piece at a time.
  int extract_writes = 0;
  for (int n = 1; n <= 3; ++n) extract_writes += static_cast<int>((files[n].size() + 4095) / 4096);
  // Whose bytes a file holds: x the backup's, k the archive's own, d the
  // day's study, y another set's (studies 7 and 8, as an earlier version
  // made a backup: no mark).
  std::map<std::string, std::string> whose;
  for (int n = 1; n <= 3; ++n) whose["x" + std::to_string(n)] = files[n], whose["k" + std::to_string(n)] = "kept " + std::to_string(n);
  for (int n : {7, 8}) root.write("C:\\SRC\\" + std::to_string(n), whose["y" + std::to_string(n)] = files[n - 6] + "y");
  ASSERT_EQ(run("cd " + quote(root.path() + "/c/SRC") + " && zip -q " + quote(platform::map_path_create_dirs("C:\\HOLD\\Y\\ZVT_0001.ZIP")) + " 7 8"), 0);
  disks.push_back("C:\\HOLD\\Y\\ZVT_0001.ZIP");
  const auto archive = [this, &whose] {
    std::map<int, std::string> by_number;
    for (const auto& f : platform::list_files("C:\\ARCHIVE\\*")) {
      std::string& who = by_number[std::atoi(f.name.c_str())] = f.name + "=?";
      for (const auto& [w, bytes] : whose)
        if (root.read("C:\\ARCHIVE\\" + f.name) == bytes) who = f.name + "=" + w;
    }
    std::string held;
    for (const auto& [n, who] : by_number)
      if (n != 0) held += (held.empty() ? "" : " ") + who;
    return held;
  };
  enum Between { kAtOnce, kExitOnly, kSave, kLose, kOtherSet };
  const struct {
    int error;  // of the write `at` steps after the extraction; 0: Escape at the question for 2
    int at;
    bool taken;  // the archive holds numbers 1 to 3 of its own
    int first, then;  // each question's answer before the stop and after (kAlways: Always, Overwrite)
    Between between;
    const char* stop;  // what the stop says
    const char* held;  // the archive at the end
    bool already;  // continued, study 1 is said to be in the archive already
  } rows[] = {
      {ENOSPC, 4, false, 0, 0, kAtOnce, "C:\\ARCHIVE\\: No space left on device", "1=x1 2=x2 3=x3", true},
      {EROFS, 4, false, 0, 0, kAtOnce, "C:\\ARCHIVE\\: Read-only file system", "1=x1 2=x2 3=x3", true},
      {ENOSPC, 10, true, kAppend, kAppend, kAtOnce, "C:\\ARCHIVE\\: No space", "1=k1 2=k2 3=k3 4=x1 5=x2 6=x3", true},
      // The day's study takes the number the stopped one was to have.
      {ENOSPC, 4, false, 0, kAppend, kSave, "C:\\ARCHIVE\\: No space", "1=x1 2=d 3=x2 4=x3", true},
      // Abandoned; later the archive has lost the study it appended.
      {EROFS, 10, true, kAppend, kAppend, kLose, "C:\\ARCHIVE\\: Read-only", "1=k1 2=k2 3=k3 4=x1 5=x2 6=x3", false},
      {ENOSPC, 10, true, kAppend, kAppend, kOtherSet, "C:\\ARCHIVE\\: No space",
       "1=k1 2=k2 3=k3 4=x1 7=y7 8=y8 9=x2 10=x3", true},
      // Skip answered for 1, Escape for 2; continued, Always with Overwrite.
      {0, 0, true, kSkip, kAlways, kExitOnly, "Disk Cancelled.", "1=x1 2=x2 3=x3", false},
      {ENOSPC, 1, true, kAppend, kAppend, kAtOnce, "C:\\PROGRAMS\\~RESTORE.JNL", "1=k1 2=k2 3=k3 4=x1 5=x2 6=x3",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(&row - rows));
    forget_archive();
    for (int n = 4; n <= 10; ++n) (void)platform::file_delete("C:\\ARCHIVE\\" + std::to_string(n));
    if (row.taken)
      for (int n = 1; n <= 3; ++n) root.write("C:\\ARCHIVE\\" + std::to_string(n), "kept " + std::to_string(n));
    root.write(kArchiveDbPath, db);
    root.write("C:\\ARCHIVE\\0", "3");
    (void)platform::file_delete("C:\\TEMP\\LOG\\restore.log");
    restore_reset_reindex_notice();
    auto continued = std::make_shared<bool>(false);
    const auto restore = [&, continued](std::size_t disk) {
      notes.clear();
      seen = 0;
      start_on_drive_d();
      watch([&, continued, disk](const std::string& note) {
        const auto tap = [this](int code) { in->from_now().after(30).tap(code); };
        const bool again = *continued || disk != 0;
        if (note.find("Please insert a diskette and press") != std::string::npos) {
          insert(disk);
          if (!again && row.error) platform::arm_write_fault(extract_writes + row.at, row.error);
          tap(kStart);
        } else if (note.find("reindex notice") != std::string::npos) {
          tap(kOk);
        } else if (note.find("Archive file already exists") != std::string::npos) {
          if (!again && !row.error && note.find("ARCHIVE\\2") != std::string::npos) in->from_now().after(30).key(platform::vk::kEscape);
          else if (again && row.then == kAlways) in->from_now().after(30).tap(kAlways).after(80).tap(kOverwrite);
          else tap(again ? row.then : row.first);
        } else if (!again && note.find(row.stop) != std::string::npos) {
          platform::disarm_write_fault();
          if (&row == rows) check_screenshot("restore_disk_full", "vaslab/backup/tests/expected");
          EXPECT_EQ(archive().find("=x") == std::string::npos, root.exists(kArchiveDbPath)) << archive();
          if (row.error) {
            EXPECT_NE(root.read("C:\\TEMP\\LOG\\restore.log").find(row.stop), std::string::npos);
          }
          *continued = true;
          if (row.between == kAtOnce) return insert(0), tap(kStart), true;
          in->from_now().after(30).tap(kExit).after(100).tap(kExit);
          return false;
        } else if (note.find("Disk completed successfully.") != std::string::npos ||
                   note.find("restore: Nothing new on") == 0) {
          in->from_now().after(30).tap(kExit).after(100).tap(kExit);
          return false;
        }
        return true;
      });
      EXPECT_EQ(restore_screen(), 0);
    };
    restore(0);
    if (row.between == kSave) whose["d"] = archive_studies(1, 7000)[1];
    if (row.between == kLose) (void)platform::file_delete("C:\\ARCHIVE\\4");
    if (row.between == kOtherSet) restore(1);
    if (row.between != kAtOnce) restore(0);
    platform::disarm_write_fault();
    EXPECT_EQ(archive(), row.held);
    EXPECT_EQ(said("Already in the archive: 1"), row.already);
    EXPECT_EQ(count_of("another diskette"), 0);
  }
}

// A restore killed at any write, flush or rename of its moves and of its
// record of the studies appended, then run again after the next start's sweep,
// answering a taken number as before: every study is there once, byte for
// byte, what the archive held stays, nothing else is there, and no database
// or counter of before the restore is left to name the files.  Rows: the
// studies' numbers free (a number taken again is skipped), and taken, each
// appended: the run again appends none a second time.
TEST_F(RestoreScreen, KilledAnywhereThenRestoredAgain) {
  make_backup(3, 2);
  const std::string old_db = root.read(kArchiveDbPath);
  ASSERT_FALSE(old_db.empty());
  auto fresh_script = [this](bool new_trial) {
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    notes.clear();
    seen = 0;
    plan.clear();
    watcher = nullptr;
    if (new_trial) restore_reset_reindex_notice();  // the run again reads what the killed one recorded
  };
  auto archived = [] {
    std::string names;
    for (const auto& f : platform::list_files("C:\\ARCHIVE\\*")) names += f.name + " ";
    return names;
  };
  const struct {
    int on_conflict;
    int first;  // the number the first study goes in under
    int steps;  // writes, flushes and renames of a whole run
  } rows[] = {{kSkip, 1, 17}, {kAppend, 4, 26}};
  for (const auto& row : rows) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE((row.on_conflict == kAppend ? "append, killed at step " : "killed at step ") + std::to_string(nth));
      forget_archive();
      for (int n = 4; n <= 7; ++n) (void)platform::file_delete("C:\\ARCHIVE\\" + std::to_string(n));
      if (row.first > 1)
        for (int n = 1; n < row.first; ++n) root.write("C:\\ARCHIVE\\" + std::to_string(n), "kept " + std::to_string(n));
      root.write(kArchiveDbPath, old_db);
      root.write("C:\\ARCHIVE\\0", "3");
      fresh_script(true);
      restore_in_order({0, 1}, row.on_conflict);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        platform::arm_write_fault(nth, 0);
        (void)restore_screen();
        ::_exit(0);
      }
      in->played_by_child();
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      const bool killed = WEXITSTATUS(status) == platform::kFaultExitCode;
      ASSERT_TRUE(killed || WEXITSTATUS(status) == 0);

      platform::remove_stale_temporaries(root.path());
      // Read as the files stand, by content: each study at most once.
      std::map<std::string, int> held;
      bool any = false;
      for (const auto& f : platform::list_files("C:\\ARCHIVE\\*")) {
        if (f.name == "0") continue;  // the counter: looked at below
        const int n = std::atoi(f.name.c_str());
        ASSERT_TRUE(n >= 1 && n < row.first + 3 && f.name == std::to_string(n)) << f.name;
        if (n < row.first) {
          EXPECT_EQ(root.read("C:\\ARCHIVE\\" + f.name), "kept " + f.name);
          continue;
        }
        EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + f.name) == files[n - row.first + 1]) << f.name << " is cut short";
        ++held[root.read("C:\\ARCHIVE\\" + f.name)];
        any = true;
      }
      for (const auto& [bytes, times] : held) EXPECT_EQ(times, 1) << "a study is there twice";
      if (any) {
        EXPECT_FALSE(root.exists(kArchiveDbPath)) << "the old database would name the restored files";
        EXPECT_FALSE(root.exists("C:\\ARCHIVE\\0"));
      } else if (root.exists(kArchiveDbPath)) {
        // Killed before a study went in: the database of before still agrees.
        EXPECT_TRUE(root.read(kArchiveDbPath) == old_db);
        EXPECT_TRUE(root.exists("C:\\ARCHIVE\\0"));
      }

      // A set run whole is ended: run again, it would be restored anew.
      if (killed) {
        fresh_script(false);
        restore_in_order({0, 1}, row.on_conflict);
        EXPECT_EQ(restore_screen(), 0);
      }
      std::string expected;
      for (int n = 1; n < row.first + 3; ++n) expected += std::to_string(n) + " ";
      EXPECT_EQ(archived(), expected);
      for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(root.read("C:\\ARCHIVE\\" + std::to_string(n + row.first - 1)) == files[n]) << n;
      EXPECT_FALSE(root.exists(kArchiveDbPath));
      EXPECT_FALSE(root.exists("C:\\PROGRAMS\\~RESTORE.JNL")) << "the completed set is not forgotten";
      if (!killed) {
        EXPECT_EQ(nth, row.steps);  // every write, flush and rename of the studies and the record
        break;
      }
    }
  }
}

TEST(MoveFile, KeepsOrReplacesWhole) {
  testsupport::TempRoot root;
  root.write("C:\\TEMP\\a", "new");
  root.write("C:\\ARCHIVE\\a", "old");
  EXPECT_EQ(move_file("C:\\TEMP\\a", "C:\\ARCHIVE\\a", false), 1);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\a"), "old");
  EXPECT_TRUE(root.exists("C:\\TEMP\\a"));
  EXPECT_EQ(move_file("C:\\TEMP\\a", "C:\\ARCHIVE\\a", true), 0);
  EXPECT_EQ(root.read("C:\\ARCHIVE\\a"), "new");
  EXPECT_FALSE(root.exists("C:\\TEMP\\a"));
  EXPECT_EQ(move_file("C:\\TEMP\\missing", "C:\\ARCHIVE\\b", true), 1);
}

// The screen idle, the conflict question, a finished diskette with its
// progress, and the same diskette inserted again, of which nothing new
// came, as the operator sees them.
TEST_F(RestoreScreen, ScreenshotsOfItsStates) {
  make_backup(3, 3);
  forget_archive();
  root.write("C:\\ARCHIVE\\2", "kept");
  in->after(50).at_time([] { check_screenshot("restore_idle", "vaslab/backup/tests/expected"); });
  restore_in_order({0, 0});
  when("Archive file already exists", [this] {
    in->from_now().after(50).at_time([] { check_screenshot("restore_conflict", "vaslab/backup/tests/expected"); });
    in->after(30).tap(kSkip);
  });
  when("Disk completed successfully.", [] { check_screenshot("restore_done", "vaslab/backup/tests/expected"); });
  tap_when("Incorrect disk number.", kYes);
  tap_when("Archive file already exists", kSkip);
  const std::string nothing_new = "Nothing new on D:\\ZVT_0001.ZIP.\nAlready in the archive: 1 3";
  when(nothing_new, [] { check_screenshot("restore_nothing_new", "vaslab/backup/tests/expected"); });
  EXPECT_EQ(restore_screen(), 0);
  EXPECT_TRUE(said(nothing_new));
}

// C:\TEMP full, then read-only, stops the diskette with the folder and the
// system error and asks for this diskette again, not another; a backup
// file cut short by a cancelled copy is named as not whole.
TEST_F(RestoreScreen, FailuresNameTheFolderAndTheError) {
  make_backup(2, 2);
  forget_archive();
  const std::string whole = root.read(disks[0]);
  root.write("C:\\HOLD2\\ZVT_0001.ZIP", whole.substr(0, whole.size() / 2));
  disks.push_back("C:\\HOLD2\\ZVT_0001.ZIP");
  const struct {
    std::size_t disk;
    int error;  // of C:\TEMP
    const char* message;
  } cases[] = {
      {0, ENOSPC, "C:\\TEMP\\: No space left on device\nFree space, insert this disk again."},
      {0, EROFS, "C:\\TEMP\\: Read-only file system\nFix it, then insert this disk again."},
      {1, 0, "Initialization error.\nD:\\ZVT_0001.ZIP: not a whole ZIP file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    in = std::make_unique<testsupport::ScriptedInput>(clock);
    notes.clear();
    seen = 0;
    plan.clear();
    restore_reset_reindex_notice();
    start_on_drive_d();
    when("Please insert a diskette and press", [this, &c] {
      insert(c.disk);
      if (c.error) platform::arm_folder_fault(platform::map_path("C:\\TEMP"), c.error);
      in->from_now().after(30).tap(kStart);
    });
    when(c.message, [this, &c] {
      if (c.error == ENOSPC) check_screenshot("restore_temp_full", "vaslab/backup/tests/expected");
      in->from_now().after(30).tap(kExit).after(100).tap(kExit);
    });
    EXPECT_EQ(restore_screen(), 0);
    platform::arm_folder_fault("", 0);
    EXPECT_TRUE(said(std::string("restore: ") + c.message));
    EXPECT_EQ(count_of("restore status: Extract Error."), c.error ? 1 : 0);
    for (const auto& note : notes) EXPECT_EQ(note.find("another diskette"), std::string::npos) << note;
    EXPECT_FALSE(root.exists("C:\\ARCHIVE\\1"));
    // No study came in: the database stays, and nothing asks to reindex.
    EXPECT_TRUE(root.exists(kArchiveDbPath));
    EXPECT_FALSE(said("reindex notice"));
  }
}
