// Whole archives: each case's folder tree archived at levels 1, 6 and 9 by
// our library as a program of its own (ziptool add, recursing, names
// relative to the tree) and by Debian's zip -r -q -X, each run a fresh
// process of either, five runs of each taken in turns (ours, zip, ours, ...),
// nine of the many small files, whose runs are short and scatter most.
// Printed for each level: the medians of user, system and processor time and
// of the wall time of both sides, ours over zip's, the processor-time ratio
// of each round, and both archives' sizes.  Every archive either side makes
// is checked whole before its size is taken: it passes `unzip -t`, and
// python's zipfile reads every entry back against the tree's file of that
// name and its time, with every file and folder of the tree there once; a
// failed check fails the benchmark.  Goals, at every level: archives no larger than
// zip's, and at most zip's processor time for the whole tree, 0.8 of it for
// the many small files (medians); a miss is "GOAL MISSED", exit status 1.
//
//   zip_archive_bench [CASE...]   the cases whose names begin so ("many small")
//
// The short form archives 500 of the small files three times at each level,
// and judges each goal at three times its limit (sizes at 1.02 times).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_turns.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {


// A copy of /usr/include and the programs of the Deflate benchmark: large
// and small files of every kind.
void include_tree(const fs::path& tree) {
  fs::create_directories(tree / "bin");
  fs::copy("/usr/include", tree / "include", fs::copy_options::recursive | fs::copy_options::skip_symlinks);
  for (const char* f : {"/usr/bin/perl", "/usr/bin/bash", "/usr/bin/tar", "/usr/bin/ls", "/usr/bin/cp"})
    if (fs::exists(f)) fs::copy_file(f, tree / "bin" / fs::path(f).filename());
}

// 20,000 text files of 30 to 400 bytes, a hundred to a folder: the case
// where the cost per entry, not the compressing, decides.  Each is dated an
// hour and a few seconds after the one before, from 2020 on, so that an
// archive that dates its entries wrongly shows.
void small_files_tree(const fs::path& tree) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> size(30, 400);
  const int count = bench::short_form() ? 500 : 20000;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%03d", i / 100);
    const fs::path folder = tree / name;
    if (i % 100 == 0) fs::create_directories(folder);
    std::string text;
    const std::size_t want = static_cast<std::size_t>(size(rng));
    for (int line = 0; text.size() < want; ++line)
      text += "entry " + std::to_string(i) + " line " + std::to_string(line) + " of a small file\n";
    text.resize(want);
    std::FILE* f = std::fopen((folder / ("f" + std::to_string(i) + ".txt")).c_str(), "w");
    const timespec when[2] = {{1600000001 + 3607L * i, 0}, {1600000001 + 3607L * i, 0}};
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0 ||
        ::futimens(::fileno(f), when) != 0 || std::fclose(f) != 0) {
      std::perror("zip_archive_bench: small file");
      std::exit(1);
    }
  }
}

// One case is one row: its name, its folder under C:\, and how it is made.
// Its goal: our processor time over zip's at most `cpu_goal` at every level
// (medians), and archives no larger than zip's.
struct Case {
  const char* name;
  const char* folder;
  void (*make)(const fs::path& tree);
  double cpu_goal;
  int runs;  // of each side, in the full form
};
const Case kCases[] = {
    {"whole tree (a copy of /usr/include and five programs)", "tree", include_tree, 1.0, 5},
    {"many small files of 30-400 bytes", "small", small_files_tree, 0.8, 9},
};

std::string ziptool() { return VASLAB_BUILD_DIR "/bin/ziptool"; }

// The archive holds the tree whole, by two outside readers; `which` says
// whose archive of which run it is.  Its size, once it is known to be right.
std::uintmax_t checked_size(const std::string& zip, const fs::path& tree, const std::string& which) {
  const std::string zipcheck = "python3 " VASLAB_SOURCE_DIR "/ziplib/tests/zipcheck.py tree " +
                               platform::shell_quote(zip) + " " + platform::shell_quote(tree.string());
  bench::check_command("unzip -tqq " + platform::shell_quote(zip), which);
  bench::check_command("r=$(" + zipcheck + ") || { echo \"$r\" >&2; exit 1; }", which);
  return fs::file_size(zip);
}

void run_case(const std::string& root, const Case& k) {
  const fs::path tree = fs::path(root) / "c" / k.folder;
  k.make(tree);
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file()) ++files, bytes += e.file_size();
  // The short form's three keep one slow round on a busy machine from deciding.
  const int runs = bench::short_form() ? 3 : k.runs;
  std::printf("\n%s: %zu files, %.1f MB, %d runs of each\n", k.name, files, bytes / 1e6, runs);
  for (int level : {1, 6, 9}) {
    const std::string ours = root + "/c/ours.zip", theirs = root + "/c/zip.zip";
    const std::vector<std::string> ours_cmd = {ziptool(), "add", std::to_string(level), "C:\\ours.zip",
                                               std::string("C:\\") + k.folder};
    const std::vector<std::string> zip_cmd = {"zip", "-r", "-q", "-X", "-" + std::to_string(level), theirs, "."};
    std::uintmax_t ours_bytes = 0, zip_bytes = 0;
    int ours_run = 0, zip_run = 0;
    // The checks, and the removal that makes the next run write a new
    // archive rather than update this one, fall outside the timing.
    const auto costs = bench::in_turns(runs, {
        [&] {
          int status = 0;
          const bench::Cost c = bench::run_program(ours_cmd, "", &status);
          const std::string which = std::string(k.name) + ": ours at level " + std::to_string(level) + ", run " +
                                    std::to_string(++ours_run);
          if (status != 0) bench::check_failed(which + ": ziptool add failed (status " + std::to_string(status) + ")");
          ours_bytes = checked_size(ours, tree, which);
          fs::remove(ours);
          return c;
        },
        [&] {
          int status = 0;
          const bench::Cost c = bench::run_program(zip_cmd, tree.string(), &status);
          const std::string which = std::string(k.name) + ": zip at level " + std::to_string(level) + ", run " +
                                    std::to_string(++zip_run);
          if (status != 0) bench::check_failed(which + ": zip -r -q -X failed in " + tree.string());
          zip_bytes = checked_size(theirs, tree, which);
          fs::remove(theirs);
          return c;
        }});
    std::printf("level %d\n", level);
    bench::print_medians("  ", "ours", "zip", costs[0], costs[1]);
    std::printf("  bytes: ours %ju, zip %ju: %.3fx\n", ours_bytes, zip_bytes, double(ours_bytes) / double(zip_bytes));
    const std::string at = std::string(k.folder) + " at level " + std::to_string(level) + ": ";
    bench::goal_at_most(at + "processor time over zip's, median", costs[0].cpu.median() / costs[1].cpu.median(),
                        k.cpu_goal, "x");
    // Sizes do not scatter: the short form's 500 files are held within 2%.
    bench::goal_at_most(at + "size over zip's", double(ours_bytes) / double(zip_bytes), 1.0, "x", 3, false, 1.02);
  }
}

}  // namespace

// Without arguments every case runs; else those whose names begin with one.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const Case& k : kCases) known = known || std::strncmp(k.name, argv[i], std::strlen(argv[i])) == 0;
    if (!known) {
      std::fprintf(stderr, "zip_archive_bench: no case begins \"%s\"; the cases are:\n", argv[i]);
      for (const Case& k : kCases) std::fprintf(stderr, "  %s\n", k.name);
      return 2;
    }
  }
  const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  const std::string root = bench::temp_folder(std::string(shm) + "/vaslab-zip-bench-XXXXXX");
  ::setenv("VASLAB_ROOT", root.c_str(), 1);
  std::printf("ours (ziptool, over the library) and zip in turns, each run a fresh process; every archive of either "
              "passes unzip -t and python's zipfile against the tree\n");
  for (const Case& k : kCases) {
    bool wanted = argc < 2 && (!bench::short_form() || k.make == small_files_tree);
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strncmp(k.name, argv[i], std::strlen(argv[i])) == 0;
    if (wanted) run_case(root, k);
  }
  return bench::goals_outcome();
}
