#include "vaslab/reports/email_export.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/command_line.h"
#include "platform/failure_cause.h"
#include "platform/debug.h"
#include "platform/digest.h"
#include "platform/file_io.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "vaslab/core/input/event_wait.h"
#include "vaslab/core/input/outside_program.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/buttons.h"
#include "vaslab/core/toolkit/main_window.h"
#include "vaslab/core/toolkit/message_box.h"
#include "vaslab/core/toolkit/screen.h"
#include "vaslab/reports/export_args.h"
#include "vaslab/reports/module_entries.h"
#include "vaslab/reports/report_generator.h"
#include "vaslab/reports/template_format.h"

namespace vaslab {
namespace {

enum Result : int { kOk = 0, kBadArguments = 1, kNoNumber = 10, kNoMailText = 11 };

constexpr char kMailText[] = "c:\\smtp\\text";
// Present from a batch's first study to its end call.
constexpr char kMailBatchMark[] = "c:\\temp\\smtpbat";
constexpr char kMailOutput[] = "c:\\smtp\\out";
constexpr char kMailBatch[] = "c:\\programs\\dosmtp.bat";
constexpr char kViewer[] = "C:\\PROGRAMS\\VEVIDUDO";
constexpr char kViewerCommand[] = "C:\\PROGRAMS\\VEVIDUDO.CMD";
constexpr int kFirstResultLine = 4;
constexpr int kLastResultLine = 24;
constexpr int kResultColumns = 80;
constexpr int kExitCode = 101;

// The first line of a text file, at most `max` bytes read; empty when the
// file is missing.
std::string first_line(const char* win_path, std::size_t max) {
  auto bytes = platform::read_file(platform::map_path(win_path), max);
  if (!bytes) return {};
  std::string text(bytes->begin(), bytes->end());
  return text.substr(0, text.find_first_of(std::string("\r\n\0", 3)));
}

// The study's report, a number and the copy of its page: 0, or the result
// the export returns.  `before_copy` runs once the number is chosen; a
// result of its own other than 0 is the export's, and nothing is copied.
template <typename BeforeCopy>
int copy_study(const ExportArgs& args, int& number, BeforeCopy before_copy) {
  std::string iproc = "C:\\PROGRAMS\\IPROC", id = args.id_text;
  char* argv[] = {iproc.data(), id.data(), nullptr};
  if (const int r = generate_report(2, argv)) return r;
  number = export_file_number(args.destination, args.options, args.id);
  if (number >= 1000) return kNoNumber;
  if (const int r = before_copy()) return r;
  return copy_export_file(data_directory_path() + args.id_text + ".pdf",
                          export_file(args.destination, std::to_string(number) + ".zvt"), true) == 0
             ? kOk
             : kBadArguments;
}

// --- E-mail ---------------------------------------------------------------

// Every copy a batch makes, with the folder it went to and the length and
// SHA-256 of the bytes it is given, one line each ("C:\MAIL\8.zvt", a tab,
// the length, a tab, the digest), written before the copy: the export
// folder may be another by the time the batch is found unsent, and another
// program may have written a file of that name since.  Emptied once the
// batch went out, and at every batch's start.
constexpr char kMailCopies[] = "c:\\smtp\\copies";

// An export copy's name as this module makes it: a number and ".zvt".
bool is_mail_copy_name(const std::string& name) {
  const std::size_t digits = name.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && platform::same_name(name.substr(digits), ".zvt");
}

struct MailedStudy {
  std::string file, patient;
};

// The studies the mail text lists ("Filename: 8.zvt", then "Name: ..."),
// the export's own numbered names only.
std::vector<MailedStudy> mailed_studies(const std::string& text) {
  std::vector<MailedStudy> studies;
  const std::string file_key = "Filename: ", name_key = "Name: ";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, file_key.size(), file_key) == 0) {
      const std::string name = line.substr(file_key.size());
      if (is_mail_copy_name(name)) studies.push_back({name, ""});
    } else if (line.compare(0, name_key.size(), name_key) == 0 && !studies.empty() && studies.back().patient.empty()) {
      std::string patient = line.substr(name_key.size());
      patient.erase(patient.find_last_not_of(' ') + 1);
      studies.back().patient = patient;
    }
  }
  return studies;
}

struct RecordedCopy {
  std::string path, file;  // "C:\MAIL\8.zvt", "8.zvt"
  std::optional<platform::ContentDigest> wrote;  // what the copy was given
};

std::string record_line(const std::string& path, const std::optional<platform::ContentDigest>& wrote) {
  return path + (wrote ? "\t" + std::to_string(wrote->size) + "\t" + wrote->sha256 : std::string()) + "\n";
}

// The copies of the record, as written whole: a line cut short by a kill
// names no copy.  A line without its digest names a copy whose bytes are
// not known.
std::vector<RecordedCopy> recorded_copies(const std::string& record) {
  std::vector<RecordedCopy> copies;
  for (std::size_t at = 0, end; (end = record.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = record.substr(at, end - at);
    RecordedCopy c;
    c.path = line.substr(0, line.find('\t'));
    c.file = c.path.substr(c.path.find_last_of("\\/") + 1);
    if (!is_mail_copy_name(c.file)) continue;
    if (const std::size_t tab = line.find('\t'), second = line.find('\t', tab + 1); second != std::string::npos) {
      const std::string size = line.substr(tab + 1, second - tab - 1), sha256 = line.substr(second + 1);
      const bool digits = !size.empty() && size.find_first_not_of("0123456789") == std::string::npos;
      if (digits && platform::is_sha256_text(sha256))
        c.wrote = platform::ContentDigest{std::strtoull(size.c_str(), nullptr, 10), sha256};
    }
    copies.push_back(std::move(c));
  }
  return copies;
}

// Whether the file a record names is still byte for byte the copy the batch
// wrote there; a file another program has written under its name since is
// not, nor one whose bytes the record does not know.
bool still_our_copy(const RecordedCopy& copy) {
  const auto have = platform::file_digest(platform::map_path(copy.path));
  if (!have) return false;
  if (copy.wrote && *have == *copy.wrote) return true;
  platform::debug_printf("mail: %s is not the copy the unsent batch wrote; it stays\n", copy.path.c_str());
  return false;
}

std::string file_text(const char* win_path) {
  const auto bytes = platform::read_file(platform::map_path(win_path));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// What the operator is told of a batch that never went out.  `elsewhere`:
// some of its copies lie outside this batch's folder and stay.
std::string unsent_notice(const std::vector<MailedStudy>& studies, bool elsewhere) {
  const std::size_t shown = elsewhere ? 7 : 8;  // the box's twelve lines
  std::string text = "The last e-mail batch was not sent:";
  for (std::size_t i = 0; i < studies.size() && i < shown; ++i)
    text += "\r" + studies[i].file + " " + studies[i].patient;
  if (studies.size() > shown) text += "\rand " + std::to_string(studies.size() - shown) + " more";
  return text + (elsewhere ? "\rIts copies in this export folder\rare removed, others stay. Export"
                           : "\rIts copies are removed. Export") +
         "\rthese studies again to mail them.";
}

// Whether a recorded copy lies in the folder of this batch: the only folder
// the take-back acts in, whatever else a record (another program's, or one
// of before the export folder setting changed) may name.
bool in_batch_folder(const RecordedCopy& copy, const std::string& destination) {
  return platform::map_path(copy.path) == platform::map_path(export_file(destination, copy.file));
}

// A batch's first study finds no mark in C:\TEMP\ (the export screen's start
// of a batch empties that folder).  What the mail text still lists then
// belongs to a batch that never went out, killed or refused by the mail
// program: the operator is told, the copies the record holds of it go from
// this batch's folder (`destination`), and text and record are emptied, so
// that this batch mails its own studies only, numbered as if that batch had
// not been.  A listed copy the record does not hold went out with a batch
// whose mail program keeps the text, or is not this module's: it stays; so
// does a recorded one whose file holds other bytes than the batch wrote, and
// one the record places in another folder.
int start_mail_batch(const std::string& destination) {
  const std::string mark = platform::map_path_create_dirs(kMailBatchMark);
  if (platform::file_size(mark)) return kOk;
  const std::string text_path = platform::map_path_create_dirs(kMailText);
  const std::string copies_path = platform::map_path(kMailCopies);
  const std::vector<RecordedCopy> copies = recorded_copies(file_text(kMailCopies));
  std::vector<MailedStudy> unsent;
  std::vector<const RecordedCopy*> here, elsewhere;  // the unsent batch's copies
  for (const MailedStudy& study : mailed_studies(file_text(kMailText))) {
    bool held = false;
    for (const RecordedCopy& copy : copies) {
      if (!platform::same_name(copy.file, study.file)) continue;
      (in_batch_folder(copy, destination) ? here : elsewhere).push_back(&copy);
      held = true;
    }
    if (held) unsent.push_back(study);
  }
  // Told before anything goes: cut off here, the next start tells it again.
  if (!unsent.empty())
    show_message_box(nullptr, unsent_notice(unsent, !elsewhere.empty()).c_str(), "E-mail not sent", kMbOkOnly);
  for (const RecordedCopy* copy : elsewhere)
    platform::debug_printf("mail: %s is not in this batch's folder %s; it stays\n", copy->path.c_str(),
                           destination.c_str());
  for (const RecordedCopy* copy : here)
    if (still_our_copy(*copy) && platform::file_delete(copy->path) == 0)
      platform::debug_printf("mail: %s of a batch never sent removed\n", copy->path.c_str());
  for (const auto& [path, where] : {std::pair{text_path, kMailText}, std::pair{copies_path, kMailCopies}})
    if (const int r = platform::write_file_atomic(path, "", 0); r != 0) {
      platform::note_failure_cause(where, r);
      return kNoMailText;
    }
  if (const int r = platform::write_file_atomic(mark, "", 0); r != 0) {
    platform::note_failure_cause(kMailBatchMark, r);
    return kNoMailText;
  }
  return kOk;
}

// Cuts a file of the batch back to its length before an entry.
void take_back_batch_entry(const char* win_path, long long before) {
  if (before < 0) return;
  const int f = platform::file_open(win_path, platform::OpenMode::kReadWrite);
  if (f < 0) return;
  (void)platform::file_truncate(f, static_cast<std::uint64_t>(before));
  (void)platform::file_close(f);
}

// Appends `entry` to a file of the batch whole: its length before, or -1
// with the cause noted.
long long append_batch_entry(const char* win_path, const std::string& entry) {
  const int f = platform::file_open(win_path, platform::OpenMode::kAppend);
  if (f < 0) {
    platform::note_failure_cause(win_path, f);
    return -1;
  }
  const long long before = platform::file_length(f);
  const long long written = platform::file_write(f, entry.data(), entry.size());
  const int closed = platform::file_close(f);
  if (before >= 0 && written == static_cast<long long>(entry.size()) && closed == 0) return before;
  platform::note_failure_cause(win_path, written < 0 ? static_cast<int>(written) : closed < 0 ? closed : -EIO);
  take_back_batch_entry(win_path, before);  // whatever got in goes again
  return -1;
}

int add_mail_study(const ExportArgs& args) {
  if (const int r = start_mail_batch(args.destination)) return r;
  // The copy goes into the record, and its entry into the text, before it
  // is made: a copy neither names could never be told from one that went
  // out, nor found again once the export folder is another.
  long long record_before = -1, text_before = -1;
  int number = 0;
  const int r = copy_study(args, number, [&] {
    const std::string name = std::to_string(number) + ".zvt";
    // The bytes the copy is given: the report is made, the copy follows.
    const auto wrote = platform::file_digest(platform::map_path(data_directory_path() + args.id_text + ".pdf"));
    record_before = append_batch_entry(kMailCopies, record_line(export_file(args.destination, name), wrote));
    if (record_before < 0) return static_cast<int>(kNoMailText);
    // Name, study type and date, as the export screen wrote them; a short
    // file leaves them empty.
    char info[81] = {};
    auto bytes = platform::read_file(platform::map_path("c:\\temp\\exinfo"), sizeof info);
    if (bytes && bytes->size() == sizeof info) std::memcpy(info, bytes->data(), sizeof info);
    const std::string entry = "Filename: " + name + "\n" + "Name: " + std::string(field_text(info, 29)) + "\n" +
                              "Type: " + std::string(field_text(info + 30, 29)) + "\n" + "Date: " +
                              std::string(field_text(info + 60, 20)) + "\n\n\n";
    text_before = append_batch_entry(kMailText, entry);
    return static_cast<int>(text_before < 0 ? kNoMailText : kOk);
  });
  if (r != kOk) {
    // The study is not in the batch: its entries go again.
    take_back_batch_entry(kMailText, text_before);
    take_back_batch_entry(kMailCopies, record_before);
  }
  return r;
}

// The mail command: the first word names a program of "C:\PROGRAMS\", the
// rest are its arguments.  Its exit status, or kNotStarted with `cause`
// saying why it did not run and `start_error` the system's error of that.
int run_mail_command(std::string& cause, int& start_error) {
  start_error = 0;
  const std::vector<std::string> words = platform::split_command_line(first_line(kMailBatch, 499));
  if (words.empty()) {
    cause = std::string(kMailBatch) + " names no mail command.";
    start_error = ENOENT;
    return platform::kNotStarted;
  }
  const std::string program = "C:\\PROGRAMS\\" + words[0];
  const int result = run_outside_program("the mail program", program, {words.begin() + 1, words.end()});
  if (result == platform::kNotStarted) {
    start_error = errno;
    cause = "Cannot start " + program + ": " + std::strerror(start_error) + ".";
  }
  // Ended half-way, it may have sent some of the batch: the batch stays,
  // to go again.
  if (result == kProgramStopped) cause = program + " was stopped before it ended; what it sent is not known.";
  return result;
}

int send_email_batch(int options) {
  (void)platform::file_delete(kMailBatchMark);
  // What an earlier batch's program wrote must not pass for this one's.
  std::remove(platform::map_path(kMailOutput).c_str());
  // Option 0x80 leaves the window up while the program runs, as every wait
  // does (run_outside_program); it restores the window after.
  std::string cause;
  int start_error = 0;
  const int result = run_mail_command(cause, start_error);
  if (options & 0x80) restore_main_window();
  // Sent: its copies are the export's now, whatever the mail text still
  // says.  A record left behind matters only where the mail program keeps
  // the text it sent (the project's empties it).
  if (result == 0) (void)platform::write_file_atomic(platform::map_path(kMailCopies), "", 0);
  std::string output;
  bool have_output = false;
  if (auto bytes = platform::read_file(platform::map_path(kMailOutput))) {
    output.assign(bytes->begin(), bytes->end());
    have_output = true;
  }
  // White lines on the plain background tile, as the other text screens.
  release_background();
  g_draw.fill_color = kColorBackground;
  clear_screen();
  const std::vector<std::string> lines = mail_result_lines(result, have_output ? &output : nullptr, cause);
  for (std::size_t i = 0; i < lines.size(); ++i)
    draw_text_cells(lines[i].c_str(), (kFirstResultLine + static_cast<int>(i)) * 16, 0, kColorBackground,
                    kColorWhite);
  ButtonRecord table[] = {
      make_button(0, 0, 639, 47, "Exit^mail_exit", kExitCode, 'e', 13),
      make_button(700, 700, 700, 700, "", kExitCode, kEscapeKeyCode, 0, kButtonHidden),
      kButtonTableEnd,
  };
  draw_buttons(table);
  int e = kNoEvent;
  while (e != kExitCode && is_event_loop_live()) e = get_button_event(table) & ~kRepeatBit;
  wait_button_release(table);
  // The caller tells a program not started by errno: the screen's waits
  // have left theirs in it since.
  if (result == platform::kNotStarted) errno = start_error;
  return result;
}

// --- Viewer ---------------------------------------------------------------

// Runs a configured command line: a first word that is a drive path is
// mapped, a bare one looked up on PATH.
void run_viewer_command(const std::string& line) {
  std::vector<std::string> words = platform::split_command_line(line);
  if (words.empty()) return;
  if (words[0].size() > 1 && words[0][1] == ':') words[0] = platform::map_path(words[0]);
  (void)run_outside_command("the viewer command", words);  // the command's result is not the export's
}

int view_study(const ExportArgs& args) {
  const bool restore = args.options & 0x80;
  int start_error = 0;  // of a viewer not started, which the caller tells by errno
  int number = 0;
  int result = copy_study(args, number, [] { return 0; });
  const std::string copy =
      platform::map_path(export_file(args.destination, std::to_string(number) + ".zvt"));
  if (result == kOk && (args.options & 0x10)) {
    // The site's viewer when it has one, else the desktop's.
    if (!platform::find_program(kViewer).empty())
      result = run_outside_program("the viewer", kViewer, {copy});
    else
      result = run_outside_command("the viewer", {"xdg-open", copy});
    start_error = errno;
    // The page was exported; the operator closed the viewer by stopping it.
    if (result == kProgramStopped) result = kOk;
  }
  if (result == kOk && (args.options & 0x20)) {
    const std::string line = first_line(kViewerCommand, 1999);
    if (!line.empty()) {
      std::string folder = platform::map_path(export_file(args.destination, ""));
      run_viewer_command(substitute_viewer_command(line, args.id_text, folder, std::to_string(args.options), number));
    }
  }
  if (restore) restore_main_window();
  if (result == platform::kNotStarted && start_error != 0) errno = start_error;
  return result;
}

}  // namespace

int export_file_number(const std::string& destination, int options, int id) {
  if (options & 0x08) return id;
  long highest = 0;
  for (const auto& f : platform::list_files(export_file(destination, "*.*"))) {
    long n = 0;
    for (char c : f.name) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000) break;
      n = n * 10 + (c - '0');
    }
    highest = std::max(highest, n);
  }
  return static_cast<int>(std::min<long>(highest + 1, 100000));
}

std::string substitute_viewer_command(std::string_view line, const std::string& id, const std::string& folder,
                                      const std::string& options, int number) {
  const std::string quoted_folder = folder.find_first_of(" \t") != std::string::npos ? "\"" + folder + "\"" : folder;
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out += line[i];
      continue;
    }
    if (i + 1 >= line.size()) break;
    switch (line[++i]) {
      case '1': out += id; break;
      case '2': out += quoted_folder; break;
      case '3': out += options; break;
      case '4': out += std::to_string(number); break;
      default: break;
    }
  }
  return out;
}

std::vector<std::string> mail_result_lines(int result, const std::string* output, const std::string& cause) {
  const std::size_t limit = kLastResultLine - kFirstResultLine + 1;
  std::vector<std::string> lines;
  // A text as screen lines: a new line at each line feed or after 80
  // characters, characters below 32 dropped.
  auto add = [&](const std::string& text) {
    std::string line;
    for (char c : text) {
      if (lines.size() >= limit) return;
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
        continue;
      }
      if (static_cast<unsigned char>(c) < 32) continue;
      line += c;
      if (line.size() == kResultColumns) {
        lines.push_back(line);
        line.clear();
      }
    }
    if (!line.empty() && lines.size() < limit) lines.push_back(line);
  };
  if (result == 0) {
    add("Send Email Complete.  Results follow:\n");
  } else if (result == kProgramStopped) {
    add("MAIL Send Error!\n" + cause + "\n");
  } else if (!cause.empty()) {
    add("MAIL Send Error!\nDOS Error!\n" + cause + "\n");
  } else {
    add("MAIL Send Error!\nThe mail command ended with status " + std::to_string(result) + ".\n");
  }
  if (output && output->find_first_not_of(" \t\r\n") != std::string::npos)
    add(*output);
  else if (cause.empty())
    add("The mail command left no report in c:\\smtp\\out.");
  return lines;
}

int run_email_export(int argc, char* argv[]) {
  ExportArgs args;
  if (parse_export_args(argc, argv, kNumberedExportIdLimit, args) != 0) return kBadArguments;
  return args.end ? send_email_batch(args.options) : add_mail_study(args);
}

int run_viewer_export(int argc, char* argv[]) {
  ExportArgs args;
  if (parse_export_args(argc, argv, kNumberedExportIdLimit, args) != 0) return kBadArguments;
  return args.end ? kOk : view_study(args);
}

}  // namespace vaslab
