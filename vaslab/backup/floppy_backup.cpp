#include "vaslab/backup/floppy_backup.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/debug.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "vaslab/backup/backup_screen.h"
#include "vaslab/backup/backup_ui.h"
#include "vaslab/backup/restore_screen.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/screens/setup_menus.h"
#include "vaslab/core/toolkit/keyboard_entry.h"
#include "vaslab/core/toolkit/message_box.h"
#include "ziplib/unziplib.h"
#include "ziplib/zip_messages.h"
#include "ziplib/ziplib.h"

namespace vaslab {
namespace {

using namespace ziplib;  // the message box styles and answers

constexpr int kBackupArchive = 100, kRestoreArchive = 101, kBackupConfig = 102, kRestoreConfig = 103, kExit = 104;
constexpr int kOneButton = 16;
constexpr int kUnzipErrorDisplay = 11;  // the library's prompt type of an error

const ZipLibraryCalls kLibrary{unzipInit,         zipInit,           unzipAttachThread, zipAttachThread,
                               zipDetachThread,   unzipDetachThread, zipTerm,           unzipTerm};
const ZipLibraryCalls* g_calls = &kLibrary;

// Buttons of a question the message box cannot ask: up to five in a row.
int ask_panel(const char* text, const char* title, std::initializer_list<std::pair<const char*, int>> answers,
              int on_escape) {
  static ButtonRecord table[7];
  const int n = static_cast<int>(answers.size());
  const int width = (620 - 10 * (n - 1)) / n;
  int i = 0;
  for (const auto& [label, code] : answers) {
    const int x = 10 + i * (width + 10);
    table[i++] = make_button(x, 330, x + width - 1, 380, label, code);
  }
  table[i++] = make_button(0, 0, 1, 1, "", on_escape, kBackupKeyEscape, 0, kButtonHidden);
  table[i] = kButtonTableEnd;
  platform::debug_printf("zip question [%s]: %s\n", title ? title : "", text ? text : "");
  std::vector<int> codes;
  for (const auto& a : answers) codes.push_back(a.second);
  return run_question_panel(title, text, table, codes, on_escape);
}

// The library's message box: one- and two-button styles in the program's
// own box, the rest as a row of buttons.
int library_message_box(const char* text, const char* title, int style) {
  switch (style & 0x0F) {
    case MB_OKCANCEL: return show_message_box(nullptr, text, title, kMbOkCancel) == kMbOk ? IDOK : IDCANCEL;
    case MB_RETRYCANCEL: return show_message_box(nullptr, text, title, kMbRetryCancel) == kMbRetry ? IDRETRY : IDCANCEL;
    case MB_YESNO: return ask_panel(text, title, {{"Yes", IDYES}, {"No", IDNO}}, IDNO);
    case MB_YESNOCANCEL: return ask_panel(text, title, {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}}, IDCANCEL);
    case MB_ABORTRETRYIGNORE:
      return ask_panel(text, title, {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}}, IDABORT);
    default: show_message_box(nullptr, text, title, 0); return IDOK;
  }
}

constexpr int kYesToAll = 100, kRename = 101;
// "Yes to All" holds for one call of the library; extracting item by item,
// it is carried to the calls after it.
bool g_yes_to_all = false;

// The items of one extraction in the order the library takes them, each
// with what came of it: 0 extracted, 49 kept as the operator chose, 48 the
// operator cancelled there, else the code of its error display.
struct ItemTally {
  std::vector<std::pair<std::string, int>> items;
};
ItemTally* g_tally = nullptr;

int library_overwrite(const char* text, const char* title) {
  const int answer =
      ask_panel(text, title,
                {{"Yes", IDYES}, {"Yes to All", kYesToAll}, {"No", IDNO}, {"Rename", kRename}, {"Cancel", IDCANCEL}},
                IDCANCEL);
  if (answer == kYesToAll) g_yes_to_all = true;
  if (g_tally && !g_tally->items.empty() && (answer == IDNO || answer == IDCANCEL))
    g_tally->items.back().second = answer == IDNO ? UZ_SKIP : UZ_CANCEL;
  return answer;
}

bool library_rename(const char* original, char* path, std::size_t size) {
  char text[41];
  std::snprintf(text, sizeof text, "%s", original ? original : "");
  const int max = static_cast<int>(std::min<std::size_t>(40, size - 1));
  if (max < 1 || run_keyboard_entry("New name:", text, max, 0, 0) != 0) return false;
  std::snprintf(path, size, "%s", text);
  return path[0] != 0;
}

void backup_configuration() {
  ZIPCMDSTRUCT cmd{};
  cmd.structSize = kZipCmdV220;
  cmd.Function = ZIP_ADD;
  cmd.lpszZIPFile = "a:\\q7stybk.zip";
  cmd.lpszItemList = "c:\\studies\\*.sty c:\\studies\\*.mnu";
  cmd.compFactor = 9;
  cmd.pathForTempFlag = 1;
  cmd.lpszTempPath = "c:\\temp";
  cmd.noDirectoryNamesFlag = 1;
  cmd.noDirectoryEntriesFlag = 1;
  cmd.wMultiVolControl = 0x8700;
  const int r = zipCompress(&cmd);
  platform::debug_printf("configuration backup: %d\n", r);
  if (r != 0) show_message_box(nullptr, "Backup Config Failure", "Backup Error", kOneButton);
}

void restore_configuration() {
  unzip_count_then_extract("a:\\q7stybk.zip", "c:\\studies\\", "Restore Config Count Failure",
                           "Restore Config Failure");
}

}  // namespace

namespace {

// The command of a restore: every item under its bare name, counted first.
UNZIPCMDSTRUCT restore_command(const char* zip, const char* destination, std::vector<std::string>* told) {
  UNZIPCMDSTRUCT cmd{};
  cmd.structSize = kUnzipCmdV170;
  cmd.Function = UNZIP_COUNTALLITEMS;
  cmd.lpszZIPFile = zip;
  cmd.lpszFilespec = "*.*";
  cmd.index = -1;
  cmd.lpszDestination = destination;
  cmd.noDirectoryNamesFlag = 1;
  cmd.recurseFlag = 1;
  cmd.noDirectoryItemsFlag = 1;
  cmd.wUnzipSubOptions = 0xC1;
  if (told) {
    // Hears each error display; no answer, so the library's own box shows it.
    cmd.lpMessageDisplay = [](int type, int, int, int, char* text, char*, void* user) {
      if (type == kUnzipErrorDisplay && text) static_cast<std::vector<std::string>*>(user)->push_back(text);
      return 0;
    };
    cmd.lpMessageDisplayData = told;
  }
  return cmd;
}

}  // namespace

const char* unzipped_item_reason(int code) {
  switch (code) {
    case UZ_CREATE: return "Not written";
    case UZ_END:  // a compressed stream that breaks off
    case UZ_FORM:
    case UZ_CRC: return "Damaged";
    case UZ_ENCRYPTED:
    case UZ_KEY: return "Encrypted";
    case UZ_METHOD: return "Unknown method";
    case UZ_DISKFULL: return "Disk full";
    case UZ_OPENARC: return "Not read";  // the diskette, not the data
    default: return "Not extracted";
  }
}

namespace {

// Items of a restore, named on one line of a box: "Restored: A, B and 3 more".
std::string item_line(const char* what, const std::vector<std::string>& names, std::size_t most) {
  std::string line = std::string("\n") + what + ": ";
  for (std::size_t i = 0; i < names.size() && i < most; ++i) line += (i ? ", " : "") + names[i];
  if (names.size() > most) line += " and " + std::to_string(names.size() - most) + " more";
  return names.empty() ? std::string() : line;
}

}  // namespace

Unzipped unzip_count_then_extract(const char* zip, const char* destination, const char* count_failure,
                                  const char* failure) {
  UNZIPCMDSTRUCT cmd = restore_command(zip, destination, nullptr);
  if (unzipCommand(&cmd) != 0) {
    show_message_box(nullptr, count_failure, "Backup Error", kOneButton);
    return Unzipped::kFailed;
  }
  // One extraction (a set spanning diskettes is read once, not once an
  // item), going on past an item that fails.  Each item the library takes
  // begins with its major status and is named by its rename call, which an
  // item refused at once (a method it does not know) never gets: that one's
  // error is its own, not the item's before it.  What came of each is known
  // from its error display and the operator's answers.
  ItemTally tally;
  cmd.Function = UNZIP_EXTRACT;
  cmd.lUnZipSubOptions2 = kUnz2GoOn | kUnz2RenameEx;  // the long record: no path is cut
  cmd.lpMajorStatus = [](const char*, int, void* user) {
    auto& items = static_cast<ItemTally*>(user)->items;
    items.emplace_back("item " + std::to_string(items.size() + 1), UZ_OK);
    return 0;
  };
  cmd.lpMajorUserData = &tally;
  cmd.lpRenameProcEX = [](void* record, void* user) {
    const auto* r = static_cast<const UNZIPRENAMEEX*>(record);
    auto& items = static_cast<ItemTally*>(user)->items;
    if (items.empty()) items.emplace_back();
    items.back().first.assign(r->path, strnlen(r->path, sizeof r->path));
  };
  cmd.lpRenameUserData = &tally;
  cmd.lpMessageDisplay = [](int type, int, int code, int, char*, char*, void* user) {
    auto& items = static_cast<ItemTally*>(user)->items;
    if (type == kUnzipErrorDisplay && !items.empty() && items.back().second == UZ_OK) items.back().second = code;
    return 0;  // the library's own box tells it
  };
  cmd.lpMessageDisplayData = &tally;
  g_tally = &tally;
  const int r = unzipCommand(&cmd);
  g_tally = nullptr;
  std::vector<std::string> restored, kept, left;
  for (const auto& [path, code] : tally.items) {
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (code == UZ_OK)
      restored.push_back(name);
    else if (code == UZ_SKIP)
      kept.push_back(name);  // the operator kept the file there
    else if (code != UZ_CANCEL)
      left.push_back(name + " (" + unzipped_item_reason(code) + ")");
  }
  const bool cancelled = r == UZ_CANCEL || r == UZ_APPCANCEL;
  platform::debug_printf("unzip %s: %d; %zu restored, %zu kept, %zu not restored\n", zip, r, restored.size(),
                         kept.size(), left.size());
  // A call that failed before or after its items (its directory unread)
  // is no success, though no item says so.
  const bool whole = left.empty() && (r == UZ_OK || r == UZ_SKIP);
  if (whole) return restored.empty() && !kept.empty() ? Unzipped::kNoneTaken : Unzipped::kDone;
  const std::string text = failure + item_line("Not restored", left, 6) + item_line("Restored", restored, 6) +
                           item_line("Kept", kept, 3) + (cancelled ? "\nCancelled." : "");
  show_message_box(nullptr, text.c_str(), "Backup Error", kOneButton);
  return Unzipped::kPartly;
}

int unzip_each_item(const char* zip, const char* destination, const char* count_failure,
                    std::vector<std::string>& told, const std::function<bool(const UnzippedItem&)>& each) {
  std::vector<std::string> heard;
  UNZIPCMDSTRUCT count = restore_command(zip, destination, &heard);
  if (const int r = unzipCommand(&count); r != 0) {
    told.insert(told.end(), heard.begin(), heard.end());
    show_message_box(nullptr, count_failure, "Backup Error", kOneButton);
    return r;
  }
  g_yes_to_all = false;
  // The destination's listing is read once for all the calls, as one call
  // for the whole archive reads it: read again for each item, thousands of
  // items would each read a folder of thousands.
  platform::ListingCacheScope listings;
  for (std::int32_t i = 0; i < count.returnCount; ++i) {
    UnzippedItem item;
    ZINFOEX info{};
    UNZIPCMDSTRUCT cmd = restore_command(zip, destination, &item.told);
    cmd.Function = UNZIP_GETINDEXEDZINFO;
    cmd.lpszFilespec = nullptr;
    cmd.index = i;
    cmd.pZipInfoEx = &info;
    item.code = unzipCommand(&cmd);
    if (item.code == 0) {
      item.name.assign(info.name, strnlen(info.name, sizeof info.name));
      // Folders and a volume label are no files: the whole archive's
      // extraction passes them over too.
      const char last = item.name.empty() ? '/' : item.name.back();
      if (last == '/' || last == '\\' || (info.attributes & 0x08)) continue;
      cmd.Function = UNZIP_EXTRACT;
      cmd.pZipInfoEx = nullptr;
      cmd.overWriteFlag = g_yes_to_all ? 1 : 0;
      // Under its bare name, as the command asks.
      const std::size_t cut = item.name.find_last_of("/\\");
      std::string target = destination;
      if (!target.empty() && target.back() != '\\' && target.back() != '/') target += '\\';
      target += cut == std::string::npos ? item.name : item.name.substr(cut + 1);
      const bool stood = platform::file_facts(target).has_value();
      item.code = unzipCommand(&cmd);
      item.kept = item.code != UZ_OK && !stood && platform::file_facts(target).has_value();
      platform::debug_printf("unzip %s item %d: %d\n", zip, static_cast<int>(i), item.code);
    }
    if (!each(item) || item.code == UZ_CANCEL || item.code == UZ_APPCANCEL) break;
  }
  return 0;
}

void set_zip_library_calls(const ZipLibraryCalls* calls) { g_calls = calls ? calls : &kLibrary; }

int zip_library_start() {
  // The library has no window of its own here: its questions come on the
  // instrument's screen, so the window stays as it is.
  set_message_box(library_message_box);
  set_unzip_overwrite_dialog(library_overwrite);
  set_unzip_rename_dialog(library_rename);
  const ZipLibraryCalls& c = *g_calls;
  int step = 0;
  if (c.unzip_init(nullptr)) {
    step = 1;
    if (c.zip_init(nullptr)) {
      step = 2;
      if (c.unzip_attach()) {
        step = 3;
        if (c.zip_attach()) return 1;
      }
    }
  }
  // Undone in reverse from the step that failed.
  if (step >= 3) (void)c.zip_detach();
  if (step >= 2) (void)c.unzip_detach();
  if (step >= 1) (void)c.zip_term();
  (void)c.unzip_term();
  return 0;
}

void zip_library_stop() {
  const ZipLibraryCalls& c = *g_calls;
  (void)c.zip_detach();
  (void)c.unzip_detach();
  (void)c.zip_term();
  (void)c.unzip_term();
}

void floppy_backup_menu() {
  const ButtonRecord* table = floppy_backup_menu_buttons();
  draw_floppy_backup_menu();
  for (;;) {
    const int code = get_button_event(table);
    if (code < kBackupArchive || code > kExit) continue;
    wait_button_release(table);
    if (code == kExit) return;
    if (confirm_are_you_sure()) {
      switch (code) {
        case kBackupArchive: backup_screen(); break;
        case kRestoreArchive: restore_screen(); break;
        case kBackupConfig:
          if (zip_library_start()) {
            backup_configuration();
            zip_library_stop();
          }
          break;
        case kRestoreConfig:
          if (zip_library_start()) {
            restore_configuration();
            zip_library_stop();
          }
          break;
      }
    }
    draw_floppy_backup_menu();
  }
}

}  // namespace vaslab
