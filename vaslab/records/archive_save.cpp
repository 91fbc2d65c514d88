#include "vaslab/records/archive_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/digest.h"
#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/records/archive_db.h"
#include "vaslab/records/temp_studies.h"

namespace vaslab {
namespace {

void (*g_save_hook)(int) = nullptr;

void step_done(int step) {
  if (g_save_hook) g_save_hook(step);
}

// The Linux path of `name` under an archive folder setting (a Windows path
// that the name follows, as the counter's "0" does).  Names only this
// program writes, always spelt as here, are not looked up in every letter
// case, which reads the whole folder.
std::string linux_in(const std::string& folder, const char* name, bool create) {
  const bool is_folder = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  if (!create) return is_folder ? platform::map_path(folder) + name : platform::map_path(folder + name);
  return is_folder ? platform::map_path_create_dirs(folder) + name : platform::map_path_create_dirs(folder + name);
}
std::string parent_of(const std::string& linux_path) { return linux_path.substr(0, linux_path.rfind('/')); }

// While a failed save is being taken back, why that fails too is kept
// here: the save's noted cause stays its own failure's.
std::string* g_take_back_cause = nullptr;

// Notes why a step failed, for the message the screen shows: the folder or
// file as the operator knows it and the system's error.
int failed(int result, const std::string& where, int error) {
  if (!g_take_back_cause)
    platform::note_failure_cause(where, error ? error : EIO);
  else if (g_take_back_cause->empty())
    *g_take_back_cause = platform::cause_text(where, error ? error : EIO);
  return result;
}

int write_counter(const std::string& folder, const std::string& text) {
  if (const int e = platform::write_file_atomic(platform::map_path(folder + "0"), text.data(), text.size(), 0600))
    return failed(kSaveCounterFailed, folder + "0", e);
  return kSaveDone;
}

// Writes one archive copy of `data` as `name` in an archive folder and sets
// the folder's counter to `number`, durable before this returns.  kSaveDone
// or the failure.  `first`: Archive Path 1's copy (the test hook's steps).
int write_archive_copy(const std::string& folder, const std::string& name, int number,
                       const std::vector<std::uint8_t>& data, bool first) {
  // A fresh name each time: what a killed save left is the start-up sweep's
  // (it carries our mark), and nothing found in the folder is removed here.
  std::string temp;
  const int fd = platform::create_temporary_file(linux_in(folder, kSaveTemporaryStem, true), 0600, temp);
  if (fd < 0) return failed(kSaveWriteFailed, folder, -fd);
  int err = 0;
  for (std::size_t at = 0; !err && at < data.size(); at += kPageHeaderBytes)
    err = platform::write_all(fd, data.data() + at, std::min(kPageHeaderBytes, data.size() - at));
  if (!err) err = platform::sync_file(fd);
  if (const int e = platform::close_file(fd); e != 0 && !err) err = e;
  step_done(first ? kStepCopyWritten : kStepSecondWritten);
  if (err) {
    ::unlink(temp.c_str());
    return failed(kSaveWriteFailed, folder, err);
  }
  // map_path finds a name existing in any letter case: such a name is taken.
  const std::string target = platform::map_path(folder + name);
  const int e = platform::path_exists(target) ? EEXIST : rename_no_replace(temp, target) ? 0 : errno;
  if (e) {
    ::unlink(temp.c_str());
    return failed(e == EEXIST ? kSaveNameTaken : kSaveWriteFailed, e == EEXIST ? folder + name : folder, e);
  }
  if (!fsync_folder(parent_of(temp))) return failed(kSaveWriteFailed, folder, errno);
  step_done(first ? kStepNumbered : kStepSecondNumbered);
  if (const int r = write_counter(folder, std::to_string(number)); r != kSaveDone) return r;
  step_done(first ? kStepCounted : kStepSecondCounted);
  return kSaveDone;
}

// Writes record `number`; a missing database is not an error (a reindex
// builds it), any other failure is.
int write_db_record(int number, const std::uint8_t* bytes) {
  const int fd = platform::open_file(platform::map_path(kArchiveDbPath), O_RDWR);
  if (fd < 0) return fd == -ENOENT ? kSaveDone : failed(kSaveRecordFailed, kArchiveDbPath, -fd);
  const off_t at = static_cast<off_t>(number) * static_cast<off_t>(kDbRecordBytes);
  int err = ::lseek(fd, at, SEEK_SET) == at ? 0 : -errno;
  if (!err) err = platform::write_all(fd, bytes, kDbRecordBytes);
  if (!err) err = platform::sync_file(fd);
  if (const int e = platform::close_file(fd); e != 0 && !err) err = e;
  return err ? failed(kSaveRecordFailed, kArchiveDbPath, err) : kSaveDone;
}

// --- The save's journal --------------------------------------------------
//
// Before a save's copy may take its number, its journal names the temporary
// study with the length and SHA-256 of its bytes, the folder, number and
// record of the copy; once the copy and the record are in place it says so
// and names the second copy's folder and number.  Whatever cuts the save
// off, the next save or the next start settles exactly that entry, so that
// no later save, whatever its study's bytes or order, can be taken for this
// one:
//  - not yet recorded: when the copy has its number (the file there has the
//    study's bytes) the record is written and the save finished, else what
//    the save did is taken back (its counter) and the study stays to be saved;
//  - recorded: the second copy, when one is due and not there, is made from
//    the temporary study (or the first copy) and the study is deleted.
// The journals lie in the program's own folder beside the database, one file
// for each save ("~SAVE1.JNL", "~SAVE2.JNL", ...), never in an archive folder:
// where they are found does not change when the operator points Archive Path
// 1 elsewhere and back, or copies the archive to another folder, and a
// compression or reindex of the archive meets no journal of its own.  An
// entry is settled by what it recorded, whatever the settings say now: the
// copies are where it names them (its record is written only while the
// database indexes that folder, Archive Path 1), also when Archive Path 2 has
// been turned off or pointed elsewhere since, so that the study is never
// taken for unsaved and archived again.  An archive copied elsewhere and
// its old folder then removed holds the copy under Archive Path 1 now: a
// copy with the study's bytes under the recorded name there is the entry's.
// Settling trusts only its own records.  An entry that is not whole, names
// anything but a study of the data directory, numbered files of drive's
// folders other than a data directory, or finds under its number a file with
// other bytes than the study's (put there by another program), is set aside:
// kept under another name, noted, never acted on, the study left where it
// is.  A study is copied from or deleted only while it has the entry's bytes.
// A pending entry that cannot be settled (a refused database, a read-only
// folder) stays, to be settled by the next save or start; it holds back the
// save of its own study only, whose answer then says what is on disk.
// (Journals written before they had their own folder lay beside Archive Path
// 1's counter as "~SAVING.JNL": one found there is taken over once.)
struct SaveJournal {
  std::string path;  // its file (Linux path); empty until written
  int phase = 1;  // 1: copying; 2: the copy and its record are in place
  std::string study;  // the temporary study's file name in the data directory
  platform::ContentDigest content;  // of the study's bytes, which its copies have
  std::string folder, name;  // Archive Path 1 when saved, and the copy's name there
  int number = 0;
  std::optional<std::string> counter_before;  // the counter file as it was
  std::uint8_t record[kDbRecordBytes] = {};
  std::string second_folder, second_name;  // the second copy, from phase 2
  int second_number = 0;
  // The data directory the study was saved from (empty in journals written
  // before it was kept): settled without it, the study would stay there
  // unsaved, to be archived again once it is back.
  std::string data;
};

// A pending journal's name: "~SAVE", its slot number and ".JNL".  0 for any
// other name.
int journal_slot(std::string_view name) {
  constexpr std::string_view kStem = "~SAVE", kEnd = ".JNL";
  if (name.size() <= kStem.size() + kEnd.size() || !platform::same_name(name.substr(0, kStem.size()), kStem) ||
      !platform::same_name(name.substr(name.size() - kEnd.size()), kEnd))
    return 0;
  const std::string_view digits = name.substr(kStem.size(), name.size() - kStem.size() - kEnd.size());
  if (digits.size() > 3 || digits[0] == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return 0;
  return std::atoi(std::string(digits).c_str());
}
std::string slot_name(int slot) { return "~SAVE" + std::to_string(slot) + ".JNL"; }
constexpr int kMaxJournals = 999;

// The pending journals (Linux paths), in the order of their slots.
std::vector<std::string> pending_journals() {
  std::vector<std::pair<int, std::string>> found;
  for (const auto& f : platform::list_files(std::string(kSaveJournalFolder) + "~SAVE*.JNL"))
    if (const int slot = journal_slot(f.name); slot && !(f.attributes & platform::kAttrDirectory))
      found.emplace_back(slot, linux_in(kSaveJournalFolder, f.name.c_str(), false));
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [slot, path] : found) paths.push_back(std::move(path));
  return paths;
}

// The lines of a journal, in this order, each "key=value" and its line end;
// the second copy's three only in phase 2, and only when one is due.  The
// last line is the end mark: a journal is whole only with it.  (Journals
// written before the mark was added end with their last field.)
constexpr const char* kJournalKeys[] = {"phase",  "study",   "size",   "sha256",        "folder",      "name",
                                        "number", "counter", "record", "second_folder", "second_name", "second_number"};
constexpr std::size_t kFirstSecondKey = 9;
// The data directory comes first: a journal that begins with it is of a
// version with the end mark, and whole only with it (cut after its last
// field, it would pass for one written before the mark).
constexpr std::string_view kJournalDataKey = "data";
constexpr std::string_view kJournalEnd = "end";

// The bytes that platform::hex_text() wrote as `s`.
std::optional<std::string> from_hex(const std::string& s) {
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  if (s.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// A decimal number of at most `max` written as to_string() writes it; -1
// for anything else.
long long decimal(const std::string& s, long long max) {
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0') ||
      !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return -1;
  const unsigned long long n = std::strtoull(s.c_str(), nullptr, 10);
  return n <= static_cast<unsigned long long>(max) ? static_cast<long long>(n) : -1;
}

std::string journal_text(const SaveJournal& j) {
  std::vector<std::string> values = {
      std::to_string(j.phase),  j.study, std::to_string(j.content.size), j.content.sha256, j.folder, j.name,
      std::to_string(j.number),
      j.counter_before ? platform::hex_text(j.counter_before->data(), j.counter_before->size()) : "-",
      platform::hex_text(j.record, sizeof j.record)};
  if (j.phase == 2 && !j.second_folder.empty())
    values.insert(values.end(), {j.second_folder, j.second_name, std::to_string(j.second_number)});
  std::string text;
  if (!j.data.empty()) {
    if (j.data.find_first_of("\r\n") != std::string::npos) return {};
    text += std::string(kJournalDataKey) + "=" + j.data + "\n";
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // One field a line: a line end inside one would make another entry of it.
    if (values[i].find_first_of("\r\n") != std::string::npos) return {};
    text += std::string(kJournalKeys[i]) + "=" + values[i] + "\n";
  }
  return text + std::string(kJournalEnd) + "\n";
}

// Writes a journal's text whole under `path`, or, when that is empty, under
// the first free slot's name, which goes to `path`; durable in its folder
// before this returns, so before the copy's name can be.
int put_journal(std::string& path, const std::string& text) {
  const std::string folder = linux_in(kSaveJournalFolder, "", true);
  for (int slot = 1; path.empty() && slot <= kMaxJournals; ++slot)
    if (!platform::path_exists(folder + slot_name(slot))) path = folder + slot_name(slot);
  if (path.empty()) return failed(kSaveJournalFailed, kSaveJournalFolder, EEXIST);
  const std::string win = kSaveJournalFolder + path.substr(path.rfind('/') + 1);
  if (const int e = platform::write_file_atomic(path, text.data(), text.size(), 0600))
    return failed(kSaveJournalFailed, win, e);
  if (!fsync_folder(parent_of(path))) return failed(kSaveJournalFailed, win, errno);
  return kSaveDone;
}

int write_journal(SaveJournal& j) {
  const std::string text = journal_text(j);
  if (text.empty()) return failed(kSaveJournalFailed, j.folder, EINVAL);
  if (const int r = put_journal(j.path, text); r != kSaveDone) return r;
  step_done(j.phase == 1 ? kStepJournalled : kStepJournalRecorded);
  return kSaveDone;
}

// The entry a journal's text holds, when it proves itself whole: its lines
// in their order (the data directory first, when there), every one ended,
// and the end mark last.  A journal of
// before the mark is whole when it ends with the last field of its phase: a
// recorded entry without a second copy cannot show that nothing of it was
// cut, and is not taken.  (A journal is written whole or not at all: one
// that is not is damaged, or not ours.)
std::optional<SaveJournal> parse_journal(const std::string& text) {
  std::vector<std::string> values;
  std::optional<std::string> data;
  bool ended = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || ended) return std::nullopt;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == kJournalEnd) {
      ended = true;
      continue;
    }
    if (end == line.size() && line.compare(0, kJournalDataKey.size() + 1, std::string(kJournalDataKey) + "=") == 0) {
      data = line.substr(kJournalDataKey.size() + 1);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (values.size() == std::size(kJournalKeys) || eq == std::string::npos ||
        line.compare(0, eq, kJournalKeys[values.size()]) != 0)
      return std::nullopt;
    values.push_back(line.substr(eq + 1));
  }
  const bool second = values.size() == std::size(kJournalKeys);
  if (values.size() != kFirstSecondKey && !second) return std::nullopt;
  SaveJournal j;
  j.phase = static_cast<int>(decimal(values[0], 2));
  if (j.phase < 1 || (j.phase == 1 && second) || (!ended && j.phase == 2 && !second)) return std::nullopt;
  if (data && (!ended || data->empty())) return std::nullopt;
  j.data = data.value_or("");
  j.study = values[1];
  const long long size = decimal(values[2], std::numeric_limits<long long>::max());
  j.content = {static_cast<std::uint64_t>(size), values[3]};
  j.folder = values[4];
  j.name = values[5];
  j.number = static_cast<int>(decimal(values[6], kMaxArchiveNumber));
  if (values[7] != "-") j.counter_before = from_hex(values[7]);
  const auto record = from_hex(values[8]);
  if (size < static_cast<long long>(kPageHeaderBytes) || !platform::is_sha256_text(j.content.sha256) ||
      j.number < 1 || (values[7] != "-" && (!j.counter_before || j.counter_before->size() > kArchiveCounterBytes)) ||
      !record || record->size() != kDbRecordBytes)
    return std::nullopt;
  std::memcpy(j.record, record->data(), kDbRecordBytes);
  if (second) {
    j.second_folder = values[9];
    j.second_name = values[10];
    j.second_number = static_cast<int>(decimal(values[11], kMaxArchiveNumber));
    if (j.second_folder.empty() || j.second_number < 1) return std::nullopt;
  }
  return j;
}

// A temporary study's name as the data directory's studies have it: the
// exam id (1 to 999, without leading zeros) and ".PDF".  Nothing else names
// the study that a delete by exam id removes.
bool is_study_file_name(const std::string& name) {
  const std::size_t dot = name.find('.');
  return dot >= 1 && dot <= 3 && name[0] != '0' &&
         std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](unsigned char c) { return std::isdigit(c) != 0; }) &&
         platform::same_name(name.substr(dot), ".PDF");
}

// Whether `name` is an archive file name of `number` as a folder's setting
// makes it: the number, then nothing or "." and an extension.
bool is_number_name(const std::string& name, int number) {
  const std::string n = std::to_string(number);
  if (name.compare(0, n.size(), n) != 0) return false;
  if (name.size() == n.size()) return true;
  const std::string ext = name.substr(n.size() + 1);
  return name[n.size()] == '.' && ext.size() < sizeof HardwareSettings::archive_ext_1 && platform::is_plain_name(ext) &&
         ext.find('.') == std::string::npos;
}

// A folder as an archive folder setting names one: a drive letter, ":" and
// plain names ("D:\", "C:\BACKUP\"), nothing that leads elsewhere.
bool is_drive_folder(const std::string& folder) {
  if (folder.size() < 3 || !std::isalpha(static_cast<unsigned char>(folder[0])) || folder[1] != ':' ||
      (folder[2] != '\\' && folder[2] != '/'))
    return false;
  for (std::size_t at = 3; at < folder.size();) {
    const std::size_t end = std::min(folder.find_first_of("\\/", at), folder.size());
    if (!platform::is_plain_name(std::string_view(folder).substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

// Whether two folders (Windows paths) are one folder on disk; false when
// either is not there.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(platform::map_path(a).c_str(), &sa) == 0 && ::stat(platform::map_path(b).c_str(), &sb) == 0 &&
         S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The folders that hold temporary studies: the data directory of today and
// either of the two it is at a start (the USB drive's when it is there).
std::vector<std::string> data_directories() {
  return {hardware_settings().data_directory, "C:\\DATA\\", "D:\\ZUDIDUDA\\"};
}

// Whether a folder holds temporary studies.  A study there under an archive
// number's name would be taken for its own copy.
bool is_data_directory(const std::string& folder) {
  for (const std::string& data : data_directories())
    if (same_folder(folder, data)) return true;
  return false;
}

// Why an entry names something other than what a save of this program
// writes: a study of the data directory, its number's file in a drive's
// folder (Archive Path 1 when it was written), the second copy's in another
// drive's folder, never a folder of temporary studies.  nullptr when it
// names only those.  The settings of today are not asked for the folders:
// they may have changed since.
const char* foreign_names(const SaveJournal& j) {
  if (!is_study_file_name(j.study)) return "names no study of the data directory";
  // By name: the USB drive's may not be there now.
  const auto data = data_directories();
  if (!j.data.empty() &&
      std::none_of(data.begin(), data.end(), [&](const std::string& d) { return platform::same_name(d, j.data); }))
    return "names no data directory of the workstation's";
  if (!is_drive_folder(j.folder) || is_data_directory(j.folder)) return "names no archive folder for its copy";
  if (!is_number_name(j.name, j.number)) return "names another file than its number's";
  if (!j.second_folder.empty() && (!is_drive_folder(j.second_folder) || is_data_directory(j.second_folder) ||
                                   !is_number_name(j.second_name, j.second_number)))
    return "names another second copy than its number's in a drive's folder";
  return nullptr;
}

// Puts a journal (Linux path) aside in its folder as "~SAVING1.JNL",
// "~SAVING2.JNL", ... (the first free name): kept for whoever looks into it,
// noted, never acted on, and out of the saves' way.  kSaveDone, else the
// failure (`win_folder` names its folder; the journal then stays where it
// is, and every save says why).
int set_aside(const std::string& path, const std::string& win_folder, const std::string& why) {
  const std::string dir = parent_of(path);
  const std::string name = path.substr(dir.size() + 1);
  for (int n = 1; n <= kMaxJournals; ++n) {
    const std::string aside = "~SAVING" + std::to_string(n) + ".JNL";
    if (rename_no_replace(path, dir + "/" + aside)) {
      (void)fsync_folder(dir);  // lost, the journal is looked at and set aside again
      platform::debug_printf("archive: %s %s; set aside as %s, nothing done\n", name.c_str(), why.c_str(),
                             aside.c_str());
      return kSaveDone;
    }
    if (errno != EEXIST) return failed(kSaveJournalFailed, win_folder, errno);
  }
  return failed(kSaveJournalFailed, win_folder, EEXIST);
}

// The entry of the journal at `path` goes to `pending` (left empty when the
// journal was set aside).  kSaveDone, or the failure to set it aside.
int read_journal(const std::string& path, std::optional<SaveJournal>& pending) {
  pending.reset();
  const auto bytes = platform::read_file(path, 4096);
  auto j = parse_journal(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
  if (!j) return set_aside(path, kSaveJournalFolder, "is not a whole save journal");
  if (const char* why = foreign_names(*j)) return set_aside(path, kSaveJournalFolder, why);
  j->path = path;
  pending = std::move(j);
  return kSaveDone;
}

// A journal left beside Archive Path 1's counter by a save of before the
// journals had their own folder is taken over: whole and naming the folder
// it lies in, as it then had to, it goes to a slot of its own (unless one
// already holds it: a take-over cut off), then from the archive folder;
// else it is set aside there.
int take_over_old_journal() {
  const auto archive = archive_folder_to_write(1);
  if (!archive) return kSaveSettingsUnread;
  const std::string& folder = *archive;
  if (!is_drive_folder(folder)) return kSaveDone;
  const std::string old = linux_in(folder, kOldSaveJournal, false);
  if (!platform::path_exists(old)) return kSaveDone;
  const auto bytes = platform::read_file(old, 4096);
  const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  const auto j = parse_journal(text);
  if (!j) return set_aside(old, folder, "is not a whole save journal");
  if (!same_folder(j->folder, folder)) return set_aside(old, folder, "names another folder than the one it lies in");
  bool held = false;
  for (const auto& path : pending_journals()) {
    const auto have = platform::read_file(path, 4096);
    held = held || (have && std::string(have->begin(), have->end()) == text);
  }
  std::string path;
  if (!held)
    if (const int r = put_journal(path, text); r != kSaveDone) return r;
  if (::unlink(old.c_str()) != 0 && errno != ENOENT) return failed(kSaveJournalFailed, folder, errno);
  (void)fsync_folder(parent_of(old));  // lost, it is found held and goes again
  platform::debug_printf("archive: %s of %s taken over%s%s\n", kOldSaveJournal, folder.c_str(),
                         path.empty() ? "" : " as ", path.empty() ? "" : path.substr(path.rfind('/') + 1).c_str());
  return kSaveDone;
}

int remove_journal(const SaveJournal& j) {
  if (j.path.empty()) return kSaveDone;
  if (::unlink(j.path.c_str()) != 0 && errno != ENOENT)
    return failed(kSaveJournalFailed, kSaveJournalFolder + j.path.substr(j.path.rfind('/') + 1), errno);
  (void)fsync_folder(parent_of(j.path));  // lost, the entry is settled again: nothing is done twice
  return kSaveDone;
}

// The bytes of a file when it is a regular file holding the entry's study
// byte for byte; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> entry_bytes(const std::string& linux_path, const SaveJournal& j) {
  struct stat st;
  if (::lstat(linux_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != j.content.size)
    return std::nullopt;
  auto bytes = platform::read_file(linux_path);
  if (!bytes || platform::content_digest(bytes->data(), bytes->size()) != j.content) return std::nullopt;
  return bytes;
}

// The temporary study, while it is the entry's: a study given its name
// since (a start that could not settle the save purges the temporary
// studies, a data directory on the USB drive is another folder) stays, to
// be saved as itself.
std::optional<std::vector<std::uint8_t>> entry_study(const SaveJournal& j) {
  const std::string path = platform::map_path(std::string(hardware_settings().data_directory) + j.study);
  auto bytes = entry_bytes(path, j);
  if (!bytes && platform::path_exists(path))
    platform::debug_printf("archive: %s is not the study of the save to %s; it stays\n", j.study.c_str(),
                           j.name.c_str());
  return bytes;
}

// The data directory other than today's that holds the entry's study, byte
// for byte; empty when none does.  The start settles before it turns to the
// USB drive's data directory: a study saved from there is not in today's.
std::string data_directory_holding_study(const SaveJournal& j) {
  const std::string today = hardware_settings().data_directory;
  for (const std::string& data : data_directories())
    if (!same_folder(data, today) && entry_bytes(platform::map_path(data + j.study), j)) return data;
  return {};
}

// Whether the file at `linux_path` is the copy this entry made: a regular
// file with the study's bytes.  (The number was free when the entry was
// written; only a hand from outside puts another file under it.)
enum class Copy { kAbsent, kOurs, kForeign };
Copy copy_state(const std::string& linux_path, const SaveJournal& j) {
  if (!platform::path_exists(linux_path)) return Copy::kAbsent;
  return entry_bytes(linux_path, j) ? Copy::kOurs : Copy::kForeign;
}

// Whether the entry's record is the record of the study its copy holds:
// in use, summed right, and with the name, ID and date of the copy's header.
bool record_describes_copy(const SaveJournal& j, const std::string& copy) {
  std::uint8_t head[kArchiveHeaderBytes];
  if (!platform::read_file_at(copy, 0, head, sizeof head)) return false;
  ArchiveDbRecord r;
  decode_db_record(j.record, r);
  const HeaderFields h = archive_header_fields(head);
  return (r.flags & 1) && check_db_record(r) && std::memcmp(r.name, h.name, sizeof r.name) == 0 &&
         std::memcmp(r.id, h.id, sizeof r.id) == 0 && std::memcmp(r.date, h.date, sizeof r.date) == 0;
}

// Whether record `number` of the database holds these bytes; a missing
// database counts as holding them (it gets no records until a reindex).
bool record_is(int number, const std::uint8_t* bytes) {
  const int fd = platform::open_regular_file(platform::map_path(kArchiveDbPath));
  if (fd < 0) return fd == -ENOENT;
  std::uint8_t have[kDbRecordBytes];
  const bool same = platform::read_at(fd, static_cast<std::uint64_t>(number) * kDbRecordBytes, have, sizeof have) ==
                        sizeof have &&
                    std::memcmp(have, bytes, sizeof have) == 0;
  ::close(fd);
  return same;
}

// Takes back a save that did not get as far as its record: its copy (when
// it is there and this study's) and its counter, then the entry.
int take_back(const SaveJournal& j) {
  const std::string copy = platform::map_path(j.folder + j.name);
  bool changed = false;
  if (copy_state(copy, j) == Copy::kOurs) {
    if (const int e = platform::file_delete(j.folder + j.name)) return failed(kSaveWriteFailed, j.folder, e);
    changed = true;
    step_done(kStepCopyRemoved);
  }
  if (!platform::path_exists(copy) && archive_counter_value(j.folder) == j.number) {
    if (!j.counter_before) {
      if (const int e = platform::file_delete(j.folder + "0"); e && e != -ENOENT)
        return failed(kSaveCounterFailed, j.folder + "0", e);
    } else if (const int r = write_counter(j.folder, *j.counter_before); r != kSaveDone) {
      return r;
    }
    changed = true;
    step_done(kStepCounterRestored);
  }
  // Taken back for good before the entry that says what to take back goes.
  if (changed && !fsync_folder(parent_of(copy))) return failed(kSaveWriteFailed, j.folder, errno);
  const int r = remove_journal(j);
  if (r == kSaveDone) step_done(kStepTakenBack);
  return r;
}

// Takes back a save whose copy and record were in place when its second
// copy could not be made, so that it leaves the archive as it was: the
// second copy when it got its number, then the entry goes back to saying
// that the save is copying (settled now, it would finish the save, the
// record written again), the record is cleared, and the rest goes as
// above.
int take_back_recorded(SaveJournal& j) {
  if (!j.second_folder.empty()) {
    const std::string second = platform::map_path(j.second_folder + j.second_name);
    if (copy_state(second, j) == Copy::kOurs) {
      if (const int e = platform::file_delete(j.second_folder + j.second_name))
        return failed(kSaveWriteFailed, j.second_folder, e);
      if (!fsync_folder(parent_of(second))) return failed(kSaveWriteFailed, j.second_folder, errno);
    }
  }
  j.phase = 1;
  j.second_folder.clear();
  j.second_name.clear();
  j.second_number = 0;
  if (const int r = write_journal(j); r != kSaveDone) return r;
  if (record_is(j.number, j.record)) {
    const std::uint8_t zeros[kDbRecordBytes] = {};
    if (const int r = write_db_record(j.number, zeros); r != kSaveDone) return r;
    step_done(kStepRecordCleared);
  }
  return take_back(j);
}

// The answer of the last save that left its study archived with something
// undone (kSaveNotTakenBack, kSaveUnfinished, kSaveDeleteFailed).
std::string g_archived_answer;

// Takes back a save that failed with `result` (`recorded`: its copy and
// record were in place).  When that fails too and leaves the copy under its
// number, the save is not "not saved": its journal stays, and the next save
// or start finishes it as settle() does any copy that has its number.  The
// answer then names both failures and says so (kSaveNotTakenBack).  A copy
// that went is not saved, whatever else stays (the counter, the journal):
// the next settle takes that back.
int take_back_failed(int result, SaveJournal& j, bool recorded) {
  std::string cause;
  g_take_back_cause = &cause;
  const int r = recorded ? take_back_recorded(j) : take_back(j);
  g_take_back_cause = nullptr;
  if (r == kSaveDone) return result;
  platform::debug_printf("archive: the failed save of %s is not taken back: %s\n", j.study.c_str(), cause.c_str());
  if (copy_state(platform::map_path(j.folder + j.name), j) != Copy::kOurs) return result;
  const std::string first = platform::take_failure_cause();
  g_archived_answer = "archived as " + j.folder + j.name + ", save unfinished: " + archive_save_message(result) +
                      (first.empty() ? "" : " " + first + ".") + " Not taken back: " + cause +
                      ". The next save or start finishes it.";
  return kSaveNotTakenBack;
}

// The answer to a save of the study of entry `j`, which failed with
// `result` (its cause noted) and stays pending: when its copy has its number
// the study is archived, and the answer says so and what is left undone;
// otherwise it is not saved, for the noted cause.
int answer_pending(int result, const SaveJournal& j) {
  if (copy_state(platform::map_path(j.folder + j.name), j) != Copy::kOurs) return result;
  const std::string cause = platform::take_failure_cause();
  const std::string where = j.folder + j.name;
  if (result == kSaveDeleteFailed) {
    g_archived_answer = "archived as " + where + ", but the temporary study could not be deleted" +
                        (cause.empty() ? "" : ": " + cause) + ".";
    return kSaveDeleteFailed;
  }
  g_archived_answer = "archived as " + where + ", save unfinished: " + archive_save_message(result) +
                      (cause.empty() ? "" : " " + cause + ".") + " The next save or start finishes it.";
  return kSaveUnfinished;
}

// The archive folder that has no number left, for the message: either
// archive may be the full one.
std::string g_full_folder;
int archive_full(const std::string& folder) {
  g_full_folder = folder;
  return kSaveArchiveFull;
}

// No number left: the archive is full when its folder holds the last one;
// a counter at the last number over a folder whose files end lower is out
// of step with it (a counter file brought from elsewhere).
int no_number_left(int path) {
  const std::string folder = archive_folder_to_read(path);
  return largest_archive_number(folder) < kMaxArchiveNumber ? kSaveCounterOutOfStep : archive_full(folder);
}

// Finishes a save whose copy and record are in place: the second copy when
// one is due, then the temporary study goes (`study`: its bytes while it is
// the entry's), then the entry.
int finish_save(SaveJournal& j, const std::optional<std::vector<std::uint8_t>>& study) {
  const auto second = j.phase == 1 ? archive_folder_to_write(2) : std::optional<std::string>("");
  if (!second) return kSaveSettingsUnread;
  if (j.phase == 1 && !second->empty()) {
    // Due now: the folder is set.  From here the entry says where it goes.
    const int last2 = last_archive_number(2);
    if (last2 + 1 > kMaxArchiveNumber) return archive_full(*second);
    j.second_folder = *second;
    j.second_number = last2 + 1;
    j.second_name = archive_file_name(2, j.second_number);
  }
  if (j.phase == 1) {
    j.phase = 2;
    if (const int r = write_journal(j); r != kSaveDone) return r;
  }
  if (!j.second_folder.empty()) {
    // The second copy is made from the study, or, once the study is gone,
    // from the first copy.
    auto source = study;
    if (!source) source = entry_bytes(platform::map_path(j.folder + j.name), j);
    const Copy second = copy_state(platform::map_path(j.second_folder + j.second_name), j);
    if (second != Copy::kOurs && !source) {
      platform::debug_printf("archive: no bytes left for the second copy of %s\n", j.study.c_str());
    } else if (second != Copy::kOurs) {
      if (second == Copy::kForeign) {
        // Taken from outside since: the copy takes that folder's next
        // number, with the extension it was to have.
        const std::size_t dot = j.second_name.find('.');
        const std::string ext = dot == std::string::npos ? "" : j.second_name.substr(dot + 1);
        const int last2 = last_number_in_folder(j.second_folder, ext);
        if (last2 + 1 > kMaxArchiveNumber) return archive_full(j.second_folder);
        j.second_number = last2 + 1;
        j.second_name = numbered_file_name(j.second_number, ext);
        if (const int r = write_journal(j); r != kSaveDone) return r;
      }
      if (const int r = write_archive_copy(j.second_folder, j.second_name, j.second_number, *source, false);
          r != kSaveDone)
        return r;
    }
  }
  if (study && !delete_temp_study(j.study.c_str()))
    return failed(kSaveDeleteFailed, std::string(hardware_settings().data_directory) + j.study, errno);
  step_done(kStepStudyDeleted);
  if (const int r = remove_journal(j); r != kSaveDone)
    platform::debug_printf("archive: the finished save of %s stays journalled\n", j.study.c_str());
  step_done(kStepDone);
  return kSaveDone;
}

// Sets an entry aside (noted with why), in the journals' folder.
int set_entry_aside(const SaveJournal& j, const std::string& why) { return set_aside(j.path, kSaveJournalFolder, why); }

// The studies whose cut-off saves the settling of other saves finished in
// this run, their temporary studies deleted: saving one of them again (the
// next study of an "Arc. All" list) finds its archive copy, not a study
// that is gone.
struct FinishedElsewhere {
  std::string study, data, copy;  // the copy's folder and name
  platform::ContentDigest content;
};
std::vector<FinishedElsewhere> g_finished_elsewhere;

int finish_settled(SaveJournal& j, const std::optional<std::vector<std::uint8_t>>& study) {
  const int r = finish_save(j, study);
  if (r == kSaveDone && study)
    g_finished_elsewhere.push_back({j.study, hardware_settings().data_directory, j.folder + j.name, j.content});
  return r;
}


// What the operator does for the first entry that waits for its study's
// data directory (waiting_save_way_out()).
std::string g_way_out;

int settle(SaveJournal& j) {
  std::string copy = platform::map_path(j.folder + j.name);
  Copy state = copy_state(copy, j);
  const auto archive = archive_folder_to_write(1);
  if (!archive) return kSaveSettingsUnread;
  const std::string& folder_1 = *archive;
  if (state == Copy::kAbsent && !same_folder(j.folder, folder_1) && is_drive_folder(folder_1) &&
      copy_state(platform::map_path(folder_1 + j.name), j) == Copy::kOurs) {
    // The archive was copied to Archive Path 1 and its old folder removed:
    // the copy is there, under its number.
    platform::debug_printf("archive: copy %s of %s is not in %s but in Archive Path 1 %s; settled there\n",
                           j.name.c_str(), j.study.c_str(), j.folder.c_str(), folder_1.c_str());
    j.folder = folder_1;
    copy = platform::map_path(j.folder + j.name);
    state = Copy::kOurs;
  }
  switch (state) {
    case Copy::kForeign: return set_entry_aside(j, "finds another file than the study's under " + j.name);
    case Copy::kAbsent:
      // Recorded, the copy was there: it went by another hand since, and
      // the study is then the only one left.
      if (j.phase == 2) return set_entry_aside(j, "finds no copy under its recorded " + j.name);
      return take_back(j);
    case Copy::kOurs: break;
  }
  // The drive of the study's own data directory not there (the USB drive
  // out): finished now, the study would come back with it unsaved, to be
  // archived again.  A drive there without the folder (another USB drive in
  // place of a lost one) holds no such study.
  if (!j.data.empty() && !platform::drive_present(j.data[0])) {
    platform::debug_printf("archive: %s of the save to %s lies in %s, which is not there; it waits\n",
                           j.study.c_str(), j.name.c_str(), j.data.c_str());
    // A reindex refused meanwhile says what to bring back, and what to do
    // when it never comes back.
    platform::note_failure_cause(j.data, ENOENT);
    if (g_way_out.empty())
      g_way_out = "Put that USB drive back in, then reindex again; if it is lost, put another USB drive in: the save "
                  "is then finished without it.";
    return kSaveUnfinished;
  }
  const auto study = entry_study(j);
  // Finished now, the study would stay where it lies, to be archived again:
  // the entry waits for a settle whose data directory that is.
  if (!study)
    if (const std::string elsewhere = data_directory_holding_study(j); !elsewhere.empty()) {
      platform::debug_printf("archive: %s of the save to %s lies in %s, not today's data directory; it waits\n",
                             j.study.c_str(), j.name.c_str(), elsewhere.c_str());
      if (g_way_out.empty())
        g_way_out = "Its study is in " + elsewhere + ", not in today's data directory: start the workstation again "
                    "with that drive in, then reindex again.";
      return kSaveUnfinished;
    }
  if (j.phase == 2) return finish_settled(j, study);
  if (!record_describes_copy(j, copy)) return set_entry_aside(j, "holds no record of the study in " + j.name);
  platform::debug_printf("archive: copy %s of %s has its number; its save is finished\n", j.name.c_str(),
                         j.study.c_str());
  if (archive_counter_value(j.folder) < j.number)
    if (const int r = write_counter(j.folder, std::to_string(j.number)); r != kSaveDone) return r;
  // The database indexes Archive Path 1 as it is now: its record under the
  // entry's number is this copy's only while the copy is there (its folder,
  // or one the archive was copied to), else another folder's study's.
  if (!same_folder(j.folder, folder_1) && copy_state(platform::map_path(folder_1 + j.name), j) != Copy::kOurs)
    platform::debug_printf("archive: %s is not Archive Path 1 now; the record of %s%s is left to a reindex\n",
                           j.folder.c_str(), j.folder.c_str(), j.name.c_str());
  else if (!record_is(j.number, j.record))
    if (const int r = write_db_record(j.number, j.record); r != kSaveDone) return r;
  return finish_settled(j, study);
}

// Settles every pending save before the save of `study` (its page
// description at `source_path`) begins.  One that cannot be settled stays
// pending and holds back no other study: only the study's own entries (the
// study named, with the entry's bytes), settled last, answer for it.
// `own_finished` tells that one of those finished, the study then deleted.
int settle_before_save(const std::string& study, const std::string& source_path, bool& own_finished) {
  if (const int r = take_over_old_journal(); r != kSaveDone) return r;
  std::vector<SaveJournal> own;
  auto stays = [](const std::string& what) {
    platform::debug_printf("archive: %s stays pending: %s\n", what.c_str(), platform::take_failure_cause().c_str());
  };
  for (const auto& path : pending_journals()) {
    std::optional<SaveJournal> j;
    if (read_journal(path, j) != kSaveDone) {
      stays(path);
      continue;
    }
    if (!j) continue;
    if (j->study == study && entry_bytes(source_path, *j)) {
      own.push_back(std::move(*j));
    } else if (settle(*j) != kSaveDone) {
      stays("the save of " + j->study + " to " + j->folder + j->name);
    }
  }
  for (auto& j : own) {
    if (const int r = settle(j); r != kSaveDone) return answer_pending(r, j);
    own_finished = true;
  }
  return kSaveDone;
}

}  // namespace

void set_archive_save_hook(void (*hook)(int step)) { g_save_hook = hook; }

int settle_interrupted_save() {
  platform::clear_failure_cause();
  // The defaults' folders are not the operator's: Archive Path 2 turned off
  // would finish a save without its second copy, and the database would be
  // taken to index their Archive Path 1.  The entries wait, whole: the
  // take-over below, the first thing here, takes the archive folder for
  // writing, which refuses meanwhile.
  g_way_out.clear();
  if (const int r = take_over_old_journal(); r != kSaveDone) return r;
  int first = kSaveDone;
  for (const auto& path : pending_journals()) {
    std::optional<SaveJournal> j;
    int r = read_journal(path, j);
    if (r == kSaveDone && j) r = settle(*j);
    if (first == kSaveDone) first = r;
  }
  return first;
}

const std::string& waiting_save_way_out() { return g_way_out; }

bool is_save_journal_name(std::string_view name) {
  if (journal_slot(name)) return true;
  constexpr std::string_view kStem = "~SAVING", kEnd = ".JNL";
  if (name.size() < kStem.size() + kEnd.size() || !platform::same_name(name.substr(0, kStem.size()), kStem) ||
      !platform::same_name(name.substr(name.size() - kEnd.size()), kEnd))
    return false;
  const std::string_view set_aside_number = name.substr(kStem.size(), name.size() - kStem.size() - kEnd.size());
  return std::all_of(set_aside_number.begin(), set_aside_number.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

int archive_temp_study(const char* file_name) {
  platform::clear_failure_cause();
  // The archive folders would be the defaults': the study would go where
  // the operator did not choose, its record over one of the operator's.
  const auto archive = archive_folder_to_write(1);
  if (!archive) return kSaveSettingsUnread;
  const std::string name =
      file_name ? std::string(file_name, ::strnlen(file_name, sizeof StudyListRow::file_name - 1)) : "";
  const std::string data_dir = hardware_settings().data_directory;
  const std::string source_path = platform::map_path(data_dir + name);
  bool own_finished = false;
  if (const int r = settle_before_save(name, source_path, own_finished); r != kSaveDone) return r;
  // This study's own save, cut off and now finished, here or by the save
  // of another study since the list was made.
  if (own_finished && !platform::path_exists(source_path)) return kSaveDone;
  const auto finished = std::find_if(g_finished_elsewhere.begin(), g_finished_elsewhere.end(), [&](const auto& f) {
    return f.study == name && platform::same_name(f.data, data_dir);
  });
  if (finished != g_finished_elsewhere.end()) {
    SaveJournal archived;
    archived.content = finished->content;
    const std::string copy = finished->copy;
    g_finished_elsewhere.erase(finished);
    if (!platform::path_exists(source_path) && copy_state(platform::map_path(copy), archived) == Copy::kOurs)
      return kSaveDone;
  }
  const auto source = platform::read_file(source_path);
  // A read error ends the data early: a copy shorter than the study would
  // be archived in its place, and the study itself deleted.
  if (!source || source->size() < kPageHeaderBytes || platform::file_size(source_path) != source->size())
    return failed(kSaveNoSource, data_dir + name, source ? EIO : platform::path_exists(source_path) ? EIO : ENOENT);
  const int n = last_archive_number(1) + 1;
  if (n > kMaxArchiveNumber) return no_number_left(1);

  ArchiveDbRecord record{};
  const HeaderFields h = archive_header_fields(source->data());
  std::memcpy(record.name, h.name, sizeof record.name);
  std::memcpy(record.id, h.id, sizeof record.id);
  std::memcpy(record.date, h.date, sizeof record.date);
  record.flags = 1;
  record.type = static_cast<std::uint8_t>(read_exam_template_number(name.c_str()));
  std::uint16_t sum = 0;
  check_db_record(record, &sum);
  record.checksum = sum;

  SaveJournal j;
  j.study = name;
  j.data = data_dir;
  j.content = platform::content_digest(source->data(), source->size());
  j.folder = *archive;
  j.name = archive_file_name(1, n);
  j.number = n;
  if (const auto counter = platform::read_file(platform::map_path(j.folder + "0"), kArchiveCounterBytes))
    j.counter_before = std::string(counter->begin(), counter->end());
  encode_db_record(record, j.record);
  if (const int r = write_journal(j); r != kSaveDone) return r;
  int r = write_archive_copy(j.folder, j.name, n, *source, true);
  // Refused (the database read-only, say): the copy goes again, so that
  // the failed save leaves the archive as it was.
  if (r == kSaveDone) r = write_db_record(n, j.record);
  if (r != kSaveDone) return take_back_failed(r, j, false);
  step_done(kStepRecorded);
  // Whole or nothing: a second copy that cannot be made (Archive Path 2
  // full or read-only) takes the first copy and its record back, so that
  // "not saved" is what the archive holds and the study, still listed, is
  // saved once when the operator saves it again.
  r = finish_save(j, source);
  // Archived whole but for the temporary study: its entry stays, so that
  // the study, still listed, is never archived again.
  if (r == kSaveDeleteFailed) return answer_pending(r, j);
  return r == kSaveDone ? r : take_back_failed(r, j, true);
}

std::string archive_save_answer(const std::string& study, int result) {
  if (result == kSaveNotTakenBack || result == kSaveUnfinished || result == kSaveDeleteFailed)
    return study + " " + g_archived_answer;
  if (result == kSaveSettingsUnread) return settings_unread_refusal(study + " not saved");
  const std::string cause = platform::take_failure_cause();
  return study + " not saved: " + archive_save_message(result) + (cause.empty() ? "" : " " + cause);
}

const char* archive_save_message(int result) {
  switch (result) {
    case kSaveDone: return "";
    case kSaveNoSource: return "Error reading the study's page file.";
    case kSaveArchiveFull: {
      static std::string text;
      text = "Archive is full: no archive number left in " + g_full_folder + ".";
      return text.c_str();
    }
    case kSaveCounterOutOfStep: {
      static std::string text;
      text = "Archive counter " + archive_folder_to_read(1) + "0 is out of step (the last study is " +
             std::to_string(largest_archive_number(archive_folder_to_read(1))) + "): Full Reindex mends it.";
      return text.c_str();
    }
    case kSaveWriteFailed: return "Error writing the archive file.";
    case kSaveNameTaken: return "Archive file exists already: Reindex Archive.";
    case kSaveCounterFailed: return "Error writing the archive counter.";
    case kSaveRecordFailed: return "Error writing the archive database.";
    case kSaveJournalFailed: return "Error writing the save's journal.";
    case kSaveSettingsUnread: {
      static std::string text;
      text = settings_unread_refusal("Nothing is saved");
      return text.c_str();
    }
    case kSaveDeleteFailed:
    case kSaveUnfinished:
    case kSaveNotTakenBack: return g_archived_answer.c_str();
    default: return "Error saving the study.";
  }
}

}  // namespace vaslab

