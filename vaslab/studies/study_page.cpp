#include "vaslab/studies/study_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/debug.h"
#include "platform/failure_cause.h"
#include "platform/file_io.h"
#include "platform/le_bytes.h"
#include "platform/paths.h"
#include "vaslab/core/settings/settings.h"
#include "vaslab/core/toolkit/message_box.h"

namespace vaslab {

#define LOAD(f) p.f = platform::le_load<decltype(p.f)>(in + offsetof(StudyPage, f))
#define STORE(f) platform::le_store(out + offsetof(StudyPage, f), p.f)
#define LOAD_BYTES(f) std::memcpy(p.f, in + offsetof(StudyPage, f), sizeof p.f)
#define STORE_BYTES(f) std::memcpy(out + offsetof(StudyPage, f), p.f, sizeof p.f)
#define PAGE_FIELDS(F, B)                                                               \
  B(template_name); F(flags); F(count); F(report_start); F(newest); F(baseline);        \
  F(point_1); F(point_2); F(gain); F(filter_code); F(status); F(probe); B(short_text);  \
  B(text); F(save_time)

void encode_study_page(const StudyPage& p, std::uint8_t* out) {
  PAGE_FIELDS(STORE, STORE_BYTES);
  for (int i = 0; i < PAGE_SAMPLES; ++i) {
    platform::put_s16le(out + offsetof(StudyPage, channel_1) + 2 * i, p.channel_1[i]);
    platform::put_s16le(out + offsetof(StudyPage, channel_2) + 2 * i, p.channel_2[i]);
  }
}

void decode_study_page(const std::uint8_t* in, StudyPage& p) {
  PAGE_FIELDS(LOAD, LOAD_BYTES);
  for (int i = 0; i < PAGE_SAMPLES; ++i) {
    p.channel_1[i] = platform::get_s16le(in + offsetof(StudyPage, channel_1) + 2 * i);
    p.channel_2[i] = platform::get_s16le(in + offsetof(StudyPage, channel_2) + 2 * i);
  }
  p.template_name[sizeof p.template_name - 1] = '\0';
  p.text[sizeof p.text - 1] = '\0';
}

#undef PAGE_FIELDS
#undef LOAD
#undef STORE
#undef LOAD_BYTES
#undef STORE_BYTES

std::string page_file_name(int step, int exam_id) {
  return std::string(hardware_settings().data_directory) + std::to_string(step) + "." +
         std::to_string(exam_id);
}

bool page_samples_valid(const StudyPage& p) {
  if (p.count < 0 || p.count > PAGE_SAMPLES) return false;
  if (p.newest < p.report_start) return false;
  if (p.report_start >= p.count) return false;
  // Negative indexes would pass the comparisons above and then index the
  // ring out of bounds.
  if (p.count > 0 && (p.newest < 0 || p.newest >= p.count)) return false;
  return true;
}

int read_study_page(int step, int exam_id, const std::string& template_base, StudyPage& page,
                    bool check_samples) {
  const std::string path = platform::map_path(page_file_name(step, exam_id));
  auto size = platform::file_size(path);
  if (!size) return 1;
  if (*size != STUDY_PAGE_BYTES) return 1;
  auto bytes = platform::read_file(path, STUDY_PAGE_BYTES);
  if (!bytes) return 1;
  if (bytes->size() < STUDY_PAGE_BYTES) return 4;
  decode_study_page(bytes->data(), page);
  if (template_base != page.template_name) return 1;
  if (check_samples && !(page.flags & kPageDeletedSide) && !page_samples_valid(page)) return 1;
  page.flags = 0;
  return 0;
}

PageState check_page_file(int step, int exam_id, const std::string& template_base, std::string* why,
                          StudyPage* page) {
  const platform::FileRead r = platform::read_stored_file(platform::map_path(page_file_name(step, exam_id)),
                                                          STUDY_PAGE_BYTES + EXTENDED_WAVEFORM_BYTES);
  if (!r.present) return PageState::kAbsent;
  std::string fault;
  if (r.error) {
    fault = platform::error_text(r.error);
  } else if (r.bytes.size() < STUDY_PAGE_BYTES) {
    fault = "cut short (" + std::to_string(r.bytes.size()) + " of " + std::to_string(STUDY_PAGE_BYTES) + " bytes)";
  } else if (const char* name = reinterpret_cast<const char*>(r.bytes.data());
             !template_base.empty() && template_base != std::string_view(name, ::strnlen(name, sizeof StudyPage::template_name))) {
    fault = "not a page of this study";
  } else if ((r.bytes[offsetof(StudyPage, flags)] & kPageExtendedBlock) && r.bytes.size() > STUDY_PAGE_BYTES &&
             r.bytes.size() < STUDY_PAGE_BYTES + EXTENDED_WAVEFORM_BYTES) {
    // A page that ends right after its 12013 bytes is an older page without
    // the block; one that ends inside it lost its end.
    fault = "its waveform block is cut short";
  }
  if (why) *why = fault;
  if (!fault.empty()) return PageState::kDamaged;
  if (page) decode_study_page(r.bytes.data(), *page);
  return PageState::kWhole;
}

int make_way_for_page(int step, int exam_id) {
  const std::string name = page_file_name(step, exam_id);
  const std::string linux_path = platform::map_path(name);
  struct stat st;
  if (::lstat(linux_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  int r = -EEXIST;
  std::string aside;
  for (int n = 1; n < 100 && r == -EEXIST; ++n) {
    aside = linux_path + ".KEPT" + (n > 1 ? std::to_string(n) : std::string());
    r = platform::rename_file_no_replace(linux_path, aside);
  }
  if (r != 0) {
    platform::note_failure_cause(name, r);
    return r;
  }
  platform::debug_printf("page %s was a folder: kept as %s\n", name.c_str(), aside.c_str());
  return 0;
}

int write_study_page(int step, int exam_id, StudyPage& page) {
  platform::clear_failure_cause();
  page.save_time = static_cast<std::int32_t>(std::time(nullptr));
  std::uint8_t buf[STUDY_PAGE_BYTES];
  encode_study_page(page, buf);
  // The data directory is made by the study store; a missing one (the USB
  // drive pulled) must fail here, not be created again.
  const std::string name = page_file_name(step, exam_id);
  const std::string path = platform::map_path(name);
  if (make_way_for_page(step, exam_id) != 0) return 4;
  const int r = platform::write_file_atomic(path, buf, sizeof buf, 0600);
  if (r == 0) return 0;
  platform::note_failure_cause(name, r);
  return 4;
}

void show_page_write_error() {
  const std::string cause = platform::take_failure_cause();
  const std::string text = cause.empty() ? "File error." : "File error.\r" + cause;
  show_message_box(nullptr, text.c_str(), "Error", 0);
}

void delete_study_page(int step, int exam_id) {
  ::unlink(platform::map_path(page_file_name(step, exam_id)).c_str());
}

void shown_output(const StudyPage& p, char* out, std::size_t size) {
  if (!out || size == 0) return;
  if (p.short_text[0]) {
    std::snprintf(out, size, "%.*s", static_cast<int>(sizeof p.short_text - 1), p.short_text);
    return;
  }
  const bool in_ring = p.count > 0 && p.newest >= 0 && p.newest < PAGE_SAMPLES;
  std::snprintf(out, size, "%d", in_ring ? p.channel_2[p.newest] & 0x1FF : 0);
}

}  // namespace vaslab
