#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_io.h"

namespace platform {
namespace {
int g_fd = -1;
std::string g_path;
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
