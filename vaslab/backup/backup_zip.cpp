#include "vaslab/backup/backup_zip.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/dos_time.h"
#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/find.h"
#include "vaslab/backup/zip_writer.h"
#include "vaslab/records/archive_db.h"

namespace vaslab {
namespace {

constexpr const char* kBackupLog = "c:\\temp\\backup.log";
constexpr std::size_t kReadPiece = 4096;

ZipWriter* g_zip = nullptr;

// "VASLAB SET 0123456789ABCDEF DISK 00002 LAST" (or MORE): one length for
// every diskette, so that the room it takes is known before the close.
constexpr const char* kMarkFormat = "VASLAB SET %016llX DISK %05u %.4s";
constexpr std::size_t kMarkBytes = 43;

// Random bits drawn once as the program starts (the time where the system
// has none to give); each set takes the next of a sequence of its own from
// them, so that two backups never share a set, and what a run writes
// follows from how it started.
std::uint64_t start_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
    bits = static_cast<std::uint64_t>(std::time(nullptr)) * 2654435761u;
  return bits;
}
const std::uint64_t g_start_bits = start_bits();
std::uint64_t g_sets = 0;  // sets begun in this run
std::uint64_t g_set = 0;

std::string code_text(int code) {
  switch (code) {
    case kZipCloseError: return "close error";
    case kZipInternalError: return "internal error";
    case kZipParamError: return "parameter error";
    case -4: return "memory error";
    case kZipErrno: return "errno error";
    default: return std::to_string(code);
  }
}

}  // namespace

bool append_log_text(const char* win_path, const std::string& text) {
  const int h = platform::file_open(win_path, platform::OpenMode::kAppend);
  if (h < 0) return false;
  std::string dos;
  dos.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') dos += '\r';
    dos += c;
  }
  (void)platform::file_write(h, dos.data(), dos.size());  // a log line lost is not worth failing for
  (void)platform::file_close(h);
  return true;
}

void backup_log_append(const std::string& text) { (void)append_log_text(kBackupLog, text); }

int backup_file_exists(const char* path) {
  const int h = platform::file_open(path, platform::OpenMode::kRead);
  if (h < 0) return 0;
  (void)platform::file_close(h);
  return 1;
}

std::int16_t backup_zip_open(const char* path, std::uint8_t overwrite) {
  const int mode = (overwrite != 0 || !backup_file_exists(path)) ? kZipCreate : kZipAddInZip;
  if (g_zip) (void)backup_zip_close();
  g_zip = zip_writer_open_default(path, mode);
  if (g_zip == nullptr) {
    backup_log_append(std::string("Failed to open zip: ") + path + "\n");
    return -1;
  }
  backup_log_append(std::string("Creating zip: ") + path + "\n");
  return 0;
}

std::int16_t backup_zip_add_file(int archive_number, std::string& source_path) {
  if (g_zip == nullptr) {
    backup_log_append("No zip open.\n");
    return -1;
  }
  const std::string name = archive_file_name(1, archive_number);
  source_path = archive_folder_to_read(1) + name;
  const int h = platform::file_open(source_path, platform::OpenMode::kRead);
  if (h == -platform::kErrorNotRegularFile) {
    // A FIFO or a device is never read: the study is left out, and the
    // backup goes on with the next.
    backup_log_append("Study " + std::to_string(archive_number) + " left out: " +
                      platform::cause_text(source_path, h) + "\n");
    return kBackupLeftOut;
  }
  if (h < 0) {
    backup_log_append("File doesn't exist:" + source_path + "\n");
    return -1;
  }
  std::vector<std::uint8_t> buf(kReadPiece);
  // The entry keeps the study's own modification time, so that a restore
  // and any ZIP reader show when the study was last written.
  ZipFileInfo info{};
  if (const auto facts = platform::file_facts(source_path)) info.dos_date = platform::dos_time(facts->mtime);
  int err = zip_writer_open_entry(g_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 8, 9, 0, -15, 8, 0,
                                  nullptr, 0);
  if (err != kZipOk) {
    (void)platform::file_close(h);  // read only
    backup_log_append("error in opening " + source_path + " in zipfile(" + code_text(err) + ")\n");
    return static_cast<std::int16_t>(err);
  }
  for (;;) {
    const long long n = platform::file_read(h, buf.data(), buf.size());
    if (n < 0) {
      platform::note_failure_cause(source_path, static_cast<int>(n));
      backup_log_append("error reading " + source_path + "\n");
      err = kZipErrno;
      break;
    }
    if (n == 0) break;
    err = zip_writer_write(g_zip, buf.data(), static_cast<std::size_t>(n));
    if (err != kZipOk) {
      backup_log_append("error writing in file in zip.\n");
      break;
    }
  }
  (void)platform::file_close(h);  // read only: nothing to lose
  if (err == kZipOk)
    err = zip_writer_close_entry(g_zip);
  else
    (void)zip_writer_remove_last(g_zip);  // the study is stored whole or not at all
  return static_cast<std::int16_t>(err);
}

std::int16_t backup_zip_remove_last() { return static_cast<std::int16_t>(zip_writer_remove_last(g_zip)); }

std::int16_t backup_zip_close() {
  if (g_zip == nullptr) return 0;
  const int r = zip_writer_close(g_zip, nullptr);
  g_zip = nullptr;
  return static_cast<std::int16_t>(r);
}

std::uint32_t backup_zip_estimate_size() {
  return g_zip == nullptr ? 0 : zip_writer_estimate_size(g_zip) + static_cast<std::uint32_t>(kMarkBytes);
}

void backup_zip_new_set() {
  // splitmix64: consecutive counts give unrelated marks.
  std::uint64_t z = g_start_bits + ++g_sets * 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  g_set = (z ^ (z >> 31)) | 1;  // never 0, the mark of no set begun
}

std::int16_t backup_zip_close_marked(int disk, bool last) {
  if (g_zip == nullptr) return 0;
  if (g_set == 0) backup_zip_new_set();
  char mark[kMarkBytes + 1];
  std::snprintf(mark, sizeof mark, kMarkFormat, static_cast<unsigned long long>(g_set),
                static_cast<unsigned>(disk) % 100000u, last ? "LAST" : "MORE");
  const int r = zip_writer_close(g_zip, mark);
  g_zip = nullptr;
  return static_cast<std::int16_t>(r);
}

std::optional<BackupSetMark> read_backup_set_mark(std::string_view comment) {
  if (comment.size() != kMarkBytes) return std::nullopt;
  const std::string text(comment);
  unsigned long long set = 0;
  unsigned disk = 0;
  char last[5] = "";
  if (std::sscanf(text.c_str(), "VASLAB SET %16llX DISK %5u %4s", &set, &disk, last) != 3) return std::nullopt;
  // Only a mark written as this one is: no blank or sign that sscanf lets by.
  char again[kMarkBytes + 1];
  std::snprintf(again, sizeof again, kMarkFormat, set, disk, last);
  const bool is_last = std::strcmp(last, "LAST") == 0;
  if (text != again || (!is_last && std::strcmp(last, "MORE") != 0)) return std::nullopt;
  char id[17];
  std::snprintf(id, sizeof id, "%016llX", set);
  return BackupSetMark{id, static_cast<int>(disk), is_last};
}

}  // namespace vaslab
