#include "testsupport/temp_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <stdexcept>
#include <vector>

#include "platform/digest.h"
#include "platform/paths.h"

namespace testsupport {

TempRoot::TempRoot() {
  std::string tmpl = temp_path("vaslab-test-XXXXXX");
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  platform::set_root(path_);
  platform::make_dirs(path_ + "/c");
}

TempRoot::~TempRoot() { remove_tree(path_); }

void TempRoot::write(std::string_view win_path, std::string_view bytes) const {
  std::string p = platform::map_path_create_dirs(win_path);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p);
}

std::string TempRoot::read(std::string_view win_path) const {
  std::ifstream f(platform::map_path(win_path), std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempRoot::exists(std::string_view win_path) const {
  struct stat st;
  return ::stat(platform::map_path(win_path).c_str(), &st) == 0;
}

void TempRoot::link_bitmaps() const {
  const char* build = std::getenv("VASLAB_BUILD_DIR");
  const std::string target = std::string(build ? build : ".") + "/_bmp";
  const std::string link = platform::map_path_create_dirs("C:\\PROGRAMS\\") + "_bmp";
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_directory_symlink(target, link, ec);
  if (ec) throw std::runtime_error("cannot link " + link + ": " + ec.message());
}

std::string temp_path(const std::string& pattern) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + pattern;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

namespace {

namespace fs = std::filesystem;

// The demo tools' times: a demo machine made by older tools is made again.
std::string tool_stamp() {
  std::string stamp;
  for (const char* tool : {"/bin/demo-settings", "/bin/demo-studies", "/bin/demo-archive", "/bin/korvmwl"}) {
    struct stat st {};
    ::stat((std::string(VASLAB_BUILD_DIR) + tool).c_str(), &st);
    stamp += std::to_string(st.st_mtime) + " ";
  }
  return stamp;
}

}  // namespace

const std::string& demo_root() {
  static const std::string root = [] {
    const std::string top = std::string(VASLAB_BUILD_DIR) + "/demo-machine";
    fs::create_directories(top);
    const int lock = ::open((top + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    const std::string stamp_file = top + "/made-by", made = top + "/build/demo-root";
    std::ifstream in(stamp_file);
    std::string stamp;
    std::getline(in, stamp);
    if (stamp != tool_stamp() || !fs::exists(made + "/c/STUDIES/uconfig.mnu")) {
      std::error_code ec;
      fs::remove_all(top + "/build", ec);
      fs::create_directories(top + "/build");
      fs::create_directory_symlink(std::string(VASLAB_BUILD_DIR) + "/bin", top + "/build/bin");
      fs::create_directory_symlink(std::string(VASLAB_BUILD_DIR) + "/_bmp", top + "/build/_bmp");
      const std::string cmd =
          "'" + std::string(VASLAB_SOURCE_DIR) + "/scripts/demo-root' '" + top + "/build' >/dev/null";
      if (std::system(cmd.c_str()) == 0) std::ofstream(stamp_file) << tool_stamp() << "\n";
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return made;
  }();
  return root;
}

std::string drive_listing(const std::string& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // The sweep's list of where each run made temporaries, named after its
    // processes: no drive's.
    if (it.depth() == 0 && it->path().filename() == ".temporaries") {
      it.disable_recursion_pending();
      continue;
    }
    std::string line = it->path().lexically_relative(root).string() + " ";
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      it.disable_recursion_pending();
      line += "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      std::ifstream f(it->path(), std::ios::binary);
      std::string bytes(static_cast<std::size_t>(it->file_size()), '\0');
      f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(f.gcount()));
      line += std::to_string(bytes.size()) + " " + platform::content_digest(bytes.data(), bytes.size()).sha256;
    } else {
      line += fs::is_directory(st) ? "folder" : fs::is_fifo(st) ? "fifo" : "other";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

void copy_tree(const std::string& from, const std::string& to) {
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = to / it->path().lexically_relative(from);
    if (it->is_symlink()) {
      if (!fs::exists(fs::symlink_status(target))) fs::copy_symlink(it->path(), target);
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      fs::create_directories(target);
    } else {
      // With its time: a backup keeps each file's time in its archive.
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
      fs::last_write_time(target, fs::last_write_time(it->path()));
    }
  }
}

}  // namespace testsupport
