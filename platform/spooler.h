// The system's print spooler: CUPS, reached through libcups at the server
// CUPS_SERVER names (the user's or the machine's default otherwise).
//
// No call here waits on the server without a bound.  A server that keeps
// silent longer than kPrintServerSilenceMs (stopped, hung, or gone from the
// network) is a failure: the look-ups at start give up, and a job fails as
// unanswered.  A job never blocks its caller: it is a request at a time on
// a connection of its own, and each step() waits at most the time it is
// given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr int kPrintServerSilenceMs = 5000;

// The default destination's name; nullopt when the server names none or
// cannot be reached (last_print_error() says why).
std::optional<std::string> default_printer();
// True when the server knows the destination.
bool printer_exists(const std::string& name);

// The default media of a destination in pixels at `dpi`; US Letter when the
// queue states none (a raw queue does not) or the server cannot tell.
struct PageSize {
  int width = 0;
  int height = 0;
};
PageSize default_page_size(const std::string& printer, int dpi);

enum class DocumentFormat { kRaw, kPng };

// One job with one document.  The server holds the job until its document
// is whole and then is asked to release it, so that a job cut off anywhere
// before that never reaches paper; one withdrawn is cancelled on the server
// as soon as the server reads again.
class PrintJob {
 public:
  enum class Progress { kWorking, kPrinted, kFailed };

  PrintJob();
  ~PrintJob();  // withdraws a job not yet printed
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Asks the server for the job; returns at once.  A PNG document prints
  // at `ppi` pixels an inch, so that its pixels keep their size on paper.
  void start(const std::string& printer, const std::string& title, DocumentFormat format, int ppi = 0);
  // The whole document; it goes out as the server takes it.
  void send(std::vector<std::uint8_t> document);
  // Moves the job on, waiting at most `wait_ms` for the server.
  Progress step(int wait_ms);
  // Gives the job up: nothing of it prints.
  void withdraw();

  // A job started and neither printed, failed nor withdrawn.
  bool is_open() const;
  // How long the server has kept the job waiting for an answer, or for room
  // to take more of the document; 0 while it is not waited on.
  int silent_ms() const;
  // Why the job failed.
  const std::string& error() const;
  // It failed because the server kept silent past kPrintServerSilenceMs.
  bool unanswered() const;
  // Unanswered, cut off or withdrawn once the server had been asked to print
  // it: it may still print, or have printed.
  bool in_doubt() const;
  // It failed for the server's sake (silent, unreachable, the connection
  // broken), not the page's: a next job would meet the same.
  bool server_failed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string last_print_error();

// Forgets the connection and the server name, so that the next call reads
// CUPS_SERVER again (tests that start their own server).
void reset_print_server();

// An 8-bit RGB picture (rows top-down, 3 bytes a pixel) as a PNG file in
// memory, stating `ppi` pixels an inch; empty when it cannot be made.
std::vector<std::uint8_t> encode_png_rgb(const std::uint8_t* rgb, int width, int height, int ppi);

}  // namespace platform
