// boardflash <HEX file>: reprograms the interface board from the file.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "boardflash/updater.h"

namespace {

// Ctrl-C, a closed terminal window or dropped remote session (SIGHUP) and a
// polite kill (SIGTERM) close the view like the window's close box: the
// board is not erased from then on, and an erase already begun is finished
// before the program ends.
void onCloseRequest(int number) { boardflash::request_close(number); }

// What a run that a close request cut short ends with: the library's error
// when a step failed, else 128 and the signal, as a shell tells a program
// ended by it; 1 when the view was closed without one.
int exitStatus(int result) {
  const int number = boardflash::close_signal();
  if (number != 0 && (result == 0 || result == boardflash::kClosedBeforeErase)) return 128 + number;
  return result == boardflash::kClosedBeforeErase ? 1 : result;
}

}  // namespace

int main(int argc, char** argv) {
  // The whole command line is the file name, blanks and quotes included.
  std::string fileName;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) fileName += ' ';
    fileName += argv[i];
  }

  struct sigaction request {};
  request.sa_handler = onCloseRequest;
  sigemptyset(&request.sa_mask);
  for (const int number : {SIGINT, SIGHUP, SIGTERM}) sigaction(number, &request, nullptr);
  // Output to a reader that has gone (a pipe of a dropped session) fails
  // the write instead of ending the program in the middle of the flash.
  signal(SIGPIPE, SIG_IGN);

  auto view = boardflash::make_console_view();
  const std::string hexPath = boardflash::library_path_for(fileName);
  const boardflash::RunResult run =
      boardflash::run_updater(*view, [&] { return boardflash::update_worker(*view, fileName, hexPath); });
  std::fflush(stdout);
  // A worker still running owns the library and the view: end without
  // tearing them down under it.
  if (!run.finished) std::_Exit(exitStatus(boardflash::kClosedBeforeErase));
  return exitStatus(run.result);
}
