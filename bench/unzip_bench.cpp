// Extraction and testing of an archive of /usr/include and of archives of
// 100, 10,000 and 50,000 small files (a hundred to a folder) and of 5,000 and
// 20,000 in one folder, by our library as a program of its own (ziptool extract,
// ziptool test: unzipCommand, Function 8) and by the unzip program, each run
// a fresh process of either: five runs of each (seven and nine for the
// folders of 20,000 and 5,000, whose runs are short and scatter most), taken
// in turns, the lead changing each round.  The small files are also extracted again over the
// trees the first runs made (as the configuration restore writes over the
// files there), and the folder of 5,000 into a folder that exists, empty.
// Printed: the medians of user, system and processor time and of the wall
// time of both sides, ours over unzip's, and the processor-time ratio of each
// round.  Every tree we extract is compared with unzip's first one, byte for
// byte, and over the files there each of ours must have been written anew;
// a difference fails the benchmark.  Goals, in processor time, judged
// in the full form (a miss is "GOAL MISSED", exit status 1): extraction at
// most unzip's for every archive (new, into a folder that exists, and over
// the files there, this one the median of the rounds' ratios), and testing
// at most unzip's.  A new small file costs both programs the kernel's new
// inode above all, which varies between sittings by more than the margin
// our fewer calls give: ours read 0.5-1.1 of unzip's here.  The 100 files are shown,
// not judged: a run of a few milliseconds measures the start of the two
// programs, not the archive.  The short form judges them, at three times
// the others' limits.
//
// Each extraction goes into a folder of its own and nothing is removed until
// the end: on ext4, creating thousands of files right after deleting
// thousands makes the kernel pass over every recently freed inode for each
// new one, which costs more than the extraction itself and falls on whichever
// run comes after a removal.
//
//   unzip_bench [NAME...]   only the archives named (inc, small100, small10k, small50k, flat5k, flat20k)
//
// The short form runs small100 alone, three runs of each, unless others are
// named, and judges each goal at three times its limit.
// The work goes into $TMPDIR (else /tmp): TMPDIR=/dev/shm times it on tmpfs.
#include "bench/bench_turns.h"
#include "platform/file_io.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs of each side in the full form; the archives of one folder take more,
// as their runs are short and their rounds scatter the most.  The short
// form's three keep one slow round on a busy machine from deciding.
int runs_of(int full) { return bench::short_form() ? 3 : full; }
constexpr double kOverGoal = 1.0;  // extraction over the files there, ours over unzip's processor time

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) bench::check_failed(cmd);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ziptool() { return VASLAB_BUILD_DIR "/bin/ziptool"; }

// Our extraction against unzip's of the same archive, byte for byte, each
// file's time and mode and each folder's mode as unzip set them.  Names
// are matched without regard to case, as on the instrument's drives: entries
// whose names differ only in case land on one file there, which holds the
// one that comes last in the archive (the run overwrites).
std::size_t check_same_tree(const std::string& zip, const fs::path& ours, const fs::path& theirs) {
  // Archive order, for entries whose names differ only in case.
  const std::string list = theirs.string() + ".names";
  run("unzip -Z1 '" + zip + "' > '" + list + "'");
  std::map<std::string, std::string> last;  // lower-case name: the last entry's name
  {
    std::ifstream in(list);
    for (std::string name; std::getline(in, name);) {
      if (!name.empty() && name.back() == '/') name.pop_back();
      last[lower(name)] = name;
    }
  }
  fs::remove(list);
  auto walk = [](const fs::path& top) {
    std::map<std::string, std::vector<fs::path>> by_name;
    for (const auto& e : fs::recursive_directory_iterator(top))
      by_name[lower(fs::relative(e.path(), top).generic_string())].push_back(e.path());
    return by_name;
  };
  const auto mine = walk(ours), ref = walk(theirs);
  auto fail = [&](const std::string& why) { bench::check_failed(zip + ": our extraction " + why); };
  // The mode, and for a file the time, against unzip's.
  auto same_stamp = [&](const std::string& name, const fs::path& got, const fs::path& want, bool folder) {
    struct stat a {}, b {};
    if (::stat(got.c_str(), &a) != 0 || ::stat(want.c_str(), &b) != 0) fail("of " + name + " cannot be looked at");
    char why[200];
    if ((a.st_mode & 07777) != (b.st_mode & 07777)) {
      std::snprintf(why, sizeof why, "of %s has mode %04o where unzip's has %04o", name.c_str(), a.st_mode & 07777,
                    b.st_mode & 07777);
      fail(why);
    }
    if (!folder && a.st_mtime != b.st_mtime) {
      std::snprintf(why, sizeof why, "of %s is dated %lld where unzip's is dated %lld (seconds since 1970)", name.c_str(),
                    static_cast<long long>(a.st_mtime), static_cast<long long>(b.st_mtime));
      fail(why);
    }
  };
  for (const auto& [name, paths] : mine)
    if (!ref.count(name)) fail("has " + paths[0].string() + ", which unzip did not extract");
  std::size_t files = 0;
  for (const auto& [name, paths] : ref) {
    const auto m = mine.find(name);
    if (m == mine.end()) fail("lacks " + paths[0].string());
    const fs::path& got = m->second[0];
    if (fs::is_directory(paths[0])) {
      if (!fs::is_directory(got)) fail("has a file where unzip made the folder " + name);
      same_stamp(name, got, paths[0], true);
      continue;
    }
    fs::path want = paths[0];
    for (const fs::path& p : paths)
      if (fs::relative(p, theirs).generic_string() == last[name]) want = p;
    const auto a = platform::read_file(got.string()), b = platform::read_file(want.string());
    if (!fs::is_regular_file(got) || !a || !b || *a != *b)
      fail("of " + name + " is not unzip's " + want.string() + " byte for byte");
    same_stamp(name, got, want, false);
    ++files;
  }
  return files;
}

// The median of the rounds' processor-time ratios, ours over theirs; not a
// number when no round has one, which no goal takes for met.
double median_ratio(const bench::Costs& ours, const bench::Costs& theirs) {
  bench::Runs r;
  for (std::size_t i = 0; i < ours.cpu.values.size() && i < theirs.cpu.values.size(); ++i)
    if (theirs.cpu.values[i] > 0) r.add(ours.cpu.values[i] / theirs.cpu.values[i]);
  return r.values.empty() ? std::nan("") : r.median();
}

// Over files that hold the same bytes, a tree left as it was would pass the
// byte-for-byte check at no cost: every file of ours must have been written
// (its inode changed) after `mark` was made, just before the run.
void check_all_written(const std::string& zip, const fs::path& tree, const fs::path& mark) {
  struct stat before {};
  if (::stat(mark.c_str(), &before) != 0) bench::check_failed("cannot stat " + mark.string());
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    struct stat st {};
    if (!e.is_regular_file() || ::stat(e.path().c_str(), &st) != 0) continue;
    if (st.st_ctim.tv_sec < before.st_ctim.tv_sec ||
        (st.st_ctim.tv_sec == before.st_ctim.tv_sec && st.st_ctim.tv_nsec < before.st_ctim.tv_nsec))
      bench::check_failed(zip + ": our extraction over the files there left " + e.path().string() + " as it was");
  }
}

// Both sides extract the archive into folders of their own, one a round, in
// turns; `prepare` makes each folder's state first (untimed).  The trees are
// checked against unzip's first one.
std::vector<bench::Costs> extract_in_turns(int runs, const std::string& root, const std::string& name, const std::string& suffix,
                                           const std::function<void(const std::string& linux_folder)>& prepare,
                                           const std::string& reference) {
  const std::string zip = root + "/c/" + name + ".zip";
  const std::string dos_zip = "C:\\" + name + ".zip";
  int ours_run = 0, theirs_run = 0;
  auto costs = bench::in_turns(runs, {
      [&] {
        const std::string folder = name + "-ours" + suffix + std::to_string(ours_run++);
        prepare(root + "/c/" + folder);
        int status = 0;
        const bench::Cost c = bench::run_program({ziptool(), "extract", dos_zip, "C:\\" + folder}, "", &status);
        if (status != 0) bench::check_failed(name + ": ziptool extract returned " + std::to_string(status));
        return c;
      },
      [&] {
        const std::string dest = root + "/c/" + name + "-theirs" + suffix + std::to_string(theirs_run++);
        prepare(dest);
        int status = 0;
        const bench::Cost c = bench::run_program({"unzip", "-q", "-o", zip, "-d", dest}, "", &status);
        if (status != 0) bench::check_failed("unzip -q -o " + zip + " -d " + dest);
        return c;
      }}, bench::Order::kLeadChanges);
  std::size_t files = 0;
  for (int i = 0; i < runs; ++i) {
    const std::string ours = root + "/c/" + name + "-ours" + suffix + std::to_string(i);
    files = check_same_tree(zip, ours, reference);
    if (fs::exists(ours + ".mark")) check_all_written(zip, ours, ours + ".mark");
  }
  std::printf("  every tree we extracted%s checked against unzip's: %zu files the same, byte for byte, in time and mode\n",
              suffix.empty() ? "" : suffix == "E" ? " into the folder there" : " over the files there", files);
  return costs;
}

// Times extraction and testing of one archive, ours and unzip's in turns;
// for the small files, extraction again over the trees made (each side over
// its own), and for the files of one folder, into a folder that exists.
// The goals: our processor time over unzip's at most `extract_goal` for the
// extraction (new or into a folder that exists), kOverGoal over the files
// there and 1.0 for the test (medians), none when `extract_goal` is 0.
void compare(int runs, const std::string& root, const std::string& name, double extract_goal) {
  const std::string zip = root + "/c/" + name + ".zip";
  std::printf("\n%s: %ju bytes, %d runs of each\n", name.c_str(), static_cast<std::uintmax_t>(fs::file_size(zip)), runs);
  const std::string dos_zip = "C:\\" + name + ".zip";
  // Each side goes first in turn, so that what the file system still carries
  // from the extractions before (see above) falls on both alike.
  std::string reference = root + "/c/" + name + "-theirs0";  // unzip's first tree
  const auto extract = extract_in_turns(runs, root, name, "", [](const std::string&) {}, reference);
  // Over the trees there: each side's files replaced by the same again.
  std::vector<bench::Costs> over, existing;
  if (name != "inc") {
    for (const char* side : {"-ours", "-theirs"})
      for (int i = 0; i < runs; ++i)
        fs::rename(root + "/c/" + name + side + std::to_string(i), root + "/c/" + name + side + "O" + std::to_string(i));
    reference = root + "/c/" + name + "-theirsO0";
    over = extract_in_turns(
        runs, root, name, "O", [](const std::string& folder) { std::ofstream(folder + ".mark").put('\n'); }, reference);
  }
  if (name == "flat5k" || name == "small100")
    existing = extract_in_turns(runs, root, name, "E", [](const std::string& folder) { fs::create_directories(folder); },
                                reference);
  const auto test = bench::in_turns(runs, {
      [&] {
        int status = 0;
        const bench::Cost c = bench::run_program({ziptool(), "test", dos_zip}, "", &status);
        if (status != 0) bench::check_failed(name + ": ziptool test returned " + std::to_string(status));
        return c;
      },
      [&] {
        int status = 0;
        const bench::Cost c = bench::run_program({"unzip", "-tqq", zip}, "", &status);
        if (status != 0) bench::check_failed("unzip -tqq " + zip);
        return c;
      }});
  std::printf("  extraction\n");
  bench::print_medians("    ", "ours", "unzip", extract[0], extract[1]);
  if (!existing.empty()) {
    std::printf("  extraction into a folder that exists, empty\n");
    bench::print_medians("    ", "ours", "unzip", existing[0], existing[1]);
  }
  if (!over.empty()) {
    std::printf("  extraction over the files there\n");
    bench::print_medians("    ", "ours", "unzip", over[0], over[1]);
  }
  std::printf("  testing\n");
  bench::print_medians("    ", "ours", "unzip", test[0], test[1]);
  if (extract_goal <= 0) return;
  bench::goal_at_most(name + ": extraction, processor time over unzip's, median",
                      extract[0].cpu.median() / extract[1].cpu.median(), extract_goal, "x");
  if (!existing.empty())
    bench::goal_at_most(name + ": extraction into a folder that exists, processor time over unzip's, median",
                        existing[0].cpu.median() / existing[1].cpu.median(), extract_goal, "x");
  if (!over.empty())
    bench::goal_at_most(name + ": extraction over the files there, processor time over unzip's, median of the rounds",
                        median_ratio(over[0], over[1]), kOverGoal, "x");
  bench::goal_at_most(name + ": testing, processor time over unzip's, median",
                      test[0].cpu.median() / test[1].cpu.median(), 1.0, "x");
}

// An archive of `count` small text files, a hundred to a folder or all in
// one (`flat`): the case where the cost per entry, not the inflating, decides.
// Each file is dated an hour and a few seconds after the one before, from
// 2020 on, so that an extraction that dates its files wrongly, or not at
// all, shows.
void make_small_files_zip(const std::string& root, const std::string& name, int count, bool flat) {
  const std::string tree = root + "/" + name;
  for (int i = 0; i < count; ++i) {
    const std::string folder = flat ? tree : tree + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) std::filesystem::create_directories(folder);
    std::FILE* f = std::fopen((folder + "/f" + std::to_string(i) + ".txt").c_str(), "w");
    if (!f) bench::check_failed("cannot write " + folder);
    for (int line = 0; line < 8; ++line) std::fprintf(f, "entry %d line %d of a small file\n", i, line);
    const timespec when[2] = {{1600000001 + 3607L * i, 0}, {1600000001 + 3607L * i, 0}};
    if (std::fflush(f) != 0 || ::futimens(::fileno(f), when) != 0) bench::check_failed("cannot date " + folder);
    std::fclose(f);
  }
  // The tree stays until the end, with the rest (see above).
  run("cd '" + tree + "' && zip -r -q -X -6 '" + root + "/c/" + name + ".zip' .");
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    int files;  // 0: /usr/include
    bool flat;            // all in one folder
    double extract_goal;  // 0: none (a run of a few milliseconds is the processes' start)
    int runs;             // of each side, in the full form
  } archives[] = {{"inc", 0, false, 1.0, 5},
                  {"small100", 100, false, 0, 5},
                  {"small10k", 10000, false, 1.0, 5},
                  {"small50k", 50000, false, 1.0, 5},
                  {"flat5k", 5000, true, 1.0, 9},
                  {"flat20k", 20000, true, 1.0, 7}};
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const auto& a : archives) known = known || std::strcmp(a.name, argv[i]) == 0;
    if (!known) {
      std::fprintf(stderr, "unzip_bench: no archive \"%s\"; they are inc, small100, small10k, small50k, flat5k, flat20k\n", argv[i]);
      return 2;
    }
    wanted.push_back(argv[i]);
  }
  if (wanted.empty() && bench::short_form()) wanted.push_back("small100");
  const char* tmp = std::getenv("TMPDIR");
  const std::string root = bench::temp_folder(std::string(tmp && *tmp ? tmp : "/tmp") + "/unzip-bench-XXXXXX");
  struct statfs fs {};
  const bool known = ::statfs(root.c_str(), &fs) == 0;
  std::printf("in %s, on %s\n", root.c_str(),
              !known ? "an unknown file system" : fs.f_type == EXT4_SUPER_MAGIC ? "ext4" : fs.f_type == TMPFS_MAGIC ? "tmpfs" : "neither ext4 nor tmpfs");
  ::setenv("VASLAB_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/c");
  std::printf("ours (ziptool, over the library) and unzip in turns, the lead changing each round, each run a fresh "
              "process\n");
  bool with_goals = false;
  for (const auto& a : archives) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), a.name) == wanted.end()) continue;
    if (a.files == 0)
      run("cd /usr && zip -r -q -X -6 '" + root + "/c/inc.zip' include");
    else
      make_small_files_zip(root, a.name, a.files, a.flat);
    // The 100 files have the others' goals in the short form only, where
    // they are judged at a few times their limit: loose enough for the
    // programs' start, tight enough for a gross slowdown.
    const double goal = a.extract_goal > 0 ? a.extract_goal : bench::short_form() ? 1.0 : 0;
    compare(runs_of(a.runs), root, a.name, goal);
    with_goals = with_goals || goal > 0;
  }
  // The archive of 100 files alone has no goal in the full form.
  return bench::goals_outcome(!with_goals);
}
