// The buffer operations of the manager: Intel HEX reading and writing,
// filling, summing, single bytes and serial numbers.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "ovisp/device.h"
#include "ovisp/manager.h"
#include "ovisp/session.h"
#include "ovisp/status.h"
#include "platform/file_io.h"
#include "platform/temporaries.h"

namespace ovisp {
namespace {

// Records longer than this are refused rather than read in part: with its
// colon, count, address, type and checksum a line of 254 characters carries
// 121 data bytes at most.
constexpr std::size_t kMaxHexLine = 254;

std::uint32_t hexField(const std::string& line, std::size_t pos, std::size_t digits) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) v = (v << 4) | static_cast<std::uint32_t>(hexDigitValue(line[pos + i]));
  return v;
}

// A HEX file read through the file layer, so that a path on A: is read
// from the diskette.  Only a regular file is one: a folder is refused like
// a missing file, and a FIFO or device at once instead of being waited on.
class HexFile {
 public:
  explicit HexFile(const std::string& path) : handle_(platform::file_open(path, platform::OpenMode::kRead)) {}
  ~HexFile() {
    if (handle_ >= 0) (void)platform::file_close(handle_);
  }
  HexFile(const HexFile&) = delete;
  HexFile& operator=(const HexFile&) = delete;

  bool opened() const { return handle_ >= 0; }
  // A read failed part-way.
  bool failed() const { return failed_; }
  // The next line with its line break, cut after `most` characters; false
  // at the end of the file (or at a read that failed).
  bool next(std::string& line, std::size_t most) {
    line.clear();
    while (line.size() < most) {
      if (at_ == held_) {
        const long long n = platform::file_read(handle_, buffer_.data(), buffer_.size());
        if (n <= 0) {
          failed_ = n < 0;
          return !line.empty();
        }
        at_ = 0;
        held_ = static_cast<std::size_t>(n);
      }
      line += buffer_[at_++];
      if (line.back() == '\n') break;
    }
    return true;
  }

 private:
  int handle_;
  std::array<char, 65536> buffer_{};
  std::size_t at_ = 0, held_ = 0;
  bool failed_ = false;
};

Device& currentDevice() {
  Device* device = session().device();
  if (device == nullptr) {
    setLastError(kCannotExecute);
    raise(kCannotExecute);
  }
  return *device;
}

// A byte text given by a caller: two hexadecimal digits (either case) and
// nothing after them: "123" is no byte, and storing its "12" would answer
// success for a value the caller never gave.
void requireByteText(const char* text) {
  if (text == nullptr || !isHexPair(text) || text[2] != '\0') {
    setLastError(kCannotExecute);
    raise(kCannotExecute);
  }
}

void storeByte(Device& device, std::uint32_t index, std::string_view text) {
  if (!device.writeBufferByte(index >> 16, index & 0xFFFF, text)) {
    setLastError(kAddressOutOfRange);
    raise(kAddressOutOfRange);
  }
}

}  // namespace

std::string IspManager::hexChecksum(const std::string& record) const {
  if (demoMode_) return {};
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < record.size(); i += 2) {
    std::uint32_t group = 0;
    for (std::size_t j = i; j < std::min(i + 2, record.size()); ++j) {
      int d = hexDigitValue(record[j]);
      group = (group << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    sum += group;
  }
  return hexText(static_cast<std::uint32_t>((0u - sum) & 0xFF), 2);
}

void IspManager::parseHexFile(const std::string& path) {
  if (demoMode_) return;
  Device& device = currentDevice();
  const auto file = std::make_unique<HexFile>(path);
  if (!file->opened()) fail(kCannotOpenFile);

  const std::uint64_t start = device.memoryStart();
  const std::uint64_t size = device.memorySize();
  // The file's bytes are gathered apart and reach the buffer only when the
  // whole file has been read: a damaged file leaves the buffer as it was.
  std::vector<std::array<char, 2>> image(size);
  std::vector<bool> stored(size, false);
  std::uint64_t base = 0;
  std::uint64_t lowest = 0xFFFFFF;
  std::uint64_t highest = 0;
  bool ended = false;
  // Room for the longest record and its line break: a line cut there is
  // longer than any record.
  std::string line;
  while (file->next(line, kMaxHexLine + 2)) {
    if (line.back() != '\n' && line.size() == kMaxHexLine + 2) fail(kHexSyntax);
    // A line ends with LF or CR LF and nothing else: blanks after the
    // checksum are no part of any record (the tools that read these files
    // refuse them too), and a file that has them was changed by hand.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] != ':') fail(kHexSyntax);
    if (line.size() > kMaxHexLine || line.size() < 11) fail(kHexSyntax);
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (hexDigitValue(line[i]) < 0) fail(kHexSyntax);
    }
    const std::uint32_t count = hexField(line, 1, 2);
    if (line.size() != 11 + 2 * static_cast<std::size_t>(count)) fail(kHexSyntax);
    // By value: tools that write lower-case digits write the checksum so too.
    if (hexField(hexChecksum(line.substr(1, line.size() - 3)), 0, 2) != hexField(line, line.size() - 2, 2)) {
      fail(kHexChecksum);
    }
    if (!std::isdigit(static_cast<unsigned char>(line[7])) || !std::isdigit(static_cast<unsigned char>(line[8]))) {
      fail(kHexSyntax);
    }
    const int type = (line[7] - '0') * 10 + (line[8] - '0');
    switch (type) {
      case 0: {
        if (count == 0) break;
        const std::uint64_t address = hexField(line, 3, 4) + base;
        const std::uint64_t last = address + count - 1;
        if (last > highest) highest = last;
        if (address < start || last >= start + size) fail(kAddressOutOfRange);
        if (address < lowest) lowest = address;
        for (std::uint32_t j = 0; j < count; ++j) {
          const std::size_t index = static_cast<std::size_t>(address + j - start);
          image[index] = {line[9 + 2 * j], line[10 + 2 * j]};
          stored[index] = true;
        }
        break;
      }
      case 2:
      case 4:
        if (count != 2) fail(kHexSyntax);
        base = static_cast<std::uint64_t>(hexField(line, 9, 4)) << (type == 2 ? 4 : 16);
        break;
      case 1:
        // Whatever its address or the case of its digits, an end record ends
        // the file: nothing after it is read, as other readers stop there.
        // One that carries data is no end record any tool writes.
        if (count != 0) fail(kHexSyntax);
        ended = true;
        break;
      case 3:
      case 5:
        break;  // start addresses mean nothing to a programmer
      default:
        fail(kHexSyntax);
    }
    if (ended) break;
  }
  // A file cut short (or unreadable part-way) is refused: its missing part
  // would be left unprogrammed.
  if (!ended && file->failed()) fail(kCannotOpenFile);
  if (!ended) fail(kHexSyntax);
  bool any = false;
  // Every byte the file gave lies between its lowest and highest address.
  for (std::uint64_t address = lowest; address <= highest; ++address) {
    const std::size_t i = static_cast<std::size_t>(address - start);
    if (!stored[i]) continue;
    storeByte(device, static_cast<std::uint32_t>(i), std::string_view(image[i].data(), 2));
    any = true;
  }
  setLoadedRange(device, static_cast<std::uint32_t>(lowest - start), static_cast<std::uint32_t>(highest - start), any);
}

bool IspManager::writeHexFile(std::uint32_t start, std::uint32_t end, const std::string& path) {
  if (demoMode_) return true;
  Device& device = currentDevice();
  if (end < start || end >= device.memorySize()) fail(kAddressOutOfRange);

  // Records carry the memory's own addresses (its start plus the offset),
  // as parseHexFile() reads them and as the chip has them: a file of a
  // memory that does not start at 0 (F400 and up) is read back whole.
  const std::uint64_t memoryStart = device.memoryStart();
  std::string out;
  std::uint32_t upper = 0;
  for (std::uint64_t offset = start; offset <= end;) {
    const std::uint64_t address = memoryStart + offset;
    if ((address >> 16) != upper) {
      upper = static_cast<std::uint32_t>(address >> 16);
      std::string body = "02000004" + hexText(upper, 4);
      out += ':' + body + hexChecksum(body) + '\n';
    }
    const std::uint64_t pageLeft = 0x10000 - (address & 0xFFFF);
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>({16, end - offset + 1, pageLeft}));
    const std::uint32_t low = static_cast<std::uint32_t>(address & 0xFFFF);
    std::uint32_t sum = count + (low >> 8) + (low & 0xFF);
    std::string data;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto at = static_cast<std::uint32_t>(offset + i);
      data += device.readBufferByte(at >> 16, at & 0xFFFF);
      sum += device.segment().byteValue(at);
    }
    out += ':' + hexText(count, 2) + hexText(low, 4) + "00" + data + hexText((0u - sum) & 0xFF, 2) + '\n';
    offset += count;
  }
  out += ":00000001FF\n";
  // Written whole or not at all, on any drive the diskette among them: a
  // failed write leaves no half file, and no folder is made on the way.
  const int written = platform::file_write_whole(path, out.data(), out.size());
  // Nothing of this write stands under a temporary name now, so the
  // process leaves no list of them behind.
  platform::forget_listed_folders();
  if (written != 0) {
    lastError_ = kCannotOpenFile;
    return false;
  }
  return true;
}

void IspManager::fillBufferAddrRange(std::uint32_t start, std::uint32_t end, const char* text) {
  if (demoMode_) return;
  Device& device = currentDevice();
  requireByteText(text);
  if (end < start || end >= device.memorySize()) fail(kAddressOutOfRange);
  for (std::uint64_t i = start; i <= end; ++i) storeByte(device, static_cast<std::uint32_t>(i), text);
}

void IspManager::fillBuffer(const char* text) {
  if (demoMode_) return;
  Device& device = currentDevice();
  requireByteText(text);
  for (std::uint32_t i = 0; i < device.memorySize(); ++i) storeByte(device, i, text);
}

void IspManager::resetBuffer() { currentDevice().resetBuffer(); }

void IspManager::randomizeBuffer() {
  Device& device = currentDevice();
  static std::mt19937 generator{std::random_device{}()};
  for (std::uint32_t i = 0; i < device.memorySize(); ++i) {
    storeByte(device, i, hexText(static_cast<std::uint32_t>(generator() & 0xFF), 2));
  }
  setLoadedRange(device, 0, device.memorySize() - 1, true);
}

void IspManager::computeBufferChecksum(std::uint32_t start, std::uint32_t end) {
  if (demoMode_) return;
  Device& device = currentDevice();
  // A range past the memory would only add default bytes, for up to four
  // billion steps.
  if (end >= device.memorySize() && end >= start) fail(kAddressOutOfRange);
  std::uint32_t sum = 0;
  for (std::uint64_t i = start; i <= end; ++i) sum += device.segment().byteValue(static_cast<std::uint32_t>(i));
  lastResult_ = hexText(sum, 6);
}

void IspManager::computeCrc() {
  if (demoMode_) {
    lastResult_ = "0000";
    return;
  }
  lastResult_ = hexText(static_cast<std::uint32_t>(currentDevice().computeCrc()), 4);
}

void IspManager::writeSingleByte(std::uint32_t offset, const char* text) {
  Device& device = currentDevice();
  requireByteText(text);
  storeByte(device, offset, text);
}

void IspManager::readSingleByte(std::uint32_t offset) {
  lastResult_ = currentDevice().readBufferByte(offset >> 16, offset & 0xFFFF);
}

void IspManager::getBufferAddrLo() { lastResult_ = hexText(bufferLow_, 4); }
void IspManager::getBufferAddrHi() { lastResult_ = hexText(bufferHigh_, 6); }
void IspManager::getMemorySize() { lastResult_ = decimalText(currentDevice().memorySize()); }

void IspManager::serialize(int memory, std::uint32_t start, std::int64_t value, std::uint8_t base,
                           const std::string& form) {
  if (demoMode_) return;
  std::string upperForm = form;
  for (char& c : upperForm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  requireReady();
  // Groups are two digits of 10 or 16 only; other bases have no byte form,
  // and 0 or 1 would never finish dividing.
  if (base != 10 && base != 16) fail(kBadSerializeArgs);
  if (value < 0) fail(kSerialOutOfRange);
  Device& device = currentDevice();
  if (!device.hasMemory(memory)) fail(kBadMemory);

  // The bytes are made first and counted as made: a base-16 group is always
  // two digits, so counting digits would leave the first byte of an odd
  // count unprogrammed (0x100 is "0100" in the buffer).
  const std::uint64_t b = base;
  std::uint64_t v = static_cast<std::uint64_t>(value);
  int n = 2;
  for (std::uint64_t q = v / b; q >= b; q /= b) ++n;
  const bool number = upperForm == "NUMBER";
  const bool ascii = upperForm == "ASCII";
  std::vector<std::string> bytes;
  const int top = (n + 1) / 2 * 2 - 2;
  for (int o = top; o >= 0; o -= 2) {
    std::uint64_t power = 1;
    for (int i = 0; i < o; ++i) power *= b;
    const std::uint64_t g = o == 0 ? v % (base == 10 ? 100 : 256) : v / power;
    std::string text = base == 16 ? hexText(static_cast<std::uint32_t>(g), 2) : std::to_string(g);
    if (text.size() == 1 && (o != top || number)) text = std::string{'0', text[0]};
    if (number) {
      bytes.push_back(text);
    } else {
      for (char d : text) {
        bytes.push_back(std::string{'3', d});
        if (!ascii) bytes.emplace_back("00");
      }
    }
    v -= g * power;
  }
  // Checked in the memory asked for before anything changes: a number that
  // does not fit leaves the caller's memory selected and its buffer alone.
  const std::uint64_t last = static_cast<std::uint64_t>(start) + bytes.size() - 1;
  if (last >= device.memory(memory)->size()) fail(kAddressOutOfRange);

  const int before = device.currentMemory();
  selectMemory(memory);
  std::vector<std::string> kept;
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    kept.push_back(device.readBufferByte((start + i) >> 16, (start + i) & 0xFFFF));
  }
  // A number the target did not take is not left behind as if it had been:
  // the buffer and the memory selected go back to the caller's.
  const auto undo = [&] {
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
      (void)device.writeBufferByte((start + i) >> 16, (start + i) & 0xFFFF, kept[i]);
    }
    if (before != memory) {
      savedMemory_ = before;
      restoreSavedMemory();
    }
  };
  undoOnFailure(
      [&] {
        for (std::uint32_t i = 0; i < bytes.size(); ++i) storeByte(device, start + i, bytes[i]);
        programAddrRange(start, static_cast<std::uint32_t>(last));
      },
      undo);
}

}  // namespace ovisp
