// What the program makes under a temporary name, and the sweep that
// removes what a run of it left when it was killed.
//
// A name proves nothing: an operator may call a folder "~REPORTS.1~" or a
// file "old.tmp~".  So every temporary the program makes carries a mark
// from the moment it has its name (an extended attribute of the file or
// folder: the mark, the machine and process that made it and the name it
// was made under), and the sweep removes only what holds such a mark under
// the name in the mark, made by a process of this machine that has ended,
// or by another machine's when nothing has written to it for a day (two
// workstations may share an archive or export folder, and this one cannot
// ask which of the other's processes live).  What another program is
// filling right now, or what this run still uses, is left alone; so is a
// temporary on a file system that keeps no extended attributes, which is
// never marked.
//
// A file is made with no name, marked, then named; a folder is announced
// (below), made, then marked, and one a kill left empty and unmarked after
// its announcement goes too.  So a kill at any moment leaves only what the
// sweep can prove is its own.
//
// The sweep does not walk the drives: each run lists, in a file of its own
// in the root's ".temporaries" folder, the folders it makes temporaries in,
// and the sweep visits the folders of runs that have ended, those alone.
// It enters no other file system than the folder's it was asked for, nor
// looks anything up on a mount point below it (a network share whose server
// has gone would hold it), so a start never waits on one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Marks a file or folder just made under a temporary name as this
// process's own, through a descriptor open on it (a file with no name yet
// included); `linux_path` is where it stands or is about to stand, and its
// folder is listed for the sweep first.  0, else a negative errno (-ENOTSUP
// where the file system has no extended attributes); an unmarked temporary
// is simply never swept.
int mark_temporary(int fd, const std::string& linux_path);
// The same by the Linux path of a folder or file just made.
int mark_temporary(const std::string& linux_path);
// Tells the sweep, before a temporary folder is made at `linux_path`, that
// this run is making it: killed before the mark, the folder goes when empty.
void announce_temporary_folder(const std::string& linux_path);
// Drops the mark of a temporary that has taken its own name (a folder
// filled whole): what stays is the operator's.
void unmark_temporary(const std::string& linux_path);

// Drops this run's list of the folders it made temporaries in, once
// nothing it made under a temporary name stands any more (a library whose
// every write has been put in place or removed): a process that ends then
// leaves nothing in the root's ".temporaries".  The list goes only while it
// holds nothing but the lines this copy of the layer wrote (a host with a
// copy of its own lists its folders in the same file).  A later temporary
// lists its folder again.
void forget_listed_folders();

// Removes a temporary folder this process made and marked, with all it
// holds, once what it was made for has failed: nothing is left for the next
// start.  Anything else at that path stays.  False when something stayed.
bool remove_own_temporary_folder(const std::string& linux_path);

// Removes, in a folder and every folder below it (with `below` false, in
// the folder only), the temporary files and folders that a killed run of
// the program left (see above), folders with all they hold: in the folders
// those runs listed, in the root only.  Symbolic links are neither followed
// nor removed; no other file system is entered.  Returns how many were
// removed.
int remove_stale_temporaries(const std::string& linux_folder, bool below = true);

// A folder of the program's own (a marked temporary) inside the folder of
// the files being replaced, where each new file is written whole before it
// is swapped with the one it replaces: nothing half-written ever stands
// under a file's name, and what a killed run leaves lies in a folder the
// sweep can prove is its own.  One file at a time; the stage serves every
// folder on its mount (and project), moves where it cannot, and goes with
// the object.  Folder drives only (Linux paths).
//
// The file a swap displaced carries the next new file when nothing else can
// reach it (no other name, no other open descriptor or mapping: a write
// lease says so), and nothing of it could show through: ours, with the
// mode, owner and flags of a file the stage makes, no extended attributes,
// its blocks freed before the new data goes in.  A new file and a freed one
// cost the file system more than the whole write of a small file.
class ReplacementStage {
 public:
  ReplacementStage() = default;
  ReplacementStage(const ReplacementStage&) = delete;
  ReplacementStage& operator=(const ReplacementStage&) = delete;
  ~ReplacementStage();

  // A new file, open for writing, that will replace `linux_target`: a
  // descriptor, else a negative errno (the folder cannot take the stage).
  int create(std::string_view linux_target);
  // Before the file made last is closed, always: `length` bytes were
  // written to it, and it ends there (the file it was made in may have been
  // longer).  0, else a negative errno.
  int set_length(int fd, std::uint64_t length);
  // The file made last, closed already, takes its target's name: 0, else
  // a negative errno, and the file is dropped (-EINVAL when its length was
  // not set).
  int put_in_place();
  // The file made last is dropped.
  void discard();
  // The stage goes now (the folder it is in is about to move).
  void leave_folder();

  struct Place {  // what a file can be swapped across
    std::uint64_t mount = 0;
    std::uint32_t project = 0;
    bool operator==(const Place&) const = default;
  };

 private:
  int make_stage(std::string_view folder);
  void drop_stage();
  int restage();
  int reuse_displaced();

  std::string folder_;  // the targets' folder, with its '/'; empty: no stage
  std::string target_;  // the name the file made last is to take
  int folder_fd_ = -1;  // the targets' folder
  int stage_folder_fd_ = -1, stage_fd_ = -1;  // the folder the stage is in, the stage
  Place place_, stage_place_;  // of the targets' folder, of the stage's
  std::string stage_folder_, stage_name_;  // where the stage is, with its '/'; its name
  bool made_ = false;  // a file stands in the stage
  // The file last displaced stands in the stage, to carry the next.
  bool displaced_ = false;
  std::uint64_t length_before_ = 0;  // of the file made last, before it was written
  bool length_told_ = false;  // set_length() was called for it
  struct Made {  // what a file the stage makes is like
    bool known = false;
    unsigned uid = 0, gid = 0, mode = 0;
    long flags = 0;
  } made_like_;
};

}  // namespace platform
