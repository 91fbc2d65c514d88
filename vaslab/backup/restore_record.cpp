#include "vaslab/backup/restore_record.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "vaslab/backup/backup_ui.h"
#include "vaslab/backup/backup_zip.h"
#include "vaslab/records/archive_db.h"
#include "vaslab/records/study_type.h"
#include "vaslab/reports/page_description.h"

namespace vaslab {
namespace {

// The first line: a record of an earlier version, which named entries done
// without where they went, does not begin so and is not used.
constexpr std::string_view kHead = "restore record 2";
constexpr std::string_view kEnd = "end";
constexpr const char* kRestoreLog = "C:\\TEMP\\LOG\\restore.log";

struct Went {
  std::string set, name, target;
  bool operator==(const Went&) const = default;
};
std::vector<Went> g_went;  // in the order recorded

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> f;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    f.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return f;
    from = tab + 1;
  }
}

// The whole record as `went` says, written whole or not at all and durable
// before the study it names takes its number; none left when it is empty.
int write_record(const std::vector<Went>& went) {
  if (went.empty()) {
    const int e = platform::file_delete(kRestoreRecord);
    return e == -ENOENT ? 0 : e;
  }
  std::string text = std::string(kHead) + "\n";
  for (const Went& w : went) {
    for (const std::string* f : {&w.set, &w.name, &w.target})
      if (f->find_first_of("\t\r\n") != std::string::npos) return -EINVAL;  // would make another field or line
    text += "went\t" + w.set + "\t" + w.name + "\t" + w.target + "\n";
  }
  text += std::string(kEnd) + "\n";
  const std::string path = platform::map_path_create_dirs(kRestoreRecord);
  if (const int e = platform::write_file_atomic(path, text.data(), text.size(), 0600)) return e;
  return fsync_folder(path.substr(0, path.rfind('/'))) ? 0 : -errno;
}

// A study's number with no leading zero, alone or with a suffix: the counter
// "0", the database or any other file a foreign archive carries is none.
bool study_entry_name(const std::string& name) {
  const std::size_t digits = name.find_first_not_of("0123456789");
  const std::string number = name.substr(0, digits);
  if (number.empty() || number.size() > 5 || number[0] == '0' || std::stol(number) > kMaxArchiveNumber) return false;
  if (digits == std::string::npos) return true;
  const std::string suffix = name.substr(digits + 1);
  return name[digits] == '.' && !suffix.empty() && suffix.size() <= 3 &&
         suffix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
}

}  // namespace

std::string shown_name(std::string name, bool lines) {
  for (char& c : name)
    if ((static_cast<unsigned char>(c) < 32 && !(lines && c == '\n')) || c == 127) c = ' ';
  return name;
}

std::string restore_failure_text(const std::string& what, const std::string& why, const char* to_do) {
  constexpr std::size_t kLine = sizeof MessageLines{}.first - 1;
  const std::string said = what + ": " + why;
  return said.size() > kLine ? what + "\n" + why : said + "\n" + to_do;
}

std::string folder_refused_text(const std::string& folder, int error) {
  const bool full = error == -ENOSPC || error == -EDQUOT;
  return restore_failure_text(folder, platform::error_text(error),
                              full ? "Free space, insert this disk again." : "Fix it, then insert this disk again.");
}

void restore_log_append(const std::string& line) {
  const std::string text = shown_name(line) + "\n";
  if (!append_log_text(kRestoreLog, text) && platform::dir_create("C:\\TEMP\\LOG") == 0)
    (void)append_log_text(kRestoreLog, text);  // dropped when it still cannot open
}

bool safe_entry_name(const std::string& name) {
  return name != "." && name != ".." && name.find(':') == std::string::npos;
}

const char* entry_refusal(const std::string& name, const EntryFacts& entry) {
  if (!study_entry_name(name)) return "not a study's name";
  const auto mode = static_cast<unsigned>(entry.external_attributes >> 16);
  const bool unix_made = (entry.version_made_by >> 8) == 3;
  if ((unix_made && (mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG) || (entry.external_attributes & 0x10) != 0)
    return "not a regular file";
  if (entry.size > kMaxStudyBytes) return "larger than any study";
  if (entry.size < kPageHeaderBytes) return "shorter than a study's page";
  return nullptr;
}

bool archive_refused(int error) {
  return error == -ENOSPC || error == -EDQUOT || error == -EROFS || error == -EACCES || error == -EPERM;
}

std::string not_restored_as(const std::string& reason) {
  return reason == kKeptDamaged || reason == kAlreadyIn ? reason + ":" : reason + ", left out:";
}

std::string left_out_line(const NotRestored& left) {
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

std::string names_line(const std::vector<std::string>& names) {
  std::string line;
  for (const std::string& name : names) line += (line.empty() ? "" : ", ") + name;
  return line;
}

bool file_holds(const std::string& win_path, std::uint64_t size, std::uint32_t crc) {
  const auto facts = platform::file_facts(win_path);
  if (!facts || facts->size != size || (facts->attributes & platform::kAttrDirectory)) return false;
  // One more byte asked for than the file should have: a file grown since
  // the look is not taken for it.
  const auto bytes = platform::read_file(platform::map_path(win_path), static_cast<std::size_t>(size) + 1);
  if (!bytes || bytes->size() != size) return false;
  uLong sum = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < bytes->size();) {
    const uInt piece = static_cast<uInt>(std::min<std::size_t>(bytes->size() - at, 1u << 30));
    sum = crc32(sum, bytes->data() + at, piece);
    at += piece;
  }
  return static_cast<std::uint32_t>(sum) == crc;
}

std::string restore_record_read() {
  g_went.clear();
  const auto bytes = platform::read_file(platform::map_path(kRestoreRecord));
  if (!bytes || bytes->empty()) return {};
  const std::string text(bytes->begin(), bytes->end());
  std::vector<Went> read;
  bool whole = false;
  std::size_t at = 0;
  for (bool first = true; at < text.size() && !whole; first = false) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::vector<std::string> f = fields_of(line);
    if (first != (line == kHead)) break;
    if (line == kEnd) whole = at == text.size();
    else if (f.size() == 4 && f[0] == "went") read.push_back({f[1], f[2], f[3]});
    else if (!first) break;
  }
  if (!whole) return std::string(kRestoreRecord) + ": of an earlier version, or not whole: not used";
  g_went = std::move(read);
  return {};
}

std::vector<std::string> restore_record_targets(const std::string& set, const std::string& name) {
  std::vector<std::string> targets;
  for (auto w = g_went.rbegin(); w != g_went.rend(); ++w)
    if (w->set == set && w->name == name) targets.push_back(w->target);
  return targets;
}

int restore_record_went(const std::string& set, const std::string& name, const std::string& target) {
  std::vector<Went> went = g_went;
  const Went line{set, name, target};
  if (std::find(went.begin(), went.end(), line) == went.end()) went.push_back(line);
  if (const int e = write_record(went)) return e;
  g_went = std::move(went);
  return 0;
}

int restore_record_drop(const std::set<std::string>& sets) {
  std::vector<Went> kept;
  for (const Went& w : g_went)
    if (sets.count(w.set) == 0) kept.push_back(w);
  // A record not used (of an earlier version) goes with the first set ended.
  if (const int e = write_record(kept)) return e;
  g_went = std::move(kept);
  return 0;
}

void restore_record_forget() {
  g_went.clear();
  (void)platform::file_delete(kRestoreRecord);
}

}  // namespace vaslab
