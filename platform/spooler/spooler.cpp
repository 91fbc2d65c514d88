#include "platform/spooler.h"

#include <cups/cups.h>
#include <png.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection is made within this, or the server counts as not reached.
constexpr int kConnectMs = 1000;
// A withdrawn job's cancel is sent on a connection of its own and not
// waited for: the server acts on it when it reads it.
constexpr int kCancelConnectMs = 250;
// The document goes out in pieces, each only when the socket has room for
// it, so that no write waits on the server.
constexpr std::size_t kPiece = 4096;
constexpr std::size_t kWriteOverhead = 4096;

std::string g_last_error;

// A job asked for whose answer never came (the server stopped, the
// connection broke, the job was withdrawn meanwhile): the server may still
// make it when it reads on, held for a release that will never come.  Each
// job asked for carries a reference of its own, by which the next job on
// that printer finds such a one and cancels it.  A reference the server has
// not shown after a few answers was never made into a job.
constexpr char kReferenceAttribute[] = "vaslab-request";
constexpr int kAnswersBeforeForgotten = 3;
struct Unsettled {
  std::string printer, reference;
  int answers = 0;
};
std::vector<Unsettled> g_unsettled;

std::string new_reference() {
  static unsigned counter = 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

bool has_unsettled(const std::string& printer) {
  return std::any_of(g_unsettled.begin(), g_unsettled.end(), [&](const Unsettled& u) { return u.printer == printer; });
}

std::string errno_text(int e) { return std::strerror(e ? e : EIO); }

// --- Whole answers ------------------------------------------------------------
// libcups reads an answer to its end, waiting (up to the silence bound) for
// what has not come: a server that sends half an answer would hold the
// step, and the screen, that long.  So an answer is read only once it has
// all come, or the server has closed its side (the reader then meets the
// end at once); before that the step returns as while the server is silent.

// Looked at no further: an answer this long is coming, not stuck.
constexpr std::size_t kAnswerLookAhead = 256 * 1024;

// The value of a header line's field, lower case, or empty.
std::string header_value(std::string_view head, std::string_view field) {
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    if (line.size() > field.size() && line[field.size()] == ':' &&
        std::equal(field.begin(), field.end(), line.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
      std::string value(line.substr(field.size() + 1));
      value.erase(0, value.find_first_not_of(" \t"));
      for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return value;
    }
    at = end + 2;
  }
  return {};
}

// Whether `bytes` hold a whole HTTP answer: its head, and the body its
// length or its chunks say (an interim 100 answer skipped).
bool whole_http_answer(std::string_view bytes) {
  for (;;) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    const std::string_view head = bytes.substr(0, head_end + 2);
    std::string_view body = bytes.substr(head_end + 4);
    if (head.size() >= 12 && head.substr(9, 3) == "100") {
      bytes = body;
      continue;
    }
    if (header_value(head, "transfer-encoding").find("chunked") != std::string::npos) {
      for (;;) {
        const std::size_t line_end = body.find("\r\n");
        if (line_end == std::string_view::npos) return false;
        const std::size_t size = std::strtoul(std::string(body.substr(0, line_end)).c_str(), nullptr, 16);
        body.remove_prefix(line_end + 2);
        if (size == 0) return body.find("\r\n") != std::string_view::npos;  // the trailer's end
        if (body.size() < size + 2) return false;
        body.remove_prefix(size + 2);
      }
    }
    const std::string length = header_value(head, "content-length");
    return length.empty() || body.size() >= std::strtoull(length.c_str(), nullptr, 10);
  }
}

// Whether the answer on the connection can be read without waiting on the
// server: all of it has come, or the server closed its side, or libcups
// holds bytes of it already (it read them itself).
bool answer_ready(http_t* http) {
  const int fd = httpGetFd(http);
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return true;  // nothing on the socket: what libcups has
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  std::string bytes(kAnswerLookAhead, '\0');
  const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0 || static_cast<std::size_t>(n) == bytes.size()) return true;
  bytes.resize(static_cast<std::size_t>(n));
  return whole_http_answer(bytes);
}

// libcups's own waits (an answer half come, a socket that takes no more)
// go on only until the deadline of the wait under way.
struct Deadline {
  SteadyClock::time_point at{};
};

int within_deadline(http_t*, void* data) { return SteadyClock::now() < static_cast<Deadline*>(data)->at ? 1 : 0; }

// A password prompt would wait on a terminal nobody watches.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

int ms_until(SteadyClock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The server's address, looked up once (a host name may take the resolver
// its while).
struct ServerAddress {
  std::string server;
  int port = 0;
  http_addrlist_t* list = nullptr;
};
ServerAddress g_address;

http_t* connect_server(Deadline& deadline, int connect_ms, std::string& why) {
  static const bool quiet = [] {
    cupsSetPasswordCB2(no_password, nullptr);
    return true;
  }();
  (void)quiet;
  const std::string server = cupsServer();
  const int port = ippPort();
  if (!g_address.list || g_address.server != server || g_address.port != port) {
    httpAddrFreeList(g_address.list);
    g_address = ServerAddress{server, port, httpAddrGetList(server.c_str(), AF_UNSPEC, std::to_string(port).c_str())};
  }
  if (!g_address.list) {
    why = "The print server " + server + " is not known.";
    return nullptr;
  }
  // Made without connecting (a time of 0), so that a failed connect leaves
  // its reason.
  http_t* http = httpConnect2(server.c_str(), port, g_address.list, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
  if (!http) {
    why = "The print server " + server + " cannot be used.";
    return nullptr;
  }
  if (httpReconnect2(http, std::clamp(ms_until(deadline.at), 1, connect_ms), nullptr) != 0) {
    int e = httpError(http);
    // A local server's socket that is not there says more than the
    // library's "host is down".
    struct stat st;
    if (!server.empty() && server[0] == '/' && ::stat(server.c_str(), &st) != 0) e = errno;
    // The library says "host is down" for every address it could not
    // connect: then there is no more to say.
    why = std::string("The print server cannot be reached") + (e && e != EHOSTDOWN ? ": " + errno_text(e) : "") + ".";
    httpClose(http);
    return nullptr;
  }
  httpSetTimeout(http, 0.1, within_deadline, &deadline);
  return http;
}

// A connection for one look-up, the whole of it within the silence bound.
struct Lookup {
  Deadline deadline{SteadyClock::now() + std::chrono::milliseconds(kPrintServerSilenceMs)};
  http_t* http = nullptr;
  Lookup() {
    g_last_error.clear();
    http = connect_server(deadline, kConnectMs, g_last_error);
  }
  ~Lookup() {
    if (!http) return;
    if (SteadyClock::now() >= deadline.at) g_last_error = "The print server does not answer.";
    httpClose(http);
  }
};

std::string printer_uri(const std::string& printer) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   printer.c_str());
  return uri;
}

ipp_t* job_request(ipp_op_t op, const std::string& printer, int job_id) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(printer).c_str());
  if (job_id > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// Writes a request's head (and, without a document, all of it); the
// request is freed.
bool post_request(http_t* http, const std::string& resource, ipp_t* request, bool document_follows) {
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  if (document_follows)
    httpSetField(http, HTTP_FIELD_TRANSFER_ENCODING, "chunked");
  else
    httpSetLength(http, ippLength(request));
  httpSetExpect(http, HTTP_STATUS_NONE);
  bool ok = httpPost(http, resource.c_str()) == 0;
  if (ok) {
    ippSetState(request, IPP_STATE_IDLE);
    for (ipp_state_t state; ok && (state = ippWrite(http, request)) != IPP_STATE_DATA;) ok = state != IPP_STATE_ERROR;
  }
  if (ok) ok = httpFlushWrite(http) >= 0;
  ippDelete(request);
  return ok;
}

// Sends the server a job's cancel and does not wait for its answer.
void cancel_on_server(const std::string& printer, int job_id, const std::string& auth) {
  Deadline deadline{SteadyClock::now() + std::chrono::milliseconds(kCancelConnectMs)};
  std::string why;
  http_t* http = connect_server(deadline, kCancelConnectMs, why);
  if (!http) return;
  if (const std::size_t blank = auth.find(' '); blank != std::string::npos)
    httpSetAuthString(http, auth.substr(0, blank).c_str(), auth.substr(blank + 1).c_str());
  ipp_t* request = job_request(IPP_OP_CANCEL_JOB, printer, job_id);
  ippAddBoolean(request, IPP_TAG_OPERATION, "purge-job", 1);
  (void)post_request(http, "/jobs/", request, false);
  httpClose(http);
}

}  // namespace

std::optional<std::string> default_printer() {
  Lookup lookup;
  if (!lookup.http) return std::nullopt;
  const char* name = cupsGetDefault2(lookup.http);
  if (!name || !*name) {
    if (g_last_error.empty()) g_last_error = cupsLastErrorString();
    return std::nullopt;
  }
  return std::string(name);
}

bool printer_exists(const std::string& name) {
  Lookup lookup;
  if (!lookup.http) return false;
  cups_dest_t* dest = cupsGetNamedDest(lookup.http, name.c_str(), nullptr);
  if (!dest) return false;
  cupsFreeDests(1, dest);
  return true;
}

PageSize default_page_size(const std::string& printer, int dpi) {
  // Letter, 8.5 by 11 inches, in hundredths of a millimetre as CUPS gives it.
  int width = 21590, length = 27940;
  Lookup lookup;
  if (lookup.http) {
    if (cups_dest_t* dest = cupsGetNamedDest(lookup.http, printer.c_str(), nullptr)) {
      if (cups_dinfo_t* info = cupsCopyDestInfo(lookup.http, dest)) {
        cups_size_t size{};
        if (cupsGetDestMediaDefault(lookup.http, dest, info, 0, &size) && size.width > 0 && size.length > 0) {
          width = size.width;
          length = size.length;
        }
        cupsFreeDestInfo(info);
      }
      cupsFreeDests(1, dest);
    }
  }
  const auto pixels = [dpi](int hundredths_mm) {
    return static_cast<int>((static_cast<long long>(hundredths_mm) * dpi + 1270) / 2540);
  };
  return PageSize{pixels(width), pixels(length)};
}

// --- One job ----------------------------------------------------------------

struct PrintJob::Impl {
  // The server's list of this user's jobs asked (for unsettled ones);
  // Create-Job asked; the document being sent; Send-Document ended and its
  // answer awaited; Release-Job asked.
  enum class Phase { kIdle, kListing, kCreating, kDocument, kDocumentSent, kReleasing, kPrinted, kFailed };
  Phase phase = Phase::kIdle;
  http_t* http = nullptr;
  Deadline deadline;
  SteadyClock::time_point waiting_since{};  // {} while the server is not waited on
  std::string printer, title, mime, resource;
  std::string reference = new_reference();
  bool create_unanswered = false;  // Create-Job went out and no answer came
  int ppi = 0;
  int job_id = 0;
  std::vector<std::uint8_t> document;
  bool have_document = false;
  std::size_t sent = 0;
  bool auth_tried = false;
  std::string error;
  bool unanswered = false, in_doubt = false;
  bool server_failed = false;  // the server, not the page: it went silent or away

  ~Impl() { close(); }

  void close() {
    if (http) httpClose(http);
    http = nullptr;
  }

  bool open() const { return phase != Phase::kIdle && phase != Phase::kPrinted && phase != Phase::kFailed; }

  void wait_from_now() {
    waiting_since = SteadyClock::now();
    deadline.at = waiting_since + std::chrono::milliseconds(kPrintServerSilenceMs);
  }

  // A job that will not print is given up, and its number, held on the
  // server, cancelled there (one the server was asked to print is left to
  // the server: cancelling it then could cut a page short).
  void fail(const std::string& why) {
    if (!open()) return;
    if (waiting_since != SteadyClock::time_point{} && SteadyClock::now() >= deadline.at) {
      unanswered = server_failed = true;
      in_doubt = phase == Phase::kReleasing;
      error = "The printer does not answer.";
    } else {
      error = why;
    }
    if (phase == Phase::kCreating && create_unanswered) g_unsettled.push_back({printer, reference});
    phase = Phase::kFailed;
    waiting_since = {};
    const std::string auth = http && httpGetAuthString(http) ? httpGetAuthString(http) : "";
    close();
    if (job_id > 0 && !in_doubt) cancel_on_server(printer, job_id, auth);
  }

  void connection_failed() {
    server_failed = true;
    // Asked to print the page, the server may have printed it before it
    // went: it is left to the server.
    in_doubt = phase == Phase::kReleasing;
    fail("The connection to the print server broke: " + errno_text(httpError(http)) + ".");
  }

  bool post(ipp_t* request, bool document_follows) {
    if (!post_request(http, resource, request, document_follows)) {
      connection_failed();
      return false;
    }
    wait_from_now();
    return true;
  }

  void ask_list() {
    phase = Phase::kListing;
    ipp_t* request = job_request(IPP_OP_GET_JOBS, printer, 0);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    const char* const wanted[] = {"job-id", kReferenceAttribute};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    post(request, false);
  }

  // Cancels the jobs of the list that carry an unsettled reference.
  void settle(ipp_t* list) {
    const std::string auth = httpGetAuthString(http) ? httpGetAuthString(http) : "";
    int id = 0;
    std::string found;
    const auto end_of_job = [&] {
      const auto it = std::find_if(g_unsettled.begin(), g_unsettled.end(),
                                   [&](const Unsettled& u) { return u.printer == printer && u.reference == found; });
      if (id > 0 && it != g_unsettled.end()) {
        cancel_on_server(printer, id, auth);
        g_unsettled.erase(it);
      }
      id = 0;
      found.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(list); a; a = ippNextAttribute(list)) {
      const char* name = ippGetName(a);
      if (!name) {
        end_of_job();
      } else if (std::strcmp(name, "job-id") == 0 && ippGetValueTag(a) == IPP_TAG_INTEGER) {
        id = ippGetInteger(a, 0);
      } else if (std::strcmp(name, kReferenceAttribute) == 0) {
        const char* value = ippGetString(a, 0, nullptr);
        found = value ? value : "";
      }
    }
    end_of_job();
    for (auto it = g_unsettled.begin(); it != g_unsettled.end();)
      it = it->printer == printer && ++it->answers >= kAnswersBeforeForgotten ? g_unsettled.erase(it) : it + 1;
  }

  void ask_create() {
    phase = Phase::kCreating;
    ipp_t* request = job_request(IPP_OP_CREATE_JOB, printer, 0);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, kReferenceAttribute, nullptr, reference.c_str());
    cups_option_t* options = nullptr;
    int count = cupsAddOption("job-hold-until", "indefinite", 0, &options);
    if (ppi > 0) count = cupsAddOption("ppi", std::to_string(ppi).c_str(), count, &options);
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    cupsFreeOptions(count, options);
    create_unanswered = post(request, false);
  }

  void ask_document() {
    phase = Phase::kDocument;
    sent = 0;
    ipp_t* request = job_request(IPP_OP_SEND_DOCUMENT, printer, job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, mime.c_str());
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    if (post(request, true) && !have_document) waiting_since = {};
  }

  void ask_release() {
    phase = Phase::kReleasing;
    post(job_request(IPP_OP_RELEASE_JOB, printer, job_id), false);
  }

  // The request of the phase again, after the server asked who asks.
  void ask_again() {
    switch (phase) {
      case Phase::kListing: ask_list(); break;
      case Phase::kCreating: ask_create(); break;
      case Phase::kDocument:
      case Phase::kDocumentSent: ask_document(); break;
      case Phase::kReleasing: ask_release(); break;
      default: break;
    }
  }

  // Reads the answer that has begun to come; nullptr when the job failed
  // or its request went again.
  ipp_t* read_answer() {
    http_status_t status;
    do {
      status = httpUpdate(http);
    } while (status == HTTP_STATUS_CONTINUE);
    // A refusal says the server made no job; a whole answer, which one.
    if (status != HTTP_STATUS_OK && status != HTTP_STATUS_ERROR) create_unanswered = false;
    if (status == HTTP_STATUS_UNAUTHORIZED && !auth_tried) {
      auth_tried = true;
      const bool known = cupsDoAuthentication(http, "POST", resource.c_str()) == 0;
      httpFlush(http);
      if (known && httpReconnect2(http, kConnectMs, nullptr) == 0) {
        ask_again();
        return nullptr;
      }
      fail("The print server asks for a password.");
      return nullptr;
    }
    if (status == HTTP_STATUS_ERROR) {
      connection_failed();
      return nullptr;
    }
    if (status != HTTP_STATUS_OK) {
      httpFlush(http);
      fail(std::string("The print server answered ") + httpStatus(status) + ".");
      return nullptr;
    }
    ipp_t* answer = ippNew();
    for (ipp_state_t state; (state = ippRead(http, answer)) != IPP_STATE_DATA;) {
      if (state == IPP_STATE_ERROR) {
        ippDelete(answer);
        connection_failed();
        return nullptr;
      }
    }
    create_unanswered = false;
    wait_from_now();
    if (ippGetStatusCode(answer) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      ipp_attribute_t* message = ippFindAttribute(answer, "status-message", IPP_TAG_TEXT);
      const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
      fail(std::string("The printer refused the page: ") + (text && *text ? text : ippErrorString(ippGetStatusCode(answer))) +
           ".");
      ippDelete(answer);
      return nullptr;
    }
    return answer;
  }

  void answered(ipp_t* answer) {
    switch (phase) {
      case Phase::kListing:
        settle(answer);
        ask_create();
        break;
      case Phase::kCreating: {
        ipp_attribute_t* id = ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER);
        job_id = id ? ippGetInteger(id, 0) : 0;
        if (job_id <= 0)
          fail("The print server gave the job no number.");
        else
          ask_document();
        break;
      }
      case Phase::kDocument:  // refused before the whole document came
      case Phase::kDocumentSent: ask_release(); break;
      case Phase::kReleasing:
        phase = Phase::kPrinted;
        waiting_since = {};
        close();
        break;
      default: break;
    }
  }

  // Fails the job when the server has been silent too long.
  Progress silent_check() {
    if (waiting_since != SteadyClock::time_point{} && SteadyClock::now() >= deadline.at) fail({});
    return phase == Phase::kFailed ? Progress::kFailed : Progress::kWorking;
  }

  // The socket takes `bytes` more and still polls writable: the library
  // polls for that before each of its writes, and would wait there for a
  // server that reads no more.  Waits up to `ms` for the room.
  bool room_for(std::size_t bytes, int ms) {
    const int fd = httpGetFd(http);
    int size = 0;
    socklen_t length = sizeof size;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size > 0;
    const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int queued = 0;
      if (!known || ::ioctl(fd, SIOCOUTQ, &queued) != 0) {
        pollfd p{fd, POLLOUT, 0};
        return ::poll(&p, 1, ms) > 0 && p.revents != 0;
      }
      // Each piece is three writes (a chunk's size, its data, its end),
      // each with the kernel's own overhead.
      if ((static_cast<std::size_t>(queued) + bytes + kWriteOverhead) * 4 <= static_cast<std::size_t>(size)) return true;
      const int left = ms_until(until);
      if (left <= 0) return false;
      ::poll(nullptr, 0, std::min(left, 2));
    }
  }

  // Waits until `until` for the server's whole answer.
  bool whole_answer_within(SteadyClock::time_point until) {
    for (;;) {
      if (httpWait(http, ms_until(until)) != 0 && answer_ready(http)) return true;
      if (ms_until(until) <= 0) return false;
      // Part of it came: look again in a moment.
      ::poll(nullptr, 0, std::min(ms_until(until), 2));
    }
  }

  Progress step(int wait_ms) {
    const auto until = SteadyClock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
    for (;;) {
      switch (phase) {
        case Phase::kIdle:
        case Phase::kFailed: return Progress::kFailed;
        case Phase::kPrinted: return Progress::kPrinted;
        case Phase::kListing:
        case Phase::kCreating:
        case Phase::kDocumentSent:
        case Phase::kReleasing:
          if (!whole_answer_within(until)) return silent_check();
          break;
        case Phase::kDocument:
          if (!have_document) return Progress::kWorking;
          // A server that refuses the document says so at once.
          if (httpWait(http, 0) != 0 && whole_answer_within(SteadyClock::now())) break;
          if (sent < document.size()) {
            const std::size_t n = std::min(kPiece, document.size() - sent);
            if (!room_for(n, ms_until(until))) return silent_check();
            if (httpWrite2(http, reinterpret_cast<const char*>(document.data() + sent), n) < 0 ||
                httpFlushWrite(http) < 0) {
              connection_failed();
              return Progress::kFailed;
            }
            sent += n;
            wait_from_now();
          } else {
            if (!room_for(0, ms_until(until))) return silent_check();
            if (httpWrite2(http, "", 0) < 0) {
              connection_failed();
              return Progress::kFailed;
            }
            phase = Phase::kDocumentSent;
            wait_from_now();
          }
          continue;
      }
      if (ipp_t* answer = read_answer()) {
        answered(answer);
        ippDelete(answer);
      }
    }
  }
};

PrintJob::PrintJob() : impl_(std::make_unique<Impl>()) {}

PrintJob::~PrintJob() { withdraw(); }

void PrintJob::start(const std::string& printer, const std::string& title, DocumentFormat format, int ppi) {
  withdraw();
  impl_ = std::make_unique<Impl>();
  Impl& j = *impl_;
  j.printer = printer;
  j.title = title;
  j.mime = format == DocumentFormat::kPng ? "image/png" : CUPS_FORMAT_RAW;
  j.resource = "/printers/" + printer;
  j.ppi = format == DocumentFormat::kPng ? ppi : 0;
  j.phase = Impl::Phase::kListing;
  j.wait_from_now();
  std::string why;
  j.http = connect_server(j.deadline, kConnectMs, why);
  if (!j.http) {
    j.waiting_since = {};
    j.server_failed = true;
    j.fail(why);
    return;
  }
  if (has_unsettled(printer))
    j.ask_list();
  else
    j.ask_create();
}

void PrintJob::send(std::vector<std::uint8_t> document) {
  Impl& j = *impl_;
  if (!j.open() || j.have_document) return;
  j.document = std::move(document);
  j.have_document = true;
  if (j.phase == Impl::Phase::kDocument) j.wait_from_now();
}

PrintJob::Progress PrintJob::step(int wait_ms) { return impl_->step(wait_ms); }

void PrintJob::withdraw() {
  if (impl_ && impl_->open()) {
    // Asked to print already, the server may print it all the same.
    impl_->in_doubt = impl_->phase == Impl::Phase::kReleasing;
    impl_->waiting_since = {};
    impl_->fail("The job was withdrawn.");
  }
}

bool PrintJob::is_open() const { return impl_->open(); }

int PrintJob::silent_ms() const {
  if (!impl_->open() || impl_->waiting_since == SteadyClock::time_point{}) return 0;
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - impl_->waiting_since).count());
}

const std::string& PrintJob::error() const { return impl_->error; }
bool PrintJob::unanswered() const { return impl_->unanswered; }
bool PrintJob::in_doubt() const { return impl_->in_doubt; }
bool PrintJob::server_failed() const { return impl_->server_failed; }

std::string last_print_error() { return g_last_error.empty() ? std::string(cupsLastErrorString()) : g_last_error; }

void reset_print_server() {
  cupsSetServer(nullptr);
  g_unsettled.clear();
  httpAddrFreeList(g_address.list);
  g_address = ServerAddress{};
}

namespace {

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

}  // namespace

std::vector<std::uint8_t> encode_png_rgb(const std::uint8_t* rgb, int width, int height, int ppi) {
  std::vector<std::uint8_t> out;
  if (!rgb || width <= 0 || height <= 0) return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(png, &out, append_to_vector, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (ppi > 0) {
    const auto per_metre = static_cast<png_uint_32>((ppi * 10000LL + 127) / 254);
    png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
  }
  // A page is mostly paper: the fastest compression already shrinks it a
  // hundredfold, and the spooler step that sends it must stay short.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgb + stride * static_cast<std::size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace platform
