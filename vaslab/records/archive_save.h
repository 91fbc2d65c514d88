// Saving a temporary study into the archive, and the save's journal: each
// copy is written under a temporary name and given its number without
// replacing anything, and what a save is about to do is written down first,
// so that a save cut off anywhere is settled, once, from that entry alone.
#pragma once

#include <string>
#include <string_view>

namespace vaslab {

// Results of archive_temp_study().
enum ArchiveSaveResult {
  kSaveDone = 0,
  kSaveNoSource,      // the page description cannot be read whole
  kSaveArchiveFull,   // the next number would pass 65535
  kSaveWriteFailed,   // the archive copy could not be written
  kSaveNameTaken,     // a file of the new number exists already
  kSaveCounterFailed,
  kSaveRecordFailed,
  kSaveDeleteFailed,  // archived, but the temporary study could not go: journalled
  kSaveCounterOutOfStep,  // the counter says the last number, the folder's files end lower
  kSaveNotTakenBack,  // failed, and taking it back failed too: the copy stays, journalled
  kSaveJournalFailed,  // the journal could not be written: nothing done
  kSaveUnfinished,  // a pending save of this study finished in part: archived, journalled
  kSaveSettingsUnread,  // the settings file was not read: its folders are the defaults'
};
// Saves a temporary study ("3.PDF") into the archive and deletes it from
// the temporary store.  Each archive copy is written under a temporary name,
// flushed and then given its number without replacing anything; the
// temporary study is deleted only once every copy, counter and record is on
// disk.  Before the copy may take its number the save journals what it is
// about to do (a journal of its own in kSaveJournalFolder), and every save
// cut off is settled from its entry alone (settle_interrupted_save) before
// the next one begins.  On failure nothing of the save is left in either
// archive folder or the database (a second copy that fails takes the first
// copy and its record back) and the temporary study stays; the folder or
// file and the system error are noted as the failure's cause
// (platform/failure_cause.h).  Only when that taking back fails too does
// the entry stay, to be settled by the next save; when it leaves the copy
// under its number the result is kSaveNotTakenBack and nothing is noted:
// its text names both failures.  A temporary study that cannot be deleted
// once its copies are made leaves its entry too (kSaveDeleteFailed).  An
// entry of another study that cannot be settled now stays pending and
// holds back no other save; one of this study's (the study with its bytes)
// answers for this save: kSaveUnfinished when its copy has its number, else
// its failure.
int archive_temp_study(const char* file_name);
// The operator's text for a result (for kSaveCounterOutOfStep it names the
// counter file and the last study of Archive Path 1 as they are now).  For
// the results that leave the study archived (kSaveNotTakenBack,
// kSaveUnfinished, kSaveDeleteFailed) it is the whole answer after the
// study's name, of the last save that ended so: "archived as
// C:\ARCHIVE\7, save unfinished: <the failure and its cause>. [Not taken
// back: <its cause>.] The next save or start finishes it.", "archived as
// C:\ARCHIVE\7, but the temporary study could not be deleted: <cause>."
const char* archive_save_message(int result);
// What the operator is told of a save of `study` that ended with `result`
// (not kSaveDone): where it is archived and what is left undone, or "<study>
// not saved: <text> <cause>" when nothing of it is archived ("<study> not
// saved: the settings were not read (...)..." while they are unread).  Takes
// the noted cause.
std::string archive_save_answer(const std::string& study, int result);

// Settles every entry of a save that a kill or a failure cut off, as the
// next save does first; the start runs it before the temporary studies are
// purged.  When the copy has its number the save is finished (its record
// written when missing and the database indexes its folder, its second copy
// made, its temporary study deleted); otherwise what it did is taken back
// and the study stays.  The folders are the ones the entry recorded,
// whatever the settings say now.  An entry that names the data directory
// its study was saved from waits while that folder's drive is not there
// (the USB drive out): finished then, the study would come back with the
// drive unsaved, to be archived again.  A drive there without that folder
// (another USB drive in place of a lost one) holds no such study: the save
// is finished without it.  Only what the entry's own save wrote is
// trusted: an entry that does not prove itself whole (its end mark), names
// anything but a study of the data directory ("3.PDF"), numbered files of
// drive's folders that hold no temporary studies, or finds another file
// than the study's bytes under its number, is set aside (renamed
// "~SAVING1.JNL", ...; noted) and nothing is done; a study is deleted only
// while it has the entry's bytes.  kSaveDone when nothing is pending any
// more, else the failure of the first entry that stays for the next try
// (its cause noted).  While the settings are unread nothing is settled:
// kSaveSettingsUnread, every entry left for a start or save with them read.
// A compression or reindex runs it first: it renames the numbered files an
// entry names.
int settle_interrupted_save();
// What the operator does to let an entry that the last settling left
// waiting for its study's data directory be finished, as a sentence;
// empty when none waits for that.
const std::string& waiting_save_way_out();

// An archive copy is written under a fresh temporary name of the file
// layer's made from this ("~SAVING.<8 hex digits>.tmp~") before it gets its
// number: no leading digits, so no scan, count or reindex takes it for a
// study, and the next start sweeps the copy of a save that was killed.
constexpr const char* kSaveTemporaryStem = "SAVING";
// The folder of the saves' journals, beside the database: the program's
// own, where no setting the operator changes moves it and no archive
// folder's scan, copy, compression or reindex meets it.  A save's journal is
// "~SAVE1.JNL", or the next free slot while others are pending; no
// temporary name, so that the start's sweep leaves it.
constexpr const char* kSaveJournalFolder = "c:\\programs\\";
// Where saves of before kept their one journal, beside Archive Path 1's
// counter: one found there is taken over once.
constexpr const char* kOldSaveJournal = "~SAVING.JNL";
// A journal ("~SAVE1.JNL"), an old one, or one set aside ("~SAVING1.JNL",
// ...), in any letter case: never a study, whatever a scan or a reindex
// meets.
bool is_save_journal_name(std::string_view name);

// Tests: called with each step of a save just completed, in this order, so
// that a save can be killed between any two of them.  A save that takes
// itself back passes, after the step that failed, those of the last four
// it has to take (a recorded one journals itself as copying again first).
enum ArchiveSaveStep {
  kStepJournalled = 1,   // the journal names the study, its number and record
  kStepCopyWritten,      // the copy is whole under the temporary name
  kStepNumbered,         // it has its number
  kStepCounted,          // the counter says so
  kStepRecorded,         // the database record is written
  kStepJournalRecorded,  // the journal says so, naming the second copy's number
  kStepSecondWritten,    // the same three in Archive Path 2
  kStepSecondNumbered,
  kStepSecondCounted,
  kStepStudyDeleted,     // the temporary study is gone
  kStepDone,             // and the journal
  kStepRecordCleared,    // taken back: the record is zeros again,
  kStepCopyRemoved,      // the copy is gone from its number,
  kStepCounterRestored,  // the counter is as it was
  kStepTakenBack,        // and the journal is gone
};
void set_archive_save_hook(void (*hook)(int step));

}  // namespace vaslab
