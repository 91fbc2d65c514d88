// Every live screen against a measuring module that goes wrong: stopped (it
// keeps its line and sends nothing), gone (its port hung up), or cut off
// half-way through a frame.  Within the bound the screen says so, refuses
// Capture and the module's commands, and, the link staying lost, leaves the
// step as EXIT does with nothing stored; a module that comes back is said
// and its new frames alone make the capture; so with a frame every 1.4 s or
// nine broken in ten.  Cuffs are let down whenever the module still hears.
//
// The module here is written from its wire format alone: 7-byte frames, a
// header byte with bit 7 set, the frame type in bits 6-4, bits 8-7 of
// values 2 and 1 in bits 3-2 and 1-0, then six 7-bit bytes (value 1, value
// 2, value 3 high and low, value 4 high and low), about a hundred a second,
// on a pseudo-terminal that stands as the module's COM port.  It sends by
// the screen's clock: each time the screen looks at the link, the frames due
// by then go on the line first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "study_fixture.h"
#include "testsupport/built_objects.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/studies/doppler.h"
#include "vaslab/studies/dual_pair.h"
#include "vaslab/studies/live_link.h"
#include "vaslab/studies/module_entries.h"
#include "vaslab/studies/service_modules.h"
#include "vaslab/studies/single_channel.h"
#include "vaslab/studies/single_pressure.h"

namespace vaslab {
namespace {

enum class Fault { kStopped, kGone, kHalfFrame, kSlow, kNoisy };

class WireModule : public ModuleBytes {
 public:
  ~WireModule() override {
    if (master_ >= 0) ::close(master_);
  }
  // A new pseudo-terminal, which `link` (the port's name) then names.
  bool open(const std::string& link) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    const char* name = ::ptsname(master_);
    path = link;
    return name && ::symlink(name, (link + "~").c_str()) == 0 && ::rename((link + "~").c_str(), link.c_str()) == 0;
  }

  std::string path;
  bool raw = false;      // the alignment's frames (type 1)
  int pressure = 90;     // value 1 and 2
  long frames_sent = 0;
  std::vector<int> commands;  // what the screen sent, as read off the line

  void send(int byte) override { send_module_byte(byte); }
  std::uint16_t receive() override {
    pump();
    return receive_module_byte();
  }
  void drain() override {
    pump();
    drain_module_input();
  }
  const std::vector<int>& heard() {  // all the screen sent, in the line's own time
    for (pollfd p{master_, POLLIN, 0}; master_ >= 0 && ::poll(&p, 1, 20) > 0;) pump();
    return commands;
  }

  void fail(Fault f) {
    pump();
    fault_ = f;
    sending_ = f == Fault::kSlow || f == Fault::kNoisy;
    if (f == Fault::kGone) {
      ::unlink(path.c_str());  // the device and its name go
      ::close(master_);
      master_ = -1;
    } else if (f == Fault::kHalfFrame) {
      const auto b = frame();
      put(b.data(), 4);
    }
  }
  void resume(int new_pressure) {
    if (master_ < 0) open(path);
    pressure = new_pressure;
    fault_ = Fault::kStopped;
    sending_ = true;
    next_at_ = platform::tick_ms();
  }

 private:
  std::vector<std::uint8_t> frame() const {
    const int type = raw ? 1 : 0;
    const int v1 = pressure, v2 = pressure, v3 = 6144 + pressure, v4 = 6144 + pressure;
    const int wave = raw ? v3 : 100;
    return {static_cast<std::uint8_t>(0x80 | type << 4 | ((v2 >> 7) & 3) << 2 | ((v1 >> 7) & 3)),
            static_cast<std::uint8_t>(v1 & 0x7F),
            static_cast<std::uint8_t>(v2 & 0x7F),
            static_cast<std::uint8_t>((wave >> 7) & 0x7F),
            static_cast<std::uint8_t>(wave & 0x7F),
            static_cast<std::uint8_t>(((raw ? v4 : 100) >> 7) & 0x7F),
            static_cast<std::uint8_t>((raw ? v4 : 100) & 0x7F)};
  }
  void put(const std::uint8_t* b, std::size_t n) {
    if (master_ >= 0) (void)!::write(master_, b, n);
  }
  void pump() {
    if (master_ < 0) return;
    std::uint8_t in[256];
    for (ssize_t n; (n = ::read(master_, in, sizeof in)) > 0;) commands.insert(commands.end(), in, in + n);
    const std::uint32_t now = platform::tick_ms();
    while (sending_ && static_cast<std::int32_t>(now - next_at_) >= 0) {
      auto b = frame();
      // Broken: cut short by the next header, or a byte too long.
      if (fault_ == Fault::kNoisy && ++noisy_ % 10 != 0) {
        if (noisy_ % 2) b.resize(4);
        else b.insert(b.begin() + 6, 0x11);
      }
      put(b.data(), b.size());
      ++frames_sent;
      next_at_ += fault_ == Fault::kSlow ? 1400 : 10;
      pollfd p{link_wait_descriptor(SerialDevice::kModule), POLLIN, 0};  // on the screen's side by then
      if (p.fd >= 0) ::poll(&p, 1, 1000);
    }
  }

  int master_ = -1;
  bool sending_ = true;
  Fault fault_ = Fault::kStopped;
  int noisy_ = 0;
  std::uint32_t next_at_ = 0;
};

struct LiveScreen {
  const char* name;
  std::function<void(StudyFixture&)> prepare;  // the template
  std::function<int()> run;
  std::vector<int> presses;  // Capture and module commands, refused once lost
  std::vector<int> sent_by_presses;  // command bytes those presses send
  bool raw = false;
  int deflate = -1;  // the Deflate button
};

void PrintTo(const LiveScreen& s, std::ostream* os) { *os << s.name; }
void PrintTo(Fault f, std::ostream* os) { *os << static_cast<int>(f); }

int run_module(int (*entry)(int, char*[])) {
  std::vector<std::string> s{"C:\\PROGRAMS\\X", "77", "5", "1", "2", "1"};
  std::vector<char*> argv;
  for (auto& x : s) argv.push_back(x.data());
  return entry(6, argv.data());
}

template <typename Step>
void add_pair(StudyFixture& f, Step s, void (*encode)(const Step&, std::uint8_t*)) {
  s.step_class = kStudyStepClass;
  s.gain = 5;
  s.filter_code = 2;
  s.baseline = 128;
  f.pair(s, encode, "Ankle", [](Step&) {});
}

const std::vector<LiveScreen>& live_screens() {
  static const std::vector<LiveScreen> screens = {
      {"SinglePressure",
       [](StudyFixture& f) {
         f.add_pressure_step("Rt Brachial");
         f.add_pressure_step("Rt Ankle");
         f.write_template();
       },
       [] { return run_module(onepres_main); }, {kCodeCapture, kPressInflate}, {90, 84}, false, kPressDeflate},
      {"Doppler",
       [](StudyFixture& f) {
         f.add_doppler_step("Rt CFA");
         f.add_doppler_step("Rt PT");
         f.write_template();
       },
       [] { return run_module(doppler_main); }, {kCodeCapture, kDopplerInvert}, {48, 49}},
      {"DualPressure",
       [](StudyFixture& f) {
         DualPressureStep s{};
         s.module_type = 11;
         s.inflate_target = 180;
         s.over_range = 250;
         add_pair(f, s, encode_dual_pressure_step);
         f.write_template();
       },
       [] { return run_module(dualpres_main); }, {kCodeCapture, kDualInflate, kDualCaptureRight}, {90, 84}, false,
       kDualDeflate},
      {"DualPpg",
       [](StudyFixture& f) {
         DualPpgStep s{};
         s.module_type = 5;
         s.window = 296;
         add_pair(f, s, encode_dual_ppg_step);
         f.write_template();
       },
       [] { return run_module(dualppg_main); }, {kCodeCapture, kDualGainUp}, {37}},
      {"PulseVolume",
       [](StudyFixture& f) {
         DualPvrStep s{};
         s.module_type = 1;
         s.inflate_target = 65;
         s.over_range = 200;
         s.window = 296;
         add_pair(f, s, encode_dual_pvr_step);
         f.write_template();
       },
       [] { return run_module(dualpvr_main); }, {kCodeCapture, kDualInflate}, {90, 84}, false, kDualDeflate},
      {"Diagnostics",
       [](StudyFixture& f) {
         f.add_doppler_step("Self test", [](DopplerStep&) {}, kDiagnosticsStepClass);
         f.write_template();
         f.root.write(diagnostics_template_file_name("dopalign"), std::string(f.tpl.begin(), f.tpl.end()));
       },
       [] {
         std::vector<std::string> s{"dopalign", "dopalign", "1", "1", "1", "1"};
         std::vector<char*> argv;
         for (auto& x : s) argv.push_back(x.data());
         return dopalign_main(6, argv.data());
       },
       {kDopplerGainUp}, {37}},
      {"BloodPressureAlignment", [](StudyFixture&) {}, [] { return bp_alignment(); }, {100, 101}, {194, 196},
       true},
  };
  return screens;
}

struct SilentModule : StudyFixture, ::testing::WithParamInterface<std::tuple<LiveScreen, Fault>> {
  WireModule wire;

  void SetUp() override {
    StudyFixture::SetUp();
    ASSERT_TRUE(wire.open(root.path() + "/module-port"));
    auto& hw = hardware_settings();
    hw.vascular_module_present = 1;
    hw.vascular_irq = 0;
    hw.vascular_port = 1;
    hw.right_bp_offset = 7;
    hw.right_bp_span = 9;
    hw.left_bp_offset = 11;
    hw.left_bp_span = 13;
    reset_serial_links();
    platform::set_com_path(1, wire.path);
    ASSERT_EQ(open_module_link(), 0);
    set_module_bytes(&wire);
  }
  void TearDown() override {
    set_module_bytes(nullptr);
    reset_serial_links();
    platform::reset_com_paths();
    StudyFixture::TearDown();
  }
  bool said(const std::string& text) const { return noted(text); }
  int band_pixels() const { return count_of(0, 0, 640, 32, vga_color_to_rgb(kColorDarkRed)); }
  bool any_page() {
    for (int step = 1; step <= 2; ++step)
      if (page_exists(step, 5)) return true;
    return false;
  }
  static const char* band(Fault f) { return f == Fault::kNoisy ? kModuleFramesBroken : kModuleNotAnswering; }
  long deflates(std::size_t from) {  // to the target, or while held
    const std::vector<int>& h = wire.heard();
    return std::count_if(h.begin() + long(from), h.end(), [](int b) { return b == 91 || b == 85 || b == 94 || b == 88; });
  }
  static std::string row_name(const ::testing::TestParamInfo<std::tuple<LiveScreen, Fault>>& info) {
    static const char* const faults[] = {"Stopped", "Gone", "HalfFrame", "Slow", "Noisy"};
    return std::string(std::get<0>(info.param).name) + faults[static_cast<int>(std::get<1>(info.param))];
  }
};

TEST_P(SilentModule, TheScreenSaysSoWithinTheBoundAndStoresNothing) {
  const LiveScreen& screen = std::get<0>(GetParam());
  const Fault fault = std::get<1>(GetParam());
  wire.raw = screen.raw;
  screen.prepare(*this);
  const HardwareSettings entry = hardware_settings();

  std::uint32_t failed_at = 0;
  std::size_t sent_before = 0;
  int beeps_before = 0;
  input->after(100).until("frames read", [&] { return wire.frames_sent >= 60; });
  input->at_time([&] {
    EXPECT_FALSE(said(kModuleNotAnswering)) << "a module that streams answers";
    EXPECT_EQ(band_pixels(), 0);
    sent_before = wire.commands.size();
    failed_at = clock.now;
    wire.fail(fault);
  });
  input->until("the screen to say the module does not answer", [&] { return said(band(fault)); });
  const bool hears = fault != Fault::kGone;
  long vented = 0;
  input->at_time([&] {
    EXPECT_LE(clock.now - failed_at, 2000u) << "said within the bound";
    EXPECT_GT(band_pixels(), 640 * 20) << "the band shows";
    beeps_before = input->beeps;
    int deflate = -1;
    for (const ButtonRecord* b = current_button_table(); b && !is_table_end(*b); ++b)
      if (std::string(b->label).rfind("Deflate^", 0) == 0) deflate = b->button_code;
    EXPECT_EQ(deflate, screen.deflate) << "the row names the screen's Deflate";
    // The cuffs stood at 90 mmHg: let down as the link is found lost.
    if (hears && deflate >= 0) { EXPECT_GT(vented = deflates(sent_before), 0) << "not let down"; }
    // A port that hung up is waited on no more: a wait on it would end at once.
    pollfd p{link_wait_descriptor(SerialDevice::kModule), POLLIN, 0};
    if (!hears) { EXPECT_TRUE(p.fd < 0 || ::poll(&p, 1, 0) == 0) << "a wait on the module's port ends at once"; }
  });
  for (int code : screen.presses) input->after(200).tap(code);
  if (screen.deflate >= 0) input->after(200).tap(screen.deflate);
  input->after(200).at_time([&] {
    EXPECT_EQ(input->beeps - beeps_before, static_cast<int>(screen.presses.size())) << "a beep a refused press";
    for (int code : screen.presses)
      EXPECT_TRUE(said("press " + std::to_string(code) + " refused")) << "press " << code;
    const std::vector<int> after(wire.commands.begin() + static_cast<long>(sent_before), wire.commands.end());
    for (int byte : screen.sent_by_presses)
      EXPECT_EQ(std::count(after.begin(), after.end(), byte), 0) << "command " << byte << " went out";
    if (hears && screen.deflate >= 0) { EXPECT_GT(deflates(sent_before), vented) << "Deflate refused"; }
    vented = deflates(sent_before);
    EXPECT_FALSE(any_page());
  });
  // The link stays lost: the screen says why it ends, soon after its
  // bound, and leaves as on EXIT (CANCEL).
  input->until("the box saying why", [&] { return said(band(fault) + std::string(kLinkEndsScreen)); });
  input->at_time([&] {
    EXPECT_LE(clock.now - failed_at, 13000u);
    if (hears && screen.deflate >= 0) { EXPECT_GT(deflates(sent_before), vented) << "not let down as it ends"; }
  }).key(platform::vk::kReturn);
  EXPECT_EQ(screen.run(), 1);
  EXPECT_GE(clock.now - failed_at, (fault >= Fault::kSlow ? 0 : kModuleSilentMs) + kModuleLostEndsMs);
  EXPECT_FALSE(any_page()) << "nothing stored";
  EXPECT_EQ(hardware_settings().right_bp_offset, entry.right_bp_offset);
  EXPECT_EQ(hardware_settings().left_bp_span, entry.left_bp_span);
  EXPECT_EQ(band_pixels(), 0) << "the band goes with the screen";
}

INSTANTIATE_TEST_SUITE_P(EveryLiveScreen, SilentModule,
                         ::testing::Combine(::testing::ValuesIn(live_screens()),
                                            ::testing::Values(Fault::kStopped, Fault::kGone, Fault::kHalfFrame,
                                                              Fault::kSlow, Fault::kNoisy)),
                         SilentModule::row_name);

// A module that comes back: said, and the capture holds the frames since
// its return only, none from before the gap nor any the failing stream
// sent (at 90 mmHg; 140 since).
struct SilentModuleBack : SilentModule {};

TEST_P(SilentModuleBack, TheScreenSaysSoAndCapturesOnlyTheNewFrames) {
  const LiveScreen& screen = std::get<0>(GetParam());
  const Fault fault = std::get<1>(GetParam());
  screen.prepare(*this);
  long resumed_at = 0, back_at = 0;
  input->after(100).until("frames read", [&] { return wire.frames_sent >= 300; });
  input->at_time([&] { wire.fail(fault); });
  input->until("the screen to say the module does not answer", [&] { return said(band(fault)); });
  input->after(1500).at_time([&] {
    resumed_at = wire.frames_sent;
    wire.resume(140);
  });
  input->until("the screen to say the module answers again", [&] { return said(kModuleAnswersAgain); });
  input->at_time([&] { back_at = wire.frames_sent; });
  input->until("new frames", [&] { return wire.frames_sent >= back_at + 100; });
  input->after(100).tap(kCodeCapture).after(300).tap(kCodeExit);
  EXPECT_EQ(screen.run(), 1);
  auto p = page_fields(1, 5);
  ASSERT_FALSE(p.empty());
  EXPECT_GT(std::stol(p["count"]), 50);
  EXPECT_LE(std::stol(p["count"]), wire.frames_sent - resumed_at) << "a sample from before the gap";
  EXPECT_EQ(p["ch2_newest"], "140");
  EXPECT_EQ(p["ch2_low"], "140") << "a sample the failing stream sent";
}

INSTANTIATE_TEST_SUITE_P(PressureScreens, SilentModuleBack,
                         ::testing::Combine(::testing::Values(live_screens()[0], live_screens()[2]),
                                            ::testing::Values(Fault::kStopped, Fault::kGone, Fault::kHalfFrame,
                                                              Fault::kSlow, Fault::kNoisy)),
                         SilentModule::row_name);

// The rule holds on every screen that reads frames only while each reads
// them through a LiveLink: in the built program no object but the link's
// own may call the frame readers.
TEST(ModuleLinkEveryLiveScreen, ReadsFramesOnlyThroughTheLiveLink) {
  for (const char* reader : {"vaslab::read_frame", "vaslab::read_raw_frame"}) {
    bool read = false;
    const auto callers = testsupport::objects_calling(reader, read);
    ASSERT_TRUE(read) << "the built libraries";
    for (const std::string& c : callers) EXPECT_NE(c.find(":live_link.cpp.o"), std::string::npos) << c << " calls " << reader;
  }
}

}  // namespace
}  // namespace vaslab
