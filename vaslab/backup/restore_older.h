// The older single-file archive backup "q7arcbk.zip", restored into the
// archive folder through the ZIP library.
#pragma once

#include <string>

namespace vaslab {

// Takes the backup at `path` item by item into `folder`, so that an item
// the folder cannot take keeps none of the studies after it out, and says
// what came of it, so that a restore that went well is not taken for one
// that did nothing and run again, and one that did not for one that did:
// every item left out is named with its reason, in the log and in the text
// returned for the panel, and a folder that refuses files is named with the
// system's reason.  A failure is also told in a "Backup Error" box.
std::string restore_older_backup(const std::string& path, const std::string& folder);

}  // namespace vaslab
