// An archive save's journal as a start or the next save finds it in the
// journals' folder: any length, any bytes.  Settling it must not crash and
// must leave alone what no save of this program made: the study archived
// under 1 and its record, and the temporary study 4.PDF, whose bytes no
// journal names (a stray copy of study 3 is named "4", so that an entry
// naming the study "4" is met).  A settle that ends well leaves no journal
// to settle again.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/scratch_root.h"
#include "platform/paths.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/records/archive_db.h"
#include "vaslab/records/archive_save.h"

using namespace vaslab;

namespace {

// A study's page description: a header naming its patient, then report
// bytes.  The seeds' digests and records are made from the same bytes.
std::string study(const char* patient) {
  std::string s(2 * kPageHeaderBytes, '\0');
  std::memcpy(&s[32], patient, std::strlen(patient));
  for (std::size_t i = kPageHeaderBytes; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string record_of(const std::string& bytes) {
  ArchiveDbRecord r{};
  r.flags = 1;
  std::memcpy(r.name, bytes.data() + 32, sizeof r.name);
  std::memcpy(r.id, bytes.data() + 62, sizeof r.id);
  std::memcpy(r.date, bytes.data() + 92, sizeof r.date);
  std::uint16_t sum = 0;
  check_db_record(r, &sum);
  r.checksum = sum;
  std::string out(kDbRecordBytes, '\0');
  encode_db_record(r, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

void put(const char* win_path, const std::string& bytes) {
  FILE* f = std::fopen(platform::map_path_create_dirs(win_path).c_str(), "wb");
  if (!f || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) abort();
  std::fclose(f);
}

std::string get(const char* win_path) {
  FILE* f = std::fopen(platform::map_path(win_path).c_str(), "rb");
  if (!f) return "(missing)";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = fuzz_scratch_root("fuzz-save-journal");
  static const std::string smith = study("SMITH"), jones = study("JONES"), green = study("GREEN");
  HardwareSettings& hw = hardware_settings();
  std::strcpy(hw.archive_path_1, "C:\\ARCHIVE\\");
  std::strcpy(hw.archive_ext_1, "");
  std::strcpy(hw.archive_path_2, "C:\\BACKUP\\");
  std::strcpy(hw.archive_ext_2, "ZVT");
  std::strcpy(hw.data_directory, "C:\\DATA\\");

  // Whatever the last input's settle made, on any drive, goes.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(e.path(), ec);
  // Study 1 archived; study 3 killed in its save once its copy had number 2.
  put("C:\\ARCHIVE\\1", smith);
  put("C:\\ARCHIVE\\0", "1");
  put("C:\\ARCHIVE\\2", jones);
  put("C:\\BACKUP\\1.ZVT", smith);
  put("C:\\BACKUP\\0", "1");
  put(kArchiveDbPath, std::string(kDbRecordBytes, '\0') + record_of(smith));
  put("C:\\DATA\\3.PDF", jones);
  put("C:\\DATA\\0.3", "first page of 3");
  put("C:\\DATA\\4.PDF", green);
  put("C:\\DATA\\0.4", "first page of 4");
  put("C:\\DATA\\4", jones);
  const std::string journal = std::string(kSaveJournalFolder) + "~SAVE1.JNL";
  put(journal.c_str(), std::string(reinterpret_cast<const char*>(data), size));

  const int r = settle_interrupted_save();

  if (get("C:\\ARCHIVE\\1") != smith || get(kArchiveDbPath).substr(0, 2 * kDbRecordBytes) !=
                                            std::string(kDbRecordBytes, '\0') + record_of(smith))
    abort();
  if (get("C:\\DATA\\4.PDF") != green || get("C:\\DATA\\0.4") != "first page of 4") abort();
  struct stat st;
  if (r == kSaveDone && ::lstat(platform::map_path(journal).c_str(), &st) == 0)
    abort();
  return 0;
}
