// Starting outside programs and waiting for them.
//
// The workstation never waits on a program without a bound: it starts it as
// a Child and looks now and then whether it has ended, so that its screen
// stays alive and the operator can stop waiting.  The run_* calls, which
// wait for good, are for tools and tests (scripts/check-waits keeps them out
// of the workstation).
//
// Programs are named by their Windows path ("C:\PROGRAMS\UCONFIG\UCONFIG")
// and started at the mapped path, with an argument vector and no shell, so no
// text in an argument can run a command.  The command interpreter is used only
// where the caller runs a configured command line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The result of a program that could not be started at all; errno then
// tells why (ENOENT when no program is at the path).
constexpr int kNotStarted = -1;

// Starts the program at the mapped `win_path` with `args` (argv[1..]) and
// waits for it.  Returns its exit status, kNotStarted when it could not be
// started, or 128 + the signal number when a signal ended it.  A path
// without an ending that does not exist is tried with ".exe", ".bat", ".sh".
// `cwd`, when not empty, is the Linux folder it runs in.
int run_program(const std::string& win_path, const std::vector<std::string>& args, const std::string& cwd = {});

// Starts argv[0], a Linux path or a program name looked up on PATH, with
// the whole vector as its arguments, no shell, and waits; the same results
// (kNotStarted for an empty vector).
int run_command(const std::vector<std::string>& argv);

// Runs a command line through /bin/sh -c and waits; the same results.
int run_shell(const std::string& command_line);

// A program started and not waited for.  It runs in a process group of its
// own, so that ending it also ends what it started (a script's commands);
// and it carries a mark in its environment, which whatever it starts
// inherits, so that ending it also finds what left its group (a daemon made
// with setsid()).
class Child {
 public:
  Child() = default;
  ~Child();  // ends a program still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Start as run_program, run_command and run_shell do; false with errno
  // set when nothing could be started.
  bool start_program(const std::string& win_path, const std::vector<std::string>& args, const std::string& cwd = {});
  bool start_command(const std::vector<std::string>& argv);
  bool start_shell(const std::string& command_line);

  // Looks, without waiting, whether the program has ended; result() is
  // then its status as run_program gives it.
  bool ended();
  int result() const { return result_; }
  // Waits for the program to end, for good: for tools and tests only.
  int wait();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Ends the program, its group and every process that carries its mark:
  // asked to end, then killed when it has not within `grace_ms`.  Waits for
  // it a bounded time (a process stuck in the kernel is left to the system).
  void end(int grace_ms = 500);

 private:
  bool spawn(const std::string& path, const std::vector<std::string>& argv, bool search, const std::string& cwd);
  pid_t pid_ = -1;
  int result_ = kNotStarted;
  std::string mark_;  // the value of kChildMarkVariable it was started with
};

// The environment variable that marks what a Child started.  A Child
// started inside another's carries the outer mark, "/", then its own.
extern const char kChildMarkVariable[];

// What a /proc file holds (read whole by plain reads: a process may end
// while it is read, and what was read stands); empty once it has gone.
std::string read_proc_file(const std::string& path);

// The processes (this one aside) whose environment holds `name` with a value
// that begins with `prefix`.
std::vector<pid_t> processes_marked(const std::string& name, const std::string& prefix);

// A text as one word for /bin/sh, whatever it holds.
std::string shell_quote(const std::string& text);

// The mapped Linux path of a program, trying the endings above; empty when
// none exists.
std::string find_program(const std::string& win_path);

}  // namespace platform
