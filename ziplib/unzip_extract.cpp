// Extraction of items: the input reader over the archive's parts or the
// host, traditional decryption, the questions about an existing target, the
// folders it makes, which take their names once filled, and the output file
// that appears under its name only once it is whole.
#include "platform/dos_time.h"
#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/find.h"
#include "platform/le_bytes.h"
#include "platform/paths.h"
#include "platform/temporaries.h"
#include "ziplib/crc32.h"
#include "ziplib/output_stage.h"
#include "ziplib/unzip_state.h"
#include "ziplib/zip_messages.h"
#include "ziplib/zip_state.h"
#include "ziplib/zip_volume.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

namespace ziplib {
namespace {

using platform::get_u16le;
using platform::get_u32le;

constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr int kStyleOverwrite = 15;
constexpr int kYesToAll = 100, kRename = 101;
// How a file standing at a target is met, beside the item's codes.
constexpr int kGiveWay = -1, kRenamed = -2;
// The stored attributes a file or folder is given when they are set.
constexpr std::uint32_t kKeptAttributes = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem;

// --- cipher ---------------------------------------------------------------

void update_keys(std::uint32_t* k, std::uint8_t c) {
  k[0] = crc32_byte(k[0], c);
  k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
  k[2] = crc32_byte(k[2], static_cast<std::uint8_t>(k[1] >> 24));
}

void init_keys(std::uint32_t* k, const std::string& password) {
  k[0] = 0x12345678;
  k[1] = 0x23456789;
  k[2] = 0x34567890;
  for (unsigned char c : password) update_keys(k, c);
}

void decrypt(std::uint32_t* k, std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t t = (k[2] | 2) & 0xFFFF;
    p[i] ^= static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
    update_keys(k, p[i]);
  }
}

// --- paths ----------------------------------------------------------------

std::int64_t time_of(UnzipState& s, std::uint16_t date, std::uint16_t time) {
  const std::uint32_t dos = std::uint32_t{date} << 16 | time;
  UnzipState::KnownTime& k = s.known_times[(dos ^ dos >> 16) % s.known_times.size()];
  if (!k.known || k.dos != dos) k = {dos, platform::unix_time_of_dos(dos), true};
  return k.unix_time;
}

// Where the last separator of a path stands, either kind, or npos.  (The
// library's find_last_of("\\/") asks memchr for each character.)
std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;)
    if (path[i] == '\\' || path[i] == '/') return i;
  return std::string_view::npos;
}

// --- input ----------------------------------------------------------------

// The item's compressed bytes, from the archive or the host, decrypted once
// the encryption header has been read, never past the compressed size.
class ItemSource : public ByteSource {
 public:
  ItemSource(UnzipState& s, PartReader* file, std::uint64_t size, std::size_t buffer)
      : s_(s), file_(file), left_(size), host_buf_(file ? 0 : buffer), buffer_(buffer) {}

  std::span<const uint8_t> next() override {
    if (left_ == 0 || stopped_ || s_.cancel) return {};
    std::size_t n = 0;
    std::uint8_t* p = raw(static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_)), &n);
    if (!n) return {};
    left_ -= n;
    if (s_.options & kUnzEchoInput) {
      std::uint32_t len = static_cast<std::uint32_t>(n);
      int status = 3;
      s_.data_proc(2, p, &len, echo_pos_, 0, s_.data_user, &status);
      echo_pos_ += n;
      if (status >= 0 && status <= 2) {
        stopped_ = true;
        return {};
      }
    }
    if (decrypting_) decrypt(s_.keys, p, n);
    return {p, n};
  }
  bool cancelled() const override { return stopped_ || s_.cancel; }

  // The encryption header: 0 or 44.  The check byte is the high byte of the
  // DOS time with a data descriptor, else of the CRC.
  int start_decryption(const CentralItem& it) {
    std::uint8_t head[12];
    std::size_t got = 0;
    while (got < sizeof head && left_) {
      std::size_t n = 0;
      std::uint8_t* p = raw(std::min<std::size_t>(sizeof head - got, static_cast<std::size_t>(std::min<std::uint64_t>(left_, 12))), &n);
      if (!n) break;
      std::memcpy(head + got, p, n);
      got += n;
      left_ -= n;
    }
    if (got < sizeof head || s_.password.empty()) return UZ_KEY;
    init_keys(s_.keys, s_.password);
    decrypt(s_.keys, head, sizeof head);
    const std::uint8_t check = (it.flags & 8) ? static_cast<std::uint8_t>(it.time >> 8) : static_cast<std::uint8_t>(it.crc >> 24);
    if (head[11] != check) return UZ_KEY;
    decrypting_ = true;
    return UZ_OK;
  }

 private:
  std::uint8_t* raw(std::size_t max, std::size_t* got) {
    *got = 0;
    if (file_) return file_->some(max, got);
    if (host_ended_) return nullptr;
    std::uint32_t len = static_cast<std::uint32_t>(std::min(max, host_buf_.size()));
    int status = 3;
    s_.data_proc(0, host_buf_.data(), &len, host_pos_, 0, s_.data_user, &status);
    if (status == 2) s_.cancel = true;
    if (status != 3 && status != 0) return nullptr;
    if (status == 0) host_ended_ = true;
    *got = std::min<std::size_t>(len, max);
    host_pos_ += *got;
    return host_buf_.data();
  }

  UnzipState& s_;
  PartReader* file_;
  std::uint64_t left_;
  std::vector<std::uint8_t> host_buf_;
  std::size_t buffer_;
  bool decrypting_ = false, stopped_ = false, host_ended_ = false;
  std::uint64_t echo_pos_ = 0, host_pos_ = 0;
};

// --- reasons ----------------------------------------------------------------

// The item fails with `code` for `reason`, which its message gives.
int fail(UnzipState& s, int code, std::string reason) {
  s.failure = std::move(reason);
  return code;
}

// An item passed over for a reason of its own, not as the host or the
// operator chose to keep a file: told, and the call ends with its code once
// the others are done, so that a partial extraction is never taken for a
// whole one.  49 to the loop, which goes on.
int leave_out(UnzipState& s, int code, const std::string& detail) {
  unzip_item_display(s, code, detail);
  if (!s.left_out) s.left_out = code;
  return UZ_SKIP;
}

// An item that would land on the archive itself keeps the archive's own 49.
int leave_out_over_archive(UnzipState& s, const CentralItem& it) {
  return leave_out(s, UZ_SKIP, it.name + ": " + unzip_text(s, 126, 0));
}

int ask_overwrite(UnzipState& s, const std::string& target, bool read_only) {
  const std::string text = zip_format(unzip_text(s, read_only ? 128 : 68, 1), {target.c_str()});
  const int style = s.level > kUnzLevel110 ? kStyleOverwrite : MB_YESNOCANCEL;
  int a = unzip_prompt(s, 8, style, 0, 0, text.c_str());
  if (a == 5 && style == kStyleOverwrite) a = kYesToAll;
  return a;
}

// A file standing at a target, there when the target was looked at or
// come since, is met by one rule: the overwrite flag (or an earlier "Yes to
// All") replaces it, a quiet call keeps it, and otherwise the operator is
// asked.  kGiveWay: it is replaced, `agreed` when the operator said so;
// kRenamed: `target` is the name the operator chose instead, and what
// stands there gives way; else the item's code (49 kept, 48 cancelled, 28
// with no name chosen).
int meet_existing(UnzipState& s, std::string& target, bool read_only, bool* agreed) {
  *agreed = false;
  if (s.overwrite) return kGiveWay;
  if (s.quiet) return UZ_SKIP;
  switch (ask_overwrite(s, target, read_only)) {
    case IDYES: break;
    case kYesToAll: s.overwrite = true; break;
    case IDCANCEL: return UZ_CANCEL;
    case kRename:
      // A cancelled dialog leaves an empty name, which cannot be created.
      if (!unzip_rename_dialog(s, target, &target) || target.empty()) return fail(s, UZ_CREATE, "no name was chosen");
      *agreed = true;
      return kRenamed;
    default: return UZ_SKIP;
  }
  *agreed = true;
  return kGiveWay;
}

// A read-only file gives way to the operator's Yes or to the host's option
// bit 0 (old files cleared first); otherwise it cannot be created over, and
// it stays as it is.
int read_only_refusal(UnzipState& s, const std::string& target, bool read_only, bool agreed) {
  return read_only && !agreed && !(s.options & kUnzDeleteFirst) ? fail(s, UZ_CREATE, target + ": read-only") : 0;
}

// --- temporary names ------------------------------------------------------

// Asked once per thread, not once for each of thousands of items.
long thread_id() {
  thread_local const long id = static_cast<long>(::gettid());
  return id;
}

// --- folders made whole ----------------------------------------------------

// A folder that the extraction makes is filled under a temporary name beside
// its own, and takes its own name once the items that go into it in a row
// are in: when an item goes elsewhere, or the call ends.  Nobody looks for a
// file by a name its folder does not have yet, so the new files in it are
// made under their own names at once, where a file with no name and then its
// link would cost the file system a second entry and a second call each.
// Killed before, the folder stays under the temporary name, and the next
// start sweeps it away with all it holds.  Freshen and update look at the
// files there before each item, and the diskette has no temporary folders:
// there folders are made under their own names, as they stand.

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Whether a Windows path is a folder or lies in it, spelt in any case.
bool lies_in(std::string_view path, std::string_view folder) {
  return !folder.empty() && path.size() >= folder.size() && platform::same_name(path.substr(0, folder.size()), folder) &&
         (path.size() == folder.size() || is_separator(path[folder.size()]));
}

// Where a path is while the folder it lies in is being filled.
std::string staged(const UnzipState& s, std::string_view path) {
  if (!lies_in(path, s.staged_folder)) return std::string(path);
  return s.staging_folder + std::string(path.substr(s.staged_folder.size()));
}

// A file of the folder filled takes its name in the folder there now: a
// file standing under that name came since the folder was looked at, and
// is met as a file that was there (meet_existing); ours goes when it stays.
// Once the operator has cancelled (`outcome` 48), every such file stays
// unasked.  0, else a negative errno.
int put_file_in_place(UnzipState& s, const std::string& from, std::string to, int& outcome) {
  const std::string linux_from = platform::map_path(from), linux_to = platform::map_path(to);
  int r = platform::rename_file_no_replace(linux_from, linux_to);
  if (r != -EEXIST) {
    if (r == 0) platform::note_entry(linux_from, false), platform::note_entry(linux_to, true);
    return r;
  }
  platform::note_entry(linux_to, true);
  const auto there = platform::file_facts(to);
  const bool read_only = there && (there->attributes & platform::kAttrReadOnly);
  bool agreed = false;
  int met = outcome == UZ_CANCEL ? UZ_SKIP : meet_existing(s, to, read_only, &agreed);
  if (met == kGiveWay) met = read_only_refusal(s, to, read_only, agreed);
  if (met == 0 || met == kRenamed) {
    if ((r = platform::file_rename(from, to)) == -EACCES) {
      // A read-only file the operator chose to overwrite gives way.
      (void)platform::file_set_attributes(to, 0);
      r = platform::file_rename(from, to);
    }
    return r;
  }
  if (met == UZ_CANCEL) outcome = UZ_CANCEL;
  if (met == UZ_CREATE) (void)leave_out(s, UZ_CREATE, std::exchange(s.failure, {}));
  return platform::file_delete(from);
}

// Moves a folder filled under a temporary name to its own, over the empty
// one there.  One of that name that holds something now (made meanwhile by
// someone else, or filled meanwhile), or that a folder is mounted on, takes
// what it holds, entry by entry, each file as put_file_in_place() puts it.
// 0, else a negative errno.
int put_in_place(UnzipState& s, const std::string& from, const std::string& to, int& outcome) {
  int r = platform::file_rename(from, to);
  if (r != -ENOTEMPTY && r != -EEXIST && r != -EBUSY) return r;
  for (const platform::FoundFile& f : platform::list_files(from + "\\*.*")) {
    const std::string a = from + '\\' + f.name, b = to + '\\' + f.name;
    r = (f.attributes & platform::kAttrDirectory) ? put_in_place(s, a, b, outcome) : put_file_in_place(s, a, b, outcome);
    if (r != 0) return r;
  }
  return platform::dir_remove(from);
}

// The folder being filled takes its name: 0, else 28 with the reason, or
// 48 when the operator cancelled at a file come there meanwhile.  Failed,
// what it holds is not where the caller looks, and goes with it.
int finish_folder(UnzipState& s) {
  if (s.staged_folder.empty()) return UZ_OK;
  if (s.replacement) s.replacement->leave_folder();  // no stage of ours moves with it
  const std::string from = std::exchange(s.staging_folder, {}), to = std::exchange(s.staged_folder, {});
  const std::string staging_path = std::exchange(s.staging_path, {});
  int outcome = UZ_OK;
  if (const int r = put_in_place(s, from, to, outcome)) {
    (void)platform::remove_own_temporary_folder(staging_path);
    return fail(s, UZ_CREATE, platform::cause_text(to, -r));
  }
  // Its own name now: the operator's folder, no temporary of ours.
  platform::unmark_temporary(platform::map_path(to));
  return outcome;
}

// Makes a folder: 0, else 28 with the reason.
int create_folder(UnzipState& s, std::string_view folder, std::string_view shown) {
  const int e = platform::dir_create(folder);
  return e == 0 ? UZ_OK : fail(s, UZ_CREATE, platform::cause_text(shown, -e));
}

// Makes an item's folder and those it lies in: 0, else 28.
int make_folder(UnzipState& s, std::string_view folder) {
  if (lies_in(folder, s.staged_folder)) return create_folder(s, staged(s, folder), folder);
  // However the path spells it, the folder filled so far is in place for it.
  if (int r = finish_folder(s)) return r;
  const std::size_t cut = last_separator(folder);
  // An empty folder there is filled as a new one would be, and the folder
  // filled takes its place with its permissions and owner: its new files
  // are made as a new folder's are, each once, where each would otherwise
  // be made with no name and then named.
  std::optional<platform::FolderFacts> empty;
  const bool fill = !s.cmd.freshenFlag && !s.cmd.updateFlag && !platform::on_diskette(folder) &&
                    cut != std::string_view::npos && platform::is_plain_name(folder.substr(cut + 1)) &&
                    (!platform::file_facts(folder) || (empty = platform::empty_folder_facts(folder)));
  std::string temp;
  if (!fill || platform::dir_create(folder.substr(0, cut)) != 0 ||
      zip_make_temp_folder(std::string(folder.substr(0, cut)), thread_id(), &temp) != 0)
    return create_folder(s, folder, folder);
  if (empty && platform::set_folder_facts(temp, *empty) != 0) {
    (void)platform::dir_remove(temp);
    return create_folder(s, folder, folder);
  }
  s.staged_folder = folder;
  s.staging_path = platform::map_path(temp);
  s.staging_folder = std::move(temp);
  return UZ_OK;
}

// --- output file ----------------------------------------------------------

// The output is a file with no name in the target's folder, named only once
// whole: nothing half-written is ever seen under any name, and a crash
// leaves nothing behind.  A new file takes the target's name.  One that
// replaces a file is written in the replacement stage beside it and renamed
// over it (one name made and one changed, as unzip's unlink and create;
// killed, it is in a folder the next start knows for its own).  Where the
// drive has neither (the diskette), the output goes to a temporary name from
// the start (created exclusively, so never through a link already there,
// and an 8.3 name, so that a diskette takes it) and is renamed over the
// target.  A new file in a folder being filled is made under its name
// (`by_name`).  All of it goes through the file layer, so that a target on
// A: is written to the diskette.
struct OutputFile {
  std::string folder, final_path, temp_path;  // temp_path empty: the file has no name, or its own
  bool replaces = false;
  bool made_named = false;  // made under the target's name
  bool kept = false;  // a failed output stands under the target's name, as the host asked
  platform::ReplacementStage* stage = nullptr;  // the file is written in it
  int fd = -1;
  std::uint64_t written = 0;
  int error = 0;  // the system's reason of the first step that failed, positive
  void note(int e) {
    if (!error) error = e;
  }
  bool open(std::string target, bool replacing, bool by_name, platform::ReplacementStage* replacement) {
    final_path = std::move(target);
    replaces = replacing;
    if (by_name && !replacing) {
      fd = platform::file_open(final_path, platform::OpenMode::kCreateNew);
      made_named = fd >= 0;
      if (made_named) return true;
    }
    if (replacing && replacement && !platform::on_diskette(final_path)) {
      fd = replacement->create(final_path);
      if (fd >= 0) {
        stage = replacement;
        return true;
      }
    }
    const std::size_t slash = last_separator(final_path);
    folder = slash == std::string::npos ? platform::current_directory() : final_path.substr(0, slash + 1);
    fd = platform::file_create_unnamed(folder);
    if (fd < 0) fd = zip_create_temp(folder, thread_id(), &temp_path);
    if (fd < 0) note(-fd);
    return fd >= 0;
  }
  bool write(const std::uint8_t* p, std::size_t n) {
    const long long done = platform::file_write(fd, p, n);
    if (done > 0) written += static_cast<std::uint64_t>(done);
    if (done == static_cast<long long>(n)) return true;
    // A short write keeps its reason to itself: the rest tells it.
    const long long more = done < 0 ? done : platform::file_write(fd, p + done, n - static_cast<std::size_t>(done));
    if (more > 0) written += static_cast<std::uint64_t>(more);
    note(more < 0 ? static_cast<int>(-more) : EIO);
    return false;
  }
  // What the extraction does when the target's name was taken after it was
  // looked at (another program made a file there meanwhile): it is given
  // the path on the drive and answers kGiveWay (replace it), kRenamed (the
  // path now names where the operator chose to put the file instead, and
  // what stands there gives way), or the item's code (49 kept, 48
  // cancelled, 28 with the reason), the output then dropped.
  std::function<int(std::string& drive_path)> taken;
  // Whole: put in place.  Failed: removed, or kept under the target's name
  // when the host asked for partial files.  0, 50 when the data could not be
  // put away, 28 when the file could not take the target's name, or what
  // taken() answered for a name taken meanwhile.
  int close(bool good, bool keep, std::int64_t mtime, std::uint32_t attributes) {
    if (fd < 0) return UZ_CREATE;
    // A staged file ends where its data does (before its time is set, which
    // a cut would change).
    if (const int e = stage && good ? stage->set_length(fd, written) : 0) {
      note(-e);
      good = false;
    }
    const bool wanted = good || keep;
    // Through the open file where the drive allows, which spares a look-up
    // of its name; otherwise by name below.
    const bool timed = wanted && platform::file_set_time(fd, mtime) == 0;
    if (stage) return close_staged(good, keep, timed, mtime, attributes);
    // A file with no name can be named only while it is open.  A name
    // taken since it was looked at is met as a file that was there.
    int placed = 0, dropped = 0;
    bool named = made_named;  // it holds the target's name
    for (bool renamed = false; !made_named && wanted;) {
      if (temp_path.empty()) {
        placed = replaces ? -EEXIST : platform::file_link(fd, final_path);
        named = placed == 0;
        if (placed != -EEXIST || replaces) break;
      } else if (replaces || !platform::file_facts(final_path)) {  // the diskette
        break;
      }
      // A failed output is kept only where nothing stands.
      if (!good) {
        keep = false, placed = 0;
        break;
      }
      const int met = renamed || !taken ? kGiveWay : taken(final_path);
      renamed = met == kRenamed;
      if (renamed) continue;
      if (met != kGiveWay) {
        dropped = met;
        break;
      }
      replaces = true;
    }
    if (placed == -EEXIST && replaces && temp_path.empty())
      placed = zip_link_temp(fd, folder, thread_id(), &temp_path);
    // A close that fails has lost data the writes were promised.
    const int close_error = platform::file_close(fd);
    const bool closed = close_error == 0;
    fd = -1;
    if (!closed) note(-close_error);
    if (dropped || (!(closed && good) && !keep)) {
      if (!temp_path.empty()) (void)platform::file_delete(temp_path);
      else if (named) (void)platform::file_delete(final_path);
      return dropped ? dropped : closed ? UZ_OK : UZ_DISKFULL;
    }
    if (placed == 0 && !named) {
      if (!timed) (void)platform::file_set_time(temp_path, mtime);
      placed = platform::file_rename(temp_path, final_path);
      if (placed == -EACCES) {
        // A read-only file the operator chose to overwrite gives way.
        (void)platform::file_set_attributes(final_path, 0);
        placed = platform::file_rename(temp_path, final_path);
      }
      if (placed != 0) (void)platform::file_delete(temp_path);
    } else if (placed == 0 && !timed) {
      (void)platform::file_set_time(final_path, mtime);
    }
    if (placed != 0) {
      note(-placed);
      return UZ_CREATE;
    }
    // A new file is writable and marked for archiving already.
    if (attributes & kKeptAttributes) (void)platform::file_set_attributes(final_path, attributes);
    kept = !(closed && good);
    return closed ? UZ_OK : UZ_DISKFULL;
  }
  int close_staged(bool good, bool keep, bool timed, std::int64_t mtime, std::uint32_t attributes) {
    const int close_error = platform::file_close(fd);
    fd = -1;
    if (close_error) note(-close_error);
    if (!(close_error == 0 && good) && !keep) {
      stage->discard();
      return close_error == 0 ? UZ_OK : UZ_DISKFULL;
    }
    if (const int e = stage->put_in_place()) {
      note(-e);
      return UZ_CREATE;
    }
    if (!timed) (void)platform::file_set_time(final_path, mtime);
    if (attributes & kKeptAttributes) (void)platform::file_set_attributes(final_path, attributes);
    return close_error == 0 ? UZ_OK : UZ_DISKFULL;
  }
  ~OutputFile() {
    if (fd >= 0) {
      (void)platform::file_close(fd);
      if (stage) stage->discard();
      else if (!temp_path.empty()) (void)platform::file_delete(temp_path);
      else if (made_named) (void)platform::file_delete(final_path);
    }
  }
};

// The archive, or the part of it being read, however the target names it,
// is never written over.
bool is_the_archive(UnzipState& s, const std::string& target, const platform::FoundFile* facts = nullptr) {
  // One archive in one file: a file of another size is not it, which spares
  // looking both up for every file replaced.
  if (facts && !s.multi_disk && !s.split && facts->size != s.file_size) return false;
  return platform::same_file(target, s.base_path) || platform::same_file(target, s.zip_path);
}

// The rename callbacks may change the target and the attributes.
void call_rename(UnzipState& s, std::string* target, const CentralItem& it, std::uint32_t* attributes) {
  if ((s.options2 & kUnz2RenameEx) && s.rename_proc_ex) {
    UNZIPRENAMEEX r{};
    r.structSize = sizeof r;
    std::snprintf(r.path, sizeof r.path, "%s", target->c_str());
    r.dosDate = it.date;
    r.dosTime = it.time;
    r.attributes = *attributes;
    r.uncompressedSize = it.usize;
    s.rename_proc_ex(&r, s.rename_data);
    *target = std::string(r.path, strnlen(r.path, sizeof r.path));
    *attributes = r.attributes;
  } else if (s.rename_proc) {
    UNZIPRENAME r{};
    std::snprintf(r.path, sizeof r.path, "%s", target->c_str());
    r.dosDate = it.date;
    r.dosTime = it.time;
    r.attributes = *attributes;
    s.rename_proc(&r, s.rename_data);
    *target = std::string(r.path, strnlen(r.path, sizeof r.path));
    *attributes = r.attributes;
  }
}

// The local header: where the data starts (0 with a code in *code).
std::uint64_t check_local_header(UnzipState& s, const CentralItem& it, int* code) {
  *code = UZ_FORM;
  if (s.multi_disk) {
    if (int r = unzip_open_disk(s, it.disk)) {
      *code = r;
      return 0;
    }
  }
  constexpr std::size_t kFixed = 30;
  // The header, the name the directory promises and a usual extra field in
  // one read; a longer extra field is read after.
  const std::size_t n = it.raw_name.size();
  if (it.offset > s.file_size || s.file_size - it.offset < kFixed + n) return 0;
  thread_local std::vector<std::uint8_t> h;  // kept for the next item: no allocation for each
  h.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFixed + n + 64, s.file_size - it.offset)));
  if (unzip_read_at(s, it.offset, h.data(), h.size()) != h.size()) return 0;
  if (get_u32le(h.data()) != kLocalSig || get_u16le(&h[26]) != n) return 0;
  const std::size_t m = get_u16le(&h[28]);
  if (s.file_size - it.offset - kFixed < n + m) return 0;
  const std::string_view name(reinterpret_cast<const char*>(&h[kFixed]), n);
  if (!platform::same_name(name, it.raw_name)) return 0;
  const std::size_t have = h.size();
  h.resize(kFixed + n + m);
  if (h.size() > have && unzip_read_at(s, it.offset + have, &h[have], h.size() - have) != h.size() - have) return 0;
  const std::uint8_t* extra = &h[kFixed + n];
  for (std::size_t at = 0; at + 4 <= m;) {
    const std::size_t tag = get_u16le(extra + at), len = get_u16le(extra + at + 2);
    if (tag == 1 && len + 4 > 32) return 0;
    at += 4 + len;
  }
  const std::uint64_t data = it.offset + kFixed + n + m;
  // On one disk the data must lie inside the file.
  if (!s.multi_disk && it.csize > s.file_size - data) return 0;
  *code = UZ_OK;
  return data;
}

// One item.  `index` is its place in the directory (for the rename record and
// the caller's index); from_host: callback mode.
int extract_item(UnzipState& s, const CentralItem& it, bool from_host) {
  const UNZIPCMDSTRUCT& c = s.cmd;
  if (it.external & 0x08) return UZ_LABEL;
  if (it.method > 19) return UZ_METHOD;
  s.failure.clear();
  const bool to_file = !c.testFlag && !s.memory_mode && !s.callback_mode;
  std::uint32_t attributes = it.external & 0x27;
  std::string target, drive_target;
  const std::string shown = it.name;
  if (to_file) {
    bool ok = false;
    target = unzip_target_path(s, it, &ok);
    if (!ok) return leave_out(s, UZ_CREATE, it.name + ": not a path inside " + s.destination);
    if (target.size() > kUnzMaxPath)
      return fail(s, UZ_CREATE, platform::cause_text(target.substr(0, 40) + "...", ENAMETOOLONG));
    call_rename(s, &target, it, &attributes);
    if (target.empty()) return fail(s, UZ_CREATE, "the rename callback gave no name");
  }
  const bool is_dir = !target.empty() && (target.back() == '\\' || target.back() == '/');
  bool replaces = false;  // a file stands at the target
  bool filling = false;   // it lies in the folder being filled
  if (to_file) {
    // The items of a folder mostly follow one another: it is made once for them.
    const std::size_t slash = last_separator(target);
    const std::string_view folder = std::string_view(target).substr(0, slash == std::string::npos ? 0 : slash);
    if (!folder.empty() && folder != s.made_folder) {
      if (int r = make_folder(s, folder)) return r;
      s.made_folder = folder;
    }
    if (is_dir) {
      // The diskette keeps a folder's attributes as stored.  A folder drive
      // has only read-only, as write permission, which would stop the files
      // that follow from going into the folder: it is left writable.
      if (platform::on_diskette(target) && (attributes & kKeptAttributes))
        (void)platform::file_set_attributes(target, attributes);
      return UZ_OK;
    }
    // The target's name is looked up on its drive once, for every step of
    // the file layer that follows (a drive path goes through as it stands);
    // messages keep naming it as the archive does.
    const auto on_drive = [](const std::string& win) {
      return platform::on_diskette(win) ? win : platform::map_path(win);
    };
    // A name new to the folder being filled needs no look at the drive: its
    // listing, which holds what this run made there, answers for it.
    bool free = false;
    filling = lies_in(target, s.staged_folder);
    if (filling) {
      drive_target = s.staging_path;
      drive_target.append(target, s.staged_folder.size());
      std::replace(drive_target.begin() + static_cast<std::ptrdiff_t>(s.staging_path.size()), drive_target.end(), '\\', '/');
      free = platform::listed_missing(drive_target);
    }
    if (!free) drive_target = on_drive(staged(s, target));
    auto there = free ? std::nullopt : platform::file_facts(drive_target);
    // Only a file that is there can be the archive.
    if (there && is_the_archive(s, drive_target, &*there)) return leave_out_over_archive(s, it);
    // No file can be made where a folder stands.
    if (there && (there->attributes & platform::kAttrDirectory)) return fail(s, UZ_CREATE, platform::cause_text(target, EISDIR));
    bool agreed = false;  // the operator chose to overwrite this very file
    if (there) {
      const int met = meet_existing(s, target, (there->attributes & platform::kAttrReadOnly) != 0, &agreed);
      if (met == kRenamed) {
        filling = lies_in(target, s.staged_folder);
        drive_target = on_drive(staged(s, target));
        if (is_the_archive(s, drive_target)) return leave_out_over_archive(s, it);
        there = platform::file_facts(drive_target);
        if (there && (there->attributes & platform::kAttrDirectory)) return fail(s, UZ_CREATE, platform::cause_text(target, EISDIR));
      } else if (met != kGiveWay) {
        return met;
      }
    }
    if (there)
      if (const int r = read_only_refusal(s, target, (there->attributes & platform::kAttrReadOnly) != 0, agreed)) return r;
    replaces = there.has_value();
  }

  std::uint64_t data = 0;
  std::optional<PartReader> file;
  const std::size_t buffer = c.Function >= UNZIP_FILETOMEM ? 8192 : 10240;
  if (!from_host) {
    int code;
    data = check_local_header(s, it, &code);
    if (code) return code;
    // A small item's buffer holds just its bytes: no more is read for it.
    const std::size_t size = static_cast<std::size_t>(std::clamp<std::uint64_t>(it.csize, 1, buffer));
    file.emplace(s, s.multi_disk ? it.disk : 0, data, size);
  }
  ItemSource in(s, file ? &*file : nullptr, it.csize, buffer);
  if (it.flags & 1) {
    if (int r = in.start_decryption(it)) return r;
  }

  // The log's line is made only when there is a log to take it.
  std::string status;
  const bool logged = (s.options & kUnzItemLog) != 0;
  if (c.testFlag) {
    status = unzip_status_text(s, 73, shown);
    if (logged) unzip_item_log(s, unzip_text(s, 146, 0), shown);
  } else if (s.callback_mode) {
    status = unzip_text(s, 149, 0);
    unzip_item_log(s, "%s", status);
  } else if (s.memory_mode) {
    status = unzip_status_text(s, 132, shown);
    if (logged) unzip_item_log(s, unzip_text(s, 147, 0), shown);
  } else {
    status = unzip_status_text(s, 72, target);
    if (logged) unzip_item_log(s, unzip_text(s, 145, 0), target);
  }

  OutputFile out_file;
  OutputSettings o;
  o.item_size = it.usize;
  o.work_size = c.Function >= UNZIP_FILETOMEM ? kSmallWorkBufferSize : kWorkBufferSize;
  auto to_host = [&s](const uint8_t* p, size_t n, uint64_t position) {
    std::uint32_t len = static_cast<std::uint32_t>(n);
    int st = 3;
    s.data_proc(1, const_cast<std::uint8_t*>(p), &len, position, position + n, s.data_user, &st);
    if (st == 2) s.cancel = true;
    return st;
  };
  bool minor = true;
  if (c.testFlag) {
    o.mode = OutputMode::kTest;
  } else if (s.callback_mode) {
    o.mode = OutputMode::kHost;
    o.host = to_host;
    minor = false;
  } else if (s.memory_mode) {
    o.mode = OutputMode::kMemory;
    o.block = static_cast<std::uint8_t*>(c.lpMemBlock);
    o.block_size = s.mem_size;
    o.start_offset = s.start_offset;
    if (!o.block) {
      o.host = to_host;
      minor = false;
    }
  } else {
    if (!out_file.open(std::move(drive_target), replaces, filling, s.replacement))
      return fail(s, UZ_CREATE, platform::cause_text(target, out_file.error));
    // The folder's listing was read once, for every item: a file another
    // program made since under the target's name shows only when the
    // output takes that name, and is met there as one that was there.
    out_file.taken = [&s, &it, &target](std::string& drive_path) {
      if (!platform::on_diskette(drive_path)) platform::note_entry(drive_path, true);
      const auto now = platform::file_facts(drive_path);
      if (now && (now->attributes & platform::kAttrDirectory)) return fail(s, UZ_CREATE, platform::cause_text(target, EISDIR));
      const bool read_only = now && (now->attributes & platform::kAttrReadOnly);
      bool agreed = false;
      const int met = meet_existing(s, target, read_only, &agreed);
      if (met == kRenamed) {
        drive_path = platform::on_diskette(target) ? target : platform::map_path(staged(s, target));
        if (is_the_archive(s, drive_path)) return leave_out_over_archive(s, it);
      }
      if (met == kGiveWay)
        if (const int r = read_only_refusal(s, target, read_only, agreed)) return r;
      return met;
    };
    o.mode = OutputMode::kFile;
    o.text_mode = s.text_mode;
    o.write_file = [&out_file](const uint8_t* p, size_t n) { return out_file.write(p, n); };
  }
  const std::uint64_t total = s.memory_mode && o.block ? s.mem_size + s.start_offset : it.usize + s.start_offset;
  struct {
    const std::string& text;
    std::uint64_t total;
  } shown_status{status, total};  // held by the progress call, small enough to need no memory of its own
  if (minor) {
    unzip_minor_status(s, status, total, 0);
    o.progress = [&s, &shown_status](uint64_t done) {
      return unzip_minor_status(s, shown_status.text, shown_status.total, done);
    };
  }
  OutputStage stage(std::move(o));
  ItemParams params;
  params.method = it.method;
  params.flags = it.flags;
  params.crc = it.crc;
  params.host_input = from_host;
  const char* damage = nullptr;
  int r = decode_item(params, in, stage, &damage);
  // Bytes of the archive that could not be read are no damaged data: the
  // item failed for the read.
  if (r != UZ_OK && r != UZ_CANCEL && file && file->read_error) {
    r = UZ_OPENARC;
    s.failure = platform::cause_text(s.zip_path, file->read_error);
  }
  if (r == UZ_END && damage) s.failure = damage;
  if (r == UZ_OK && s.cancel) r = UZ_CANCEL;
  if (r == UZ_CRC) {
    char text[80];
    std::snprintf(text, sizeof text, "CRC-32 %08X where the archive says %08X", stage.crc(), it.crc);
    s.failure = text;
  }
  if (to_file) {
    // What the host asks to keep of a failed item stands only where no file
    // stood: a failed replacement never costs the file it was to replace.
    const bool keep = (s.options & kUnzKeepFailed) != 0 && !replaces;
    const int placed = out_file.close(r == UZ_OK, keep, time_of(s, it.date, it.time), attributes);
    if (r == UZ_OK) r = placed;
    if ((r == UZ_CREATE || r == UZ_DISKFULL) && out_file.error) s.failure = platform::cause_text(target, out_file.error);
    if (r != UZ_OK && out_file.kept) s.failure += (s.failure.empty() ? "" : "; ") + std::string("kept damaged");
  }
  return r;
}

// What the message of a failed item says after its code's text: the item,
// and why when more is known than the code.
std::string item_detail(UnzipState& s, const std::string& name) {
  return s.failure.empty() ? name : name + ": " + std::exchange(s.failure, {});
}

// The wrong-password question: go on with the next item, the item left out
// (41), or stop (44).  Quiet, it goes on.
int wrong_password(UnzipState& s, const CentralItem& it) {
  if (!s.quiet) {
    const std::string text = zip_format(unzip_text(s, 70, 1), {it.name.c_str()});
    if (unzip_prompt(s, 9, MB_OKCANCEL, 0, 0, text.c_str()) != IDOK) return UZ_KEY;
  }
  return leave_out(s, UZ_ENCRYPTED, it.name);
}

int extract_at(UnzipState& s, std::size_t i) {
  CentralItem it;
  if (!unzip_item(s, i, &it)) return UZ_END;
  int r = extract_item(s, it, false);
  if (r == UZ_KEY) r = wrong_password(s, it);
  return r;
}

// The index among the items that bit 4 lets through, or -1.
long directory_index(UnzipState& s, long index) {
  if (!(s.options & kUnzSkipNon83)) return index;
  CentralItem it;
  for (std::size_t i = 0; unzip_item(s, i, &it); ++i)
    if (unzip_is_83(it.raw_name) && index-- == 0) return static_cast<long>(i);
  return -1;
}

int extract_selected(UnzipState& s) {
  UNZIPCMDSTRUCT& c = s.cmd;
  s.made_folder.clear();  // folders made before may be gone
  s.known_times.fill({});  // the time zone may have changed since
  s.left_out = 0;
  if (int r = unzip_read_directory(s)) {
    unzip_error_display(s, r, unzip_text(s, 103, 0));
    return r;
  }
  const bool to_file = !c.testFlag && !s.memory_mode && !s.callback_mode;
  // Files written to the disk being swapped would go with it.
  if (s.multi_disk && !s.split && to_file && platform::same_volume(s.destination, s.base_path)) {
    unzip_prompt(s, 6, MB_OK, 0, 0, nullptr);
    return UZ_SAMEVOL;
  }
  // An item that stops the extraction is named with the reason, quiet or
  // not (quiet, the host's message callback still hears it).
  auto problem = [&](int r, const CentralItem& item) {
    if (r != UZ_OK && r != UZ_CANCEL && r != UZ_SKIP) unzip_item_display(s, r, item_detail(s, item.name));
    return r;
  };
  const bool by_name = c.lpszFilespec != nullptr;
  if (!by_name) {
    const long count = static_cast<long>(unzip_item_count(s));
    const long i = directory_index(s, c.index);
    if (c.index > count - 1 || i < 0) {
      unzip_error_display(s, UZ_INDEX, unzip_text(s, 123, 0));
      return UZ_INDEX;
    }
    CentralItem it;
    unzip_item(s, static_cast<std::size_t>(i), &it);
    if (to_file && !unzip_qualifies(s, it)) return UZ_NONE;
    unzip_start_progress_program(s);
    const int r = extract_at(s, static_cast<std::size_t>(i));
    return r == UZ_SKIP && s.left_out ? s.left_out : problem(r, it);  // a left-out item was told already
  }
  if (int r = unzip_build_patterns(s)) return r;
  // The names are matched once; whether an item qualifies (freshen, update)
  // is asked when it is counted and again when its turn comes, as the items
  // before it may have changed its file.
  std::vector<std::size_t> named;
  CentralItem it;
  for (std::size_t i = 0; unzip_item(s, i, &it); ++i)
    if (unzip_selects(s, it)) named.push_back(i);
  const bool always = !c.freshenFlag && !c.updateFlag;
  std::int32_t total = 0;
  if (always) {
    total = static_cast<std::int32_t>(named.size());
  } else {
    for (std::size_t i : named) total += unzip_item(s, i, &it) && unzip_qualifies(s, it);
  }
  if (total == 0) {
    unzip_error_display(s, UZ_NONE, unzip_text(s, 125, 0));
    return UZ_NONE;
  }
  unzip_start_progress_program(s);
  int r = UZ_OK;
  std::size_t next = 0;  // in `named`
  bool any_done = false;
  for (std::int32_t n = 1; n <= total; ++n) {
    long i = -1;
    while (next < named.size()) {
      const std::size_t at = named[next++];
      if (unzip_item(s, at, &it) && (always || unzip_qualifies(s, it))) {
        i = static_cast<long>(at);
        break;
      }
    }
    if (i < 0) {
      unzip_error_display(s, UZ_END, unzip_text(s, 107, 0));
      return UZ_END;
    }
    c.index = static_cast<std::int32_t>(i);
    if (unzip_major_status(s, total, n)) return UZ_CANCEL;
    r = extract_item(s, it, false);
    if (r == UZ_KEY) r = wrong_password(s, it);
    any_done = any_done || r == UZ_OK;
    if (r == UZ_OK || r == UZ_SKIP) continue;
    if (r == UZ_CANCEL || r == UZ_APPCANCEL) break;
    if (!(s.options2 & kUnz2GoOn)) return problem(r, it);
    r = leave_out(s, r, item_detail(s, it.name));
  }
  // Skipped items beside extracted ones are the caller's choice (no
  // overwrite, quiet); a call that skipped every item did nothing, and 0
  // would let the caller believe its files are there.  Nor may an item left
  // out for a reason of its own pass for one extracted.
  if (s.left_out && (r == UZ_OK || r == UZ_SKIP)) return s.left_out;
  if (r == UZ_SKIP) return any_done ? UZ_OK : UZ_SKIP;
  return r;
}

}  // namespace

int unzip_extract(UnzipState& s) {
  // Thousands of new names land in a few folders: each folder is read once
  // for its spellings, not once per file.  The folder filled last is put in
  // place within the same listings.
  platform::ListingCacheScope listings;
  s.staged_folder.clear();
  s.staging_folder.clear();
  s.staging_path.clear();
  platform::ReplacementStage replacement;
  s.replacement = &replacement;
  s.failure.clear();
  const int r = extract_selected(s);
  // The folder filled last takes its name however the run ended: the items
  // in it are done.  When it cannot, they are not where the caller looks.
  const int finished = finish_folder(s);
  s.replacement = nullptr;
  const bool done = r == UZ_OK || r == UZ_SKIP;
  if (finished == UZ_CANCEL) return done ? UZ_CANCEL : r;
  if (finished == UZ_OK) return done && s.left_out ? s.left_out : r;
  unzip_item_display(s, UZ_CREATE, std::exchange(s.failure, {}));
  return done ? UZ_CREATE : r;
}

int unzip_callback_mode(UnzipState& s) {
  std::vector<std::uint8_t> head(46);
  std::uint64_t pos = 0;
  // Asks the host for exactly `n` bytes: 0, or the code of its status.
  auto ask = [&](std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      std::uint32_t len = static_cast<std::uint32_t>(n - got);
      int status = 3;
      s.data_proc(0, p + got, &len, pos, 0, s.data_user, &status);
      len = std::min<std::uint32_t>(len, static_cast<std::uint32_t>(n - got));
      got += len;
      pos += len;
      if (got == n) break;
      if (status == 0) return UZ_END;
      if (status == 2) return UZ_CANCEL;
      if (status != 3) return UZ_MEM;
    }
    return UZ_OK;
  };
  int r = ask(head.data(), head.size());
  if (r == UZ_OK) {
    if (get_u32le(head.data()) != kCentralSig) {
      r = UZ_FORM;
    } else {
      head.resize(46 + get_u16le(&head[28]) + get_u16le(&head[30]) + get_u16le(&head[32]));
      r = ask(head.data() + 46, head.size() - 46);
    }
  }
  if (r == UZ_OK) {
    CentralItem it;
    unzip_parse_central(s, head.data(), &it);
    r = extract_item(s, it, true);
    if (r != UZ_OK && r != UZ_KEY) unzip_error_display(s, r, item_detail(s, it.name).c_str());
    return r;
  }
  if (r != UZ_OK && r != UZ_KEY) unzip_error_display(s, r, "");
  return r;
}

}  // namespace ziplib
