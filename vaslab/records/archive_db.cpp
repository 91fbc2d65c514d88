#include "vaslab/records/archive_db.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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
#include "platform/le_bytes.h"
#include "platform/paths.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/studies/study_template.h"

#define LE_LOAD_BYTES(S, f) std::memcpy(s.f, in + offsetof(S, f), sizeof s.f)
#define LE_STORE_BYTES(S, f) std::memcpy(out + offsetof(S, f), s.f, sizeof s.f)

namespace vaslab {
namespace {

// A study's first bytes hold its patient's name, ID and date.
constexpr std::size_t kHeaderFieldBytes = 114;
HeaderFields header_fields(const std::uint8_t* head) {
  HeaderFields h;
  std::memcpy(h.name, head + 32, sizeof h.name);
  std::memcpy(h.id, head + 62, sizeof h.id);
  std::memcpy(h.date, head + 92, sizeof h.date);
  return h;
}

ArchivePatterns g_patterns{};
HeaderFields g_archive_header{};
bool g_list_has_type_column = false;
bool g_archive_db_in_use = false;
void (*g_save_hook)(int) = nullptr;

void step_done(int step) {
  if (g_save_hook) g_save_hook(step);
}

std::string bounded(const char* p, std::size_t max) { return std::string(p, ::strnlen(p, max)); }

const char* archive_folder(int path) {
  const auto& hw = hardware_settings();
  return path == 1 ? hw.archive_path_1 : hw.archive_path_2;
}
std::string archive_ext(int path) {
  const auto& hw = hardware_settings();
  return path == 1 ? bounded(hw.archive_ext_1, sizeof hw.archive_ext_1)
                   : bounded(hw.archive_ext_2, sizeof hw.archive_ext_2);
}
std::string folder_text(int path) {
  return bounded(archive_folder(path), sizeof HardwareSettings::archive_path_1);
}
// An archive file's name in a folder whose setting gives it `ext`.
std::string number_file_name(long number, const std::string& ext) {
  return std::to_string(number) + (ext.empty() ? "" : "." + ext);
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

// What is read of a counter file, and kept of it to be put back.
constexpr std::size_t kCounterBytes = 64;

// The counter file's number, -1 when it has none.
long counter_value(const std::string& folder) {
  const auto text = platform::read_file(platform::map_path(folder + "0"), kCounterBytes);
  if (!text || text->empty()) return -1;
  return leading_number(reinterpret_cast<const char*>(text->data()), text->size());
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
  const std::string temp = linux_in(folder, kSaveTemporary, true);
  ::unlink(temp.c_str());  // a leftover of a save that was killed
  const int fd = platform::open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(kSaveWriteFailed, folder, -fd);
  int err = 0;
  for (std::size_t at = 0; !err && at < data.size(); at += kPageHeaderBytes)
    err = platform::write_all(fd, data.data() + at, std::min(kPageHeaderBytes, data.size() - at));
  if (!err) err = platform::sync_file(fd);
  if (::close(fd) != 0 && !err) err = -errno;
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
  if (::close(fd) != 0 && !err) err = -errno;
  return err ? failed(kSaveRecordFailed, kArchiveDbPath, err) : kSaveDone;
}

// --- The save's journal --------------------------------------------------
//
// Before a save's copy may take its number, the journal "~SAVING.JNL"
// beside Archive Path 1's counter names the temporary study with the
// length and SHA-256 of its bytes, the number and the record; once the copy
// and the record are in place it says so and names the second copy's folder
// and number.  Whatever cuts the save off, the next save or the next start
// settles exactly that entry, so that no later save, whatever its study's
// bytes or order, can be taken for this one:
//  - not yet recorded: when the copy has its number (the file there has the
//    study's bytes) the record is written and the save finished, else what
//    the save did is taken back (its counter) and the study stays to be saved;
//  - recorded: the second copy, when one is due and not there, is made from
//    the temporary study (or the first copy) and the study is deleted.
// An entry is settled by what it recorded, whatever the settings say now:
// the second copy goes to the folder it names, also when Archive Path 2 has
// been turned off or pointed elsewhere since, so that the study is never
// taken for unsaved and archived again.
// Settling trusts only its own records.  An entry that is not whole, names
// anything but a study of the data directory, numbered files of the folder
// it lies in and of a drive's folder, or finds under its number a file with
// other bytes than the study's (put there by another program), is set aside:
// kept under another name, noted, never acted on, the study left where it
// is.  A study is copied from or deleted only while it has the entry's bytes.
// A pending entry that cannot be settled (a refused database, a read-only
// folder) stays, and every save fails with its cause until it can be.
struct SaveJournal {
  int phase = 1;  // 1: copying; 2: the copy and its record are in place
  std::string study;  // the temporary study's file name in the data directory
  platform::ContentDigest content;  // of the study's bytes, which its copies have
  std::string folder, name;  // Archive Path 1 and the copy's name there
  int number = 0;
  std::optional<std::string> counter_before;  // the counter file as it was
  std::uint8_t record[kDbRecordBytes] = {};
  std::string second_folder, second_name;  // the second copy, from phase 2
  int second_number = 0;
};

std::string journal_path(bool create) { return linux_in(folder_text(1), kSaveJournal, create); }

// The lines of a journal, in this order, each "key=value" and its line end;
// the second copy's three only in phase 2, and only when one is due.  The
// last line is the end mark: a journal is whole only with it.  (Journals
// written before the mark was added end with their last field.)
constexpr const char* kJournalKeys[] = {"phase",  "study",   "size",   "sha256",        "folder",      "name",
                                        "number", "counter", "record", "second_folder", "second_name", "second_number"};
constexpr std::size_t kFirstSecondKey = 9;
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

int write_journal(const SaveJournal& j) {
  std::vector<std::string> values = {
      std::to_string(j.phase),  j.study, std::to_string(j.content.size), j.content.sha256, j.folder, j.name,
      std::to_string(j.number),
      j.counter_before ? platform::hex_text(j.counter_before->data(), j.counter_before->size()) : "-",
      platform::hex_text(j.record, sizeof j.record)};
  if (j.phase == 2 && !j.second_folder.empty())
    values.insert(values.end(), {j.second_folder, j.second_name, std::to_string(j.second_number)});
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // One field a line: a line end inside one would make another entry of it.
    if (values[i].find_first_of("\r\n") != std::string::npos) return failed(kSaveWriteFailed, j.folder, EINVAL);
    text += std::string(kJournalKeys[i]) + "=" + values[i] + "\n";
  }
  text += std::string(kJournalEnd) + "\n";
  const std::string path = journal_path(true);
  // Durable in the folder before the copy's name can be.
  if (const int e = platform::write_file_atomic(path, text.data(), text.size(), 0600))
    return failed(kSaveWriteFailed, j.folder, e);
  if (!fsync_folder(parent_of(path))) return failed(kSaveWriteFailed, j.folder, errno);
  step_done(j.phase == 1 ? kStepJournalled : kStepJournalRecorded);
  return kSaveDone;
}

// The entry a journal's text holds, when it proves itself whole: its lines
// in their order, every one ended, and the end mark last.  A journal of
// before the mark is whole when it ends with the last field of its phase: a
// recorded entry without a second copy cannot show that nothing of it was
// cut, and is not taken.  (A journal is written whole or not at all: one
// that is not is damaged, or not ours.)
std::optional<SaveJournal> parse_journal(const std::string& text) {
  std::vector<std::string> values;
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
  j.study = values[1];
  const long long size = decimal(values[2], std::numeric_limits<long long>::max());
  j.content = {static_cast<std::uint64_t>(size), values[3]};
  j.folder = values[4];
  j.name = values[5];
  j.number = static_cast<int>(decimal(values[6], kMaxArchiveNumber));
  if (values[7] != "-") j.counter_before = from_hex(values[7]);
  const auto record = from_hex(values[8]);
  if (size < static_cast<long long>(kPageHeaderBytes) || !platform::is_sha256_text(j.content.sha256) ||
      j.number < 1 || (values[7] != "-" && (!j.counter_before || j.counter_before->size() > kCounterBytes)) ||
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

// Why an entry names something other than what a save of this program
// writes: a study of the data directory, its number's file in the folder
// the journal lies in (Archive Path 1 when it was written), the second
// copy's in a drive's folder.  nullptr when it names only those.  The
// settings of today are not asked: they may have changed since.
const char* foreign_names(const SaveJournal& j, const std::string& journal) {
  if (!is_study_file_name(j.study)) return "names no study of the data directory";
  if (j.folder.empty() || linux_in(j.folder, kSaveJournal, false) != journal)
    return "names another folder than the one it lies in";
  if (!is_number_name(j.name, j.number)) return "names another file than its number's";
  if (!j.second_folder.empty() &&
      (!is_drive_folder(j.second_folder) || !is_number_name(j.second_name, j.second_number)))
    return "names another second copy than its number's in a drive's folder";
  return nullptr;
}

// Puts the journal aside as "~SAVING1.JNL", "~SAVING2.JNL", ... (the first
// free name): kept for whoever looks into it, noted, never acted on, and
// out of the saves' way.  kSaveDone, else the failure (it then stays where
// it is, and every save says why).
int set_aside(const std::string& why) {
  const std::string path = journal_path(false);
  const std::string dir = parent_of(path);
  for (int n = 1; n <= 999; ++n) {
    const std::string aside = "~SAVING" + std::to_string(n) + ".JNL";
    if (rename_no_replace(path, dir + "/" + aside)) {
      (void)fsync_folder(dir);  // lost, the journal is looked at and set aside again
      platform::debug_printf("archive: %s %s; set aside as %s, nothing done\n", kSaveJournal, why.c_str(),
                             aside.c_str());
      return kSaveDone;
    }
    if (errno != EEXIST) return failed(kSaveWriteFailed, folder_text(1), errno);
  }
  return failed(kSaveWriteFailed, folder_text(1), EEXIST);
}

// The pending entry goes to `pending` (left empty when there is none, or
// when the journal was set aside).  kSaveDone, or the failure to set it
// aside.
int read_journal(std::optional<SaveJournal>& pending) {
  pending.reset();
  const std::string path = journal_path(false);
  if (!platform::path_exists(path)) return kSaveDone;
  const auto bytes = platform::read_file(path, 4096);
  auto j = parse_journal(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
  if (!j) return set_aside("is not a whole save journal");
  if (const char* why = foreign_names(*j, path)) return set_aside(why);
  pending = std::move(j);
  return kSaveDone;
}

int remove_journal() {
  const std::string path = journal_path(false);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(kSaveWriteFailed, folder_text(1), errno);
  (void)fsync_folder(parent_of(path));  // lost, the entry is settled again: nothing is done twice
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
  std::uint8_t head[kHeaderFieldBytes];
  if (!platform::read_file_at(copy, 0, head, sizeof head)) return false;
  ArchiveDbRecord r;
  decode_db_record(j.record, r);
  const HeaderFields h = header_fields(head);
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
  if (!platform::path_exists(copy) && counter_value(j.folder) == j.number) {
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
  const int r = remove_journal();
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

// The answer of the last save that failed and could not be taken back.
std::string g_unfinished_save;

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
  g_unfinished_save = "archived as " + j.folder + j.name + ", save unfinished: " + archive_save_message(result) +
                      (first.empty() ? "" : " " + first + ".") + " Not taken back: " + cause +
                      ". The next save or start finishes it.";
  return kSaveNotTakenBack;
}

// The largest leading number of a file name in an archive folder.
long largest_file_number(const std::string& folder) {
  long value = 0;
  for (const auto& f : platform::list_files(folder + "*")) {
    if ((f.attributes & platform::kAttrDirectory) || platform::is_temporary_name(f.name)) continue;
    const long n = leading_number(f.name.c_str(), f.name.size());
    if (n < 0) {
      platform::debug_printf("archive: %s is beyond the archive numbers, ignored\n", f.name.c_str());
      continue;
    }
    value = std::max(value, n);
  }
  return value;
}

// The last number of an archive folder given as text and extension: the
// counter file's number, trusted only while the file the next number would
// get does not exist; else the largest leading number of a file name in the
// folder.
int last_number_in(const std::string& folder, const std::string& ext) {
  long value = counter_value(folder);
  if (value < 0 || (value > 0 && value < kMaxArchiveNumber &&
                    platform::path_exists(platform::map_path(folder + number_file_name(value + 1, ext)))))
    value = 0;
  if (value == 0) value = largest_file_number(folder);
  return static_cast<int>(value);
}

// No number left: the archive is full when its folder holds the last one;
// a counter at the last number over a folder whose files end lower is out
// of step with it (a counter file brought from elsewhere).
int no_number_left(int path) {
  return largest_file_number(folder_text(path)) < kMaxArchiveNumber ? kSaveCounterOutOfStep : kSaveArchiveFull;
}

// Finishes a save whose copy and record are in place: the second copy when
// one is due, then the temporary study goes (`study`: its bytes while it is
// the entry's), then the entry.
int finish_save(SaveJournal& j, const std::optional<std::vector<std::uint8_t>>& study) {
  if (j.phase == 1 && archive_folder(2)[0]) {
    // Due now: the folder is set.  From here the entry says where it goes.
    const int last2 = last_archive_number(2);
    if (last2 + 1 > kMaxArchiveNumber) return kSaveArchiveFull;
    j.second_folder = folder_text(2);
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
        const int last2 = last_number_in(j.second_folder, ext);
        if (last2 + 1 > kMaxArchiveNumber) return kSaveArchiveFull;
        j.second_number = last2 + 1;
        j.second_name = number_file_name(j.second_number, ext);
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
  if (const int r = remove_journal(); r != kSaveDone)
    platform::debug_printf("archive: the finished save of %s stays journalled\n", j.study.c_str());
  step_done(kStepDone);
  return kSaveDone;
}

int settle(SaveJournal& j) {
  const std::string copy = platform::map_path(j.folder + j.name);
  switch (copy_state(copy, j)) {
    case Copy::kForeign: return set_aside("finds another file than the study's under " + j.name);
    case Copy::kAbsent:
      // Recorded, the copy was there: it went by another hand since, and
      // the study is then the only one left.
      if (j.phase == 2) return set_aside("finds no copy under its recorded " + j.name);
      return take_back(j);
    case Copy::kOurs: break;
  }
  const auto study = entry_study(j);
  if (j.phase == 2) return finish_save(j, study);
  if (!record_describes_copy(j, copy)) return set_aside("holds no record of the study in " + j.name);
  platform::debug_printf("archive: copy %s of %s has its number; its save is finished\n", j.name.c_str(),
                         j.study.c_str());
  if (counter_value(j.folder) < j.number)
    if (const int r = write_counter(j.folder, std::to_string(j.number)); r != kSaveDone) return r;
  if (!record_is(j.number, j.record))
    if (const int r = write_db_record(j.number, j.record); r != kSaveDone) return r;
  return finish_save(j, study);
}

bool fields_match(const char* a, const char* b, std::size_t width) {
  return ::strncmp(a, b, width) == 0;
}

void add_row(StudyList& list, const std::string& file_name, const std::string& name,
             const std::string& second, const std::string& date) {
  StudyListRow& r = list.rows[list.count++];
  r = StudyListRow{};
  std::snprintf(r.file_name, sizeof r.file_name, "%s", file_name.c_str());
  std::snprintf(r.text, sizeof r.text, "%-29.29s\263%-29.29s\263%-20.20s", name.c_str(), second.c_str(),
                date.c_str());
}

void clear_list(StudyList& list) {
  list.count = 0;
  list.selected = 0;
  list.first_visible = 0;
}

void sort_by_date(StudyList& list) {
  std::stable_sort(list.rows, list.rows + list.count,
                   [](const StudyListRow& a, const StudyListRow& b) { return compare_rows_by_date(a, b) < 0; });
}

// The three search patterns, taken once per search rather than per record.
struct SearchPatterns {
  std::string name, id, date;
};

SearchPatterns current_patterns() {
  const auto& p = g_patterns;
  return {bounded(p.name, sizeof p.name), bounded(p.id, sizeof p.id), bounded(p.date, sizeof p.date)};
}

// A stored field as text: the fields need not hold their terminator.
template <std::size_t N>
const char* field_text(const char (&field)[N], char (&out)[N + 1]) {
  std::memcpy(out, field, N);
  out[N] = 0;
  return out;
}

bool matches_patterns(const SearchPatterns& p, const char (&name)[30], const char (&id)[30], const char (&date)[22]) {
  char n[31], i[31], d[23];
  return match_wildcard(field_text(name, n), p.name.c_str()) && match_wildcard(field_text(id, i), p.id.c_str()) &&
         match_wildcard(field_text(date, d), p.date.c_str());
}

std::uint16_t db_record_sum(const std::uint8_t* bytes) {
  std::uint16_t s = 0;
  for (std::size_t i = 0; i < offsetof(ArchiveDbRecord, checksum); ++i) s = static_cast<std::uint16_t>(s + bytes[i]);
  return s;
}

// A database that is not there, told from one that is there and cannot be
// read: a reindex makes the one, the other has to be looked at.
std::string database_fault(int open_error) {
  if (open_error == -ENOENT) return "Database missing: Reindex for speed";
  return "Database unreadable: " + platform::cause_text(kArchiveDbPath, open_error);
}

void report_database(const char* text) {
  std::snprintf(g_message_text, sizeof g_message_text, "%s", text);
  show_message_box(nullptr, text, nullptr, 0);
  g_archive_db_in_use = false;
}

}  // namespace

bool archive_reindex_pending() { return platform::path_exists(platform::map_path(kReindexMarkerPath)); }

std::string archive_folder_text(int path) { return folder_text(path); }

std::string archive_db_fault() {
  const int fd = platform::open_regular_file(platform::map_path(kArchiveDbPath));
  if (fd < 0) return database_fault(fd);
  ::close(fd);
  return {};
}
std::string archive_extension(int path) { return archive_ext(path); }

long leading_number(const char* p, std::size_t max) {
  long n = 0;
  for (std::size_t i = 0; i < max && p[i] >= '0' && p[i] <= '9'; ++i) {
    n = n * 10 + (p[i] - '0');
    if (n > kMaxArchiveNumber) return -1;
  }
  return n;
}

bool fsync_folder(const std::string& linux_folder) {
  const int fd = platform::open_file(linux_folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    errno = -fd;
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  const int r = platform::rename_file_no_replace(from, to);
  if (r != 0) errno = -r;
  return r == 0;
}

void decode_db_record(const std::uint8_t* in, ArchiveDbRecord& s) {
  LE_LOAD_FIELD(ArchiveDbRecord, flags);
  LE_LOAD_BYTES(ArchiveDbRecord, name);
  LE_LOAD_BYTES(ArchiveDbRecord, id);
  LE_LOAD_BYTES(ArchiveDbRecord, date);
  LE_LOAD_FIELD(ArchiveDbRecord, type);
  LE_LOAD_FIELD(ArchiveDbRecord, checksum);
}

void encode_db_record(const ArchiveDbRecord& s, std::uint8_t* out) {
  LE_STORE_FIELD(ArchiveDbRecord, flags);
  LE_STORE_BYTES(ArchiveDbRecord, name);
  LE_STORE_BYTES(ArchiveDbRecord, id);
  LE_STORE_BYTES(ArchiveDbRecord, date);
  LE_STORE_FIELD(ArchiveDbRecord, type);
  LE_STORE_FIELD(ArchiveDbRecord, checksum);
}

bool check_db_record(const ArchiveDbRecord& record, std::uint16_t* sum) {
  std::uint8_t bytes[kDbRecordBytes];
  encode_db_record(record, bytes);
  const std::uint16_t s = db_record_sum(bytes);
  if (sum) *sum = s;
  return s == record.checksum;
}

std::string archive_file_name(int path, int number) { return number_file_name(number, archive_ext(path)); }

int last_archive_number(int path) {
  path = path == 1 ? 1 : 2;
  return last_number_in(folder_text(path), archive_ext(path));
}

void set_archive_save_hook(void (*hook)(int step)) { g_save_hook = hook; }

int settle_interrupted_save() {
  platform::clear_failure_cause();
  std::optional<SaveJournal> pending;
  if (const int r = read_journal(pending); r != kSaveDone) return r;
  return pending ? settle(*pending) : kSaveDone;
}

bool is_save_journal_name(std::string_view name) {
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
  const std::string name = bounded(file_name ? file_name : "", sizeof StudyListRow::file_name - 1);
  const std::string data_dir = hardware_settings().data_directory;
  const std::string source_path = platform::map_path(data_dir + name);
  std::optional<SaveJournal> pending;
  if (const int r = read_journal(pending); r != kSaveDone) return r;
  if (pending) {
    if (const int r = settle(*pending); r != kSaveDone) return r;
    // This study's own save, cut off and now finished.
    if (pending->study == name && !platform::path_exists(source_path)) return kSaveDone;
  }
  const auto source = platform::read_file(source_path);
  // A read error ends the data early: a copy shorter than the study would
  // be archived in its place, and the study itself deleted.
  if (!source || source->size() < kPageHeaderBytes || platform::file_size(source_path) != source->size())
    return failed(kSaveNoSource, data_dir + name, source ? EIO : platform::path_exists(source_path) ? EIO : ENOENT);
  const int n = last_archive_number(1) + 1;
  if (n > kMaxArchiveNumber) return no_number_left(1);

  ArchiveDbRecord record{};
  const HeaderFields h = header_fields(source->data());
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
  j.content = platform::content_digest(source->data(), source->size());
  j.folder = folder_text(1);
  j.name = archive_file_name(1, n);
  j.number = n;
  if (const auto counter = platform::read_file(platform::map_path(j.folder + "0"), kCounterBytes))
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
  return r == kSaveDone || r == kSaveDeleteFailed ? r : take_back_failed(r, j, true);
}

const char* archive_save_message(int result) {
  switch (result) {
    case kSaveDone: return "";
    case kSaveNoSource: return "Error reading the study's page file.";
    case kSaveArchiveFull: return "Archive is full: no archive number left.";
    case kSaveCounterOutOfStep: {
      static std::string text;
      text = "Archive counter " + folder_text(1) + "0 is out of step (the last study is " +
             std::to_string(largest_file_number(folder_text(1))) + "): Full Reindex mends it.";
      return text.c_str();
    }
    case kSaveWriteFailed: return "Error writing the archive file.";
    case kSaveNameTaken: return "Archive file exists already: Reindex Archive.";
    case kSaveCounterFailed: return "Error writing the archive counter.";
    case kSaveRecordFailed: return "Error writing the archive database.";
    case kSaveDeleteFailed: return "Saved, but the temporary study could not be deleted.";
    case kSaveNotTakenBack: return g_unfinished_save.c_str();
    default: return "Error saving the study.";
  }
}

bool delete_archived_study(int row) {
  const StudyList& list = study_list();
  if (row < 0 || row >= list.count) return false;
  const std::string file = bounded(list.rows[row].file_name, sizeof StudyListRow::file_name);
  const std::string path = platform::map_path(folder_text(1) + file);
  if (::unlink(path.c_str()) != 0) return false;
  const long n = leading_number(file.c_str(), file.size());
  if (n <= 0) return true;
  const int fd = platform::open_file(platform::map_path(kArchiveDbPath), O_RDWR);
  if (fd < 0) return true;
  const off_t at = static_cast<off_t>(n) * static_cast<off_t>(kDbRecordBytes);
  std::uint8_t bytes[kDbRecordBytes];
  if (::pread(fd, bytes, sizeof bytes, at) == static_cast<ssize_t>(sizeof bytes)) {
    std::memset(bytes, 0, sizeof bytes);
    if (::pwrite(fd, bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes) || ::fdatasync(fd) != 0)
      platform::debug_printf("archive: record %ld not cleared\n", n);
  }
  ::close(fd);
  return true;
}

ArchivePatterns& archive_patterns() { return g_patterns; }
bool& list_has_type_column() { return g_list_has_type_column; }
bool& archive_db_in_use() { return g_archive_db_in_use; }
HeaderFields& archive_header() { return g_archive_header; }

void search_archive_db() {
  if (!g_archive_db_in_use) return search_archive_files();
  StudyList& list = study_list();
  clear_list(list);
  const int last = last_archive_number(1);
  // A renumbering cut short and not yet rebuilt: the records may name other
  // patients' files.
  if (archive_reindex_pending()) return report_database("Database corrupt: Reindex for speed");
  const int fd = platform::open_regular_file(platform::map_path(kArchiveDbPath));
  if (fd < 0) return report_database(database_fault(fd).c_str());
  bool damaged = false;
  char caption[30];
  const SearchPatterns patterns = current_patterns();
  // The records are read a block at a time: one read per record was nearly
  // all of a search's cost on a full archive.
  constexpr int kBlockRecords = 1024;
  std::vector<std::uint8_t> block(kBlockRecords * kDbRecordBytes);
  int block_first = 0, block_count = 0;
  for (int n = 0; n <= last && list.count < kStudyListRows; ++n) {
    if (n >= block_first + block_count) {
      const int want = std::min(kBlockRecords, last + 1 - n);
      const std::size_t got = platform::read_at(fd, static_cast<std::uint64_t>(n) * kDbRecordBytes, block.data(),
                                                static_cast<std::size_t>(want) * kDbRecordBytes);
      block_first = n;
      block_count = static_cast<int>(got / kDbRecordBytes);
      // A record that cannot be read whole ends the search as damaged.
      if (block_count == 0) {
        damaged = true;
        break;
      }
    }
    const std::uint8_t* bytes = block.data() + static_cast<std::size_t>(n - block_first) * kDbRecordBytes;
    if (db_record_sum(bytes) != platform::get_u16le(bytes + offsetof(ArchiveDbRecord, checksum))) {
      damaged = true;
      break;
    }
    if (!(bytes[0] & 1)) continue;
    ArchiveDbRecord rec;
    decode_db_record(bytes, rec);
    if (!matches_patterns(patterns, rec.name, rec.id, rec.date)) continue;
    const std::string file = archive_file_name(1, n);
    if (read_archive_header(file.c_str()) != 0 ||
        !fields_match(g_archive_header.name, rec.name, sizeof rec.name) ||
        !fields_match(g_archive_header.id, rec.id, sizeof rec.id) ||
        !fields_match(g_archive_header.date, rec.date, sizeof rec.date)) {
      damaged = true;
      break;
    }
    study_type_caption(rec.type, caption);
    add_row(list, file, bounded(rec.name, sizeof rec.name), caption, bounded(rec.date, sizeof rec.date));
  }
  ::close(fd);
  g_list_has_type_column = true;
  if (damaged) return report_database("Database corrupt: Reindex for speed");
  sort_by_date(list);
}

void search_archive_files() {
  StudyList& list = study_list();
  clear_list(list);
  const SearchPatterns patterns = current_patterns();
  for (const auto& f : platform::list_files(folder_text(1) + "*")) {
    if (list.count >= kStudyListRows) break;
    if ((f.attributes & platform::kAttrDirectory) || platform::is_temporary_name(f.name)) continue;
    if (f.name.size() >= sizeof StudyListRow::file_name) continue;
    if (leading_number(f.name.c_str(), f.name.size()) <= 0) continue;
    if (read_archive_header(f.name.c_str()) != 0) continue;
    const HeaderFields& h = g_archive_header;
    if (!matches_patterns(patterns, h.name, h.id, h.date)) continue;
    add_row(list, f.name, bounded(h.name, sizeof h.name), bounded(h.id, sizeof h.id),
            bounded(h.date, sizeof h.date));
  }
  sort_by_date(list);
  list.selected = 0;
  list.first_visible = 0;
  g_list_has_type_column = false;
}

int read_archive_header(const char* file_name) {
  const std::string file = bounded(file_name ? file_name : "", sizeof StudyListRow::file_name);
  std::uint8_t head[kHeaderFieldBytes];
  if (file.empty() || !platform::read_file_at(platform::map_path(folder_text(1) + file), 0, head, sizeof head))
    return 1;
  g_archive_header = header_fields(head);
  return 0;
}

int match_wildcard(const char* text, const char* pattern) {
  auto same = [](char p, char t) {
    return p == '?' || std::toupper(static_cast<unsigned char>(p)) == std::toupper(static_cast<unsigned char>(t));
  };
  const char* t = text;
  const char* p = pattern;
  while (*p) {
    if (*p != '*') {
      if (!*t) return std::strspn(p, "*") == std::strlen(p) ? 1 : 0;
      if (!same(*p, *t)) return 0;
      ++p, ++t;
      continue;
    }
    ++p;
    if (!*p) return 1;
    const std::size_t len = std::strcspn(p, "*");
    auto piece_at = [&](const char* at) {
      for (std::size_t i = 0; i < len; ++i)
        if (!same(p[i], at[i])) return false;
      return true;
    };
    const std::size_t rest = std::strlen(t);
    if (!p[len]) return rest >= len && piece_at(t + rest - len) ? 1 : 0;
    std::size_t at = 0;
    while (at + len <= rest && !piece_at(t + at)) ++at;
    if (at + len > rest) return 0;
    t += at + len;
    p += len;
  }
  return 1;
}

void study_type_caption(int type, char* out) {
  if (type == 0) {
    std::snprintf(out, 30, "*Unknown*");
    return;
  }
  char path[40];
  std::snprintf(path, sizeof path, "c:\\studies\\%08d.sty", type);
  std::uint8_t rec[kTemplateRecordSize];
  out[0] = 0;
  if (read_template_record(path, 0, kTemplateRecordSize, rec) && rec[0] == 0)
    std::snprintf(out, 30, "%s", bounded(reinterpret_cast<const char*>(rec + 2), 29).c_str());
}

}  // namespace vaslab
