#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/file_io.h"
#include "platform/process.h"

namespace platform {
namespace {
int g_fd = -1;
std::string g_path;

// The process holding a flock on the open file `fd`, from the kernel's
// table of locks ("1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF", the
// file as device major:minor in hex and inode); 0 when none is listed.
int flock_holder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%ju", major(st.st_dev), minor(st.st_dev),
                static_cast<std::uintmax_t>(st.st_ino));
  std::istringstream table(read_proc_file("/proc/locks"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, id;
    int pid = 0;
    // A waiter's line has "->" where the kind stands.
    if (fields >> number >> kind >> mode >> access >> pid >> id && kind == "FLOCK" && id == file) return pid;
  }
  return 0;
}

// The state letter of a process's stat line (after its name in
// parentheses, which may hold anything); 0 when it has gone.
char process_state(int pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

}  // namespace

InstanceLock acquire_instance_lock(const std::string& name) {
  InstanceLock lock;
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  lock.path = std::string(dir && *dir ? dir : "/tmp") + "/" + name + ".lock";
  if (g_fd >= 0 && lock.path == g_path) {
    lock.state = InstanceLock::kOwned;
    return lock;
  }
  // Opened as every file written is (file_io.h): a link at the name is
  // refused, not followed to create or lock a file elsewhere.
  const int fd = open_file(lock.path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    lock.error = fd;
    return lock;
  }
  int r;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    lock.state = errno == EWOULDBLOCK ? InstanceLock::kHeldElsewhere : InstanceLock::kFailed;
    lock.error = lock.state == InstanceLock::kFailed ? -errno : 0;
    if (lock.state == InstanceLock::kHeldElsewhere && (lock.holder = flock_holder(fd)) > 0) {
      const char state = process_state(lock.holder);
      lock.holder_stopped = state == 'T' || state == 't';
    }
    ::close(fd);
    return lock;
  }
  g_fd = fd;
  g_path = lock.path;
  lock.state = InstanceLock::kOwned;
  return lock;
}

void release_instance_lock() {
  if (g_fd < 0) return;
  ::flock(g_fd, LOCK_UN);
  ::close(g_fd);
  g_fd = -1;
  g_path.clear();
}

}  // namespace platform
