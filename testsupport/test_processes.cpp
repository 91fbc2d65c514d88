#include "testsupport/test_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace testsupport {

const char kTestOwnerVariable[] = "VASLAB_TEST_OWNER";

namespace {

// Made on first use: the test program marks itself while the program's
// static objects are still being made.
struct Kept {
  std::string token;
  std::string scratch, memory_scratch;
};
Kept& kept() {
  static Kept k;
  return k;
}
// Recorded as a fork starts, read in the child it makes.
pid_t g_forking_process = 0;
bool g_forking_on_main_thread = false;


// Still there and not yet ended (a zombie has ended: it only waits to be
// reaped by whoever adopted it).
bool running(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

bool any_running(const std::vector<pid_t>& pids) {
  for (const pid_t p : pids)
    if (running(p)) return true;
  return false;
}

void wait_while_any_running(const std::vector<pid_t>& pids, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (any_running(pids) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Returns once `test` has ended: its pidfd turns readable, or (a kernel
// without pidfds) its /proc entry is gone or ended.
void wait_for_end(int pidfd, pid_t test) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  while (running(test)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The keeper: once the test program has ended, every process of its token
// is asked to stop, then made to; then its scratch folders go.
[[noreturn]] void keep(int pidfd, pid_t test) {
  wait_for_end(pidfd, test);
  for (int round = 0; round < 4; ++round) {
    const std::vector<pid_t> left = processes_marked(kTestOwnerVariable, kept().token);
    if (left.empty()) break;
    // A server stopped by SIGTERM removes its own sockets and locks.
    for (const pid_t p : left) ::kill(p, round == 0 ? SIGTERM : SIGKILL);
    wait_while_any_running(left, std::chrono::milliseconds(round == 0 ? 2000 : 5000));
  }
  for (const std::string* folder : {&kept().scratch, &kept().memory_scratch}) {
    std::error_code ec;
    if (!folder->empty()) std::filesystem::remove_all(*folder, ec);
  }
  ::_exit(0);
}

// The keeper holds nothing of the test's: a runner that reads the test's
// output until every holder of its pipe has closed it would wait for it.
void let_go_of_descriptors(int keep_fd) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd)
    if (null >= 0) ::dup2(null, fd);
  DIR* d = ::opendir("/proc/self/fd");
  std::vector<int> open_fds;
  for (dirent* e; d && (e = ::readdir(d));)
    if (e->d_name[0] != '.') open_fds.push_back(std::atoi(e->d_name));
  if (d) ::closedir(d);
  for (const int fd : open_fds)
    if (fd > 2 && fd != keep_fd) ::close(fd);
}

void before_fork() {
  g_forking_process = ::getpid();
  g_forking_on_main_thread = ::syscall(SYS_gettid) == ::getpid();
}

// A fork ends with the process that made it.  The signal is tied to the
// thread that forked, so a fork made on another thread, which may end
// first, is left as it is.
void in_forked_child() {
  if (!g_forking_on_main_thread) return;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != g_forking_process) ::_exit(1);  // it ended before the line above
}

// Short, as a test's folders are made inside it and some of their paths
// must fit a setting's 64 bytes; open to be passed through, as a test that
// gives up its rights (to meet a folder it may not write) must reach its
// own folders inside.
std::string new_folder(const std::string& in) {
  std::string tmpl = in + "/vt-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  ::chmod(tmpl.c_str(), 0711);
  return tmpl;
}

}  // namespace

void keep_test_processes() {
  Kept& k = kept();
  if (!k.token.empty()) return;
  const pid_t self = ::getpid();
  // A test program started by another test carries its starter's token
  // first: the starter's keeper then ends what this one leaves, should this
  // one's keeper never run (a test that ends its program's whole session).
  const char* starter = std::getenv(kTestOwnerVariable);
  k.token = (starter && *starter ? std::string(starter) + "/" : std::string()) + std::to_string(self) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const char* tmp = std::getenv("TMPDIR");
  k.scratch = new_folder(tmp && *tmp ? tmp : "/tmp");
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
    k.memory_scratch = new_folder("/dev/shm");
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, self, 0));
  std::fflush(nullptr);
  const pid_t first = ::fork();
  if (first == 0) {
    // Out of the test's session and process group, and no child of it:
    // whatever stops the test, or its group, leaves the keeper.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    let_go_of_descriptors(pidfd);
    if (::chdir("/") != 0) {
    }
    ::prctl(PR_SET_NAME, "vaslab-keeper");
    keep(pidfd, self);
  }
  if (first > 0) ::waitpid(first, nullptr, 0);
  if (pidfd >= 0) ::close(pidfd);
  ::setenv(kTestOwnerVariable, k.token.c_str(), 1);
  if (!k.scratch.empty()) ::setenv("TMPDIR", k.scratch.c_str(), 1);
  ::pthread_atfork(before_fork, nullptr, in_forked_child);
}

const std::string& scratch_folder() { return kept().scratch; }

const std::string& memory_scratch_folder() { return kept().memory_scratch; }

std::string command_line(pid_t pid) {
  std::string words = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
  while (!words.empty() && words.back() == '\0') words.pop_back();
  for (char& c : words)
    if (c == '\0') c = ' ';
  return words;
}

}  // namespace testsupport
