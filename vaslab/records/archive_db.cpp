#include "vaslab/records/archive_db.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug.h"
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

ArchivePatterns g_patterns{};
HeaderFields g_archive_header{};
bool g_list_has_type_column = false;
bool g_archive_db_in_use = false;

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

HeaderFields archive_header_fields(const std::uint8_t* head) {
  HeaderFields h;
  std::memcpy(h.name, head + 32, sizeof h.name);
  std::memcpy(h.id, head + 62, sizeof h.id);
  std::memcpy(h.date, head + 92, sizeof h.date);
  return h;
}

std::string numbered_file_name(long number, const std::string& ext) {
  return std::to_string(number) + (ext.empty() ? "" : "." + ext);
}

long archive_counter_value(const std::string& folder) {
  const auto text = platform::read_file(platform::map_path(folder + "0"), kArchiveCounterBytes);
  if (!text || text->empty()) return -1;
  return leading_number(reinterpret_cast<const char*>(text->data()), text->size());
}

long largest_archive_number(const std::string& folder) {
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

int last_number_in_folder(const std::string& folder, const std::string& ext) {
  long value = archive_counter_value(folder);
  if (value < 0 || (value > 0 && value < kMaxArchiveNumber &&
                    platform::path_exists(platform::map_path(folder + numbered_file_name(value + 1, ext)))))
    value = 0;
  if (value == 0) value = largest_archive_number(folder);
  return static_cast<int>(value);
}

bool archive_reindex_pending() { return platform::path_exists(platform::map_path(kReindexMarkerPath)); }

std::optional<std::string> archive_folder_to_write(int path) {
  if (settings_unread()) return std::nullopt;
  return folder_text(path);
}
std::string archive_folder_to_read(int path) { return folder_text(path); }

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

std::string archive_file_name(int path, int number) { return numbered_file_name(number, archive_ext(path)); }

int last_archive_number(int path) {
  path = path == 1 ? 1 : 2;
  return last_number_in_folder(folder_text(path), archive_ext(path));
}


bool delete_archived_study(int row) {
  const StudyList& list = study_list();
  if (row < 0 || row >= list.count) return false;
  // Unread settings name the default archive, not the operator's.
  const auto folder = archive_folder_to_write(1);
  if (!folder) return false;
  const std::string file = bounded(list.rows[row].file_name, sizeof StudyListRow::file_name);
  const std::string path = platform::map_path(*folder + file);
  if (::unlink(path.c_str()) != 0) {
    platform::note_failure_cause(folder_text(1) + file, errno);
    return false;
  }
  const long n = leading_number(file.c_str(), file.size());
  if (n <= 0) return true;
  const int fd = platform::open_file(platform::map_path(kArchiveDbPath), O_RDWR);
  if (fd < 0) return true;
  const off_t at = static_cast<off_t>(n) * static_cast<off_t>(kDbRecordBytes);
  std::uint8_t bytes[kDbRecordBytes];
  if (::pread(fd, bytes, sizeof bytes, at) == static_cast<ssize_t>(sizeof bytes)) {
    std::memset(bytes, 0, sizeof bytes);
    if (::lseek(fd, at, SEEK_SET) != at || platform::write_all(fd, bytes, sizeof bytes) != 0 ||
        platform::sync_file(fd) != 0)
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
  std::uint8_t head[kArchiveHeaderBytes];
  if (file.empty() || !platform::read_file_at(platform::map_path(folder_text(1) + file), 0, head, sizeof head))
    return 1;
  g_archive_header = archive_header_fields(head);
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