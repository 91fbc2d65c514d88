// The codes the keys of a keyboard give against a button table: a key bit
// in capture mode, a keyboard code in the typing and repeat modes.
#pragma once

#include "platform/window.h"

namespace vaslab {

// The bit of a key in capture mode; 0 for a key without one.
int key_bit(int vk);
// The keyboard code of a key in the typing and repeat modes (special keys
// plus 256, letters, digits and space as their lower-case characters); 0
// for a key that is left to its character message (`typing`) or ignored.
int keyboard_code(const platform::WindowMessage& m, bool typing);

}  // namespace vaslab
