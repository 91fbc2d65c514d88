// What the Restore Archive screen decides of a backup's entries, how it
// tells the operator what came of them, and the record it keeps of where
// entries went.
//
// An entry counts as in the archive only where a file there holds the
// entry's own bytes: its size and CRC-32 as the backup's directory gives
// them, checked against the file.  A name is not a study: a number the
// restore meant to give may have been taken since by a save, a study it put
// in may have been deleted or the archive moved.
//
// The record "C:\PROGRAMS\~RESTORE.JNL" only remembers where each entry
// that took another number than its own (an append) went, by the set it
// came from, so that a stopped set continued, even after other sets, a kill
// or a new start, finds its appended studies and appends none twice.  It
// never decides alone: what it names is checked like the entry's own
// number.  A set's lines go when the operator ends that set; those of the
// other sets stay.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vaslab {

constexpr const char* kRestoreRecord = "C:\\PROGRAMS\\~RESTORE.JNL";

// --- Telling -------------------------------------------------------------

// Appends a line to "C:\TEMP\LOG\restore.log" (the folder made when
// missing; dropped when it still cannot open).  Names in it come from the
// diskette: their control bytes stand as blanks, as on the panel.
void restore_log_append(const std::string& line);
// A name read from the diskette as the panel and the log show it: its
// control bytes as blanks, so that it can neither break a line nor make one
// (`lines`: a message's own line breaks stay).
std::string shown_name(std::string name, bool lines = false);
// What failed and why on the first line, what to do on the second; what
// failed too long for a line with its reason gets a line of its own.
std::string restore_failure_text(const std::string& what, const std::string& why, const char* to_do);
// A folder of the hard disk that refused a write, with the system error
// (negative); the same diskette is asked for again.
std::string folder_refused_text(const std::string& folder, int error);
// The archive folder refused a file (full, read-only, not ours to write):
// every other file would fail the same way, so the restore stops there.
bool archive_refused(int error);

// Entries not restored, each with its reason: "Encrypted" is told
// "Encrypted, left out: 14 15", these two as they are ("Kept damaged: 15").
constexpr const char* kKeptDamaged = "Kept damaged";
constexpr const char* kAlreadyIn = "Already in the archive";
using NotRestored = std::vector<std::pair<std::string, std::string>>;
std::string not_restored_as(const std::string& reason);
// By their reasons, as many as a message line holds ("Encrypted, left out:
// 14 15; Same number twice, left out: x/12 ..."); the log names every one.
std::string left_out_line(const NotRestored& left);
// "1, 2, 3", for the log.
std::string names_line(const std::vector<std::string>& names);

// --- Entries ---------------------------------------------------------------

// What a backup's directory says of an entry.
struct EntryFacts {
  unsigned long version_made_by;  // its high byte 3: made on Unix
  unsigned long external_attributes;
  std::uint64_t size;
};
// A name that would leave C:\TEMP or name a drive: the backup never stores
// one, so such an entry means a damaged or foreign archive.
bool safe_entry_name(const std::string& name);
// Why an entry cannot be a study, judged from its name (a study's number,
// 1 to 65535, alone or with a suffix) and its directory record; null when
// it may be one.  A link or a folder stored by a Unix archiver would
// otherwise come back as a file holding the link's target text.
const char* entry_refusal(const std::string& name, const EntryFacts& entry);

// Whether the file holds exactly `size` bytes whose CRC-32 is `crc`.
bool file_holds(const std::string& win_path, std::uint64_t size, std::uint32_t crc);

// --- The record ------------------------------------------------------------

// Reads the record left by earlier runs, if any.  "" or, for a record that
// is not whole or of an earlier version (not used, and replaced by the next
// one written), a line for the restore's log.
std::string restore_record_read();
// Where the entry `name` of the set `set` was recorded to go, latest first.
std::vector<std::string> restore_record_targets(const std::string& set, const std::string& name);
// Records that the entry is about to take `target`, on the hard disk before
// it does: 0, else the negative errno, the record as it was.
int restore_record_went(const std::string& set, const std::string& name, const std::string& target);
// Forgets the sets the operator ended: 0, else the negative errno.
int restore_record_drop(const std::set<std::string>& sets);
// Tests: forgets every set, the file too.
void restore_record_forget();

}  // namespace vaslab
