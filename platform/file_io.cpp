#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/debug.h"
#include "platform/failure_cause.h"
#include "platform/paths.h"
#include "platform/temporaries.h"

namespace platform {
namespace {

// Every temporary name ends so; the start-up sweep looks at no other name
// (and takes only what holds its mark, platform/temporaries.h).
constexpr char kTempEnding[] = ".tmp~";
constexpr char kTempStart[] = "~";
constexpr int kTempNameTries = 100;

std::uint32_t system_random() {
  std::uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    // No entropy to be had: the pid and a counter still differ per try, and
    // the exclusive open keeps a guessed name harmless.
    static std::uint32_t counter = 0;
    v = static_cast<std::uint32_t>(::getpid()) * 2654435761u + ++counter;
  }
  return v;
}

std::uint32_t (*g_name_source)() = system_random;

// The folder fault: the resolved folder with its trailing '/', empty when
// unarmed, and the error its writes meet.
std::string g_fault_folder;
int g_fault_folder_error = 0;

// A path with its longest existing leading part resolved, as the kernel
// would find it; the part that does not exist yet is kept as written.
std::string resolved(std::string head) {
  std::string tail;
  while (!head.empty()) {
    if (char* r = ::realpath(head.c_str(), nullptr)) {
      std::string out = r;
      std::free(r);
      return out + tail;
    }
    const auto slash = head.find_last_of('/');
    if (slash == std::string::npos) break;
    tail = head.substr(slash) + tail;
    head.erase(slash);
  }
  return tail;
}

// The read fault: the resolved file, empty when unarmed, and its error.
std::string g_read_fault_file;
int g_read_fault_error = 0;

// The error an open for reading meets, 0 where it goes through.
int read_fault(const std::string& linux_path) {
  if (g_read_fault_file.empty()) return 0;
  return resolved(linux_path) == g_read_fault_file ? g_read_fault_error : 0;
}

bool under_fault_folder(const std::string& resolved_path) {
  return (resolved_path + "/").compare(0, g_fault_folder.size(), g_fault_folder) == 0;
}

// The error a change of `linux_path` meets in the faulted folder, 0 where
// it goes through.  A full file system still makes names (`names_only`).
int folder_fault(const std::string& linux_path, bool names_only) {
  if (g_fault_folder.empty() || (names_only && g_fault_folder_error != EROFS)) return 0;
  return under_fault_folder(resolved(linux_path)) ? g_fault_folder_error : 0;
}

// The path the kernel holds for an open file, empty when it tells none.
std::string path_of(int fd) {
  char link[40], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The same for the bytes written to an open file.
int folder_fault(int fd) {
  if (g_fault_folder.empty()) return 0;
  const std::string path = path_of(fd);
  return !path.empty() && under_fault_folder(path) ? g_fault_folder_error : 0;
}

// The close fault: the resolved file, empty when unarmed, and its error.
std::string g_close_fault_file;
int g_close_fault_error = 0;

// Gives the file open at `fd` the name `name` in the folder `dir`, never
// replacing one: 0, else a negative errno (-EEXIST when the name is taken).
int link_descriptor(int fd, int dir, const char* name) {
  if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  // Kernels before 6.10 link a descriptor only for a privileged caller
  // (ENOENT otherwise); the descriptor's entry in /proc works for anyone.
  if (errno != ENOENT) return -errno;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
}

// A fresh temporary name beside `linux_path`.  It starts with "~": in a
// folder of numbered files ("0", "9") a temporary left by a kill must not
// begin with a digit, or a scan or count of that folder would take it for
// one of its files.
std::string temporary_name(const std::string& linux_path) {
  const std::size_t base = linux_path.rfind('/') + 1;  // npos + 1 is 0
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(g_name_source()));
  return linux_path.substr(0, base) + kTempStart + linux_path.substr(base) + suffix + kTempEnding;
}

// Creates a fresh temporary file beside `linux_path`, marked as this run's
// own (platform/temporaries.h); its name goes to `tmp`.  Made with no name,
// marked, then named, so that a kill at any moment leaves nothing or a
// marked file.  Where the file system has no files without a name (FAT),
// it is made by its name and then marked, which fails there anyway.
int create_temporary(const std::string& linux_path, mode_t mode, std::string& tmp) {
  if (const int e = folder_fault(linux_path, true)) return -e;
  const std::size_t base = linux_path.rfind('/') + 1;
  const int fd = ::open(base == 0 ? "." : linux_path.substr(0, base).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
  if (fd >= 0) {
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
      tmp = temporary_name(linux_path);
      (void)mark_temporary(fd, tmp);  // the sweep's proof, before the name
      const int e = link_descriptor(fd, AT_FDCWD, tmp.c_str());
      if (e == 0) return fd;
      if (e != -EEXIST) {
        ::close(fd);
        return e;
      }
    }
    ::close(fd);
    return -EEXIST;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -errno;
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    tmp = temporary_name(linux_path);
    const int made = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (made >= 0) (void)mark_temporary(made, tmp);
    if (made >= 0 || errno != EEXIST) return made < 0 ? -errno : made;
  }
  return -EEXIST;
}

// The fault hook: g_fault_at is 0 when unarmed, else the step that fails.
int g_fault_at = 0;
int g_fault_error = 0;
int g_fault_steps = 0;

// Counts one step; an errno to fail it with, 0 to carry on.  Ends the
// process when that is what was armed.
int fault_step(int fd, const void* data, std::size_t size) {
  if (++g_fault_steps != g_fault_at) return 0;
  if (g_fault_error) return g_fault_error;
  if (fd >= 0 && size > 1) {
    // Torn: the first half reached the file, the rest never did.
    [[maybe_unused]] const ssize_t n = ::write(fd, data, size / 2);
  }
  ::_exit(kFaultExitCode);
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  const std::string_view e = kTempEnding;
  if (name.size() >= e.size() && name.substr(name.size() - e.size()) == e) return true;
  return name.size() == 11 && name[0] == '~' && name[8] == '.' && name[10] == '~' &&
         name.substr(1, 7).find_first_of(".~") == std::string_view::npos && name[9] != '.' && name[9] != '~';
}

void set_temporary_name_source(std::uint32_t (*source)()) { g_name_source = source ? source : system_random; }

void arm_write_fault(int nth, int error) {
  g_fault_steps = 0;
  g_fault_error = error;
  g_fault_at = nth;
}

void disarm_write_fault() { g_fault_at = 0; }

int write_fault_steps() { return g_fault_steps; }

int write_fault_step() { return g_fault_at ? fault_step(-1, nullptr, 0) : 0; }

void arm_folder_fault(const std::string& linux_folder, int error) {
  g_fault_folder = linux_folder.empty() ? std::string() : resolved(linux_folder) + "/";
  g_fault_folder_error = error;
}

void arm_close_fault(const std::string& linux_path, int error) {
  g_close_fault_file = linux_path.empty() ? std::string() : resolved(linux_path);
  g_close_fault_error = error;
}

void arm_read_fault(const std::string& linux_path, int error) {
  g_read_fault_file = linux_path.empty() ? std::string() : resolved(linux_path);
  g_read_fault_error = error;
}

int check_writable(const std::string& linux_path) {
  if (const int e = folder_fault(linux_path, true)) return -e;
  if (::access(linux_path.c_str(), W_OK) == 0) return 0;
  if (errno != ENOENT) return -errno;
  const std::string parent = linux_path.substr(0, linux_path.rfind('/') + 1);
  return ::access(parent.empty() ? "." : parent.c_str(), W_OK) == 0 ? 0 : -errno;
}

int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  if (!g_fault_folder.empty() && size > 0) [[unlikely]]
    if (const int e = folder_fault(fd)) return -e;
  while (done < size) {
    if (g_fault_at) [[unlikely]]
      if (const int e = fault_step(fd, p + done, size - done)) return -e;
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) return -EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_file(int fd) {
  if (g_fault_at) [[unlikely]]
    if (const int e = fault_step(-1, nullptr, 0)) return -e;
  return ::fsync(fd) == 0 ? 0 : -errno;
}

int close_file(int fd) {
  int e = 0;
  if (!g_close_fault_file.empty()) [[unlikely]] {
    const std::string path = path_of(fd);
    if (path == g_close_fault_file || path.rfind(g_close_fault_file + "/", 0) == 0) e = g_close_fault_error;
  }
  if (::close(fd) != 0 && e == 0) e = errno;
  return -e;
}

int check_write_target(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -errno;
  if (S_ISREG(st.st_mode)) return 0;
  int refused = -kErrorNotRegularFile;
  if (S_ISDIR(st.st_mode))
    refused = -EISDIR;
  else if (S_ISLNK(st.st_mode))
    refused = ::fstatat(dir_fd, name, &st, 0) != 0 && errno == ENOENT ? -kErrorDanglingLink : -kErrorSymbolicLink;
  // Every caller names it to the operator as it can; a writer that has no
  // one to tell (a log) is still heard in the debug output.
  debug_printf("not written: %s\n", cause_text(name, refused).c_str());
  return refused;
}

namespace {

// A regular file about to take the name `linux_to`: held to
// check_write_target().  Anything else renamed (a folder filled elsewhere
// over an empty one) meets only the system's own rules.
int check_rename_target(const std::string& linux_from, const std::string& linux_to) {
  struct stat st;
  if (::lstat(linux_from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return check_write_target(AT_FDCWD, linux_to.c_str());
}

}  // namespace

int rename_file(const std::string& linux_from, const std::string& linux_to) {
  if (g_fault_at) [[unlikely]]
    if (const int e = fault_step(-1, nullptr, 0)) return -e;
  if (const int e = folder_fault(linux_to, true)) return -e;
  if (const int e = check_rename_target(linux_from, linux_to)) return e;
  return ::rename(linux_from.c_str(), linux_to.c_str()) == 0 ? 0 : -errno;
}

int rename_file_no_replace(const std::string& linux_from, const std::string& linux_to) {
  if (g_fault_at) [[unlikely]]
    if (const int e = fault_step(-1, nullptr, 0)) return -e;
  if (const int e = folder_fault(linux_to, true)) return -e;
  if (::renameat2(AT_FDCWD, linux_from.c_str(), AT_FDCWD, linux_to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -errno;
  // File systems without the flag: a hard link fails on an existing name too.
  if (::link(linux_from.c_str(), linux_to.c_str()) != 0) return -errno;
  ::unlink(linux_from.c_str());
  return 0;
}

int create_temporary_file(const std::string& linux_path, mode_t mode, std::string& tmp) {
  return create_temporary(linux_path, mode, tmp);
}

int stage_file(const std::string& linux_path, const void* data, std::size_t size, mode_t mode,
               std::string& staged) {
  const int fd = create_temporary_file(linux_path, mode, staged);
  if (fd < 0) return fd;
  int err = write_all(fd, data, size);
  if (!err) err = sync_file(fd);
  if (const int e = close_file(fd); e && !err) err = e;
  if (err) ::unlink(staged.c_str());
  return err;
}

int write_file_atomic(const std::string& linux_path, const void* data, std::size_t size,
                      mode_t mode) {
  // Refused before a temporary is made: nothing at all changes then.
  if (const int e = check_write_target(AT_FDCWD, linux_path.c_str())) return e;
  std::string tmp;
  int err = stage_file(linux_path, data, size, mode, tmp);
  if (err) return err;
  err = rename_file(tmp, linux_path);
  if (err) ::unlink(tmp.c_str());
  return err;
}

namespace {

std::function<void(const std::string&)> g_open_watch;

// open_file() in the folder `dir_fd` (AT_FDCWD for none), `name` being
// `linux_path` or its last part there.
int open_checked(int dir_fd, const char* name, const std::string& linux_path, int flags, mode_t mode) {
  const bool new_file = (flags & O_CREAT) && (flags & O_EXCL);
  const bool folder = flags & O_DIRECTORY;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
  if (g_open_watch && !new_file && !folder) [[unlikely]]
    g_open_watch(linux_path);
  // A link is never written through; one put there since the look meets
  // O_NOFOLLOW (ELOOP) and is named the same.  A name taken exclusively
  // neither follows a link nor touches what stands there (EEXIST).
  if (writing && !folder && !new_file) {
    if (const int e = check_write_target(dir_fd, name)) return e;
    flags |= O_NOFOLLOW;
  }
  // A file created new is a regular file of ours: nothing else can stand
  // under a name taken exclusively, so there is nothing to wait on or check.
  if (new_file && !folder) {
    const int fd = ::openat(dir_fd, name, flags | O_CLOEXEC, mode);
    return fd < 0 ? -errno : fd;
  }
  // Looked at before it is opened: opening a device is felt by the device
  // (a watchdog starts, a tape rewinds, a terminal's other end hears it),
  // refused or not.  A folder asked for is never a device's open.
  if (!new_file && !folder) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
      return S_ISDIR(st.st_mode) ? -EISDIR : -kErrorNotRegularFile;
  }
  // What was put there since is still checked once open.  Non-blocking, so
  // that a FIFO without a writer (or, for writing, without a reader) or a
  // device answers at once instead of holding the program; never the
  // controlling terminal, whatever it is.
  const int fd = ::openat(dir_fd, name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP && writing) {
      const int refused = check_write_target(dir_fd, name);
      return refused ? refused : -kErrorSymbolicLink;
    }
    // A FIFO opened for writing with nobody reading it answers ENXIO.
    struct stat st;
    if (e == ENXIO && ::fstatat(dir_fd, name, &st, 0) == 0 && !S_ISREG(st.st_mode)) return -kErrorNotRegularFile;
    return -e;
  }
  struct stat st {};  // zeroed: a failed fstat() reads as neither kind
  const bool taken = ::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  if (!taken) {
    ::close(fd);
    if (folder) return -ENOTDIR;
    return S_ISDIR(st.st_mode) ? -EISDIR : -kErrorNotRegularFile;
  }
  // F_SETFL takes only the status flags of `flags` (O_APPEND stays as asked).
  if (!(flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, flags);
  return fd;
}

}  // namespace

int open_file(const std::string& linux_path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY))
    if (const int e = read_fault(linux_path)) return -e;
  return open_checked(AT_FDCWD, linux_path.c_str(), linux_path, flags, mode);
}

void watch_opened_files(std::function<void(const std::string&)> watch) { g_open_watch = std::move(watch); }

int open_regular_file(const std::string& linux_path) { return open_file(linux_path, O_RDONLY); }

namespace {

// Reads an open file from its start up to `max` bytes or an error; the
// positive errno of that error, or 0.
int read_up_to(int fd, std::size_t max, std::vector<std::uint8_t>& out) {
  std::uint8_t buf[65536];
  while (out.size() < max) {
    const std::size_t want = std::min(sizeof buf, max - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return 0;
}

}  // namespace

FileRead read_stored_file(const std::string& linux_path, std::size_t max) {
  FileRead r;
  const int fd = open_regular_file(linux_path);
  if (fd < 0) {
    r.error = -fd;
    r.present = fd != -ENOENT || path_exists(linux_path);
    if (fd == -ENOENT && r.present) r.error = kErrorDanglingLink;
    return r;
  }
  r.present = true;
  r.error = read_up_to(fd, max, r.bytes);
  ::close(fd);
  return r;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::string& linux_path,
                                                   std::size_t max) {
  const int fd = open_regular_file(linux_path);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  (void)read_up_to(fd, max, out);  // an error ends the data early, as a short file
  ::close(fd);
  return out;
}

std::size_t read_at(int fd, std::uint64_t offset, void* out, std::size_t length) {
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool read_file_at(const std::string& linux_path, std::uint64_t offset, void* out, std::size_t length) {
  const int fd = open_regular_file(linux_path);
  if (fd < 0) return false;
  const std::size_t done = read_at(fd, offset, out, length);
  ::close(fd);
  return done == length;
}

int copy_file_atomic(const std::string& linux_from, const std::string& linux_to, mode_t mode) {
  const auto size = file_size(linux_from);
  if (!size) return -ENOENT;
  auto data = read_file(linux_from);
  if (!data) return -ENOENT;
  // A read error ends read_file() early; a copy shorter than the file is no copy.
  if (data->size() != *size) return -EIO;
  return write_file_atomic(linux_to, data->data(), data->size(), mode);
}

std::optional<timespec> file_access_time(const std::string& linux_path) {
  struct stat st;
  if (::stat(linux_path.c_str(), &st) != 0) return std::nullopt;
  return st.st_atim;
}

int set_file_times(const std::string& linux_path, const timespec& access, const timespec& modify) {
  const timespec times[2] = {access, modify};
  return ::utimensat(AT_FDCWD, linux_path.c_str(), times, 0) == 0 ? 0 : -errno;
}

std::optional<std::uint64_t> file_size(const std::string& linux_path) {
  struct stat st;
  if (::stat(linux_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace platform

#include "platform/diskette.h"

namespace platform {
namespace {
int neg_errno() { return errno ? -errno : -EIO; }
}  // namespace

int file_open(std::string_view win_path, OpenMode mode) {
  if (on_diskette(win_path)) return diskette::open(win_path, mode);
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::kCreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kOpenAlways: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  const std::string path = map_path(win_path);
  if (mode != OpenMode::kRead)
    if (const int e = folder_fault(path, true)) return -e;
  if (mode == OpenMode::kRead)
    if (const int e = read_fault(path)) return -e;
  // In the folder held open for a run of work on it, as file_create_unnamed();
  // one gone from under it answers ENOENT.
  const std::size_t slash = path.rfind('/');
  const int held = slash == std::string::npos || slash == 0 ? -1 : listed_folder_handle(std::string_view(path).substr(0, slash));
  int fd = held >= 0 ? open_checked(held, path.c_str() + slash + 1, path, flags, 0644) : -ENOENT;
  if (fd == -ENOENT) fd = open_checked(AT_FDCWD, path.c_str(), path, flags, 0644);
  if (fd < 0) return fd;
  if (flags & O_CREAT) note_entry(path, true);
  return fd;
}

long long file_read(int handle, void* buffer, std::size_t size) {
  if (diskette::is_handle(handle)) return diskette::read(handle, buffer, size);
  for (;;) {
    ssize_t n = ::read(handle, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return neg_errno();
  }
}

long long file_read_at(int handle, std::uint64_t offset, void* buffer, std::size_t size) {
  if (diskette::is_handle(handle)) {
    const long long at = diskette::seek(handle, static_cast<long long>(offset), SEEK_SET);
    return at < 0 ? at : diskette::read(handle, buffer, size);
  }
  for (;;) {
    ssize_t n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return neg_errno();
  }
}

long long file_write(int handle, const void* data, std::size_t size) {
  if (diskette::is_handle(handle)) return diskette::write(handle, data, size);
  if (size > 0)
    if (const int e = folder_fault(handle)) return -e;
  // The same hook as write_all(), so that a kill test reaches every writer;
  // logs (opened to append) pass by: a line lost loses nothing stored.
  if (g_fault_at && !(::fcntl(handle, F_GETFL) & O_APPEND)) [[unlikely]]
    if (const int e = fault_step(handle, data, size)) return -e;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(handle, p + done, std::min<std::size_t>(size - done, 1u << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? static_cast<long long>(done) : neg_errno();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

long long file_seek(int handle, long long offset, int whence) {
  if (diskette::is_handle(handle)) return diskette::seek(handle, offset, whence);
  off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
  return r < 0 ? neg_errno() : static_cast<long long>(r);
}

int file_truncate(int handle, std::uint64_t size) {
  if (diskette::is_handle(handle)) return diskette::truncate(handle, size);
  return ::ftruncate(handle, static_cast<off_t>(size)) == 0 ? 0 : neg_errno();
}

int file_sync(int handle) {
  if (diskette::is_handle(handle)) return diskette::flush(handle);
  if (g_fault_at) [[unlikely]]
    if (const int e = fault_step(-1, nullptr, 0)) return -e;
  return ::fsync(handle) == 0 ? 0 : neg_errno();
}

int file_close(int handle) {
  if (diskette::is_handle(handle)) return diskette::close(handle);
  return close_file(handle);
}

long long file_length(int handle) {
  if (diskette::is_handle(handle)) return diskette::length(handle);
  struct stat st;
  return ::fstat(handle, &st) == 0 ? static_cast<long long>(st.st_size) : neg_errno();
}

int file_delete(std::string_view win_path) {
  if (on_diskette(win_path)) return diskette::remove_file(win_path);
  const std::string path = map_path(win_path);
  if (const int e = folder_fault(path, true)) return -e;
  if (::unlink(path.c_str()) != 0) return neg_errno();
  note_entry(path, false);
  return 0;
}

int dir_remove(std::string_view win_path) {
  if (on_diskette(win_path)) return diskette::remove_dir(win_path);
  std::string p = map_path(win_path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (const int e = folder_fault(p, true)) return -e;
  if (::rmdir(p.c_str()) != 0) return neg_errno();
  note_entry(p, false);
  return 0;
}

int dir_create(std::string_view win_path) {
  if (on_diskette(win_path)) return diskette::make_dir(win_path);
  const std::string path = map_path(win_path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    if (const int e = folder_fault(path, true)) return -e;
  errno = 0;
  if (make_dirs(path)) return 0;
  return neg_errno();  // the failing mkdir's reason
}

int dir_create_new(std::string_view win_path) {
  if (on_diskette(win_path)) return -EOPNOTSUPP;
  std::string path = map_path(win_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (const int e = folder_fault(path, true)) return -e;
  if (::mkdir(path.c_str(), 0777) != 0) return neg_errno();
  note_folder_made(path);
  return 0;
}

namespace {
// Whether an open folder holds nothing but "." and "..".  The first other
// name decides, so a few entries are read at a time: a buffer of readdir's
// size costs ten times as much in a folder of thousands.
bool holds_nothing(int dir) {
  alignas(dirent64) char buf[1024];  // room for the longest name
  ssize_t n;
  while ((n = ::getdents64(dir, buf, sizeof buf)) > 0)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return false;
      at += e->d_reclen;
    }
  return n == 0;
}
}  // namespace

std::optional<FolderFacts> empty_folder_facts(std::string_view win_path) {
  if (on_diskette(win_path)) return std::nullopt;
  std::string path = map_path(win_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  // A folder armed to fail as a full or read-only file system stands for
  // one mounted there.
  if (folder_fault(path, false)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st, parent;
  // A mount point is another file system's: nothing filled beside it can
  // be renamed over it.
  const bool plain = ::fstat(fd, &st) == 0 && ::stat(path.substr(0, slash).c_str(), &parent) == 0 &&
                     st.st_dev == parent.st_dev && ::flistxattr(fd, nullptr, 0) == 0 && holds_nothing(fd);
  ::close(fd);
  if (!plain) return std::nullopt;
  return FolderFacts{st.st_mode & 07777, st.st_uid, st.st_gid};
}

int set_folder_facts(std::string_view win_path, const FolderFacts& facts) {
  if (on_diskette(win_path)) return -EOPNOTSUPP;
  const std::string path = map_path(win_path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return neg_errno();
  // Owner first: a change of owner may clear the set-group-ID bit.
  if ((st.st_uid != facts.owner || st.st_gid != facts.group) && ::lchown(path.c_str(), facts.owner, facts.group) != 0)
    return neg_errno();
  if ((st.st_mode & 07777) != facts.mode && ::chmod(path.c_str(), facts.mode) != 0) return neg_errno();
  return 0;
}

int file_rename(std::string_view win_from, std::string_view win_to) {
  if (on_diskette(win_from) != on_diskette(win_to)) return -EXDEV;
  if (on_diskette(win_from)) return diskette::rename(win_from, win_to);
  const std::string from = map_path(win_from), to = map_path(win_to);
  if (const int e = folder_fault(to, true)) return -e;
  if (g_fault_at) [[unlikely]]
    if (const int e = fault_step(-1, nullptr, 0)) return -e;
  if (const int e = check_rename_target(from, to)) return e;
  if (::rename(from.c_str(), to.c_str()) != 0) return neg_errno();
  note_entry(from, false);
  note_entry(to, true);
  return 0;
}

int file_write_whole(std::string_view win_path, const void* data, std::size_t size) {
  if (!on_diskette(win_path)) return write_file_atomic(map_path(win_path), data, size);
  const auto [folder, name] = split_win_path(win_path);
  if (name.empty()) return -EISDIR;
  // Refused before a temporary is made: nothing at all changes then.
  if (const auto there = diskette::facts(win_path)) {
    if (there->attributes & kAttrDirectory) return -EISDIR;
    if (there->attributes & kAttrReadOnly) return -EACCES;
  }
  std::string tmp;
  int h = -EEXIST;
  for (int attempt = 0; attempt < kTempNameTries && h == -EEXIST; ++attempt) {
    char temp_name[16];
    std::snprintf(temp_name, sizeof temp_name, "~%07X.T~", static_cast<unsigned>(g_name_source() & 0xFFFFFFF));
    tmp = folder + temp_name;
    h = diskette::open(tmp, OpenMode::kCreateNew);
  }
  if (h < 0) return h;
  // A full disk takes what fits, as a short count: that is no whole file.
  const long long written = diskette::write(h, data, size);
  int err = written < 0 ? static_cast<int>(written) : static_cast<std::size_t>(written) != size ? -ENOSPC : 0;
  const int closed = diskette::close(h);  // on the disk once closed
  if (!err) err = closed;
  if (!err) err = diskette::rename(tmp, win_path);
  if (err) (void)diskette::remove_file(tmp);
  return err;
}

int file_create_unnamed(std::string_view win_folder) {
  if (on_diskette(win_folder)) return -EOPNOTSUPP;
  const std::string folder = map_path(win_folder);
  if (!g_fault_folder.empty())
    if (const int e = folder_fault(folder + "/", true)) return -e;
  // Through the folder held open for a run of work on it, when there is one;
  // by its path when there is none, or when that fails (the folder held may
  // have gone from under it: EPERM).
  std::string_view dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const int held = listed_folder_handle(dir);
  int fd = held >= 0 ? ::openat(held, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0644) : -1;
  if (fd < 0) fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
  return fd < 0 ? neg_errno() : fd;
}

int file_link(int handle, std::string_view win_path) {
  if (diskette::is_handle(handle) || on_diskette(win_path)) return -EOPNOTSUPP;
  const std::string path = map_path(win_path);
  const auto link_in = [handle](int dir, const char* name) { return link_descriptor(handle, dir, name); };
  // In the folder held open for a run of work on it, as file_create_unnamed();
  // one gone from under it answers ENOENT.
  const std::size_t slash = path.rfind('/');
  const int held = slash == std::string::npos || slash == 0 ? -1 : listed_folder_handle(std::string_view(path).substr(0, slash));
  int r = held >= 0 ? link_in(held, path.c_str() + slash + 1) : -ENOENT;
  if (held < 0 || r == -ENOENT) r = link_in(AT_FDCWD, path.c_str());
  if (r != 0) return r;
  note_entry(path, true);
  return 0;
}

int file_set_time(std::string_view win_path, std::int64_t mtime) {
  if (on_diskette(win_path)) return diskette::set_time(win_path, mtime);
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(mtime);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, map_path(win_path).c_str(), t, 0) == 0 ? 0 : neg_errno();
}

int file_set_time(int handle, std::int64_t mtime) {
  if (diskette::is_handle(handle)) return -ENOTSUP;
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(mtime);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  return ::futimens(handle, t) == 0 ? 0 : neg_errno();
}

int file_set_attributes(std::string_view win_path, std::uint32_t attributes) {
  if (on_diskette(win_path)) return diskette::set_attributes(win_path, attributes);
  // A folder drive keeps only read-only, as its write permission bits.
  const std::string p = map_path(win_path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return neg_errno();
  const mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kAttrReadOnly) ? (mode & ~write_bits) : (mode | S_IWUSR);
  return ::chmod(p.c_str(), mode) == 0 ? 0 : neg_errno();
}

}  // namespace platform
