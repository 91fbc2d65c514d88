// The "Backup to Floppy" menu of the system menu: backup and restore of the
// archive and of the study configuration on diskettes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vaslab {

// Runs the menu until its EXIT is pressed and released.  Each item asks
// "Are you sure?" first.
void floppy_backup_menu();

// Starts both halves of the ZIP library on this thread, with its questions
// ("insert disk 2", write protection, overwriting) asked on the instrument's
// screen: 1, or 0 with every step undone.
int zip_library_start();
void zip_library_stop();

// Counts the entries of an archive, then extracts its file items in one
// call under their bare names into `destination`, through the started
// library, which goes on past an item that cannot be extracted (damaged,
// the destination full): it keeps none of the others out.  A count that
// fails is told in a "Backup Error" box with `count_failure` (kFailed).
// Every item passed over (the operator kept each file already there) is no
// failure: nothing was taken, and no box says otherwise (kNoneTaken).  When
// an item was not extracted, the call failed, or the operator cancelled
// (kPartly), the box says `failure` and then item by item what was not
// extracted and why (one refused before it was named by its place, "item
// 2"), what was, and what the operator kept.
enum class Unzipped { kDone, kNoneTaken, kPartly, kFailed };
Unzipped unzip_count_then_extract(const char* zip, const char* destination, const char* count_failure,
                                  const char* failure);

// One file item of an archive extracted by itself (unzip_each_item): its
// name as stored, the library's code (0 extracted, 49 passed over as the
// operator chose, 48 or 40 cancelled) and the error texts the library told
// while it was handled.
struct UnzippedItem {
  std::string name;
  int code = 0;
  std::vector<std::string> told;
  bool kept = false;  // failed, and what was written of it stands where no file stood
};
// Counts the entries of an archive, then extracts its file items one call
// each, by index, under their bare names into `destination`, through the
// started library: an item the destination cannot take keeps none of those
// after it out.  Each outcome goes to `each`, which answers false to end
// there; a cancel ends it too.  "Yes to All" answered for one item holds for
// the rest.  0, or the count's failure, told in a "Backup Error" box with
// `count_failure` and its texts added to `told`.
int unzip_each_item(const char* zip, const char* destination, const char* count_failure,
                    std::vector<std::string>& told, const std::function<bool(const UnzippedItem&)>& each);

// Why the library left an item out, in a word or two for a panel or a box
// ("Damaged", "Disk full"); the library's own message says more.
const char* unzipped_item_reason(int code);

// The library's life-cycle calls, replaceable by tests so that a failure at
// each step can be seen to unwind.
struct ZipLibraryCalls {
  int (*unzip_init)(void*);
  int (*zip_init)(void*);
  int (*unzip_attach)();
  int (*zip_attach)();
  int (*zip_detach)();
  int (*unzip_detach)();
  int (*zip_term)();
  int (*unzip_term)();
};
// nullptr restores the library's own.
void set_zip_library_calls(const ZipLibraryCalls* calls);

}  // namespace vaslab
