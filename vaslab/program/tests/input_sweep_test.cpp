// Every screen that waits on a button table, walked from the start screen of
// the demo machine, and the input rule on each: a double tap on a guarded
// button ends where a single tap ends, five quick taps on a repeating button
// count five, and Escape, Return and a digit held as a keyboard holds them
// act once.  The buttons come from the event layer while the screen waits.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input_sweep.h"
#include "platform/serial.h"
#include "sim/peer_sim.h"
#include "sim/pty.h"
#include "testsupport/temp_root.h"
#include "platform/window.h"
#include "vaslab/core/input/touch_remote.h"
#include "vaslab/records/print_screen.h"
#include "vaslab/reports/spooler.h"
#include "vaslab/reports/dicom_export.h"
#include "vaslab/core/screens/main_menu.h"
#include "vaslab/core/screens/study_menu.h"
#include "vaslab/core/settings/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/toolkit/main_window.h"

namespace sweep {

void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

namespace {

using platform::vk::kEscape;
using platform::vk::kReturn;

// --- The table of screens ------------------------------------------------------

// The study menu's rows, top first.
constexpr int kRow1 = 215, kRow2 = 214, kRow3 = 213, kRow4 = 212, kRow5 = 211;
// The demo's study menu: ABI Resting, Lower Arterial Doppler, Segmental
// Pressures, More Studies > (Digit PPG, Study Notes, Treadmill), PVR
// Studies > (Lower PVR, Upper PVR).
constexpr int kAbi = kRow1, kDoppler = kRow2, kSegmental = kRow3, kMore = kRow4, kPvr = kRow5;
constexpr int kCapture = 0, kProceed = 0, kStudyExit = 1;
constexpr int kUnlock = 118;
constexpr int kReviewView = 108, kReviewPrint = 107, kReviewExport = 109, kReviewNew = 103, kReviewPatient = 105;

void to_main_menu(Walk& w) { w.tap(vaslab::kStartStudies).until_label("Temp Files"); }
void to_study_menu(Walk& w) {
  to_main_menu(w);
  w.tap(vaslab::kMenuStudies);
}
void to_options(Walk& w) {
  to_main_menu(w);
  w.tap(vaslab::kMenuSetup).until_label("unlock");
}
// Behind the options screen's hidden button, pressed five times.
void to_setup(Walk& w) {
  to_options(w);
  for (int i = 0; i < 5; ++i) w.tap(kUnlock);
  w.until_label("Video setup");
}
void to_diagnostics(Walk& w) {
  to_setup(w);
  w.tap(101).until_label("Keypad");
}
void to_calibration(Walk& w) {
  to_diagnostics(w);
  w.tap(100).until_label("Doppler Frequency");
}
void to_system(Walk& w) {
  to_setup(w);
  w.tap(102).until_label("System Data");
}
void to_floppy(Walk& w) {
  to_system(w);
  w.tap(102).until_label("Backup Archive");
}
// A study of the menu chosen (a row, or a submenu's row), its patient
// entered: its first step's screen.
void to_study(Walk& w, std::initializer_list<int> rows) {
  to_study_menu(w);
  for (const int r : rows) w.tap(r);
  w.until_label("ACCEPT").type("DOE JANE").key(kReturn).type("A-17").key(kReturn);
}
void to_pressure(Walk& w) {
  to_study(w, {kSegmental});
  w.until_label("Inflate");
}
// The segmental pressures' first step captured and kept, the second left:
// the review of a study with a page.
void to_review(Walk& w) {
  to_pressure(w);
  w.tap(kCapture).until_label("Do Over").tap(kProceed).until_label("Inflate").tap(kStudyExit).until_label("Pat. Info");
}

// The review's study exported through the second destination (the right
// arrow key chooses it), the e-mail of the demo.
void to_second_export(Walk& w) {
  to_review(w);
  w.tap(kReviewExport).until_label("Export Patient").key(platform::vk::kRight).key(kReturn);
}

// The second export destination hands studies to the DICOM converter.
constexpr int kDicomStatus = 103;
void to_dicom(World&) {
  vaslab::HardwareSettings& hw = vaslab::hardware_settings();
  std::snprintf(hw.export_control_2, sizeof hw.export_control_2, "C:\\PROGRAMS\\DICOM");
  std::snprintf(hw.export_path_2, sizeof hw.export_path_2, "C:\\EXPORT\\");
}

// The touch panel of the calibration's walk: a pseudo-terminal on COM3 whose
// packets the walk writes, opened before the workstation starts (the worlds
// forked from the visit use it one after another).
sim::Pty& touch_panel() {
  static sim::Pty pty;
  return pty;
}

void with_touch_panel(World&) {
  if (!touch_panel().open()) throw std::runtime_error("no pseudo-terminal for the touch panel");
  vaslab::HardwareSettings& hw = vaslab::hardware_settings();
  hw.touch_type = 0;
  hw.touch_irq = 0;
  hw.touch_port = 3;
  platform::set_com_path(3, touch_panel().slave_path());
  vaslab::open_touch_link();
}

// A packet on the panel's line, there to be read once this returns.
void panel_sends(const std::array<std::uint8_t, 3>& packet) {
  if (::write(touch_panel().master(), packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
    throw std::runtime_error("the touch panel's line took no packet");
  for (int waiting = 0, tries = 0; waiting < 3 && tries < 5000; ++tries) {
    ::ioctl(touch_panel().slave(), FIONREAD, &waiting);
    if (waiting < 3) ::usleep(200);
  }
}

// The calibration's eight targets touched in order, each a moment, at the
// raw readings of a panel 100 to 700 across and 100 to 540 down.
void touch_the_targets(Walk& w) {
  static const int kX[8] = {100, 400, 700, 700, 700, 400, 100, 100};
  static const int kY[8] = {100, 100, 100, 320, 540, 540, 540, 320};
  for (int i = 0; i < 8; ++i) {
    w.after(400).in().at_time([i] { panel_sends(sim::touch_packet_type0(kX[i], kY[i], true)); });
    w.after(100).in().at_time([i] { panel_sends(sim::touch_packet_type0(kX[i], kY[i], false)); });
    w.after(300);
  }
}

bool labelled(std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (!shows_label(t)) return false;
  return true;
}

// Not here: the export's wait for a lock another program holds (a timed
// wait on the screen already up).
const Screen kScreens[] = {
    {"StartScreen", [](Walk&) {}, [] { return labelled({"Studies", "Exit to Windows"}); }},
    {"UsbDriveBox", [](Walk&) {}, [] { return labelled({"Retry", "Cancel"}); },
     [](World&) { testsupport::remove_tree(platform::drive_folder('D')); }},
    {"MainMenu", to_main_menu, [] { return labelled({"Studies", "Setup", "Temp Files"}); }},
    {"StudyMenu", to_study_menu, [] { return shows({vaslab::kStudyMenuExit, kRow1}); }},
    {"StudySubmenu", [](Walk& w) { to_study_menu(w); w.tap(kMore); },
     [] { return shows({vaslab::kStudyMenuExit, kRow3}) && shows_none_of({kRow4}); }},
    {"Options", to_options, [] { return labelled({"unlock"}); }},
    {"FacilityName", [](Walk& w) { to_options(w); w.tap(114); }, [] { return labelled({"ACCEPT", "EXIT", "Q"}); },
     nullptr, true, true},
    {"SetupMenu", to_setup, [] { return labelled({"Video setup", "Diagnostics"}); }},
    {"VideoMenu", [](Walk& w) { to_setup(w); w.tap(100); }, [] { return labelled({"Calibrate TOUCH"}); }},
    {"TouchCalibration", [](Walk& w) { to_setup(w); w.tap(100).until_label("Calibrate TOUCH").tap(100); },
     [] { return labelled({"Abort"}); }},
    // Its check screen, after the eight targets were touched on the panel.
    {"TouchCheck",
     [](Walk& w) {
       to_setup(w);
       w.tap(100).until_label("Calibrate TOUCH").tap(100).until_label("Abort");
       touch_the_targets(w);
       w.until_label("Save");
     },
     [] { return labelled({"Save", "Retry", "Abort"}); }, with_touch_panel},
    {"DiagnosticsMenu", to_diagnostics, [] { return labelled({"Keypad", "About"}); }},
    {"CalibrationMenu", to_calibration, [] { return labelled({"Doppler Frequency", "Blood Pressure"}); }},
    {"DopplerFrequency", [](Walk& w) { to_calibration(w); w.tap(100); }, [] { return labelled({"Side", "EXIT"}); },
     nullptr, false},
    {"PressureAlignment", [](Walk& w) { to_calibration(w); w.tap(101); }, [] { return labelled({"SAVE", "CANCEL"}); },
     nullptr, false},
    {"KeypadTest", [](Walk& w) { to_diagnostics(w); w.tap(101); }, [] { return labelled({"PROBE", "CAP."}); }},
    {"ReindexMenu", [](Walk& w) { to_diagnostics(w); w.tap(102); }, [] { return labelled({"Quick Reindex"}); }},
    {"AboutBox", [](Walk& w) { to_diagnostics(w); w.tap(103); }, [] { return labelled({"OK"}); }},
    {"SystemMenu", to_system, [] { return labelled({"System Data", "Backup to Floppy"}); }},
    {"FloppyMenu", to_floppy, [] { return labelled({"Backup Archive", "Restore Archive"}); }},
    {"EditSystemData", [](Walk& w) { to_system(w); w.tap(103); }, [] { return labelled({"INSERT", "CAPS"}); },
     nullptr, true, true},
    {"ImportErrorBox", [](Walk& w) { to_main_menu(w); w.tap(vaslab::kMenuImport); },
     [] { return labelled({"OK"}) && shows_none_of({vaslab::kMenuStudies}); },
     [](World&) {
       std::snprintf(vaslab::hardware_settings().import_control, sizeof vaslab::HardwareSettings::import_control,
                     "C:\\PROGRAMS\\NOSUCH");
     }},
    {"PatientData", [](Walk& w) { to_study_menu(w); w.tap(kSegmental); }, [] { return labelled({"ACCEPT", "SPACE"}); },
     nullptr, true, true},
    {"PressureLive", to_pressure, [] { return labelled({"Inflate", "CAPTURE"}); }, nullptr, false},
    {"PressurePost", [](Walk& w) { to_pressure(w); w.tap(kCapture); }, [] { return labelled({"Do Over", "Proceed"}); },
     nullptr, false},
    {"Review", to_review, [] { return labelled({"Pat. Info", "New study"}); }},
    {"ReportView", [](Walk& w) { to_review(w); w.tap(kReviewView); }, [] { return shows({101, 104, 107}); }},
    {"PrintScreen", [](Walk& w) { to_review(w); w.tap(kReviewPrint); },
     [] { return labelled({"Print Page", "Copies"}); }},
    {"ExportScreen", [](Walk& w) { to_review(w); w.tap(kReviewExport); }, [] { return labelled({"Export Patient"}); }},
    {"MailResult", to_second_export,
     [] { return labelled({"Exit"}) && shows({101}) && !shows_label("Export Patient"); }},
    {"StudyDirectory", [](Walk& w) { to_review(w); w.key('A'); }, [] { return labelled({"Arc. Page", "Arc. All"}); }},
    {"AreYouSure", [](Walk& w) { to_review(w); w.key('A').until_label("Arc. Page").tap(102); },
     [] { return labelled({"YES", "NO"}); }},
    {"NewStudyMenu", [](Walk& w) { to_review(w); w.tap(kReviewNew); },
     [] { return shows({vaslab::kStudyMenuExit, kRow1}); }},
    {"PatientInfo", [](Walk& w) { to_review(w); w.tap(kReviewPatient); }, [] { return labelled({"ACCEPT", "SPACE"}); },
     nullptr, true, true},
    {"TempFiles",
     [](Walk& w) {
       to_review(w);
       w.tap(102).until_label("Temp Files").tap(vaslab::kMenuTempFiles);
     },
     [] { return labelled({"Edit", "Delete"}); }},
    {"Archive", [](Walk& w) { to_main_menu(w); w.key('L'); }, [] { return labelled({"NAME", "DATE"}); }},
    {"SearchEditor", [](Walk& w) { to_main_menu(w); w.key('L').until_label("NAME").tap(104); },
     [] { return labelled({"CANCEL", "INSERT", "CLEAR"}); }, nullptr, true, true},
    {"ArchiveFound",
     [](Walk& w) { to_main_menu(w); w.key('L').until_label("NAME").tap(104).until_label("CLEAR").key(kReturn); },
     [] { return labelled({"Search Again", "Delete"}); }},
    {"ArchivePrint",
     [](Walk& w) {
       to_main_menu(w);
       w.key('L').until_label("NAME").tap(104).until_label("CLEAR").key(kReturn).until_label("Search Again").tap(102);
     },
     [] { return labelled({"Print Page", "Copies"}); }},
    {"WorklistImport", [](Walk& w) { to_main_menu(w); w.tap(vaslab::kMenuImport); },
     [] { return labelled({"Info", "Select"}); }},
    {"WorklistQuery", [](Walk& w) { to_main_menu(w); w.tap(vaslab::kMenuImport).until_label("Select").tap(105); },
     [] { return labelled({"CANCEL", "INSERT", "CLEAR"}); }, nullptr, true, true},
    // A patient's details, shown in the text viewer.
    {"WorklistInfo",
     [](Walk& w) {
       to_main_menu(w);
       w.tap(vaslab::kMenuImport).until_label("Select");
       w.in().click(320, 36);
       w.tap(108);
     },
     [] { return labelled({"Continue"}); }},
    {"DopplerLive", [](Walk& w) { to_study(w, {kDoppler}); }, [] { return labelled({"CAPTURE", "Invert"}); }, nullptr,
     false},
    {"DopplerPost", [](Walk& w) { to_study(w, {kDoppler}); w.until_label("Invert").tap(kCapture); },
     [] { return labelled({"Do Over", "Proceed"}); }, nullptr, false},
    {"DualPressureLive", [](Walk& w) { to_study(w, {kAbi}); }, [] { return labelled({"CAPTURE", "Inflate"}); }, nullptr,
     false},
    {"DualPressurePost", [](Walk& w) { to_study(w, {kAbi}); w.until_label("Inflate").tap(kCapture); },
     [] { return labelled({"Proceed"}); }, nullptr, false},
    {"DualPpgLive", [](Walk& w) { to_study(w, {kMore, kRow1}); }, [] { return labelled({"CAPTURE", "Side"}); }, nullptr,
     false},
    {"DualPpgPost", [](Walk& w) { to_study(w, {kMore, kRow1}); w.until_label("Side").tap(kCapture); },
     [] { return labelled({"Proceed"}); }, nullptr, false},
    {"DualPvrLive", [](Walk& w) { to_study(w, {kPvr, kRow1}); }, [] { return labelled({"CAPTURE", "Inflate"}); },
     nullptr, false},
    {"DualPvrPost", [](Walk& w) { to_study(w, {kPvr, kRow1}); w.until_label("Inflate").tap(kCapture); },
     [] { return labelled({"Proceed"}); }, nullptr, false},
    {"NotesSmall", [](Walk& w) { to_study(w, {kMore, kRow2}); }, [] { return labelled({"KEYBD", "LARGE"}); }, nullptr,
     true, true},
    {"NotesLarge", [](Walk& w) { to_study(w, {kMore, kRow2}); w.until_label("LARGE").tap(12); },
     [] { return labelled({"KEYBD", "SMALL"}); }, nullptr, true, true},
    {"NotesKeyboard", [](Walk& w) { to_study(w, {kMore, kRow2}); w.until_label("KEYBD").tap(14); },
     [] { return labelled({"Next", "CAPS"}); }, nullptr, true, true},
    {"SymptomLive", [](Walk& w) { to_study(w, {kMore, kRow3}); }, [] { return labelled({"Start Time", "CAPTURE"}); },
     nullptr, false},
    {"SymptomReview",
     [](Walk& w) { to_study(w, {kMore, kRow3}); w.until_label("Start Time").tap(kCapture).after(500).tap(3); },
     [] { return labelled({"Do Over", "View"}); }, nullptr, false},
    {"SymptomAreYouSure",
     [](Walk& w) {
       to_study(w, {kMore, kRow3});
       w.until_label("Start Time").tap(kCapture).after(500).tap(3).until_label("View").tap(7);
     },
     [] { return labelled({"Yes", "No"}); }, nullptr, false},
    {"FloppyAreYouSure", [](Walk& w) { to_floppy(w); w.tap(100); }, [] { return labelled({"YES", "NO"}); }},
    {"BackupArchive", [](Walk& w) { to_floppy(w); w.tap(100).until_label("YES").tap(100); },
     [] { return labelled({"Start Backup"}); }},
    {"RestoreArchive", [](Walk& w) { to_floppy(w); w.tap(101).until_label("YES").tap(100); },
     [] { return labelled({"Start Restore"}); }},
    // Start Backup pressed: the screen waits for the disk.
    {"BackupWaiting",
     [](Walk& w) {
       to_floppy(w);
       w.tap(100).until_label("YES").tap(100).until_label("Start Backup").tap(100);
     },
     [] { return labelled({"Start Backup"}); }},
    // A message box of OK and Cancel, and one of OK alone.
    {"BackupConfigurationBox", [](Walk& w) { to_floppy(w); w.tap(102).until_label("YES").tap(100); },
     [] { return labelled({"OK", "Cancel"}) && !shows_label("Backup Archive"); }},
    {"RestoreConfigurationBox", [](Walk& w) { to_floppy(w); w.tap(103).until_label("YES").tap(100); },
     [] { return labelled({"OK"}) && !shows_label("Cancel") && !shows_label("Backup Archive"); }},
    {"ReindexDone", [](Walk& w) { to_diagnostics(w); w.tap(102).until_label("Quick Reindex").tap(101); },
     [] { return labelled({"Exit"}) && !shows_label("Quick Reindex"); }},
    {"StudyMenuRejected", to_study_menu, [] { return shows({vaslab::kStudyMenuExit}); },
     [](World& w) { w.write("c:\\studies\\uconfig.mnu", "not a study menu"); }},
    {"PressurePicker", [](Walk& w) { to_pressure(w); w.tap(kCapture).until_label("Do Over").panel(14); },
     [] { return labelled({"OK", "Cancel"}); }, nullptr, false},
    {"DualPicker",
     [](Walk& w) {
       to_study(w, {kAbi});
       w.until_label("Inflate").tap(kCapture).until_label("Set Output").panel(12);
     },
     [] { return labelled({"OK", "Cancel"}); }, nullptr, false},
    {"DicomStatus", to_second_export, [] { return labelled({"STATUS", "RETRY"}); }, to_dicom},
    {"DicomLog",
     [](Walk& w) {
       to_second_export(w);
       w.until_label("STATUS").tap(kDicomStatus);
     },
     [] { return labelled({"EXIT"}) && !shows_label("STATUS"); }, to_dicom},
    // The converter's "Press any key": a wait on a table of one hidden
    // button over the whole screen, which any input presses.
    {"DicomPressAnyKey", to_second_export,
     [] {
       const vaslab::ButtonRecord* t = vaslab::current_button_table();
       return t && !vaslab::is_table_end(t[0]) && t[0].state == 0 && t[0].x2 == 639 && vaslab::is_table_end(t[1]);
     },
     [](World& w) {
       to_dicom(w);
       vaslab::hardware_settings().export_code_2 = 0x40;
     }},
};

// --- The checks ----------------------------------------------------------------

struct Point {
  int x, y;
};

Point centre(const Button& b) { return {b.cx(), b.cy()}; }

// Where a second tap lands 30 pixels along the button from its centre, on
// its longer side, and inside it.
Point along(const Button& b) {
  if (b.x2 - b.x1 >= b.y2 - b.y1) return {std::min({b.cx() + 30, b.x2, 639}), b.cy()};
  return {b.cx(), std::min({b.cy() + 30, b.y2, 479})};
}

// A button of the screen shown at a point, other than `b`.
bool other_button_at(const std::vector<Button>& buttons, const Button& b, Point p) {
  for (const Button& o : buttons)
    if (o.index != b.index && o.state != 0 && p.x >= o.x1 && p.x <= o.x2 && p.y >= o.y1 && p.y <= o.y2) return true;
  return false;
}

// A finger's second tap beside the button, 8 pixels past an end of its
// longer side, where another button lies: inside the guard's margin.  False
// when no button lies there (a tap on nothing does nothing anyway).
bool beside(const std::vector<Button>& buttons, const Button& b, Point& p) {
  const bool wide = b.x2 - b.x1 >= b.y2 - b.y1;
  const Point candidates[] = {wide ? Point{b.x2 + 8, b.cy()} : Point{b.cx(), b.y2 + 8},
                              wide ? Point{b.x1 - 8, b.cy()} : Point{b.cx(), b.y1 - 8}};
  for (const Point c : candidates)
    if (c.x >= 0 && c.x < 640 && c.y >= 0 && c.y < 480 && other_button_at(buttons, b, c)) {
      p = c;
      return true;
    }
  return false;
}

// Taps on a button: the first at its centre when a person has looked at the
// screen, then `again` further taps at `then`, each `gap` ms after the one
// before.  The snapshot comes `snapshot_at` ms after the first tap.
Act taps(const Button& b, int again, std::uint32_t gap, Point then, std::uint32_t snapshot_at) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.click(b.cx(), b.cy());
    for (int i = 0; i < again; ++i) in.after(gap - 50).hurried().click(then.x, then.y);
    return snapshot_at - (again * gap + 50);
  };
}

// The same by touch: touched at its centre, lifted, and touched again at
// `then` `gap` ms after the first (not again for a gap of 0).
Act touches(const Button& b, std::uint32_t gap, Point then, std::uint32_t snapshot_at) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.touch(b.cx(), b.cy()).after(50).lift();
    if (gap == 0) return snapshot_at - 50;
    in.after(gap - 50).hurried().touch(then.x, then.y).after(50).lift();
    return snapshot_at - (gap + 50);
  };
}

// A remote key held: its frame every `every` ms, as a remote repeats it,
// the last `hold_ms` after the first (one frame for 0).  The snapshot comes
// 8 s after the first frame: after the longest hold has been let go and
// what it started (an export) is done.
constexpr std::uint32_t kRemoteSnapshotMs = 8000;
Act remote_frames(int key, std::uint32_t every, std::uint32_t hold_ms) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.remote(key);
    for (std::uint32_t t = every; every != 0 && t <= hold_ms; t += every) in.after(every).hurried().remote(key);
    return kRemoteSnapshotMs - hold_ms;
  };
}

// The same held by a hand that moves: the frames numbered in `lost` (the
// first is 0) never arrive.
Act remote_frames_lost(int key, std::uint32_t every, std::uint32_t hold_ms, std::vector<int> lost) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.remote(key);
    std::uint32_t last = 0;
    for (std::uint32_t t = every, n = 1; t <= hold_ms; t += every, ++n) {
      if (std::find(lost.begin(), lost.end(), static_cast<int>(n)) != lost.end()) continue;
      in.after(t - last).hurried().remote(key);
      last = t;
    }
    return kRemoteSnapshotMs - last;
  };
}

Act key_press(int vk) {
  return [=](World& w) -> std::uint32_t {
    w.in().key(vk);
    return 2500;
  };
}

// Held 1.5 s: pressed, repeated by the keyboard from 660 ms on 25 times a
// second, let go.
Act key_held(int vk) {
  return [=](World& w) -> std::uint32_t {
    w.in().hold_key(vk, 1500);
    return 1000;
  };
}

std::string lines_only_in(const std::string& a, const std::string& b) {
  std::vector<std::string> la, lb, out;
  std::istringstream sa(a), sb(b);
  for (std::string l; std::getline(sa, l);) la.push_back(l);
  for (std::string l; std::getline(sb, l);) lb.push_back(l);
  std::sort(la.begin(), la.end());
  std::sort(lb.begin(), lb.end());
  std::set_difference(la.begin(), la.end(), lb.begin(), lb.end(), std::back_inserter(out));
  std::string s;
  for (const auto& l : out) s += "\n    " + l;
  return s;
}

std::string sorted_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
  std::sort(words.begin(), words.end());
  std::string out;
  for (const auto& w : words) out += w + " ";
  return out;
}

// How a case must end as its reference did.
enum class Alike {
  kExactly,
  // Taps spread over other times interleave with what a screen sends the
  // module by the clock: only the commands sent count, not their order.
  kSentInAnyOrder,
  // One press that acts later than the reference's, or whose frames come
  // on after it acted (a remote key held): what bears the
  // time it acted is left aside, the pixels of a screen that moves by
  // itself, the contents of the files (times stored in them), the order of
  // the commands.  The screen's buttons, the files' names and sizes, the
  // pages printed and the commands sent must be the same.
  kButLater,
};

// The lines of a snapshot without what bears the time: a screen's pixels,
// a file's checksum, and a PDF's size: its pages are compressed streams
// that carry the times stamped while it was made, on the world's clock,
// which the export's waits on its programs move on by as long as they take:
// its size follows the digits of that moment.
std::string untimed(const std::string& s) {
  std::istringstream in(s);
  std::string out;
  const auto is_pdf = [](const std::string& name) {
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".pdf";
  };
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("pixels ", 0) == 0) continue;
    std::string kept = l.substr(0, l.rfind(' '));  // name and size
    if (const std::size_t size = kept.rfind(' '); size != std::string::npos && is_pdf(kept.substr(0, size)))
      kept.resize(size);
    out += kept + "\n";
  }
  return out;
}

// The case ended where the reference ended, with nothing more done.
void expect_as(const Outcome& ref, const Outcome& got, const std::string& what, Alike alike = Alike::kExactly) {
  SCOPED_TRACE(what);
  ASSERT_EQ(ref.error, "") << "in the reference";
  ASSERT_EQ(got.error, "");
  const bool later = alike == Alike::kButLater;
  const auto shown = [later](const Outcome& o) {
    if (!later) return o.screen;
    const std::size_t p = o.screen.find("pixels ");
    return p == std::string::npos ? o.screen : o.screen.substr(0, p);
  };
  const auto stored = [later](const std::string& files) { return later ? untimed(files) : files; };
  EXPECT_EQ(got.ended, ref.ended) << "the workstation ended otherwise";
  EXPECT_EQ(shown(got), shown(ref)) << "another screen than the reference's";
  EXPECT_TRUE(stored(got.files) == stored(ref.files))
      << "stored otherwise; only here:" << lines_only_in(stored(got.files), stored(ref.files))
      << "\n  only in the reference:" << lines_only_in(stored(ref.files), stored(got.files));
  EXPECT_TRUE(stored(got.files_after) == stored(ref.files_after))
      << "stored otherwise by the end; only here:" << lines_only_in(stored(got.files_after), stored(ref.files_after))
      << "\n  only in the reference:" << lines_only_in(stored(ref.files_after), stored(got.files_after));
  EXPECT_EQ(got.printed, ref.printed) << "printed otherwise";
  if (alike == Alike::kExactly)
    EXPECT_EQ(got.sent, ref.sent) << "sent the module other commands";
  else
    EXPECT_EQ(sorted_words(got.sent), sorted_words(ref.sent)) << "sent the module other commands";
}

std::string key_name(int vk) {
  return vk == kEscape ? "Escape" : vk == kReturn ? "Return" : std::string(1, static_cast<char>(vk));
}

enum class Check { kDoubleTaps, kRepeats, kHeldKeys, kRemoteHolds };

// A case: a screen, a check, and the part of the screen's buttons it takes
// (the screens with a keyboard are split, so that ctest runs their parts
// side by side).
struct Case {
  const Screen* screen;
  Check check;
  int part = 0, parts = 1;
};

// The screens on which nothing is tapped quickly on purpose, and those that
// show no guarded button: no case of that kind is made for them.  The
// sweep holds each to it (a case of the other kind fails when the screen
// changes).
const char* const kNothingRepeats[] = {
    "StartScreen", "UsbDriveBox", "MainMenu", "StudyMenu", "StudySubmenu", "SetupMenu", "VideoMenu",
    "TouchCalibration", "TouchCheck", "DiagnosticsMenu", "CalibrationMenu", "PressureAlignment", "KeypadTest",
    "ReindexMenu", "AboutBox", "SystemMenu", "FloppyMenu", "ImportErrorBox", "MailResult", "AreYouSure",
    "NewStudyMenu", "WorklistInfo", "NotesSmall", "NotesLarge", "SymptomAreYouSure", "FloppyAreYouSure",
    "BackupConfigurationBox", "RestoreConfigurationBox", "ReindexDone", "StudyMenuRejected", "DicomLog",
    "DicomPressAnyKey"};
const char* const kNothingGuarded[] = {"DicomPressAnyKey"};

template <std::size_t N>
bool named_in(const Screen& s, const char* const (&names)[N]) {
  for (const char* n : names)
    if (std::string(n) == s.name) return true;
  return false;
}

int parts_of(const Screen& s, Check c) {
  // Screens with a keyboard, and those whose buttons print (each print
  // renders its pages); split no finer than their buttons of the kind.
  static const char* const kLong[] = {"FacilityName",  "PatientData",   "PatientInfo", "EditSystemData", "SearchEditor",
                                      "NotesKeyboard", "WorklistQuery", "PrintScreen", "ArchivePrint"};
  static const char* const kFewGuarded[] = {"PatientData", "PatientInfo", "NotesKeyboard"};
  static const char* const kFewRepeating[] = {"PrintScreen", "ArchivePrint"};
  if (!named_in(s, kLong)) return 1;
  const bool few = c == Check::kDoubleTaps ? named_in(s, kFewGuarded) : named_in(s, kFewRepeating);
  return few ? 2 : 3;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Screen& s : kScreens) {
    for (const Check c : {Check::kDoubleTaps, Check::kRepeats}) {
      if (c == Check::kRepeats ? named_in(s, kNothingRepeats) : named_in(s, kNothingGuarded)) continue;
      const int parts = parts_of(s, c);
      for (int p = 0; p < parts; ++p) cases.push_back({&s, c, p, parts});
    }
    cases.push_back({&s, Check::kHeldKeys});
    cases.push_back({&s, Check::kRemoteHolds});
  }
  return cases;
}

// The buttons whose quick taps a person means, by the sweep's own reading
// of each screen (not the event layer's): the characters of a keyboard or
// keypad with its space and backspace, steppers, scroll and list arrows,
// the Treadmill's side and site buttons, and the hidden button of the
// options screen that is pressed five times.
bool meant_to_repeat(const Screen& s, const Button& b) {
  const std::string name = s.name;
  const std::string& l = b.label;
  const bool arrows = !l.empty() && l.find_first_not_of("\x18\x19\x1a\x1b") == std::string::npos;
  if (s.typing) {
    const int backspace = name == "NotesKeyboard" ? 18 : name == "EditSystemData" ? 1060 : 1050;
    if ((b.code >= 32 && b.code <= 126) || b.code == backspace) return true;
  }
  static const char* const kSteppers[] = {"Gain UP",     "Gain DOWN", "Baseline UP", "Baseline DOWN", "Volume UP",
                                          "Volume DOWN", "Vol UP",    "Vol DW",      "Copies",        "FastLeft",
                                          "SlowLeft",    "FastRight", "SlowRight"};
  for (const char* k : kSteppers)
    if (l == k) return true;
  if (arrows) return true;
  if (name.rfind("Symptom", 0) == 0 && b.code >= 104 && b.code <= 111) return true;  // side, site
  if (name.rfind("Backup", 0) == 0 || name == "RestoreArchive") return b.code == 101 || b.code == 102;  // drive
  return name == "Options" && b.code == kUnlock;
}

// The buttons a case takes: on the screen, repeating (as the event layer
// or the sweep has it) for the repeats, the others for the double taps,
// every parts-th from its part on.
std::vector<Button> taken(const Case& c, const std::vector<Button>& buttons) {
  std::vector<Button> out;
  int n = 0;
  for (const Button& b : buttons) {
    const bool repeats = b.repeating || meant_to_repeat(*c.screen, b);
    if (!b.reachable || repeats != (c.check == Check::kRepeats)) continue;
    if (n++ % c.parts == c.part) out.push_back(b);
  }
  return out;
}

constexpr std::uint32_t kGaps[] = {80, 200, 450};

std::vector<int> held_keys(const Screen& s) {
  // A digit held in a text field types on: its repeats are meant there.
  if (s.typing) return {kEscape, kReturn};
  return {kEscape, kReturn, '1'};
}

// A world that must end as another did: what it did, and how alike.  It is
// held against the group's reference, or against the case `against` of the
// group (an index into its cases) when that is 0 or more.
struct Versus {
  std::string what;
  Act act;
  Alike alike = Alike::kExactly;
  int against = -1;
};

// What a case compares: a reference world, and worlds that must end as it
// did.
struct Group {
  Act reference;
  std::vector<Versus> cases;
};

// The remote keys the sweep holds on a screen: those of its Exit and Enter
// buttons (remote bytes 17 and 13) where they select a button that is not
// tapped quickly on purpose; Exit's key anyway when neither does (held, a
// key of no button does nothing either).
std::vector<int> remote_keys_held(const Screen& s, const std::vector<Button>& buttons) {
  std::vector<int> keys;
  for (const int byte : {17, 13}) {
    for (const Button& b : buttons) {
      if (b.remote == 255) break;
      if (b.remote != byte) continue;
      if (!b.repeating && !meant_to_repeat(s, b))
        for (int k = 1; k < 32; ++k)
          if (vaslab::remote_key_value(k) == byte) {
            keys.push_back(k);
            break;
          }
      break;
    }
  }
  if (keys.empty()) keys.push_back(26);
  return keys;
}

// A held remote key's frames come every 50 to 200 ms; each hold's length is
// a multiple of every spacing, so that its last frame comes at the same
// time whatever the spacing.
constexpr std::uint32_t kFrameGaps[] = {50, 100, 150};
constexpr std::uint32_t kRemoteHolds[] = {1500, 3000};

std::vector<Group> groups_of(const Case& c, const std::vector<Button>& buttons) {
  std::vector<Group> groups;
  if (c.check == Check::kRemoteHolds) {
    // A hold acts once, at its first frame, and its frames after are the
    // same press: held against one frame, all but what bears the time (the
    // screen that follows goes on while they come).  A remote whose frames
    // come further apart may lose longer gaps: held so, against the
    // closest frames, the same.
    for (const int key : remote_keys_held(*c.screen, buttons)) {
      const std::string name = "remote key " + std::to_string(key) + " held ";
      Group g{remote_frames(key, 0, 0), {}};
      for (const std::uint32_t hold : kRemoteHolds) {
        const int closest = static_cast<int>(g.cases.size());
        for (const std::uint32_t every : kFrameGaps) {
          const std::string how = name + std::to_string(hold) + " ms, a frame every " + std::to_string(every) + " ms";
          if (every == kFrameGaps[0])
            g.cases.push_back({how + ", against one frame", remote_frames(key, every, hold), Alike::kButLater});
          else
            g.cases.push_back({how + ", against every " + std::to_string(kFrameGaps[0]) + " ms",
                               remote_frames(key, every, hold), Alike::kButLater, closest});
        }
      }
      // A hand that moves loses frames: one, then two, then three in a row
      // from a remote that repeats every 108 ms; one, then two, from one
      // that repeats every 150 ms.
      g.cases.push_back({name + "1500 ms, a frame every 108 ms, one, two and three lost, against one frame",
                         remote_frames_lost(key, 108, 1500, {2, 5, 6, 9, 10, 11}), Alike::kButLater});
      g.cases.push_back({name + "3000 ms, a frame every 150 ms, one, two and three lost, against one frame",
                         remote_frames_lost(key, 150, 3000, {3, 6, 7, 10, 11, 12}), Alike::kButLater});
      // The slowest a remote repeats.
      g.cases.push_back({name + "3000 ms, a frame every 200 ms, one, two and three lost, against one frame",
                         remote_frames_lost(key, 200, 3000, {2, 5, 6, 9, 10, 11}), Alike::kButLater});
      groups.push_back(std::move(g));
    }
    return groups;
  }
  if (c.check == Check::kHeldKeys) {
    for (const int vk : held_keys(*c.screen))
      groups.push_back({key_press(vk), {{"key " + key_name(vk) + " held 1.5 s, against pressed once", key_held(vk)}}});
    return groups;
  }
  for (const Button& b : taken(c, buttons)) {
    if (c.check == Check::kRepeats) {
      groups.push_back({taps(b, 4, 700, centre(b), 3800),
                        {{"button " + b.name() + " tapped five times 100 ms apart, against 700 ms apart",
                          taps(b, 4, 100, centre(b), 3800), Alike::kSentInAnyOrder}}});
      continue;
    }
    Group g{taps(b, 0, 0, centre(b), 1500), {}};
    for (const std::uint32_t gap : kGaps)
      for (const bool at_along : {false, true})
        g.cases.push_back({"button " + b.name() + " tapped again " + std::to_string(gap) + " ms later " +
                               (at_along ? "30 px along" : "at the same point") + ", against tapped once",
                           taps(b, 1, gap, at_along ? along(b) : centre(b), 1500)});
    if (Point p; beside(buttons, b, p))
      g.cases.push_back({"button " + b.name() + " tapped again 200 ms later beside it at (" + std::to_string(p.x) + "," +
                             std::to_string(p.y) + "), on another button, against tapped once",
                         taps(b, 1, 200, p, 1500)});
    groups.push_back(std::move(g));
    // By touch against a touch: the panel is read by the passes, the mouse
    // comes as messages, and a screen that moves by itself shows it.
    groups.push_back({touches(b, 0, {}, 1500),
                      {{"button " + b.name() + " touched, and again 200 ms later 30 px along, against touched once",
                        touches(b, 200, along(b), 1500)}}});
  }
  return groups;
}

Plan plan_of(const Case& c) {
  return [c](const std::vector<Button>& buttons) {
    std::vector<Act> acts;
    for (const Group& g : groups_of(c, buttons)) {
      acts.push_back(g.reference);
      for (const Versus& x : g.cases) acts.push_back(x.act);
    }
    return acts;
  };
}

struct InputSweep : testing::TestWithParam<Case> {};

TEST_P(InputSweep, ActsAsMeant) {
  const Case& c = GetParam();
  const Visit v = visit(*c.screen, plan_of(c));
  ASSERT_EQ(v.error, "");
  ASSERT_TRUE(v.arrived) << "the walk to the screen";
  if (std::getenv("SWEEP_SHOW"))
    for (const Button& b : v.buttons) std::printf("%s%s\n", b.name().c_str(), b.repeating ? " repeating" : "");
  if (c.check == Check::kRepeats) {
    for (const Button& b : taken(c, v.buttons))
      EXPECT_TRUE(b.repeating) << "button " << b.name() << " is tapped quickly on purpose, yet the event layer "
                               << "guards it";
  }
  if (c.check == Check::kDoubleTaps && c.part == 0) {
    // The cases made for the screen are those that apply to it.
    bool repeats = false;
    for (const Button& b : v.buttons) repeats = repeats || (b.reachable && (b.repeating || meant_to_repeat(*c.screen, b)));
    EXPECT_EQ(repeats, !named_in(*c.screen, kNothingRepeats))
        << (repeats ? "buttons here repeat: take the screen off kNothingRepeats"
                    : "nothing here repeats: name the screen in kNothingRepeats");
  }
  const std::vector<Group> groups = groups_of(c, v.buttons);
  EXPECT_FALSE(groups.empty()) << "no button of this kind on the screen: name it in kNothingGuarded";
  std::size_t w = 0;
  for (const Group& g : groups) {
    ASSERT_LE(w + 1 + g.cases.size(), v.worlds.size()) << "fewer worlds than cases";
    const std::size_t reference = w++;
    for (const Versus& x : g.cases)
      expect_as(v.worlds[x.against < 0 ? reference : reference + 1 + static_cast<std::size_t>(x.against)],
                v.worlds[w++], x.what, x.alike);
  }
  EXPECT_EQ(w, v.worlds.size());
}

void PrintTo(const Case& c, std::ostream* os) {
  static const char* const kChecks[] = {"double taps", "repeats", "held keys", "remote holds"};
  *os << c.screen->name << ", " << kChecks[static_cast<int>(c.check)];
  if (c.parts > 1) *os << ", part " << c.part + 1 << " of " << c.parts;
}

// --- The deliberate side -------------------------------------------------------
// What the guard must let through, each against the same done at a person's
// leisure: a tap 60 pixels or more away 300 or 450 ms after a tap that
// changed the screen; the first place pressed again after a press
// elsewhere; a press just beyond a finger's second tap (31 pixels); a
// character between two presses of one key; characters typed at once into
// the typing screen a press brings.

struct Deliberate {
  const char* name;
  // The screen the first press is made on (a row of kScreens).
  const char* screen;
  Act hurried;    // the case
  Act leisurely;  // the same, each press when a person has looked
};

}  // namespace

const Screen& screen_named(const char* name) {
  for (const Screen& s : kScreens)
    if (std::string(s.name) == name) return s;
  throw std::invalid_argument(std::string("no screen ") + name);
}

namespace {

// A tap at `first` that changes the screen, then one at `then`, `after` ms
// after the first or once the new screen has been up 300 ms.
Deliberate elsewhere_after_change(const char* name, const char* screen, Point first, Point then,
                                  std::uint32_t after) {
  return {name, screen,
          [=](World& w) -> std::uint32_t {
            w.in().click(first.x, first.y).after(after - 50).hurried().click(then.x, then.y);
            return 1500;
          },
          [=](World& w) -> std::uint32_t {
            w.in().click(first.x, first.y).once_shown(300).click(then.x, then.y);
            return 1500;
          }};
}

// A, B and A again on a screen that stays, 300 ms apart or 700 ms.
Deliberate again_after_elsewhere(const char* name, const char* screen, Point a, Point b) {
  auto taps = [=](std::uint32_t gap) {
    return [=](World& w) -> std::uint32_t {
      w.in().click(a.x, a.y).after(gap - 50).hurried().click(b.x, b.y).after(gap - 50).hurried().click(a.x, a.y);
      return 2000 - (2 * gap + 50);
    };
  };
  return {name, screen, taps(300), taps(700)};
}

// A, then B on a screen that stays, 300 ms apart or 700 ms.
Deliberate then_beside(const char* name, const char* screen, Point a, Point b) {
  auto taps = [=](std::uint32_t gap) {
    return [=](World& w) -> std::uint32_t {
      w.in().click(a.x, a.y).after(gap - 50).hurried().click(b.x, b.y);
      return 1500 - gap;
    };
  };
  return {name, screen, taps(300), taps(700)};
}

// Keys typed 100 ms apart or 700 ms.
Deliberate keys(const char* name, const char* screen, std::vector<int> vks) {
  auto typed = [=](std::uint32_t gap) {
    return [=](World& w) -> std::uint32_t {
      for (std::size_t i = 0; i < vks.size(); ++i) {
        if (i) w.in().after(gap).hurried();
        w.in().key(vks[i]);
      }
      return 2000 - gap * static_cast<std::uint32_t>(vks.size() - 1);
    };
  };
  return {name, screen, typed(100), typed(700)};
}

// A press that brings a typing screen, and `text` typed 20 ms after it, or
// once that screen has been up a while.
Deliberate typed_ahead(const char* name, const char* screen, std::function<void(testsupport::ScriptedInput&)> press,
                       const char* text) {
  auto typed = [=](std::uint32_t after) {
    return [=](World& w) -> std::uint32_t {
      press(w.in());
      w.in().after(after).type(text);
      return 1500;
    };
  };
  return {name, screen, typed(20), typed(900)};
}

std::function<void(testsupport::ScriptedInput&)> tapping(int x, int y) {
  return [=](testsupport::ScriptedInput& in) { in.click(x, y); };
}

const Deliberate kDeliberate[] = {
    // The start screen's Studies, then the main menu's Setup.
    elsewhere_after_change("SetupAfterStudies", "StartScreen", {569, 443}, {107, 200}, 300),
    // A study's row, then a key of the patient screen's keypad ("1", 200
    // pixels from where the row was tapped).
    elsewhere_after_change("KeypadAfterStudyRow", "StudyMenu", {319, 217}, {36, 117}, 300),
    elsewhere_after_change("KeypadLaterAfterStudyRow", "StudyMenu", {319, 217}, {36, 117}, 450),
    // The review's Print, then Copies on the print screen.
    elsewhere_after_change("CopiesAfterPrint", "Review", {78, 443}, {486, 373}, 300),
    // The options' Dual, Toe pressure, Dual: the first toggle is meant twice.
    again_after_elsewhere("OptionAgainAfterAnother", "Options", {199, 90}, {199, 155}),
    // Dual tapped low, then Toe pressure high, 31 pixels from it: beyond a
    // finger's second tap, so meant (a guard reaching 32 pixels loses it).
    then_beside("NextOptionJustBeyondReach", "Options", {199, 107}, {199, 138}),
    // Insert, Caps, Insert on Edit System Data.
    again_after_elsewhere("InsertAgainAfterCaps", "EditSystemData", {59, 454}, {189, 454}),
    // Return, a digit typed, Return: the second Return is meant.
    keys("ReturnDigitReturn", "EditSystemData", {kReturn, '1', kReturn}),
    // A patient's name typed as the study's row is let go, the ID as Enter goes down.
    typed_ahead("NameAfterStudyRow", "StudyMenu", tapping(319, 217), "DOE JANE"),
    typed_ahead("IdAfterName", "PatientData",
                [](testsupport::ScriptedInput& in) { in.type("DOE JANE").after(300).key(kReturn); }, "A-17"),
    typed_ahead("FacilityAfterItsButton", "Options", tapping(159, 350), "NORTH CLINIC"),
    typed_ahead("SearchAfterName", "Archive", tapping(63, 335), "SMITH"),
    typed_ahead("FieldAfterNext", "EditSystemData", tapping(579, 454), "42"),
};

void PrintTo(const Deliberate& d, std::ostream* os) { *os << d.name; }

struct DeliberateSide : testing::TestWithParam<Deliberate> {};

TEST_P(DeliberateSide, CountsAsWhenUnhurried) {
  const Deliberate& d = GetParam();
  const Visit v = visit(screen_named(d.screen), [d](const std::vector<Button>&) {
    return std::vector<Act>{d.leisurely, d.hurried};
  });
  ASSERT_EQ(v.error, "");
  ASSERT_TRUE(v.arrived) << "the walk to the screen";
  ASSERT_EQ(v.worlds.size(), 2u);
  expect_as(v.worlds[0], v.worlds[1], std::string(d.name) + " in a hurry, against at a person's leisure");
}

INSTANTIATE_TEST_SUITE_P(Screens, DeliberateSide, testing::ValuesIn(kDeliberate),
                         [](const testing::TestParamInfo<Deliberate>& i) { return std::string(i.param.name); });

// --- Long work -------------------------------------------------------------------
// A press that starts long work (reindexing, printing, saving, exporting,
// backing up, restoring): what is pressed while the work goes on was
// pressed on no screen that could take it and does nothing, and a second
// tap 450 ms after the first is its double tap.  Each against the press
// alone.  Where the work screen itself takes Escape (a backup's Exit stops
// it), Escapes are meant and not among the cases.

struct Work {
  const char* name;
  const char* screen;  // a row of kScreens
  int code;            // the button that starts the work
  bool escapes;        // Escape has no button while the work goes on
  bool hammered;       // the button is also hammered through the work
  int jobs = -1;       // the jobs the press alone prints, one a study
};

const Work kWork[] = {
    {"FullReindex", "ReindexMenu", 102, true, false},
    // Each of the demo archive's eight studies once, as the printer's
    // server received them.
    {"PrintAll", "ArchivePrint", vaslab::kPrintAll, true, true, 8},
    {"ArchiveSave", "AreYouSure", 100, true, false},
    {"Export", "ExportScreen", 103, true, false},
    {"Backup", "BackupWaiting", 100, false, false},
    {"Restore", "RestoreArchive", 100, false, false},
};

void PrintTo(const Work& w, std::ostream* os) { *os << w.name; }

// The press at `at`, then `n` more inputs `every` ms apart from `first`
// ms after it, each made by `one` in 50 ms; the snapshot 8 s after the
// press.
Act press_then(Point at, std::uint32_t first, int n, std::uint32_t every,
               std::function<void(testsupport::ScriptedInput&)> one) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.click(at.x, at.y);
    std::uint32_t now = 50;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t next = first + static_cast<std::uint32_t>(i) * every;
      in.after(next - now).hurried();
      one(in);
      now = next + 50;
    }
    return 8000 - now;
  };
}

// The press alone first, then each case with what it did.
std::vector<std::pair<std::string, Act>> work_cases(const Work& work, const std::vector<Button>& buttons) {
  std::vector<std::pair<std::string, Act>> acts;
  const auto b = std::find_if(buttons.begin(), buttons.end(), [&](const Button& x) { return x.code == work.code; });
  if (b == buttons.end()) return acts;
  const Point p = centre(*b), a = along(*b);
  const auto tap_at = [](Point q) { return [q](testsupport::ScriptedInput& in) { in.click(q.x, q.y); }; };
  const auto touch_at = [](Point q) {
    return [q](testsupport::ScriptedInput& in) { in.touch(q.x, q.y).after(50).lift(); };
  };
  acts.emplace_back("the press alone", press_then(p, 0, 0, 0, {}));
  acts.emplace_back("tapped again 450 ms later, 30 px along", press_then(p, 450, 1, 0, tap_at(a)));
  acts.emplace_back("touched 450 ms later", press_then(p, 450, 1, 0, touch_at(p)));
  acts.emplace_back("tapped again five times from 100 ms on, 300 ms apart", press_then(p, 100, 5, 300, tap_at(p)));
  acts.emplace_back("touched five times from 150 ms on, 300 ms apart", press_then(p, 150, 5, 300, touch_at(a)));
  if (work.escapes)
    acts.emplace_back("Escape pressed ten times from 100 ms on, 100 ms apart",
                      press_then(p, 100, 10, 100, [](testsupport::ScriptedInput& in) { in.key(kEscape).after(50); }));
  if (work.hammered) {
    acts.emplace_back("tapped 30 times from 100 ms on, 100 ms apart", press_then(p, 100, 30, 100, tap_at(p)));
    // Each past the half second of the one before, so no guard holds it:
    // only the work does.
    acts.emplace_back("tapped twice more from 550 ms on, 550 ms apart", press_then(p, 550, 2, 550, tap_at(p)));
    acts.emplace_back("touched twice more from 550 ms on, 550 ms apart", press_then(p, 550, 2, 550, touch_at(a)));
    acts.emplace_back("Escape pressed twice from 550 ms on, 550 ms apart",
                      press_then(p, 550, 2, 550, [](testsupport::ScriptedInput& in) { in.key(kEscape).after(50); }));
  }
  return acts;
}

struct LongWork : testing::TestWithParam<Work> {};

TEST_P(LongWork, NothingPressedDuringItActs) {
  const Work& work = GetParam();
  const Visit v = visit(screen_named(work.screen), [&work](const std::vector<Button>& buttons) {
    std::vector<Act> acts;
    for (const auto& [what, act] : work_cases(work, buttons)) acts.push_back(act);
    return acts;
  });
  ASSERT_EQ(v.error, "");
  ASSERT_TRUE(v.arrived) << "the walk to the screen";
  const auto cases = work_cases(work, v.buttons);
  ASSERT_FALSE(cases.empty()) << "the button that starts the work is not on the screen";
  ASSERT_EQ(v.worlds.size(), cases.size());
  if (work.jobs >= 0) {
    EXPECT_EQ(v.worlds[0].printed, std::to_string(work.jobs) + " pages printed") << "the press alone";
  }
  for (std::size_t i = 1; i < cases.size(); ++i)
    expect_as(v.worlds[0], v.worlds[i], cases[i].first, Alike::kSentInAnyOrder);
}

INSTANTIATE_TEST_SUITE_P(Screens, LongWork, testing::ValuesIn(kWork),
                         [](const testing::TestParamInfo<Work>& i) { return std::string(i.param.name); });

// --- The edges of a press ---------------------------------------------------------
// A press that must end as the reference ends although something came at
// its edge: a character typed while an outside program works, the same
// place of the glass touched again after the touch calibration's Save.
// Each row's screen is walked to as a screen of the table, with changes of
// its own to the machine.

struct Edge {
  const char* name;
  Screen screen;
  Act reference;
  std::vector<std::pair<std::string, Act>> cases;
  Alike alike = Alike::kExactly;
};

// The DICOM hand-off through the second destination, its converter taking
// three seconds, each study's "Press any key to continue..." asked for.
constexpr std::uint32_t kConverterMs = 3000;
void dicom_prompt_after_a_slow_converter(World& w) {
  to_dicom(w);
  vaslab::hardware_settings().export_code_2 = 0x40;
  vaslab::set_dicom_converter_hook([] { platform::sleep_ms(kConverterMs); });
}

// The touch panel, and an old calibration 40 pixels off the one the
// targets give (screen x = raw x - 80, y = raw y - 80): a touch lands 40
// pixels lower than it will once Save's calibration is read.
void panel_calibrated_40_px_off(World& w) {
  with_touch_panel(w);
  vaslab::HardwareSettings& hw = vaslab::hardware_settings();
  hw.touch_x_offset = 80;
  hw.touch_x_scale = 10000;
  hw.touch_y_offset = 40;
  hw.touch_y_scale = 10000;
  if (vaslab::write_hardware_settings() != 0) throw std::runtime_error("the old calibration could not be written");
  vaslab::runtime_touch_calibration() = {80, 10000, 40, 10000, 3};
}

// Save touched near its top, where 40 pixels higher lies the video menu's
// Calibrate TOUCH; again at the same place of the glass `gap` ms later.
Act save_touched(std::uint32_t gap) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.touch(170, 150).after(50).lift();
    if (gap == 0) return 2500;
    in.after(gap - 50).hurried().touch_again().after(50).lift();
    return 2500 - gap;
  };
}

// Right chooses the second destination, Return exports; `typed` goes in a
// second after, while the converter works.
Act dicom_export(const char* typed) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.key(platform::vk::kRight).key(kReturn);
    if (*typed) in.after(1000).type(typed);
    return 8000;
  };
}

// The options screen's Accept runs the options program, a stand-in that
// works a second; the main menu comes back when it ends.
constexpr int kOptionsAccept = 117;
void options_program_works_a_second(World& w) {
  const std::string program = "C:\\PROGRAMS\\UCONFIG\\ZODODOV.sh";
  w.write(program, "#!/bin/sh\nsleep 1\nexit 0\n");
  if (::chmod(platform::map_path(program).c_str(), 0755) != 0) throw std::runtime_error("the stand-in cannot run");
}

// Accept, and once the main menu is back `ms` later a press by `press`
// (none for a negative `ms`).
Act accept_then(std::int32_t ms, std::function<void(testsupport::ScriptedInput&)> press) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.tap(kOptionsAccept).until("the main menu after the options program",
                                 [] { return labelled({"Studies", "Setup", "Temp Files"}); });
    if (ms < 0) return 3000;
    in.after(static_cast<std::uint32_t>(ms)).hurried();
    press(in);
    return 3000;
  };
}

const auto escape_key = [](testsupport::ScriptedInput& in) { in.key(kEscape); };
const auto remote_exit = [](testsupport::ScriptedInput& in) { in.remote(26); };

const Screen kOptionsWithAStandIn = {"Options", [](Walk& w) { screen_named("Options").walk(w); },
                                     [] { return labelled({"unlock"}); }, options_program_works_a_second};

// Long work on a screen that comes back when it ends: `start` begins it,
// and once `back` shows again after it, `ms` later a press by `press` (none
// for a negative `ms`).
std::uint32_t g_work_begun = 0;
using Press = std::function<void(testsupport::ScriptedInput&)>;
Act after_work(Press start, bool (*back)(), std::int32_t ms, Press press) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    start(in);
    in.at_time([] { g_work_begun = platform::tick_ms(); })
        .until("the screen back after the work", [back] { return back() && vaslab::screen_shown_at() > g_work_begun; });
    if (ms < 0) return 3000;
    in.after(static_cast<std::uint32_t>(ms)).hurried();
    press(in);
    return 3000;
  };
}

Press touched_at(int x, int y) {
  return [=](testsupport::ScriptedInput& in) { in.touch(x, y).after(50).lift(); };
}
Press key_of(int vk) {
  return [=](testsupport::ScriptedInput& in) { in.key(vk); };
}
// The remote's Enter (key 15).
const auto remote_enter = [](testsupport::ScriptedInput& in) { in.remote(15); };

// The DICOM hand-off through the second destination, its converter working
// a second and counting its runs in a file: the status screen follows it,
// whose RETRY (R, the remote's Enter) runs it again.
void dicom_converter_works_a_second(World& w) {
  to_dicom(w);
  vaslab::set_dicom_converter_hook([] {
    platform::sleep_ms(1000);
    if (std::FILE* f = std::fopen(platform::map_path("C:\\CONVERT.RUN").c_str(), "ab")) {
      std::fputc('x', f);
      std::fclose(f);
    }
  });
}
const Screen kExportToDicom = {"ExportScreen", [](Walk& w) { screen_named("ExportScreen").walk(w); },
                               [] { return labelled({"Export Patient"}); }, dicom_converter_works_a_second};
bool dicom_status_shown() { return labelled({"STATUS", "RETRY"}); }
const Press export_second = [](testsupport::ScriptedInput& in) { in.key(platform::vk::kRight).key(kReturn); };

// The print screen's Print Page (P, the remote's Enter): "Printing...." on
// the same screen until the printer has taken the page, then the screen
// again.  P presses it first, a key that guards no place.
bool print_screen_shown() {
  static std::uint32_t printing_at = 0;
  if (vaslab::print_spooler_busy()) {
    printing_at = platform::tick_ms();
    return false;
  }
  return printing_at != 0 && labelled({"Print Page", "Copies"}) && vaslab::screen_shown_at() > printing_at;
}
const Press print_page = [](testsupport::ScriptedInput& in) { in.key('P'); };

// The options screen's Date and time runs the date program, a stand-in that
// works long enough for its box to come, whose Stop lies across the
// button's place.
constexpr int kOptionsDate = 115;
void date_program_takes_a_while(World& w) {
  vaslab::detect_windows_nt();  // as the program does when it starts: the button runs the program
  w.write("C:\\PROGRAMS\\CLOCK.sh", "#!/bin/sh\nsleep 2.5\nexit 0\n");
  const std::string program = platform::map_path("C:\\PROGRAMS\\CLOCK.sh");
  if (::chmod(program.c_str(), 0755) != 0) throw std::runtime_error("the stand-in cannot run");
  std::FILE* f = std::fopen(platform::registry_file().c_str(), "ab");
  if (!f) throw std::runtime_error("the registry file cannot be written");
  std::fprintf(f, "\n[SOFTWARE\\Korvani\\vaslab]\nDateTimeProgram=\"%s\"\n", program.c_str());
  std::fclose(f);
}
const Screen kOptionsWithADateProgram = {"Options", [](Walk& w) { screen_named("Options").walk(w); },
                                         [] { return labelled({"unlock"}); }, date_program_takes_a_while};
bool options_shown() { return labelled({"unlock"}); }
const Press date_pressed = [](testsupport::ScriptedInput& in) { in.tap(kOptionsDate); };
// Stop's place that is also Date and time's.
const Press stop_touched = touched_at(480, 343);

// Keys typed `every` ms apart ('\r' is Return), as a quick typist or a
// barcode scanner sends them; at a person's pace for 0.
void keys_typed(testsupport::ScriptedInput& in, const std::string& keys, std::uint32_t every) {
  for (const char c : keys) (every ? in.hurried() : in).key(c == '\r' ? kReturn : std::toupper(c)).after(every);
}

// A study's row tapped, then its patient's name and ID, each with its
// Return, typed `every` ms a key from 20 ms after (0: a person's pace once
// the patient screen has been up a while); a scanner's keys, quicker, come
// while the row is still touched.
Act patient_typed(std::uint32_t every) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    const bool scanned = every > 0 && every < 20;
    if (scanned)
      in.mouse_down(319, 217).after(20);
    else if (every)
      in.click(319, 217).after(20);
    else
      in.click(319, 217).until("the patient screen", [] { return labelled({"ACCEPT", "SPACE"}); }).after(900);
    keys_typed(in, "SMITH\r123\r", every);
    if (scanned) in.mouse_up(319, 217);
    return 2500;
  };
}

// On the name field: the name, Return, Return again `second` ms later (a
// person's pace for a negative one) to leave the ID empty, then "55".
Act id_skipped(std::int32_t second) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    keys_typed(in, "SMITH\r", 60);
    if (second >= 0) in.after(static_cast<std::uint32_t>(second) - 60).hurried();
    in.key(kReturn).after(300).type("55");
    return 2500;
  };
}

// The options' EXIT by the remote (its key 26), its frames every `every`
// ms for `held` ms; then, `again` ms after the main menu came (none for a
// negative one), the remote's EXIT again, a frame.
Act remote_exit_twice(std::uint32_t every, std::uint32_t held, std::int32_t again) {
  return [=](World& w) -> std::uint32_t {
    testsupport::ScriptedInput& in = w.in();
    in.remote(26);
    for (std::uint32_t t = every; t <= held; t += every) in.after(every).hurried().remote(26);
    if (again < 0) return 3000;
    in.until("the main menu", [] { return labelled({"Studies", "Setup", "Temp Files"}); });
    in.after(static_cast<std::uint32_t>(again)).hurried().remote(26);
    return 3000;
  };
}

// A screen told by its buttons only: the step's screen a case ends on
// moves by itself.
Screen by_buttons(const char* name) {
  Screen s = screen_named(name);
  s.steady = false;
  return s;
}

const Edge kEdges[] = {
    // A press made as the options program ends was meant for its box (its
    // Stop): the main menu that comes back takes none begun before a person
    // can have seen it, by any input.
    {"PressesJustAfterTheOptionsProgram",
     kOptionsWithAStandIn,
     accept_then(-1, {}),
     {{"Escape 30 ms after the main menu came back", accept_then(30, escape_key)},
      {"Escape 100 ms after", accept_then(100, escape_key)},
      {"Escape 200 ms after", accept_then(200, escape_key)},
      {"the remote's EXIT 100 ms after", accept_then(100, remote_exit)}},
     Alike::kButLater},
    // Once it can have been seen, Escape there shuts the workstation down.
    {"EscapeOnceTheMenuCanBeSeenAfterTheOptionsProgram",
     kOptionsWithAStandIn,
     accept_then(600, escape_key),
     {{"Escape 300 ms after the main menu came back", accept_then(300, escape_key)},
      {"Escape 450 ms after", accept_then(450, escape_key)}},
     Alike::kButLater},
    // The same after the DICOM converter, as its status screen comes: a
    // press meant for the converter's box does not run it again.
    {"PressesJustAfterTheDicomConverter",
     kExportToDicom,
     after_work(export_second, dicom_status_shown, -1, {}),
     {{"the remote's Enter 30 ms after the status screen came",
       after_work(export_second, dicom_status_shown, 30, remote_enter)},
      {"the remote's Enter 100 ms after", after_work(export_second, dicom_status_shown, 100, remote_enter)},
      {"the remote's Enter 200 ms after", after_work(export_second, dicom_status_shown, 200, remote_enter)},
      {"R 100 ms after", after_work(export_second, dicom_status_shown, 100, key_of('R'))},
      {"RETRY touched 200 ms after", after_work(export_second, dicom_status_shown, 200, touched_at(320, 455))}},
     Alike::kButLater},
    {"RetryOnceTheStatusCanBeSeenAfterTheDicomConverter",
     kExportToDicom,
     after_work(export_second, dicom_status_shown, 700, remote_enter),
     {{"the remote's Enter 450 ms after the status screen came",
       after_work(export_second, dicom_status_shown, 450, remote_enter)}},
     Alike::kButLater},
    // As "Printing...." goes: P or Enter again does not print the page again.
    {"PressesJustAfterPrinting",
     screen_named("PrintScreen"),
     after_work(print_page, print_screen_shown, -1, {}),
     {{"P 30 ms after the printer took the page", after_work(print_page, print_screen_shown, 30, key_of('P'))},
      {"P 100 ms after", after_work(print_page, print_screen_shown, 100, key_of('P'))},
      {"the remote's Enter 200 ms after", after_work(print_page, print_screen_shown, 200, remote_enter)},
      {"Print Page touched 100 ms after", after_work(print_page, print_screen_shown, 100, touched_at(106, 312))}},
     Alike::kButLater},
    {"PrintPageOnceTheScreenCanBeSeenAfterPrinting",
     screen_named("PrintScreen"),
     after_work(print_page, print_screen_shown, 700, key_of('P')),
     {{"P 450 ms after the printer took the page", after_work(print_page, print_screen_shown, 450, key_of('P'))}},
     Alike::kButLater},
    // Stop of the date program's box, touched as it ends, lies on Date and
    // time: it does not run the program again, nor Escape or EXIT leave.
    {"PressesJustAfterTheDateProgram",
     kOptionsWithADateProgram,
     after_work(date_pressed, options_shown, -1, {}),
     {{"Stop's place touched 30 ms after the options came back",
       after_work(date_pressed, options_shown, 30, stop_touched)},
      {"Stop's place touched 100 ms after", after_work(date_pressed, options_shown, 100, stop_touched)},
      {"Stop's place touched 200 ms after", after_work(date_pressed, options_shown, 200, stop_touched)},
      {"Escape 100 ms after", after_work(date_pressed, options_shown, 100, escape_key)},
      {"the remote's EXIT 200 ms after", after_work(date_pressed, options_shown, 200, remote_exit)}},
     Alike::kButLater},
    {"DateAndTimeOnceTheOptionsCanBeSeenAfterTheDateProgram",
     kOptionsWithADateProgram,
     after_work(date_pressed, options_shown, 700, stop_touched),
     {{"Date and time touched 450 ms after the options came back",
       after_work(date_pressed, options_shown, 450, stop_touched)}},
     Alike::kButLater},
    {"DicomPromptAfterALetterTypedDuringTheConverter",
     {"ExportScreen", [](Walk& w) { screen_named("ExportScreen").walk(w); },
      [] { return labelled({"Export Patient"}); }, dicom_prompt_after_a_slow_converter},
     dicom_export(""),
     {{"a letter typed while the converter works", dicom_export("x")}},
     // The export's files and its status row bear the time of the export,
     // which two worlds need not share to the second.
     Alike::kButLater},
    {"CalibrationSaveTouchedTwice",
     {"TouchCheck", [](Walk& w) { screen_named("TouchCheck").walk(w); },
      [] { return labelled({"Save", "Retry", "Abort"}); }, panel_calibrated_40_px_off},
     save_touched(0),
     {{"touched again at the same place 300 ms later", save_touched(300)},
      {"touched again at the same place 450 ms later", save_touched(450)}}},
    // What is typed into a form is one stream: the name and the ID typed
    // ahead, from the moment the study's row is tapped, land each in its
    // field, and each Return completes its field.
    {"NameAndIdTypedAheadOfTheirFields",
     by_buttons("StudyMenu"),
     patient_typed(0),
     {{"scanned 5 ms a key", patient_typed(5)},
      {"typed 30 ms a key", patient_typed(30)},
      {"typed 60 ms a key", patient_typed(60)},
      {"typed 120 ms a key", patient_typed(120)}},
     Alike::kSentInAnyOrder},
    // A second Return on the next field of the form completes it, however
    // soon after the first.
    {"ReturnAgainLeavesTheIdEmpty",
     by_buttons("PatientData"),
     id_skipped(-1),
     {{"Return again 100 ms later", id_skipped(100)},
      {"150 ms later", id_skipped(150)},
      {"200 ms later", id_skipped(200)}},
     Alike::kSentInAnyOrder},
    // The options' EXIT by the remote brings the main menu at once; the
    // remote's EXIT again, meant for the options, does not shut the
    // workstation down: within its first press's frames it is that press,
    // after them, within a second and a half of it, it is refused.
    {"RemoteExitTwiceFromTheOptions",
     screen_named("Options"),
     remote_exit_twice(200, 0, -1),
     {{"held 200 ms, a frame every 200 ms, again 300 ms after the main menu came", remote_exit_twice(200, 200, 300)},
      {"held 200 ms, a frame every 200 ms, again 1 s after", remote_exit_twice(200, 200, 1000)},
      {"held 216 ms, a frame every 108 ms, again 800 ms after", remote_exit_twice(108, 216, 800)}},
     Alike::kButLater},
    // Two seconds after, the remote's EXIT there shuts it down.
    {"RemoteExitOnceTheMenuCanBeSeenFromTheOptions",
     screen_named("Options"),
     remote_exit_twice(200, 0, 2500),
     {{"again 2 s after the main menu came", remote_exit_twice(200, 200, 2000)}},
     Alike::kButLater},
};

void PrintTo(const Edge& e, std::ostream* os) { *os << e.name; }

struct PressEdges : testing::TestWithParam<Edge> {};

TEST_P(PressEdges, EndAsTheReference) {
  const Edge& e = GetParam();
  const Visit v = visit(e.screen, [&e](const std::vector<Button>&) {
    std::vector<Act> acts{e.reference};
    for (const auto& [what, act] : e.cases) acts.push_back(act);
    return acts;
  });
  ASSERT_EQ(v.error, "");
  ASSERT_TRUE(v.arrived) << "the walk to the screen";
  ASSERT_EQ(v.worlds.size(), e.cases.size() + 1);
  for (std::size_t i = 0; i < e.cases.size(); ++i) expect_as(v.worlds[0], v.worlds[i + 1], e.cases[i].first, e.alike);
}

INSTANTIATE_TEST_SUITE_P(Screens, PressEdges, testing::ValuesIn(kEdges),
                         [](const testing::TestParamInfo<Edge>& i) { return std::string(i.param.name); });

std::string case_name(const testing::TestParamInfo<Case>& i) {
  static const char* const kChecks[] = {"DoubleTaps", "Repeats", "HeldKeys", "RemoteHolds"};
  const Case& c = i.param;
  return std::string(c.screen->name) + "_" + kChecks[static_cast<int>(c.check)] +
         (c.parts > 1 ? std::to_string(c.part + 1) : "");
}

INSTANTIATE_TEST_SUITE_P(Screens, InputSweep, testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace sweep
