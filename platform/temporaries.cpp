#include "platform/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr char kMarkAttribute[] = "user.vaslab.temporary";
// Marks of older runs: "vaslab-temporary boot pid start name", no machine.
constexpr char kOldMarkWord[] = "vaslab-temporary";
// "vaslab-temporary.2 machine boot pid start name".  A new word, so that an
// older run on another machine sharing the folder keeps what it cannot read.
constexpr char kMarkWord[] = "vaslab-temporary.2";
// Another machine's temporary is taken only once nothing has written to it
// for this long: its run may still be going, and which of its processes
// live this machine cannot ask.
constexpr time_t kForeignBound = 24 * 60 * 60;
// The folder of the root where each run lists the folders it makes
// temporaries in: the sweep visits those and no other.
constexpr char kRegisterFolder[] = "/.temporaries";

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

// One word naming this machine: its machine id, else its host name.
const std::string& machine_id() {
  static const std::string id = [] {
    std::string m = first_line("/etc/machine-id");
    if (m.empty()) {
      char host[256] = {};
      if (::gethostname(host, sizeof host - 1) == 0) m = host;
    }
    for (char& c : m)
      if (c <= ' ') c = '_';
    return m.empty() ? std::string("-") : m;
  }();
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
  v.append(" ").append(machine_id()).append(" ").append(owner_of_this_process()).append(" ").append(name);
  return v;
}

// Whether the process `pid` that started at `start` in the boot `boot` of
// this machine runs still.
bool runs_still(const char* boot, const char* pid, const char* start) {
  if (std::strspn(pid, "0123456789") != std::strlen(pid) || !*pid) return false;
  return boot == boot_id() && start_time_of(pid) == start;
}

// --- the register -------------------------------------------------------------
// Each run appends to a file of its own, named after it, the folders (from
// the root, "." the root itself) it makes temporaries in, each once, before
// it makes the first there; and, before it makes a temporary folder, that
// folder with "/", the time and its path, for a kill between its making and
// its marking.  (A path from the root never begins with "/".)  Only the run writes its file, so no line is ever lost to
// another's; the sweep reads the files of runs that have ended and removes
// each once its folders are swept.

struct Register {
  std::string file;                // this run's, empty before its first line
  std::set<std::string> folders;  // lines written there
};

std::string register_folder() { return root() + kRegisterFolder; }

// This run's register, started afresh in a child after a fork and for a
// root set anew (tests).
Register& this_register() {
  static Register r;
  static pid_t known = 0;
  static std::string known_root;
  if (known != ::getpid() || known_root != root()) {
    r = Register{};
    known = ::getpid();
    known_root = root();
    std::string owner = owner_of_this_process();
    for (char& c : owner)
      if (c == ' ') c = '.';
    r.file = register_folder() + "/" + owner;
  }
  return r;
}

// A path of the root, from it ("." for the root); nullopt for one outside
// it or one no line can hold.
std::optional<std::string> from_root(std::string_view linux_path) {
  while (linux_path.size() > 1 && linux_path.back() == '/') linux_path.remove_suffix(1);
  const std::string& r = root();
  if (linux_path.find('\n') != std::string_view::npos || linux_path.substr(0, r.size()) != r) return std::nullopt;
  if (linux_path.size() == r.size()) return std::string(".");
  if (linux_path[r.size()] != '/') return std::nullopt;
  std::string_view rest = linux_path.substr(r.size() + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest.empty() ? std::string(".") : std::string(rest);
}

void append_line(const std::string& line) {
  Register& r = this_register();
  int fd = ::open(r.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT && ::mkdir(register_folder().c_str(), 0700) == 0)
    fd = ::open(r.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // unlisted, what a kill leaves there stays: as unmarked
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Lists the folder of `linux_path` (a temporary about to be made there) in
// this run's register, once.
void register_folder_of(std::string_view linux_path) {
  const std::size_t slash = linux_path.rfind('/');
  if (slash == std::string_view::npos) return;
  const auto folder = from_root(slash == 0 ? std::string_view("/") : linux_path.substr(0, slash));
  if (!folder) return;
  if (this_register().folders.insert(*folder).second) append_line(*folder);
}

enum class Verdict {
  kNotOurs,  // no mark, or one made under another name
  kInUse,    // its process still runs
  kForeign,  // another machine's, or another boot's of a mark naming none, written to lately
  kLeft,     // made by a run that has ended
};

Verdict verdict_of(int fd, std::string_view name) {
  char buf[512];
  const ssize_t n = ::fgetxattr(fd, kMarkAttribute, buf, sizeof buf - 1);
  if (n <= 0) return Verdict::kNotOurs;
  buf[n] = 0;
  char word[32], machine[128] = "", boot[64], pid[16], start[32];
  int used = 0;
  bool old = false;
  if (std::sscanf(buf, "%31s", word) != 1) return Verdict::kNotOurs;
  if (std::strcmp(word, kMarkWord) == 0) {
    if (std::sscanf(buf, "%31s %127s %63s %15s %31s %n", word, machine, boot, pid, start, &used) != 5) return Verdict::kNotOurs;
  } else if (std::strcmp(word, kOldMarkWord) == 0) {
    old = true;
    if (std::sscanf(buf, "%31s %63s %15s %31s %n", word, boot, pid, start, &used) != 4) return Verdict::kNotOurs;
  } else {
    return Verdict::kNotOurs;
  }
  if (used <= 0 || std::string_view(buf + used) != name) return Verdict::kNotOurs;
  // Anyone who may write the file may write its mark: the process is a
  // number, or the mark is not ours (its /proc path is opened next).
  if (std::strspn(pid, "0123456789") != std::strlen(pid)) return Verdict::kNotOurs;
  // Another machine's (an old mark from another boot may be one): taken
  // only once nothing has been written to it for the long bound.
  if (old ? boot != boot_id() : machine != machine_id()) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Verdict::kForeign;
    return std::time(nullptr) - st.st_mtime > kForeignBound ? Verdict::kLeft : Verdict::kForeign;
  }
  if (boot != boot_id()) return Verdict::kLeft;  // made before the machine started again
  return start_time_of(pid) == start ? Verdict::kInUse : Verdict::kLeft;
}

// --- not crossing into another file system -----------------------------------

// The mount points strictly below `folder` (a resolved path), read from the
// kernel's table: nothing of them is looked up, so that a share whose server
// has gone holds nothing.
std::set<std::string> mounts_below(const std::string& folder) {
  std::set<std::string> out;
  std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (!f) return out;
  char* line = nullptr;
  std::size_t cap = 0;
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  while (::getline(&line, &cap, f) > 0) {
    // id parent major:minor root mount-point ...; octal escapes for blanks.
    char point[4096];
    if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1) continue;
    std::string p;
    for (const char* c = point; *c; ++c) {
      if (c[0] == '\\' && c[1] >= '0' && c[1] <= '3' && c[2] >= '0' && c[2] <= '7' && c[3] >= '0' && c[3] <= '7') {
        p += static_cast<char>((c[1] - '0') * 64 + (c[2] - '0') * 8 + (c[3] - '0'));
        c += 3;
      } else {
        p += *c;
      }
    }
    if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0) out.insert(p);
  }
  std::free(line);
  std::fclose(f);
  return out;
}

// Where the sweep stands: the file system it keeps to and the mount points
// below the folder it was asked for.
struct Ground {
  dev_t device = 0;
  std::set<std::string> mounts;
  std::string path;  // the folder asked for, resolved
};

// Opens `name` in `dir` (whose resolved path is `dir_path`) as a folder of
// the ground's file system, never looking up a mount point: -1 otherwise.
int open_on_ground(const Ground& g, int dir, const std::string& dir_path, const std::string& name, int flags) {
  if (g.mounts.count(dir_path + "/" + name)) {
    errno = EXDEV;
    return -1;
  }
  const int fd = ::openat(dir, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != g.device) {
    ::close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

// The entries of an open folder ("." and ".." aside), each with its type:
// DT_DIR, DT_REG, or another for anything else (a link, a FIFO, one gone
// meanwhile); nullopt when the folder cannot be read.  Read whole before
// anything in it changes.
std::optional<std::vector<std::pair<std::string, unsigned char>>> entries_of(int dir) {
  DIR* d = ::fdopendir(::dup(dir));
  if (!d) return std::nullopt;
  // From its start: the copy shares its place with `dir`, which may have
  // been read already (a folder listed by two runs' lists).
  ::rewinddir(d);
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

// Removes everything in an open folder (at the resolved `path`), folders
// and all, entering no other file system; false when something stayed.
bool remove_inside(const Ground& g, int dir, const std::string& path) {
  const auto entries = entries_of(dir);
  if (!entries) return false;
  bool all = true;
  for (const auto& [name, type] : *entries) {
    const bool folder = type == DT_DIR;
    if (folder) {
      const int sub = open_on_ground(g, dir, path, name, O_RDONLY);
      if (sub < 0) {
        all = false;
        continue;
      }
      all = remove_inside(g, sub, path + "/" + name) && all;
      ::close(sub);
    }
    all = ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 && all;
  }
  return all;
}

// The ground of a folder a run's own removal empties: its own file system,
// and the mount points below it.
std::optional<Ground> ground_of(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  Ground g{st.st_dev, mounts_below(real), real};
  std::free(real);
  return g;
}

// Whether `fd` is what stands under `name` in `dir` now.
bool still_there(int dir, const char* name, int fd) {
  struct stat there, held;
  return ::fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

// Sweeps one open folder (at the resolved `path`): what runs that ended
// left there goes.  The count removed; `stays` when something of a run of
// the program stays that a later sweep is to look at again.
int sweep_folder(const Ground& g, int dir, const std::string& path, bool& stays) {
  const auto entries = entries_of(dir);
  if (!entries) return 0;
  int removed = 0;
  for (const auto& [name, type] : *entries) {
    // Never through a link, and never waiting on a FIFO put in its place.
    if ((type != DT_DIR && type != DT_REG) || !is_temporary_name(name)) continue;
    const bool folder = type == DT_DIR;
    const int fd = folder ? open_on_ground(g, dir, path, name, O_RDONLY)
                          : ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    const Verdict v = ::fstat(fd, &st) == 0 && (folder || S_ISREG(st.st_mode)) ? verdict_of(fd, name) : Verdict::kNotOurs;
    if (v == Verdict::kLeft && still_there(dir, name.c_str(), fd)) {
      if (folder ? remove_inside(g, fd, path + "/" + name) && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0
                 : ::unlinkat(dir, name.c_str(), 0) == 0)
        ++removed;
      else
        stays = true;
    } else if (v == Verdict::kForeign) {
      stays = true;
    }
    ::close(fd);
  }
  return removed;
}

// Opens the folder `rel` (from `base`, whose resolved path is `base_path`)
// component by component on the ground: -1 where it is not there, or lies
// through a link or in another file system.
int open_below(const Ground& g, int base, const std::string& base_path, std::string_view rel, std::string& path) {
  int fd = ::dup(base);
  path = base_path;
  while (fd >= 0 && !rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string part(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    const int next = part == ".." ? -1 : open_on_ground(g, fd, path, part, O_RDONLY);
    const int e = part == ".." ? EINVAL : errno;
    ::close(fd);
    errno = e;
    fd = next;
    path += "/" + part;
  }
  return fd;
}

// Splits a register file's name into "boot pid start"; false for another name.
bool owner_of_register(const std::string& file, std::string& boot, std::string& pid, std::string& start) {
  if (file.empty() || file.front() == '~') return false;  // one being rewritten
  const std::size_t b = file.rfind('.'), a = b == std::string::npos || b == 0 ? std::string::npos : file.rfind('.', b - 1);
  if (a == std::string::npos) return false;
  boot = file.substr(0, a);
  pid = file.substr(a + 1, b - a - 1);
  start = file.substr(b + 1);
  return !boot.empty() && !pid.empty() && std::strspn(pid.c_str(), "0123456789") == pid.size();
}

// What a file of the register holds, a line each.
std::vector<std::string> lines_of(int dir, const char* name) {
  std::vector<std::string> lines;
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lines;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // cut off by a kill: never written whole
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

int mark_temporary(int fd, const std::string& linux_path) {
  std::string_view p = linux_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  register_folder_of(p);  // before it has its name
  const std::string v = mark_text(p.substr(p.rfind('/') + 1));
  return ::fsetxattr(fd, kMarkAttribute, v.data(), v.size(), 0) == 0 ? 0 : -errno;
}

int mark_temporary(const std::string& linux_path) {
  std::string_view p = linux_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  register_folder_of(p);
  const std::string v = mark_text(p.substr(p.rfind('/') + 1));
  return ::lsetxattr(std::string(p).c_str(), kMarkAttribute, v.data(), v.size(), 0) == 0 ? 0 : -errno;
}

void announce_temporary_folder(const std::string& linux_path) {
  register_folder_of(linux_path);
  if (const auto rel = from_root(linux_path)) append_line("/" + std::to_string(std::time(nullptr)) + " " + *rel);
}

void forget_listed_folders() {
  Register& r = this_register();
  if (r.folders.empty()) return;
  const std::size_t slash = r.file.rfind('/');
  const int reg = ::open(r.file.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (reg < 0) return;
  const std::string name = r.file.substr(slash + 1);
  bool ours = true;
  for (const std::string& line : lines_of(reg, name.c_str())) ours = ours && r.folders.count(line) != 0;
  if (ours && ::unlinkat(reg, name.c_str(), 0) == 0) r.folders.clear();
  ::close(reg);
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
    const auto ground = ground_of(fd, std::string(p));
    removed = n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == mark_text(name) && ground &&
              remove_inside(*ground, fd, ground->path) && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

namespace {

// Whether the path `rel` (from the root) lies below the folder `asked`
// (from the root, "." the root).
bool lies_in(std::string_view rel, std::string_view asked) {
  if (asked == ".") return rel != ".";
  return rel.size() > asked.size() && rel.substr(0, asked.size()) == asked && rel[asked.size()] == '/';
}

std::string_view parent_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : rel.substr(0, slash);
}

// `rel` (from the root) from the folder `asked` (from the root) it lies in.
std::string_view from_asked(std::string_view rel, std::string_view asked) {
  if (asked == ".") return rel == "." ? std::string_view() : rel;
  return rel.size() == asked.size() ? std::string_view() : rel.substr(asked.size() + 1);
}

// A folder announced before its making (see the register), left by a kill
// before it was marked: it goes when it stands there empty, unmarked, made
// no earlier than announced.
// The folder the last announced folder lay in, held open for the next:
// those of one run come in a row.
struct HeldFolder {
  std::string rel;
  std::string path;
  int fd = -1;
  ~HeldFolder() {
    if (fd >= 0) ::close(fd);
  }
};

void remove_unmarked(const Ground& g, int base, std::string_view rel_from_base, std::time_t announced, HeldFolder& held) {
  const std::size_t slash = rel_from_base.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel_from_base.substr(0, slash);
  if (held.fd < 0 || held.rel != parent) {
    if (held.fd >= 0) ::close(held.fd);
    held.rel = parent;
    held.fd = open_below(g, base, g.path, parent, held.path);
  }
  const int dir = held.fd;
  if (dir < 0) return;
  const std::string name(slash == std::string_view::npos ? rel_from_base : rel_from_base.substr(slash + 1));
  const int fd = open_on_ground(g, dir, held.path, name, O_RDONLY);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_ctime >= announced - 1 && is_temporary_name(name) &&
      ::fgetxattr(fd, kMarkAttribute, nullptr, 0) < 0 && errno == ENODATA && still_there(dir, name.c_str(), fd))
    (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);  // only when empty
  if (fd >= 0) ::close(fd);
}

// The register file `file` of a run that has ended comes to hold `lines`
// alone, whole or not at all.
void keep_only(int reg, const std::string& file, const std::vector<std::string>& lines) {
  const std::string part = "~" + file + "." + std::to_string(::getpid());
  const int fd = ::openat(reg, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) == 0 && whole && ::renameat(reg, part.c_str(), reg, file.c_str()) == 0) return;
  (void)::unlinkat(reg, part.c_str(), 0);
}

}  // namespace

int remove_stale_temporaries(const std::string& linux_folder, bool below) {
  std::string asked_path = linux_folder;
  while (asked_path.size() > 1 && asked_path.back() == '/') asked_path.pop_back();
  const auto asked = from_root(asked_path);
  if (!asked) return 0;  // only the root's temporaries are listed
  const int reg = ::open(register_folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (reg < 0) return 0;
  const int base = ::open(asked_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto ground = base >= 0 ? ground_of(base, asked_path) : std::nullopt;
  const auto files = ground ? entries_of(reg) : std::nullopt;
  int removed = 0;
  for (const auto& [file, type] : files ? *files : std::vector<std::pair<std::string, unsigned char>>{}) {
    std::string boot, pid, start;
    if (type != DT_REG || !owner_of_register(file, boot, pid, start) || runs_still(boot.c_str(), pid.c_str(), start.c_str()))
      continue;
    // A run that has ended: its folders are swept, and its file keeps only
    // what is to be looked at again (another machine's work, a folder
    // outside the one asked for), for the next sweep, whichever run's.
    std::vector<std::string> again;
    HeldFolder held;
    const std::vector<std::string> lines = lines_of(reg, file.c_str());
    for (const std::string& line : lines) {
      if (line.front() == '/') {
        const std::size_t blank = line.find(' ');
        const std::string_view rel = blank == std::string::npos ? std::string_view() : std::string_view(line).substr(blank + 1);
        if (rel.empty()) continue;
        if (parent_of(rel) != *asked && !(below && lies_in(rel, *asked))) {
          again.push_back(line);
          continue;
        }
        remove_unmarked(*ground, base, from_asked(rel, *asked), std::atoll(line.c_str() + 1), held);
        continue;
      }
      if (line != *asked && !(below && lies_in(line, *asked))) {
        again.push_back(line);
        continue;
      }
      std::string path;
      const int fd = open_below(*ground, base, ground->path, from_asked(line, *asked), path);
      if (fd < 0) {
        if (errno != ENOENT) again.push_back(line);  // in another file system: never entered
        continue;
      }
      bool stays = false;
      removed += sweep_folder(*ground, fd, path, stays);
      ::close(fd);
      if (stays) again.push_back(line);
    }
    if (again.empty()) {
      (void)::unlinkat(reg, file.c_str(), 0);
    } else if (again.size() != lines.size()) {
      keep_only(reg, file, again);
    }
  }
  if (base >= 0) ::close(base);
  ::close(reg);
  return removed;
}

// --- ReplacementStage --------------------------------------------------------

namespace {
constexpr char kStagedFile[] = "f";
}  // namespace

ReplacementStage::~ReplacementStage() { leave_folder(); }

void ReplacementStage::drop_stage() {
  if (stage_fd_ >= 0) {
    if (made_ || displaced_) (void)::unlinkat(stage_fd_, kStagedFile, 0);
    ::close(stage_fd_);
    (void)::unlinkat(stage_folder_fd_, stage_name_.c_str(), AT_REMOVEDIR);
  }
  if (stage_folder_fd_ >= 0) ::close(stage_folder_fd_);
  stage_folder_fd_ = stage_fd_ = -1;
  made_ = displaced_ = false;
  made_like_ = {};  // a stage elsewhere makes files of its folder's kind
}

void ReplacementStage::leave_folder() {
  drop_stage();
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  folder_.clear();
}

namespace {

// Where a file can be swapped with one in another folder: the same mount
// and, where the file system keeps project quotas, the same project (else
// the swap is refused with EXDEV).
ReplacementStage::Place place_of(int folder_fd) {
  ReplacementStage::Place place;
  struct statx st {};
  if (::statx(folder_fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID))
    place.mount = st.stx_mnt_id;
  else
    place.mount = ~std::uint64_t{0};  // unknown: never shared
  struct fsxattr fsx {};
  if (::ioctl(folder_fd, FS_IOC_FSGETXATTR, &fsx) == 0) place.project = fsx.fsx_projid;
  return place;
}

}  // namespace

int ReplacementStage::make_stage(std::string_view folder) {
  stage_folder_fd_ = ::fcntl(folder_fd_, F_DUPFD_CLOEXEC, 0);
  if (stage_folder_fd_ < 0) return -errno;
  // A name of the temporary form, taken exclusively: never a folder
  // already there.
  int e = -EEXIST;
  for (int attempt = 0; attempt < 20 && e == -EEXIST; ++attempt) {
    std::uint32_t tag = 0;
    if (::getentropy(&tag, sizeof tag) != 0) tag = static_cast<std::uint32_t>(::getpid()) * 2654435761u + attempt;
    char name[40];
    std::snprintf(name, sizeof name, "~stage.%08x.tmp~", tag);
    stage_name_ = name;
    announce_temporary_folder(std::string(folder) + name);
    e = ::mkdirat(stage_folder_fd_, name, 0700) == 0 ? 0 : -errno;
  }
  if (e == 0) {
    stage_fd_ = ::openat(stage_folder_fd_, stage_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (stage_fd_ < 0) e = -errno;
    // Marked before anything goes in: what a killed run leaves here the
    // next start knows for its own (empty and unmarked, by its announcement).
    if (stage_fd_ >= 0) (void)mark_temporary(stage_fd_, std::string(folder) + stage_name_);
    if (stage_fd_ < 0) (void)::unlinkat(stage_folder_fd_, stage_name_.c_str(), AT_REMOVEDIR);
  }
  if (e != 0) {
    ::close(stage_folder_fd_);
    stage_folder_fd_ = -1;
    return e;
  }
  stage_place_ = place_;
  stage_folder_ = folder;
  return 0;
}

int ReplacementStage::create(std::string_view linux_target) {
  const std::size_t slash = linux_target.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == linux_target.size()) return -EINVAL;
  const std::string_view folder = linux_target.substr(0, slash + 1);
  if (made_) discard();
  if (folder != folder_ || stage_fd_ < 0) {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
    folder_.clear();
    if (const int e = check_writable(std::string(folder) + kStagedFile); e && e != -EACCES) return e;
    // Read-only rather than a mere path: the project is asked through it.
    folder_fd_ = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) return -errno;
    // One stage serves the folders it can swap files with: a stage made
    // and removed for every folder of a hundred small files cost more than
    // a tenth of their whole extraction.
    place_ = place_of(folder_fd_);
    if (stage_fd_ >= 0 && !(place_ == stage_place_ && place_.mount != ~std::uint64_t{0})) drop_stage();
    if (stage_fd_ < 0) {
      if (const int e = make_stage(folder); e != 0) {
        ::close(folder_fd_);
        folder_fd_ = -1;
        return e;
      }
    }
    folder_ = folder;
  }
  target_ = linux_target.substr(slash + 1);
  length_before_ = 0;
  length_told_ = false;
  if (displaced_) {
    if (const int fd = reuse_displaced(); fd >= 0) {
      made_ = true;
      return fd;
    }
  }
  int fd = ::openat(stage_fd_, kStagedFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == EEXIST && ::unlinkat(stage_fd_, kStagedFile, 0) == 0)
    fd = ::openat(stage_fd_, kStagedFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -errno;
  made_ = true;
  if (!made_like_.known) {
    struct stat st {};
    long flags = 0;
    if (::fstat(fd, &st) == 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
      made_like_ = {true, st.st_uid, st.st_gid, st.st_mode & 07777u, flags};
  }
  return fd;
}

int ReplacementStage::set_length(int fd, std::uint64_t length) {
  length_told_ = true;
  if (length >= length_before_) return 0;
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : -errno;
}

// The displaced file, open and empty of its old data for the next new file:
// only when nothing but this stage can reach it, and it is like a file the
// stage makes in all a new file would show (else it is removed, as it would
// have been, and -1).
int ReplacementStage::reuse_displaced() {
  displaced_ = false;
  // Non-blocking: a lease another holds would otherwise hold the open.
  int fd = ::openat(stage_fd_, kStagedFile, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  bool ours = fd >= 0;
  // A write lease is granted only while no other descriptor or mapping is
  // open on the file: no one else reads the old bytes.  It is let go at
  // once (whoever opens the file after reads the new one); a break while
  // it is held is told with a signal that does nothing unless asked for
  // (the default, SIGIO, would end the program).
  ours = ours && ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 &&
         ::fcntl(fd, F_SETLEASE, F_UNLCK) == 0;
  struct stat st {};
  long flags = 0;
  ours = ours && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && made_like_.known &&
         st.st_uid == made_like_.uid && st.st_gid == made_like_.gid && (st.st_mode & 07777u) == made_like_.mode &&
         ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && flags == made_like_.flags && ::flistxattr(fd, nullptr, 0) == 0;
  // Its old blocks go, so that not a byte of it is read in the new file, nor
  // found there after a power cut before the new data reaches the disk.
  if (ours && st.st_blocks > 0)
    ours = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, st.st_size) == 0;
  if (ours) {
    length_before_ = static_cast<std::uint64_t>(st.st_size);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  (void)::unlinkat(stage_fd_, kStagedFile, 0);
  return -1;
}

int ReplacementStage::put_in_place() {
  if (!made_) return -ENOENT;
  // A file made in a displaced one that was not told where it ends could
  // end in that one's length.
  int e = length_told_ ? write_fault_step() : EINVAL;
  // Only over nothing or a regular file (file_io.h's check_write_target()).
  if (e == 0) e = -check_write_target(folder_fd_, target_.c_str());
  // The two swap places, and the old file is kept in the stage for the next
  // or removed after: a rename over a file would make the file system write
  // the new file out at once (ext4 does for a file renamed over another),
  // which costs more than the whole extraction of a small file.  Killed in
  // between, the old file is left in the stage, which the next start sweeps.
  const auto swap = [this] { return ::renameat2(stage_fd_, kStagedFile, folder_fd_, target_.c_str(), RENAME_EXCHANGE); };
  int swapped = e == 0 ? swap() : -1;
  // A folder the stage cannot reach after all: the file goes to a stage of
  // its own folder.
  if (e == 0 && swapped != 0 && errno == EXDEV && stage_folder_ != folder_) {
    e = -restage();
    if (e == 0) swapped = swap();
  }
  if (e == 0 && swapped != 0) {
    e = errno;
    // Gone meanwhile, or a file system that cannot swap: a plain rename.
    if ((e == ENOENT || e == EINVAL || e == ENOSYS) && ::renameat(stage_fd_, kStagedFile, folder_fd_, target_.c_str()) == 0)
      e = 0, made_ = false;
  } else if (e == 0) {
    // What came into the stage is what stood at the target: a file, gone now.
    // Anything else put there meanwhile (a folder, a FIFO, a link) goes
    // back where it was; should it not, the stage loses its mark, so that
    // no sweep ever takes it.
    struct stat st {};
    const bool file = ::fstatat(stage_fd_, kStagedFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    const int refused = file ? 0 : -check_write_target(stage_fd_, kStagedFile);
    // Named nowhere else and of the stage's kind, it may carry the next file
    // (what else could reach it is asked when it is taken).
    const bool carrier = file && st.st_nlink == 1 && made_like_.known && st.st_uid == made_like_.uid &&
                         st.st_gid == made_like_.gid && (st.st_mode & 07777u) == made_like_.mode;
    if (carrier) {
      made_ = false;
      displaced_ = true;
    } else if (refused == 0 && ::unlinkat(stage_fd_, kStagedFile, 0) == 0) {
      made_ = false;
    } else {
      e = refused ? refused : errno;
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

int ReplacementStage::restage() {
  const int old = ::openat(stage_fd_, kStagedFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (old < 0) return -errno;
  struct stat st {};
  int e = ::fstat(old, &st) == 0 ? 0 : -errno;
  drop_stage();
  place_.mount = ~std::uint64_t{0};  // this folder keeps a stage of its own
  if (e == 0) e = make_stage(folder_);
  int fd = -1;
  if (e == 0) {
    fd = ::openat(stage_fd_, kStagedFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) e = -errno;
    else made_ = true;
  }
  char buffer[65536];
  while (e == 0) {
    const ssize_t n = ::read(old, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) e = -errno;
      break;
    }
    for (ssize_t done = 0; e == 0 && done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w > 0) done += w;
      else if (w < 0 && errno != EINTR) e = -errno;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (e == 0 && ::futimens(fd, times) != 0) e = -errno;
  if (fd >= 0)
    if (const int closed = close_file(fd); closed && e == 0) e = closed;
  ::close(old);
  return e;
}

void ReplacementStage::discard() {
  if (made_) (void)::unlinkat(stage_fd_, kStagedFile, 0);
  made_ = false;
}

}  // namespace platform
