#include "vaslab/backup/restore_screen.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug.h"
#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "vaslab/backup/backup_ui.h"
#include "vaslab/backup/backup_zip.h"
#include "vaslab/backup/floppy_backup.h"
#include "vaslab/backup/restore_older.h"
#include "vaslab/backup/restore_record.h"
#include "vaslab/backup/zip_file_functions.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/input/system_utils.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/records/archive_db.h"
#include "vaslab/records/study_type.h"
#include "vaslab/reports/page_description.h"
#include "ziplib/unziplib.h"

namespace vaslab {
namespace {

constexpr const char* kTempFolder = "C:\\TEMP\\";
constexpr const char* kOutsideTemp = "not a path inside C:\\TEMP\\";  // an entry's name
constexpr std::int64_t kNeededOnC = 9999999;
constexpr std::size_t kReadPiece = 4096;

enum State { kIdle = 1, kWaiting = 2, kExtracting = 3, kMoving = 4 };
enum Code { kExit = kBackupExitCode, kStart = kBackupStartCode, kDriveDown = kBackupDriveDownCode, kDriveUp = kBackupDriveUpCode };
// The drive arrows step through the letters as quickly as tapped.
const Repeating kSteppers{kDriveDown, kDriveUp};
// Conflict actions.
enum Action { kAsk = 100, kOverwrite = 101, kAppend = 102, kSkip = 103, kAlwaysBox = 104 };
enum Index { iLeft, iRight, iStart, iExit };

ButtonRecord g_table[] = {
    kDriveDownButton,
    kDriveUpButton,
    {kButtonShown, 30, 410, 310, 460, "Start Restore", kBackupKeyEnter, kStart, kBackupRemoteEnter},
    kBackupExitButton,
    kButtonTableEnd,
};

struct Screen {
  int state = kIdle;
  char drive = 'A';
  int disk = 1;  // expected next
  int phase = kExtracting;
  int percent = 0;
  char status[51] = "";
  int entries = 0, extracted = 0, moved = 0;
  int index = 0;  // entries of the open backup file handled
  int temp_error = 0;  // the negative errno that stopped a write to C:\TEMP, else 0
  std::string file;  // the backup file being restored
  // What of it stopped the diskette (an entry, quoted, or empty for the
  // file itself) and why; the reason empty while none did.
  std::string stopped_at, stopped_why;
  // Its entries left out, as shown, each with its reason; those in the
  // archive already, and those restored (an appended one with its number),
  // and how many the operator kept the archive's own file for.
  std::vector<std::pair<std::string, std::string>> left_out;
  std::vector<std::string> already, restored;
  int kept = 0;
  std::set<std::string> taken;  // the study numbers extracted from it
  int action = kAsk;
  // The database stays until a study of the diskette is about to go in: a
  // diskette that cannot be read, or an archive folder that takes nothing,
  // leaves it as it was.
  bool database_deleted = false;
  int next_number = 0;  // the last number given out; an append takes the next
  unzFile reader = nullptr;
  ZipFileFunctionTable table{};
  zlib_filefunc_def io{};
  FileFind listing;
  bool listing_open = false;
  bool listed = false;  // the listing holds a file not handled yet
  MessageLines message;
  bool progress_shown = false;
  bool start_enabled = true;
  bool arrows_shown = true;
  BarWidths bars;
  bool leave = false;
  // The set: begun by the first diskette taken after Start Restore, whose
  // mark (none on a backup of an earlier version) every later diskette must
  // carry.  Its record is kept under `set_key` (the mark, or each unmarked
  // backup file as found); `set_keys` are those the operator ends with it.
  bool set_begun = false;
  std::string set_mark;
  std::string set_key;
  std::set<std::string> set_keys;
  int disk_number = 0;  // of the diskette being restored
  std::set<int> disks_done;  // completed in this set
  int highest = 0;  // the highest disk number taken in this set
  int last_disk = 0;  // the set's last, once a diskette marked so was taken
  bool set_done = false;  // the last diskette inserted was completed: Cancel ends the set
};
Screen s;
bool g_reindex_notice_shown = false;

// A new state or message asks the operator something new: a key held on
// what led here answers nothing on it.
void set_state(int state) {
  if (state != s.state) new_screen_shown();
  s.state = state;
}

void set_message(const char* text) {
  // A control byte of a name put in unblanked shows as a blank, as in the log.
  const std::string shown = shown_name(text, true);
  new_screen_shown();
  s.message = split_message(shown.c_str(), false);
  platform::debug_printf("restore: %s\n", shown.c_str());
}

void set_status(const char* text) {
  std::snprintf(s.status, sizeof s.status, "%s", text);
  if (*text) platform::debug_printf("restore status: %s\n", text);
}

std::string archive_folder() {
  const HardwareSettings& hw = hardware_settings();
  return std::string(hw.archive_path_1, strnlen(hw.archive_path_1, sizeof hw.archive_path_1));
}

std::string archive_suffix() {
  const HardwareSettings& hw = hardware_settings();
  return std::string(hw.archive_ext_1, strnlen(hw.archive_ext_1, sizeof hw.archive_ext_1));
}

// move_file() that says why.  The copy is staged whole beside `to`, with
// the mode of the saves' files (no other account reads a study); then
// `before` (the database's deletion: not before a study can go in); then
// it takes the name, replacing a file there only with `overwrite`, so that
// a name taken meanwhile is a conflict still.  0, -EEXIST when `to` is
// there and may not be replaced, else the negative errno; `from` is kept
// unless it went in.
int move_into_archive(const std::string& from, const std::string& to, bool overwrite, void (*before)() = nullptr) {
  const std::string target = platform::map_path(to), source = platform::map_path(from);
  if (!overwrite && platform::path_exists(target)) return -EEXIST;
  if (const int e = platform::check_write_target(AT_FDCWD, target.c_str())) return e;
  const auto size = platform::file_size(source);
  const auto data = size ? platform::read_file(source) : std::nullopt;
  if (!data) return -ENOENT;
  if (data->size() != *size) return -EIO;  // a read error ends read_file() early
  std::string staged;
  if (const int e = platform::stage_file(target, data->data(), data->size(), 0600, staged)) return e;
  if (before) before();
  const int e = overwrite ? platform::rename_file(staged, target) : platform::rename_file_no_replace(staged, target);
  if (e != 0) {
    ::unlink(staged.c_str());
    return e;
  }
  (void)platform::file_delete(from);  // in place: a leftover source is cleaned with C:\TEMP
  return 0;
}

void idle_buttons() {
  g_table[iLeft].state = g_table[iRight].state = kButtonShown;
  s.arrows_shown = true;
  set_button_label(g_table[iStart], "Start Restore");
  set_button_label(g_table[iExit], "Exit");
  g_table[iStart].state = kButtonShown;
  s.start_enabled = true;
}

void enable_start() {
  g_table[iStart].state = kButtonShown;
  s.start_enabled = true;
}

void draw_progress() {
  if (!s.progress_shown) return;
  char line[64];
  std::snprintf(line, sizeof line, "Current Disk Number: %i     ", s.disk);
  draw_progress_text(55, line);
  const int percent = std::clamp(s.percent, 0, 100);
  if (s.phase == kExtracting)
    std::snprintf(line, sizeof line, "ZIP Extract Progress: %i%%     ", percent);
  else if (s.phase == kMoving)
    std::snprintf(line, sizeof line, "File Copy Progress: %i%%     ", percent);
  else
    std::snprintf(line, sizeof line, "Progress:                    ");
  draw_progress_text(100, line);
  const int disk_percent = std::clamp(percent / 2 + (s.phase == kMoving ? 50 : 0), 0, 100);
  std::snprintf(line, sizeof line, "Estimated Disk Progress: %i%%     ", disk_percent);
  draw_progress_text(160, line);
  std::snprintf(line, sizeof line, "%-50s", s.status);
  draw_progress_text(365, line);
  draw_progress_bar(true, percent, s.bars.phase);
  draw_progress_bar(false, disk_percent, s.bars.total);
  flush_area(245, 50, 640, 390);
}

void restore_draw() {
  s.bars = BarWidths{};
  draw_drive_frame("Restore Archive", "Source Drive:", s.drive);
  draw_message_panel(s.message);
  draw_progress();
  for (int i : {iLeft, iRight, iStart, iExit})
    if (g_table[i].state != kButtonHidden) draw_button_normal(g_table[i]);
  mark_dirty(kDirtyWholeWindow);
}

void redraw_message() {
  draw_message_panel(s.message);
  flush_area(265, 230, 616, 351);
}

// Only regular files: the log folder C:\TEMP\LOG is listed by the same
// pattern and must be neither deleted nor moved into the archive.
bool next_regular(FileFind& f, int r) {
  while (r == 0 && (f.data.attributes & platform::kAttrDirectory)) r = find_next_file(f);
  return r == 0;
}

void clean_temp() {
  FileFind f;
  for (bool more = next_regular(f, find_first_file(std::string(kTempFolder) + "*.*", f, 0)); more;
       more = next_regular(f, find_next_file(f)))
    (void)platform::file_delete(kTempFolder + f.data.name);  // what cannot go stays until next time
  find_close(f);
}

void close_listing() {
  if (s.listing_open) find_close(s.listing);
  s.listing_open = false;
  s.listed = false;
}

void zip_close() {
  if (s.reader) unzClose(s.reader);
  s.reader = nullptr;
}

// The entry count, -1 when the file does not open as a ZIP, -2 when its
// directory cannot be read; the mark of its set in `mark`.
int zip_open(const std::string& path, std::optional<BackupSetMark>& mark) {
  zip_close();
  mark.reset();
  zip_file_functions(&s.table);
  zip_minizip_functions(&s.table, &s.io);
  s.reader = unzOpen2(path.c_str(), &s.io);
  if (s.reader == nullptr) return -1;
  unz_global_info info;
  if (unzGetGlobalInfo(s.reader, &info) != UNZ_OK) return -2;
  char comment[64];
  if (info.size_comment < sizeof comment &&
      unzGetGlobalComment(s.reader, comment, sizeof comment) == static_cast<int>(info.size_comment))
    mark = read_backup_set_mark(std::string_view(comment, info.size_comment));
  s.index = 0;
  return static_cast<int>(std::min<uLong>(info.number_entry, INT32_MAX));
}

// A backup file as found, to know it when it is inserted again.
std::string file_identity(const std::string& path) {
  const auto facts = platform::file_facts(path);
  if (!facts) return {};
  return path + " " + std::to_string(facts->size) + " " + std::to_string(facts->mtime) + "." +
         std::to_string(facts->mtime_nsec);
}

void log_skipped(const std::string& name, const char* why) {
  platform::debug_printf("restore: skipped %s: %s\n", name.c_str(), why);
  restore_log_append("Not a study (" + std::string(why) + "), skipping: '" + name + "'");
}

// An entry not restored, for the panel and the log: 0, the diskette goes on.
int leave_out(const std::string& stored, const std::string& why) {
  s.left_out.emplace_back(shown_name(stored), why);
  restore_log_append(why + ", left out: '" + stored + "' of " + s.file);
  return 0;
}

// An entry that could not be read whole, `code` minizip's or zlib's, is
// left out by itself: the entries after it, whole on the diskette, still
// come back.  A read of the diskette that failed is said as such, with the
// system's reason in the log, whatever minizip made of it.
int leave_out_unread(const std::string& stored, int code) {
  const std::string cause = platform::take_failure_cause();
  if (!cause.empty() || code == UNZ_ERRNO) {
    restore_log_append("Extract Error: '" + stored + "': " + (cause.empty() ? s.file + ": not read" : cause));
    return leave_out(stored, "Not read");
  }
  if (code == UNZ_CRCERROR) return leave_out(stored, "Damaged (CRC error)");
  if (code == UNZ_BADZIPFILE || code == Z_DATA_ERROR) return leave_out(stored, "Damaged");
  return leave_out(stored, "Not extracted (error " + std::to_string(code) + ")");
}

std::string target_of(const std::string& name) {
  std::string target = archive_folder() + name.substr(0, name.find('.'));
  if (!archive_suffix().empty()) target += "." + archive_suffix();
  return target;
}

// Where a file of the archive holds the entry's own bytes: its own number,
// or where it was appended before; "" when none does.
std::string in_archive_as(const std::string& name, const unz_file_info& info) {
  std::vector<std::string> places = restore_record_targets(s.set_key, name);
  places.insert(places.begin(), target_of(name));
  for (const std::string& place : places)
    if (file_holds(place, info.uncompressed_size, static_cast<std::uint32_t>(info.crc))) return place;
  return {};
}

// Why the file or an entry of it could not be read: `code` is minizip's or
// zlib's.  A write to C:\TEMP that failed says so itself.
std::string read_failure(int code) {
  switch (code) {
    case UNZ_CRCERROR: return "damaged (CRC error)";
    case UNZ_ERRNO: {
      const std::string cause = platform::take_failure_cause();
      return cause.empty() ? "the diskette could not be read" : cause;
    }
    case UNZ_BADZIPFILE:
    case Z_DATA_ERROR: return "damaged";
    default: return "not extracted (error " + std::to_string(code) + ")";
  }
}

// The entry `stored` (empty: the file's directory) stopped the diskette with
// `code`: it is named with the reason, then `code` is handed on.
int stopped_by(const std::string& stored, int code) {
  if (s.temp_error == 0) {
    s.stopped_at = stored.empty() ? std::string() : "'" + shown_name(stored) + "'";
    s.stopped_why = read_failure(code);
  }
  return code;
}

// 0 extracted or passed over, else the failure; an entry that proves not to
// be a study is passed over with its partial file removed.
int zip_extract_current() {
  if (s.reader == nullptr) return -1;
  char full[256];
  unz_file_info info;
  if (const int r = unzGetCurrentFileInfo(s.reader, &info, full, sizeof full, nullptr, 0, nullptr, 0); r != UNZ_OK)
    return stopped_by({}, r);
  // minizip cuts a long name to the buffer without a terminator.
  const std::string stored(full, std::min<std::size_t>(info.size_filename, sizeof full));
  std::string name = stored;
  if (const auto cut = name.find_last_of("/\\"); cut != std::string::npos) name.erase(0, cut + 1);
  if (name.empty()) return 0;
  if (!safe_entry_name(name)) {
    s.stopped_at = "'" + shown_name(stored) + "'";
    s.stopped_why = kOutsideTemp;
    return -1;
  }
  if (const char* why = entry_refusal(name, {info.version, info.external_fa, info.uncompressed_size})) {
    log_skipped(name, why);
    return 0;
  }
  // The backup never encrypts, and without a key the bytes are noise: the
  // entry is left out, and the diskette does not pass for restored whole.
  if (info.flag & 1) return leave_out(stored, "Encrypted");
  // Two entries of one number ("12", "x/12", "12.DAT") would land on one
  // file of the archive: the first extracted is restored, the others are
  // left out, named.
  const std::string key = name.substr(0, name.find('.'));
  if (s.taken.count(key) != 0) return leave_out(stored, "Same number twice");
  // Brought in before (this set stopped and continued, the diskette
  // inserted again): passed over, and said so.
  if (const std::string as = in_archive_as(name, info); !as.empty()) {
    s.taken.insert(key);
    s.already.push_back(shown_name(name));
    restore_log_append("Already in the archive: '" + stored + "' of " + s.file + " (" + as + ")");
    return 0;
  }
  std::vector<char> buf(kReadPiece);
  platform::clear_failure_cause();
  if (const int r = unzOpenCurrentFile(s.reader); r != UNZ_OK) return leave_out_unread(stored, r);
  const std::string path = kTempFolder + name;
  const int out = platform::file_open(path, platform::OpenMode::kCreateAlways);
  int err = out < 0 ? -1 : 0;
  if (out < 0) s.temp_error = out;
  const char* why = nullptr;
  std::uint64_t total = 0;
  while (err == 0) {
    const int n = unzReadCurrentFile(s.reader, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) err = n;
    if (n <= 0) break;
    // The directory's sizes may lie: the data itself is held to them.
    if (total == 0 && (n < 2 || static_cast<std::uint8_t>(buf[0]) != kPageMagic0 ||
                       static_cast<std::uint8_t>(buf[1]) != kPageMagic1))
      why = "no study page header";
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxStudyBytes) why = "larger than any study";
    if (why) break;
    if (const long long w = platform::file_write(out, buf.data(), static_cast<std::size_t>(n)); w != n) {
      err = -1;
      // A short count keeps its reason: the rest, tried once more, tells it.
      const long long rest = w < 0 ? w : platform::file_write(out, buf.data() + w, static_cast<std::size_t>(n - w));
      s.temp_error = rest < 0 ? static_cast<int>(rest) : -EIO;
    }
  }
  if (out >= 0)
    if (const int closed = platform::file_close(out); closed != 0 && err == 0) {
      err = -1;
      s.temp_error = closed;
    }
  const int closed = unzCloseCurrentFile(s.reader);  // the CRC check
  if (err == 0 && !why && total < kPageHeaderBytes) why = "shorter than a study's page";
  if (err == 0 && closed == UNZ_OK && !why) {
    s.taken.insert(key);
    return 0;
  }
  // C:\TEMP refused the file: every entry would fail the same way.
  if (s.temp_error != 0) return stopped_by(stored, err);
  (void)platform::file_delete(path);
  if (err == 0 && why) {
    log_skipped(name, why);
    return 0;
  }
  return leave_out_unread(stored, err != 0 ? err : closed);
}

int zip_next() {
  if (s.index >= s.entries) return 0;
  ++s.index;
  if (zip_extract_current() != 0) return -1;
  if (s.index < s.entries) {
    if (const int r = unzGoToNextFile(s.reader); r != UNZ_OK) {
      (void)stopped_by({}, r);
      return -2;
    }
  }
  return 1;
}

void delete_database() {
  (void)platform::file_delete(kArchiveDbPath);  // may be gone already
  (void)platform::file_delete(archive_folder() + "0");
}

// True when it was shown now.
bool reindex_notice() {
  if (g_reindex_notice_shown) return false;
  g_reindex_notice_shown = true;
  platform::debug_printf("restore: reindex notice\n");
  static ButtonRecord table[] = {
      {kButtonShown, 290, 230, 350, 280, "Ok", kBackupKeyEnter, 100, kBackupRemoteEnter},
      kButtonTableEnd,
  };
  run_panel(10, 170, 630, 300,
            "Your archive database has been deleted automatically by the restore process.", 180,
            "Please reindex via the diagnostics menu when the restore is complete.", 205, table, {100}, 100, true);
  return true;
}

bool confirm_disk_number() {
  static ButtonRecord table[] = {
      {kButtonShown, 205, 230, 305, 280, "YES", 'y', 100, kBackupRemoteEnter},
      {kButtonShown, 335, 230, 435, 280, "NO", 'n', 101, kBackupRemoteExit},
      {kButtonHidden, 0, 0, 1, 1, "", kBackupKeyEscape, 101, 0},
      kButtonTableEnd,
  };
  platform::debug_printf("restore: Incorrect disk number.\n");
  return run_panel(100, 170, 540, 300, "Incorrect disk number.", 180, "Continue anyway?", 205, table, {100, 101},
                   101) == 100;
}

void draw_always_box(const ButtonRecord& b, bool on) {
  const int h = b.y2 - b.y1;
  g_draw.fill_color = 1;
  fill_bar(b.x1, b.y1, b.x1 + h, b.y2);
  g_draw.draw_color = kColorWhite;
  draw_rectangle(b.x1, b.y1, b.x1 + h, b.y2);
  if (on) {
    g_draw.fill_color = kColorWhite;
    fill_bar(b.x1 + 5, b.y1 + 5, b.x1 + h - 5, b.y2 - 5);
  }
  draw_text_cells(b.label, (b.y1 + b.y2) / 2 - 7, 30, kColorNone, kColorWhite);
  flush_area(b.x1, b.y1, b.x2 + 1, b.y2 + 1);
}

int conflict_prompt(const std::string& target) {
  static ButtonRecord table[] = {
      {kButtonShown, 200, 295, 450, 320, "Always perform this action", ' ', kAlwaysBox, 0},
      {kButtonShown, 39, 230, 208, 280, "Overwrite", 'o', kOverwrite, 0},
      {kButtonShown, 236, 230, 404, 280, "Append", 'a', kAppend, 0},
      {kButtonShown, 433, 230, 601, 280, "Skip", 's', kSkip, 0},
      {kButtonHidden, 0, 0, 1, 1, "", kBackupKeyEscape, kAsk, 0},
      kButtonTableEnd,
  };
  platform::debug_printf("restore: Archive file already exists: %s\n", target.c_str());
  // One file's question after another's, on one table.
  new_screen_shown();
  // The check box is drawn by this prompt, not as a button.
  table[0].state = kButtonHidden;
  draw_panel(5, 165, 635, 330, "Archive file already exists:", 175, target.c_str(), 200, table);
  table[0].state = kButtonShown;
  bool always = s.action != kAsk;
  draw_always_box(table[0], always);
  for (;;) {
    if (!is_event_loop_live()) return kAsk;
    const int code = get_button_event(table);
    if (code < kAsk || code > kAlwaysBox) continue;
    wait_button_release(table);
    if (code == kAlwaysBox) {
      s.action = s.action == kAsk ? kSkip : kAsk;
      always = s.action != kAsk;
      draw_always_box(table[0], always);
      continue;
    }
    if (always) s.action = code;
    return code;
  }
}

// A diskette of another number is taken only when the operator says so.
bool confirm_other_disk() {
  restore_draw();
  return confirm_disk_number();
}

// The diskette's backup file: the one of the expected number, else the
// first "ZVT_*.ZIP" with the number its name gives.  0 when there is none.
int find_backup_file(std::string& path) {
  path = backup_file_path(s.drive, s.disk);
  if (backup_file_exists(path.c_str())) return s.disk;
  FileFind f;
  int n = 0;
  if (find_first_file(drive_path(s.drive, "ZVT_*.ZIP"), f, 0) == 0 && f.data.name.size() >= 5) {
    path = drive_path(s.drive, f.data.name.c_str());
    n = std::atoi(f.data.name.c_str() + 4);
  }
  find_close(f);
  return n;
}

// The older single-file backup: the database stays where the archive
// folder takes no file, as nothing of the archive changes then.
void restore_older_archive(const std::string& path) {
  const std::string folder = archive_folder();
  s.progress_shown = false;
  set_state(kIdle);
  idle_buttons();
  if (const int e = platform::check_writable(platform::map_path(folder + "~")); archive_refused(e)) {
    restore_log_append(platform::cause_text(folder, e) + ", not restored: " + path);
    set_message(folder_refused_text(folder, e).c_str());
    return;
  }
  delete_database();
  reindex_notice();
  set_message(restore_older_backup(path, folder).c_str());
}

void step_disk() {
  set_status("");
  if (s.state == kIdle) {
    g_table[iLeft].state = g_table[iRight].state = kButtonHidden;
    s.arrows_shown = false;
    set_button_label(g_table[iStart], "Continue");
    set_button_label(g_table[iExit], "Cancel");
    s.disk = 1;
    // A new set: the one its first diskette names.
    s.set_begun = false;
    s.set_keys.clear();
    s.disks_done.clear();
    s.highest = s.last_disk = 0;
    s.phase = kExtracting;
    s.progress_shown = true;
    set_state(kWaiting);
    set_message("Please insert a diskette and press\n'Continue'.");
  } else if (s.state == kWaiting) {
    const std::string older = drive_path(s.drive, "q7arcbk.zip");
    std::string path;
    if (backup_free_space('C') <= kNeededOnC) {
      set_message("Insufficent disk space on drive C:");
      set_state(kIdle);
    } else if (backup_file_exists(older.c_str())) {
      restore_older_archive(older);
    } else {
      s.extracted = 0;
      s.temp_error = 0;
      s.stopped_at.clear();
      s.stopped_why.clear();
      s.left_out.clear();
      s.already.clear();
      s.restored.clear();
      s.kept = 0;
      s.taken.clear();
      clean_temp();
      const int n = find_backup_file(path);
      const std::string folder = archive_folder();
      const int refused = n == 0 ? 0 : platform::check_writable(platform::map_path(folder + "~"));
      if (archive_refused(refused)) {
        // Every study would fail the same way: the diskette stays asked for.
        restore_log_append(platform::cause_text(folder, refused) + ", not restored: " + path);
        set_message(folder_refused_text(folder, refused).c_str());
      } else if (n == 0) {
        s.progress_shown = false;
        set_message("No backup found on that drive.\nPlease select a different drive.");
        set_state(kIdle);
        idle_buttons();
      } else if (n == s.disk || confirm_other_disk()) {
        s.phase = kExtracting;
        s.percent = 0;
        platform::clear_failure_cause();
        std::optional<BackupSetMark> mark;
        const int r = zip_open(path, mark);
        const std::string set = mark ? mark->set : "";
        if (r >= 0 && s.set_begun && set != s.set_mark) {
          // Its studies are another backup's: the set's own disk of this
          // number would go unrestored, and nothing would say so.
          zip_close();
          restore_log_append(path + ": of another backup set, not restored");
          const bool whole = s.last_disk > 0 && static_cast<int>(s.disks_done.size()) >= s.last_disk;
          set_message(("This diskette is of another backup set.\n" +
                       (whole ? std::string("This set is restored: press 'Cancel'.")
                              : "Please insert disk " + std::to_string(s.disk) + " of this set."))
                          .c_str());
        } else if (r < 0) {
          // The diskette stays asked for: nothing of it was taken.  A file
          // that reads but has no end record was cut short, as a
          // cancelled backup copy leaves it.
          zip_close();
          std::string cause = platform::take_failure_cause();
          if (cause.empty()) cause = path + ": not a whole ZIP file";
          restore_log_append("Initialization error: " + cause);
          set_message(("Initialization error.\n" + cause).c_str());
        } else {
          s.entries = r;
          s.file = path;
          s.set_begun = true;
          s.set_mark = set;
          s.set_key = mark ? "set " + set : "file " + file_identity(path);
          s.set_keys.insert(s.set_key);
          s.disk_number = n;
          s.highest = std::max(s.highest, n);
          if (mark && mark->last) s.last_disk = n;
          s.set_done = false;
          set_state(kExtracting);
          s.message = MessageLines{};
          s.database_deleted = false;
        }
      }
    }
  }
  restore_draw();
}

void stop_disk_unwritten(const std::string& source, int error, const std::string& folder = archive_folder()) {
  restore_log_append(platform::cause_text(folder, error) + ", not restored: '" + source + "'");
  const std::string text = folder_refused_text(folder, error);
  zip_close();
  close_listing();
  s.action = kAsk;
  s.phase = kExtracting;
  s.percent = 0;
  enable_start();
  set_state(kWaiting);
  set_message(text.c_str());
  restore_draw();
}

// The diskette says what came of each of its entries: in the log, every
// one; on the panel, those not restored, and a diskette of which nothing
// new came never passes for one restored.
void end_of_disk() {
  close_listing();
  s.set_done = true;
  s.disks_done.insert(s.disk_number);
  std::vector<std::pair<std::string, std::string>> passed = s.left_out;
  for (const std::string& name : s.already) passed.emplace_back(name, kAlreadyIn);
  std::string account;
  for (const auto& [what, names] : {std::pair{"restored", names_line(s.restored)},
                                    std::pair{"already in the archive", names_line(s.already)}})
    if (!names.empty()) account += std::string("; ") + what + ": " + names;
  if (s.kept > 0) account += "; the archive's own kept: " + std::to_string(s.kept);
  for (const auto& [name, why] : s.left_out) account += "; " + why + ": " + name;
  restore_log_append(s.file + ": disk " + std::to_string(s.disk_number) + " done" + account);
  if (!s.left_out.empty())
    set_message(("Not all restored from " + s.file + ".\n" + left_out_line(passed)).c_str());
  else if (!s.already.empty() && s.restored.empty())
    set_message(("Nothing new on " + s.file + ".\n" + left_out_line(passed)).c_str());
  else if (!s.already.empty())
    set_message(("Disk completed successfully.\n" + left_out_line(passed)).c_str());
  else if (s.restored.empty() && s.kept == 0)
    set_message(("Nothing restored from " + s.file + ".\nIt holds no study.").c_str());
  else
    set_message("Disk completed successfully.\nPress 'Cancel' if you have no more disks.");
  s.action = kAsk;
  s.phase = kExtracting;
  s.percent = 0;
  ++s.disk;
  set_state(kWaiting);
  restore_draw();
}

// The database goes just before the first study of a diskette takes its
// place: until then it still describes the archive.
void database_goes() {
  if (s.database_deleted) return;
  delete_database();
  s.database_deleted = true;
}

// Cancel, or the conflict question answered with Escape: the diskette is
// asked for again, its files not yet moved kept for then.
void cancel_disk() {
  zip_close();
  close_listing();
  s.phase = kExtracting;
  enable_start();
  set_state(kWaiting);
  set_message("Disk Cancelled.\nInsert disk and press 'Continue'.");
  restore_draw();
}

// Each returns false when the archive refused the file and the diskette
// has been stopped.
bool overwrite(const std::string& source, const std::string& target) {
  const int r = move_into_archive(source, target, true, database_goes);
  if (r == 0) {
    s.restored.push_back(shown_name(s.listing.data.name));
    return true;
  }
  if (archive_refused(r)) {
    stop_disk_unwritten(source, r);
    return false;
  }
  (void)platform::file_delete(source);
  set_message(("Error overwriting file, skipping:\n" + source).c_str());
  restore_log_append("Error overwriting file, skipping: '" + source + "': " + platform::error_text(r));
  s.left_out.emplace_back(s.listing.data.name, "Not overwritten");
  redraw_message();
  return true;
}

// The number an appended study takes is recorded before it takes it, so
// that the set continued after a stop or a kill finds the study there.
bool append(const std::string& source) {
  const std::string name = s.listing.data.name;
  const std::string number = std::to_string(++s.next_number);
  std::string target = archive_folder() + number;
  if (!archive_suffix().empty()) target += "." + archive_suffix();
  int r = -EEXIST;
  if (!platform::file_facts(target)) {
    if (const int e = restore_record_went(s.set_key, name, target); e != 0) {
      --s.next_number;
      stop_disk_unwritten(source, e, kRestoreRecord);
      return false;
    }
    r = move_into_archive(source, target, false, database_goes);
  }
  if (r == 0) {
    s.restored.push_back(shown_name(name) + " as " + number);
    return true;
  }
  if (archive_refused(r)) {
    --s.next_number;  // not given out: the next run appends under it
    stop_disk_unwritten(source, r);
    return false;
  }
  (void)platform::file_delete(source);
  set_message(("Error appending file, skipping:\n" + source).c_str());
  restore_log_append("Error appending file, skipping: '" + source + "': " + platform::error_text(r));
  s.left_out.emplace_back(name, "Not appended");
  redraw_message();
  return true;
}

void step_move() {
  if (!s.listed) return end_of_disk();
  const std::string source = kTempFolder + s.listing.data.name;
  const std::string target = target_of(s.listing.data.name);
  // A free number takes the study without a question, whatever the
  // remembered action; only a file of that name there is a conflict, any
  // other failure is the archive refusing to be written.
  const int moved = move_into_archive(source, target, false, database_goes);
  if (moved != 0 && moved != -EEXIST) return stop_disk_unwritten(source, moved);
  bool going = true;
  if (moved == 0) {
    s.restored.push_back(shown_name(s.listing.data.name));
  } else {
    const bool asked = s.action == kAsk;
    const int action = asked ? conflict_prompt(target) : s.action;
    if (action == kAsk) return cancel_disk();
    if (action == kOverwrite) going = overwrite(source, target);
    if (action == kAppend) going = append(source);
    if (action == kSkip) {
      (void)platform::file_delete(source);  // the archive keeps its own
      ++s.kept;
    }
    if (going && asked) restore_draw();
  }
  if (!going) return;
  if (s.database_deleted && reindex_notice()) restore_draw();
  s.listed = next_regular(s.listing, find_next_file(s.listing));
  ++s.moved;
  s.percent = s.extracted > 0 ? s.moved * 100 / s.extracted : 100;
  draw_progress();
}

void step_extract() {
  if (s.state == kExtracting) {
    const int r = zip_next();
    if (r == 0) {
      zip_close();
      s.percent = 0;
      s.moved = 0;
      set_state(kMoving);
      s.phase = kMoving;
      close_listing();
      s.listing_open = true;
      s.listed = next_regular(s.listing, find_first_file(std::string(kTempFolder) + "*.*", s.listing, 0));
    } else if (r > 0) {
      ++s.extracted;
      s.percent = s.entries > 0 ? s.extracted * 100 / s.entries : 100;
      draw_progress();
    } else {
      zip_close();
      set_status("Extract Error.");
      set_state(kWaiting);
      if (s.temp_error != 0) {
        // C:\TEMP would refuse any diskette: this one is asked for again
        // once the folder takes files.
        restore_log_append("Extract Error: " + platform::cause_text(kTempFolder, s.temp_error));
        set_message(folder_refused_text(kTempFolder, s.temp_error).c_str());
        s.temp_error = 0;
      } else if (!s.stopped_why.empty()) {
        // The file is damaged or foreign: its entry, or its directory, is
        // named with what is wrong with it.
        const std::string at = s.stopped_at.empty() ? std::string() : ": " + s.stopped_at;
        restore_log_append("Extract Error: " + s.file + at + ": " + s.stopped_why);
        set_message(restore_failure_text(s.stopped_at.empty() ? s.file : s.stopped_at, s.stopped_why,
                                 "Please insert another diskette.")
                        .c_str());
        s.stopped_at.clear();
        s.stopped_why.clear();
      } else {
        set_message("Please insert another diskette.");
      }
      restore_draw();
    }
  } else if (s.state == kMoving) {
    step_move();
  }
}

// Cancel while a diskette is asked for ends the set.  Its record goes when
// its last diskette inserted was completed: a set stopped at a diskette
// keeps it, to be continued.  A marked set says which of its diskettes were
// not restored.
void end_set() {
  if (!s.set_begun) return;
  s.set_begun = false;
  if (s.set_done)
    if (const int e = restore_record_drop(s.set_keys); e != 0)
      restore_log_append(platform::cause_text(kRestoreRecord, e) + ", the ended set not forgotten");
  s.set_keys.clear();
  if (s.set_mark.empty()) return;  // a backup of an earlier version does not know its last diskette
  // Up to its last diskette, or the one after the highest taken while its
  // last is not known.
  std::string line;
  const int up_to = s.last_disk > 0 ? s.last_disk : s.highest + 1;
  for (int n = 1; n <= up_to; ++n)
    if (s.disks_done.count(n) == 0) line += (line.empty() ? "disk " : ", ") + std::to_string(n);
  if (line.empty()) return;
  if (s.last_disk == 0) line += " on";
  restore_log_append("Backup set " + s.set_mark + " ended; not restored: " + line);
  if (line.size() > 26) line = line.substr(0, line.rfind(',', 22)) + " ...";
  set_message(("Not all of the backup set restored.\nNot restored: " + line).c_str());
}

void exit_pressed() {
  s.action = kAsk;
  s.message = MessageLines{};
  switch (s.state) {
    case kIdle:
      clean_temp();
      zip_close();
      s.leave = true;
      return;
    case kExtracting:
    case kMoving: return cancel_disk();
    case kWaiting:
      end_set();
      s.progress_shown = false;
      idle_buttons();
      set_state(kIdle);
      s.disk = 1;
      break;
  }
  restore_draw();
}

void step_drive(int direction) {
  if (!s.arrows_shown) return;
  s.drive = next_drive(s.drive, direction);
  restore_draw();
}

}  // namespace

int move_file(const char* from, const char* to, bool overwrite) { return move_into_archive(from, to, overwrite) == 0 ? 0 : 1; }

void restore_reset_reindex_notice() {
  g_reindex_notice_shown = false;
  restore_record_forget();
}

int restore_screen() {
  // The studies would be numbered into the defaults' archive folder.
  if (settings_unread()) {
    show_error_and_restore(settings_unread_refusal("Nothing is restored"));
    return 0;
  }
  close_listing();
  zip_close();
  s = Screen{};
  if (const std::string note = restore_record_read(); !note.empty()) restore_log_append(note);
  idle_buttons();
  s.next_number = static_cast<std::uint16_t>(last_archive_number(1));
  (void)pointer_position();
  restore_draw();
  while (!s.leave) {
    // Extracting and moving go one step a pass: the passes stay short.
    switch (next_screen_code(g_table, s.state == kExtracting || s.state == kMoving, kSteppers)) {
      case kExit: exit_pressed(); break;
      case kStart:
        if (s.start_enabled) step_disk();
        break;
      case kDriveDown: step_drive(-1); break;
      case kDriveUp: step_drive(+1); break;
      default: step_extract(); break;
    }
  }
  keep_passes_short(false);
  return 0;
}

}  // namespace vaslab
