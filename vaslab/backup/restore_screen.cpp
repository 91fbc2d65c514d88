#include "vaslab/backup/restore_screen.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
constexpr const char* kRestoreLog = "C:\\TEMP\\LOG\\restore.log";
constexpr const char* kOutsideTemp = "not a path inside C:\\TEMP\\";  // an entry's name
constexpr std::int64_t kNeededOnC = 9999999;
constexpr std::size_t kReadPiece = 4096;
constexpr int kOneButtonBox = 16;  // the message box style of one button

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
  // Its entries left out, as shown, each with its reason.
  std::vector<std::pair<std::string, std::string>> left_out;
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
  bool set_done = false;  // the last diskette inserted was completed: Cancel ends the set
};
Screen s;
// The entries each backup file of a diskette set brought in (moved,
// appended or skipped), by the file as it was found (name, size, time): the
// same diskette inserted again after a stop, in this screen, the next time
// it is opened or after a kill, goes on after them, so that no study is
// appended twice.  Kept whole on the hard disk beside the saves' journals,
// written before each study takes a new name in the archive (naming it, so
// that the next start finds whether it went in) and after; forgotten once
// the operator ends the set after a completed diskette.
struct DoneEntries {
  std::string file;  // the backup file open
  std::map<std::string, std::set<std::string>> names;
  std::string moving, target;  // the entry going in under a new name, and that name
};
DoneEntries g_done;
constexpr const char* kDoneRecord = "C:\\PROGRAMS\\~RESTORE.JNL";
constexpr std::string_view kDoneRecordEnd = "end";
bool g_reindex_notice_shown = false;

// A new state or message asks the operator something new: a key held on
// what led here answers nothing on it.
void set_state(int state) {
  if (state != s.state) new_screen_shown();
  s.state = state;
}

// A name read from the diskette as the panel and the log show it: its
// control bytes as blanks, so that it can neither break a line nor make one
// (`lines`: a message's own line breaks stay).
std::string shown_name(std::string name, bool lines = false) {
  for (char& c : name)
    if ((static_cast<unsigned char>(c) < 32 && !(lines && c == '\n')) || c == 127) c = ' ';
  return name;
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

// move_file() that says why: 0, -EEXIST when `to` is there and may not be
// replaced, else the negative errno of the copy.
int move_into_archive(const std::string& from, const std::string& to, bool overwrite) {
  if (!overwrite && platform::file_facts(to)) return -EEXIST;
  if (const int r = platform::copy_file_atomic(platform::map_path(from), platform::map_path(to)); r != 0) return r;
  (void)platform::file_delete(from);  // the copy is in place: a leftover source is cleaned with C:\TEMP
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

// What failed and why on the first line, what to do on the second.  What
// failed too long for a line with its reason gets a line of its own and
// the reason the other.
std::string failure_text(const std::string& what, const std::string& why, const char* to_do) {
  constexpr std::size_t kLine = sizeof MessageLines{}.first - 1;
  const std::string said = what + ": " + why;
  return said.size() > kLine ? what + "\n" + why : said + "\n" + to_do;
}

// A folder of the hard disk that refused a write, with the system error.
// The hard disk is the one to see to, so the same diskette is asked for
// again.
std::string folder_refused_text(const std::string& folder, int error) {
  const bool full = error == -ENOSPC || error == -EDQUOT;
  return failure_text(folder, platform::error_text(error),
                      full ? "Free space, insert this disk again." : "Fix it, then insert this disk again.");
}

// One line of the log.  Names in it come from the diskette: their control
// bytes stand as blanks, as on the panel, so that none can break a line of
// the log or make one.
void log_append(const std::string& line) {
  const std::string text = shown_name(line) + "\n";
  if (!append_log_text(kRestoreLog, text) && platform::dir_create("C:\\TEMP\\LOG") == 0)
    (void)append_log_text(kRestoreLog, text);  // dropped when it still cannot open
}

// The record of the entries done, one a line ("done", the file, the entry,
// tab-separated; "moving", the file, the entry and its new name), then the
// end mark: 0, else the negative errno, the record as it was.
int write_done_record() {
  std::string text;
  const auto line = [&text](std::initializer_list<std::string> fields) {
    for (const std::string& f : fields) {
      if (f.find_first_of("\t\r\n") != std::string::npos) return false;  // would make another field or line
      text += f + (&f == fields.end() - 1 ? "\n" : "\t");
    }
    return true;
  };
  for (const auto& [file, names] : g_done.names)
    for (const std::string& name : names)
      if (!line({"done", file, name})) return -EINVAL;
  if (!g_done.moving.empty() && !line({"moving", g_done.file, g_done.moving, g_done.target})) return -EINVAL;
  text += std::string(kDoneRecordEnd) + "\n";
  const std::string path = platform::map_path_create_dirs(kDoneRecord);
  if (const int e = platform::write_file_atomic(path, text.data(), text.size(), 0600)) return e;
  // Durable before the study it names can take its new name.
  return fsync_folder(path.substr(0, path.rfind('/'))) ? 0 : -errno;
}

// Reads the record a stopped set left, if any.  An entry that was going in
// under a new name went in when that name is there: a copy takes its name
// whole or not at all.
void read_done_record() {
  g_done = DoneEntries{};
  const auto bytes = platform::read_file(platform::map_path(kDoneRecord));
  if (!bytes) return;
  const std::string text(bytes->begin(), bytes->end());
  DoneEntries read;
  bool whole = false;
  for (std::size_t at = 0; at < text.size() && !whole;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> f;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      f.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (f.size() == 1 && f[0] == kDoneRecordEnd) {
      whole = at == text.size();
    } else if (f.size() == 3 && f[0] == "done") {
      read.names[f[1]].insert(f[2]);
    } else if (f.size() == 4 && f[0] == "moving") {
      if (platform::file_facts(f[3])) read.names[f[1]].insert(f[2]);
    } else {
      break;
    }
  }
  if (whole) {
    g_done.names = std::move(read.names);
  } else {
    // Written whole or not at all: this one is not the restore's.
    log_append(std::string(kDoneRecord) + ": not a whole record of a restore, not used");
  }
}

void drop_done_record() {
  g_done = DoneEntries{};
  if (const int e = platform::file_delete(kDoneRecord); e != 0 && e != -ENOENT)
    log_append(platform::cause_text(kDoneRecord, e) + ", not deleted");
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

int zip_open(const std::string& path) {
  zip_close();
  zip_file_functions(&s.table);
  zip_minizip_functions(&s.table, &s.io);
  s.reader = unzOpen2(path.c_str(), &s.io);
  if (s.reader == nullptr) return -1;
  unz_global_info info;
  if (unzGetGlobalInfo(s.reader, &info) != UNZ_OK) return -2;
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

// A name that would leave C:\TEMP or name a drive is refused: the backup
// never stores one, so such an entry means a damaged or foreign archive.
bool safe_name(const std::string& name) {
  return name != "." && name != ".." && name.find(':') == std::string::npos;
}

// A name the backup gives a study: its number (1 to 65535, no leading
// zero), alone or with a suffix.  The counter "0", the database or any
// other file a foreign archive carries is none.
bool study_entry_name(const std::string& name) {
  const std::size_t digits = name.find_first_not_of("0123456789");
  const std::string number = name.substr(0, digits);
  if (number.empty() || number.size() > 5 || number[0] == '0' || std::stol(number) > kMaxArchiveNumber) return false;
  if (digits == std::string::npos) return true;
  const std::string suffix = name.substr(digits + 1);
  return name[digits] == '.' && !suffix.empty() && suffix.size() <= 3 &&
         suffix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
}

// Why an entry cannot be a study, judged from its directory record; null
// when it may be one.  A link or a folder stored by a Unix archiver would
// otherwise come back as a file holding the link's target text.
const char* entry_refusal(const std::string& name, const unz_file_info& info) {
  if (!study_entry_name(name)) return "not a study's name";
  const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
  const bool unix_made = (info.version >> 8) == 3;
  if ((unix_made && (mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG) || (info.external_fa & 0x10) != 0)
    return "not a regular file";
  if (info.uncompressed_size > kMaxStudyBytes) return "larger than any study";
  if (info.uncompressed_size < kPageHeaderBytes) return "shorter than a study's page";
  return nullptr;
}

void log_skipped(const std::string& name, const char* why) {
  platform::debug_printf("restore: skipped %s: %s\n", name.c_str(), why);
  log_append("Not a study (" + std::string(why) + "), skipping: '" + name + "'");
}

// An entry not restored, for the panel and the log: 0, the diskette goes on.
int leave_out(const std::string& stored, const char* why) {
  s.left_out.emplace_back(shown_name(stored), why);
  log_append(std::string(why) + ", left out: '" + stored + "' of " + s.file);
  return 0;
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
  if (!safe_name(name)) {
    s.stopped_at = "'" + shown_name(stored) + "'";
    s.stopped_why = kOutsideTemp;
    return -1;
  }
  if (const char* why = entry_refusal(name, info)) {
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
  // Done before the diskette was stopped: not restored again.
  if (g_done.names[g_done.file].count(name) != 0) {
    s.taken.insert(key);
    return 0;
  }
  std::vector<char> buf(kReadPiece);
  if (const int r = unzOpenCurrentFile(s.reader); r != UNZ_OK) return stopped_by(stored, r);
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
  if (why && err == 0) {
    (void)platform::file_delete(path);
    log_skipped(name, why);
    return 0;
  }
  if (err == 0 && closed == UNZ_OK) s.taken.insert(key);
  return err != 0 ? stopped_by(stored, err) : closed != UNZ_OK ? stopped_by(stored, closed) : 0;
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

void reindex_notice() {
  if (g_reindex_notice_shown) return;
  g_reindex_notice_shown = true;
  platform::debug_printf("restore: reindex notice\n");
  static ButtonRecord table[] = {
      {kButtonShown, 290, 230, 350, 280, "Ok", kBackupKeyEnter, 100, kBackupRemoteEnter},
      kButtonTableEnd,
  };
  run_panel(10, 170, 630, 300,
            "Your archive database has been deleted automatically by the restore process.", 180,
            "Please reindex via the diagnostics menu when the restore is complete.", 205, table, {100}, 100, true);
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

// The archive folder refused a file (full, read-only, not ours to write):
// every other file would fail the same way, so the restore stops there.  A
// diskette stays the one asked for, its files not yet moved kept for the run
// after the fault is mended.
bool archive_refused(int error) {
  return error == -ENOSPC || error == -EDQUOT || error == -EROFS || error == -EACCES || error == -EPERM;
}

constexpr const char* kKeptDamaged = "Kept damaged";

// How an entry not restored whole is named: left out, or, where the library
// kept what it wrote of it, kept damaged.
std::string not_restored_as(const std::string& reason) {
  return reason == kKeptDamaged ? reason + ":" : reason + ", left out:";
}

// The entries left out by their reasons, as many as a message line holds
// ("Encrypted, left out: 14 15; Same number twice, left out: x/12"); the log
// names every one.
std::string left_out_line(const std::vector<std::pair<std::string, std::string>>& left) {
  constexpr std::size_t kLine = sizeof MessageLines{}.first - 1;
  std::vector<std::string> reasons;
  for (const auto& entry : left)
    if (std::find(reasons.begin(), reasons.end(), entry.second) == reasons.end()) reasons.push_back(entry.second);
  std::vector<std::string> words;
  for (const std::string& reason : reasons) {
    words.push_back((words.empty() ? "" : "; ") + not_restored_as(reason));
    for (const auto& [name, why] : left)
      if (why == reason) words.push_back(" " + name);
  }
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool last = i + 1 == words.size();
    if (line.size() + words[i].size() + (last ? 0 : 4) > kLine) return line + " ...";
    line += words[i];
  }
  return line;
}

// A text the library told, as one line of the log.
std::string told_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// An older backup is taken item by item, so that an item the archive folder
// cannot take keeps none of the studies after it out.  The screen then says
// what came of it, so that a restore that went well is not taken for one
// that did nothing and run again, and one that did not for one that did:
// every item left out is named with its reason, on the screen and in the
// log, and a folder that refuses files is named with the system's reason.
void restore_older_archive(const std::string& path) {
  const std::string name = drive_path(s.drive, "q7arcbk.zip");
  const std::string folder = archive_folder();
  s.progress_shown = false;
  set_state(kIdle);
  idle_buttons();
  // Every item would fail the same way, each with a box of its own; the
  // database stays, as nothing of the archive changes.
  if (const int e = platform::check_writable(platform::map_path(folder + "~")); archive_refused(e)) {
    log_append(platform::cause_text(folder, e) + ", not restored: " + name);
    set_message(folder_refused_text(folder, e).c_str());
    return;
  }
  delete_database();
  reindex_notice();
  const std::string reindex = "\nPlease reindex via the diagnostics menu.";
  std::vector<std::pair<std::string, std::string>> left;
  int restored = 0, kept = 0, folder_error = 0;
  bool cancelled = false;
  std::vector<std::string> told;  // by the library, in its boxes
  int counted = -1;
  // Kept in the log as well: which item failed and why, past the boxes.
  const auto take = [&](const UnzippedItem& item) {
    const std::string shown = shown_name(item.name);
    for (const std::string& text : item.told)
      log_append("Restoring " + name + ": '" + shown + "': " + told_line(text));
    if (item.code == UZ_OK) ++restored;
    if (item.code == UZ_SKIP) ++kept;  // the operator kept the archive's own
    if (item.code == UZ_CANCEL || item.code == UZ_APPCANCEL) cancelled = true;
    if (item.code == UZ_OK || item.code == UZ_SKIP || cancelled) return true;
    // What the library kept of a failed item where no study stood is in the
    // archive, damaged: it is not said to be left out.
    const std::string why = item.kept ? kKeptDamaged : unzipped_item_reason(item.code);
    left.emplace_back(shown, why);
    log_append(not_restored_as(why) + " '" + shown + "' of " + name);
    // A full or read-only folder takes none of the items after this one.
    const int e =
        item.code == UZ_DISKFULL ? -ENOSPC : platform::check_writable(platform::map_path(folder + "~"));
    if (archive_refused(e)) folder_error = e;
    return folder_error == 0;
  };
  if (zip_library_start()) {
    counted = unzip_each_item(path.c_str(), folder.c_str(), "Restore Archive Count Failure", told, take);
    zip_library_stop();
  }
  for (const std::string& text : told) log_append("Restoring " + name + ": " + told_line(text));
  if (counted != 0) {
    set_message(("Not restored: " + name + "." + reindex).c_str());
    return;
  }
  if (!left.empty() || cancelled) show_message_box(nullptr, "Restore Archive Failure", "Backup Error", kOneButtonBox);
  if (folder_error != 0) {
    log_append(platform::cause_text(folder, folder_error) + ", the items after '" + left.back().first +
               "' not restored: " + name);
    set_message(folder_refused_text(folder, folder_error).c_str());
  } else if (!left.empty()) {
    set_message(("Not all restored from " + name + ".\n" + left_out_line(left)).c_str());
  } else if (cancelled) {
    set_message(("Not all restored from " + name + ".\nCancelled.").c_str());
  } else if (restored > 0) {
    set_message(("Archive restored from " + name + "." + reindex).c_str());
  } else if (kept > 0) {
    set_message(("The archive kept its own files." + reindex).c_str());
  } else {
    set_message(("Not restored: " + name + ".\nIt holds no file.").c_str());
  }
}

void step_disk() {
  set_status("");
  if (s.state == kIdle) {
    g_table[iLeft].state = g_table[iRight].state = kButtonHidden;
    s.arrows_shown = false;
    set_button_label(g_table[iStart], "Continue");
    set_button_label(g_table[iExit], "Cancel");
    s.disk = 1;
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
      s.set_done = false;
      s.extracted = 0;
      s.temp_error = 0;
      s.stopped_at.clear();
      s.stopped_why.clear();
      s.left_out.clear();
      s.taken.clear();
      clean_temp();
      const int n = find_backup_file(path);
      const std::string folder = archive_folder();
      const int refused = n == 0 ? 0 : platform::check_writable(platform::map_path(folder + "~"));
      if (archive_refused(refused)) {
        // Every study would fail the same way: the diskette stays asked for.
        log_append(platform::cause_text(folder, refused) + ", not restored: " + path);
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
        const int r = zip_open(path);
        if (r < 0) {
          // The diskette stays asked for: nothing of it was taken.  A file
          // that reads but has no end record was cut short, as a
          // cancelled backup copy leaves it.
          zip_close();
          std::string cause = platform::take_failure_cause();
          if (cause.empty()) cause = path + ": not a whole ZIP file";
          log_append("Initialization error: " + cause);
          set_message(("Initialization error.\n" + cause).c_str());
        } else {
          s.entries = r;
          s.file = path;
          g_done.file = file_identity(path);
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
  log_append(platform::cause_text(folder, error) + ", not restored: '" + source + "'");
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

void end_of_disk() {
  close_listing();
  s.set_done = true;
  if (s.left_out.empty())
    set_message("Disk completed successfully.\nPress 'Cancel' if you have no more disks.");
  else
    set_message(("Not all restored from " + s.file + ".\n" + left_out_line(s.left_out)).c_str());
  s.action = kAsk;
  s.phase = kExtracting;
  s.percent = 0;
  ++s.disk;
  set_state(kWaiting);
  restore_draw();
}

std::string target_of(const std::string& name) {
  std::string target = archive_folder() + name.substr(0, name.find('.'));
  if (!archive_suffix().empty()) target += "." + archive_suffix();
  return target;
}

// Names the entry `source` and the new name `target` it is about to take in
// the record; false when the record could not be written and the diskette
// has been stopped, the entry not moved.
bool record_moving(const std::string& source, const std::string& target) {
  g_done.moving = s.listing.data.name;
  g_done.target = target;
  const int e = write_done_record();
  if (e == 0) return true;
  g_done.moving.clear();
  stop_disk_unwritten(source, e, kDoneRecord);
  return false;
}

// Each returns false when the archive refused the file and the diskette
// has been stopped.
bool overwrite(const std::string& source, const std::string& target) {
  const int r = move_into_archive(source, target, true);
  if (r == 0) return true;
  if (archive_refused(r)) {
    stop_disk_unwritten(source, r);
    return false;
  }
  (void)platform::file_delete(source);
  set_message(("Error overwriting file, skipping:\n" + source).c_str());
  log_append("Error overwriting file, skipping: '" + source + "': " + platform::error_text(r));
  s.left_out.emplace_back(s.listing.data.name, "Not overwritten");
  redraw_message();
  return true;
}

bool append(const std::string& source) {
  ++s.next_number;
  std::string target = archive_folder() + std::to_string(s.next_number);
  if (!archive_suffix().empty()) target += "." + archive_suffix();
  if (!platform::file_facts(target) && !record_moving(source, target)) {
    --s.next_number;
    return false;
  }
  const int r = move_into_archive(source, target, false);
  if (r == 0) return true;
  if (archive_refused(r)) {
    --s.next_number;  // not given out: the next run appends under it
    stop_disk_unwritten(source, r);
    return false;
  }
  (void)platform::file_delete(source);
  set_message(("Error appending file, skipping:\n" + source).c_str());
  log_append("Error appending file, skipping: '" + source + "': " + platform::error_text(r));
  s.left_out.emplace_back(s.listing.data.name, "Not appended");
  redraw_message();
  return true;
}

void step_move() {
  if (!s.listed) return end_of_disk();
  if (!s.database_deleted) {
    delete_database();
    s.database_deleted = true;
    reindex_notice();
  }
  const std::string source = kTempFolder + s.listing.data.name;
  const std::string target = target_of(s.listing.data.name);
  // Only a file of that name already there is a conflict; any other
  // failure is the archive refusing to be written.
  if (s.action != kOverwrite && !platform::file_facts(target) && !record_moving(source, target)) return;
  const int moved = s.action == kOverwrite ? 0 : move_into_archive(source, target, false);
  if (moved != 0 && moved != -EEXIST) return stop_disk_unwritten(source, moved);
  bool going = true;
  switch (s.action) {
    case kOverwrite: going = overwrite(source, target); break;
    case kAppend:
      if (moved != 0) going = append(source);
      break;
    case kSkip:
      (void)platform::file_delete(source);  // moved, or skipped: the archive keeps its own
      break;
    default:
      if (moved == 0) break;
      switch (conflict_prompt(target)) {
        case kAsk:
          zip_close();
          close_listing();
          s.phase = kExtracting;
          enable_start();
          set_state(kWaiting);
          set_message("Disk Cancelled.\nInsert disk and press 'Continue'.");
          restore_draw();
          return;
        case kOverwrite: going = overwrite(source, target); break;
        case kAppend: going = append(source); break;
        default: (void)platform::file_delete(source); break;
      }
      if (going) restore_draw();
  }
  if (!going) return;
  g_done.moving.clear();
  g_done.names[g_done.file].insert(s.listing.data.name);
  // The entry about to go in under a new name stays named until this
  // is written: the next start finds whether it went in.
  if (const int e = write_done_record(); e != 0)
    log_append(platform::cause_text(kDoneRecord, e) + ", '" + s.listing.data.name + "' not recorded as restored");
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
        log_append("Extract Error: " + platform::cause_text(kTempFolder, s.temp_error));
        set_message(folder_refused_text(kTempFolder, s.temp_error).c_str());
        s.temp_error = 0;
      } else if (!s.stopped_why.empty()) {
        // The file is damaged or foreign: its entry, or its directory, is
        // named with what is wrong with it.
        const std::string at = s.stopped_at.empty() ? std::string() : ": " + s.stopped_at;
        log_append("Extract Error: " + s.file + at + ": " + s.stopped_why);
        set_message(failure_text(s.stopped_at.empty() ? s.file : s.stopped_at, s.stopped_why,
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
    case kMoving:
      s.phase = kExtracting;
      zip_close();
      close_listing();
      enable_start();
      set_state(kWaiting);
      set_message("Disk Cancelled.\nInsert disk and press 'Continue'.");
      break;
    case kWaiting:
      if (s.set_done) drop_done_record();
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
  drop_done_record();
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
  read_done_record();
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
