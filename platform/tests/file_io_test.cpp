#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/find.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/temporaries.h"
#include "platform/registry.h"
#include "testsupport/temp_root.h"
#include "testsupport/test_volume.h"
#include "testsupport/write_faults.h"

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::uint32_t fixed_names() {
  static std::uint32_t n = 0;
  return ++n;
}

// Stored files are only ever regular files: a FIFO (no writer) or a device
// in a record's place must not hang or feed the program.
TEST(FileIo, OnlyRegularFilesAreRead) {
  testsupport::TempRoot root;
  const std::string fifo = root.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::read_file(fifo).has_value());
  char b[4];
  EXPECT_FALSE(platform::read_file_at(fifo, 0, b, sizeof b));
  EXPECT_FALSE(platform::read_file("/dev/zero", 16).has_value());
  EXPECT_FALSE(platform::read_file(root.path()).has_value()) << "a folder";

  spit(root.path() + "/f", "abcdefgh");
  ASSERT_TRUE(platform::read_file_at(root.path() + "/f", 2, b, 4));
  EXPECT_EQ(std::string(b, 4), "cdef");
  EXPECT_FALSE(platform::read_file_at(root.path() + "/f", 6, b, 4)) << "past the end is short";
}

// Every opener of the layer, for every way of opening, refuses what is no
// regular file at once: a FIFO with nobody at its other end (which a
// blocking open would wait on for good, to read or to write), a link to
// /dev/zero (which would be read without end), a link to a terminal (whose
// opening alone is felt at its other end, as a watchdog's or a tape's is:
// a device is never opened); the registry and a library in such a place
// read as missing; a listing names them; and a watch hears every file
// opened.
TEST(FileIo, NotRegularFilesAreRefusedByEveryOpener) {
  ::alarm(60);  // an open that waits ends the test run instead of holding it
  testsupport::TempRoot root;
  const std::string c = root.path() + "/c";
  ASSERT_TRUE(platform::make_dirs(c));
  ASSERT_EQ(::mkfifo((c + "/PIPE").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (c + "/ZERO").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (c + "/GONE").c_str()), 0);
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  ASSERT_EQ(::symlink(::ptsname(terminal), (c + "/TTY").c_str()), 0);
  spit(c + "/FILE", "data");
  // The same under a library's name, which the loader takes as it is.
  const std::string lib = root.path() + "/lib";
  ASSERT_TRUE(platform::make_dirs(lib));
  ASSERT_EQ(::mkfifo((lib + "/PIPE.so").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (lib + "/ZERO.so").c_str()), 0);
  ASSERT_EQ(::symlink(::ptsname(terminal), (lib + "/TTY.so").c_str()), 0);
  for (const char* name : {"PIPE", "ZERO", "TTY"}) {
    SCOPED_TRACE(name);
    const std::string win = std::string("C:\\") + name;
    // A link is refused as such by every open for writing.
    const int written = name == std::string("PIPE") ? platform::kErrorNotRegularFile : platform::kErrorSymbolicLink;
    EXPECT_EQ(platform::file_open(win, platform::OpenMode::kRead), -platform::kErrorNotRegularFile);
    for (const auto mode : {platform::OpenMode::kReadWrite, platform::OpenMode::kCreateAlways,
                            platform::OpenMode::kOpenAlways, platform::OpenMode::kAppend})
      EXPECT_EQ(platform::file_open(win, mode), -written) << static_cast<int>(mode);
    EXPECT_EQ(platform::open_file(c + "/" + name, O_RDONLY), -platform::kErrorNotRegularFile);
    for (const int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC})
      EXPECT_EQ(platform::open_file(c + "/" + name, flags), -written) << flags;
    platform::FoundFile facts;
    EXPECT_EQ(platform::open_with_facts(win, facts), -platform::kErrorNotRegularFile);
    EXPECT_EQ(platform::load_library(lib + "/" + name + ".so"), nullptr);
  }
  EXPECT_EQ(platform::open_file(c + "/FILE", O_RDONLY | O_DIRECTORY), -ENOTDIR);
  const int folder = platform::open_file(c, O_RDONLY | O_DIRECTORY);
  EXPECT_GE(folder, 0);
  if (folder >= 0) ::close(folder);

  ASSERT_EQ(::mkfifo(platform::registry_file().c_str(), 0600), 0);
  EXPECT_FALSE(platform::registry_value("Software\\Any", "Name").has_value());

  std::map<std::string, int> listed;
  for (const auto& f : platform::list_files("C:\\*.*", true)) listed[f.name] = f.unreadable;
  EXPECT_EQ(listed, (std::map<std::string, int>{{"FILE", 0},
                                                {"GONE", platform::kErrorDanglingLink},
                                                {"PIPE", platform::kErrorNotRegularFile},
                                                {"TTY", platform::kErrorNotRegularFile},
                                                {"ZERO", platform::kErrorNotRegularFile}}));
  EXPECT_EQ(platform::list_files("C:\\*.*").size(), 4u) << "a link to nothing only when asked for";
  // A terminal whose other end was opened and closed again hangs up here.
  char byte;
  EXPECT_EQ(::read(terminal, &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN) << "the terminal was opened";
  ::close(terminal);

  std::vector<std::string> watched;
  platform::watch_opened_files([&](const std::string& path) { watched.push_back(path); });
  const int h = platform::file_open("C:\\FILE", platform::OpenMode::kRead);
  EXPECT_GE(h, 0);
  platform::file_close(h);
  (void)platform::read_file(c + "/PIPE");
  platform::watch_opened_files({});
  (void)platform::read_file(c + "/FILE");
  EXPECT_EQ(watched, (std::vector<std::string>{c + "/FILE", c + "/PIPE"}));
  ::alarm(0);
}

// A link planted where the writer will put its temporary file is neither
// followed nor removed; the file is still written whole.
TEST(FileIo, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  testsupport::TempRoot root;
  const std::string target = root.path() + "/setup.hdw";
  const std::string victim = root.path() + "/victim";
  spit(victim, "precious");
  platform::set_temporary_name_source(fixed_names);
  const std::uint32_t next = fixed_names() + 1;
  char planted[64];
  std::snprintf(planted, sizeof planted, "/~setup.hdw.%08x.tmp~", static_cast<unsigned>(next));
  ASSERT_EQ(::symlink(victim.c_str(), (root.path() + planted).c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp~").c_str()), 0) << "the old fixed name";

  EXPECT_EQ(platform::write_file_atomic(target, "new", 3), 0);
  platform::set_temporary_name_source(nullptr);

  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(target), "new");
  struct stat st;
  EXPECT_EQ(::lstat((root.path() + planted).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  int temporaries = 0;
  for (const auto& f : platform::list_files(root.path() + "/*.*"))
    temporaries += f.name.size() > 5 && f.name.substr(f.name.size() - 5) == ".tmp~";
  EXPECT_EQ(temporaries, 2) << "only the two planted links; none of the writer's own";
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

// The sweep at the next start takes what a killed run of the program left,
// in the folders of the root it made temporaries in: its staged files and the folders it was
// filling, with all they hold.  Never what merely looks temporary (the
// operator's "~REPORTS.1~", "old.tmp~", on C: and on the USB drive D:),
// nor what this run, still going, has made; it enters no linked folder.
TEST(FileIo, SweepTakesOnlyWhatTheProgramLeft) {
  testsupport::TempRoot root;
  const std::string c = root.path() + "/c", d = root.path() + "/d";
  // Where no mark holds, the sweep takes nothing, and every case of it
  // that keeps a file would pass for no reason.
  spit(root.path() + "/probe", "");
  ASSERT_EQ(platform::mark_temporary(root.path() + "/probe"), 0)
      << "the file system of " << root.path() << " ($TMPDIR) keeps no extended attributes: the sweep cannot be tested there";
  ::unlink((root.path() + "/probe").c_str());
  const std::vector<std::string> operators = {
      "c:\\~REPORTS.1~\\report.txt", "c:\\data\\old.tmp~",          "d:\\~MYSTUFF.A~\\x.doc",
      "d:\\zududa\\old.tmp~\\in.txt", "c:\\studies\\setup.hdw.1a2b3c4d.tmp~", "c:\\~AB12345.a~"};
  for (const std::string& f : operators) root.write(f, "the operator's");
  root.write("c:\\studies\\setup.hdw", "keep");
  std::string staged, ours_now;
  in_a_run_that_ends([&] {
    std::string kept;
    (void)platform::stage_file(c + "/studies/1.pdf", "half", 4, 0600, kept);
    const std::string folder = d + "/zududa/~SP21488.a~";
    platform::make_dirs(folder + "/sub");
    (void)platform::mark_temporary(folder);
    spit(folder + "/sub/x.txt", "filled");
  });
  ASSERT_EQ(platform::stage_file(c + "/studies/2.pdf", "mine", 4, 0600, ours_now), 0);
  const std::string outside = root.path() + "-outside";
  ASSERT_TRUE(platform::make_dirs(outside));
  in_a_run_that_ends([&] {
    std::string kept;
    (void)platform::stage_file(outside + "/x", "outside", 7, 0600, kept);
  });
  ASSERT_EQ(::symlink(outside.c_str(), (c + "/elsewhere").c_str()), 0);

  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 2);
  EXPECT_FALSE(root.exists("d:\\zududa\\~SP21488.a~"));
  for (const auto& e : platform::list_files(c + "/studies/*.*"))
    EXPECT_TRUE(e.name == "setup.hdw" || e.name == "setup.hdw.1a2b3c4d.tmp~" || c + "/studies/" + e.name == ours_now)
        << e.name << " was left";
  for (const std::string& f : operators) EXPECT_EQ(root.read(f), "the operator's") << f;
  EXPECT_EQ(slurp(ours_now), "mine");
  EXPECT_EQ(platform::list_files(outside + "/*.*").size(), 1u);
  // A temporary that took its own name is the operator's file from then on,
  // whatever the operator names it after.
  in_a_run_that_ends([&] { (void)platform::write_file_atomic(c + "/studies/3.pdf", "whole", 5); });
  ASSERT_EQ(::rename((c + "/studies/3.pdf").c_str(), (c + "/studies/old3.tmp~").c_str()), 0);
  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 0);
  EXPECT_EQ(slurp(c + "/studies/old3.tmp~"), "whole");
  testsupport::remove_tree(outside);
  // A mark is read, not trusted: one whose process is no process number
  // (here one that would have the sweep open a FIFO) is no mark of ours.
  spit(c + "/~FORGED.tmp~", "another's");
  const std::string boot = slurp("/proc/sys/kernel/random/boot_id").substr(0, 36);
  const std::string forged = "vaslab-temporary " + boot + " self/cwd 1 ~FORGED.tmp~";
  ASSERT_EQ(::setxattr((c + "/~FORGED.tmp~").c_str(), "user.vaslab.temporary", forged.data(), forged.size(), 0), 0);
  ASSERT_EQ(::mkfifo((c + "/stat").c_str(), 0600), 0);
  // A run that ended made a temporary there too, so the sweep visits c:.
  in_a_run_that_ends([&] {
    std::string kept;
    (void)platform::stage_file(c + "/4.pdf", "half", 4, 0600, kept);
  });
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(c.c_str()), 0);
  ::alarm(60);  // a sweep that waits ends the test run instead of holding it
  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 1);
  ::alarm(0);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(slurp(c + "/~FORGED.tmp~"), "another's");

  // A drive whose file system keeps no extended attributes (a FAT stick):
  // every temporary is made and used as anywhere, unmarked, and what a
  // killed run left there stays.
  const std::string stick = d + "/stick";
  testsupport::TestVolume plain(stick, testsupport::TestVolume::kNoExtendedAttributes);
  if (!plain.skip_reason().empty()) GTEST_SKIP() << plain.skip_reason();
  spit(stick + "/2.pdf", "old");
  in_a_run_that_ends([&] {
    std::string kept;
    platform::ReplacementStage stage;
    const int fd = stage.create(stick + "/2.pdf");
    const bool made = platform::stage_file(stick + "/1.pdf", "half", 4, 0600, kept) == 0 && fd >= 0 &&
                      ::write(fd, "new", 3) == 3 && ::close(fd) == 0;
    ::_exit(made ? 0 : 1);  // killed before the new file took its place
  });
  EXPECT_EQ(platform::write_file_atomic(stick + "/3.pdf", "whole", 5), 0);
  {
    platform::ReplacementStage stage;
    const int fd = stage.create(stick + "/3.pdf");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "again", 5), 5);
    EXPECT_EQ(stage.set_length(fd, 5), 0);
    ::close(fd);
    EXPECT_EQ(stage.put_in_place(), 0);
  }
  EXPECT_EQ(slurp(stick + "/3.pdf"), "again");
  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 0);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(stick)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0], "2.pdf");
  EXPECT_EQ(left[1], "3.pdf");
  EXPECT_TRUE(left[2].starts_with("~1.pdf.") && platform::is_temporary_name(left[2])) << left[2];
  EXPECT_TRUE(left[3].starts_with("~stage.") && platform::is_temporary_name(left[3])) << left[3];
  EXPECT_EQ(slurp(stick + "/2.pdf"), "old");
}

// The hook fails exactly the step it was armed for, with its errno; the old
// file stays and the temporary goes.  Past the armed step nothing fails.
TEST(FileIo, ArmedFaultFailsTheNthStepOnly) {
  testsupport::TempRoot root;
  const std::string f = root.path() + "/f";
  spit(f, "old");
  for (const int nth : {1, 2, 3}) {
    platform::arm_write_fault(nth, ENOSPC);
    EXPECT_EQ(platform::write_file_atomic(f, "new", 3), -ENOSPC) << nth;
    EXPECT_EQ(platform::write_fault_steps(), nth);
    EXPECT_EQ(slurp(f), "old");
  }
  platform::arm_write_fault(4, ENOSPC);
  EXPECT_EQ(platform::write_file_atomic(f, "new", 3), 0);
  EXPECT_EQ(platform::write_fault_steps(), 3) << "write, flush, rename";
  platform::disarm_write_fault();
  EXPECT_EQ(slurp(f), "new");
  EXPECT_EQ(platform::remove_stale_temporaries(root.path()), 0);
}

// The fault loop itself finds what it is for: a writer that writes in place
// leaves torn files, one that drops an error reports success falsely.
TEST(FileIo, FaultLoopFindsTornFilesAndFalseSuccess) {
  testsupport::TempRoot root;
  const std::string f = root.path() + "/f";
  const auto failures = [&](const std::function<bool()>& writer) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      testsupport::check_write_faults(root.path(), {{f}}, [&] { spit(f, "old contents"); }, writer);
    }
    std::string all;
    for (int i = 0; i < results.size(); ++i) all += results.GetTestPartResult(i).message();
    return all;
  };
  EXPECT_NE(failures([&] {
              const int fd = ::open(f.c_str(), O_WRONLY | O_TRUNC);
              const bool ok = platform::write_all(fd, "new contents", 12) == 0;
              ::close(fd);
              return ok;
            }).find("is neither the old nor the new file"),
            std::string::npos);
  EXPECT_NE(failures([&] {
              (void)platform::write_file_atomic(f, "new contents", 12);
              return true;
            }).find("reported success with files not written"),
            std::string::npos);
  EXPECT_EQ(failures([&] { return platform::write_file_atomic(f, "new contents", 12) == 0; }), "");
}

}  // namespace

namespace {

// What each change of a folder meets there, as the file layer reports it:
// create, write (1: not all of it), atomic write, rename, new folder,
// delete, read.
std::vector<int> changes_in(const std::string& win_folder) {
  std::vector<int> r;
  const int h = platform::file_open(win_folder + "\\NEW", platform::OpenMode::kCreateAlways);
  r.push_back(h < 0 ? h : 0);
  const int w = platform::file_open(win_folder + "\\OLD", platform::OpenMode::kReadWrite);
  // More than the file's first block holds: a full file system takes a
  // part of it, or none, but never all.
  const std::string bytes(8192, 'x');
  r.push_back(w < 0 ? w : platform::file_write(w, bytes.data(), bytes.size()) == 8192 ? 0 : 1);
  if (h >= 0) (void)platform::file_close(h);
  if (w >= 0) (void)platform::file_close(w);
  r.push_back(platform::write_file_atomic(platform::map_path(win_folder + "\\ATOMIC"), "data", 4));
  r.push_back(platform::file_rename(win_folder + "\\OLD", win_folder + "\\OLD2"));
  r.push_back(platform::dir_create(win_folder + "\\SUB"));
  r.push_back(platform::file_delete(win_folder + "\\KEEP"));
  const int rd = platform::file_open(win_folder + "\\KEEP2", platform::OpenMode::kRead);
  r.push_back(rd < 0 ? rd : 0);
  if (rd >= 0) (void)platform::file_close(rd);
  return r;
}

}  // namespace

// The folder fault answers every change as a real full or read-only file
// system does, the kernel's own tmpfs being the judge where this test may
// mount one; elsewhere the hook alone is held to what the kernel said here.
TEST(FileIo, FolderFaultActsAsAFullOrReadOnlyFileSystem) {
  testsupport::TempRoot root;
  const std::vector<int> full = {0, 1, -ENOSPC, 0, 0, 0, 0};
  const std::vector<int> read_only = {-EROFS, -EROFS, -EROFS, -EROFS, -EROFS, -EROFS, 0};
  for (const int error : {ENOSPC, EROFS}) {
    SCOPED_TRACE(error);
    for (const char* f : {"OLD", "KEEP", "KEEP2"}) root.write(std::string("C:\\HOOK\\") + f, "old");
    platform::arm_folder_fault(platform::map_path("C:\\HOOK"), error);
    const std::vector<int> hooked = changes_in("C:\\HOOK");
    platform::arm_folder_fault("", 0);
    EXPECT_EQ(hooked, error == ENOSPC ? full : read_only);
    EXPECT_EQ(root.read("C:\\HOOK\\KEEP"), error == ENOSPC ? "" : "old");
    testsupport::remove_tree(platform::map_path("C:\\HOOK"));

    const std::string real = platform::map_path_create_dirs("C:\\REAL\\");
    if (::mount("tmpfs", real.c_str(), "tmpfs", 0, "size=64k") != 0) continue;
    for (const char* f : {"OLD", "KEEP", "KEEP2"}) root.write(std::string("C:\\REAL\\") + f, "old");
    if (error == ENOSPC) {
      std::ofstream fill(real + "/fill", std::ios::binary);
      const std::string page(4096, 'x');
      for (int i = 0; i < 32 && fill.write(page.data(), page.size()).flush(); ++i) {
      }
    } else if (::mount(nullptr, real.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ADD_FAILURE() << "the tmpfs does not turn read-only";
    }
    EXPECT_EQ(changes_in("C:\\REAL"), hooked) << "the kernel's answers";
    EXPECT_EQ(::umount(real.c_str()), 0);
  }
}
