#include "vaslab/studies/live_link.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/debug.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/input/system_utils.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/toolkit/screen.h"

namespace vaslab {

const char kModuleNotAnswering[] = "The measuring module does not answer";
const char kModuleAnswersAgain[] = "The measuring module answers again";
const char kModuleEndedScreen[] =
    "The measuring module does not answer: this screen ends here. Nothing it measured is kept.";

namespace {

LinkEndSaidByCaller* g_end_said_by = nullptr;

// The band covers the title row of every live screen; nothing there moves
// while the screen acquires.
constexpr int kBandBottom = 32;

}  // namespace

void LiveLink::start(FrameReader& reader) {
  stop();
  drain_module_bytes();
  reader = FrameReader{};
  last_frame_ = platform::tick_ms();
  lost_ = false;
}

int LiveLink::read(FrameReader& reader) {
  const int got = read_frame(reader);
  if (got) last_frame_ = platform::tick_ms();
  return got;
}

int LiveLink::read_raw(FrameReader& reader) {
  const int got = read_raw_frame(reader);
  if (got) last_frame_ = platform::tick_ms();
  return got;
}

LiveLink::Change LiveLink::watch() {
  const std::uint32_t now = platform::tick_ms();
  if (!lost_) {
    if (back_shown_ && platform::ticks_since(back_at_, now) >= kModuleBackShownMs) take_band_away();
    if (platform::ticks_since(last_frame_, now) < kModuleSilentMs) return Change::kNone;
    lost_ = true;
    lost_at_ = now;
    platform::debug_printf("%s: no frame for %u ms\n", kModuleNotAnswering,
                           static_cast<unsigned>(platform::ticks_since(last_frame_, now)));
    show_band(kModuleNotAnswering);
    return Change::kLost;
  }
  if (platform::ticks_since(last_frame_, now) < kModuleSilentMs) {
    lost_ = false;
    back_at_ = now;
    back_shown_ = true;
    platform::debug_printf("%s\n", kModuleAnswersAgain);
    show_band(kModuleAnswersAgain);
    return Change::kBack;
  }
  if (platform::ticks_since(lost_at_, now) >= kModuleLostEndsMs) {
    platform::debug_printf("%s: the step ends\n", kModuleNotAnswering);
    stop();
    if (g_end_said_by) g_end_said_by->ended_ = true;
    else show_message_box(nullptr, kModuleEndedScreen, nullptr, kMbOkOnly);
    return Change::kEnded;
  }
  return Change::kNone;
}

LinkEndSaidByCaller::LinkEndSaidByCaller() : outer_(g_end_said_by) { g_end_said_by = this; }
LinkEndSaidByCaller::~LinkEndSaidByCaller() { g_end_said_by = outer_; }

bool LiveLink::refuses(int event, std::initializer_list<int> leaving) {
  if (!lost_ || event < 0) return false;
  if (std::find(leaving.begin(), leaving.end(), event) != leaving.end()) return false;
  platform::debug_printf("%s: press %d refused\n", kModuleNotAnswering, event);
  beep_once();
  show_band(kModuleNotAnswering);
  return true;
}

void LiveLink::stop() {
  take_band_away();
  lost_ = false;
}

// The band keeps what it covers, so that taking it away gives the screen
// back as it was without each screen drawing itself again.
void LiveLink::show_band(const char* text) {
  Bitmap* screen = screen_bitmap();
  if (!screen) return;
  const int w = g_screen_geometry.width;
  const int h = std::min(scale_y(kBandBottom), screen->height);
  if (under_band_.empty()) {
    under_band_ = Bitmap(w, h);
    for (int y = 0; y < h; ++y)
      std::copy_n(&screen->at(0, y), w, &under_band_.at(0, y));
  }
  const DrawState saved = g_draw;
  fill_rect_color(0, 0, 640, kBandBottom, kColorDarkRed);
  set_text_justify(kJustifyCentre, kJustifyCentre);
  g_draw.draw_color = kColorWhite;
  draw_text(320, kBandBottom / 2, text);
  g_draw = saved;
  set_text_justify(saved.horizontal, saved.vertical);
}

void LiveLink::take_band_away() {
  back_shown_ = false;
  if (under_band_.empty()) return;
  blit_pixels(under_band_, 0, 0, under_band_.width, under_band_.height, 0, 0, 0, 0, under_band_.width,
              under_band_.height);
  under_band_ = Bitmap{};
}

}  // namespace vaslab
