// A remote key held.  A held key sends its frame again every 50 to 200 ms
// (the remote's own period, measured from its frames; until it has shown
// one, the slowest), and a hand that moves loses some of them.  This tells,
// from the frames read and the silences between them, whether a frame is
// the key still held or a new press, when a key was let go, and when its
// hold repeats.  The event wait presses and releases the buttons.
#pragma once

#include <cstdint>

namespace vaslab {

// What the remote's input of a pass means for the key held.
enum class RemoteRead {
  kNothing,  // no frame, and no key let go
  kLetGo,    // the key held was let go: its frames stopped for longer than a hold bridges
  kHeld,     // a frame of the key held: it is still held
  kPressed,  // a key pressed: another key, the key held pressed anew, or a zero byte
};

// `key` is what the remote gave this pass (-1 nothing, 0 a zero byte, else
// a key number) and `byte` the button remote byte it selects (-1 none),
// read at `now`.  A key that steps (a list's arrow) is held through a gap
// of one and a half periods until it has been held longer than a tap, and
// from then on, as every other key, through three lost frames.
RemoteRead read_remote(int key, int byte, std::uint32_t now, bool stepping);
// A press by the key selecting `byte` was taken (it acted or was
// dropped): its frames hold it from `now`.
void remote_key_pressed(int byte, std::uint32_t now);
// The key held has sent no frame for about one period: it may have been
// let go, or a frame was lost.
bool remote_key_paused(std::uint32_t now);
// The key held repeats now: its frames have gone on for the repeat delay
// and it is not paused.
bool remote_key_repeats(std::uint32_t now);
// No key held, the period forgotten (program start, tests).
void reset_remote_hold();

}  // namespace vaslab
