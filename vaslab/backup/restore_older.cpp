#include "vaslab/backup/restore_older.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "vaslab/backup/floppy_backup.h"
#include "vaslab/backup/restore_record.h"
#include "vaslab/core/toolkit/message_box.h"
#include "ziplib/unziplib.h"

namespace vaslab {
namespace {

constexpr int kOneButtonBox = 16;  // the message box style of one button

// A text the library told, as one line of the log.
std::string told_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string restore_older_backup(const std::string& path, const std::string& folder) {
  const std::string reindex = "\nPlease reindex via the diagnostics menu.";
  NotRestored left;
  int restored = 0, kept = 0, folder_error = 0;
  bool cancelled = false;
  std::vector<std::string> told;  // by the library, in its boxes
  int counted = -1;
  // Kept in the log as well: which item failed and why, past the boxes.
  const auto take = [&](const UnzippedItem& item) {
    const std::string shown = shown_name(item.name);
    for (const std::string& text : item.told)
      restore_log_append("Restoring " + path + ": '" + shown + "': " + told_line(text));
    if (item.code == UZ_OK) ++restored;
    if (item.code == UZ_SKIP) ++kept;  // the operator kept the archive's own
    if (item.code == UZ_CANCEL || item.code == UZ_APPCANCEL) cancelled = true;
    if (item.code == UZ_OK || item.code == UZ_SKIP || cancelled) return true;
    // What the library kept of a failed item where no study stood is in the
    // archive, damaged: it is not said to be left out.
    const std::string why = item.kept ? kKeptDamaged : unzipped_item_reason(item.code);
    left.emplace_back(shown, why);
    restore_log_append(not_restored_as(why) + " '" + shown + "' of " + path);
    // A full or read-only folder takes none of the items after this one.
    const int e =
        item.code == UZ_DISKFULL ? -ENOSPC : platform::check_writable(platform::map_path(folder + "~"));
    if (archive_refused(e)) folder_error = e;
    return folder_error == 0;
  };
  if (zip_library_start()) {
    // The library makes its files as any program's: a study is no other
    // account's to read, as the saves' files are not.
    const mode_t was = ::umask(077);
    counted = unzip_each_item(path.c_str(), folder.c_str(), "Restore Archive Count Failure", told, take);
    (void)::umask(was);
    zip_library_stop();
  }
  for (const std::string& text : told) restore_log_append("Restoring " + path + ": " + told_line(text));
  if (counted != 0) return "Not restored: " + path + "." + reindex;
  if (!left.empty() || cancelled) show_message_box(nullptr, "Restore Archive Failure", "Backup Error", kOneButtonBox);
  if (folder_error != 0) {
    restore_log_append(platform::cause_text(folder, folder_error) + ", the items after '" + left.back().first +
                       "' not restored: " + path);
    return folder_refused_text(folder, folder_error);
  }
  if (!left.empty()) return "Not all restored from " + path + ".\n" + left_out_line(left);
  if (cancelled) return "Not all restored from " + path + ".\nCancelled.";
  if (restored > 0) return "Archive restored from " + path + "." + reindex;
  if (kept > 0) return "The archive kept its own files." + reindex;
  return "Not restored: " + path + ".\nIt holds no file.";
}

}  // namespace vaslab
