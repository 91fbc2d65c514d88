// The inputs of the instrument itself behind the event wait: its touch
// panel, remote and front panel, and the print spooler it steps.
#pragma once

#include "vaslab/core/input/event_wait.h"

namespace vaslab {

InputSources& instrument_inputs();

}  // namespace vaslab
