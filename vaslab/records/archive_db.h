// The archive: numbered study files in up to two archive folders, a counter
// file "0" in each holding the last number given out, and the database
// "c:\programs\DB" that indexes the studies of the first folder by number so
// that a search need not open every file.
//
// An archive file is a byte copy of a study's page description.  Record n of
// the database lies at n * 86; record 0 is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vaslab/records/temp_studies.h"

namespace vaslab {

constexpr const char* kArchiveDbPath = "c:\\programs\\DB";
// Lies beside the database from before a reindex or compression renames its
// first archive file until the database rebuilt from the renamed files is in
// place: while it is there the database may name other files than those
// under its numbers, and nothing may take it for the index.
constexpr const char* kReindexMarkerPath = "c:\\programs\\~REINDEX.FLG";
bool archive_reindex_pending();
constexpr std::size_t kDbRecordBytes = 86;
constexpr int kMaxArchiveNumber = 65535;

// One database record.  A deleted or never-written record is all zeros
// (which passes its checksum).
struct __attribute__((packed)) ArchiveDbRecord {
  std::uint8_t flags;  // bit 0: in use
  char name[30];
  char id[30];
  char date[22];
  std::uint8_t type;  // low 8 bits of the study's template number; 0 unknown
  std::uint16_t checksum;  // 16-bit sum of bytes 0..83
};
static_assert(sizeof(ArchiveDbRecord) == kDbRecordBytes);
static_assert(offsetof(ArchiveDbRecord, id) == 31);
static_assert(offsetof(ArchiveDbRecord, date) == 61);
static_assert(offsetof(ArchiveDbRecord, type) == 83);
static_assert(offsetof(ArchiveDbRecord, checksum) == 84);

void decode_db_record(const std::uint8_t* in, ArchiveDbRecord& s);
void encode_db_record(const ArchiveDbRecord& s, std::uint8_t* out);

// True when the record's stored checksum equals its computed one; the
// computed sum goes to `sum` when given.
bool check_db_record(const ArchiveDbRecord& record, std::uint16_t* sum = nullptr);

// The last archive number of Archive Path 1 (`path` 1) or 2 (any other):
// the counter file's number, trusted only while the file the next number
// would get does not exist; else the largest leading number of a file name
// in the folder.  Numbers above 65535 are never taken.
int last_archive_number(int path);

// Archive Path 1 (`path` 1) or 2 as a Windows folder ending in its
// separator ("" when none is set), for what saves, renames, deletes or
// restores there: nothing while the settings are unread (settings_unread()),
// whose defaults name a folder the operator did not choose; the caller then
// refuses, with settings_unread_refusal() where it tells the operator.  What
// only reads the archive, or names it in a message, takes it through
// archive_folder_to_read().
std::optional<std::string> archive_folder_to_write(int path);
std::string archive_folder_to_read(int path);
// The folder's file extension ("" when none is set).
std::string archive_extension(int path);

// The archive file name of a number in a folder's form: "12" or "12.ZVT".
std::string archive_file_name(int path, int number);

// The same for a folder given as text and its extension, as a save's
// journal records them: the last number of the folder (the rule above), an
// archive file's name, and the counter file's number (-1 when it has none;
// at most kArchiveCounterBytes of it are read).
int last_number_in_folder(const std::string& folder, const std::string& ext);
std::string numbered_file_name(long number, const std::string& ext);
constexpr std::size_t kArchiveCounterBytes = 64;
long archive_counter_value(const std::string& folder);
// The largest leading number of a file name in an archive folder (0 when
// none), numbers above 65535 left out.
long largest_archive_number(const std::string& folder);

// A study's first bytes hold its patient's name, ID and date: the header
// fields of those bytes.
constexpr std::size_t kArchiveHeaderBytes = 114;
HeaderFields archive_header_fields(const std::uint8_t* head);

// Linux paths: gives `from` the name `to` unless `to` exists (never
// replacing a file); flushes a folder's entries.  False on failure, errno
// set.
bool rename_no_replace(const std::string& from, const std::string& to);
bool fsync_folder(const std::string& linux_folder);

// The leading decimal number of a name; -1 when it is above 65535 (it is
// then never taken as an archive number).
long leading_number(const char* p, std::size_t max);

// Removes the archive file of row `row` of an archive search result from
// Archive Path 1, then clears its record.  False when the file could not be
// removed (its record is then kept; the file and the error are noted as the
// failure's cause), and while the settings are unread (settings_unread():
// Archive Path 1 is the defaults'), nothing touched.
bool delete_archived_study(int row);

// Why the database cannot be searched: "Database missing: Reindex for
// speed" when it is not there, "Database unreadable: c:\programs\DB: Is a
// directory" when something is there and cannot be read; empty when it
// opens.
std::string archive_db_fault();

// The search patterns the archive screen edits; empty matches anything.
struct ArchivePatterns {
  char name[30];
  char id[30];
  char date[22];
};
ArchivePatterns& archive_patterns();

// The list's second column holds study captions (database search) rather
// than patient IDs (folder scan).
bool& list_has_type_column();
// The database is used for searches; cleared when one finds it missing or
// damaged.
bool& archive_db_in_use();

// Fills the study list from the database, or from search_archive_files()
// when the database is not in use.  A missing or damaged database is
// reported on the message line and in a box, and clears archive_db_in_use.
void search_archive_db();
// Fills the study list by reading the header of every numbered file of
// Archive Path 1.
void search_archive_files();

// Reads the first 114 bytes of an archive file of Archive Path 1 into
// archive_header(); 1 when it cannot be opened or read whole.
int read_archive_header(const char* file_name);
HeaderFields& archive_header();

// 1 when `text` matches `pattern`, without regard to case: "?" is any one
// character, "*" any run; a pattern without "*" matches every text that
// begins with it.
int match_wildcard(const char* text, const char* pattern);

// The caption of a study type into `out` (30 bytes): "*Unknown*" for 0,
// else the title of template "c:\studies\%08d.sty", empty when unreadable.
void study_type_caption(int type, char* out);

}  // namespace vaslab
