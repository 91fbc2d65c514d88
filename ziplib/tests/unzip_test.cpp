// The decompressor against archives made by outside tools (zip, 7zz,
// python's zipfile), with unzip as the reference for what comes out.
#include "platform/diskette.h"
#include "platform/file_io.h"
#include "platform/temporaries.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "testsupport/diskette_image.h"
#include "testsupport/file_size_limit.h"
#include "testsupport/temp_root.h"
#include "testsupport/write_faults.h"
#include "ziplib/unziplib.h"
#include "ziplib/zip_volume.h"
#include "ziplib/zip_messages.h"
#include "ziplib/zip_progress.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ziplib;

namespace {

struct Seen {
  int type, style, n1, n2;
  std::string text;
};
std::vector<Seen> g_seen;  // prompts (not text lookups)
std::vector<int> g_ids;    // every text looked up
std::vector<int> g_answers;  // answers to give, in turn; then 1
std::string g_meanwhile;     // a folder or file made meanwhile, Linux path
// Shell commands run once, when the status first names their item: what
// another program makes meanwhile.
std::vector<std::pair<const char*, std::string>> g_made_meanwhile;
int g_boxes = 0, g_dialogs = 0;

int recorder(int type, int style, int n1, int n2, char* text, char*, void*) {
  if (type == 13) {
    g_ids.push_back(n1);
    return 0;
  }
  g_seen.push_back({type, style, n1, n2, text});
  if (g_answers.empty()) return 1;
  int a = g_answers.front();
  g_answers.erase(g_answers.begin());
  return a;
}
int counting_box(const char*, const char*, int) { return ++g_boxes, IDCANCEL; }
int counting_dialog(const char*, const char*) { return ++g_dialogs, IDNO; }

class Unzip : public ::testing::Test {
 protected:
  void SetUp() override {
    unzipInit(nullptr);
    unzipAttachThread();
    set_message_box(counting_box);
    set_unzip_overwrite_dialog(counting_dialog);
    set_windows_directory("C:\\WINDOWS");
    g_seen.clear();
    g_ids.clear();
    g_answers.clear();
    g_boxes = g_dialogs = 0;
    c_ = linux("C:\\");
    platform::make_dirs(c_);
  }
  void TearDown() override {
    set_message_box(nullptr);
    set_unzip_overwrite_dialog(nullptr);
    unzipDetachThread();
  }
  static std::string linux(const std::string& win) { return platform::map_path(win); }
  // Runs a shell command in C:\ ; its exit status.
  int sh(const std::string& cmd) const { return std::system(("cd '" + c_ + "' && " + cmd).c_str()); }
  std::string read(const std::string& win) const { return root_.read(win); }

  UNZIPCMDSTRUCT cmd(int function, const char* zip) {
    UNZIPCMDSTRUCT c{};
    c.structSize = kUnzipCmdV170;
    c.Function = function;
    c.lpszZIPFile = zip;
    c.index = -1;
    c.lpMessageDisplay = recorder;
    return c;
  }
  int extract_all(const char* zip, const char* dest, std::uint16_t options = 0) {
    UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, zip);
    c.lpszFilespec = "*.*";
    c.recurseFlag = 1;
    c.lpszDestination = dest;
    c.overWriteFlag = 1;
    c.wUnzipSubOptions = options;
    return unzipCommand(&c);
  }
  // Tests every item of the archive, folders and all.
  int test_all(const char* zip) {
    UNZIPCMDSTRUCT t = cmd(UNZIP_EXTRACT, zip);
    t.lpszFilespec = "*.*";
    t.recurseFlag = 1;
    t.testFlag = 1;
    return unzipCommand(&t);
  }
  // 250,000 bytes that do not compress, stored by zip -s 100k as the parts
  // sp.z01, sp.z02 and sp.zip in C:\ ; the bytes.
  std::string three_part_set() {
    std::string data;
    for (int i = 0; i < 250000; ++i) data += static_cast<char>((i * 2654435761u) >> 11);
    root_.write("C:\\big.bin", data);
    EXPECT_EQ(sh("zip -q -0 -s 100k sp.zip big.bin && ls sp.z01 sp.z02 >/dev/null"), 0);
    return data;
  }
  // A tree with folders, names with blanks and bytes of every value.
  void make_tree() {
    root_.write("C:\\src\\top.txt", "top level\nsecond line\n");
    root_.write("C:\\src\\with blank.txt", std::string(5000, 'b'));
    std::string bin;
    for (int i = 0; i < 200000; ++i) bin += static_cast<char>((i * 7919) >> 3);
    root_.write("C:\\src\\sub\\bin.dat", bin);
    root_.write("C:\\src\\sub\\deeper\\d.txt", "deep");
    platform::make_dirs(linux("C:\\src\\empty"));
  }

  testsupport::TempRoot root_;
  std::string c_;
};

TEST_F(Unzip, OutsideArchivesExtractByteForByte) {
  make_tree();
  // Each archive is extracted by unzip (the reference) and by the library.
  struct Case {
    const char* name;
    std::string make;
    const char* password;
  } cases[] = {
      {"r", "cd src && zip -q -r ../r.zip .", nullptr},
      {"p", "cd src && zip -q -r -P secret ../p.zip .", "secret"},
      {"s7", "cd src && 7zz a -bd -tzip -mem=ZipCrypto -psecret ../s7.zip . >/dev/null", "secret"},
      {"fz", "cd src && zip -q -r -fz ../fz.zip .", nullptr},
      {"z0", "cd src && zip -q -r -0 ../z0.zip .", nullptr},
      {"st", "cd src && zip -q - sub/bin.dat top.txt > ../st.zip", nullptr},
      {"d64", "cd src && 7zz a -bd -tzip -mm=Deflate64 ../d64.zip . >/dev/null", nullptr},
      {"py", "python3 -c \"import zipfile\nz=zipfile.ZipFile('py.zip','w')\n"
             "z.write('src/top.txt','stored.txt',zipfile.ZIP_STORED)\n"
             "z.write('src/sub/bin.dat','deflated.bin',zipfile.ZIP_DEFLATED)\n"
             "z.writestr(zipfile.ZipInfo('na\\xefve.txt'),b'cp437')\n"
             "z.comment=b'archive comment'\nz.close()\"",
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string zip = std::string(k.name) + ".zip";
    ASSERT_EQ(sh(k.make), 0);
    ASSERT_EQ(sh(std::string("unzip -q -o ") + (k.password ? std::string("-P ") + k.password + " " : "") + zip +
                 " -d ref_" + k.name + " 2>/dev/null"),
              0);
    UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, ("C:\\" + zip).c_str());
    const std::string dest = std::string("C:\\out_") + k.name;
    const std::string zpath = "C:\\" + zip;
    c.lpszZIPFile = zpath.c_str();
    c.lpszFilespec = "*.*";
    c.recurseFlag = 1;
    c.lpszDestination = dest.c_str();
    c.decryptFlag = k.password != nullptr;
    c.lpszDecryptCode = k.password;
    EXPECT_EQ(unzipCommand(&c), 0);
    EXPECT_EQ(sh(std::string("diff -r ref_") + k.name + " out_" + k.name), 0);
  }
  // The code-page-437 name arrives in UTF-8, as unzip shows it.
  EXPECT_EQ(read("C:\\out_py\\na\xc2\xa1ve.txt").size() + read("C:\\out_py\\na\xc3\xafve.txt").size(), 5u);
  // Times come from the archive.
  struct stat st{};
  ASSERT_EQ(::stat(linux("C:\\out_r\\top.txt").c_str(), &st), 0);
  struct stat ref{};
  ASSERT_EQ(::stat(linux("C:\\ref_r\\top.txt").c_str(), &ref), 0);
  EXPECT_LE(std::abs(st.st_mtime - ref.st_mtime), 2);  // DOS times count in two seconds
}

TEST_F(Unzip, QueriesAgreeWithPythonsListing) {
  make_tree();
  ASSERT_EQ(sh("cd src && zip -q -r -fz ../fz.zip . && cd .. && python3 -c \"import zipfile\n"
               "z=zipfile.ZipFile('fz.zip')\nopen('list.txt','w').write(''.join('%s %d %d %d\\n'%(i.filename,i.file_size,i.compress_size,i.CRC) for i in z.infolist()))\""),
            0);
  std::vector<std::string> expected;
  {
    std::ifstream f(linux("C:\\list.txt"));
    for (std::string line; std::getline(f, line);) expected.push_back(line);
  }
  UNZIPCMDSTRUCT c = cmd(UNZIP_COUNTALLITEMS, "C:\\fz.zip");
  ASSERT_EQ(unzipCommand(&c), 0);
  ASSERT_EQ(c.returnCount, static_cast<int>(expected.size()));
  // Functions 2 and 7, long and short, walk the same list.
  ZINFOEX x{};
  ZINFO z{};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    c = cmd(UNZIP_GETNEXTZINFO, "C:\\fz.zip");
    c.pZipInfoEx = &x;
    ASSERT_EQ(unzipCommand(&c), 0);
    char line[2300];
    std::snprintf(line, sizeof line, "%s %llu %llu %u", x.name, static_cast<unsigned long long>(x.uncompressedSize),
                  static_cast<unsigned long long>(x.compressedSize), x.crc);
    EXPECT_EQ(line, expected[i]);
    c = cmd(UNZIP_GETINDEXEDZINFO, "C:\\fz.zip");
    c.zInfo = &z;
    c.index = static_cast<int>(i);
    ASSERT_EQ(unzipCommand(&c), 0);
    EXPECT_STREQ(z.name, x.name);
    EXPECT_EQ(+z.crc, +x.crc);
    EXPECT_EQ(std::uint64_t{z.uncompressedSize}, +x.uncompressedSize);
  }
  c = cmd(UNZIP_GETNEXTZINFO, "C:\\fz.zip");
  c.pZipInfoEx = &x;
  EXPECT_EQ(unzipCommand(&c), 2);
  c = cmd(UNZIP_GETINDEXEDZINFO, "C:\\fz.zip");
  c.zInfo = &z;
  c.index = static_cast<int>(expected.size());
  EXPECT_EQ(unzipCommand(&c), 25);

  // Patterns: top level only, then recursing, quoted names with blanks.
  c = cmd(UNZIP_COUNTNAMEDITEMS, "C:\\fz.zip");
  c.lpszFilespec = "*.*";
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(c.returnCount, 4);  // top.txt, with blank.txt and the folders sub/ and empty/
  c.recurseFlag = 1;
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(c.returnCount, static_cast<int>(expected.size()));
  c = cmd(UNZIP_COUNTNAMEDITEMS, "C:\\fz.zip");
  c.lpszFilespec = "\"with blank.txt\" sub/bin.dat";
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(c.returnCount, 2);
  c.lpszFilespec = "\"with blank.txt";
  EXPECT_EQ(unzipCommand(&c), 47);
  c = cmd(UNZIP_GETNEXTNAMEDZINFO, "C:\\fz.zip");
  c.lpszFilespec = "*.dat";
  c.recurseFlag = 1;
  c.pZipInfoEx = &x;
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_STREQ(x.name, "sub/bin.dat");
  EXPECT_EQ(+x.uncompressedSize, 200000u);
}

TEST_F(Unzip, CommentAndMemoryExtraction) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('m.zip','w',zipfile.ZIP_DEFLATED)\n"
               "z.writestr('a/data.bin', bytes(range(256))*40)\nz.comment=b'0123456789abcdefghijklmno'\nz.close()\""),
            0);
  UNZIPCMDSTRUCT c = cmd(UNZIP_GETCOMMENTSIZE, "C:\\m.zip");
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(c.returnCount, 25);
  char comment[11];
  std::memset(comment, 'X', sizeof comment);
  c = cmd(UNZIP_GETCOMMENT, "C:\\m.zip");
  c.returnCount = 10;
  c.lpszReturnString = comment;
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(c.returnCount, 10);
  EXPECT_STREQ(comment, "0123456789");

  // Function 9: 100 bytes from offset 300 into a block smaller than the item.
  std::vector<unsigned char> block(100);
  c = cmd(UNZIP_FILETOMEM, "C:\\m.zip");
  c.lpszFilespec = "a/data.bin";
  c.lpMemBlock = block.data();
  c.lMemBlockSize = 100;
  c.lStartingOffset = 300;
  ASSERT_EQ(unzipCommand(&c), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], (300 + i) % 256);

  // Function 11 without a block hands the bytes to the data callback.
  struct Got {
    std::vector<unsigned char> bytes;
  } got;
  CALLBACKSTRUCT cb{0,
                    [](int op, unsigned char* buf, std::uint32_t* len, std::uint64_t, std::uint64_t, void* user, int* status) {
                      if (op == 1) static_cast<Got*>(user)->bytes.insert(static_cast<Got*>(user)->bytes.end(), buf, buf + *len);
                      *status = 3;
                    },
                    &got};
  c = cmd(UNZIP_FILETOMEM_EX, "C:\\m.zip");
  c.lpszFilespec = "a/data.bin";
  c.lpCallbackStruct = &cb;
  c.lMemBlockSize = 1000;
  c.lStartingOffset = 5000;
  ASSERT_EQ(unzipCommand(&c), 0);
  ASSERT_EQ(got.bytes.size(), 1000u);
  EXPECT_EQ(got.bytes[0], 5000 % 256);
  // Neither a block nor a callback: the parameters do not fit.
  c = cmd(UNZIP_FILETOMEM_EX, "C:\\m.zip");
  c.lpszFilespec = "a/data.bin";
  EXPECT_EQ(unzipCommand(&c), 47);
  EXPECT_NE(std::find(g_ids.begin(), g_ids.end(), 131), g_ids.end());
}

TEST_F(Unzip, CallbackModeExtractsAnItemTheHostSupplies) {
  root_.write("C:\\f.txt", std::string(3000, 'q') + "end");
  ASSERT_EQ(sh("zip -q one.zip f.txt"), 0);
  // The host hands over the central header, then the item's data.
  const std::string zip = read("C:\\one.zip");
  const std::size_t central = zip.find("PK\x01\x02");
  const std::size_t data = 30 + 5;  // local header and name, no extra
  const std::size_t csize = static_cast<unsigned char>(zip[central + 20]) | static_cast<unsigned char>(zip[central + 21]) << 8;
  struct Feed {
    std::string bytes;
    std::size_t at = 0;
    std::string out;
  } feed;
  feed.bytes = zip.substr(central, 46 + 5 + static_cast<unsigned char>(zip[central + 30])) + zip.substr(data + static_cast<unsigned char>(zip[28]), csize);
  CALLBACKSTRUCT cb{0,
                    [](int op, unsigned char* buf, std::uint32_t* len, std::uint64_t, std::uint64_t, void* user, int* status) {
                      Feed& f = *static_cast<Feed*>(user);
                      if (op == 0) {
                        // In small pieces, to cross every refill.
                        std::size_t n = std::min<std::size_t>({*len, 7, f.bytes.size() - f.at});
                        std::memcpy(buf, f.bytes.data() + f.at, n);
                        f.at += n;
                        *len = static_cast<std::uint32_t>(n);
                        *status = f.at == f.bytes.size() ? 0 : 3;
                      } else if (op == 1) {
                        f.out.append(reinterpret_cast<char*>(buf), *len);
                      }
                    },
                    &feed};
  UNZIPCMDSTRUCT c = cmd(UNZIP_MEMTOMEM, nullptr);
  c.lpCallbackStruct = &cb;
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(feed.out, std::string(3000, 'q') + "end");
}

TEST_F(Unzip, Passwords) {
  root_.write("C:\\s.txt", "the secret text, long enough to be deflated deflated deflated");
  ASSERT_EQ(sh("zip -q -P right enc.zip s.txt"), 0);
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\enc.zip");
  c.index = 0;
  c.lpszDestination = "C:\\o";
  c.decryptFlag = 1;
  c.lpszDecryptCode = "right";
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(read("C:\\o\\s.txt"), "the secret text, long enough to be deflated deflated deflated");
  // A wrong password whose check byte differs: 44 after the question
  // (Cancel), 41 when quiet; no password at all: 44.
  ::unlink(linux("C:\\o\\s.txt").c_str());
  const char* wrong = nullptr;
  for (const char* w : {"wrong", "wrong1", "wrong2", "wrong3", "wrong4"}) {
    c.lpszDecryptCode = w;
    c.testFlag = 1;
    c.quietFlag = 1;
    if (unzipCommand(&c) == UZ_ENCRYPTED) {
      wrong = w;
      break;
    }
  }
  ASSERT_NE(wrong, nullptr);
  c.testFlag = 0;
  c.quietFlag = 0;
  g_answers = {IDCANCEL};
  EXPECT_EQ(unzipCommand(&c), 44);
  EXPECT_TRUE(std::any_of(g_seen.begin(), g_seen.end(), [](const Seen& s) { return s.text.find("is encrypted") != std::string::npos; }));
  EXPECT_FALSE(root_.exists("C:\\o\\s.txt"));
  c.decryptFlag = 0;
  c.lpszDecryptCode = nullptr;
  g_answers = {IDCANCEL};
  EXPECT_EQ(unzipCommand(&c), 44);

  // By pattern and quiet: the item left out is the call's result (41), to a
  // file or as a test, whether or not something else was extracted.
  UNZIPCMDSTRUCT p = cmd(UNZIP_EXTRACT, "C:\\enc.zip");
  p.lpszFilespec = "*.*";
  p.lpszDestination = "C:\\p";
  p.decryptFlag = 1;
  p.lpszDecryptCode = wrong;
  p.quietFlag = 1;
  EXPECT_EQ(unzipCommand(&p), UZ_ENCRYPTED);
  EXPECT_FALSE(root_.exists("C:\\p\\s.txt"));
  p.testFlag = 1;
  EXPECT_EQ(unzipCommand(&p), UZ_ENCRYPTED);
  p.testFlag = 0;
  root_.write("C:\\plain.txt", "plain");
  ASSERT_EQ(sh("zip -q enc.zip plain.txt"), 0);
  EXPECT_EQ(unzipCommand(&p), UZ_ENCRYPTED);
  EXPECT_EQ(read("C:\\p\\plain.txt"), "plain");
  EXPECT_FALSE(root_.exists("C:\\p\\s.txt"));
}

// Items that cannot be extracted among items that can, quiet or not: each
// is told with its name and why (never as the user's skip, but for the
// archive's own 49 with its own reason), the call ends with its code, the
// other items come out byte for byte, and nothing lands outside the
// destination.  A leading separator or drive is dropped, and that item
// lands inside.  By index, the item alone gives the same code.
TEST_F(Unzip, ItemsLeftOutAreToldAndNothingLeavesTheDestination) {
  std::string noise;
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>((i * 2654435761u) >> 11);
  root_.write("C:\\a.txt", std::string(2000, 'a'));
  root_.write("C:\\z.bin", noise);
  root_.write("C:\\enc.txt", "sealed, and no key given");
  // Stores file=name as the file's bytes under that name as it stands
  // (writestr: write() would tidy the name), name/ as a folder item.
  root_.write("C:\\mk.py",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], sys.argv[2], zipfile.ZIP_DEFLATED) as z:\n"
              "    for a in sys.argv[3:]:\n"
              "        f, _, n = a.partition('=')\n"
              "        z.writestr(n or f, open(f, 'rb').read() if n or not f.endswith('/') else b'')\n");
  const struct {
    const char* name;   // stored
    int code;           // of the call
    const char* lands;  // for 0: where it lands below the destination
  } rows[] = {
      {"tmp/../../moo", UZ_CREATE, nullptr},  // after the folder item tmp/
      {"../a.txt", UZ_CREATE, nullptr},
      {"..\\..\\a.txt", UZ_CREATE, nullptr},
      {"x/../../../a.txt", UZ_CREATE, nullptr},
      {"x/..", UZ_CREATE, nullptr},
      {"enc.txt", UZ_ENCRYPTED, nullptr},  // zip -P, no password given
      {"h.zip", UZ_SKIP, nullptr},         // the archive, there in the destination
      {"/abs/a.txt", UZ_OK, "abs\\a.txt"},
      {"C:/drive.txt", UZ_OK, "drive.txt"},
  };
  const std::string dest = "C:\\t\\d\\in";
  auto files = [this] {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(c_))
      if (!e.is_directory()) all.push_back(e.path().string());
    return all;
  };
  for (const auto& row : rows) {
    const bool folder = row.name[0] == 't';
    ::unlink(linux("C:\\h.zip").c_str());
    ASSERT_EQ(sh(row.code == UZ_ENCRYPTED
                     ? "python3 mk.py h.zip w a.txt && zip -q -P right h.zip enc.txt && python3 mk.py h.zip a z.bin=sub/z.bin"
                     : std::string("python3 mk.py h.zip w a.txt ") + (folder ? "tmp/ " : "") + "'a.txt=" + row.name +
                           "' z.bin=sub/z.bin"),
              0);
    const long at = folder ? 2 : 1;  // the item's index
    const bool self = row.code == UZ_SKIP;
    const std::string zip = self ? dest + "\\h.zip" : "C:\\h.zip";
    for (int quiet : {0, 1}) {
      SCOPED_TRACE(std::string(row.name) + (quiet ? ", quiet" : ""));
      testsupport::remove_tree(linux("C:\\t"));
      platform::make_dirs(linux(dest));
      if (self) root_.write(zip, read("C:\\h.zip"));
      const std::vector<std::string> before = files();
      g_seen.clear();
      g_boxes = 0;
      UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, zip.c_str());
      c.lpszFilespec = "*.*";
      c.recurseFlag = 1;
      c.lpszDestination = dest.c_str();
      c.overWriteFlag = 1;
      c.quietFlag = quiet;
      EXPECT_EQ(unzipCommand(&c), row.code);
      EXPECT_EQ(read(dest + "\\a.txt"), std::string(2000, 'a'));
      EXPECT_TRUE(read(dest + "\\sub\\z.bin") == noise);
      if (row.lands) {
        EXPECT_EQ(read(dest + "\\" + row.lands), std::string(2000, 'a'));
      }
      // Told by name and why, once, after the question about the key that
      // the operator answers with OK.
      const std::string why = row.code == UZ_CREATE ? std::string(row.name) + ": not a path inside " + dest + "\\"
                              : self ? std::string(row.name) + ": You are trying to unzip from this ZIP file on top of itself"
                                     : std::string("File skipped, encrypted (") + row.name + ")";
      const int told = static_cast<int>(std::count_if(g_seen.begin(), g_seen.end(), [&](const Seen& x) {
        return x.type == 11 && x.n1 == row.code && x.text.find(why) != std::string::npos;
      }));
      EXPECT_EQ(told, row.code ? 1 : 0);
      EXPECT_FALSE(!self && std::any_of(g_seen.begin(), g_seen.end(), [](const Seen& x) {
        return x.text.find("User skipped") != std::string::npos;
      }));
      EXPECT_EQ(g_boxes, 0);
      if (self) {
        EXPECT_TRUE(read(zip) == read("C:\\h.zip"));
      }
      for (const std::string& f : files()) {
        const bool made = std::find(before.begin(), before.end(), f) == before.end();
        EXPECT_TRUE(!made || f.rfind(linux(dest) + "/", 0) == 0) << f;
      }
      c.lpszFilespec = nullptr;
      c.index = static_cast<std::int32_t>(at);
      EXPECT_EQ(unzipCommand(&c), row.code);
    }
  }

  // A link planted under a target's name is neither followed nor replaced:
  // the item is refused and named, and the link stays as it was.
  const std::string planted = linux(dest + "\\drive.txt");
  ASSERT_TRUE(::unlink(planted.c_str()) == 0 && ::symlink(linux("C:\\victim").c_str(), planted.c_str()) == 0);
  g_seen.clear();
  EXPECT_NE(extract_all("C:\\h.zip", dest.c_str()), 0);
  EXPECT_FALSE(root_.exists("C:\\victim"));
  EXPECT_EQ(std::filesystem::read_symlink(planted).string(), linux("C:\\victim"));
  EXPECT_TRUE(std::any_of(g_seen.begin(), g_seen.end(), [](const Seen& x) {
    return x.text.find("drive.txt") != std::string::npos && x.text.find("Link to a missing file") != std::string::npos;
  }));
}

// An item the destination cannot take stops the extraction (the items after
// it are not extracted), with its code, and is named with the reason, quiet
// or not: what stands in its way, the destination full or read-only, a name
// too long for the drive, damaged data.  Archives made by python's zipfile.
TEST_F(Unzip, AnItemTheDestinationBlocksStopsTheExtractionNamedWithTheReason) {
  std::string noise;
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>((i * 2654435761u) >> 11);
  const std::string long_name = std::string(252, 'n') + ".txt";
  const struct {
    const char* what;
    std::string item;     // stored, the first; "z.txt" follows it
    const char* dest;
    int code;
    const char* reason;   // in the message, after the item's name
  } rows[] = {
      {"a file where its folder goes", "sub/x.txt", "C:\\o", UZ_CREATE, "Not a directory"},
      {"a folder where its file goes", "x.txt", "C:\\o", UZ_CREATE, "Is a directory"},
      {"a read-only file", "ro.txt", "C:\\o", UZ_CREATE, "read-only"},
      {"the destination full", "big.bin", "C:\\o", UZ_DISKFULL, "No space left on device"},
      {"the destination read-only", "x.txt", "C:\\o", UZ_CREATE, "Read-only file system"},
      {"a name of 256 characters", long_name, "C:\\o", UZ_CREATE, "File name too long"},
      {"a link item, then an item inside it", "lnk/in.txt", "C:\\o", UZ_CREATE, "Not a directory"},
      {"a name the diskette cannot hold", "long name.txt", "A:\\", UZ_CREATE, "File name too long"},
      {"damaged data", "big.bin", "C:\\o", UZ_CRC, "CRC-32"},
  };
  root_.write("C:\\big.bin", noise);
  for (const auto& row : rows) {
    const std::string what = row.what;
    const bool link = what.find("link") != std::string::npos, crc = what == "damaged data";
    // The items as python stores them; a link item holds its target, as zip -y stores one.
    root_.write("C:\\mk.py",
                "import sys, zipfile\nz = zipfile.ZipFile('b.zip', 'w')\n"
                "if " + std::string(link ? "1" : "0") + ":\n"
                "    i = zipfile.ZipInfo('lnk'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
                "    z.writestr(i, 'elsewhere')\n"
                "z.writestr(sys.argv[1], open('big.bin', 'rb').read() if sys.argv[1] == 'big.bin' else 'item')\n"
                "z.writestr('z.txt', 'after')\nz.close()\n");
    ASSERT_EQ(sh("python3 mk.py '" + row.item + "'"), 0);
    if (crc) {
      std::string zip = read("C:\\b.zip");
      zip[30 + 7 + 5000] ^= 0x55;  // in the stored data of big.bin
      root_.write("C:\\b.zip", zip);
    }
    for (int quiet : {0, 1}) {
      SCOPED_TRACE(what + (quiet ? ", quiet" : ""));
      testsupport::remove_tree(linux("C:\\o"));
      if (row.dest[0] == 'A') {
        ASSERT_TRUE(testsupport::make_diskette(platform::diskette::drive_path()));
      }
      if (what == "a file where its folder goes") root_.write("C:\\o\\sub", "a file");
      if (what == "a folder where its file goes") root_.write("C:\\o\\x.txt\\in", "a folder");
      if (what == "a read-only file") {
        root_.write("C:\\o\\ro.txt", "old");
        ASSERT_EQ(::chmod(linux("C:\\o\\ro.txt").c_str(), 0444), 0);
      }
      platform::make_dirs(linux("C:\\o"));
      if (what == "the destination full") platform::arm_folder_fault(linux("C:\\o"), ENOSPC);
      if (what == "the destination read-only") platform::arm_folder_fault(linux("C:\\o"), EROFS);
      g_seen.clear();
      g_boxes = 0;
      UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\b.zip");
      c.lpszFilespec = "*.*";
      c.recurseFlag = 1;
      c.lpszDestination = row.dest;
      c.overWriteFlag = 1;
      c.quietFlag = quiet;
      EXPECT_EQ(unzipCommand(&c), row.code);
      platform::arm_folder_fault("", 0);
      EXPECT_FALSE(platform::file_facts(std::string(row.dest) + "\\z.txt")) << "the extraction went on";
      const std::string name = link ? "lnk/in.txt" : row.item;
      const int told = static_cast<int>(std::count_if(g_seen.begin(), g_seen.end(), [&](const Seen& x) {
        const std::size_t at = x.text.find("(" + name + ": ");
        return x.type == 11 && x.n1 == row.code && at != std::string::npos &&
               x.text.find(row.reason, at) != std::string::npos;
      }));
      EXPECT_EQ(told, 1) << (g_seen.empty() ? std::string("nothing told") : g_seen.back().text);
      EXPECT_EQ(g_boxes, 0);
      // By index the same.
      c.lpszFilespec = nullptr;
      c.index = link ? 1 : 0;
      testsupport::remove_tree(linux("C:\\o\\z.txt"));
      if (what == "the destination full") platform::arm_folder_fault(linux("C:\\o"), ENOSPC);
      if (what == "the destination read-only") platform::arm_folder_fault(linux("C:\\o"), EROFS);
      g_seen.clear();
      EXPECT_EQ(unzipCommand(&c), row.code);
      platform::arm_folder_fault("", 0);
      EXPECT_TRUE(std::any_of(g_seen.begin(), g_seen.end(), [&](const Seen& x) {
        return x.type == 11 && x.text.find(name + ": ") != std::string::npos && x.text.find(row.reason) != std::string::npos;
      }));
    }
  }
}

// The folder filled last cannot take its name (a file of that name made
// meanwhile): its files are not where the caller looks, so the call does not
// answer 0, says which folder and why, and leaves nothing of them behind.
TEST_F(Unzip, TheLastFolderThatCannotTakeItsNameFailsTheCall) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('f.zip','w')\n"
               "[z.writestr('last/f%d.txt'%i, 'x') for i in range(3)]\nz.close()\""),
            0);
  for (int quiet : {0, 1}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    testsupport::remove_tree(linux("C:\\o"));
    g_meanwhile = linux("C:\\o\\last");
    g_seen.clear();
    UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\f.zip");
    c.lpszFilespec = "*.*";
    c.recurseFlag = 1;
    c.lpszDestination = "C:\\o";
    c.quietFlag = quiet;
    c.lpMinorStatus = [](const char* text, int, void*) {
      if (std::strstr(text, "f2.txt") && !std::filesystem::exists(g_meanwhile)) std::ofstream(g_meanwhile) << "in the way";
      return 0;
    };
    EXPECT_EQ(unzipCommand(&c), UZ_CREATE);
    EXPECT_TRUE(std::any_of(g_seen.begin(), g_seen.end(), [](const Seen& x) {
      return x.type == 11 && x.n1 == UZ_CREATE && x.text.find("C:\\o\\last: Not a directory") != std::string::npos;
    })) << (g_seen.empty() ? std::string("nothing told") : g_seen.back().text);
    EXPECT_EQ(read("C:\\o\\last"), "in the way");
    EXPECT_EQ(sh("test -z \"$(find o -name '~*')\""), 0);
  }
}

// The program dies in the middle of a file, a new one and one that replaces
// another: neither is seen half-written under its name, the file replaced
// is whole as it was, and, where the file system has unnamed files, nothing
// else is left in the folder once the next start has swept what the file
// replacing the other was written in (elsewhere a staging file may stay).
// A folder the run makes takes its name only once filled: killed before, it
// is not there, and the next start sweeps what it was filled under.  An
// empty folder there is filled so too: killed, it is there, still empty.
TEST_F(Unzip, KilledInTheMiddleOfAFileLeavesNoPartOfIt) {
  std::string noise;
  for (int i = 0; i < 1000000; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
  root_.write("C:\\in\\big.bin", noise);
  root_.write("C:\\in\\a.txt", "first");
  ASSERT_EQ(sh("cd in && zip -q -0 ../k.zip a.txt big.bin"), 0);
  enum class There { kNothing, kEmptyFolder, kUsersFile, kOldBig };
  struct Case {
    const char* what;
    There there;
  };
  for (const Case& k : {Case{"new, beside a file of the user's", There::kUsersFile}, Case{"replacing", There::kOldBig},
                        Case{"new folder", There::kNothing}, Case{"into an empty folder", There::kEmptyFolder}}) {
    SCOPED_TRACE(k.what);
    const bool replacing = k.there == There::kOldBig;
    ASSERT_EQ(sh(k.there != There::kNothing ? "rm -rf k && mkdir k" : "rm -rf k"), 0);
    if (replacing) root_.write("C:\\k\\big.bin", "old");
    if (k.there == There::kUsersFile) root_.write("C:\\k\\mine.txt", "the user's");
    const pid_t pid = ::fork();
    if (pid == 0) {
      UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\k.zip");
      c.lpszFilespec = "*.*";
      c.lpszDestination = "C:\\k";
      c.overWriteFlag = 1;
      // Half-way through the big file.
      c.lpMinorStatus = [](const char* text, int percent, void*) {
        if (std::strstr(text, "big.bin") && percent >= 50) ::_exit(0);
        return 0;
      };
      ::_exit(unzipCommand(&c) == 0 ? 1 : 2);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the extraction was not stopped half-way";
    if (k.there == There::kNothing || k.there == There::kEmptyFolder) {
      EXPECT_EQ(sh(k.there == There::kNothing ? "test ! -e k" : "test -d k && test -z \"$(ls -A k)\""), 0);
      EXPECT_EQ(platform::remove_stale_temporaries(root_.path()), 1);
      for (const auto& e : std::filesystem::recursive_directory_iterator(c_))
        EXPECT_FALSE(platform::is_temporary_name(e.path().filename().string())) << e.path();
      continue;
    }
    EXPECT_EQ(read("C:\\k\\a.txt"), "first");
    if (replacing) {
      EXPECT_EQ(read("C:\\k\\big.bin"), "old");
    }
    const int unnamed = platform::file_create_unnamed("C:\\k\\");
    if (unnamed >= 0) (void)platform::file_close(unnamed);
    EXPECT_EQ(platform::remove_stale_temporaries(root_.path()), replacing && unnamed >= 0 ? 1 : 0);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(linux("C:\\k"))) {
      const std::string name = e.path().filename();
      if (unnamed < 0 && platform::is_temporary_name(name)) continue;  // a staging name
      left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = replacing ? std::vector<std::string>{"a.txt", "big.bin"}
                                                        : std::vector<std::string>{"a.txt", "mine.txt"};
    EXPECT_EQ(left, expected);
  }
}

// Extractions and the archive writer's temporaries killed at any moment,
// into new folders and over files that are there, leave only what the next
// start's sweep proves its own: after it no temporary stands, and no
// staging folder, marked or not.
TEST_F(Unzip, ExtractionsKilledAnywhereLeaveNothingAfterTheSweep) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('k.zip','w')\n"
               "for i in range(300): z.writestr('d%d/e%d/f.txt'%(i//30,i), 'item %d\\n'%i)\nz.close()\""),
            0);
  std::srand(20261213);
  for (int kill = 0; kill < 120; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "r", 1);
      // Into folders that are new and over the files there, and the
      // temporaries of the archive writer, made and dropped.
      for (int n = 0;; ++n) {
        for (int i = 0; i < 100 && kill % 2; ++i) {
          std::string made;
          if (ziplib::zip_make_temp_folder("C:\\", 7, &made) == 0) (void)platform::dir_remove(made);
          const int fd = ziplib::zip_create_temp("C:\\", 7, &made);
          if (fd >= 0 && platform::file_close(fd) == 0) (void)platform::file_delete(made);
        }
        std::error_code ec;
        if (n % 2 == 0) std::filesystem::remove_all(c_ + "/k", ec);
        (void)extract_all("C:\\k.zip", "C:\\k");
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(1000 + std::rand() % 30000));
    ::kill(pid, SIGKILL);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  (void)platform::remove_stale_temporaries(root_.path());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(c_))
    if (e.path().filename().string().starts_with("~")) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The start-up sweep of another run (this program started while another
// one extracts onto the same drive) leaves the folder a live extraction is
// filling: that extraction ends whole.  What a killed one left is swept.
int g_to_parent = -1, g_from_parent = -1;
TEST_F(Unzip, SweepSparesWhatALiveExtractionFillsAndTakesWhatAKilledOneLeft) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('l.zip','w')\n"
               "for i in range(300): z.writestr('d%d/f%d.txt'%(i//100,i), 'item %d\\n'%i*20)\nz.close()\" && "
               "unzip -q l.zip -d ref"),
            0);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "live");
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      g_to_parent = up[1];
      g_from_parent = killed ? -1 : down[0];
      UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\l.zip");
      c.lpszFilespec = "*.*";
      c.recurseFlag = 1;
      c.lpszDestination = "C:\\live";
      c.lpMinorStatus = [](const char* text, int, void*) {
        if (std::strstr(text, "f150.txt") && g_to_parent >= 0) {
          (void)!::write(g_to_parent, "x", 1);
          g_to_parent = -1;
          char go;
          if (g_from_parent < 0) ::_exit(3);  // killed half-way
          (void)!::read(g_from_parent, &go, 1);
        }
        return 0;
      };
      ::_exit(unzipCommand(&c));
    }
    ::close(up[1]);
    ::close(down[0]);
    char got = 0;
    ASSERT_EQ(::read(up[0], &got, 1), 1);
    if (killed) {
      int status = -1;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    // The folders d0 and d1 are in place, d1 still under its temporary name.
    EXPECT_EQ(platform::remove_stale_temporaries(root_.path()), killed ? 1 : 0);
    ::close(down[1]);
    ::close(up[0]);
    if (killed) {
      EXPECT_EQ(sh("test -d live/d0 && test ! -e live/d1 && test -z \"$(find . -name '~*')\""), 0);
      continue;
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sh("diff -r ref live"), 0);
    ASSERT_EQ(sh("rm -r live"), 0);
  }
}

// Killed or failed at any write, flush or rename while it replaces a file,
// makes one beside a file of the user's or fills an empty folder, the
// extraction leaves the old file (or none) or the new one; once the next
// start has swept, no copy is left under a temporary name, and a file of
// the user's whose name looks like one stays.
TEST_F(Unzip, KilledWhileReplacingAFileLeavesNoStrayCopy) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  root_.write("C:\\in\\a.txt", text);
  ASSERT_EQ(sh("cd in && zip -q ../r.zip a.txt"), 0);
  struct Case {
    const char* what;
    const char* folder;
    bool users_file, old_file;
  };
  for (const Case& k : {Case{"replacing", "C:\\r", true, true}, Case{"new, beside a file of the user's", "C:\\n", true, false},
                        Case{"into an empty folder", "C:\\e", false, false}}) {
    SCOPED_TRACE(k.what);
    const std::string folder = k.folder, user = folder + "\\ABa00417";
    testsupport::check_write_faults(
        root_.path(), {{linux(folder + "\\a.txt")}},
        [&] {
          testsupport::remove_tree(linux(folder));
          platform::make_dirs(linux(folder));
          if (k.users_file) root_.write(user, "the user's");
          if (k.old_file) root_.write(folder + "\\a.txt", "old");
        },
        [&] { return extract_all("C:\\r.zip", folder.c_str()) == 0; },
        [&](bool) {
          // The folder stays, and holds nothing else (a.txt is judged above).
          ASSERT_TRUE(std::filesystem::is_directory(linux(folder)));
          std::vector<std::string> left;
          for (const auto& e : std::filesystem::directory_iterator(linux(folder)))
            if (e.path().filename() != "a.txt") left.push_back(e.path().filename());
          EXPECT_EQ(left, k.users_file ? std::vector<std::string>{"ABa00417"} : std::vector<std::string>{});
          if (k.users_file) {
            EXPECT_EQ(read(user), "the user's");
          }
        });
  }
}

// Over files of every length (longer and shorter than the items, empty,
// each replaced file carrying the next), every file holds exactly what
// `unzip -p` reads from the archive, and an old file that has a second name
// keeps its bytes under that name.
TEST_F(Unzip, OverFilesOfEveryLengthEachHoldsTheArchivesBytes) {
  const std::vector<std::size_t> sizes = {0, 1, 300, 4096, 4097, 70000, 5, 0, 12000, 2};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string body;
    for (std::size_t k = 0; k < sizes[i]; ++k) body += static_cast<char>('a' + (k * 31 + i) % 26);
    root_.write("C:\\src\\f" + std::to_string(i) + ".txt", body);
    // What stands there first: longer, shorter or empty by turns.
    const std::size_t old = i % 3 == 0 ? sizes[i] * 2 + 70000 : i % 3 == 1 ? sizes[i] / 2 : 0;
    root_.write("C:\\dst\\f" + std::to_string(i) + ".txt", std::string(old, 'O'));
  }
  ASSERT_EQ(sh("cd src && zip -q ../r.zip *.txt && cd .. && ln dst/f4.txt kept.txt"), 0);
  const std::string kept = read("C:\\kept.txt");
  ASSERT_EQ(extract_all("C:\\r.zip", "C:\\dst"), 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(sh("unzip -p r.zip " + name + " | cmp -s - dst/" + name), 0) << name;
  }
  EXPECT_EQ(read("C:\\kept.txt"), kept);
}

TEST_F(Unzip, DamagedArchives) {
  root_.write("C:\\f.txt", std::string(10000, 'z') + "tail");
  ASSERT_EQ(sh("zip -q -0 d.zip f.txt"), 0);
  std::string zip = read("C:\\d.zip");
  // A changed byte of stored data: 39, and no file (kept with option bit 6).
  std::string bad = zip;
  bad[30 + 5 + 28 + 100] = 'Y';
  root_.write("C:\\bad.zip", bad);
  EXPECT_EQ(extract_all("C:\\bad.zip", "C:\\o1"), 39);
  EXPECT_FALSE(root_.exists("C:\\o1\\f.txt"));
  EXPECT_EQ(sh("test -z \"$(ls -A o1)\""), 0);  // no leftover staging file
  EXPECT_EQ(extract_all("C:\\bad.zip", "C:\\o2", kUnzKeepFailed), 39);
  EXPECT_EQ(read("C:\\o2\\f.txt").size(), 10004u);
  // A local name that differs from the central one: 3.
  std::string renamed = zip;
  renamed[30] = 'g';
  root_.write("C:\\ren.zip", renamed);
  EXPECT_EQ(extract_all("C:\\ren.zip", "C:\\o3"), 3);
  // Cut short: the end record is gone, or the data is.
  root_.write("C:\\cut.zip", zip.substr(0, zip.size() / 2));
  EXPECT_EQ(extract_all("C:\\cut.zip", "C:\\o4"), 3);
  // An end record that claims more entries than its directory can hold.
  std::string many = zip;
  many[many.size() - 22 + 10] = '\xff';
  many[many.size() - 22 + 11] = '\xff';
  root_.write("C:\\many.zip", many);
  UNZIPCMDSTRUCT c = cmd(UNZIP_COUNTALLITEMS, "C:\\many.zip");
  EXPECT_EQ(unzipCommand(&c), 3);
}

// A failed item over a file already there never costs that file, whatever
// the host asks to keep; kept where nothing stood, it is said to be kept.
// Rows: how the item fails (a stored CRC error, a broken Deflate stream, a
// drive that fills, a sector of the diskette that cannot be read, told as
// the read error it is) by what stood at the target.
TEST_F(Unzip, AFailedItemNeverCostsTheFileItReplaces) {
  std::string body;
  for (int i = 0; i < 4800; ++i) body += static_cast<char>('a' + (i * 7919) % 23);
  root_.write("C:\\b.sty", body);
  ASSERT_EQ(sh("python3 -c \"import zipfile\nfor n, m in (('st.zip', zipfile.ZIP_STORED), ('df.zip', zipfile.ZIP_DEFLATED)):\n"
               "  zipfile.ZipFile(n, 'w', m).write('b.sty')\""),
            0);
  const std::string stored = read("C:\\st.zip"), deflated = read("C:\\df.zip");
  std::string crc = stored, broken = deflated;
  crc[30 + 5 + 2000] ^= 1;
  for (int i = 0; i < 6; ++i) broken[30 + 5 + 3 + i] = '\xff';
  root_.write("C:\\crc.zip", crc);
  root_.write("C:\\broken.zip", broken);
  // unzip agrees that both are damaged.
  ASSERT_NE(sh("unzip -tqq crc.zip >/dev/null 2>&1"), 0);
  ASSERT_NE(sh("unzip -tqq broken.zip >/dev/null 2>&1"), 0);
  const std::string image = platform::diskette::drive_path();
  ASSERT_TRUE(testsupport::make_diskette(image) && testsupport::mtools_write(image, "::/st.zip", stored));
  const auto bytes = platform::read_file(image);
  const std::size_t data = std::string(bytes->begin(), bytes->end()).find(body.substr(0, 64));
  ASSERT_NE(data, std::string::npos);
  const std::string old = "the operator's own study, 4,800 bytes in the field";
  struct Row {
    const char* zip;
    bool full;   // the drive fills while the item is written
    int code;
    const char* reason;  // in the item's message
  } rows[] = {
      {"C:\\crc.zip", false, 39, "CRC-32"},
      {"C:\\broken.zip", false, 2, "damaged data"},
      {"C:\\st.zip", true, 50, "File too large"},
      {"A:\\st.zip", false, 29, "A:\\st.zip: Input/output error"},
  };
  for (const Row& row : rows) {
    platform::diskette::set_bad_sectors({static_cast<std::uint32_t>((data + 2400) / 512)});
    for (const bool there : {true, false}) {
      for (const std::uint16_t options : {std::uint16_t{0xC1}, std::uint16_t{0x81}}) {
        SCOPED_TRACE(std::string(row.zip) + (there ? " over a file" : " where none was") + " options " +
                     std::to_string(options));
        platform::make_dirs(linux("C:\\out"));
        (void)platform::file_delete("C:\\out\\b.sty");
        if (there) root_.write("C:\\out\\b.sty", old);
        g_seen.clear();
        const auto extract = [&] { return extract_all(row.zip, "C:\\out", options); };
        EXPECT_EQ(row.full ? testsupport::with_file_size_limit(1000, extract) : extract(), row.code);
        std::string told;
        for (const Seen& s : g_seen) told += s.text;
        EXPECT_NE(told.find(row.reason), std::string::npos) << told;
        const bool kept = !there && (options & kUnzKeepFailed);
        if (there) EXPECT_EQ(read("C:\\out\\b.sty"), old);
        else EXPECT_EQ(root_.exists("C:\\out\\b.sty"), kept);
        EXPECT_EQ(told.find("kept damaged") != std::string::npos, kept) << told;
        // Nothing of ours is left beside it.
        EXPECT_EQ(sh("test \"$(ls -A out)\" = \"$(ls out)\" && test $(ls -A out | wc -l) -le 1"), 0);
      }
    }
  }
  platform::diskette::clear_sector_faults();
}

TEST_F(Unzip, ChecksAndTheirMessages) {
  struct Check {
    UNZIPCMDSTRUCT c;
    int message;
  };
  std::string pw128(128, 'p'), pw127(127, 'p');
  root_.write("C:\\f.txt", "x");
  ASSERT_EQ(sh("zip -q a.zip f.txt"), 0);
  auto base = [&](int function) {
    UNZIPCMDSTRUCT c = cmd(function, "C:\\a.zip");
    c.index = 0;
    c.lpszDestination = "C:\\o";
    return c;
  };
  std::vector<Check> checks;
  checks.push_back({base(UNZIP_EXTRACT), 113});
  checks.back().c.lpszZIPFile = "";
  checks.push_back({base(UNZIP_EXTRACT), 118});
  checks.back().c.freshenFlag = checks.back().c.updateFlag = 1;
  checks.push_back({base(UNZIP_EXTRACT), 110});
  checks.back().c.lpszDestination = "C";
  checks.push_back({base(UNZIP_EXTRACT), 111});
  checks.back().c.lpszDestination = "out\\dir";
  checks.push_back({base(UNZIP_EXTRACT), 119});
  checks.back().c.decryptFlag = 1;
  checks.back().c.lpszDecryptCode = pw128.c_str();
  checks.push_back({base(12), 121});
  checks.push_back({base(0), 121});
  checks.push_back({base(UNZIP_EXTRACT), 62});
  checks.back().c.wUnzipSubOptions = kUnzEchoInput;
  checks.push_back({base(UNZIP_FILETOMEM), 131});
  checks.back().c.lpszFilespec = "*.txt";
  checks.back().c.lpMemBlock = &pw128[0];
  for (Check& k : checks) {
    SCOPED_TRACE(k.message);
    g_ids.clear();
    EXPECT_EQ(unzipCommand(&k.c), 47);
    EXPECT_NE(std::find(g_ids.begin(), g_ids.end(), k.message), g_ids.end());
  }
  UNZIPCMDSTRUCT ok = base(UNZIP_EXTRACT);
  ok.decryptFlag = 1;
  ok.lpszDecryptCode = pw127.c_str();
  EXPECT_EQ(unzipCommand(&ok), 0);
  ok.lpszDestination = "\\\\server\\share";
  ok.testFlag = 1;
  EXPECT_EQ(unzipCommand(&ok), 0);
  // An unknown size: 47, nothing shown.
  UNZIPCMDSTRUCT odd = base(UNZIP_COUNTALLITEMS);
  odd.structSize = 171;
  g_seen.clear();
  EXPECT_EQ(unzipCommand(&odd), 47);
  EXPECT_TRUE(g_seen.empty());
  // A 100-byte record: no message callback, older item record.
  ZINFO_OLD old{};
  UNZIPCMDSTRUCT v100 = base(UNZIP_GETINDEXEDZINFO);
  v100.structSize = kUnzipCmdV100;
  v100.zInfo = &old;
  g_ids.clear();
  ASSERT_EQ(unzipCommand(&v100), 0);
  EXPECT_STREQ(old.name, "f.txt");
  EXPECT_EQ(+old.uncompressedSize, 1u);
  EXPECT_TRUE(g_ids.empty());
}

TEST_F(Unzip, ReentryAndDetach) {
  root_.write("C:\\f.txt", std::string(100000, 'r'));
  ASSERT_EQ(sh("zip -q a.zip f.txt"), 0);
  static int inner;
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\a.zip");
  c.index = 0;
  c.testFlag = 1;
  c.lpMinorStatus = [](const char*, int, void*) {
    UNZIPCMDSTRUCT again{};
    again.structSize = kUnzipCmdV170;
    again.Function = UNZIP_COUNTALLITEMS;
    again.lpszZIPFile = "C:\\a.zip";
    inner = unzipCommand(&again);
    return 0;
  };
  inner = 0;
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(inner, 45);
  // A detached thread attaches afresh: the cursor of Function 2 starts over.
  ZINFO z{};
  UNZIPCMDSTRUCT next = cmd(UNZIP_GETNEXTZINFO, "C:\\a.zip");
  next.zInfo = &z;
  ASSERT_EQ(unzipCommand(&next), 0);
  EXPECT_EQ(unzipCommand(&next), 2);
  unzipDetachThread();
  EXPECT_EQ(unzipCommand(&next), 0);
}

TEST_F(Unzip, OverwriteQuestionAndLogs) {
  root_.write("C:\\f.txt", "new");
  root_.write("C:\\g.txt", "new");
  ASSERT_EQ(sh("zip -q a.zip f.txt g.txt"), 0);
  auto fresh = [&] {
    root_.write("C:\\o\\f.txt", "old");
    root_.write("C:\\o\\g.txt", "old");
  };
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\a.zip");
  c.lpszFilespec = "*.txt";
  c.lpszDestination = "C:\\o";
  fresh();
  g_answers = {IDYES, IDNO};
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(read("C:\\o\\f.txt"), "new");
  EXPECT_EQ(read("C:\\o\\g.txt"), "old");
  fresh();
  g_answers = {100};  // Yes to All: asked once
  g_seen.clear();
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(read("C:\\o\\g.txt"), "new");
  fresh();
  g_answers = {IDCANCEL};
  EXPECT_EQ(unzipCommand(&c), 48);
  EXPECT_EQ(read("C:\\o\\f.txt"), "old");
  // A three-button question (110-byte record) overrules Yes to All and asks
  // the library's own dialog; its No to both left nothing extracted.
  UNZIPCMDSTRUCT v110 = c;
  v110.structSize = kUnzipCmdV110;
  g_answers = {100, 100};
  EXPECT_EQ(unzipCommand(&v110), 49);
  EXPECT_EQ(g_dialogs, 2);
  EXPECT_EQ(g_seen[g_seen.size() - 1].style, MB_YESNOCANCEL);

  // Quiet: no box, the error reaches the diagnostic log, the password never.
  UNZIPCMDSTRUCT q = cmd(UNZIP_EXTRACT, "C:\\missing.zip");
  q.index = 0;
  q.lpszDestination = "C:\\o";
  q.quietFlag = 1;
  q.diagnosticFlag = 1;
  q.decryptFlag = 1;
  q.lpszDecryptCode = "hunter2";
  q.lpMessageDisplay = nullptr;
  g_boxes = 0;
  EXPECT_EQ(unzipCommand(&q), 9);
  EXPECT_EQ(g_boxes, 0);
  const std::string log = read("C:\\WINDOWS\\ARCLYNX.LOG");
  EXPECT_NE(log.find("File not found (Problem reading ZIP file)"), std::string::npos);
  EXPECT_NE(log.find("lpszZIPFile: "), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  q.quietFlag = 0;
  EXPECT_EQ(unzipCommand(&q), 9);
  EXPECT_EQ(g_boxes, 1);
}

TEST_F(Unzip, SplitSets) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((i * 2654435761u) >> 13);
  root_.write("C:\\big.bin", data);
  root_.write("C:\\small.txt", "small");
  ASSERT_EQ(sh("zip -q -0 -s 100k sp.zip big.bin small.txt && ls sp.z01 sp.z02 sp.zip >/dev/null"), 0);
  EXPECT_EQ(extract_all("C:\\sp.zip", "C:\\o1", kUnzSplit), 0);
  EXPECT_TRUE(read("C:\\o1\\big.bin") == data);
  EXPECT_EQ(read("C:\\o1\\small.txt"), "small");
  // On a fixed drive a multi-disk archive is read as a split set by itself.
  EXPECT_EQ(extract_all("C:\\sp.zip", "C:\\o2"), 0);
  EXPECT_TRUE(read("C:\\o2\\big.bin") == data);
  // The long part name comes first.
  ASSERT_EQ(sh("cp sp.z01 sp.zip.z01 && dd if=/dev/zero of=sp.z01 bs=1 count=100 conv=notrunc 2>/dev/null"), 0);
  EXPECT_EQ(extract_all("C:\\sp.zip", "C:\\o3", kUnzSplit), 0);
  EXPECT_TRUE(read("C:\\o3\\big.bin") == data);
  // The host may name each part itself (message type 15).
  g_answers.assign(8, IDCANCEL);
  EXPECT_NE(extract_all("C:\\sp.zip", "C:\\o4", kUnzSplit), 0);
  EXPECT_FALSE(root_.exists("C:\\o4\\big.bin"));
  EXPECT_EQ(g_seen.front().type, 15);
}

TEST_F(Unzip, ManySmallItemsOfASplitSetExtractWhole) {
  // Parts of 64 KB, the size of one read ahead: tiny items' headers and data,
  // and the larger items, run from one part into the next, so bytes kept
  // from one part would land in an item of another.
  ASSERT_EQ(sh("python3 -c \"import os, random\nr=random.Random(11)\n"
               "for i in range(700):\n"
               "  d='src/d%d/e%d'%(i%9,i%4) if i%5 else 'src/d%d'%(i%9)\n"
               "  os.makedirs(d, exist_ok=True)\n"
               "  big=i%140 in (3,4)\n"
               "  n=r.randrange(70000,160000) if big else r.randrange(0,400)\n"
               "  data=bytes(r.randrange(256) for _ in range(n)) if i%2 else ('line %d '%i*(n//8+1)).encode()[:n]\n"
               "  open('%s/f%d.%s'%(d,i,'raw' if i%3==0 else 'txt'),'wb').write(data)\n\""),
            0);
  // .raw files are stored, the others deflated where that helps.
  ASSERT_EQ(sh("cd src && zip -q -r -n .raw -s 64k ../ms.zip . && cd .. && ls ms.z05 ms.zip >/dev/null"), 0);
  EXPECT_EQ(test_all("C:\\ms.zip"), 0);
  ASSERT_EQ(extract_all("C:\\ms.zip", "C:\\ms"), 0);
  EXPECT_EQ(sh("diff -r src ms"), 0);
}

}  // namespace

namespace {

// Diskettes for the spanned test: what lies in drive A: and its label.
struct Drive {
  std::vector<std::string> disks;  // Linux paths of the parts, disk 1 first
  std::vector<std::string> labels;
  int inserted = -1;
  std::vector<int> asked;  // disk numbers asked for
  int wrong_first = -1;    // this disk is first offered under a wrong label
} g_drive;

// A fresh diskette in drive A:, labelled, holding the part under the
// archive's name.
void insert(int disk) {
  g_drive.inserted = disk;
  const std::string image = platform::diskette::drive_path();
  const auto part = platform::read_file(g_drive.disks[static_cast<std::size_t>(disk)]);
  ASSERT_TRUE(part && testsupport::make_diskette(image, 1440, g_drive.labels[static_cast<std::size_t>(disk)]) &&
              testsupport::mtools_write(image, "::/sp.zip", std::string(part->begin(), part->end())));
}

// The parts of three_part_set() as disks 1 to 3 with these labels, disk
// `in_drive` (0-based) in the drive.
void put_set_in_drive(std::vector<std::string> labels, int in_drive) {
  g_drive = Drive{};
  for (const char* part : {"C:\\sp.z01", "C:\\sp.z02", "C:\\sp.zip"}) g_drive.disks.push_back(platform::map_path(part));
  g_drive.labels = std::move(labels);
  insert(in_drive);
}

int swap_disks(int type, int, int n1, int n2, char*, char*, void*) {
  if (type == 0 && n2 == -1) n1 = static_cast<int>(g_drive.disks.size());  // "the last disk"
  else if (type != 1) return 0;
  g_drive.asked.push_back(n1);
  if (g_drive.asked.size() > 20) return IDCANCEL;
  const int disk = n1 - 1;
  char want[16];
  std::snprintf(want, sizeof want, "PKBACK# %03d", n1);
  g_drive.labels[static_cast<std::size_t>(disk)] = disk == g_drive.wrong_first ? "PKBACK# 009" : want;
  if (disk == g_drive.wrong_first) g_drive.wrong_first = -1;
  insert(disk);
  return IDOK;
}

TEST_F(Unzip, SpannedDisksAreAskedForAndTheirLabelsChecked) {
  const std::string data = three_part_set();
  // The labels are read off the diskettes; the last disk holds the directory.
  put_set_in_drive({"", "", "PKBACK# 003"}, 2);
  g_drive.wrong_first = 1;
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "A:\\sp.zip");
  c.lpszFilespec = "big.bin";
  c.lpszDestination = "C:\\o";
  c.lpMessageDisplay = swap_disks;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_TRUE(read("C:\\o\\big.bin") == data);
  // Disk 2 came first with a wrong label and was asked for again.
  EXPECT_EQ(g_drive.asked, (std::vector<int>{1, 2, 2, 3}));

  // Any label passes with option bit 9.
  g_drive.labels = {"", "", ""};
  g_drive.asked.clear();
  insert(2);
  ::unlink(linux("C:\\o\\big.bin").c_str());
  c.wUnzipSubOptions = kUnzAnyLabel;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_TRUE(read("C:\\o\\big.bin") == data);
  EXPECT_EQ(g_drive.asked, (std::vector<int>{1, 2, 3}));
  // The user cancels a prompt: 48, and nothing under the target's name.
  ::unlink(linux("C:\\o\\big.bin").c_str());
  insert(2);
  c.wUnzipSubOptions = 0;
  c.lpMessageDisplay = [](int type, int, int, int, char*, char*, void*) { return type == 1 ? IDCANCEL : 0; };
  EXPECT_EQ(unzipCommand(&c), 48);
  EXPECT_FALSE(root_.exists("C:\\o\\big.bin"));
}

// The backup's restore reads its archive off the diskette; extraction onto
// the diskette goes through the same layer, so other tools read it there.
TEST_F(Unzip, ArchivesOnTheDisketteAreReadAndExtractedThere) {
  root_.write("C:\\cfg\\setup.ini", "[a]\nb=1\n");
  root_.write("C:\\cfg\\sub\\ro.txt", std::string(3000, 'r'));
  ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' cfg/setup.ini && chmod a-w cfg/sub/ro.txt && cd cfg && "
               "zip -q -r ../q7.zip . && chmod u+w sub/ro.txt"),
            0);
  const std::string image = platform::diskette::drive_path();
  const auto zip = platform::read_file(linux("C:\\q7.zip"));
  ASSERT_TRUE(zip && testsupport::make_diskette(image) &&
              testsupport::mtools_write(image, "::/q7stybk.zip", std::string(zip->begin(), zip->end())));

  EXPECT_EQ(extract_all("a:\\q7stybk.zip", "C:\\r"), 0);
  EXPECT_EQ(read("C:\\r\\setup.ini"), "[a]\nb=1\n");
  EXPECT_EQ(read("C:\\r\\sub\\ro.txt"), std::string(3000, 'r'));

  EXPECT_EQ(extract_all("A:\\q7stybk.zip", "A:\\OUT"), 0);
  EXPECT_EQ(testsupport::mtools_read(image, "::/OUT/SETUP.INI"), "[a]\nb=1\n");
  EXPECT_EQ(testsupport::mtools_read(image, "::/OUT/SUB/RO.TXT"), std::string(3000, 'r'));
  // Either drive gives a file the time the archive holds for it.
  const auto source = platform::file_facts("C:\\cfg\\setup.ini");
  const auto on_c = platform::file_facts("C:\\r\\setup.ini");
  const auto on_a = platform::file_facts("A:\\OUT\\SETUP.INI");
  ASSERT_TRUE(source && on_c && on_a);
  EXPECT_LE(std::abs(on_c->mtime - source->mtime), 2);
  EXPECT_LE(std::abs(on_a->mtime - source->mtime), 2);
  auto ro = platform::file_facts("A:\\OUT\\SUB\\RO.TXT");
  ASSERT_TRUE(ro);
  EXPECT_TRUE(ro->attributes & platform::kAttrReadOnly);
  // A read-only file gives way when old files are to be cleared (option
  // bit 0, as the instrument asks); no staging file is left beside it and
  // the disk stays sound.
  EXPECT_EQ(extract_all("A:\\q7stybk.zip", "A:\\OUT", kUnzDeleteFirst), 0);
  EXPECT_EQ(platform::list_files("A:\\OUT\\SUB\\*.*").size(), 1u);
  EXPECT_EQ(platform::list_files("A:\\OUT\\*.*").size(), 2u);
  std::string report;
  EXPECT_TRUE(testsupport::diskette_clean(image, &report)) << report;
}

TEST_F(Unzip, TheLastDiskIsAskedForWhenAnEarlierOneIsInTheDrive) {
  const std::string data = three_part_set();
  put_set_in_drive({"PKBACK# 001", "", ""}, 0);
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "A:\\sp.zip");
  c.lpszFilespec = "big.bin";
  c.lpszDestination = "C:\\o";
  c.lpMessageDisplay = swap_disks;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_TRUE(read("C:\\o\\big.bin") == data);
  // 3 stands for "the last disk" (type 0), then the disks in turn.
  EXPECT_EQ(g_drive.asked, (std::vector<int>{3, 1, 2, 3}));
  // Cancelled: 48, and nothing was read.
  insert(0);
  c.lpMessageDisplay = [](int type, int, int, int, char*, char*, void*) { return type == 0 || type == 1 ? IDCANCEL : IDOK; };
  c.overWriteFlag = 1;
  EXPECT_EQ(unzipCommand(&c), 48);
}

TEST_F(Unzip, NamesCutTo83ForADiskette) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('l.zip','w')\n"
               "z.writestr('Long Folder/report data.text', 'long')\nz.writestr('ok.txt', 'short')\nz.close()\""),
            0);
  const std::string image = platform::diskette::drive_path();
  ASSERT_TRUE(testsupport::make_diskette(image));
  // The diskette takes 8.3 names only: cut, they land there and are selected
  // by their short form.
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\l.zip");
  c.lpszFilespec = "LONGFOLD\\REPORTDA.TEX";
  c.lpszDestination = "A:\\";
  c.wUnzipSubOptions = kUnzCut83;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(testsupport::mtools_read(image, "::/LONGFOLD/REPORTDA.TEX"), "long");
  // Bit 4 wins over bit 5: long names are passed over, not cut.
  c.lpszFilespec = "*.*";
  c.recurseFlag = 1;
  c.lpszDestination = "A:\\B";
  c.wUnzipSubOptions = kUnzCut83 | kUnzSkipNon83;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(testsupport::mtools_read(image, "::/B/OK.TXT"), "short");
  EXPECT_EQ(platform::list_files("A:\\B\\*.*").size(), 1u);
}

TEST_F(Unzip, AnEndRecordOfManyDisksOnAFixedDriveIsNotReadAsManyParts) {
  root_.write("C:\\f.txt", "some text");
  ASSERT_EQ(sh("zip -q a.zip f.txt"), 0);
  // This disk 60000, the directory on it; the item claims disk 0 and a size
  // of 4 GiB, which the one file would have to supply over and over.
  std::string zip = read("C:\\a.zip");
  const std::size_t end = zip.size() - 22, central = zip.find("PK\x01\x02");
  zip[end + 4] = '\x60';
  zip[end + 5] = '\xea';
  zip[end + 6] = '\x60';
  zip[end + 7] = '\xea';
  for (int i = 20; i < 24; ++i) zip[central + i] = '\xff';
  root_.write("C:\\many.zip", zip);
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\many.zip");
  c.index = 0;
  c.testFlag = 1;
  c.quietFlag = 1;
  EXPECT_EQ(unzipCommand(&c), 29);
}

// However the destination spells the archive's own folder, the archive is
// not extracted over itself (49, told, the other items go on); a set that
// spans disks is not extracted onto the volume it is read from (12).
TEST_F(Unzip, TheArchiveAndItsVolumeAreNotWrittenOver) {
  ASSERT_EQ(sh("mkdir arc && cd arc && python3 -c \"import zipfile\nz=zipfile.ZipFile('self.zip','w')\n"
               "z.writestr('SELF.ZIP', 'not an archive')\nz.writestr('other.txt', 'other')\nz.close()\" && "
               "cd .. && ln -s arc link && ln -s \"$PWD\" ../d"),
            0);
  const std::string zip = read("C:\\arc\\self.zip");
  const std::string image = platform::diskette::drive_path();
  ASSERT_TRUE(testsupport::make_diskette(image) && testsupport::mtools_write(image, "::/SELF.ZIP", zip));
  struct {
    const char *archive, *destination;
  } cases[] = {{"C:\\arc\\self.zip", "C:\\arc\\new\\.."}, {"C:\\arc\\self.zip", "C:\\link"}, {"A:\\SELF.ZIP", "A:\\X\\.."}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.destination);
    g_seen.clear();
    EXPECT_EQ(extract_all(k.archive, k.destination), UZ_SKIP);
    EXPECT_TRUE(std::any_of(g_seen.begin(), g_seen.end(), [](const Seen& x) {
      return x.type == 11 && x.n1 == 49 && x.text.find("on top of itself") != std::string::npos;
    }));
    const std::string other = std::string(k.destination) + "\\other.txt";
    EXPECT_EQ(platform::file_facts(other)->size, 5u);
  }
  EXPECT_TRUE(read("C:\\arc\\self.zip") == zip);
  EXPECT_EQ(testsupport::mtools_read(image, "::/SELF.ZIP"), zip);

  // Read as disks (option bit 7), a split set may not go to its own drive,
  // nor to a drive letter that is the same folder.
  three_part_set();
  for (const char* destination : {"C:\\o", "D:\\o", "E:\\o"}) {
    SCOPED_TRACE(destination);
    g_seen.clear();
    g_answers = {IDCANCEL};
    const bool same = destination[0] != 'E';
    EXPECT_EQ(extract_all("C:\\sp.zip", destination, kUnzAllRemovable), same ? 12 : 48);
    EXPECT_EQ(!g_seen.empty() && g_seen.front().type == 6, same);
  }
}

struct Progress : ProgressProgram {
  std::string line;
  std::vector<int> kinds;
  int reply = 0;
  bool closed = false;
  bool start(const std::string& l) override {
    line = l;
    return true;
  }
  int send(int kind, const unsigned char*, std::size_t size) override {
    if (size == 356) kinds.push_back(kind);
    return reply;
  }
  void close() override { closed = true; }
};
int g_status_calls = 0;
int count_status(const char*, int, void*) { return ++g_status_calls, 0; }

// What stands at a target: a read-only file gives way only to the operator's
// Yes or to option bit 0, a folder never; a folder item keeps its stored
// attributes on the diskette and stays writable on a folder drive.  Status
// goes to the outside progress program while one runs (option bit 2).
TEST_F(Unzip, WhatStandsAtTheTargetFolderAttributesAndTheProgressProgram) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('a.zip','w')\n"
               "d=zipfile.ZipInfo('RO/')\nd.external_attr=0x13\nz.writestr(d,'')\n"
               "z.writestr('RO/in.txt','inside')\nz.writestr('ro.txt','new')\nz.close()\""),
            0);
  root_.write("C:\\o\\ro.txt", "old");
  ASSERT_EQ(sh("chmod a-w o/ro.txt"), 0);
  EXPECT_EQ(extract_all("C:\\a.zip", "C:\\o"), 28);
  EXPECT_EQ(read("C:\\o\\ro.txt"), "old");
  EXPECT_EQ(read("C:\\o\\RO\\in.txt"), "inside");  // the folder took its file
  EXPECT_EQ(sh("test $(ls -A o | wc -l) -eq 2"), 0);  // no staging file
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\a.zip");
  c.lpszFilespec = "ro.txt";
  c.lpszDestination = "C:\\o";
  g_answers = {IDYES};
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(read("C:\\o\\ro.txt"), "new");
  ASSERT_EQ(sh("chmod a-w o/ro.txt"), 0);
  EXPECT_EQ(extract_all("C:\\a.zip", "C:\\o", kUnzDeleteFirst), 0);
  ASSERT_EQ(sh("rm -f o/ro.txt && mkdir o/ro.txt"), 0);
  EXPECT_EQ(extract_all("C:\\a.zip", "C:\\o", kUnzDeleteFirst), 28);

  const std::string image = platform::diskette::drive_path();
  ASSERT_TRUE(testsupport::make_diskette(image));
  EXPECT_EQ(extract_all("C:\\a.zip", "A:\\"), 0);
  const auto folder = platform::file_facts("A:\\RO");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->attributes & 0x13u, 0x13u);
  EXPECT_EQ(testsupport::mtools_read(image, "::/RO/IN.TXT"), "inside");
  std::string report;
  EXPECT_TRUE(testsupport::diskette_clean(image, &report)) << report;

  Progress program;
  set_progress_program(&program);
  c = cmd(UNZIP_EXTRACT, "C:\\a.zip");
  c.lpszFilespec = "*.*";
  c.recurseFlag = 1;
  c.lpszDestination = "C:\\p";
  c.lpMinorStatus = count_status;
  c.lpMajorStatus = count_status;
  c.wUnzipSubOptions = kUnzProgressProgram | kUnzProgressSwitchC;
  g_status_calls = 0;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(program.line, "axprog32 /c /u /T=Extract Progress");
  EXPECT_TRUE(program.closed);
  EXPECT_NE(std::count(program.kinds.begin(), program.kinds.end(), 0), 0);
  EXPECT_NE(std::count(program.kinds.begin(), program.kinds.end(), 1), 0);
  EXPECT_EQ(g_status_calls, 0);
  // The program's answer cancels; without the program the callbacks hear.
  program.reply = 1;
  c.lpszDestination = "C:\\q";
  EXPECT_EQ(unzipCommand(&c), 48);
  set_progress_program(nullptr);
  c.lpszDestination = "C:\\r";
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_GT(g_status_calls, 0);
}

TEST_F(Unzip, TextModeFreshenAndUpdate) {
  root_.write("C:\\t.txt", "one\ntwo\n");
  root_.write("C:\\u.txt", "u");
  ASSERT_EQ(sh("touch -d '2020-06-01 12:00:00' t.txt u.txt && zip -q a.zip t.txt u.txt"), 0);
  UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\a.zip");
  c.lpszFilespec = "t.txt";
  c.lpszDestination = "C:\\o";
  c.convertLFtoCRLFFlag = 1;
  ASSERT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(read("C:\\o\\t.txt"), "one\r\ntwo\r\n");
  // Freshen takes only files that exist and are older; update also missing ones.
  root_.write("C:\\o\\t.txt", "older");
  ASSERT_EQ(sh("touch -d '2019-01-01' o/t.txt"), 0);
  c = cmd(UNZIP_EXTRACT, "C:\\a.zip");
  c.lpszFilespec = "*.txt";
  c.lpszDestination = "C:\\o";
  c.freshenFlag = 1;
  c.overWriteFlag = 1;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(read("C:\\o\\t.txt"), "one\ntwo\n");
  EXPECT_FALSE(root_.exists("C:\\o\\u.txt"));
  c.index = 1;
  c.lpszFilespec = nullptr;
  EXPECT_EQ(unzipCommand(&c), 11);
  c.freshenFlag = 0;
  c.updateFlag = 1;
  EXPECT_EQ(unzipCommand(&c), 0);
  EXPECT_EQ(read("C:\\o\\u.txt"), "u");
  // A newer file is left alone by update.
  root_.write("C:\\o\\u.txt", "newer");
  EXPECT_EQ(unzipCommand(&c), 11);
  EXPECT_EQ(read("C:\\o\\u.txt"), "newer");
}

// A file's time is the archive's local time read in the time zone of the
// moment, as unzip reads it: a zone changed between two extractions holds for
// the second.  More distinct times than an extraction keeps converted, some
// on each side of a daylight-saving change.
TEST_F(Unzip, FileTimesAreReadInTheTimeZoneOfEachExtraction) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('t.zip','w')\n"
               "for i in range(100): z.writestr(zipfile.ZipInfo('f%d.txt'%i,(2021,3,10+i//10,i%24,i%60,2*i%60)),'x')\""),
            0);
  const char* was = std::getenv("TZ");
  const std::string saved = was ? was : "";
  int round = 0;
  for (const std::string zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    const std::string n = std::to_string(round++);
    ASSERT_EQ(extract_all("C:\\t.zip", ("C:\\ours" + n).c_str()), 0);
    ASSERT_EQ(sh("TZ=" + zone + " unzip -q t.zip -d theirs" + n), 0);
    for (int i = 0; i < 100; ++i) {
      const std::string f = "\\f" + std::to_string(i) + ".txt";
      struct stat ours{}, theirs{};
      ASSERT_EQ(::stat(linux("C:\\ours" + n + f).c_str(), &ours), 0);
      ASSERT_EQ(::stat(linux("C:\\theirs" + n + f).c_str(), &theirs), 0);
      EXPECT_EQ(ours.st_mtime, theirs.st_mtime) << f;
    }
  }
  if (was) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(Unzip, SpellingsOfOneNameLandOnOneFileAndFolder) {
  // Within one extraction, folders and files made by earlier items are found
  // under a later item's spelling, as on the instrument's drives.
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('c.zip','w')\n"
               "[z.writestr(n, v) for n, v in [('Sub/one.txt','1'),('SUB/two.txt','2'),('sub/ONE.TXT','3'),"
               "('Sub/Deep/x.txt','x'),('SUB/DEEP/y.txt','y'),('sub/deep/','')]]\nz.close()\""),
            0);
  ASSERT_EQ(extract_all("C:\\c.zip", "C:\\cs"), 0);
  EXPECT_EQ(sh("test \"$(cd cs && find . | LC_ALL=C sort | tr '\\n' ' ')\" = "
               "'. ./Sub ./Sub/Deep ./Sub/Deep/x.txt ./Sub/Deep/y.txt ./Sub/one.txt ./Sub/two.txt '"),
            0);
  EXPECT_EQ(read("C:\\cs\\Sub\\one.txt"), "3");
  // Again over the tree now there: the same files, overwritten in place.
  ASSERT_EQ(extract_all("C:\\c.zip", "C:\\CS"), 0);
  EXPECT_EQ(sh("test $(find cs | wc -l) -eq 7 && test ! -e CS"), 0);
}

// Someone else makes files while the extraction runs: a folder of the name
// of one it is filling, and a file in a folder that was there, whose
// listing was read before.  What the folder holds stays and the extracted
// files join it; a name taken meanwhile is met as a file that was there:
// asked about unless quiet or -o, kept on No and when quiet, as unzip -n
// keeps it, replaced on Yes and with -o, as unzip -o replaces it.  Nothing
// is left under a temporary name.
TEST_F(Unzip, FilesMadeMeanwhileAreMetAsFilesThere) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('mm.zip','w')\n"
               "[z.writestr(n, n) for n in ['new/a.txt','new/b.txt','new/sub/c.txt','other/d.txt','old/56','old/57']]\n"
               "z.close()\""),
            0);
  // The other program's work: "new" while it is filled, "57" once "old" was listed.
  const std::string made_new = "mkdir -p new/sub && echo mine > new/mine.txt && echo gives way > new/a.txt && echo "
                               "theirs > new/sub/theirs.txt", made_57 = "echo theirs > old/57";
  const struct {
    bool overwrite, quiet;
    std::vector<int> answers;
    const char* like;  // unzip's option that does the same
  } rows[] = {{false, false, {IDNO, IDNO}, "-n"}, {false, true, {}, "-n"}, {true, false, {}, "-o"}, {false, false, {IDYES, IDYES}, "-o"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.like) + (row.quiet ? " quiet" : row.overwrite ? " overwrite flag" : " asked"));
    ASSERT_EQ(sh("rm -rf out ref && mkdir -p out/old ref/old && echo 55 > out/old/55 && cp out/old/55 ref/old && cd ref && " +
                 made_new + " && " + made_57 + " && unzip " + row.like + " -q ../mm.zip"),
              0);
    g_made_meanwhile = {{"b.txt", "cd '" + c_ + "/out' && " + made_new}, {"56", "cd '" + c_ + "/out' && " + made_57}};
    g_answers = row.answers;
    g_seen.clear();
    UNZIPCMDSTRUCT c = cmd(UNZIP_EXTRACT, "C:\\mm.zip");
    c.lpszFilespec = "*.*";
    c.recurseFlag = 1;
    c.lpszDestination = "C:\\out";
    c.overWriteFlag = row.overwrite;
    c.quietFlag = row.quiet;
    c.lpMinorStatus = [](const char* text, int, void*) {
      for (auto& [at, made] : g_made_meanwhile)
        if (std::strstr(text, at) && !made.empty()) (void)std::system(std::exchange(made, {}).c_str());
      return 0;
    };
    EXPECT_EQ(unzipCommand(&c), 0);
    EXPECT_EQ(g_seen.size(), row.answers.size()) << "questions asked";
    EXPECT_EQ(sh("diff -r ref out && test -z \"$(find . -name '~*')\""), 0);
  }
}

// An empty folder there is filled as a new one and taken over whole: the
// folder that stands there after has its permissions, owner and group.  A
// folder that holds something, a link to an empty folder and one with an
// extended attribute stay themselves, what they hold and carry with them,
// and take the files beside it.
TEST_F(Unzip, AnEmptyFolderThereIsTakenOverWithItsFactsAndNoOtherIs) {
  ASSERT_EQ(sh("python3 -c \"import zipfile\nz=zipfile.ZipFile('e.zip','w')\n"
               "[z.writestr(n, n) for n in ['a.txt','sub/b.txt']]\nz.close()\" && unzip -q e.zip -d ref"),
            0);
  struct stat before{}, after{};
  const auto ino = [](const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // Taken over: a folder filled whole stands there now, with the old one's facts.
  ASSERT_EQ(sh("mkdir empty && chmod 2750 empty" + std::string(::geteuid() == 0 ? " && chown 12345:12346 empty" : "")), 0);
  ASSERT_EQ(::stat(linux("C:\\empty").c_str(), &before), 0);
  ASSERT_EQ(extract_all("C:\\e.zip", "C:\\empty"), 0);
  ASSERT_EQ(::stat(linux("C:\\empty").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the empty folder was not filled as a new one";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(sh("diff -r ref empty"), 0);

  ASSERT_EQ(sh("mkdir full linked_to && echo mine > full/mine.txt && ln -s linked_to link && mkdir marked"), 0);
  const bool attributes = ::setxattr(linux("C:\\marked").c_str(), "user.note", "kept", 4, 0) == 0;
  for (const char* name : {"full", "link", "marked"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "marked" && !attributes) continue;  // a file system without them
    const std::string path = linux(std::string("C:\\") + name);
    const auto was = ino(path);
    ASSERT_EQ(extract_all("C:\\e.zip", (std::string("C:\\") + name).c_str()), 0);
    EXPECT_EQ(ino(path), was);
    EXPECT_EQ(sh(std::string("diff -r -x mine.txt ref ") + name), 0);
  }
  EXPECT_EQ(read("C:\\full\\mine.txt"), "mine\n");
  EXPECT_EQ(sh("test -L link && test -f linked_to/a.txt"), 0);
  char note[8] = {};
  const ssize_t n = ::getxattr(linux("C:\\marked").c_str(), "user.note", note, sizeof note);
  if (attributes) {
    EXPECT_EQ(std::string(note, n > 0 ? static_cast<std::size_t>(n) : 0), "kept");
  }
  EXPECT_EQ(sh("test -z \"$(find . -name '~*')\""), 0);
}

TEST_F(Unzip, ManyItemsInAnyOrderExtractWholeAgainAndAgain) {
  // Small items between large ones, the directory in another order than the
  // data: reads jump back and forth across the archive, and an item's header
  // or data runs over the end of what one read brought.
  ASSERT_EQ(sh("python3 -c \"import zipfile, random\nr=random.Random(7)\nz=zipfile.ZipFile('m.zip','w')\n"
               "for i in range(400):\n"
               "  big=i%50==7\n"
               "  data=bytes(r.randrange(256) for _ in range(r.randrange(65000,140000))) if big else "
               "('item %d\\n'%i*r.randrange(1,40)).encode()\n"
               "  z.writestr('d%d/f%d.txt'%(i%7,i), data, zipfile.ZIP_STORED if i%3==0 else zipfile.ZIP_DEFLATED)\n"
               "r.shuffle(z.filelist)\nz.close()\""),
            0);
  ASSERT_EQ(sh("unzip -q m.zip -d ref"), 0);
  EXPECT_EQ(test_all("C:\\m.zip"), 0);
  ASSERT_EQ(extract_all("C:\\m.zip", "C:\\out"), 0);
  EXPECT_EQ(sh("diff -r ref out"), 0);
  // The folders of one extraction are not taken for there in the next.
  ASSERT_EQ(sh("rm -r out"), 0);
  ASSERT_EQ(extract_all("C:\\m.zip", "C:\\out"), 0);
  EXPECT_EQ(sh("diff -r ref out"), 0);
}

}  // namespace
