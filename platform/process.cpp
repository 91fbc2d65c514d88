#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

extern char** environ;

namespace platform {

const char kChildMarkVariable[] = "VASLAB_CHILD";

namespace {

bool is_executable_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

int status_result(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotStarted;
}

// Real time, whatever clock the program keeps: a child runs in it.
void nap_ms(int ms) { ::poll(nullptr, 0, ms); }

// A mark no other Child of any process has: this process, a count, the time.
std::string new_mark() {
  static unsigned count = 0;
  const char* outer = std::getenv(kChildMarkVariable);
  return (outer && *outer ? std::string(outer) + "/" : std::string()) + std::to_string(::getpid()) + "-" +
         std::to_string(++count) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// This process's environment with the child's mark in place of its own.
std::vector<std::string> marked_environment(const std::string& mark) {
  const std::string prefix = std::string(kChildMarkVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  env.push_back(prefix + mark);
  return env;
}

// The group and everything that carries the mark.
void signal_marked(pid_t group, const std::string& mark, int sig) {
  ::kill(-group, sig);
  if (mark.empty()) return;
  for (const pid_t p : processes_marked(kChildMarkVariable, mark)) ::kill(p, sig);
}

bool any_marked(const std::string& mark) { return !mark.empty() && !processes_marked(kChildMarkVariable, mark).empty(); }

}  // namespace

Child::~Child() {
  if (pid_ > 0) end();
}

bool Child::spawn(const std::string& path, const std::vector<std::string>& argv_s, bool search,
                  const std::string& cwd) {
  if (pid_ > 0) end();
  result_ = kNotStarted;
  std::vector<char*> argv;
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  const std::string mark = new_mark();
  std::vector<std::string> env_s = marked_environment(mark);
  std::vector<char*> env;
  for (auto& v : env_s) env.push_back(v.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  const auto spawn_fn = search ? ::posix_spawnp : ::posix_spawn;
  const int e = spawn_fn(&pid, path.c_str(), &actions, &attr, argv.data(), env.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    errno = e;
    return false;
  }
  pid_ = pid;
  mark_ = mark;
  return true;
}

bool Child::start_program(const std::string& win_path, const std::vector<std::string>& args, const std::string& cwd) {
  const std::string path = find_program(win_path);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(path, argv, false, cwd);
}

bool Child::start_command(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    errno = ENOENT;
    return false;
  }
  return spawn(argv[0], argv, true, {});
}

bool Child::start_shell(const std::string& command_line) { return spawn("/bin/sh", {"sh", "-c", command_line}, false, {}); }

bool Child::ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  result_ = r == pid_ ? status_result(status) : kNotStarted;
  pid_ = -1;
  return true;
}

int Child::wait() {
  if (pid_ <= 0) return result_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  result_ = r == pid_ ? status_result(status) : kNotStarted;
  pid_ = -1;
  return result_;
}

void Child::end(int grace_ms) {
  if (pid_ <= 0) return;
  const pid_t group = pid_;
  // A stopped program takes its signal only once it goes on.
  signal_marked(group, mark_, SIGTERM);
  signal_marked(group, mark_, SIGCONT);
  // The program, and what it started outside its group, get the grace to
  // end; the marked ones are looked for less often (a walk of /proc).
  for (int waited = 0; waited < grace_ms; waited += 10) {
    if (ended() && waited % 50 == 0 && !any_marked(mark_)) break;
    nap_ms(10);
  }
  // What the program started and left behind goes with it, whether or not
  // it heeded the request.
  signal_marked(group, mark_, SIGKILL);
  for (int waited = 0; waited < 2000 && !ended(); waited += 10) nap_ms(10);
  // Still there after SIGKILL, it is stuck in the kernel: given up, it stays
  // unreaped until this program ends.
  if (pid_ > 0) pid_ = -1;
  result_ = kNotStarted;
}

std::string find_program(const std::string& win_path) {
  const std::string base = map_path(win_path);
  if (is_executable_file(base)) return base;
  auto [dir, name] = split_win_path(win_path);
  if (name.find('.') == std::string::npos) {
    for (const char* ext : {".exe", ".bat", ".sh"}) {
      std::string p = map_path(win_path + ext);
      if (is_executable_file(p)) return p;
    }
  }
  return {};
}

int run_program(const std::string& win_path, const std::vector<std::string>& args, const std::string& cwd) {
  Child child;
  return child.start_program(win_path, args, cwd) ? child.wait() : kNotStarted;
}

int run_command(const std::vector<std::string>& argv) {
  Child child;
  return child.start_command(argv) ? child.wait() : kNotStarted;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::vector<pid_t> processes_marked(const std::string& name, const std::string& prefix) {
  std::vector<pid_t> found;
  const std::string wanted = name + "=" + prefix;
  DIR* proc = ::opendir("/proc");
  for (dirent* e; proc && (e = ::readdir(proc));) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end || pid == ::getpid()) continue;
    const std::string env = read_proc_file("/proc/" + std::string(e->d_name) + "/environ");
    for (std::size_t at = 0; at < env.size();) {
      const std::size_t next = env.find('\0', at);
      const std::size_t len = (next == std::string::npos ? env.size() : next) - at;
      if (len >= wanted.size() && env.compare(at, wanted.size(), wanted) == 0) {
        found.push_back(static_cast<pid_t>(pid));
        break;
      }
      if (next == std::string::npos) break;
      at = next + 1;
    }
  }
  if (proc) ::closedir(proc);
  return found;
}

int run_shell(const std::string& command_line) {
  Child child;
  return child.start_shell(command_line) ? child.wait() : kNotStarted;
}

}  // namespace platform
