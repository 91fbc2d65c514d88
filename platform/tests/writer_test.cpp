// Every way this layer creates or replaces a file, against everything that
// may stand at its target.  The programs write only through these entry
// points (scripts/check-opens keeps opens out of the rest of the code, and
// scripts/check-writers keeps the system's own creating and renaming calls
// to the objects named there): a writer added to the layer goes into the
// table below.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/temporaries.h"
#include "testsupport/temp_root.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// What a writer does with a name: replaces or creates it, writes into a
// file that is there only, or takes only a name that is free.
enum class Kind { kReplaces, kAppends, kExisting, kNewOnly };

struct Writer {
  const char* name;
  Kind kind;
  // Writes "new" as the file C:\OUT (Linux path `target`): 0 or a negative errno.
  std::function<int(const std::string& target)> write;
};

// Writes "new" through a descriptor a writer opened.
int fill(int fd) {
  if (fd < 0) return fd;
  int e = platform::write_all(fd, "new", 3);
  if (::close(fd) != 0 && e == 0) e = -errno;
  return e;
}

int fill_handle(int h) {
  if (h < 0) return h;
  const long long n = platform::file_write(h, "new", 3);
  const int c = platform::file_close(h);
  return n != 3 ? static_cast<int>(n < 0 ? n : -EIO) : c;
}

const std::string kSource = "C:\\SRC";

std::vector<Writer> writers() {
  const auto open_with = [](int flags) {
    return [flags](const std::string& t) { return fill(platform::open_file(t, flags)); };
  };
  const auto file_open_with = [](platform::OpenMode mode) {
    return [mode](const std::string&) { return fill_handle(platform::file_open("C:\\OUT", mode)); };
  };
  return {
      {"write_file_atomic", Kind::kReplaces, [](const std::string& t) { return platform::write_file_atomic(t, "new", 3); }},
      {"copy_file_atomic", Kind::kReplaces,
       [](const std::string& t) { return platform::copy_file_atomic(platform::map_path(kSource), t); }},
      {"stage_file, rename_file", Kind::kReplaces,
       [](const std::string& t) {
         std::string staged;
         if (const int e = platform::stage_file(t, "new", 3, 0644, staged)) return e;
         const int e = platform::rename_file(staged, t);
         if (e) ::unlink(staged.c_str());
         return e;
       }},
      {"rename_file", Kind::kReplaces,
       [](const std::string& t) { return platform::rename_file(platform::map_path(kSource), t); }},
      {"file_rename", Kind::kReplaces, [](const std::string&) { return platform::file_rename(kSource, "C:\\OUT"); }},
      {"ReplacementStage", Kind::kReplaces,
       [](const std::string& t) {
         platform::ReplacementStage stage;
         const int fd = stage.create(t);
         if (fd < 0) return fd;
         int e = platform::write_all(fd, "new", 3);
         if (!e) e = stage.set_length(fd, 3);
         ::close(fd);
         if (e) return e;
         return stage.put_in_place();
       }},
      {"open_file O_WRONLY|O_CREAT|O_TRUNC", Kind::kReplaces, open_with(O_WRONLY | O_CREAT | O_TRUNC)},
      {"open_file O_RDWR|O_CREAT", Kind::kReplaces, open_with(O_RDWR | O_CREAT)},
      {"open_file O_WRONLY|O_CREAT|O_APPEND", Kind::kAppends, open_with(O_WRONLY | O_CREAT | O_APPEND)},
      {"open_file O_WRONLY", Kind::kExisting, open_with(O_WRONLY)},
      {"open_file O_RDWR", Kind::kExisting, open_with(O_RDWR)},
      {"open_file O_RDWR|O_CREAT|O_EXCL", Kind::kNewOnly, open_with(O_RDWR | O_CREAT | O_EXCL)},
      {"file_open kCreateAlways", Kind::kReplaces, file_open_with(platform::OpenMode::kCreateAlways)},
      {"file_open kOpenAlways", Kind::kReplaces, file_open_with(platform::OpenMode::kOpenAlways)},
      {"file_open kAppend", Kind::kAppends, file_open_with(platform::OpenMode::kAppend)},
      {"file_open kReadWrite", Kind::kExisting, file_open_with(platform::OpenMode::kReadWrite)},
      {"file_open kCreateNew", Kind::kNewOnly, file_open_with(platform::OpenMode::kCreateNew)},
      {"rename_file_no_replace", Kind::kNewOnly,
       [](const std::string& t) { return platform::rename_file_no_replace(platform::map_path(kSource), t); }},
      {"file_create_unnamed, file_link", Kind::kNewOnly,
       [](const std::string&) {
         const int h = platform::file_create_unnamed("C:\\");
         if (h < 0) return h;
         int e = platform::write_all(h, "new", 3);
         if (!e) e = platform::file_link(h, "C:\\OUT");
         ::close(h);
         return e;
       }},
  };
}

// What stands at the target before the writer runs, and what a refusal
// must say about it.
struct Target {
  const char* name;
  int refusal;  // the negative error of a writer that is refused; 0: written
  std::function<void(const std::string& target, const std::string& outside)> make;
};

std::vector<Target> targets() {
  std::vector<Target> t = {
      {"absent", 0, [](const std::string&, const std::string&) {}},
      {"regular file", 0, [](const std::string& p, const std::string&) { spit(p, "old"); }},
      {"FIFO", -platform::kErrorNotRegularFile,
       [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", -EISDIR, [](const std::string& p, const std::string&) { ASSERT_TRUE(fs::create_directory(p)); }},
      {"dangling link", -platform::kErrorDanglingLink,
       [](const std::string& p, const std::string& outside) {
         ASSERT_EQ(::symlink((outside + "/gone").c_str(), p.c_str()), 0);
       }},
      {"link to a regular file", -platform::kErrorSymbolicLink,
       [](const std::string& p, const std::string& outside) {
         spit(outside + "/kept", "kept");
         ASSERT_EQ(::symlink((outside + "/kept").c_str(), p.c_str()), 0);
       }},
  };
  // A device node of the test's own (the numbers of the null device): the
  // system's own nodes are never a test's to risk.
  if (::geteuid() == 0)
    t.push_back({"device", -platform::kErrorNotRegularFile, [](const std::string& p, const std::string&) {
                   ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
                 }});
  return t;
}

// What stands at a path, links not followed: its kind, and a file's bytes
// or a link's target.
std::string standing(const std::string& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return "nothing";
  if (S_ISREG(st.st_mode)) return "file " + slurp(p);
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
  if (S_ISDIR(st.st_mode)) return "folder of " + std::to_string(std::distance(fs::directory_iterator(p), {}));
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISCHR(st.st_mode)) return "device";
  return "other";
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing but an absent name or a regular file is written; everything else
// is refused with its own error, which names it, and stays as it was, as
// does whatever a link points to; no temporary is left beside it.
TEST(Writer, EveryWriterWritesOnlyARegularOrAbsentTarget) {
  for (const Writer& w : writers()) {
    for (const Target& t : targets()) {
      SCOPED_TRACE(std::string(w.name) + " over " + t.name);
      testsupport::TempRoot root;
      const std::string c = root.path() + "/c", outside = root.path() + "/outside";
      ASSERT_TRUE(platform::make_dirs(c));
      ASSERT_TRUE(platform::make_dirs(outside));
      const std::string target = c + "/OUT";
      spit(c + "/SRC", "new");
      t.make(target, outside);
      const std::string before = standing(target), outside_before = standing(outside + "/kept");
      const std::vector<std::string> names_before = names_in(c);

      const int r = w.write(target);

      const bool was_file = std::string(t.name) == "regular file", absent = std::string(t.name) == "absent";
      int expect = t.refusal;
      std::string after = before;
      if (w.kind == Kind::kNewOnly && !absent) {
        expect = -EEXIST;  // a name taken is never touched, whatever stands there
      } else if (absent) {
        expect = w.kind == Kind::kExisting ? -ENOENT : 0;
        after = w.kind == Kind::kExisting ? "nothing" : "file new";
      } else if (was_file) {
        after = w.kind == Kind::kAppends ? "file oldnew" : "file new";
      }
      EXPECT_EQ(r, expect) << platform::error_text(r);
      EXPECT_EQ(standing(target), after);
      EXPECT_EQ(standing(outside + "/kept"), outside_before) << "what a link points to is never written";
      EXPECT_EQ(standing(outside + "/gone"), "nothing") << "nothing is created through a link";
      // The source, where a writer moves one, may be gone; nothing else
      // may have come or gone.
      std::vector<std::string> names_after = names_in(c), expected_names = names_before;
      std::erase(names_after, "SRC");
      std::erase(expected_names, "SRC");
      if (absent && r == 0) expected_names.push_back("OUT");
      std::sort(expected_names.begin(), expected_names.end());
      EXPECT_EQ(names_after, expected_names) << "no temporary is left";
      if (r != 0) {
        const std::string said = platform::cause_text("C:\\OUT", r);
        EXPECT_EQ(said.find("Unknown error"), std::string::npos) << said;
      }
    }
  }
}

}  // namespace
