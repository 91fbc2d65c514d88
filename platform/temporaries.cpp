#include "platform/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/file_io.h"

namespace platform {
namespace {

constexpr char kMarkAttribute[] = "user.vaslab.temporary";
constexpr char kMarkWord[] = "vaslab-temporary";

// Long enough for a stat line's first 22 fields whatever their counters
// hold: a start time cut short would read as another process's.
std::string first_line(const char* path) {
  char buf[1024] = {};
  std::FILE* f = std::fopen(path, "re");
  if (!f) return {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!got) return {};
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// When a process started, in clock ticks since the boot (the 22nd field of
// its stat line, after the name in parentheses, which may hold anything);
// empty when there is no such process.
std::string start_time_of(const std::string& pid) {
  const std::string line = first_line(("/proc/" + pid + "/stat").c_str());
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::size_t at = close + 2;  // the state, field 3
  for (int field = 3; field < 22 && at != std::string::npos; ++field) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return {};
  return line.substr(at, line.find(' ', at) - at);
}

const std::string& boot_id() {
  static const std::string id = first_line("/proc/sys/kernel/random/boot_id");
  return id;
}

// "boot pid start" of this process: a process id alone may be taken again
// by another process, its start time with it never is.  Asked again in a
// child after a fork.
const std::string& owner_of_this_process() {
  static pid_t known = 0;
  static std::string owner;
  const pid_t pid = ::getpid();
  if (pid != known) {
    const std::string p = std::to_string(pid);
    owner = boot_id() + " " + p + " " + start_time_of(p);
    known = pid;
  }
  return owner;
}

std::string mark_text(std::string_view name) {
  std::string v = kMarkWord;
  v.append(" ").append(owner_of_this_process()).append(" ").append(name);
  return v;
}

enum class Verdict {
  kNotOurs,  // no mark, or one made under another name
  kInUse,    // its process still runs
  kLeft,     // made by a run that has ended
};

Verdict verdict_of(int fd, std::string_view name) {
  char buf[512];
  const ssize_t n = ::fgetxattr(fd, kMarkAttribute, buf, sizeof buf - 1);
  if (n <= 0) return Verdict::kNotOurs;
  buf[n] = 0;
  char word[32], boot[64], pid[16], start[32];
  int used = 0;
  if (std::sscanf(buf, "%31s %63s %15s %31s %n", word, boot, pid, start, &used) != 4 || used <= 0) return Verdict::kNotOurs;
  if (std::strcmp(word, kMarkWord) != 0 || std::string_view(buf + used) != name) return Verdict::kNotOurs;
  // Anyone who may write the file may write its mark: the process is a
  // number, or the mark is not ours (its /proc path is opened next).
  if (std::strspn(pid, "0123456789") != std::strlen(pid)) return Verdict::kNotOurs;
  if (boot != boot_id()) return Verdict::kLeft;  // made before the machine started again
  return start_time_of(pid) == start ? Verdict::kInUse : Verdict::kLeft;
}

// The entries of an open folder ("." and ".." aside), each with its type:
// DT_DIR, DT_REG, or another for anything else (a link, a FIFO, one gone
// meanwhile); nullopt when the folder cannot be read.  Read whole before
// anything in it changes.
std::optional<std::vector<std::pair<std::string, unsigned char>>> entries_of(int dir) {
  DIR* d = ::fdopendir(::dup(dir));
  if (!d) return std::nullopt;
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      type = ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
             : S_ISDIR(st.st_mode)                                   ? DT_DIR
             : S_ISREG(st.st_mode)                                   ? DT_REG
                                                                     : DT_UNKNOWN;
    }
    entries.emplace_back(e->d_name, type);
  }
  ::closedir(d);
  return entries;
}

// Removes everything in an open folder, folders and all; false when
// something stayed.
bool remove_inside(int dir) {
  const auto entries = entries_of(dir);
  if (!entries) return false;
  bool all = true;
  for (const auto& [name, type] : *entries) {
    const bool folder = type == DT_DIR;
    if (folder) {
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        all = remove_inside(sub) && all;
        ::close(sub);
      }
    }
    all = ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 && all;
  }
  return all;
}

// Whether `fd` is what stands under `name` in `dir` now.
bool still_there(int dir, const char* name, int fd) {
  struct stat there, held;
  return ::fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

int sweep(int dir, bool below) {
  const auto entries = entries_of(dir);
  if (!entries) return 0;
  int removed = 0;
  for (const auto& [name, type] : *entries) {
    if (type != DT_DIR && type != DT_REG) continue;
    const bool folder = type == DT_DIR;
    if (!folder && !is_temporary_name(name)) continue;
    if (folder && !below && !is_temporary_name(name)) continue;
    // Never through a link, and never waiting on a FIFO put in its place.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) continue;
    const Verdict v = is_temporary_name(name) ? verdict_of(fd, name) : Verdict::kNotOurs;
    if (v == Verdict::kLeft && still_there(dir, name.c_str(), fd)) {
      if (folder ? remove_inside(fd) && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0
                 : ::unlinkat(dir, name.c_str(), 0) == 0)
        ++removed;
    } else if (folder && below && v == Verdict::kNotOurs) {
      // What another program is filling is not looked into either.
      removed += sweep(fd, below);
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace

int mark_temporary(int fd, std::string_view name) {
  const std::string v = mark_text(name);
  return ::fsetxattr(fd, kMarkAttribute, v.data(), v.size(), 0) == 0 ? 0 : -errno;
}

int mark_temporary(const std::string& linux_path) {
  std::string_view p = linux_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::string v = mark_text(p.substr(p.rfind('/') + 1));
  return ::lsetxattr(std::string(p).c_str(), kMarkAttribute, v.data(), v.size(), 0) == 0 ? 0 : -errno;
}

void unmark_temporary(const std::string& linux_path) { (void)::lremovexattr(linux_path.c_str(), kMarkAttribute); }

bool remove_own_temporary_folder(const std::string& linux_path) {
  std::string_view p = linux_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string folder(p.substr(0, slash)), name(p.substr(slash + 1));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool removed = false;
  if (fd >= 0) {
    char buf[512];
    const ssize_t n = ::fgetxattr(fd, kMarkAttribute, buf, sizeof buf);
    removed = n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == mark_text(name) && remove_inside(fd) &&
              ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

int remove_stale_temporaries(const std::string& linux_folder, bool below) {
  const int dir = ::open(linux_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const int removed = sweep(dir, below);
  ::close(dir);
  return removed;
}

// --- ReplacementStage --------------------------------------------------------

namespace {
constexpr char kStagedFile[] = "f";
}  // namespace

ReplacementStage::~ReplacementStage() { leave_folder(); }

void ReplacementStage::leave_folder() {
  if (stage_fd_ >= 0) {
    if (made_) (void)::unlinkat(stage_fd_, kStagedFile, 0);
    ::close(stage_fd_);
    (void)::unlinkat(folder_fd_, stage_name_.c_str(), AT_REMOVEDIR);
  }
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = stage_fd_ = -1;
  made_ = false;
  folder_.clear();
}

int ReplacementStage::create(std::string_view linux_target) {
  const std::size_t slash = linux_target.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == linux_target.size()) return -EINVAL;
  const std::string_view folder = linux_target.substr(0, slash + 1);
  if (folder != folder_) {
    leave_folder();
    if (const int e = check_writable(std::string(folder) + kStagedFile); e && e != -EACCES) return e;
    folder_fd_ = ::open(std::string(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) return -errno;
    // A name of the temporary form, taken exclusively: never a folder
    // already there.
    int e = -EEXIST;
    for (int attempt = 0; attempt < 20 && e == -EEXIST; ++attempt) {
      std::uint32_t tag = 0;
      if (::getentropy(&tag, sizeof tag) != 0) tag = static_cast<std::uint32_t>(::getpid()) * 2654435761u + attempt;
      char name[40];
      std::snprintf(name, sizeof name, "~stage.%08x.tmp~", tag);
      stage_name_ = name;
      e = ::mkdirat(folder_fd_, name, 0700) == 0 ? 0 : -errno;
    }
    if (e == 0) {
      stage_fd_ = ::openat(folder_fd_, stage_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (stage_fd_ < 0) e = -errno;
      // Marked before anything goes in: what a killed run leaves here the
      // next start knows for its own.
      if (stage_fd_ >= 0) (void)mark_temporary(stage_fd_, stage_name_);
      if (stage_fd_ < 0) (void)::unlinkat(folder_fd_, stage_name_.c_str(), AT_REMOVEDIR);
    }
    if (e != 0) {
      ::close(folder_fd_);
      folder_fd_ = -1;
      return e;
    }
    folder_ = folder;
  }
  if (made_) discard();
  target_ = linux_target.substr(slash + 1);
  int fd = ::openat(stage_fd_, kStagedFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == EEXIST && ::unlinkat(stage_fd_, kStagedFile, 0) == 0)
    fd = ::openat(stage_fd_, kStagedFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -errno;
  made_ = true;
  return fd;
}

int ReplacementStage::put_in_place() {
  if (!made_) return -ENOENT;
  int e = write_fault_step();
  // The two swap places, and the old file is removed from the stage after:
  // a rename over a file would make the file system write the new file out
  // at once (ext4 does for a file renamed over another), which costs more
  // than the whole extraction of a small file.  Killed in between, the old
  // file is left in the stage, which the next start sweeps.
  if (e == 0 && ::renameat2(stage_fd_, kStagedFile, folder_fd_, target_.c_str(), RENAME_EXCHANGE) != 0) {
    e = errno;
    // Gone meanwhile, or a file system that cannot swap: a plain rename.
    if ((e == ENOENT || e == EINVAL || e == ENOSYS) && ::renameat(stage_fd_, kStagedFile, folder_fd_, target_.c_str()) == 0)
      e = 0, made_ = false;
  } else if (e == 0) {
    // What came into the stage is what stood at the target: a file, gone now.
    // A folder put there meanwhile goes back where it was; should it not,
    // the stage loses its mark, so that no sweep ever takes the folder.
    if (::unlinkat(stage_fd_, kStagedFile, 0) == 0) {
      made_ = false;
    } else {
      e = errno;
      if (::renameat2(stage_fd_, kStagedFile, folder_fd_, target_.c_str(), RENAME_EXCHANGE) != 0) {
        (void)::fremovexattr(stage_fd_, kMarkAttribute);
        made_ = false;
      }
    }
  }
  if (e == 0) return 0;
  discard();
  return -e;
}

void ReplacementStage::discard() {
  if (made_) (void)::unlinkat(stage_fd_, kStagedFile, 0);
  made_ = false;
}

}  // namespace platform
