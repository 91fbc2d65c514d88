// Each protocol through the exported functions against a target of its own
// kind: a serial bootloader that echoes and answers, a CAN node that answers
// a display with a stream of frames, a USB DFU bootloader that answers with
// status replies.  The targets behave as the bootloaders are described, not
// as the library expects them to, and they keep what they sent until it is
// read: nothing here forgives an answer taken for the wrong command, a
// failure taken for success or a wait cut short.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ovisp/comm_driver.h"
#include "ovisp/isp.h"
#include "ovisp/session.h"
#include "ovisp/status.h"
#include "ovisp/tests/double_link.h"
#include "ovisp/tests/fakes.h"
#include "ovisp/tests/isp_library.h"
#include "platform/clock.h"
#include "testsupport/diskette_image.h"
#include "testsupport/temp_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(unsigned value, int digits) { return ovisp::hexText(value, digits); }

Bytes pairs(const std::string& digits) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Fills the library's buffer with what `value` gives for each address.
void fillBuffer(unsigned start, unsigned end, const std::function<std::uint8_t(unsigned)>& value) {
  for (unsigned a = start; a <= end; ++a) ispWriteSingleByteToBuffer(a, hex(value(a), 2).c_str());
}

std::uint8_t pattern(unsigned a) { return static_cast<std::uint8_t>(a * 7 + (a >> 8)); }

// What the table over every link asks of a target, whatever its link.
class Target {
 public:
  virtual ~Target() = default;
  // Commands received so far: records, frames or download requests.
  virtual std::size_t received() const = 0;
  // A byte of the target's flash (memory 0).
  virtual std::uint8_t& flash(unsigned address) = 0;
  // All of memory 0 (the flash) or 1 (the EEPROM).
  virtual Bytes& memoryBytes(int memory) = 0;
  // While set, the target refuses writes of its boot status byte.
  virtual void refuseBootStatus(bool on) = 0;

  // The memory selection `after` selections from now (0: the next one) is
  // refused, or with `silent` left without an answer; the targets that
  // choose their memories by a command of their own count them.
  void refuseSelection(int after, bool silent) {
    refuseIn_ = after;
    silent_ = silent;
  }
  int selectionsRefused() const { return refused_; }

 protected:
  enum class Take { Yes, Refuse, Ignore };
  // What the target does with the memory selection it has just received.
  Take takeSelection() {
    if (refuseIn_ < 0) return Take::Yes;
    if (refuseIn_-- > 0) return Take::Yes;
    ++refused_;
    return silent_ ? Take::Ignore : Take::Refuse;
  }

 private:
  int refuseIn_ = -1;
  bool silent_ = false;
  int refused_ = 0;
};

// ---- RS-232 -----------------------------------------------------------------

// A serial bootloader: it echoes every record and then answers, '.' for
// done, a display as lines "AAAA=" + data, a blank check with '.' or the
// first offset that is not blank right after the echo.  Its characters wait
// in `out` until the library reads them; a read that runs dry before its end
// character or count is one the real link would sit out.  A paged target
// (device 24) takes its memory from a type 04 record (memory, 00) and its
// 64 KB page from a type 02 segment record, and works on those alone.
class Rs232Target : public ovisp_test::RecordingLinkBase, public Target {
 public:
  enum class Lines { Cr, CrLf, Lf, AsCounted };

  bool openSerial(const std::string&, int, std::uint8_t, std::uint8_t, std::uint8_t) override { return true; }
  bool close() override { return true; }
  bool writeText(const std::string& record) override {
    records.push_back(record);
    answer(record);
    return true;
  }
  bool readText(std::string& text, int count, std::int8_t endChar, std::uint16_t) override {
    text.clear();
    if (out.empty()) {
      ++stalls;
      return false;
    }
    std::size_t n = 0;
    bool ended = false;
    while (n < out.size() && !ended) {
      const char c = out[n++];
      ended = c == static_cast<char>(endChar) || (count > 0 && n == static_cast<std::size_t>(count));
    }
    if (!ended) ++stalls;
    text = out.substr(0, n);
    out.erase(0, n);
    taken += n;
    return true;
  }
  std::size_t received() const override { return records.size(); }
  std::uint8_t& flash(unsigned address) override { return at(0, address); }
  Bytes& memoryBytes(int m) override { return memory[m]; }
  void refuseBootStatus(bool on) override { refuseBootStatus_ = on; }

  bool paged = false;
  std::map<int, Bytes> memory = {{0, Bytes(0x20000, 0xFF)}, {1, Bytes(0x10000, 0xFF)}, {2, Bytes(0x10000, 0xFF)},
                                 {3, Bytes(128, 0xFF)},     {4, Bytes(128, 0xFF)},     {6, Bytes(128, 0xFF)}};
  Lines lines = Lines::Cr;
  // Replaces what follows the echo of a blank check.
  std::optional<std::string> blankAnswer;
  // Echoes every record with its first data digit changed.
  bool garbleEcho = false;
  // Follows every echo instead of the answer.
  std::optional<std::string> replyAfterEcho;
  std::string out;
  std::vector<std::string> records;
  int stalls = 0;
  // Characters the library has read.
  std::size_t taken = 0;

 private:
  std::uint8_t& at(int m, unsigned address) {
    Bytes& bytes = memory[m];
    if (bytes.empty()) bytes.assign(1, 0xFF);
    return bytes[address % bytes.size()];
  }
  std::string echoOf(const std::string& record) const {
    if (!garbleEcho || record.size() < 11) return record;
    std::string echo = record;
    echo[9] = echo[9] == '0' ? '1' : '0';
    return echo;
  }
  void answer(const std::string& record) {
    const std::string echo = echoOf(record);
    const Bytes r = pairs(record.substr(1));
    if (r.size() < 5) return;
    if (replyAfterEcho) {
      out += echo + *replyAfterEcho;
      return;
    }
    const unsigned count = r[0];
    const unsigned address = static_cast<unsigned>(r[1] << 8 | r[2]);
    const std::uint8_t type = r[3];
    if (type == 0x00 || type == 0x07 || type == 0x08) {
      const int m = paged ? memory_ : type == 0x00 ? 0 : type == 0x07 ? 1 : 2;
      for (unsigned i = 0; i < count; ++i) at(m, base() + address + i) = r[4 + i];
      out += echo + ".\r";
    } else if (type == 0x04 && count == 5) {
      const unsigned start = static_cast<unsigned>(r[4] << 8 | r[5]);
      const unsigned end = static_cast<unsigned>(r[6] << 8 | r[7]);
      if (r[8] == 0x01) {
        out += echo + blankCheck(start, end);
      } else {
        out += echo + display(paged ? memory_ : r[8] == 0x00 ? 0 : r[8] == 0x02 ? 1 : 2, start, end);
      }
    } else if (paged && type == 0x04 && count == 2) {
      const Take take = takeSelection();
      if (take == Take::Ignore) return;
      if (take == Take::Refuse) {
        out += echo + "X\r";
        return;
      }
      memory_ = r[4];
      out += echo + ".\r";
    } else if (paged && type == 0x02 && count == 2) {
      segment_ = static_cast<unsigned>(r[4] << 8 | r[5]);
      out += echo + ".\r";
    } else if (type == 0x05) {
      out += echo + "00.\r";
    } else if (type == 0x03 && count == 3 && r[4] == 0x06 && r[5] == 0x00 && refuseBootStatus_) {
      out += echo + "P\r";
    } else {
      if (type == 0x03 && count == 1 && r[4] == 0x07) std::fill(memory[0].begin(), memory[0].end(), 0xFF);
      out += echo + ".\r";
    }
  }
  unsigned base() const { return paged ? segment_ << 4 : 0; }
  std::string blankCheck(unsigned start, unsigned end) {
    if (blankAnswer) return *blankAnswer;
    for (unsigned a = start; a <= end; ++a) {
      if (at(paged ? memory_ : 0, base() + a) != 0xFF) return hex(a, 4) + "\r";
    }
    return ".\r";
  }
  std::string display(int m, unsigned start, unsigned end) {
    const unsigned n = end - start + 1;
    std::string eol = lines == Lines::Cr ? "\r" : lines == Lines::Lf ? "\n" : "\r\n";
    if (lines == Lines::AsCounted && n % 16 != 0) eol = "\r";
    std::string text = eol;
    for (unsigned line = start; line <= end; line += 16) {
      text += hex(line, 4) + "=";
      for (unsigned a = line; a <= end && a < line + 16; ++a) text += hex(at(m, base() + a), 2);
      text += eol;
    }
    return text;
  }

  int memory_ = 0;
  unsigned segment_ = 0;
  bool refuseBootStatus_ = false;
};

class Rs232Targets : public ovisp_test::RecordingLinkTest<Rs232Target> {
 protected:
  // A new library and target for the next case of a table.
  void fresh() {
    TearDown();
    SetUp();
  }
  void ready(int device = 11) {
    ASSERT_EQ(ispSelectDevice(device), 1);
    ASSERT_EQ(ispSelectCommHardware(1), 1) << ispGetLastError();
    link->records.clear();
  }
};

TEST_F(Rs232Targets, ADisplayOfTheCountedLengthIsTakenWithoutAWaitAndSpoilsNoNextCommand) {
  // A target that ends whole lines by CR LF, a short last line and all
  // others by CR answers a display of 64 bytes with 179 characters, one of
  // 20 bytes with 74 (echo included).  The library takes them without
  // sitting out a wait and stores every byte; it leaves at most the line
  // feed after the last CR, which is no part of the next command's answer.
  for (const auto& [bytes, characters] : {std::pair{64u, 179u}, std::pair{20u, 74u}}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    fresh();
    ready();
    link->lines = Rs232Target::Lines::AsCounted;
    for (unsigned a = 0; a < bytes; ++a) link->memory[0][a] = pattern(a);
    ASSERT_EQ(ispReadAddrRange(0, bytes - 1, ""), 1) << ispGetLastError();
    EXPECT_EQ(link->taken + link->out.size(), characters);
    EXPECT_TRUE(link->out.empty() || link->out == "\n") << link->out;
    for (unsigned a = 0; a < bytes; ++a) {
      ispReadSingleByteFromBuffer(a);
      EXPECT_EQ(ispGetLastResult(), hex(pattern(a), 2)) << hex(a, 4);
    }
    EXPECT_EQ(ispVerifyAddrRange(0, bytes - 1), 1) << ispGetLastError();
    EXPECT_EQ(ispBlankCheckAddrRange(0, bytes - 1), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kBlankCheckFail);
    EXPECT_EQ(link->stalls, 0);
  }
}

// The library's three writers of a HEX file, each against everything that
// may stand where it writes: only a name where nothing stands or a regular
// file is written (and answered 1), on the diskette as on a folder; a FIFO,
// a folder, a link (to a file or to nothing), a device node and a folder
// not there are refused with "Cannot open file." and nothing at all
// changes, nor is anything made; no run leaves its list of temporaries.
TEST_F(Rs232Targets, HexFileWritersWriteOnlyARegularOrAbsentFile) {
  const std::vector<std::pair<const char*, std::function<unsigned char(const char*)>>> writers = {
      {"ispWriteHexFile", [](const char* p) { return ispWriteHexFile(0, 0x1F, p); }},
      {"ispReadAddrRange", [](const char* p) { return ispReadAddrRange(0, 0x1F, p); }},
      {"ispReadDevice", [](const char* p) { return ispReadDevice(p); }},
  };
  struct Stand {
    const char* name;
    bool written;
    std::function<void(const std::string&, const std::string&)> make;
    std::string where = "out.hex";  // in the scratch folder, or on A:
  };
  const auto diskette = [](const std::string&, const std::string& o) { ASSERT_TRUE(testsupport::make_diskette(o + "/../a.img")); };
  std::vector<Stand> stands = {
      {"absent", true, [](const std::string&, const std::string&) {}},
      {"regular file", true, [](const std::string& p, const std::string&) { std::ofstream(p) << "old"; }},
      {"FIFO", false, [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", false, [](const std::string& p, const std::string&) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"dangling link", false,
       [](const std::string& p, const std::string& o) { ASSERT_EQ(::symlink((o + "/gone").c_str(), p.c_str()), 0); }},
      {"link to a regular file", false,
       [](const std::string& p, const std::string& o) {
         std::ofstream(o + "/kept") << "kept";
         ASSERT_EQ(::symlink((o + "/kept").c_str(), p.c_str()), 0);
       }},
      {"a folder not there", false, [](auto&, auto&) {}, "m/n/out.hex"},
      {"a name ending in a separator", false, [](auto&, auto&) {}, "new.hex/"},
      {"the diskette", true, diskette, "A:\\OUT.HEX"},
      {"a folder of the diskette not there", false, diskette, "A:\\SUB\\OUT.HEX"},
  };
  if (::geteuid() == 0)
    stands.push_back({"device", false, [](const std::string& p, const std::string&) {
                        ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
                      }});
  const auto kind = [](const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::string("nothing");
    if (S_ISLNK(st.st_mode)) {
      char to[512] = {};
      (void)!::readlink(p.c_str(), to, sizeof to - 1);
      return std::string("link to ") + to;
    }
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(p);
      return "file " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return std::string(S_ISDIR(st.st_mode) ? "folder" : S_ISFIFO(st.st_mode) ? "FIFO" : "device");
  };
  for (const auto& [writer, write] : writers) {
    for (const Stand& stand : stands) {
      SCOPED_TRACE(std::string(writer) + " over " + stand.name);
      fresh();
      ready();
      for (unsigned a = 0; a < 0x20; ++a) link->memory[0][a] = pattern(a);
      testsupport::TempRoot files;
      const std::string target = stand.where[0] == 'A' ? stand.where : files.path() + "/" + stand.where;
      const std::string outside = files.path() + "/outside", image = files.path() + "/a.img";
      ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
      stand.make(target, outside);
      const std::string before = testsupport::drive_listing(files.path()), kept = kind(outside + "/kept");
      EXPECT_EQ(write(target.c_str()), stand.written ? 1 : 0);
      if (stand.written && target[0] == 'A') {
        // On the diskette as outside tools read it, the same as on a folder.
        ASSERT_EQ(write((outside + "/same.hex").c_str()), 1);
        EXPECT_EQ(testsupport::mtools_read(image, "::/OUT.HEX"), kind(outside + "/same.hex").substr(5));
        EXPECT_TRUE(testsupport::diskette_clean(image));
      } else if (stand.written) {
        EXPECT_EQ(kind(target).substr(0, 6), "file :");
      } else {
        EXPECT_EQ(ispGetLastError(), ovisp::kCannotOpenFile);
        EXPECT_EQ(testsupport::drive_listing(files.path()), before);
      }
      EXPECT_EQ(kind(outside + "/kept"), kept);
      EXPECT_EQ(kind(outside + "/gone"), "nothing");
      const std::filesystem::path listed = files.path() + "/.temporaries";
      EXPECT_TRUE(!std::filesystem::exists(listed) || std::filesystem::is_empty(listed));
    }
  }
}

TEST_F(Rs232Targets, BlankCheckNeedsTheTargetsAnswerAfterTheEcho) {
  struct Case {
    const char* what;
    int device;
    int memory;
    std::function<void(Rs232Target&)> setUp;
    unsigned char answer;
    int error;
    const char* result;
  };
  const Case cases[] = {
      {"blank", 11, 0, [](Rs232Target&) {}, 1, 0, nullptr},
      {"written at 1234", 11, 0, [](Rs232Target& t) { t.memory[0][0x1234] = 0x00; }, 0, ovisp::kBlankCheckFail, "1234"},
      {"written at 0000", 11, 0, [](Rs232Target& t) { t.memory[0][0] = 0x5A; }, 0, ovisp::kBlankCheckFail, "0000"},
      {"offset after a line feed", 11, 0, [](Rs232Target& t) { t.blankAnswer = "\n0456\r"; }, 0,
       ovisp::kBlankCheckFail, "0456"},
      {"echo alone", 11, 0, [](Rs232Target& t) { t.blankAnswer = ""; }, 0, ovisp::kTimeout, nullptr},
      {"a bare CR", 11, 0, [](Rs232Target& t) { t.blankAnswer = "\r"; }, 0, ovisp::kWrongReply, nullptr},
      {"a changed echo and a dot", 11, 0, [](Rs232Target& t) { t.garbleEcho = true; }, 0, ovisp::kWrongReply, nullptr},
      {"a word", 11, 0, [](Rs232Target& t) { t.blankAnswer = "OK\r"; }, 0, ovisp::kWrongReply, nullptr},
      // The command names no memory: it would answer for memory 0.
      {"memory 1 selected", 15, 1, [](Rs232Target&) {}, 0, ovisp::kBadMemory, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ready(c.device);
    ASSERT_EQ(ispSelectMemory(c.memory), 1);
    c.setUp(*link);
    EXPECT_EQ(ispBlankCheckDevice(), c.answer) << ispGetLastError();
    if (c.answer == 0) {
      EXPECT_EQ(ispGetLastError(), c.error);
    }
    if (c.result != nullptr) {
      EXPECT_STREQ(ispGetLastResult(), c.result);
    }
    if (c.error == ovisp::kBadMemory) {
      EXPECT_TRUE(link->records.empty());
    }
  }
}

TEST_F(Rs232Targets, AChangedEchoIsNoSuccess) {
  const std::function<unsigned char()> operations[] = {
      [] { return ispProgramAddrRange(0, 0x1F); }, [] { return ispEraseDevice(); },
      [] { return ispWriteSpecialByte(5, 0xA5); }, [] { return ispReadSpecialByte(0); },
      [] { return ispVerifyAddrRange(0, 0x1F); }};
  ready();
  link->garbleEcho = true;
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    link->out.clear();
    EXPECT_EQ(operations[i](), 0) << "operation " << i;
    EXPECT_EQ(ispGetLastError(), ovisp::kWrongReply) << "operation " << i;
  }
}

TEST_F(Rs232Targets, DisplaysOfEitherLineEndVerifyAndReadWithoutWaiting) {
  using Lines = Rs232Target::Lines;
  const std::pair<unsigned, unsigned> ranges[] = {{0, 0}, {0, 15}, {0, 16}, {0x10, 0x13B}, {5, 0x18},
                                                  {0x100, 0x4FF}, {0x7FF0, 0x8400}};
  for (Lines lines : {Lines::Cr, Lines::CrLf, Lines::AsCounted, Lines::Lf}) {
    for (const auto& [start, end] : ranges) {
      SCOPED_TRACE("lines " + std::to_string(static_cast<int>(lines)) + " range " + hex(start, 4) + "-" + hex(end, 4));
      fresh();
      ready();
      link->lines = lines;
      for (unsigned a = start; a <= end; ++a) link->memory[0][a] = pattern(a);
      fillBuffer(start, end, pattern);
      EXPECT_EQ(ispVerifyAddrRange(start, end), 1) << ispGetLastError();
      ASSERT_EQ(ispFillBuffer("00"), 1);
      EXPECT_EQ(ispReadAddrRange(start, end, ""), 1) << ispGetLastError();
      for (unsigned a = start; a <= end; a += 7) {
        ispReadSingleByteFromBuffer(a);
        ASSERT_EQ(ispGetLastResult(), hex(pattern(a), 2)) << hex(a, 4);
      }
      // Lines ended by a line feed alone end no read; every other form is
      // taken line by line without sitting out a single wait.
      if (lines != Lines::Lf) {
        EXPECT_EQ(link->stalls, 0);
      }

      // The first difference is named, and the rest of its display is no
      // answer to the next command.
      link->memory[0][end] ^= 0x01;
      EXPECT_EQ(ispVerifyAddrRange(start, end), 0);
      EXPECT_EQ(ispGetLastError(), ovisp::kVerifyFail);
      EXPECT_EQ(ispGetLastResult(), hex(end, 4));
      link->memory[0][end] ^= 0x01;
      EXPECT_EQ(ispVerifyAddrRange(start, end), 1) << ispGetLastError();
    }
  }
}

TEST_F(Rs232Targets, AWholeMemoryVerifiesWithoutAWaitOnAnyBlock) {
  for (Rs232Target::Lines lines : {Rs232Target::Lines::Cr, Rs232Target::Lines::CrLf}) {
    fresh();
    ready();
    link->lines = lines;
    for (unsigned a = 0; a <= 0xFFFF; ++a) link->memory[0][a] = pattern(a);
    fillBuffer(0, 0xFFFF, pattern);
    EXPECT_EQ(ispVerifyAddrRange(0, 0xFFFF), 1) << ispGetLastError();
    EXPECT_EQ(link->stalls, 0);
  }
}

// ---- CAN --------------------------------------------------------------------

struct Frame {
  std::uint32_t id;
  Bytes data;
};

// A CAN bootloader node of CRIS 0: one frame in, its replies out, a display
// answered by the whole range in frames of eight bytes.  Replies wait in
// `queue` until read; `holdReplies` keeps the next replies back until the
// library has given up waiting for them (a read with a time-out that found
// nothing), as a slow node's replies arrive late.  A node that refuses a
// write answers on its error frame, base + 6.
class CanTarget : public ovisp_test::RecordingCanLinkBase, public Target {
 public:
  bool writeText(const std::string& frame) override {
    frames.push_back(frame);
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(frame.substr(0, 3), nullptr, 16));
    const Bytes data = pairs(frame.substr(5));
    for (Frame& f : answer(id, data)) (holdReplies > 0 ? held : queue).push_back(std::move(f));
    if (holdReplies > 0) --holdReplies;
    return true;
  }
  bool readCan(std::uint32_t& id, std::uint8_t& length, std::uint8_t data[8], int timeoutMs) override {
    if (queue.empty()) {
      if (timeoutMs > 0) {
        queue.insert(queue.end(), held.begin(), held.end());
        held.clear();
      }
      ovisp::setLastError(ovisp::kTimeout);
      return false;
    }
    const Frame f = queue.front();
    queue.pop_front();
    id = f.id;
    length = static_cast<std::uint8_t>(f.data.size());
    std::copy(f.data.begin(), f.data.end(), data);
    return true;
  }

  std::size_t received() const override { return frames.size(); }
  std::uint8_t& flash(unsigned address) override { return memory[0][address % memory[0].size()]; }
  Bytes& memoryBytes(int m) override { return memory[m]; }
  void refuseBootStatus(bool on) override { refuseBootStatus_ = on; }

  bool paged = false;
  // The special bytes of a paged node live in memories 3 to 6.
  std::map<int, Bytes> memory = {{0, Bytes(0x20000, 0xFF)}, {1, Bytes(0x1000, 0xFF)}, {3, Bytes(128, 0xFF)},
                                 {4, Bytes(128, 0xFF)},     {5, Bytes(128, 0xFF)},    {6, Bytes(128, 0xFF)}};
  std::deque<Frame> queue;
  std::deque<Frame> held;
  int holdReplies = 0;
  std::vector<std::string> frames;

 private:
  // `d` holds the data bytes after the length: memory or operation first,
  // then start and end for the range frames.
  std::vector<Frame> answer(std::uint32_t id, const Bytes& d) {
    const unsigned kind = id & 0xF;
    auto range = [&]() {
      return std::pair<unsigned, unsigned>{static_cast<unsigned>(d[1] << 8 | d[2]),
                                           static_cast<unsigned>(d[3] << 8 | d[4])};
    };
    switch (kind) {
      case 0: return {{id, {0x2A, 0x01}}};
      case 6:
        if (d.size() == 3 && d[0] == 0x03) {
          const Take take = takeSelection();
          if (take == Take::Ignore) return {};
          if (take == Take::Refuse) return {{id, {0x01}}};
          memoryIndex_ = d[1];
          page_ = d[2];
        }
        return {{id, {0x00}}};
      case 1:
        if (d.size() == 5) {
          if (!paged) memoryIndex_ = d[0] == 0x00 ? 0 : 1;
          std::tie(next_, last_) = range();
        }
        return {{id, {0x00}}};
      case 2:
        // The boot status byte is the first byte of memory 4.
        if (refuseBootStatus_ && paged && memoryIndex_ == 4 && next_ == 0) return {{(id & ~0xFu) | 6, {}}};
        for (std::size_t i = 0; i < d.size(); ++i) at(next_++) = d[i];
        return {{id, {static_cast<std::uint8_t>(next_ > last_ ? 0x00 : 0x02)}}};
      case 3: {
        if (d.size() != 5) return {};
        const bool blank = paged ? d[0] == 0x80 : d[0] == 0x01;
        // The blank check of the plain set always checks the flash.
        if (!paged) memoryIndex_ = blank || d[0] == 0x00 ? 0 : 1;
        const auto [start, end] = range();
        if (blank) {
          for (unsigned a = start; a <= end; ++a) {
            if (at(a) != 0xFF) return {{id, {static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)}}};
          }
          return {{id, {}}};
        }
        std::vector<Frame> out;
        for (unsigned a = start; a <= end; a += 8) {
          Frame f{id, {}};
          for (unsigned b = a; b <= end && b < a + 8; ++b) f.data.push_back(at(b));
          out.push_back(std::move(f));
        }
        return out;
      }
      default: return {{id, {0x00}}};
    }
  }
  std::uint8_t& at(unsigned offset) {
    return memory[memoryIndex_][(static_cast<std::size_t>(page_) << 16 | offset) % memory[memoryIndex_].size()];
  }

  int memoryIndex_ = 0;
  unsigned page_ = 0;
  unsigned next_ = 0;
  unsigned last_ = 0;
  bool refuseBootStatus_ = false;
};

class CanTargets : public ovisp_test::RecordingLinkTest<CanTarget> {
 protected:
  void fresh() {
    TearDown();
    SetUp();
  }
  void ready(int device = 15, bool paged = false) {
    link->paged = paged;
    ASSERT_EQ(ispSelectDevice(device), 1);
    ASSERT_EQ(ispSelectCommHardware(4), 1) << ispGetLastError();
    ASSERT_EQ(ispSelectCanNode(0x2A), 1) << ispGetLastError();
    link->frames.clear();
  }
};

TEST_F(CanTargets, AFailedVerifyLeavesNothingForTheNextExchange) {
  struct Next {
    const char* what;
    std::function<void(CanTarget&)> setUp;
    std::function<unsigned char()> op;
    unsigned char answer;
    int error;
    const char* result;
  };
  const Next cases[] = {
      {"program", [](CanTarget&) {}, [] { return ispProgramAddrRange(0x100, 0x10F); }, 1, 0, nullptr},
      {"verify of another range",
       [](CanTarget& t) {
         for (unsigned a = 0x1000; a <= 0x13FF; ++a) t.memory[0][a] = pattern(a);
         t.memory[0][0x1234] ^= 0x40;
       },
       [] { return ispVerifyAddrRange(0x1000, 0x13FF); }, 0, ovisp::kVerifyFail, "1234"},
      {"blank check", [](CanTarget&) {}, [] { return ispBlankCheckAddrRange(0x2000, 0x20FF); }, 1, 0, nullptr},
      {"blank check of a written byte", [](CanTarget& t) { t.memory[0][0x2080] = 0; },
       [] { return ispBlankCheckAddrRange(0x2000, 0x20FF); }, 0, ovisp::kBlankCheckFail, "002080"},
  };
  for (const Next& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ready();
    for (unsigned a = 0; a <= 0x3FF; ++a) link->memory[0][a] = pattern(a);
    fillBuffer(0, 0x3FF, pattern);
    fillBuffer(0x1000, 0x13FF, pattern);
    ispWriteSingleByteToBuffer(0x0005, "00");
    ASSERT_EQ(ispVerifyAddrRange(0, 0x3FF), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kVerifyFail);
    EXPECT_STREQ(ispGetLastResult(), "0005");
    c.setUp(*link);
    EXPECT_EQ(c.op(), c.answer) << ispGetLastError();
    if (c.answer == 0) {
      EXPECT_EQ(ispGetLastError(), c.error);
    }
    if (c.result != nullptr) {
      EXPECT_STREQ(ispGetLastResult(), c.result);
    }
  }
}

TEST_F(CanTargets, AReplyAfterItsTimeOutIsNotTheNextOnesAnswer) {
  ready();
  link->holdReplies = 1;
  EXPECT_EQ(ispProgramAddrRange(0, 7), 0);
  EXPECT_EQ(ispGetLastError(), ovisp::kTimeout);
  for (unsigned a = 0; a <= 0xFF; ++a) link->memory[0][a] = pattern(a);
  fillBuffer(0, 0xFF, pattern);
  EXPECT_EQ(ispVerifyAddrRange(0, 0xFF), 1) << ispGetLastError();
  link->holdReplies = 1;
  EXPECT_EQ(ispReadSpecialByte(0), 0);
  EXPECT_EQ(ispGetLastError(), ovisp::kTimeout);
  EXPECT_EQ(ispBlankCheckAddrRange(0x4000, 0x4FFF), 1) << ispGetLastError();
}

TEST_F(CanTargets, BlankCheckOfAMemoryTheFrameCannotNameIsRefused) {
  ready();
  ASSERT_EQ(ispSelectMemory(1), 1);
  link->memory[1][0x10] = 0x00;
  EXPECT_EQ(ispBlankCheckDevice(), 0);
  EXPECT_EQ(ispGetLastError(), ovisp::kBadMemory);
  EXPECT_TRUE(link->frames.empty());
  ASSERT_EQ(ispSelectMemory(0), 1);
  EXPECT_EQ(ispBlankCheckDevice(), 1) << ispGetLastError();
}

TEST_F(CanTargets, PagedVerifyFailureNamesThePage) {
  ready(24, true);
  ASSERT_EQ(ispSelectMemory(0), 1);
  for (unsigned a = 0x10000; a <= 0x103FF; ++a) link->memory[0][a] = pattern(a);
  fillBuffer(0x10000, 0x103FF, pattern);
  ASSERT_EQ(ispVerifyAddrRange(0x10000, 0x103FF), 1) << ispGetLastError();
  link->memory[0][0x10010] ^= 0xFF;
  EXPECT_EQ(ispVerifyAddrRange(0x10000, 0x103FF), 0);
  EXPECT_EQ(ispGetLastError(), ovisp::kVerifyFail);
  EXPECT_STREQ(ispGetLastResult(), "010010");
  // A paged node selects the memory with a frame of its own: memory 1 is
  // blank-checked as itself.
  ASSERT_EQ(ispSelectMemory(1), 1);
  link->memory[1][0x20] = 0x00;
  EXPECT_EQ(ispBlankCheckDevice(), 0);
  EXPECT_EQ(ispGetLastError(), ovisp::kBlankCheckFail);
  EXPECT_STREQ(ispGetLastResult(), "000020");
}

// ---- USB DFU ----------------------------------------------------------------

// A USB DFU bootloader: every command a DNLOAD, its outcome told by
// GETSTATUS (status, the wait it wants before the next GETSTATUS, state),
// data and blank-check offsets by UPLOAD.  `statusFor` makes it answer a kind
// of command with an error status; `busyPolls` GETSTATUS replies of each
// command say busy and ask for `pollMs`.  Its program and read commands name
// the flash (memory 0) or the EEPROM (memory 1) by a code of their own; those
// of the extended command set name none and work on the memory unit chosen
// last by a select command (06 03, unit, page), as does its erase (01 80).
class DfuTarget : public ovisp_test::RecordingLinkBase, public Target {
 public:
  // Kinds of command: erase, program, read, blank check, special-byte read,
  // special-byte write, security level, memory unit selection.
  enum Kind { kErase, kProgram, kRead, kBlank, kSpecialRead, kSpecialWrite, kSecurity, kSelect, kNone };

  bool openUsb(std::uint32_t) override { return true; }
  bool close() override { return true; }
  bool writeUsb(const std::string& setup, const std::string& payload, int) override {
    if (setup.rfind("2101", 0) != 0) return true;
    ++downloads;
    download(pairs(payload));
    busyLeft_ = busyPolls;
    return true;
  }
  int readUsb(std::uint8_t* buffer, int length, const std::string& setup, int) override {
    if (setup.rfind("A103", 0) == 0) {
      if (length < 6 || mute_) return -1;
      polls.push_back(clock->now);
      const bool busy = busyLeft_ > 0;
      if (busy) --busyLeft_;
      const Bytes reply = {busy ? std::uint8_t{0} : status_, static_cast<std::uint8_t>(pollMs),
                           static_cast<std::uint8_t>(pollMs >> 8), static_cast<std::uint8_t>(pollMs >> 16),
                           static_cast<std::uint8_t>(busy ? 4 : 2), 0};
      std::copy(reply.begin(), reply.end(), buffer);
      return 6;
    }
    if (setup.rfind("A102", 0) != 0 || !upload_) return -1;
    const int n = std::min(length, static_cast<int>(upload_->size()));
    std::copy(upload_->begin(), upload_->begin() + n, buffer);
    upload_.reset();
    return n;
  }

  std::size_t received() const override { return static_cast<std::size_t>(downloads); }
  std::uint8_t& flash(unsigned address) override { return memory[address % memory.size()]; }
  Bytes& memoryBytes(int m) override { return unit(m); }
  // errWRITE, as a target answers a write it does not take.
  void refuseBootStatus(bool on) override {
    if (on) {
      statusFor[kSpecialWrite] = 3;
    } else {
      statusFor.erase(kSpecialWrite);
    }
  }

  platform::FakeClock* clock = nullptr;
  Bytes memory = Bytes(32768, 0xFF);
  Bytes eeprom = Bytes(1024, 0xFF);
  // The extended set's other units (the special bytes' 3 to 6, the boot
  // memory 7).
  std::map<int, Bytes> units;
  std::map<Kind, std::uint8_t> statusFor;
  int busyPolls = 0;
  std::uint32_t pollMs = 0;
  std::vector<std::uint32_t> polls;
  int downloads = 0;

 private:
  static Kind kindOf(const Bytes& p) {
    if (p.empty()) return kNone;
    if (p[0] == 0x06 && p.size() == 4 && p[1] == 0x03) return kSelect;
    if (p[0] == 0x01) return p.size() == 4 && p[1] == 0x80 ? kErase : kProgram;
    if (p[0] == 0x03) return p.size() > 1 && (p[1] == 0x01 || p[1] == 0x80) ? kBlank : kRead;
    if (p[0] == 0x05) return kSpecialRead;
    if (p[0] == 0x04 && p.size() > 1 && p[1] == 0x00) return kErase;
    if (p[0] == 0x04 && p.size() > 2 && p[1] == 0x01 && p[2] == 0x05) return kSecurity;
    if (p[0] == 0x04 && p.size() > 1 && p[1] == 0x03) return kNone;
    return kSpecialWrite;
  }
  void download(const Bytes& p) {
    upload_.reset();
    status_ = 0;
    mute_ = false;
    const Kind kind = kindOf(p);
    if (kind == kSelect) {
      const Take take = takeSelection();
      mute_ = take == Take::Ignore;
      // errWRITE: the unit stays the one selected before.
      if (take != Take::Yes) {
        status_ = 3;
        return;
      }
    }
    if (const auto forced = statusFor.find(kind); forced != statusFor.end()) {
      status_ = forced->second;
      return;
    }
    const auto word = [&](std::size_t at) { return static_cast<unsigned>(p[at] << 8 | p[at + 1]); };
    // The memory a range command works on, or null (errADDRESS) when the
    // range lies beyond it.
    const auto ranged = [&](Bytes& m) -> Bytes* {
      if (p.size() < 6 || word(2) > word(4) || word(4) >= m.size()) {
        status_ = 8;
        return nullptr;
      }
      return &m;
    };
    Bytes& chosen = unit(selected_);
    switch (kind) {
      case kSelect: selected_ = p[2]; break;
      case kErase: {
        Bytes& m = p[0] == 0x01 ? chosen : memory;
        std::fill(m.begin(), m.end(), 0xFF);
        break;
      }
      case kProgram:
        if (Bytes* m = ranged(p[1] == 0x01 ? eeprom : chosen)) {
          for (unsigned a = word(2), i = 32 + word(2) % 32; a <= word(4) && i < p.size(); ++a, ++i) (*m)[a] = p[i];
        }
        break;
      case kRead:
        if (Bytes* m = ranged(p[1] == 0x02 ? eeprom : chosen)) {
          upload_ = Bytes(m->begin() + word(2), m->begin() + word(4) + 1);
        }
        break;
      case kBlank:
        if (Bytes* m = ranged(p[1] == 0x80 ? chosen : memory)) {
          for (unsigned a = word(2); a <= word(4); ++a) {
            if ((*m)[a] != 0xFF) {
              status_ = 5;
              upload_ = Bytes{static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
              break;
            }
          }
        }
        break;
      case kSpecialRead: upload_ = Bytes{0x12}; break;
      default: break;
    }
  }

  Bytes& unit(int m) {
    if (m == 0) return memory;
    if (m == 1) return eeprom;
    Bytes& u = units[m];
    if (u.empty()) u.assign(1024, 0xFF);
    return u;
  }

  std::uint8_t status_ = 0;
  // No status comes for the last command.
  bool mute_ = false;
  int busyLeft_ = 0;
  std::optional<Bytes> upload_;
  int selected_ = 0;
};

class DfuTargets : public ovisp_test::RecordingLinkTest<DfuTarget> {
 protected:
  void fresh() {
    TearDown();
    SetUp();
  }
  void ready(int device = 3) {
    link->clock = &clock;
    ASSERT_EQ(ispSelectDevice(device), 1);
    ASSERT_EQ(ispSelectCommHardware(2), 1) << ispGetLastError();
    ASSERT_EQ(ispOpenUsbPort(), 1) << ispGetLastError();
  }
};

TEST_F(DfuTargets, EveryErrorStatusFailsEveryCommand) {
  using K = DfuTarget::Kind;
  struct Command {
    const char* what;
    K kind;
    std::function<unsigned char()> op;
    int error;  // for a status other than errFILE, errWRITE and errCHECK_ERASED
  };
  const Command commands[] = {
      {"erase", K::kErase, [] { return ispEraseDevice(); }, ovisp::kCannotWriteUsb},
      {"erase block", K::kErase, [] { return ispEraseBlock(1); }, ovisp::kCannotWriteUsb},
      {"program", K::kProgram, [] { return ispProgramAddrRange(0, 0xFF); }, ovisp::kCannotWriteUsb},
      {"special-byte write", K::kSpecialWrite, [] { return ispWriteSpecialByte(4, 0xFF); }, ovisp::kCannotWriteUsb},
      {"security level", K::kSecurity, [] { return ispSetSecurityLev1(); }, ovisp::kCannotWriteUsb},
      {"special-byte read", K::kSpecialRead, [] { return ispReadSpecialByte(0); }, ovisp::kCannotReadUsb},
      {"verify", K::kRead, [] { return ispVerifyAddrRange(0, 0xFF); }, ovisp::kCannotReadUsb},
      {"read", K::kRead, [] { return ispReadAddrRange(0, 0xFF, ""); }, ovisp::kCannotReadUsb},
      {"blank check", K::kBlank, [] { return ispBlankCheckDevice(); }, ovisp::kCannotWriteUsb},
  };
  for (const Command& c : commands) {
    for (std::uint8_t status = 1; status <= 15; ++status) {
      SCOPED_TRACE(std::string(c.what) + ", status " + std::to_string(status));
      fresh();
      ready();
      link->statusFor[c.kind] = status;
      EXPECT_EQ(c.op(), 0);
      int error = c.error;
      if (status == 2 || status == 3) error = ovisp::kSoftwareSecurity;
      if (status == 5 && c.kind == K::kBlank) error = ovisp::kBlankCheckFail;
      EXPECT_EQ(ispGetLastError(), error);
      if (error != ovisp::kBlankCheckFail) {
        EXPECT_EQ(ispGetLastResult(), hex(status, 2));
      }
    }
  }
}

TEST_F(DfuTargets, BlankCheckAnswersBlankOnlyForABlankMemory) {
  ready();
  EXPECT_EQ(ispBlankCheckDevice(), 1) << ispGetLastError();
  link->memory[0x4321] = 0;
  EXPECT_EQ(ispBlankCheckDevice(), 0);
  EXPECT_EQ(ispGetLastError(), ovisp::kBlankCheckFail);
  EXPECT_STREQ(ispGetLastResult(), "4321");
  // Its command names no memory: it would answer for the flash.
  for (int memory : {1, 7}) {
    link->downloads = 0;
    ASSERT_EQ(ispSelectMemory(memory), 1);
    EXPECT_EQ(ispBlankCheckDevice(), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kBadMemory);
    EXPECT_EQ(link->downloads, 0);
  }
}

TEST_F(DfuTargets, StatusPollsWaitWhatTheTargetAsksWithinTheTimeOut) {
  struct Case {
    const char* what;
    int busy;
    std::uint32_t pollMs;
    std::function<unsigned char()> op;
    unsigned char answer;
    std::vector<std::uint32_t> pollsAt;  // from the first
  };
  const Case cases[] = {
      {"erase asking 300 ms", 3, 300, [] { return ispEraseDevice(); }, 1, {0, 300, 600, 900}},
      {"blank check asking 1200 ms", 2, 1200, [] { return ispBlankCheckDevice(); }, 1, {0, 1200, 2400}},
      {"program asking 5 ms", 2, 5, [] { return ispProgramAddrRange(0, 0); }, 1, {0, 10, 20}},
      // More than the 10 s of an erase: the wait ends with the time-out.
      {"erase asking 4 s", 5, 4000, [] { return ispEraseDevice(); }, 0, {0, 4000, 8000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ready();
    link->busyPolls = c.busy;
    link->pollMs = c.pollMs;
    link->polls.clear();
    const std::uint32_t started = clock.now;
    EXPECT_EQ(c.op(), c.answer) << ispGetLastError();
    ASSERT_GE(link->polls.size(), c.pollsAt.size());
    std::vector<std::uint32_t> at;
    for (std::size_t i = 0; i < c.pollsAt.size(); ++i) at.push_back(link->polls[i] - link->polls[0]);
    EXPECT_EQ(at, c.pollsAt);
    if (c.answer == 0) {
      EXPECT_EQ(ispGetLastError(), ovisp::kTimeout);
      EXPECT_EQ(clock.now - started, 10000u);
    }
  }
}

TEST_F(DfuTargets, CrcProgrammingCountsToAHundredPercentAtMost) {
  for (const auto& [start, end] : {std::pair{0u, 0u}, std::pair{0u, 16383u}, std::pair{0x100u, 0x1FFu}}) {
    SCOPED_TRACE(hex(start, 4) + "-" + hex(end, 4));
    fresh();
    ready(13);
    ispResetTaskCompletionPercent();
    ASSERT_EQ(ispProgramAddrRange(start, end), 1) << ispGetLastError();
    EXPECT_LE(ispGetTaskCompletionPercent(), 100);
    EXPECT_GE(ispGetTaskCompletionPercent(), 90);
  }
}

// ---- Every link ---------------------------------------------------------------

template <class Double>
std::pair<std::unique_ptr<ovisp::CommDriver>, Target*> linked(std::unique_ptr<Double> target) {
  Target* view = target.get();
  return {std::move(target), view};
}

// A fresh double: the RS-232 and CAN ones in the paged form of device 24,
// the USB DFU one timed by `clock`.
template <class Double>
std::pair<std::unique_ptr<ovisp::CommDriver>, Target*> freshDouble(platform::FakeClock& clock) {
  auto target = std::make_unique<Double>();
  if constexpr (std::is_same_v<Double, DfuTarget>) {
    target->clock = &clock;
  } else {
    target->paged = true;
  }
  return linked(std::move(target));
}

// A HEX file in `folder` of the pattern over offsets low to high, made by
// srec_cat rather than by the library's writer; empty when it failed.
std::string patternHexFile(const std::string& folder, unsigned low, unsigned high) {
  std::string image;
  for (unsigned a = low; a <= high; ++a) image += static_cast<char>(pattern(a));
  const std::string name = folder + "/" + hex(low, 4) + "-" + hex(high, 4);
  std::ofstream(name + ".bin", std::ios::binary) << image;
  const int status = testsupport::run_command("srec_cat " + name + ".bin -Binary -offset " + std::to_string(low) +
                                              " -o " + name + ".hex -Intel");
  return status == 0 ? name + ".hex" : "";
}

TEST(EveryLink, NoSuccessForWorkThatWasNotDone) {
  struct Row {
    const char* what;
    int device;
    int hardware;
    std::function<std::pair<std::unique_ptr<ovisp::CommDriver>, Target*>(platform::FakeClock&)> make;
    std::function<unsigned char()> open;
    unsigned low, high;        // the HEX file's data, across 64 KB where the flash has pages
    int smallerMemory;         // one the data does not fit
    int refused;               // the error of a refused boot-status write
    const char* firstWritten;  // what a blank check of the programmed flash names
    unsigned changed;          // a programmed byte above 64 KB where there are pages...
    const char* changedText;   // ...as a blank check from it and a verify name it
  };
  const Row rows[] = {
      {"RS-232, device 24", 24, 1, freshDouble<Rs232Target>,
       [] { return static_cast<unsigned char>(1); }, 0xFFF3, 0x1002B, 1, ovisp::kWriteProtected, "00FFF3", 0x10010,
       "010010"},
      {"CAN, device 24", 24, 4, freshDouble<CanTarget>,
       [] { return ispSelectCanNode(0x2A); }, 0xFFF3, 0x1002B, 1, ovisp::kSoftwareSecurity, "00FFF3", 0x10010,
       "010010"},
      {"USB DFU, device 3", 3, 2, freshDouble<DfuTarget>,
       [] { return ispOpenUsbPort(); }, 0x1FF3, 0x202B, 1, ovisp::kSoftwareSecurity, "1FF3", 0x2010, "2010"},
  };
  testsupport::TempRoot root;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    platform::FakeClock clock;
    auto [link, target] = row.make(clock);
    ovisp::session().reset();
    ovisp::session().setCommDriver(std::move(link));
    platform::set_clock(&clock);
    ASSERT_EQ(ispInit(), 1);
    ASSERT_EQ(ispSelectDevice(row.device), 1);
    ASSERT_EQ(ispSelectCommHardware(row.hardware), 1) << ispGetLastError();
    ASSERT_EQ(row.open(), 1) << ispGetLastError();
    const std::string file = patternHexFile(root.path(), row.low, row.high);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(ispParseHexFile(file.c_str()), 1) << ispGetLastError();

    // Data loaded for the flash does not fit a smaller memory selected
    // afterwards: nothing of it can be programmed or compared there.
    ASSERT_EQ(ispSelectMemory(row.smallerMemory), 1) << ispGetLastError();
    std::size_t sent = target->received();
    EXPECT_EQ(ispProgramDevice(), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kAddressOutOfRange);
    EXPECT_EQ(ispVerifyDevice(), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kAddressOutOfRange);
    EXPECT_EQ(target->received(), sent);
    ASSERT_EQ(ispSelectMemory(0), 1) << ispGetLastError();

    // A boot status byte refused after the first page fails the program;
    // what follows works on the flash again, each step with its own
    // traffic, and the target ends up holding every byte of the file.
    target->refuseBootStatus(true);
    EXPECT_EQ(ispProgramDevice(), 0);
    EXPECT_EQ(ispGetLastError(), row.refused);
    target->refuseBootStatus(false);
    sent = target->received();
    EXPECT_EQ(ispProgramDevice(), 1) << ispGetLastError();
    EXPECT_GT(target->received(), sent);
    unsigned wrong = 0;
    for (unsigned a = row.low; a <= row.high; ++a) wrong += target->flash(a) != pattern(a) ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
    sent = target->received();
    EXPECT_EQ(ispVerifyDevice(), 1) << ispGetLastError();
    EXPECT_GT(target->received(), sent);
    sent = target->received();
    EXPECT_EQ(ispBlankCheckDevice(), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kBlankCheckFail);
    EXPECT_STREQ(ispGetLastResult(), row.firstWritten);
    EXPECT_GT(target->received(), sent);

    // Above 64 KB a failure names its page too.
    EXPECT_EQ(ispBlankCheckAddrRange(row.changed, row.high), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kBlankCheckFail);
    EXPECT_STREQ(ispGetLastResult(), row.changedText);
    target->flash(row.changed) ^= 0xFF;
    EXPECT_EQ(ispVerifyDevice(), 0);
    EXPECT_EQ(ispGetLastError(), ovisp::kVerifyFail);
    EXPECT_STREQ(ispGetLastResult(), row.changedText);

    ovisp::session().reset();
    platform::set_clock(nullptr);
  }
}

// Targets that choose their memories by a command of their own, so that a
// memory selection is a step the target may refuse: the RS-232 and CAN
// forms of device 24 and the extended USB DFU commands of device 3.
struct SelectingLink {
  const char* what;
  int device;
  int hardware;
  std::pair<std::unique_ptr<ovisp::CommDriver>, Target*> (*make)(platform::FakeClock&);
  unsigned char (*open)();
  std::array<unsigned, 2> sizes;  // of memories 0 and 1
  int refused;                    // the error of a selection refused, not left unanswered
};

const SelectingLink kSelectingLinks[] = {
    {"RS-232, device 24", 24, 1, freshDouble<Rs232Target>, [] { return ispOpenRs232Port("COM1", 38400); },
     {0x20000, 0x1000}, ovisp::kChecksumError},
    {"CAN, device 24", 24, 4, freshDouble<CanTarget>,
     [] { return static_cast<unsigned char>(ispOpenCanPort(500000, 1, 2, 3, 4, 5) & ispSelectCanNode(0x2A)); },
     {0x20000, 0x1000}, ovisp::kCannotExecuteCommand},
    {"USB DFU of the extended commands, device 3", 3, 9, freshDouble<DfuTarget>, [] { return ispOpenUsbPort(); },
     {0x8000, 0x400}, ovisp::kSoftwareSecurity},
};

// The library of this process on a fresh double of the link, with the
// device and hardware selected and the port open.
struct OnLink {
  explicit OnLink(const SelectingLink& link) {
    auto [owner, made] = link.make(clock);
    target = made;
    ovisp::session().reset();
    ovisp::session().setCommDriver(std::move(owner));
    platform::set_clock(&clock);
    ready = ispInit() == 1 && ispSelectDevice(link.device) == 1 && ispSelectCommHardware(link.hardware) == 1 &&
            link.open() == 1;
  }
  ~OnLink() {
    ovisp::session().reset();
    platform::set_clock(nullptr);
  }
  OnLink(const OnLink&) = delete;
  OnLink& operator=(const OnLink&) = delete;

  platform::FakeClock clock;
  Target* target = nullptr;
  bool ready = false;
};

TEST(EveryLink, ARefusedStepLeavesTheLibraryAsItWas) {
  // The caller has memory 0 selected and a file loaded for it; the target's
  // memory 0 holds a byte at 0456, its memory 1 is blank.  Whatever was
  // refused, the memory and its size, the loaded range and its memory, the
  // device and the link are the caller's as before: the blank check answers
  // for memory 0, and the loaded data is programmed and verified there.
  testsupport::TempRoot root;
  const std::string file = patternHexFile(root.path(), 0x10, 0x12F);
  const std::string beyond = patternHexFile(root.path(), 0x1100, 0x111F);  // past either memory 1
  const std::string damaged = root.path() + "/damaged.hex";
  std::ofstream(damaged) << ":0100000011EE\n:01000100\n:00000001FF\n";
  ASSERT_FALSE(file.empty() || beyond.empty());
  // A file refused while memory 1 is selected, memory 0 selected again.
  const auto inMemory1 = [](const std::string& path) {
    EXPECT_EQ(ispSelectMemory(1), 1);
    const unsigned char answer = ispParseHexFile(path.c_str());
    EXPECT_EQ(ispSelectMemory(0), 1);
    return answer;
  };
  struct Row {
    const char* what;
    int refusedSelection;  // counted from the call's first; -1 none
    bool silent;
    std::function<unsigned char(const SelectingLink&)> call;
    int error;  // 0: the link's own refusal
  };
  const Row rows[] = {
      {"a memory selection refused", 0, false, [](auto&) { return ispSelectMemory(1); }, 0},
      {"a memory selection unanswered", 0, true, [](auto&) { return ispSelectMemory(1); }, ovisp::kTimeout},
      {"a special byte's memory refused", 0, false, [](auto&) { return ispReadSpecialByte(8); }, 0},
      {"the way back from a special-byte read refused", 1, false, [](auto&) { return ispReadSpecialByte(8); }, 0},
      {"the way back from a special-byte write refused", 1, false,
       [](auto&) { return ispWriteSpecialByte(5, 0x5A); }, 0},
      // The page, the boot status byte's memory, then the way back.
      {"the way back from the boot status byte refused", 2, false,
       [](auto&) { return ispProgramAddrRange(0x10, 0x1F); }, 0},
      {"a damaged HEX file", -1, false, [&](auto&) { return inMemory1(damaged); }, ovisp::kHexSyntax},
      {"a HEX file past the memory", -1, false, [&](auto&) { return inMemory1(beyond); }, ovisp::kAddressOutOfRange},
      {"a serial number past the memory it is for", -1, false,
       [](const SelectingLink& l) { return ispSerialize(1, l.sizes[1] - 4, 12345678, 10, "ASCII"); },
       ovisp::kAddressOutOfRange},
      // Three digits, four bytes: the last one past the memory.
      {"a serial number of an odd count of hex digits, one byte past the memory", -1, false,
       [](const SelectingLink& l) { return ispSerialize(1, l.sizes[1] - 3, 0x100, 16, "ASCII"); },
       ovisp::kAddressOutOfRange},
      {"a serial number for a memory the device lacks", -1, false,
       [](auto&) { return ispSerialize(2, 0, 0x100, 16, "ASCII"); }, ovisp::kBadMemory},
      {"a serial number's memory refused", 0, false, [](auto&) { return ispSerialize(1, 0x10, 0x100, 16, "ASCII"); },
       0},
      {"a serial number's programming refused", 1, false,
       [](auto&) { return ispSerialize(1, 0x10, 0x100, 16, "ASCII"); }, 0},
      {"a device number without a device", -1, false, [](auto&) { return ispSelectDevice(25); }, ovisp::kNoSuchDevice},
      {"link hardware the device has no protocol for", -1, false,
       [](const SelectingLink& l) { return ispSelectCommHardware(l.device == 24 ? 2 : 4); }, ovisp::kBadDeviceHardware},
      {"a hardware code out of range", -1, false, [](auto&) { return ispSelectCommHardware(12); },
       ovisp::kNoSuchHardware},
  };
  for (const SelectingLink& link : kSelectingLinks) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(link.what) + ": " + row.what);
      OnLink on(link);
      ASSERT_TRUE(on.ready) << ispGetLastError();
      on.target->memoryBytes(0)[0x456] = 0x00;
      ASSERT_EQ(ispParseHexFile(file.c_str()), 1) << ispGetLastError();
      if (row.refusedSelection >= 0) on.target->refuseSelection(row.refusedSelection, row.silent);

      EXPECT_EQ(row.call(link), 0);
      EXPECT_EQ(ispGetLastError(), row.error == 0 ? link.refused : row.error);
      ispGetMemorySize();
      EXPECT_EQ(ispGetLastResult(), std::to_string(link.sizes[0]));
      ispGetBufferAddrLo();
      EXPECT_STREQ(ispGetLastResult(), "0010");
      ispGetBufferAddrHi();
      EXPECT_STREQ(ispGetLastResult(), "00012F");
      EXPECT_EQ(ispBlankCheckDevice(), 0);
      EXPECT_EQ(ispGetLastError(), ovisp::kBlankCheckFail);
      EXPECT_EQ(ispProgramDevice(), 1) << ispGetLastError();
      EXPECT_EQ(ispVerifyDevice(), 1) << ispGetLastError();
      unsigned wrong = 0;
      for (unsigned a = 0x10; a <= 0x12F; ++a) wrong += on.target->memoryBytes(0)[a] != pattern(a) ? 1 : 0;
      EXPECT_EQ(wrong, 0u);
      const Bytes& eeprom = on.target->memoryBytes(1);
      EXPECT_EQ(std::count(eeprom.begin(), eeprom.begin() + link.sizes[1], 0xFF), link.sizes[1]);
      // Nor is a serial number that failed left in memory 1's buffer.
      ASSERT_EQ(ispSelectMemory(1), 1) << ispGetLastError();
      std::string held;
      for (unsigned a = 0x10; a <= 0x13; ++a) {
        ispReadSingleByteFromBuffer(a);
        held += ispGetLastResult();
      }
      EXPECT_EQ(held, "FFFFFFFF");
    }
  }
}

// The bytes of a serial number in its form: its digits (base 16 in pairs,
// so that an odd count gets a leading 0), one digit a byte as 3 and the
// digit ("ASCII", A as 3A), two digits a byte ("NUMBER") or the digit bytes
// of 16 bits (any other form).
Bytes serialBytes(std::uint64_t value, int base, const std::string& form) {
  char text[24];
  std::snprintf(text, sizeof text, base == 16 ? "%llX" : "%llu", static_cast<unsigned long long>(value));
  std::string digits = text;
  if (digits.size() % 2 == 1 && (base == 16 || form == "NUMBER")) digits.insert(0, "0");
  if (form == "NUMBER") return pairs(digits);
  Bytes out;
  for (char d : digits) {
    out.push_back(static_cast<std::uint8_t>(0x30 + std::stoi(std::string(1, d), nullptr, 16)));
    if (form != "ASCII") out.push_back(0);
  }
  return out;
}

// What the library holds for its caller by the rules of the exported
// functions (the memory selected, the buffers of memories 0 and 1, the
// loaded range and the memory it was loaded for) and what the target's
// memories 0 and 1 held before the call.
struct LibraryModel {
  struct Outcome {
    unsigned char answer = 1;
    int error = 0;
  };

  unsigned size() const { return sizes[selected]; }
  Bytes& buffer() { return buffers[selected]; }
  bool fits(unsigned start, unsigned end) const { return start <= end && end < size(); }
  Outcome inRange(unsigned start, unsigned end) const {
    return fits(start, end) ? Outcome{} : Outcome{0, ovisp::kAddressOutOfRange};
  }
  // Program and verify of the loaded range, or why they refuse it.
  Outcome loadedRange() const {
    if (loaded[1] >= size()) return {0, ovisp::kAddressOutOfRange};
    return static_cast<int>(loaded[2]) == selected ? Outcome{} : Outcome{0, ovisp::kBadMemory};
  }
  Outcome compare(unsigned start, unsigned end, const Bytes& with, int error) const {
    const Bytes& now = target->memoryBytes(selected);
    return std::equal(now.begin() + start, now.begin() + end + 1, with.begin() + start) ? Outcome{} : Outcome{0, error};
  }
  void program(unsigned start, unsigned end) {
    for (unsigned a = start; a <= end; ++a) programmed[a] = buffer()[a];
  }
  // The memory a program of this call goes to.
  int programmedMemory() const { return programmedIn >= 0 ? programmedIn : selected; }
  // The target's memories as before the call but for what a program put
  // there (`partly`: one cut short may have put only some of it).
  std::string targetDiffers(bool partly) const {
    for (int m : {0, 1}) {
      Bytes expected = before[m];
      if (m == programmedMemory()) {
        for (const auto& [a, value] : programmed) expected[a] = value;
      }
      const Bytes& now = target->memoryBytes(m);
      if (std::equal(expected.begin(), expected.end(), now.begin())) continue;
      for (unsigned a = 0; a < sizes[m]; ++a) {
        if (now[a] == expected[a] || (partly && m == programmedMemory() && now[a] == before[m][a])) continue;
        return "memory " + std::to_string(m) + " at " + hex(a, 5) + " holds " + hex(now[a], 2);
      }
    }
    return {};
  }

  Target* target;
  std::array<unsigned, 2> sizes;
  std::array<Bytes, 2> buffers;
  int selected = 0;
  std::array<unsigned, 3> loaded;  // low, high, memory
  std::array<Bytes, 2> before;
  std::map<unsigned, std::uint8_t> programmed;
  int programmedIn = -1;  // when not the memory selected
};

TEST(EveryLink, RandomCallsAgreeWithAModelOfTheLibraryAndTheTargetsMemories) {
  // Calls in any order, a memory selection refused or unanswered now and
  // then; seeded, so that a failure comes back the same way.
  constexpr int kSequences = 20;
  constexpr int kCalls = 50;
  const char* const names[] = {"ispSelectMemory",       "ispParseHexFile",  "ispWriteSingleByteToBuffer",
                               "ispFillBufferAddrRange", "ispProgramAddrRange", "ispProgramDevice",
                               "ispVerifyAddrRange",     "ispVerifyDevice",  "ispBlankCheckAddrRange",
                               "ispBlankCheckDevice",    "ispReadAddrRange", "ispReadSpecialByte",
                               "ispWriteSpecialByte",    "ispSerialize"};
  testsupport::TempRoot root;
  std::mt19937 random(71);
  const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const Bytes blank(0x20000, 0xFF);
  for (const SelectingLink& link : kSelectingLinks) {
    SCOPED_TRACE(link.what);
    const unsigned s0 = link.sizes[0], s1 = link.sizes[1];
    // Inside both memories, ending on memory 1's last byte, past it, at the
    // top of memory 0 (across its 64 KB pages where it has them), damaged.
    std::vector<std::array<unsigned, 2>> spans = {
        {0x20, 0x9F}, {s1 - 0x40, s1 - 1}, {s1 - 0x10, s1 + 0x0F}, {s0 > 0x10000 ? 0xFFC0u : s0 - 0x100, s0 > 0x10000 ? 0x1003Fu : s0 - 1}};
    std::vector<std::string> files;
    for (const auto& [low, high] : spans) files.push_back(patternHexFile(root.path(), low, high));
    files.push_back(root.path() + "/damaged.hex");
    std::ofstream(files.back()) << ":0100000011EE\n:00000001\n";

    for (int sequence = 0; sequence < kSequences; ++sequence) {
      OnLink on(link);
      ASSERT_TRUE(on.ready) << ispGetLastError();
      ASSERT_EQ(ispParseHexFile(files[0].c_str()), 1);
      LibraryModel model{on.target, link.sizes, {Bytes(s0, 0xFF), Bytes(s1, 0xFF)}, 0, {0x20, 0x9F, 0}, {}, {}};
      for (unsigned a = 0x20; a <= 0x9F; ++a) model.buffers[0][a] = pattern(a);
      std::string log;
      bool silent = false;
      for (int call = 0; call < kCalls; ++call) {
        if (below(8) == 0) {
          const unsigned after = below(3);
          silent = below(2) == 0;
          on.target->refuseSelection(static_cast<int>(after), silent);
          log += "  the selection " + std::to_string(after) + " from now " + (silent ? "unanswered\n" : "refused\n");
        }
        // A range near the start, the end of memory 1 or of the memory, or
        // across 64 KB; now and then past the memory or backwards.
        const unsigned bases[] = {0, s1 - 0x100, model.size() - 0x100, s0 > 0x10000 ? 0xFF80u : 0x100u};
        const unsigned start = bases[below(4)] + below(0x100);
        const unsigned end = below(10) == 0 ? start - 1 - below(4) : start + below(0x180) + (below(10) == 0 ? 0x100 : 0);
        const unsigned value = below(4) == 0 ? 0xFF : below(256);
        const unsigned kind = below(std::size(names));
        const int refusedBefore = on.target->selectionsRefused();
        for (int m : {0, 1}) model.before[m].assign(on.target->memoryBytes(m).begin(), on.target->memoryBytes(m).begin() + link.sizes[m]);
        model.programmed.clear();
        model.programmedIn = -1;

        unsigned char answer = 0;
        LibraryModel::Outcome expected;
        // What the call changes of the library's when it answers as expected.
        std::function<void()> change = [] {};
        const unsigned memory = start % 3;
        const std::size_t f = start % files.size();
        switch (kind) {
          case 0:
            answer = ispSelectMemory(static_cast<int>(memory));
            expected = memory < 2 ? LibraryModel::Outcome{} : LibraryModel::Outcome{0, ovisp::kBadMemory};
            change = [&] { model.selected = static_cast<int>(memory); };
            break;
          case 1:
            answer = ispParseHexFile(files[f].c_str());
            expected = f == spans.size() ? LibraryModel::Outcome{0, ovisp::kHexSyntax} : model.inRange(spans[f][0], spans[f][1]);
            change = [&] {
              for (unsigned a = spans[f][0]; a <= spans[f][1]; ++a) model.buffer()[a] = pattern(a);
              model.loaded = {spans[f][0], spans[f][1], static_cast<unsigned>(model.selected)};
            };
            break;
          case 2:
            answer = ispWriteSingleByteToBuffer(start, hex(value, 2).c_str());
            expected = model.inRange(start, start);
            change = [&] { model.buffer()[start] = static_cast<std::uint8_t>(value); };
            break;
          case 3:
            answer = ispFillBufferAddrRange(start, end, hex(value, 2).c_str());
            expected = model.inRange(start, end);
            change = [&] { std::fill(model.buffer().begin() + start, model.buffer().begin() + end + 1, value); };
            break;
          case 4:
            answer = ispProgramAddrRange(start, end);
            expected = model.inRange(start, end);
            if (expected.answer == 1) model.program(start, end);
            break;
          case 5:
            answer = ispProgramDevice();
            expected = model.loadedRange();
            if (expected.answer == 1) model.program(model.loaded[0], model.loaded[1]);
            break;
          case 6:
            answer = ispVerifyAddrRange(start, end);
            expected = model.fits(start, end) ? model.compare(start, end, model.buffer(), ovisp::kVerifyFail) : model.inRange(start, end);
            break;
          case 7:
            answer = ispVerifyDevice();
            expected = model.loadedRange();
            if (expected.answer == 1) expected = model.compare(model.loaded[0], model.loaded[1], model.buffer(), ovisp::kVerifyFail);
            break;
          case 8:
            answer = ispBlankCheckAddrRange(start, end);
            expected = model.fits(start, end) ? model.compare(start, end, blank, ovisp::kBlankCheckFail) : model.inRange(start, end);
            break;
          case 9:
            answer = ispBlankCheckDevice();
            expected = model.compare(0, model.size() - 1, blank, ovisp::kBlankCheckFail);
            break;
          case 10:
            answer = ispReadAddrRange(start, end, "");
            expected = model.inRange(start, end);
            change = [&] {
              const Bytes& now = on.target->memoryBytes(model.selected);
              std::copy(now.begin() + start, now.begin() + end + 1, model.buffer().begin() + start);
            };
            break;
          case 11: answer = ispReadSpecialByte(std::array{0, 1, 3, 8, 9}[value % 5]); break;
          case 12: answer = ispWriteSpecialByte(std::array{1, 3, 5}[value % 3], 0x5A); break;
          default: {
            // Into memory 0, 1 or one the device lacks; odd and even counts
            // of digits, up to the largest number.
            const std::uint64_t serial = std::array<std::uint64_t, 4>{
                0x100, 0xABCDE, value, (static_cast<std::uint64_t>(random()) << 32 | random()) >> 1}[below(4)];
            const int base = below(2) == 0 ? 10 : 16;
            const char* form = std::array{"NUMBER", "ASCII", "unicode"}[below(3)];
            answer = ispSerialize(static_cast<int>(memory), start, static_cast<std::int64_t>(serial),
                                  static_cast<unsigned char>(base), form);
            const Bytes bytes = serialBytes(serial, base, form);
            log += std::string("  ") + std::to_string(serial) + " base " + std::to_string(base) + " " + form + "\n";
            if (memory == 2) {
              expected = {0, ovisp::kBadMemory};
            } else if (start + bytes.size() > link.sizes[memory]) {
              expected = {0, ovisp::kAddressOutOfRange};
            } else {
              model.programmedIn = static_cast<int>(memory);
              for (std::size_t i = 0; i < bytes.size(); ++i) model.programmed[start + i] = bytes[i];
              change = [&, bytes] {
                model.selected = static_cast<int>(memory);
                std::copy(bytes.begin(), bytes.end(), model.buffer().begin() + start);
              };
            }
            break;
          }
        }
        const bool refused = on.target->selectionsRefused() != refusedBefore;
        log += std::string(names[kind]) + " " + hex(start, 5) + " " + hex(end, 5) + " " + hex(value, 2) + " -> " +
               std::to_string(answer) + " (" + std::to_string(ispGetLastError()) + ")" + (refused ? ", refused" : "") + "\n";
        std::string wrong;
        if (refused) {
          // A refused step fails the call and changes nothing of the
          // library's; what went out before it took effect on the target.
          if (answer != 0 || ispGetLastError() != (silent ? ovisp::kTimeout : link.refused)) wrong = "no failure";
          // A read cut short keeps what it read.
          for (unsigned a = start; kind == 10 && expected.answer == 1 && a <= end && wrong.empty(); ++a) {
            ispReadSingleByteFromBuffer(a);
            const auto held = static_cast<std::uint8_t>(std::stoul(ispGetLastResult(), nullptr, 16));
            if (held != model.buffer()[a] && held != on.target->memoryBytes(model.selected)[a]) wrong = "buffer at " + hex(a, 5);
            model.buffer()[a] = held;
          }
        } else if (answer != expected.answer || (answer == 0 && ispGetLastError() != expected.error)) {
          wrong = "expected " + std::to_string(expected.answer) + " (" + std::to_string(expected.error) + ")";
        } else if (answer == 1) {
          change();
        }
        if (wrong.empty()) wrong = model.targetDiffers(refused);
        ispGetMemorySize();
        if (wrong.empty() && ispGetLastResult() != std::to_string(model.size())) wrong = std::string("size ") + ispGetLastResult();
        ispGetBufferAddrLo();
        const std::string low = ispGetLastResult();
        ispGetBufferAddrHi();
        if (wrong.empty() && (low != hex(model.loaded[0], 4) || ispGetLastResult() != hex(model.loaded[1], 6))) {
          wrong = "loaded range " + low + "-" + ispGetLastResult();
        }
        if (!wrong.empty()) {
          ADD_FAILURE() << "sequence " << sequence << ": " << wrong << "\n" << log;
          break;
        }
      }
    }
  }
}

// ---- Through ovisp.so -----------------------------------------------------------

using ovisp_test::DoubleKind;
using Isp = ovisp_test::IspLibrary;

// The double's side of the double link's calls.
ovisp_test::DoubleLinkCalls callsOf(ovisp::CommDriver& target, DoubleKind kind) {
  using Link = ovisp::CommDriver;
  ovisp_test::DoubleLinkCalls calls{};
  calls.target = &target;
  calls.kind = kind;
  calls.openSerial = [](void* t, const char* port, int baud) {
    return static_cast<Link*>(t)->openSerial(port, baud, 0, 8, 2);
  };
  if (kind == DoubleKind::Can) {
    calls.open = [](void* t) { return static_cast<Link*>(t)->openCan(4, 0, 0, 0, 0, 0, 0); };
  } else {
    calls.open = [](void* t) { return static_cast<Link*>(t)->openUsb(0x2FFD); };
  }
  calls.writeText = [](void* t, const char* frame) { return static_cast<Link*>(t)->writeText(frame); };
  calls.readText = [](void* t, char* text, int capacity, int count, int endChar, int ms) {
    std::string got;
    const bool read = static_cast<Link*>(t)->readText(got, count, static_cast<std::int8_t>(endChar),
                                                      static_cast<std::uint16_t>(ms));
    const std::size_t n = std::min(got.size(), static_cast<std::size_t>(capacity - 1));
    std::copy_n(got.begin(), n, text);
    text[n] = '\0';
    return read;
  };
  calls.readCan = [](void* t, std::uint32_t* id, std::uint8_t* length, std::uint8_t* data, int ms) {
    return static_cast<Link*>(t)->readCan(*id, *length, data, ms);
  };
  calls.writeUsb = [](void* t, const char* setup, const char* payload, int ms) {
    return static_cast<Link*>(t)->writeUsb(setup, payload, ms);
  };
  calls.readUsb = [](void* t, std::uint8_t* buffer, int length, const char* setup, int ms) {
    return static_cast<Link*>(t)->readUsb(buffer, length, setup, ms);
  };
  calls.close = [](void* t) { return static_cast<Link*>(t)->close(); };
  return calls;
}

struct LinkSetup {
  const char* what;
  int device;
  int hardware;
  DoubleKind kind;
  unsigned eeprom;  // the size of the device's memory 1
};

// Devices with a flash (memory 0) and an EEPROM (memory 1) on each link.
const LinkSetup kMemorySetups[] = {
    {"RS-232, device 15", 15, 1, DoubleKind::Serial, 2048},
    {"CAN, device 15", 15, 4, DoubleKind::Can, 2048},
    {"USB DFU, device 3", 3, 2, DoubleKind::Usb, 1024},
    {"USB DFU of the extended commands, device 3", 3, 9, DoubleKind::Usb, 1024},
};

// ovisp.so loaded by path and bound by name, as boardflash loads it, from a
// folder of its own whose serial, CAN and USB link libraries all lead to the
// double link: every call the library makes to a port reaches the double
// plugged in.
class ThroughTheLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = std::string(VASLAB_BUILD_DIR) + "/bin";
    const std::string folder = root.path() + "/lib";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(testsupport::run_command("cp " + bin + "/ovisp.so " + folder + "/ovisp.so"), 0);
    for (const char* name : {"ovrs232", "ovusbdfu", "OvCanRM"}) {
      ASSERT_EQ(symlink((bin + "/double_link.so").c_str(), (folder + "/" + name + ".so").c_str()), 0);
    }
    links = dlopen((bin + "/double_link.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(links, nullptr) << dlerror();
    install = reinterpret_cast<ovisp_test::DoubleLinkInstall>(dlsym(links, "double_link_install"));
    ASSERT_NE(install, nullptr);
    isp = std::make_unique<Isp>(folder + "/ovisp.so");
    ASSERT_NE(isp->handle, nullptr) << dlerror();
    ASSERT_EQ(isp->init(), 1);
  }
  void TearDown() override {
    isp.reset();
    if (install != nullptr) install(nullptr);
    if (links != nullptr) dlclose(links);
  }
  // A fresh double of the set-up's link, its EEPROM holding data of its own;
  // the device and hardware selected and the port open.
  void plug(const LinkSetup& s) {
    std::unique_ptr<ovisp::CommDriver> owner;
    if (s.kind == DoubleKind::Serial) {
      std::tie(owner, target) = linked(std::make_unique<Rs232Target>());
    } else if (s.kind == DoubleKind::Can) {
      std::tie(owner, target) = linked(std::make_unique<CanTarget>());
    } else {
      auto dfu = std::make_unique<DfuTarget>();
      dfu->clock = &clock;
      std::tie(owner, target) = linked(std::move(dfu));
    }
    const ovisp_test::DoubleLinkCalls calls = callsOf(*owner, s.kind);
    install(&calls);
    plugged = std::move(owner);
    for (unsigned a = 0; a < s.eeprom; ++a) target->memoryBytes(1)[a] = static_cast<std::uint8_t>(0xA5 ^ a);
    ASSERT_EQ(isp->selectDevice(s.device), 1) << isp->lastError();
    ASSERT_EQ(isp->selectCommHardware(s.hardware), 1) << isp->lastError();
    if (s.kind == DoubleKind::Serial) {
      ASSERT_EQ(isp->openRs232Port("COM1", 38400), 1) << isp->lastError();
    } else if (s.kind == DoubleKind::Can) {
      ASSERT_EQ(isp->openCanPort(500000, 1, 2, 3, 4, 5), 1) << isp->lastError();
      ASSERT_EQ(isp->selectCanNode(0x2A), 1) << isp->lastError();
    } else {
      ASSERT_EQ(isp->openUsbPort(), 1) << isp->lastError();
    }
  }

  testsupport::TempRoot root;
  platform::FakeClock clock;
  std::unique_ptr<ovisp::CommDriver> plugged;
  Target* target = nullptr;
  void* links = nullptr;
  ovisp_test::DoubleLinkInstall install = nullptr;
  std::unique_ptr<Isp> isp;
};

TEST_F(ThroughTheLibrary, TheLoadedRangeIsProgrammedAndVerifiedOnlyInTheMemoryItWasLoadedFor) {
  struct Load {
    const char* what;
    int loadedFor;
    int selected;  // afterwards
    bool randomised;
    int error;
  };
  const Load loads[] = {
      {"a file for the flash, the EEPROM selected", 0, 1, false, ovisp::kBadMemory},
      {"a file for the EEPROM, the flash selected", 1, 0, false, ovisp::kBadMemory},
      {"the EEPROM randomised, the flash selected", 1, 0, true, ovisp::kBadMemory},
      // The whole flash does not even fit the EEPROM.
      {"the flash randomised, the EEPROM selected", 0, 1, true, ovisp::kAddressOutOfRange},
  };
  const std::string file = patternHexFile(root.path(), 0x0005, 0x0130);
  ASSERT_FALSE(file.empty());
  for (const LinkSetup& s : kMemorySetups) {
    for (const Load& load : loads) {
      SCOPED_TRACE(std::string(s.what) + ", " + load.what);
      plug(s);
      ASSERT_EQ(isp->selectMemory(load.loadedFor), 1) << isp->lastError();
      if (load.randomised) {
        isp->randomizeBuffer();
      } else {
        ASSERT_EQ(isp->parseHexFile(file.c_str()), 1) << isp->lastError();
      }
      ASSERT_EQ(isp->selectMemory(load.selected), 1) << isp->lastError();
      const Bytes flash = target->memoryBytes(0);
      const Bytes eeprom = target->memoryBytes(1);
      const std::size_t sent = target->received();
      EXPECT_EQ(isp->programDevice(), 0);
      EXPECT_EQ(isp->lastError(), load.error);
      EXPECT_EQ(isp->verifyDevice(), 0);
      EXPECT_EQ(isp->lastError(), load.error);
      EXPECT_EQ(target->received(), sent);
      EXPECT_TRUE(target->memoryBytes(0) == flash);
      EXPECT_TRUE(target->memoryBytes(1) == eeprom);

      // With the memory it was loaded for selected again, the same calls do
      // the work.
      ASSERT_EQ(isp->selectMemory(load.loadedFor), 1) << isp->lastError();
      EXPECT_EQ(isp->programDevice(), 1) << isp->lastError();
      EXPECT_EQ(isp->verifyDevice(), 1) << isp->lastError();
      if (!load.randomised) {
        const Bytes& loaded = target->memoryBytes(load.loadedFor);
        unsigned wrong = 0;
        for (unsigned a = 0x0005; a <= 0x0130; ++a) wrong += loaded[a] != pattern(a) ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
      }
    }
  }
}

TEST_F(ThroughTheLibrary, DataMayEndOnTheSelectedMemorysLastByteButNotOnePastIt) {
  for (const LinkSetup& s : kMemorySetups) {
    SCOPED_TRACE(s.what);
    plug(s);
    const unsigned end = s.eeprom;  // one past the EEPROM's last byte
    const std::string past = patternHexFile(root.path(), end - 0x20, end);
    const std::string last = patternHexFile(root.path(), end - 0x20, end - 1);
    ASSERT_FALSE(past.empty() || last.empty());

    // Loaded for the flash, then the EEPROM selected; nor may it be loaded
    // for the EEPROM or go there by address.
    ASSERT_EQ(isp->parseHexFile(past.c_str()), 1) << isp->lastError();
    ASSERT_EQ(isp->selectMemory(1), 1) << isp->lastError();
    const Bytes eeprom = target->memoryBytes(1);
    const std::size_t sent = target->received();
    const std::function<unsigned char()> refused[] = {
        [&] { return isp->programDevice(); },
        [&] { return isp->verifyDevice(); },
        [&] { return isp->parseHexFile(past.c_str()); },
        [&] { return isp->programAddrRange(end - 0x20, end); },
        [&] { return isp->verifyAddrRange(end - 0x20, end); },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
      EXPECT_EQ(refused[i](), 0) << "call " << i;
      EXPECT_EQ(isp->lastError(), ovisp::kAddressOutOfRange) << "call " << i;
    }
    EXPECT_EQ(target->received(), sent);
    EXPECT_TRUE(target->memoryBytes(1) == eeprom);

    // Ending on the EEPROM's last byte, the data is programmed and verified
    // there, loaded or by address.
    ASSERT_EQ(isp->parseHexFile(last.c_str()), 1) << isp->lastError();
    EXPECT_EQ(isp->programDevice(), 1) << isp->lastError();
    EXPECT_EQ(isp->verifyDevice(), 1) << isp->lastError();
    EXPECT_EQ(target->memoryBytes(1)[end - 1], pattern(end - 1));
    target->memoryBytes(1)[end - 1] ^= 0xFF;
    EXPECT_EQ(isp->verifyAddrRange(end - 0x20, end - 1), 0);
    EXPECT_EQ(isp->lastError(), ovisp::kVerifyFail);
    EXPECT_EQ(isp->programAddrRange(end - 0x20, end - 1), 1) << isp->lastError();
    EXPECT_EQ(isp->verifyAddrRange(end - 0x20, end - 1), 1) << isp->lastError();
    EXPECT_EQ(target->memoryBytes(1)[end - 1], pattern(end - 1));
  }
}

TEST_F(ThroughTheLibrary, ASerialTargetThatOnlyEchoesHasAnsweredNoCommand) {
  struct Case {
    const char* what;
    int device;
    const char* afterEcho;  // what the target sends after each echo
    std::function<unsigned char(Isp&)> op;
    int error;
  };
  const Case cases[] = {
      {"verify", 11, "", [](Isp& i) { return i.verifyAddrRange(0, 0x3F); }, ovisp::kTimeout},
      {"verify, the echo on a line of its own", 11, "\r", [](Isp& i) { return i.verifyAddrRange(0, 0x3F); },
       ovisp::kTimeout},
      {"read", 11, "", [](Isp& i) { return i.readAddrRange(0, 0x3F, ""); }, ovisp::kTimeout},
      {"read, the echo on a line of its own", 11, "\r", [](Isp& i) { return i.readAddrRange(0, 0x3F, ""); },
       ovisp::kTimeout},
      {"program", 11, "", [](Isp& i) { return i.programAddrRange(0, 0x1F); }, ovisp::kTimeout},
      {"blank check", 11, "", [](Isp& i) { return i.blankCheckAddrRange(0, 0x3F); }, ovisp::kTimeout},
      {"erase", 11, "", [](Isp& i) { return i.eraseDevice(); }, ovisp::kTimeout},
      {"special byte", 11, "", [](Isp& i) { return i.readSpecialByte(0); }, ovisp::kTimeout},
      {"memory selection of the paged target", 24, "", [](Isp& i) { return i.selectMemory(1); }, ovisp::kTimeout},
      // Half a line of the display is an answer, cut short.
      {"read, half a line after the echo", 11, "\r0000=0102", [](Isp& i) { return i.readAddrRange(0, 0x3F, ""); },
       ovisp::kWrongReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plug({"RS-232", c.device, 1, DoubleKind::Serial, 0});
    dynamic_cast<Rs232Target&>(*target).replyAfterEcho = c.afterEcho;
    EXPECT_EQ(c.op(*isp), 0);
    EXPECT_EQ(isp->lastError(), c.error);
  }
}

}  // namespace
