// The link entries of double_link.so, each read as ovisp/link_library.h
// describes it and handed to the double plugged in.
#include "ovisp/tests/double_link.h"

#include <cstdarg>

#include "ovisp/link_library.h"

#define LINK_API extern "C" __attribute__((visibility("default")))

namespace {

ovisp_test::DoubleLinkCalls g_calls{};
bool g_plugged = false;

int status(bool ok) { return ok ? 0 : 1; }

}  // namespace

LINK_API void double_link_install(const ovisp_test::DoubleLinkCalls* calls) {
  g_plugged = calls != nullptr;
  if (calls != nullptr) g_calls = *calls;
}

LINK_API int Open(int mode, ...) {
  if (!g_plugged) return 1;
  if (g_calls.kind != ovisp_test::DoubleKind::Serial) return status(g_calls.open(g_calls.target));
  va_list args;
  va_start(args, mode);
  const char* port = va_arg(args, const char*);
  const int baud = va_arg(args, int);
  va_end(args);
  return status(g_calls.openSerial(g_calls.target, port, baud));
}

LINK_API int Write(int mode, ...) {
  if (!g_plugged) return 1;
  va_list args;
  va_start(args, mode);
  bool ok = false;
  if (mode == OV_LINK_MODE_USB) {
    const char* setup = va_arg(args, const char*);
    const char* payload = va_arg(args, const char*);
    ok = g_calls.writeUsb(g_calls.target, setup, payload, va_arg(args, int));
  } else {
    ok = g_calls.writeText(g_calls.target, va_arg(args, const char*));
  }
  va_end(args);
  return status(ok);
}

LINK_API int Read(int mode, ...) {
  if (!g_plugged) return mode == OV_LINK_MODE_USB ? -1 : 1;
  va_list args;
  va_start(args, mode);
  int result = 1;
  if (mode == OV_LINK_MODE_USB) {
    auto* buffer = va_arg(args, unsigned char*);
    const int length = va_arg(args, int);
    const char* setup = va_arg(args, const char*);
    result = g_calls.readUsb(g_calls.target, buffer, length, setup, va_arg(args, int));
  } else if (mode == OV_LINK_MODE_CAN_READ) {
    auto* message = va_arg(args, OvLinkCanMessage*);
    result = status(g_calls.readCan(g_calls.target, &message->id, &message->length, message->data, va_arg(args, int)));
  } else {
    char* text = va_arg(args, char*);
    const int count = va_arg(args, int);
    const int endChar = va_arg(args, int);
    result = status(g_calls.readText(g_calls.target, text, OV_LINK_TEXT_CAPACITY, count, endChar, va_arg(args, int)));
  }
  va_end(args);
  return result;
}

LINK_API int Close(int, ...) {
  if (g_plugged) g_calls.close(g_calls.target);
  return 0;
}

LINK_API int UpdateRxFilter(int, ...) { return status(g_plugged); }
LINK_API int ClearDtr(void) { return status(g_plugged); }
LINK_API int SetDtr(void) { return status(g_plugged); }
LINK_API int ClearRts(void) { return status(g_plugged); }
LINK_API int SetRts(void) { return status(g_plugged); }
