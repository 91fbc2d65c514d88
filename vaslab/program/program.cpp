#include "vaslab/program/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug.h"
#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/temporaries.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "vaslab/backup/floppy_backup.h"
#include "vaslab/core/input/digital_io.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/input/outside_program.h"
#include "vaslab/core/input/system_utils.h"
#include "vaslab/core/input/touch_remote.h"
#include "vaslab/core/links/module_link.h"
#include "vaslab/core/links/serial_links.h"
#include "vaslab/core/screens/edit_system_data.h"
#include "vaslab/core/screens/main_menu.h"
#include "vaslab/core/settings/module_table.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/records/archive_reindex.h"
#include "vaslab/records/archive_save.h"
#include "vaslab/records/export_screen.h"
#include "vaslab/records/study_menu_module.h"
#include "vaslab/reports/zelmar_records.h"
#include "vaslab/records/worklist.h"
#include "vaslab/reports/spooler.h"
#include "vaslab/studies/service_modules.h"

namespace vaslab {
namespace {

constexpr char kMutexName[] = "PULSARIS";
// The exit status of a start whose instance lock cannot be opened.
constexpr int kLockFailedStatus = 3;

// Bits 0-1 of touch_type: 2 means no touch panel.
constexpr int kNoTouchPanel = 2;

int init_hardware_links() {
  const HardwareSettings& hw = hardware_settings();
  if ((hw.touch_type & 3) != kNoTouchPanel) g_pending_display_switch = 1;
  if (g_is_windows_nt && (hw.dio_out_port != 0 || hw.dio_in_port != 0)) open_port_driver();
  return init_serial_card();
}

// The screen is built from the program's own bitmap folder and title font;
// on a drive root that was never prepared, say which is missing instead of
// showing a window that cannot draw.  Empty when both are there.
std::string missing_screen_file() {
  const std::string folder = platform::map_path("_bmp\\");
  const std::string font = platform::map_path(kTitleFontFile);
  struct stat st {};
  std::string what;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    what = "The bitmap folder " + folder;
  else if (!platform::file_size(font))
    what = "The title font " + font;
  if (what.empty()) return what;
  return what + " is missing.\rThe drive root " + platform::root() + " is not prepared (scripts/demo-root prepares one).";
}

// Without a window the program would run unseen: the operator is told why,
// on standard error when no window can show it.
void show_window_failure() {
  std::string text = "Failed to create window.";
  if (const std::string why = main_window_failure(); !why.empty()) text += "\r" + why;
  show_message_box(nullptr, text.c_str(), "Error", 0);
}

// The window with its surface, fonts and timers.  False when none can be
// shown: the reason is then on standard error, and no window is left, so
// that no box waits in a window that shows nothing.
bool open_window() {
  if (const std::string missing = missing_screen_file(); !missing.empty()) {
    // No window yet: the box goes to standard error and returns at once.
    show_message_box(nullptr, missing.c_str(), "Error", 0);
    return false;
  }
  if (!register_window_class()) return false;
  detect_windows_nt();
  if (!create_main_window(640, 480)) {
    show_window_failure();
    return false;
  }
  mark_dirty(kDirtyWholeWindow);
  if (!set_display_mode(0)) {
    free_screen();
    destroy_main_window();
    show_window_failure();
    return false;
  }
  return true;
}

// Why this start ends before the program runs: on standard error, and in a
// box when a window can open (the operator of a touch panel sees no
// terminal).  The box answers as every box does.
void tell_start_refused(const std::string& why) {
  std::fprintf(stderr, "vaslab: %s\n", why.c_str());
  if (!open_window()) return;
  const std::string text = why + ".\rThe program ends.";
  show_message_box(nullptr, text.c_str(), "Error", 0);
  free_screen();
  destroy_main_window();
}

// A lock that cannot be opened is no other copy running: ending as if it
// were would leave the operator with no program and no reason.
void show_lock_failure(const platform::InstanceLock& lock) {
  tell_start_refused("The program cannot make sure it runs only once: the lock file " +
                     platform::cause_text(lock.path, lock.error));
}

void empty_export_folders() {
  // The defaults empty nothing, and name no folder of the operator's.
  if (settings_unread()) return;
  const HardwareSettings& hw = hardware_settings();
  if (hw.export_code_1 & 4) empty_export_folder(hw.export_path_1);
  if (hw.export_code_2 & 4) empty_export_folder(hw.export_path_2);
}

}  // namespace

void install_modules() {
  ModuleTable& t = module_table();
  t.study_menu = mastermn_main;
  t.diagnostic_steps = dopalign_main;
  t.pressure_alignment = bp_alignment;
  t.touch_calibration = touch_calibration;
  t.reindex_archive = reindex_archive_db;
  t.floppy_backup_menu = floppy_backup_menu;
  t.step_print_spooler = step_print_spooler;
  t.print_spooler_busy = print_spooler_busy;
  t.worklist_control = worklist_control;
  t.import_worklist_patient = import_worklist_patient;
  t.purge_work_dirs = purge_work_dirs;
  t.module_connection_changed = set_module_buttons_shown;
}

int run_workstation() {
  read_settings_or_warn();
  if (init_hardware_links() == 0) return 1;
  if (open_module_link() != 0) return 1;
  send_module_byte(0);
  if (open_remote_link() != 0) {
    close_module_link();
    return 2;
  }
  open_touch_link();
  open_default_printer();
  select_cuffs(0);
  HardwareSettings& hw = hardware_settings();
  std::snprintf(hw.data_directory, sizeof hw.data_directory, "%s", "C:\\DATA\\");
  set_hardware_volume(runtime_volume());
  clear_imported_patient();
  if (hw.import_code & 1) worklist_control(-7, nullptr);
  // A save cut off by the end of the last run is settled while its
  // temporary study is still there: the purge below deletes it.  With the
  // settings unread it waits for a start that reads them; a copy that has
  // its number holds the study, and one that has none is taken back then.
  if (settle_interrupted_save() != kSaveDone)
    platform::debug_printf("start: a cut-off archive save stays pending: %s\n", platform::take_failure_cause().c_str());
  purge_work_dirs();

  const std::int16_t result = static_cast<std::int16_t>(run_main_menu());

  close_printer();
  close_touch_link();
  close_remote_link();
  close_module_link();
  empty_export_folders();
  purge_work_dirs();
  const std::string shutdown_run(hw.shutdown_run, strnlen(hw.shutdown_run, sizeof hw.shutdown_run));
  if (result != 0 && !shutdown_run.empty()) run_outside_shell("the shut-down command", shutdown_run);
  // Every way out of the menus is a normal end of the program.
  return 0;
}

int run_setup_mode() {
  read_settings_or_warn();
  // The set-up mode is this one screen: leaving it ends the program, which
  // must not look like a save.
  if (edit_system_data() == kSettingsLeftAsRead)
    show_message_box(nullptr,
                     "Nothing was written: the settings file is left as it was found.\r \rThe set-up ends here; "
                     "start it again to write the values.",
                     "Set-up ends", kMbOkOnly);
  return 0;
}

int win_main(const char* command_line) {
  install_modules();
  reset_event_state();
  // The program's icon and cursor are built in, so they are always present.
  const platform::InstanceLock lock = platform::acquire_instance_lock(kMutexName);
  // Another copy running is the one that shows; this one ends unseen.  One
  // that is stopped shows nothing and takes no input: ending unseen then
  // would leave the operator with no program and no reason.
  if (lock.state == platform::InstanceLock::kHeldElsewhere) {
    if (lock.holder_stopped)
      tell_start_refused("Another copy of the program (process " + std::to_string(lock.holder) +
                         ") is stopped: it shows nothing and takes no input. Let it go on, or end it, then start "
                         "again");
    return 0;
  }
  if (lock.state != platform::InstanceLock::kOwned) {
    show_lock_failure(lock);
    return kLockFailedStatus;
  }
  // What a killed run left under a temporary name goes: only what holds the
  // program's mark, from a run that has ended (another program may be
  // extracting on these drives right now, and a name proves nothing), in
  // the folders such runs listed.  No other file system is entered, so a
  // share whose server has gone holds no start.
  platform::remove_stale_temporaries(platform::root());
  take_back_unfinished_zelmar_batch();
  if (!open_window()) {
    platform::release_instance_lock();
    return 0;
  }
  read_caps_lock();

  const bool workstation = command_line == nullptr || command_line[0] == 0;
  const std::int16_t result = static_cast<std::int16_t>(workstation ? run_workstation() : run_setup_mode());

  unload_susi();
  free_screen();
  destroy_main_window();
  platform::release_instance_lock();
  unload_serial_card_driver();
  return result;
}

}  // namespace vaslab
