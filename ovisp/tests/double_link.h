// A link library for tests, double_link.so, whose nine entries hand every
// call to a bootloader double of the test program: ovisp.so, loaded from a
// folder where its link library names lead to double_link.so, talks to the
// double as it would to a port.  The test program loads double_link.so
// itself (the same file, so the same library) and plugs the double in with
// double_link_install; with none plugged in, every call fails.
#pragma once

#include <cstdint>

namespace ovisp_test {

// Serial and CAN links share the mode numbers of "Open".
enum class DoubleKind { Serial, Can, Usb };

// The double's side of each call, its object passed first.
struct DoubleLinkCalls {
  void* target;
  DoubleKind kind;
  bool (*openSerial)(void* target, const char* port, int baud);
  bool (*open)(void* target);
  bool (*writeText)(void* target, const char* frame);
  // `text` has room for `capacity` bytes, the terminating NUL included.
  bool (*readText)(void* target, char* text, int capacity, int count, int endChar, int ms);
  bool (*readCan)(void* target, std::uint32_t* id, std::uint8_t* length, std::uint8_t* data, int ms);
  bool (*writeUsb)(void* target, const char* setup, const char* payload, int ms);
  int (*readUsb)(void* target, std::uint8_t* buffer, int length, const char* setup, int ms);
  bool (*close)(void* target);
};

// double_link_install: the calls are copied; null unplugs the double.
using DoubleLinkInstall = void (*)(const DoubleLinkCalls* calls);

}  // namespace ovisp_test
