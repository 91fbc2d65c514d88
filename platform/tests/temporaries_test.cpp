#include "platform/temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "testsupport/temp_root.h"
#include "testsupport/test_volume.h"

namespace {

namespace fs = std::filesystem;

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs `make` in a child process that then ends without tidying up, as a
// run killed there would.
void in_a_run_that_ends(const std::function<void()>& make) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    make();
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed: " << status;
}

// The sweep, in a child given `bound` to end: false when it did not (it
// waits on something), and then it is ended.
bool sweep_ends_within(const std::string& folder, std::chrono::seconds bound) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)platform::remove_stale_temporaries(folder);
    ::_exit(0);
  }
  const auto until = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      return false;
    }
    ::poll(nullptr, 0, 20);
  }
  return true;
}

// The sweep in a run that then ends, as a start's would: the count removed.
int sweep_in_a_run(const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(std::min(platform::remove_stale_temporaries(folder), 255));
  int status = -1;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether extended attributes hold in the root's file system; where not,
// nothing is ever marked and every case that keeps a file passes for no
// reason.
std::string marks_hold(const testsupport::TempRoot& root) {
  spit(root.path() + "/probe", "");
  const bool held = ::setxattr((root.path() + "/probe").c_str(), "user.probe", "1", 1, 0) == 0;
  ::unlink((root.path() + "/probe").c_str());
  return held ? std::string() : "the file system of " + root.path() + " ($TMPDIR) keeps no extended attributes";
}

// The names of a folder's entries that have the temporary form, below it.
std::vector<std::string> temporaries_under(const std::string& folder) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it.depth() == 0 && it->path().filename() == ".temporaries") it.disable_recursion_pending();
    if (platform::is_temporary_name(it->path().filename().string())) found.push_back(it->path().string());
  }
  return found;
}

// The one temporary in a folder, else "".
std::string the_temporary_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (platform::is_temporary_name(e.path().filename().string())) found.push_back(e.path().string());
  return found.size() == 1 ? found[0] : std::string();
}

// Opens seen by inotify in the folders watched.
class Opens {
 public:
  Opens() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Opens() { ::close(fd_); }
  bool watch(const std::string& folder) { return ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) >= 0; }
  int count() const {
    alignas(inotify_event) char buf[4096];
    int n = 0;
    ssize_t got;
    while ((got = ::read(fd_, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) ++n;
    return n;
  }

 private:
  int fd_;
};

// The sweep keeps to the folders runs listed and to the file system of the
// folder it was asked for: a share mounted under a drive is never looked
// into (not even listed), though a run made temporaries there; a mount found
// inside a temporary folder it removes is left whole; and an archive
// folder no run made temporaries in is not walked.
TEST(Temporaries, SweepKeepsToListedFoldersOnItsOwnFileSystem) {
  testsupport::TempRoot root;
  if (const std::string why = marks_hold(root); !why.empty()) GTEST_SKIP() << why;
  const std::string c = root.path() + "/c";
  const std::string share = c + "/SHARE";
  testsupport::TestVolume other(share, testsupport::TestVolume::kOther);
  if (!other.skip_reason().empty()) GTEST_SKIP() << other.skip_reason();
  ASSERT_TRUE(platform::make_dirs(share + "/sub"));
  ASSERT_TRUE(platform::make_dirs(c + "/ARCHIVE/7"));
  ASSERT_TRUE(platform::make_dirs(c + "/EXPORT"));
  in_a_run_that_ends([&] {
    std::string staged;
    ASSERT_EQ(platform::stage_file(share + "/sub/1.pdf", "half", 4, 0600, staged), 0);
    ASSERT_EQ(platform::stage_file(c + "/EXPORT/1.pdf", "half", 4, 0600, staged), 0);
    // A temporary folder, and a stick mounted in it meanwhile.
    platform::announce_temporary_folder(c + "/EXPORT/~stage.00000001.tmp~");
    ASSERT_TRUE(platform::make_dirs(c + "/EXPORT/~stage.00000001.tmp~/stick"));
    ASSERT_EQ(platform::mark_temporary(c + "/EXPORT/~stage.00000001.tmp~"), 0);
    // Made by a run of another root: listed there, not here.
    platform::set_root(root.path() + "-another");
    ASSERT_EQ(platform::stage_file(c + "/ARCHIVE/7/2.pdf", "half", 4, 0600, staged), 0);
  });
  const std::string on_share = the_temporary_in(share + "/sub"), unlisted = the_temporary_in(c + "/ARCHIVE/7");
  std::string listed;
  for (const auto& e : fs::directory_iterator(c + "/EXPORT"))
    if (e.path().filename().string().starts_with("~1.pdf.")) listed = e.path().string();
  ASSERT_NE(listed, "");
  ASSERT_NE(on_share, "");
  ASSERT_NE(unlisted, "");
  testsupport::TestVolume stick(c + "/EXPORT/~stage.00000001.tmp~/stick", testsupport::TestVolume::kOther);
  ASSERT_EQ(stick.skip_reason(), "");
  spit(c + "/EXPORT/~stage.00000001.tmp~/stick/keep", "the stick's");
  Opens opens;
  ASSERT_TRUE(opens.watch(share) && opens.watch(share + "/sub"));

  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 1);
  EXPECT_EQ(opens.count(), 0) << "the share was looked into";
  EXPECT_EQ(slurp(on_share), "half") << "a temporary on the share was swept";
  EXPECT_FALSE(fs::exists(listed));
  EXPECT_EQ(slurp(c + "/EXPORT/~stage.00000001.tmp~/stick/keep"), "the stick's");
  EXPECT_EQ(slurp(unlisted), "half") << "a folder no run listed was walked";
}

// A mark names its machine.  Another machine's temporary (two workstations
// sharing an archive or export folder) is kept while written to within a
// day, and taken when older; so is one marked by an older run, which names
// only its boot.  This machine's of an earlier boot is taken at once; one of
// a process still running is kept.
TEST(Temporaries, AnotherMachinesWorkIsKeptUntilADayOld) {
  testsupport::TempRoot root;
  if (const std::string why = marks_hold(root); !why.empty()) GTEST_SKIP() << why;
  const std::string folder = root.path() + "/c/EXPORT";
  ASSERT_TRUE(platform::make_dirs(folder));
  in_a_run_that_ends([&] {
    std::string staged;
    ASSERT_EQ(platform::stage_file(folder + "/0.pdf", "x", 1, 0600, staged), 0);
  });
  const std::string listed = the_temporary_in(folder);
  ASSERT_NE(listed, "");
  // This machine's own words, from a mark the platform made.
  spit(folder + "/probe", "");
  ASSERT_EQ(platform::mark_temporary(folder + "/probe"), 0);
  char buf[512] = {};
  ASSERT_GT(::getxattr((folder + "/probe").c_str(), "user.vaslab.temporary", buf, sizeof buf - 1), 0);
  ::unlink((folder + "/probe").c_str());
  char word[32], machine[128], boot[64], pid[16], start[32];
  ASSERT_EQ(std::sscanf(buf, "%31s %127s %63s %15s %31s", word, machine, boot, pid, start), 5) << buf;
  const std::string self = std::string(pid) + " " + start;
  struct Row {
    const char* what;
    std::string mark;  // before the name
    int hours_old;  // "lately": most of a day
    bool kept;
  };
  const std::string other_boot = "00000000-1111-2222-3333-444444444444";
  const std::vector<Row> rows = {
      {"another machine's, written lately", std::string(word) + " other-machine " + boot + " " + self, 20, true},
      {"another machine's, two days old", std::string(word) + " other-machine " + boot + " " + self, 48, false},
      {"an older run's of another boot, lately", "vaslab-temporary " + other_boot + " 1 1", 20, true},
      {"an older run's of another boot, two days old", "vaslab-temporary " + other_boot + " 1 1", 48, false},
      {"an older run's of this boot, ended", "vaslab-temporary " + std::string(boot) + " 1 1", 0, false},
      {"this machine's of an earlier boot", std::string(word) + " " + machine + " " + other_boot + " 1 1", 0, false},
      {"this machine's, of a process still running", std::string(word) + " " + machine + " " + boot + " " + self, 48, true},
  };
  const auto plant = [&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string name = "~" + std::to_string(i) + ".pdf.0000000" + std::to_string(i) + ".tmp~";
      spit(folder + "/" + name, rows[i].what);
      const std::string mark = rows[i].mark + " " + name;
      ASSERT_EQ(::setxattr((folder + "/" + name).c_str(), "user.vaslab.temporary", mark.data(), mark.size(), 0), 0);
      const timespec old[2] = {{std::time(nullptr) - rows[i].hours_old * 3600 - 60, 0}, {std::time(nullptr) - rows[i].hours_old * 3600 - 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), old, 0), 0);
    }
  };
  plant();
  EXPECT_EQ(sweep_in_a_run(root.path()), 5);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string name = "~" + std::to_string(i) + ".pdf.0000000" + std::to_string(i) + ".tmp~";
    EXPECT_EQ(fs::exists(folder + "/" + name), rows[i].kept) << rows[i].what;
  }
  EXPECT_FALSE(fs::exists(listed));
  // The folder stays listed while another machine's work is kept there:
  // once a day old, a later start takes it.
  EXPECT_EQ(sweep_in_a_run(root.path()), 0);
  const timespec old[2] = {{std::time(nullptr) - 3 * 86400, 0}, {std::time(nullptr) - 3 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/~0.pdf.00000000.tmp~").c_str(), old, 0), 0);
  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 1);
  EXPECT_FALSE(fs::exists(folder + "/~0.pdf.00000000.tmp~"));
}

// A run killed at any moment while it makes temporaries (files staged,
// written whole and renamed, replacement stages) leaves nothing the next
// sweep cannot prove its own: after it, no temporary stands.
TEST(Temporaries, ARunKilledAnywhereLeavesNothingAfterTheSweep) {
  testsupport::TempRoot root;
  if (const std::string why = marks_hold(root); !why.empty()) GTEST_SKIP() << why;
  const std::string folder = root.path() + "/c/ARCHIVE";
  ASSERT_TRUE(platform::make_dirs(folder));
  spit(folder + "/1.pdf", "old");
  std::mt19937 random(20261213);
  constexpr int kKills = 120;
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "r", 1);
      // One stage all along: after each file put in place, the one it
      // displaced carries the next, and kills fall in that too.
      platform::ReplacementStage stage;
      for (unsigned n = 0;; ++n) {
        std::string staged;
        (void)platform::stage_file(folder + "/2.pdf", "staged", 6, 0600, staged);
        (void)platform::write_file_atomic(folder + "/3.pdf", "whole", 5);
        const int fd = stage.create(folder + "/1.pdf");
        if (fd >= 0) {
          (void)!::write(fd, "new", 3);
          (void)stage.set_length(fd, 3);
          ::close(fd);
          if (n % 2) (void)stage.put_in_place();
        }
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 8000)(random)));
    ::kill(pid, SIGKILL);
    int status;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  const auto before = temporaries_under(folder);
  (void)platform::remove_stale_temporaries(root.path());
  EXPECT_EQ(temporaries_under(folder), std::vector<std::string>{}) << before.size() << " before the sweep";
  const std::string last = slurp(folder + "/1.pdf");
  EXPECT_TRUE(last == "old" || last == "new") << "1.pdf holds \"" << last << "\"";
  EXPECT_EQ(fs::directory_iterator(root.path() + "/.temporaries") == fs::directory_iterator(), true)
      << "the runs' lists stay though their folders are swept";
}

// Files replaced in turn in several folders: each takes its new bytes, one
// stage serves the folders of its file system (none is made beside the
// files of a second folder), another file system's folder gets a stage of
// its own, and nothing of the stages is left when the work ends.
TEST(Temporaries, OneStageServesTheFoldersOfItsFileSystem) {
  testsupport::TempRoot root;
  if (const std::string why = marks_hold(root); !why.empty()) GTEST_SKIP() << why;
  const std::string a = root.path() + "/c/STUDIES", b = a + "/7", other = root.path() + "/c/STICK";
  ASSERT_TRUE(platform::make_dirs(b));
  testsupport::TestVolume stick(other, testsupport::TestVolume::kOther);
  const bool with_stick = stick.skip_reason().empty();
  const auto stages_in = [](const std::string& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().starts_with("~stage.");
    return n;
  };
  struct Row {
    std::string target;
    int in_a, in_b, in_other;  // stages there once the file is in place
  };
  std::vector<Row> rows = {{a + "/1.cfg", 1, 0, 0}, {b + "/2.cfg", 1, 0, 0}, {a + "/3.cfg", 1, 0, 0},
                           {b + "/4.cfg", 1, 0, 0}};
  if (with_stick) rows.insert(rows.end(), {{other + "/5.cfg", 0, 0, 1}, {b + "/6.cfg", 0, 1, 0}, {a + "/7.cfg", 0, 1, 0}});
  for (const Row& row : rows) spit(row.target, "old");
  {
    platform::ReplacementStage stage;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.target);
      const int fd = stage.create(row.target);
      ASSERT_GE(fd, 0) << -fd;
      const std::string bytes = "new " + row.target;
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ASSERT_EQ(stage.set_length(fd, bytes.size()), 0);
      ASSERT_EQ(::close(fd), 0);
      ASSERT_EQ(stage.put_in_place(), 0);
      EXPECT_EQ(slurp(row.target), bytes);
      EXPECT_EQ(stages_in(a), row.in_a);
      EXPECT_EQ(stages_in(b), row.in_b);
      if (with_stick) {
        EXPECT_EQ(stages_in(other), row.in_other);
      }
    }
  }
  for (const std::string& folder : {a, b}) EXPECT_EQ(stages_in(folder), 0) << folder;
  if (with_stick) {
    EXPECT_EQ(stages_in(other), 0);
  }
  for (const Row& row : rows) EXPECT_EQ(slurp(row.target), "new " + row.target);
  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 0);
  if (!with_stick) GTEST_SKIP() << "another file system: " << stick.skip_reason();
}

// A file displaced by a replacement may carry the next new file only when
// nothing else can reach it and it is like a file the stage makes: a second
// name, an open descriptor or a mapping keeps reading its old bytes, and the
// next file shows nothing of it (not a byte past its own end, nor its mode,
// owner, flags or attributes).  The first file displaces "one", the second
// is made next; a row that arranges nothing does reuse it (on ext4, where
// the benchmark of extraction over files counts on it).
TEST(Temporaries, ADisplacedFileCarriesTheNextOnlyWhenNothingElseCanReachIt) {
  testsupport::TempRoot root;
  if (const std::string why = marks_hold(root); !why.empty()) GTEST_SKIP() << why;
  const std::string folder = root.path() + "/c/STUDIES", first = folder + "/1.sty", second = folder + "/2.sty";
  struct statfs fs_facts {};
  const bool ext4 = ::statfs(root.path().c_str(), &fs_facts) == 0 && fs_facts.f_type == EXT4_SUPER_MAGIC;
  // A file's identity: its inode, and the generation the file system gives
  // each new file in it (a number freed is soon given again).
  const auto inode = [](const std::string& p) {
    struct stat st {};
    long generation = -1;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, &st) != 0 || ::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0)) generation = -1;
    if (fd >= 0) ::close(fd);
    return std::pair{st.st_ino, generation};
  };
  const auto flags_of = [](const std::string& p) {
    long flags = -1;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) ::close(fd);
    return flags;
  };
  // What holds on to the displaced file: a check that it still reads `old`
  // (empty: nothing holds on), or a reason the row cannot be arranged here.
  struct Hold {
    std::function<bool(const std::string& old)> still_reads;
    std::string skip;
  };
  struct Row {
    const char* name;
    std::string old_bytes, second_bytes;
    bool reused;
    std::function<Hold(const std::string& displaced)> arrange;
  };
  const std::string big(70000, 'o');
  const auto nothing = [](const std::string&) { return Hold{}; };
  const std::vector<Row> rows = {
      {"nothing else", "one", "second new bytes", true, nothing},
      {"longer than the next", big, "two", true, nothing},
      {"on the disk already", big, "two, shorter", true,
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
         (void)::fsync(fd);
         ::close(fd);
         return Hold{};
       }},
      {"an empty next", big, "", true, nothing},
      {"a second name", "one", "second", false,
       [&folder](const std::string& p) {
         const std::string other = folder + "/kept.sty";
         if (::link(p.c_str(), other.c_str()) != 0) return Hold{{}, "cannot link"};
         return Hold{[other](const std::string& old) { return slurp(other) == old; }, ""};
       }},
      {"an open reader", "one", "second", false,
       [](const std::string& p) {
         auto fd = std::make_shared<int>(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
         return Hold{[fd](const std::string& old) {
                       std::string got(old.size() + 8, '\0');
                       const ssize_t n = ::pread(*fd, got.data(), got.size(), 0);
                       ::close(*fd);
                       return n == static_cast<ssize_t>(old.size()) && got.substr(0, old.size()) == old;
                     },
                     ""};
       }},
      {"a mapping", "one", "second", false,
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
         void* at = ::mmap(nullptr, 3, PROT_READ, MAP_SHARED, fd, 0);
         ::close(fd);
         if (at == MAP_FAILED) return Hold{{}, "cannot map"};
         return Hold{[at](const std::string& old) {
                       const bool same = std::string(static_cast<const char*>(at), 3) == old;
                       ::munmap(at, 3);
                       return same;
                     },
                     ""};
       }},
      {"another mode", "one", "second", false,
       [](const std::string& p) {
         ::chmod(p.c_str(), 0600);
         return Hold{};
       }},
      {"another owner", "one", "second", false,
       [](const std::string& p) {
         if (::chown(p.c_str(), 4321, 4321) != 0) return Hold{{}, "cannot give a file away (not root)"};
         return Hold{};
       }},
      {"an extended attribute", "one", "second", false,
       [](const std::string& p) {
         if (::setxattr(p.c_str(), "user.note", "x", 1, 0) != 0) return Hold{{}, "no user attributes"};
         return Hold{};
       }},
      {"a flag of its own", "one", "second", false,
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
         long flags = 0;
         bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
         flags |= FS_NODUMP_FL;
         set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
         ::close(fd);
         return set ? Hold{} : Hold{{}, "no file flags"};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(folder);
    ASSERT_TRUE(platform::make_dirs(folder));
    spit(first, row.old_bytes);
    spit(second, "two old");
    const Hold hold = row.arrange(first);
    if (!hold.skip.empty()) {
      std::printf("[  NOTE    ] %s: not tried: %s\n", row.name, hold.skip.c_str());
      continue;
    }
    const auto displaced = inode(first);
    platform::ReplacementStage stage;
    for (const auto& [target, bytes] : {std::pair{first, std::string("first new")}, {second, row.second_bytes}}) {
      const int fd = stage.create(target);
      ASSERT_GE(fd, 0) << -fd;
      ASSERT_EQ(platform::write_all(fd, bytes.data(), bytes.size()), 0);
      ASSERT_EQ(stage.set_length(fd, bytes.size()), 0);
      ASSERT_EQ(::close(fd), 0);
      ASSERT_EQ(stage.put_in_place(), 0);
      EXPECT_EQ(slurp(target), bytes);
    }
    if (hold.still_reads) {
      EXPECT_TRUE(hold.still_reads(row.old_bytes)) << "what held the displaced file reads other bytes now";
    }
    struct stat a {}, b {};
    ASSERT_EQ(::stat(first.c_str(), &a), 0);
    ASSERT_EQ(::stat(second.c_str(), &b), 0);
    // The first new file is one the stage made: the second is like it.
    EXPECT_EQ(b.st_mode, a.st_mode);
    EXPECT_EQ(b.st_uid, a.st_uid);
    EXPECT_EQ(b.st_gid, a.st_gid);
    EXPECT_EQ(flags_of(second), flags_of(first));
    EXPECT_LT(::getxattr(second.c_str(), "user.note", nullptr, 0), 0);
    if (row.reused && ext4) {
      EXPECT_EQ(inode(second), displaced) << "the displaced file was not reused";
    } else if (!row.reused) {
      EXPECT_NE(inode(second), displaced);
    }
  }
  // A file whose length was not set is refused, and what it was to replace stays.
  platform::ReplacementStage stage;
  spit(first, "kept as it was");
  for (int i = 0; i < 2; ++i) {
    const int fd = stage.create(first);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::write_all(fd, "x", 1), 0);
    if (i == 0) {
      ASSERT_EQ(stage.set_length(fd, 1), 0);
    }
    ::close(fd);
    EXPECT_EQ(stage.put_in_place(), i == 0 ? 0 : -EINVAL);
  }
  EXPECT_EQ(slurp(first), "x");
}

// A FIFO met while the sweep lists a folder, under a temporary's name, is
// never opened to be waited on: the sweep ends and the FIFO stays.
TEST(Temporaries, AFifoAmongTheTemporariesHoldsNoSweep) {
  testsupport::TempRoot root;
  if (const std::string why = marks_hold(root); !why.empty()) GTEST_SKIP() << why;
  const std::string folder = root.path() + "/c/EXPORT";
  ASSERT_TRUE(platform::make_dirs(folder));
  in_a_run_that_ends([&] {
    std::string staged;
    ASSERT_EQ(platform::stage_file(folder + "/1.pdf", "half", 4, 0600, staged), 0);
  });
  const std::string staged = the_temporary_in(folder);
  ASSERT_NE(staged, "");
  ASSERT_EQ(::mkfifo((folder + "/~1.pdf.00000001.tmp~").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder + "/~AB12345.a~").c_str(), 0600), 0);
  EXPECT_TRUE(sweep_ends_within(root.path(), std::chrono::seconds(30))) << "the sweep waited on a FIFO";
  struct stat st;
  EXPECT_TRUE(::lstat((folder + "/~1.pdf.00000001.tmp~").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(::lstat((folder + "/~AB12345.a~").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(staged)) << "the run's own temporary is still swept";
}

}  // namespace
