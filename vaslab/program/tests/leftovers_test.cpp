// A test stopped the way a runner stops one at its time limit (SIGTERM), or
// killed outright (SIGKILL), leaves nothing behind: not the print server
// it started, not the processes it forked, not its folders.  The test here
// runs a case of the input sweep as a program of its own and stops it once
// the case is under way: its print server up and a world forked.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/temp_root.h"
#include "testsupport/test_processes.h"
#include "testsupport/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string proc_file(pid_t pid, const char* name) {
  return testsupport::read_proc_file("/proc/" + std::to_string(pid) + "/" + name);
}

// The children of `pid` that run this program (forked, not started), from
// the parent field of every process's stat.
std::vector<pid_t> forks_of(pid_t pid) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::vector<pid_t> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_file(std::stoi(name), "stat");
    const std::size_t end = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (end != std::string::npos && std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == pid && state != 'Z' && fs::read_symlink(e.path() / "exe", ec) == self)
      kids.push_back(std::stoi(name));
  }
  return kids;
}

std::string described(const std::vector<pid_t>& pids) {
  std::string s;
  for (const pid_t p : pids) s += "\n  " + std::to_string(p) + ": " + testsupport::command_line(p);
  return s;
}

std::string listed(const std::string& folder) {
  std::string s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
    s += "\n  " + it->path().string();
  return s;
}

// A sweep case, started as a test program of its own with its temporary
// files in `folder`.
pid_t start_sweep_case(const std::string& folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
  env.push_back("TMPDIR=" + folder);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe");
  // Twenty worlds, one after the other: long after the first is forked.
  std::string filter = "--gtest_filter=Screens/InputSweep.ActsAsMeant/ArchivePrint_DoubleTaps1";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(StoppedTest, LeavesNoProcessAndNoFolder) {
  const char* ours = std::getenv(testsupport::kTestOwnerVariable);
  ASSERT_NE(ours, nullptr) << "this test program did not mark what it starts";
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "stopped by SIGTERM" : "killed by SIGKILL");
    std::string folder = testsupport::temp_path("stopped-XXXXXX");
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const pid_t test = start_sweep_case(folder);
    ASSERT_GT(test, 0);
    // What the case started carries its token, which begins with ours;
    // what it forked (the visit, and the worlds the visit forks), the token
    // of the program that started it: ours.
    const std::string its = std::string(ours) + "/" + std::to_string(test) + "-";
    auto server_up = [&] {
      for (const pid_t p : testsupport::processes_marked(testsupport::kTestOwnerVariable, its))
        if (proc_file(p, "comm") == "cupsd\n") return true;
      return false;
    };
    std::vector<pid_t> forks;  // the visit and its world
    auto world_forked = [&] {
      for (const pid_t visit : forks_of(test))
        for (const pid_t world : forks_of(visit)) {
          forks = {visit, world};
          return true;
        }
      return false;
    };
    const bool under_way =
        testsupport::wait_until([&] { return server_up() && world_forked(); }, std::chrono::seconds(90));
    if (!under_way) ::kill(test, SIGKILL);
    int status = 0;
    if (under_way) ::kill(test, signal);
    ::waitpid(test, &status, 0);
    ASSERT_TRUE(under_way) << "the case never had its print server up and a world forked";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the case ended by itself first";

    // The forks end with it at once, not when their worlds are done.
    const bool forks_ended = testsupport::wait_until(
        [&] {
          for (const pid_t p : forks)
            if (!proc_file(p, "stat").empty() && proc_file(p, "stat").find(") Z") == std::string::npos) return false;
          return true;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(forks_ended) << "the visit or its world still runs:" << described(forks);

    const bool nothing_left = testsupport::wait_until(
        [&] {
          return testsupport::processes_marked(testsupport::kTestOwnerVariable, its).empty() &&
                 testsupport::processes_marked(testsupport::kTestOwnerVariable, ours).empty() &&
                 fs::is_empty(folder);
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(nothing_left) << "left running:"
                              << described(testsupport::processes_marked(testsupport::kTestOwnerVariable, its))
                              << described(testsupport::processes_marked(testsupport::kTestOwnerVariable, ours))
                              << "\nleft in " << folder << ":" << listed(folder);
    testsupport::remove_tree(folder);
  }
}

}  // namespace
