// Nothing a test starts outlives it, however the test ends: at its end, when
// a runner stops it at its time limit (SIGTERM, SIGKILL), or when it
// crashes.
//
// Every test program, as it starts (test_env.cpp), marks its environment
// with a token of its own, VASLAB_TEST_OWNER=<pid>-<time>, which every
// program it starts inherits, whatever that program does then (a print
// server in a session of its own, a script that ends and leaves its
// server); points TMPDIR at a scratch folder of its own; and leaves a
// keeper behind, a process outside its process group and session, which
// waits for the test program to end and then stops every process that
// carries the token (SIGTERM, SIGKILL a moment later for those that stay)
// and removes the scratch folder.  A process the test forks without
// starting a program (a sweep's world) carries no token that /proc shows:
// it is ended with the process that forked it (PR_SET_PDEATHSIG, set in
// every fork made on the main thread).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace testsupport {

// The variable that carries a test program's token.
extern const char kTestOwnerVariable[];

// Marks this process, makes its scratch folder, leaves its keeper and sets
// the forks to end with their parent.  Once, before the test starts
// threads; later calls do nothing.
void keep_test_processes();

// This test program's scratch folder (its TMPDIR), and one in memory-backed
// storage (/dev/shm) for tests that make many files; both go when it ends.
// Empty before keep_test_processes(), or where none could be made.
const std::string& scratch_folder();
const std::string& memory_scratch_folder();

// The processes other than this one whose environment, as they were
// started, holds a variable `name` whose value begins with `prefix`.
using platform::processes_marked;

// The command line of a process, words separated by blanks; empty when it
// is gone.
std::string command_line(pid_t pid);
// A file of /proc (or any), whole; what was read before an error, or empty.
using platform::read_proc_file;

}  // namespace testsupport
