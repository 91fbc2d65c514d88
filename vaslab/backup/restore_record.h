// What the Restore Archive screen decides an entry of a backup is, and the
// record it keeps of where entries went.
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
#include <vector>

namespace vaslab {

constexpr const char* kRestoreRecord = "C:\\PROGRAMS\\~RESTORE.JNL";

// Whether the file holds exactly `size` bytes whose CRC-32 is `crc`.
bool file_holds(const std::string& win_path, std::uint64_t size, std::uint32_t crc);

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
