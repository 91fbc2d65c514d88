// The named mutex that keeps a second copy of a program from running: an
// exclusive flock on a lock file named after the mutex in $XDG_RUNTIME_DIR
// (else /tmp), held for the life of the process or until released.
#pragma once

#include <string>

namespace platform {

struct InstanceLock {
  enum State {
    kOwned,          // this process now owns the lock
    kHeldElsewhere,  // another running process holds it
    kFailed,         // the lock file cannot be opened or locked: `error`
  };
  State state = kFailed;
  std::string path;  // the lock file
  int error = 0;     // for kFailed: a negative errno or one of failure_cause.h's
  // For kHeldElsewhere: the process that holds it (0 when the system does
  // not say), and whether that process is stopped (a job stopped, a
  // debugger's stop): it then shows nothing and takes no input.
  int holder = 0;
  bool holder_stopped = false;
};

// Takes the named lock.  A lock file that cannot be opened (another
// account's, a FIFO, a folder or a link at its name: never followed) is no
// other instance, and is told apart from one.
InstanceLock acquire_instance_lock(const std::string& name);
void release_instance_lock();

}  // namespace platform
