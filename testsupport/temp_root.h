// A scratch machine for one test: a fresh folder that holds the drives,
// installed as the platform root for the life of the object and removed after.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file at a Windows path under this root (folders created).
  void write(std::string_view win_path, std::string_view bytes) const;
  // Reads a whole file at a Windows path; empty when missing.
  std::string read(std::string_view win_path) const;
  bool exists(std::string_view win_path) const;
  // Links the build's bitmap folder (bitmaps and title font) as
  // C:\PROGRAMS\_bmp, where the program finds "_bmp\..." from its current
  // directory.  The screen cannot be built without it.
  void link_bitmaps() const;

 private:
  std::string path_;
};

// Removes a folder tree (Linux path).
void remove_tree(const std::string& path);

// A path for mkdtemp or mkstemp (`pattern` ends in XXXXXX) in the test's
// temporary folder ($TMPDIR, else /tmp), which every test program points at
// a scratch folder of its own that goes when it ends (test_processes.h).
std::string temp_path(const std::string& pattern);

// The drive root of the demo machine as scripts/demo-root makes it, made
// once in the build folder for every test that needs it (again after its
// tools were rebuilt); the first test that asks makes it while the others
// wait.  Tests copy it, never change it.
const std::string& demo_root();
// Every entry under a drive root, one a line, sorted: its path from the
// root, then for a file its size and SHA-256, for a link "->" and its
// target, else its kind ("folder", "fifo", "other").  Links are not
// followed and nothing but a regular file is opened.  The root's
// ".temporaries" (platform/temporaries.h) is no drive's and is left out.
std::string drive_listing(const std::string& root);
// A copy of a drive root over another (Linux paths); links are copied as
// links, and one already there (a fixture's bitmap folder) stays.
void copy_tree(const std::string& from, const std::string& to);

}  // namespace testsupport
