#include "vaslab/studies/live_link.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/debug.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/input/system_utils.h"
#include "vaslab/core/toolkit/buttons.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/toolkit/screen.h"

namespace vaslab {

const char kModuleNotAnswering[] = "The measuring module does not answer";
const char kModuleFramesBroken[] = "The module's frames arrive broken";
const char kModuleAnswersAgain[] = "The measuring module answers again";
const char kLinkEndsScreen[] = ": this screen ends here. Nothing it measured is kept.";
// The band's wide font fits the first text across the screen, and no more.
static_assert(sizeof kModuleFramesBroken <= sizeof kModuleNotAnswering &&
              sizeof kModuleAnswersAgain <= sizeof kModuleNotAnswering);

namespace {

LinkEndSaidByCaller* g_end_said_by = nullptr;

// The band covers the title row of every live screen; nothing there moves
// while the screen acquires.
constexpr int kBandBottom = 32;
// A stream whose last frame, whole or broken, came this recently still
// comes.
constexpr std::uint32_t kStillComingMs = 500;

// Whether the current table's button with this code is the one labelled so.
bool labelled(int code, const char* text) {
  const ButtonRecord* b = find_button(current_button_table(), code);
  if (!b) return false;
  char shown[kButtonLabelSize];
  button_label_text(*b, shown, sizeof shown);
  return std::strcmp(shown, text) == 0;
}

}  // namespace

void LiveLink::start(FrameReader& reader, std::function<void()> vent) {
  stop();
  drain_module_bytes();
  reader = FrameReader{};
  vent_ = std::move(vent);
  tallies_ = {};
  seen_whole_ = seen_broken_ = 0;
  inflated_ = false;
  pressure_[0] = pressure_[1] = 0;
  started_ = judged_from_ = last_frame_ = last_heard_ = platform::tick_ms();
  lost_ = false;
}

// Tallies what the reader made of the bytes since it was last looked at.
// A frame read while the link is lost is not given to the screen.
int LiveLink::note(const FrameReader& reader, int got) {
  const std::uint32_t now = platform::tick_ms();
  const std::uint32_t slot = platform::ticks_since(started_, now) / kSlotMs;
  Tally& t = tallies_[slot % tallies_.size()];
  if (t.slot != slot) t = Tally{slot, 0, 0};
  if (reader.whole != seen_whole_ || reader.broken != seen_broken_) last_heard_ = now;
  t.whole += static_cast<int>(reader.whole - seen_whole_);
  t.broken += static_cast<int>(reader.broken - seen_broken_);
  seen_whole_ = reader.whole;
  seen_broken_ = reader.broken;
  if (!got) return 0;
  last_frame_ = now;
  pressure_[0] = reader.value[0];
  pressure_[1] = reader.value[1];
  return lost_ ? 0 : got;
}

int LiveLink::read(FrameReader& reader) { return note(reader, read_frame(reader)); }

int LiveLink::read_raw(FrameReader& reader) { return note(reader, read_raw_frame(reader)); }

bool LiveLink::sound(std::uint32_t now, std::uint32_t from, std::uint32_t span, bool& broken) const {
  const std::uint32_t slot = platform::ticks_since(started_, now) / kSlotMs;
  const std::uint32_t first = platform::ticks_since(started_, from) / kSlotMs;
  const std::uint32_t slots = span / kSlotMs;
  int whole = 0, bad = 0;
  for (const Tally& t : tallies_) {
    if (t.slot < first || t.slot > slot || slot - t.slot >= slots) continue;
    whole += t.whole;
    bad += t.broken;
  }
  broken = bad * kModuleBrokenShare > whole + bad;
  return !broken && static_cast<std::int64_t>(whole) * 1000 >= std::int64_t{kModuleLeastFramesPerSecond} * span;
}

LiveLink::Change LiveLink::watch() {
  const std::uint32_t now = platform::tick_ms();
  const bool silent = platform::ticks_since(last_frame_, now) >= kModuleSilentMs;
  bool broken = false;
  if (!lost_) {
    if (back_shown_ && platform::ticks_since(back_at_, now) >= kModuleBackShownMs) take_band_away();
    // A stream is judged thin or broken while it still comes; one that
    // stopped is the silence's.
    const std::uint32_t span = std::min(platform::ticks_since(judged_from_, now), kModuleJudgedMs);
    const bool coming = platform::ticks_since(last_heard_, now) < kStillComingMs;
    if (!silent && (!coming || span < kModuleFirstJudgedMs || sound(now, judged_from_, span, broken)))
      return Change::kNone;
    lost_ = true;
    lost_at_ = now;
    why_ = broken ? kModuleFramesBroken : kModuleNotAnswering;
    platform::debug_printf("%s: %s\n", why_, silent ? "no frame for 1.5 s" : broken ? "broken frames" : "too few frames");
    show_band(why_);
    let_cuffs_down();
    return Change::kLost;
  }
  if (!silent && platform::ticks_since(lost_at_, now) >= kModuleFirstJudgedMs &&
      sound(now, now - kModuleFirstJudgedMs, kModuleFirstJudgedMs, broken)) {
    lost_ = false;
    back_at_ = judged_from_ = now;
    back_shown_ = true;
    platform::debug_printf("%s\n", kModuleAnswersAgain);
    show_band(kModuleAnswersAgain);
    return Change::kBack;
  }
  if (platform::ticks_since(lost_at_, now) >= kModuleLostEndsMs) {
    platform::debug_printf("%s: the step ends\n", why_);
    // A module deaf when the link was lost may hear now; the box below may
    // wait long for its answer.
    let_cuffs_down();
    stop();
    if (g_end_said_by) g_end_said_by->ended_ = true;
    else show_message_box(nullptr, (std::string(why_) + kLinkEndsScreen).c_str(), nullptr, kMbOkOnly);
    return Change::kEnded;
  }
  return Change::kNone;
}

void LiveLink::let_cuffs_down() {
  if (!vent_ || !(inflated_ || pressure_[0] > 0 || pressure_[1] > 0)) return;
  platform::debug_printf("%s: the cuffs are let down\n", why_);
  vent_();
}

LinkEndSaidByCaller::LinkEndSaidByCaller() : outer_(g_end_said_by) { g_end_said_by = this; }
LinkEndSaidByCaller::~LinkEndSaidByCaller() { g_end_said_by = outer_; }

bool LiveLink::refuses(int event, std::initializer_list<int> leaving) {
  if (event < 0) return false;
  const int code = event & ~kRepeatBit;
  if (labelled(code, "Inflate")) inflated_ = true;
  if (!lost_) return false;
  if (std::find(leaving.begin(), leaving.end(), event) != leaving.end()) return false;
  // Letting the cuffs down needs no answer from the module.
  if (labelled(code, "Deflate")) return false;
  platform::debug_printf("%s: press %d refused\n", why_, event);
  beep_once();
  show_band(why_);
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
