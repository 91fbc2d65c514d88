#include "vaslab/reports/spooler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/debug.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/spooler.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/reports/page_description.h"
#include "vaslab/reports/page_renderer.h"
#include "vaslab/reports/print_queue.h"

namespace vaslab {
namespace {

constexpr char kDocumentName[] = "Pulsaris Page";
constexpr char kMarginsKey[] = "Software\\Korvani\\VEVIDudo\\options";
constexpr int kRasterWidth = 2400;
constexpr int kRasterHeight = 3150;
// The page picture goes to CUPS at the raster's own resolution, so that one
// raster pixel is one printed pixel at 100 %.
constexpr int kPagePpi = 300;
constexpr std::size_t kNameRoom = 64;
constexpr char kInDoubtHeading[] = "May have printed, or may still print:";

// A page of the run that did not print, or may have: the server was asked
// to print it and its answer never came whole.
struct NotPrinted {
  std::string label;
  std::string reason;
  unsigned order;  // as queued
  bool in_doubt = false;
};

struct Spooler {
  std::string printer;  // as chosen: a name, or "+" and the default's name
  bool renderer_path = false;
  bool open = false;  // the printer handle
  bool slots_armed = true;
  bool margins_read = false;
  PageMargins margins;
  PagePlacement placement;
  // The default paper of the printer, asked once when it is opened: a
  // server that stops answering later holds up no page for it.
  platform::PageSize page;
  std::string page_of;  // the printer it was asked of

  // The job under way.
  platform::PrintJob job;
  bool job_failed = false;  // failed here, before the server had it all
  bool job_sent = false;    // the whole page went to the job
  int job_file = -1;
  std::vector<std::uint8_t> buffer;
  bool raster_failure_noted = false;
  std::string why_not_printed;  // the first reason the job under way failed
  int copies_printed = 0;       // of the page under way

  // Pages of the run that did not print, told together when the run is
  // over; and, once the printer itself has failed (it does not answer, it
  // cannot be reached, the operator stopped waiting for it), why: the rest
  // of the run is not tried.
  std::vector<NotPrinted> not_printed;
  std::string printer_failure;
  bool telling = false;
};
Spooler g_spool;

// Multiply, then divide with rounding half away from zero.
int mul_div(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  const long long q = (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c);
  return static_cast<int>((p < 0) != (c < 0) ? -q : q);
}

std::string printer_to_open() {
  return g_spool.renderer_path ? g_spool.printer.substr(1) : g_spool.printer;
}

// Keeps the first reason only: what follows a failure is its consequence.
void job_failed_because(const std::string& why) {
  platform::debug_printf("spooler: %s\n", why.c_str());
  if (!g_spool.job_failed && !why.empty()) g_spool.why_not_printed = why;
  g_spool.job_failed = true;
}

// The job's own account of its failure, in the operator's words.  A page
// the server was asked to print is told apart by its heading, and the
// pages after it share its reason.
void job_failed_on_server() {
  const platform::PrintJob& job = g_spool.job;
  std::string why = job.error();
  if (job.unanswered()) why = "The printer " + printer_to_open() + " does not answer.";
  job_failed_because(why);
  if (job.server_failed()) g_spool.printer_failure = why;
}

// The pages not printed as the texts of boxes of at most twelve lines: each
// reason, then the pages it held back, those the server was asked to print
// under a heading of their own (never as not printed).
std::vector<std::string> not_printed_boxes(const std::vector<NotPrinted>& pages) {
  std::vector<std::string> lines;  // each one box line, a reason kept whole
  std::vector<std::size_t> heights;
  std::vector<std::string> reasons;
  for (const NotPrinted& p : pages)
    if (std::find(reasons.begin(), reasons.end(), p.reason) == reasons.end()) reasons.push_back(p.reason);
  for (const std::string& reason : reasons) {
    lines.push_back(reason);
    heights.push_back(std::max<std::size_t>(1, wrap_box_text(reason.c_str(), 38).size()));
    // A blank line keeps what follows from flowing into the reason.
    lines.push_back(" ");
    heights.push_back(1);
    for (const bool in_doubt : {true, false}) {
      bool headed = false;
      for (const NotPrinted& p : pages) {
        if (p.reason != reason || p.in_doubt != in_doubt) continue;
        if (!headed) {
          lines.push_back(in_doubt ? kInDoubtHeading : "Not printed:");
          heights.push_back(1);
          headed = true;
        }
        lines.push_back("  " + p.label.substr(0, 36));
        heights.push_back(1);
      }
    }
  }
  constexpr std::size_t kBoxLines = 12;
  std::vector<std::string> boxes;
  std::size_t used = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (boxes.empty() || used + heights[i] > kBoxLines) {
      boxes.emplace_back();
      used = 0;
    }
    boxes.back() += (used ? "\r" : "") + lines[i];
    used += heights[i];
  }
  return boxes;
}

// Once a run is over (nothing queued, nothing being queued), the pages it
// did not print are told in one message, paged when long.  The box is shown
// from inside some screen's wait for input: that screen is put back as it
// was, since it does not know to redraw itself.  A live capture is not
// stopped for it; the notice waits for the capture to end.
void tell_print_failure() {
  PrintQueue& q = *get_print_queue();
  if (g_spool.not_printed.empty() || g_spool.telling || in_capture_mode() || print_run_queueing() ||
      (q.spooler_state != kSpoolIdle && q.spooler_state != kSpoolNoPrinter))
    return;
  g_spool.telling = true;
  std::stable_sort(g_spool.not_printed.begin(), g_spool.not_printed.end(),
                   [](const NotPrinted& a, const NotPrinted& b) { return a.order < b.order; });
  const std::vector<std::string> boxes = not_printed_boxes(g_spool.not_printed);
  g_spool.not_printed.clear();
  g_spool.printer_failure.clear();
  // Each page put back after it: a shorter page must not stand on what is
  // left of a taller one.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::string title =
        boxes.size() == 1 ? "Not Printed" : "Not Printed " + std::to_string(i + 1) + " of " + std::to_string(boxes.size());
    show_message_box_over_screen(boxes[i].c_str(), title.c_str(), kMbOkOnly);
  }
  g_spool.telling = false;
}

void close_job_file() {
  if (g_spool.job_file >= 0) platform::file_close(g_spool.job_file);
  g_spool.job_file = -1;
}

// The 2400 by 3150 raster (bottom-up, page colours) stretched onto a white
// page picture at the placement: enlarged by repeating pixels, reduced by
// averaging each pixel's box of raster pixels.
std::vector<std::uint8_t> compose_page(const std::uint8_t* raster, const PagePlacement& at,
                                       const platform::PageSize& page) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(page.width) * page.height * 3, 0xFF);
  if (at.width <= 0 || at.height <= 0) return rgb;
  std::uint32_t palette[kPageColours];
  for (int k = 0; k < kPageColours; ++k) palette[k] = page_palette_rgb(k);
  const auto colour = [&](std::uint8_t v) { return v < kPageColours ? palette[v] : 0u; };
  const int x0 = std::max(at.x, 0), x1 = std::min(at.x + at.width, page.width);
  const int y0 = std::max(at.y, 0), y1 = std::min(at.y + at.height, page.height);
  std::vector<int> sx0(static_cast<std::size_t>(std::max(x1 - x0, 0))), sx1(sx0.size());
  for (int dx = x0; dx < x1; ++dx) {
    const long long i = dx - at.x;
    const int a = static_cast<int>(i * kRasterWidth / at.width);
    sx0[dx - x0] = a;
    sx1[dx - x0] = std::max(a + 1, static_cast<int>((i + 1) * kRasterWidth / at.width));
  }
  for (int dy = y0; dy < y1; ++dy) {
    const long long j = dy - at.y;
    const int r0 = static_cast<int>(j * kRasterHeight / at.height);
    const int r1 = std::max(r0 + 1, static_cast<int>((j + 1) * kRasterHeight / at.height));
    std::uint8_t* out = &rgb[(static_cast<std::size_t>(dy) * page.width + x0) * 3];
    for (int dx = x0; dx < x1; ++dx, out += 3) {
      const int c0 = sx0[dx - x0], c1 = sx1[dx - x0];
      if (r1 - r0 == 1 && c1 - c0 == 1) {
        const std::uint32_t p = colour(raster[static_cast<std::size_t>(kRasterHeight - 1 - r0) * kRasterWidth + c0]);
        out[0] = static_cast<std::uint8_t>(p >> 16);
        out[1] = static_cast<std::uint8_t>(p >> 8);
        out[2] = static_cast<std::uint8_t>(p);
        continue;
      }
      unsigned long r = 0, g = 0, b = 0;
      for (int row = r0; row < r1; ++row) {
        const std::uint8_t* src = raster + static_cast<std::size_t>(kRasterHeight - 1 - row) * kRasterWidth;
        for (int c = c0; c < c1; ++c) {
          const std::uint32_t p = colour(src[c]);
          r += p >> 16 & 0xFF;
          g += p >> 8 & 0xFF;
          b += p & 0xFF;
        }
      }
      const unsigned long n = static_cast<unsigned long>(r1 - r0) * static_cast<unsigned long>(c1 - c0);
      out[0] = static_cast<std::uint8_t>((r + n / 2) / n);
      out[1] = static_cast<std::uint8_t>((g + n / 2) / n);
      out[2] = static_cast<std::uint8_t>((b + n / 2) / n);
    }
  }
  return rgb;
}

// Renders the job's page and sends its picture; false when no raster could
// be had (the step is then tried again).
bool print_rendered_page() {
  const std::vector<std::uint8_t>& job = g_spool.buffer;
  std::unique_ptr<std::uint8_t[]> raster(new (std::nothrow) std::uint8_t[kPageRasterBytes]);
  if (!raster) {
    if (!g_spool.raster_failure_noted) platform::debug_printf("spooler: no memory for the page raster; trying again\n");
    g_spool.raster_failure_noted = true;
    return false;
  }
  g_spool.raster_failure_noted = false;
  // The job file is the colour flag and the page; the buffer has one byte
  // more than the file.
  const std::size_t size = job.size() - 1;
  const int result = size >= 1 ? render_page_description(raster.get(), job.data() + 1, size - 1, job[0]) : kPageTooShort;
  if (result != kPageOk) {
    job_failed_because("The page could not be drawn (error " + std::to_string(result) + ").");
    return true;
  }
  const std::vector<std::uint8_t> rgb = compose_page(raster.get(), g_spool.placement, g_spool.page);
  raster.reset();
  std::vector<std::uint8_t> png = platform::encode_png_rgb(rgb.data(), g_spool.page.width, g_spool.page.height, kPagePpi);
  if (png.empty()) {
    job_failed_because("The picture of the page could not be made.");
  } else {
    g_spool.job.send(std::move(png));
    g_spool.job_sent = true;
  }
  return true;
}

// How long a step waits for the print server before the screen has its
// turn again: a server that answers at once prints a step a pass, and one
// that keeps silent keeps no press waiting for long.
constexpr int kStepWaitMs = 8;

// True when the page was drawn or sent: the program's own work.
bool step_print(PrintQueue& q) {
  if (q.printer_status != kPrinterOpen) {
    q.spooler_state = kSpoolNoPrinter;
    g_spool.slots_armed = true;
    q.changed = 1;
    return false;
  }
  if (g_spool.renderer_path) {
    if (!print_rendered_page()) return false;
  } else if (!g_spool.job_failed) {
    // The buffer's extra byte is not part of the job.
    g_spool.job.send(std::vector<std::uint8_t>(g_spool.buffer.begin(), g_spool.buffer.end() - 1));
    g_spool.job_sent = true;
  }
  if (!g_spool.job_failed) g_spool.job.step(kStepWaitMs);
  q.spooler_state = kSpoolEndJob;
  return true;
}

void step_start_job(PrintQueue& q) {
  const std::string file = print_job_file(q.current_slot);
  q.spooler_state = kSpoolRead;
  g_spool.job_failed = g_spool.job_sent = false;
  g_spool.why_not_printed.clear();
  if (!g_spool.open) {
    job_failed_because(settings_unread() ? settings_unread_refusal("Not printed") : "No printer is open.");
    q.spooler_state = kSpoolEndJob;
    return;
  }
  if (g_spool.renderer_path) {
    read_page_margins();
    g_spool.placement = place_page(kPagePpi, kPagePpi, 0, 0, g_spool.margins);
    g_spool.job.start(printer_to_open(), kDocumentName, platform::DocumentFormat::kPng, kPagePpi);
  } else {
    g_spool.job.start(printer_to_open(), kDocumentName, platform::DocumentFormat::kRaw);
  }
  g_spool.job_file = platform::file_open(file, platform::OpenMode::kRead);
  const long long size = g_spool.job_file >= 0 ? platform::file_length(g_spool.job_file) : -1;
  if (size < 0) job_failed_because("The job file " + file + " could not be read.");
  if (size < 0 || g_spool.job.step(kStepWaitMs) == platform::PrintJob::Progress::kFailed) {
    q.spooler_state = kSpoolEndJob;
    return;
  }
  // Sized for this job: a buffer kept from a smaller one would overflow.
  g_spool.buffer.assign(static_cast<std::size_t>(size) + 1, 0);
}

void step_read(PrintQueue& q) {
  const std::size_t size = g_spool.buffer.empty() ? 0 : g_spool.buffer.size() - 1;
  const long long n = g_spool.job_file >= 0 ? platform::file_read(g_spool.job_file, g_spool.buffer.data(), size) : -1;
  q.spooler_state = n >= 0 && static_cast<std::size_t>(n) == size ? kSpoolPrint : kSpoolEndJob;
  if (q.spooler_state == kSpoolEndJob) job_failed_because("The job file " + print_job_file(q.current_slot) + " could not be read whole.");
}

// The page of a slot goes into the run's account of pages not printed.
void record_not_printed(int slot, const std::string& reason, int copies_printed, bool in_doubt = false) {
  std::string label = print_slot_label(slot);
  if (copies_printed > 0)
    label += " (" + std::to_string(copies_printed) + " of " + std::to_string(print_slot_copies(slot)) + " printed)";
  g_spool.not_printed.push_back(NotPrinted{label, reason, print_slot_order(slot), in_doubt});
}

void step_end_job(PrintQueue& q) {
  if (g_spool.job.is_open()) {
    // An unprinted job is withdrawn rather than sent empty or cut short.
    if (g_spool.job_failed || !g_spool.job_sent) {
      g_spool.job.withdraw();
    } else {
      const auto progress = g_spool.job.step(kStepWaitMs);
      if (progress == platform::PrintJob::Progress::kWorking) return;  // the server is still at it
    }
  }
  g_spool.buffer = {};
  close_job_file();
  PrintSlot& slot = q.slots[q.current_slot];
  if (slot.state != kSlotPrinting) {
    // No page was under way (the printer closed while the spooler was
    // parked): nothing to account for.
    q.spooler_state = kSpoolNext;
    return;
  }
  bool printed = false;
  if (!g_spool.job_failed) {
    if (!g_spool.job.error().empty())
      job_failed_on_server();
    else if (!g_spool.job_sent)
      job_failed_because("Nothing was sent to the printer.");
    else
      printed = true;
  }
  slot.state = kSlotDone;
  if (printed) {
    ++g_spool.copies_printed;
    if (slot.copies > 0) --slot.copies;
    if (slot.copies > 0) slot.state = kSlotQueued;
  } else {
    // The page goes on the run's account, its job file left where it is;
    // copies of it not yet printed would fail alike.
    record_not_printed(q.current_slot, g_spool.why_not_printed, g_spool.copies_printed, g_spool.job.in_doubt());
    slot.copies = 0;
  }
  if (slot.state != kSlotQueued) g_spool.copies_printed = 0;
  q.changed = 1;
  q.spooler_state = kSpoolNext;
}

void step_next(PrintQueue& q) {
  const int start = q.current_slot >= 0 && q.current_slot < kPrintSlots ? q.current_slot : 0;
  int slot = start;
  do {
    if (q.slots[slot].state == kSlotQueued) {
      if (!g_spool.printer_failure.empty()) {
        // The printer failed this run: what is left of it is not tried.
        record_not_printed(slot, g_spool.printer_failure, 0);
        q.slots[slot] = PrintSlot{0, kSlotDone};
        q.changed = 1;
      } else {
        q.slots[slot].state = kSlotPrinting;
        q.current_slot = static_cast<std::int8_t>(slot);
        q.changed = 1;
        q.spooler_state = kSpoolStartJob;
        return;
      }
    }
    slot = (slot + 1) % kPrintSlots;
  } while (slot != start);
  q.spooler_state = kSpoolIdle;
}

int registry_number(const char* name, int fallback) {
  const auto value = platform::registry_value(kMarginsKey, name);
  if (!value || value->empty()) return fallback;
  char* end = nullptr;
  const long n = std::strtol(value->c_str(), &end, 0);
  if (*end != 0 || n < -1000000 || n > 1000000) return fallback;
  return static_cast<int>(n);
}

bool ask_default_printer() {
  const bool plus = g_spool.printer == "+";
  for (;;) {
    char name[kNameRoom] = {};
    int length = plus ? static_cast<int>(kNameRoom) - 1 : static_cast<int>(kNameRoom);
    if (get_default_printer_name(plus ? name + 1 : name, &length)) {
      if (plus) name[0] = '+';
      g_spool.printer = name;
      return true;
    }
    const int answer = show_message_box(nullptr,
                                        "Unable to get default printer.\rPress Cancel to go on without printing.\r"
                                        "If this is the first time connecting\ryour printer, wait and then press Retry.",
                                        "Error", kMbRetryCancel);
    g_spool.printer.clear();
    g_spool.open = false;
    if (answer != kMbRetry) return false;
    g_spool.printer = plus ? "+" : "";
  }
}

}  // namespace

int get_default_printer_name(char* buffer, int* length) {
  if (!buffer || !length || *length <= 0) return 0;
  const auto name = platform::default_printer();
  if (!name) return 0;
  const int needed = static_cast<int>(name->size()) + 1;
  if (needed > *length) {
    *length = needed;
    return 0;
  }
  std::memcpy(buffer, name->c_str(), name->size() + 1);
  *length = needed;
  return 1;
}

int open_default_printer() {
  PrintQueue& q = *get_print_queue();
  q.spooler_state = kSpoolNotStarted;
  q.reserved = 0;
  g_spool.buffer = {};
  reset_print_slots();
  const HardwareSettings& hw = hardware_settings();
  // The operator's printer is named in the settings: with them unread, the
  // defaults would send a report, a patient's name on it, to whatever
  // printer the system defaults to, perhaps in another room.
  if (settings_unread()) {
    g_spool.printer.clear();
    g_spool.open = false;
    q.printer_status = 0;
    q.spooler_state = kSpoolNoPrinter;
    g_spool.slots_armed = true;
    show_message_box(nullptr, settings_unread_refusal("Nothing is printed").c_str(), "Error", 0);
    return q.printer_status;
  }
  g_spool.printer.assign(hw.print_control, ::strnlen(hw.print_control, sizeof hw.print_control));
  if (g_spool.printer.empty() || g_spool.printer == "+") ask_default_printer();
  if (!g_spool.open && !g_spool.printer.empty()) {
    g_spool.renderer_path = g_spool.printer[0] == '+';
    g_spool.open = platform::printer_exists(printer_to_open());
  }
  if (g_spool.open && g_spool.renderer_path && g_spool.page_of != printer_to_open()) {
    g_spool.page = platform::default_page_size(printer_to_open(), kPagePpi);
    g_spool.page_of = printer_to_open();
  }
  q.printer_status = g_spool.open ? kPrinterOpen : 0;
  if (!g_spool.open) {
    // Without a printer the spooler parks with the queue emptied, and the
    // print screen offers no printing.
    q.spooler_state = kSpoolNoPrinter;
    g_spool.slots_armed = true;
    show_message_box(nullptr, "Printer not found. Unable to print.", "Error", 0);
  }
  return q.printer_status;
}

void close_printer() {
  PrintQueue& q = *get_print_queue();
  if (q.spooler_state == kSpoolPrint || q.spooler_state == kSpoolNoPrinter || q.spooler_state == kSpoolRead)
    q.spooler_state = kSpoolEndJob;
  // A job half-way through is withdrawn, not left open on the server.
  g_spool.job.withdraw();
  close_job_file();
  g_spool.buffer = {};
  g_spool.open = false;
}

bool step_print_spooler() {
  PrintQueue& q = *get_print_queue();
  if (q.spooler_state == 7) {
    q.spooler_state = 13;
    return false;
  }
  if (q.spooler_state & 8) return false;
  bool page = false;
  switch (q.spooler_state) {
    case kSpoolPrint: page = step_print(q); break;
    case kSpoolNoPrinter:
      if (g_spool.slots_armed) reset_print_slots();
      if ((q.printer_status & 0x38) == 0x18) q.spooler_state = kSpoolNext;
      break;
    case kSpoolStartJob: step_start_job(q); break;
    case kSpoolRead: step_read(q); break;
    case kSpoolEndJob: step_end_job(q); break;
    case kSpoolNext: step_next(q); break;
    case kSpoolIdle: q.current_slot = 0; break;
    default: break;
  }
  tell_print_failure();
  return page;
}

bool printing_through_renderer() { return g_spool.renderer_path; }

std::string print_waiting_for() {
  if (!print_spooler_busy() || g_spool.job.silent_ms() < kPrinterWaitShownMs) return {};
  return printer_to_open();
}

void stop_printing() {
  if (!g_spool.job.is_open()) return;
  g_spool.job.withdraw();
  job_failed_because("Printing was stopped: the printer " + printer_to_open() + " did not answer.");
  g_spool.printer_failure = g_spool.why_not_printed;
  PrintQueue& q = *get_print_queue();
  if (q.spooler_state == kSpoolStartJob || q.spooler_state == kSpoolRead || q.spooler_state == kSpoolPrint)
    q.spooler_state = kSpoolEndJob;
}

bool print_spooler_busy() {
  const int s = get_print_queue()->spooler_state;
  return s == kSpoolPrint || (s >= kSpoolStartJob && s <= kSpoolNext);
}

void reset_print_slots() {
  if (!g_spool.slots_armed) return;
  g_spool.slots_armed = false;
  g_spool.copies_printed = 0;  // no page is under way any more
  PrintQueue& q = *get_print_queue();
  for (PrintSlot& s : q.slots) s = PrintSlot{0, kSlotFree};
}

const PageMargins& read_page_margins() {
  if (g_spool.margins_read) return g_spool.margins;
  g_spool.margins_read = true;
  PageMargins& m = g_spool.margins;
  m.left = registry_number("page.left", m.left);
  m.top = registry_number("page.top", m.top);
  m.bottom = registry_number("page.bottom", m.bottom);
  m.right = registry_number("page.right", m.right);
  m.scale_x = registry_number("print.scalex", m.scale_x);
  m.scale_y = registry_number("print.scaley", m.scale_y);
  return m;
}

PagePlacement place_page(int px, int py, int ox, int oy, const PageMargins& m) {
  PagePlacement p;
  p.width = mul_div(mul_div(kRasterWidth, px, 300), m.scale_x, 10000);
  p.height = mul_div(mul_div(kRasterHeight, py, 300), m.scale_y, 10000);
  p.x = std::max(mul_div(px, m.left, 1000), ox) - ox;
  p.y = std::max(mul_div(py, m.top, 1000), oy) - oy;
  return p;
}

void reset_spooler_for_tests(bool renderer_path) {
  close_printer();
  g_spool.printer.clear();
  g_spool.renderer_path = renderer_path;
  g_spool.slots_armed = true;
  g_spool.margins_read = false;
  g_spool.margins = PageMargins{};
  g_spool.page_of.clear();
  g_spool.not_printed.clear();
  g_spool.printer_failure.clear();
  g_spool.telling = false;
  g_spool.copies_printed = 0;
  *get_print_queue() = PrintQueue{};
  platform::reset_print_server();
}

}  // namespace vaslab
