// The measuring module as a live screen hears it: the frames it streams
// while a screen acquires, and what the screen does when they stop.  A
// cable pulled, the module's power lost or its port gone all look the same
// from here: no complete frame comes.  Every screen that reads frames reads
// them through a LiveLink, so that the rule below holds on each of them.
//
// The rule.  The module streams about a hundred frames a second; no
// complete frame for kModuleSilentMs (a stopped module, a port hung up, or
// half a frame and then nothing) is a lost link:
//  - the screen says "The measuring module does not answer" in a band over
//    its top row, and its live traces start over (a capture must never hold
//    samples from before the gap, which the trace would not show);
//  - every press but the ones that leave the screen is refused with a beep
//    and the band shown again: Capture, Inflate and the module's other
//    commands store and send nothing;
//  - when frames come again the band says so for kModuleBackShownMs and the
//    screen goes on;
//  - a link lost for kModuleLostEndsMs ends the screen as EXIT does, and
//    the operator is told why: by the screen, in a box over it, before it
//    leaves, or by the one that ran it when it took that word (the step
//    runner, which asks the module again and ends the study when it still
//    does not answer).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "vaslab/core/toolkit/bitmap_file.h"
#include "vaslab/studies/sample_frames.h"

namespace vaslab {

constexpr std::uint32_t kModuleSilentMs = 1500;
constexpr std::uint32_t kModuleLostEndsMs = 10000;
constexpr std::uint32_t kModuleBackShownMs = 2000;
extern const char kModuleNotAnswering[];  // "The measuring module does not answer"
extern const char kModuleAnswersAgain[];
extern const char kModuleEndedScreen[];  // the box of a screen ended so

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
  // reader starts afresh and the silence is counted from now.
  void start(FrameReader& reader);
  // read_frame and read_raw_frame, noting each complete frame.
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
  // is not one of `leaving`: refused, with a beep and the band again.
  // Releases and the leaving codes pass.
  bool refuses(int event, std::initializer_list<int> leaving);

  // The band is taken away (the screen is left while it shows).
  void stop();

 private:
  void show_band(const char* text);
  void take_band_away();

  std::uint32_t last_frame_ = 0;
  std::uint32_t lost_at_ = 0;
  std::uint32_t back_at_ = 0;
  bool lost_ = false;
  bool back_shown_ = false;
  Bitmap under_band_;  // what the band covers, empty while none shows
};

}  // namespace vaslab
