#include "vaslab/core/input/instrument_inputs.h"

#include <algorithm>

#include "vaslab/core/input/digital_io.h"
#include "vaslab/core/input/touch_remote.h"
#include "vaslab/core/links/module_link.h"
#include "vaslab/core/links/serial_links.h"
#include "vaslab/core/settings/module_table.h"
#include "vaslab/core/settings/settings.h"

namespace vaslab {
namespace {

class InstrumentInputs : public InputSources {
  static bool spooler_busy() {
    const auto busy = module_table().print_spooler_busy;
    return busy != nullptr && busy();
  }

 public:
  int touch_position(std::int16_t& x, std::int16_t& y) override { return get_touch_position(&x, &y); }
  int remote_key() override { return receive_remote_key(); }
  void push_back_remote_key(int key) override { vaslab::push_back_remote_key(key); }
  int front_panel_key() override { return read_front_panel_key(); }
  std::uint32_t touch_made_at() override { return touch_down_since(); }
  bool touch_glass(std::int16_t& gx, std::int16_t& gy) override {
    get_touch_raw_position(&gx, &gy);
    return true;
  }
  void glass_on_screen(std::int16_t gx, std::int16_t gy, std::int16_t& x, std::int16_t& y) override {
    touch_screen_point(gx, gy, &x, &y);
  }
  std::uint32_t remote_made_at() override { return remote_key_since(); }
  bool step_spooler() override {
    const auto step = module_table().step_print_spooler;
    return step != nullptr && step();
  }
  bool needs_polling() override {
    const HardwareSettings& hw = hardware_settings();
    return (hw.touch_type & 3) < 2 || hw.ir_remote_enabled || front_panel_present() || spooler_busy();
  }
  bool wait_descriptors(std::vector<int>& fds, std::uint32_t& max_ms) override {
    // The front panel is read from its port, and a pushed-back remote key
    // is already here: neither can be waited for.
    if (front_panel_present() || remote_key_pushed_back()) return false;
    for (const int fd : {module_wait_descriptor(), link_wait_descriptor(SerialDevice::kTouch),
                         link_wait_descriptor(SerialDevice::kRemote)}) {
      if (fd == kCannotWatch) return false;
      if (fd >= 0) fds.push_back(fd);
    }
    // Printing goes on in the passes.
    if (spooler_busy()) max_ms = std::min(max_ms, kPollingWaitMs);
    return true;
  }
};

}  // namespace

InputSources& instrument_inputs() {
  static InstrumentInputs inputs;
  return inputs;
}

}  // namespace vaslab
