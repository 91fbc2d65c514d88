// Outside programs the workstation hands work to (the print processor, the
// worklist program, the DICOM converter, the mail program, the viewer, the
// configuration, options, set-up and date programs, the shut-down command),
// started and waited for without ever holding the screen for long: a
// program still running after kProgramNoticeMs brings a box that says what
// is waited for, with one "Stop", and from then on the event wait goes on
// (the window redraws, the print spooler prints).  Stopping ends the
// program and all it started, and the caller is told so.
#pragma once

#include <string>
#include <vector>

namespace vaslab {

// The result of a program that the operator stopped waiting for (it was
// ended), beside its exit status and platform::kNotStarted.
constexpr int kProgramStopped = -2;

// How long a program runs before the box shows, in real time: the quick
// ones (a page through the print processor) pass without a box, the screen
// busy meanwhile (what is pressed goes to no screen).
constexpr int kProgramNoticeMs = 2000;

// `what` names the program for the operator ("the DICOM converter"); the box
// says "Waiting for <what> (<program>) to end.".  Each returns the program's
// exit status, platform::kNotStarted (errno says why) or kProgramStopped.
int run_outside_program(const char* what, const std::string& win_path, const std::vector<std::string>& args,
                        const std::string& cwd = {});
int run_outside_command(const char* what, const std::vector<std::string>& argv);
int run_outside_shell(const char* what, const std::string& command_line);

}  // namespace vaslab
