// The Restore Archive screen: brings a diskette backup back into the
// archive folder one diskette at a time.  Each diskette's "X:\ZVT_nnnn.ZIP"
// is extracted into "C:\TEMP" entry by entry and the files are then moved
// into the archive, asking what to do where a number is taken.  An entry
// whose bytes a file of the archive holds already is passed over, and said
// so; a damaged one is left out alone, named.  The set is the one its first
// diskette's mark names: a diskette of another set is refused.  The archive
// database is deleted just before the first study of a diskette goes in,
// so that it is reindexed after; a diskette of which nothing goes in leaves
// it.  What the restore decides, and its record of the studies it
// appended, are restore_record.h's.  A diskette holding the older
// single-file backup "q7arcbk.zip" is restored through the ZIP library
// (restore_older.h).
#pragma once

namespace vaslab {

// Runs the screen until Exit; 0.
int restore_screen();

// Copies `from` to `to` and deletes `from`: 0, or 1 with `from` kept.  An
// existing `to` fails the move unless `overwrite` is set, in which case it
// is replaced whole or not at all.
int move_file(const char* from, const char* to, bool overwrite);

// The reindex notice is shown once per run of the program, and the studies
// a stopped set appended are known again until the set is ended; tests
// start over (the record is deleted).
void restore_reset_reindex_notice();

}  // namespace vaslab
