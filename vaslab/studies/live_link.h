// The measuring module as a live screen hears it: the frames it streams
// while a screen acquires, and what the screen does when they stop.  A
// cable pulled, the module's power lost or its port gone all look the same
// from here: no complete frame comes; a noisy line or a failing module
// sends too few of them, or broken ones.  Every screen that reads frames reads
// them through a LiveLink, so that the rule below holds on each of them.
//
// The rule.  The module streams about a hundred frames a second.  The link
// is lost when no whole frame came for kModuleSilentMs (a stopped module, a
// port hung up, or half a frame and then nothing), and when the stream is
// too thin or too broken to be a live one: judged while it still comes,
// over the last kModuleJudgedMs (since the screen started or the link came
// back, when that is shorter, from kModuleFirstJudgedMs on), fewer than
// kModuleLeastFramesPerSecond whole frames a second, or more than one frame
// in kModuleBrokenShare broken.  A lost link:
//  - is said in a band over the screen's top row ("The measuring module
//    does not answer", or that its frames arrive broken), and the screen's
//    live traces start over; until the link is back no frame reaches them,
//    so a capture never holds samples from before the gap, which the trace
//    would not show, nor any the failing stream sent;
//  - refuses every press but the ones that leave the screen and Deflate,
//    with a beep and the band shown again: Capture, Inflate and the
//    module's other commands store and send nothing;
//  - lets the cuffs down at once when they may be up (a cuff pressure above
//    0 in the last frame, or Inflate pressed on the screen): letting them
//    down is never refused and costs nothing to send;
//  - is back once a second of the stream is sound again: the band says so
//    for kModuleBackShownMs and the screen goes on;
//  - lost for kModuleLostEndsMs ends the screen as EXIT does, the cuffs
//    that may be up let down once more first, and the operator is told
//    why: by the screen, in a box over it, before it leaves, or by the one
//    that ran it when it took that word (the step runner, which asks the
//    module again and ends the study when it still does not answer).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "vaslab/core/toolkit/bitmap_file.h"
#include "vaslab/studies/sample_frames.h"

namespace vaslab {

constexpr std::uint32_t kModuleSilentMs = 1500;
constexpr std::uint32_t kModuleLostEndsMs = 10000;
constexpr std::uint32_t kModuleBackShownMs = 2000;
constexpr std::uint32_t kModuleJudgedMs = 3000;
constexpr std::uint32_t kModuleFirstJudgedMs = 1000;
constexpr int kModuleLeastFramesPerSecond = 40;
constexpr int kModuleBrokenShare = 4;
extern const char kModuleNotAnswering[];  // "The measuring module does not answer"
extern const char kModuleFramesBroken[];
extern const char kModuleAnswersAgain[];
// The box of a screen ended so says the band's words, then these.
extern const char kLinkEndsScreen[];

// While one stands, a live screen that the lost link ends leaves saying why
// to the one that made it, which asks ended() afterwards.
class LinkEndSaidByCaller {
 public:
  LinkEndSaidByCaller();
  ~LinkEndSaidByCaller();
  LinkEndSaidByCaller(const LinkEndSaidByCaller&) = delete;
  LinkEndSaidByCaller& operator=(const LinkEndSaidByCaller&) = delete;
  bool ended() const { return ended_; }

 private:
  friend class LiveLink;
  LinkEndSaidByCaller* outer_;
  bool ended_ = false;
};

class LiveLink {
 public:
  enum class Change { kNone, kLost, kBack, kEnded };

  // The screen starts to listen: whatever waits on the link is dropped, the
  // reader starts afresh and the stream is judged from now.  `vent` lets the
  // screen's cuffs down (what its Deflate sends); none without cuffs.
  void start(FrameReader& reader, std::function<void()> vent = {});
  // read_frame and read_raw_frame, noting whole and broken frames; while
  // the link is lost they give the screen no frame.
  int read(FrameReader& reader);
  int read_raw(FrameReader& reader);

  // Once a pass, after the read: kLost when the link was just lost (the
  // screen restarts its live traces), kBack when frames just came again,
  // kEnded once it has been lost for kModuleLostEndsMs (the screen leaves as
  // on EXIT; the box saying why has been answered by then, unless a caller
  // took that word).  The band is drawn and taken away here.
  Change watch();
  bool lost() const { return lost_; }

  // A press (event > 0 or the capture code 0) while the link is lost that
  // is not one of `leaving` nor Deflate: refused, with a beep and the band
  // again.  Releases, the leaving codes and Deflate pass.
  bool refuses(int event, std::initializer_list<int> leaving);

  // The band is taken away (the screen is left while it shows).
  void stop();

 private:
  // Whole and broken frames by tenth of a second, for the last
  // kModuleJudgedMs.
  struct Tally {
    std::uint32_t slot = 0;
    int whole = 0, broken = 0;
  };
  static constexpr std::uint32_t kSlotMs = 100;
  int note(const FrameReader& reader, int got);
  // Whether the stream over the last `span` ms (none before `from`) was a
  // sound one; `broken` set when too many of its frames were broken.
  bool sound(std::uint32_t now, std::uint32_t from, std::uint32_t span, bool& broken) const;
  // The screen's vent, when its cuffs may be up.
  void let_cuffs_down();
  void show_band(const char* text);
  void take_band_away();

  std::function<void()> vent_;
  std::array<Tally, kModuleJudgedMs / kSlotMs> tallies_{};
  std::uint32_t started_ = 0;
  std::uint32_t judged_from_ = 0;
  std::uint32_t seen_whole_ = 0, seen_broken_ = 0;
  bool inflated_ = false;
  std::int16_t pressure_[2] = {};
  const char* why_ = kModuleNotAnswering;
  std::uint32_t last_frame_ = 0;  // the last whole frame
  std::uint32_t last_heard_ = 0;  // the last frame, whole or broken
  std::uint32_t lost_at_ = 0;
  std::uint32_t back_at_ = 0;
  bool lost_ = false;
  bool back_shown_ = false;
  Bitmap under_band_;  // what the band covers, empty while none shows
};

}  // namespace vaslab
