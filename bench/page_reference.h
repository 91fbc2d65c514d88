// Where a report page's objects must put their ink, read from the page file
// alone with a reader of this benchmark's own: the header's texts, the
// pressure values and their frames, the traces and their labels, the text
// items, the logo and the lines, each placed where the file says.  A page
// benchmark holds a rendering of the page against it, so that a renderer
// that leaves an object out, draws it elsewhere or in another colour, or
// inks where the page has nothing fails, whatever else it draws.
//
// Each object is a mark with probes (at least so many pixels of its colour
// in a rectangle), and the page has a mask of where ink may stand.  The
// texts are the page fonts' glyphs pixel for pixel where the rendering uses
// them; a rendering that sets them in the printer's fonts (the PostScript
// and so the PDF) has them checked by their words instead, and only their
// boxes may hold ink.  `slack` pixels are granted for a rendering that
// places the page image a fraction of a pixel off (a PDF reader's).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_turns.h"
#include "platform/file_io.h"

namespace bench {

constexpr int kPageWidth = 2400, kPageHeight = 3150;

struct Probe {
  int x0, y0, x1, y1;  // the rectangle, ends excluded
  std::uint32_t rgb;   // the colour asked for
  int least;           // pixels of it wanted there
};

struct Mark {
  std::string kind;  // "texts", "pictures", "frames", "traces", "lines"
  std::string name;
  std::vector<Probe> probes;
};

// A text as the page sets it: the bytes (1..7 switch the colour), the
// attribute byte (bits 0-1 size, 2-4 colour index, 5 bold, 6 underlined)
// and its top left corner.
struct PageText {
  std::string bytes;
  int attribute, x, y;
};

struct PageReference {
  std::vector<Mark> marks;
  std::vector<PageText> texts;
  std::vector<std::uint8_t> allowed;  // top row first: 1 where ink may stand
};

enum class TextSetting { kPageFonts, kPrinterFonts };

namespace page_ref {

// The colour index of the file (0..7) to the page colour, and a page colour
// 0..7 to 0xRRGGBB (red 4, green 2, blue 1).
constexpr int kColourMap[8] = {7, 3, 5, 1, 6, 2, 4, 0};
inline std::uint32_t rgb(int page_colour) {
  return (page_colour & 4 ? 0xFF0000u : 0) | (page_colour & 2 ? 0x00FF00u : 0) | (page_colour & 1 ? 0x0000FFu : 0);
}
inline std::uint32_t index_rgb(int colour_index) { return rgb(kColourMap[colour_index & 7]); }

inline int s16(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::int16_t>(d[at] | d[at + 1] << 8);
}
inline long s32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
                                   static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// A text field: up to its NUL (a field without one loses its last byte),
// bytes 8..31 read as blanks.
inline std::string field(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < width && at + i < d.size() && d[at + i] != 0; ++i)
    s += d[at + i] >= 8 && d[at + i] < 32 ? ' ' : static_cast<char>(d[at + i]);
  if (s.size() == width) s.pop_back();
  return s;
}

class Builder {
 public:
  Builder(TextSetting setting, int slack, std::string fonts)
      : setting_(setting), slack_(slack), fonts_(std::move(fonts)) {
    ref.allowed.assign(static_cast<std::size_t>(kPageWidth) * kPageHeight, 0);
  }
  PageReference ref;

  void allow(int x0, int y0, int x1, int y1) {
    for (int y = std::max(y0, 0); y < std::min(y1, kPageHeight); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, kPageWidth); ++x) ref.allowed[static_cast<std::size_t>(y) * kPageWidth + x] = 1;
  }
  Mark& mark(const char* kind, std::string name) {
    ref.marks.push_back({kind, std::move(name), {}});
    return ref.marks.back();
  }
  // One pixel of a colour, granted the slack around it.
  void pixel(Mark& m, int x, int y, std::uint32_t colour) {
    m.probes.push_back({x - slack_, y - slack_, x + slack_ + 1, y + slack_ + 1, colour, 1});
    allow(x - slack_, y - slack_, x + slack_ + 1, y + slack_ + 1);
  }

  // A text in the page fonts: each glyph row's first `width` bits, most
  // significant first, in the current colour; row 45 of an underlined
  // text across every character.  Colour switches take no room.
  void text(const PageText& t) {
    ref.texts.push_back(t);
    static const int kWidth[4] = {30, 25, 18, 18};
    static const char* kFont[4] = {"cour", "goth", "comp", "comp"};
    const int size = t.attribute & 3, width = kWidth[size];
    int chars = 0;
    for (char c : t.bytes) chars += c < 1 || c > 7;
    if (setting_ == TextSetting::kPrinterFonts) {
      // Set by the printer: its glyphs stand in the text's box, give or take
      // the font's reach above and below; its words are checked apart.
      allow(t.x - 4 - slack_, t.y - 10 - slack_, t.x + chars * width + 4 + slack_, t.y + 60 + slack_);
      return;
    }
    const std::string file = fonts_ + "/" + kFont[size] + (t.attribute & 0x20 ? "bld" : "nor") + ".fnt";
    const std::vector<std::uint8_t> font = platform::read_file(file).value_or(std::vector<std::uint8_t>{});
    if (font.size() != 57344) check_failed(file + " is no page font of 57,344 bytes");
    Mark& m = mark("texts", "\"" + printable(t.bytes) + "\" at " + std::to_string(t.x) + "," + std::to_string(t.y));
    std::uint32_t colour = index_rgb(t.attribute >> 2);
    int pen = t.x;
    for (char ch : t.bytes) {
      const auto c = static_cast<std::uint8_t>(ch);
      if (c >= 1 && c <= 7) {
        colour = index_rgb(c);
        continue;
      }
      for (int r = 0; r < 50 && t.y + r < kPageHeight; ++r) {
        const std::size_t at = (c - 32u) * 256 + 4u * static_cast<unsigned>(r);
        const std::uint32_t bits = c < 32 ? 0 : static_cast<std::uint32_t>(font[at]) << 24 | font[at + 1] << 16 | font[at + 2] << 8 | font[at + 3];
        for (int i = 0; i < width; ++i)
          if ((bits << i & 0x80000000u) || (r == 45 && (t.attribute & 0x40))) pixel(m, std::min(pen + i, kPageWidth - 1), t.y + r, colour);
      }
      pen += width;
    }
  }

  // A run-length picture file placed at (x, y), at most `most_w` by
  // `most_h` of it.
  void picture(const std::string& name, const std::vector<std::uint8_t>& file, int x, int y, int most_w, int most_h) {
    if (file.size() < 4) return;
    const unsigned w0 = file[0] | file[1] << 8, w1 = file[2] | file[3] << 8;
    const int width = w0 & 0xFFF, height = w1 & 0xFFF;
    const bool two = w0 & 0x8000, four = two && (w1 & 0x8000);
    const int a = kColourMap[w0 >> 12 & 7], b = kColourMap[w1 >> 12 & 7];
    const int colour_bits = four ? 2 : two ? 1 : 3, escape = (1 << (8 - colour_bits)) - 1;
    std::vector<int> pixels(static_cast<std::size_t>(width) * height, 7);
    std::size_t at = 4;
    auto sum = [&] {  // bytes added while a byte is 255
      int n = 0;
      while (at < file.size()) {
        const int v = file[at++];
        n += v;
        if (v != 255) break;
      }
      return n;
    };
    for (int row = 0; row < height && at < file.size(); ++row) {
      const std::size_t end = at + sum();
      for (int pen = 0; at < end && at < file.size();) {
        const int run = file[at++], code = run >> (8 - colour_bits);
        int length = run & escape;
        if (length == escape) length += sum();
        const int colour = four ? (code == 0 ? 7 : code == 1 ? a : code == 2 ? b : 0) : two ? (code ? a : 7) : kColourMap[code];
        for (int i = 0; i <= length && pen < width; ++i) pixels[static_cast<std::size_t>(row) * width + pen++] = colour;
      }
      at = end;
    }
    Mark& m = mark("pictures", name + " at " + std::to_string(x) + "," + std::to_string(y));
    const int w = std::min(width, most_w), h = std::min(height, most_h);
    auto at_xy = [&](int px, int py) { return px < 0 || py < 0 || px >= w || py >= h ? 7 : pixels[static_cast<std::size_t>(py) * width + px]; };
    for (int py = 0; py < h; ++py)
      for (int px = 0; px < w; ++px) {
        const int colour = at_xy(px, py);
        if (colour == 7) continue;
        // Within the slack of another colour a pixel may read either way.
        bool alike = true;
        for (int dy = -slack_; dy <= slack_; ++dy)
          for (int dx = -slack_; dx <= slack_; ++dx) alike = alike && at_xy(px + dx, py + dy) == colour;
        if (alike) m.probes.push_back({x + px, y + py, x + px + 1, y + py + 1, rgb(colour), 1});
        allow(x + px - slack_, y + py - slack_, x + px + slack_ + 1, y + py + slack_ + 1);
      }
  }

  // The pressure value's frame: a ring 138 by 72, 9 pixels thick.
  void frame(int x, int y) {
    Mark& m = mark("frames", "frame at " + std::to_string(x) + "," + std::to_string(y));
    for (int py = 0; py < 72; ++py)
      for (int px = 0; px < 138; ++px) {
        // How far the pixel is from the hole (rows and columns 9..128 by
        // 9..62) and from the ring's outer edge.
        const int to_hole = std::max(px < 9 ? 9 - px : px > 128 ? px - 128 : 0, py < 9 ? 9 - py : py > 62 ? py - 62 : 0);
        if (to_hole == 0) continue;
        allow(x + px - slack_, y + py - slack_, x + px + slack_ + 1, y + py + slack_ + 1);
        // Within the slack of either edge a pixel may read either way.
        if (to_hole > slack_ && std::min({px, py, 137 - px, 71 - py}) >= slack_)
          m.probes.push_back({x + px, y + py, x + px + 1, y + py + 1, rgb(3), 1});
      }
  }

  // A plain trace: its samples widened to three columns each, the level
  // stepping down from 255 at two rows a level (one for each level of the
  // row schedule), the curve black on the rows of every level above the
  // lower of a column's value and the one before up to the higher (three
  // pixels from the column), the level line and the points' columns black
  // on their rows.  (The background pattern a trace without flag bit 3
  // has is not placed: the sample page's trace has none.)
  void trace(char letter, int x, int y, const std::vector<int>& samples, const std::vector<bool>& flagged, int level,
             int p1, int p2) {
    static const int kSchedule[40] = {255, 1, 7, 13, 19, 26, 32, 38, 45, 51, 58, 64, 70, 77, 83, 90, 96, 102, 109, 115,
                                      122, 128, 134, 141, 147, 154, 160, 166, 173, 179, 186, 192, 198, 205, 211, 218, 224, 230, 236, 243};
    // The trace's own schedule keeps its level on two rows: an entry equal
    // to it is lowered by one.
    int schedule[40];
    for (int i = 0; i < 40; ++i) schedule[i] = kSchedule[i] - (i > 0 && kSchedule[i] == level);
    int row_of[257];  // the first row of each level, and the trace's height
    row_of[256] = 0;
    for (int l = 255, row = 0; l >= 0; --l) {
      row_of[l] = row;
      row += l == 0 || std::count(schedule + 1, schedule + 40, l) ? 1 : 2;
      row_of[256] = row;
    }
    std::vector<int> v;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
      const int d = (samples[i + 1] - samples[i]) / 3;
      v.insert(v.end(), {samples[i], samples[i] + d, samples[i] + 2 * d});
    }
    v.push_back(samples.back());
    const int span = 3 * static_cast<int>(samples.size()), height = row_of[256];
    const std::uint32_t black = rgb(0);
    Mark& m = mark("traces", std::string("trace ") + letter + " at " + std::to_string(x) + "," + std::to_string(y));
    // The rows of a column's step: every level above the lower value up to
    // the higher one, a flat step on its own level's rows.
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(span + 2) * height, 0);
    for (std::size_t c = 1; c < v.size(); ++c) {
      const int lo = std::clamp(std::min(v[c], v[c - 1]), 0, 255), hi = std::clamp(std::max(v[c], v[c - 1]), 0, 255);
      const int top = row_of[hi], bottom = lo == hi ? row_of[lo - 1 < 0 ? 256 : lo - 1] : row_of[lo];
      for (int r = top; r < bottom && r < height; ++r)
        for (std::size_t k = c; k < c + 3; ++k) ink[static_cast<std::size_t>(r) * (span + 2) + k] = 1;
    }
    if (level >= 0)
      for (int r = row_of[level]; r < (level ? row_of[level - 1] : height); ++r)
        for (int k = 0; k < span; ++k) ink[static_cast<std::size_t>(r) * (span + 2) + k] = 1;
    for (int p : {p1, p2})
      if (p >= 0 && p < static_cast<int>(samples.size()))
        for (int r = 0; r < height; ++r)
          for (int k = 3 * p; k < 3 * p + 3; ++k) ink[static_cast<std::size_t>(r) * (span + 2) + k] = 1;
    for (int r = 0; r < height; ++r)
      for (int k = 0; k < span + 2; ++k) {
        // A flagged sample's ink is red on the trace's first and last two rows.
        const bool red = (r < 2 || r >= height - 2) && k < span && flagged[static_cast<std::size_t>(k / 3)];
        if (ink[static_cast<std::size_t>(r) * (span + 2) + k]) pixel(m, x + k, y + r, red ? rgb(4) : black);
      }
  }

  // A line between two ends within its clip, `width` pixels wide, and the
  // 23-pixel symbols at its ends.
  void line(int x1, int y1, int x2, int y2, int left, int top, int right, int bottom, int colour, int width,
            int symbol1, int symbol2) {
    Mark& m = mark("lines", "line " + std::to_string(x1) + "," + std::to_string(y1) + " to " + std::to_string(x2) + "," +
                                std::to_string(y2));
    const double dx = x2 - x1, dy = y2 - y1, length = std::max(1.0, std::hypot(dx, dy));
    const int reach = width / 2 + 3 + slack_;  // the passes beside the line stand up to 3 pixels off it
    const int grow = 2 + slack_;
    for (int y = std::max(std::min(y1, y2) - reach, top - grow); y <= std::min(std::max(y1, y2) + reach, bottom + grow); ++y)
      for (int x = std::max(std::min(x1, x2) - reach, left - grow); x <= std::min(std::max(x1, x2) + reach, right + grow); ++x) {
        const double t = std::clamp(((x - x1) * dx + (y - y1) * dy) / (length * length), 0.0, 1.0);
        if (std::hypot(x - x1 - t * dx, y - y1 - t * dy) <= reach) allow(x, y, x + 1, y + 1);
      }
    const int r = 2 + slack_;
    for (double s = 0; s <= length; s += 4) {
      const int px = static_cast<int>(std::lround(x1 + dx * s / length)), py = static_cast<int>(std::lround(y1 + dy * s / length));
      if (px >= left + 2 && px <= right - 2 && py >= top + 2 && py <= bottom - 2)
        m.probes.push_back({px - r, py - r, px + r + 1, py + r + 1, rgb(colour), 1});
    }
    const int ends[2][3] = {{x1, y1, symbol1}, {x2, y2, symbol2}};
    for (const auto& e : ends) {
      if (e[2] == 0) continue;
      allow(e[0] - 11 - slack_, e[1] - 11 - slack_, e[0] + 12 + slack_, e[1] + 12 + slack_);
      m.probes.push_back({e[0] - 11, e[1] - 11, e[0] + 12, e[1] + 12, rgb(colour), 40});
    }
  }

  static std::string printable(const std::string& s) {
    std::string out;
    for (char c : s) out += c >= 1 && c <= 7 ? '|' : c;
    return out;
  }

 private:
  TextSetting setting_;
  int slack_;
  std::string fonts_;
};

}  // namespace page_ref

// The reference of page file `d`, the header logo and the page fonts taken
// from the source tree, where the instrument's come from.  The sample
// page's graphic items name pictures that are not there, which leaves them
// nothing to draw (any ink there is wrong).
inline PageReference page_reference(const std::vector<std::uint8_t>& d, TextSetting setting, int slack) {
  using namespace page_ref;
  const std::string fonts = VASLAB_SOURCE_DIR "/vaslab/reports/fonts";
  const std::vector<std::uint8_t> logo =
      platform::read_file(VASLAB_SOURCE_DIR "/vaslab/resources/graphic/hdrlogo.gph").value_or(std::vector<std::uint8_t>{});
  constexpr std::size_t kHeader = 4869;
  if (d.size() < kHeader || d[0] != 0xFE || d[1] != 0x01) check_failed("the sample page is no page description");
  Builder b(setting, slack, fonts);
  // The header's lines, in the header's type (attribute 28: 30 pixels,
  // black): the name, ID and date after their labels, each pair only with
  // a value; the fourth left line; the title and the right lines.
  const int header_attr = 28;
  const struct {
    const char* label;
    std::size_t at, width;
    int y;
  } left[] = {{"     Name: ", 32, 30, 0}, {"     ID #: ", 62, 30, 50}, {"Exam Date: ", 92, 22, 100}};
  for (const auto& l : left) {
    const std::string value = field(d, l.at, l.width);
    if (value.empty()) continue;
    b.text({l.label, header_attr, 0, l.y});
    b.text({value, header_attr, 330, l.y});
  }
  const struct {
    std::size_t at, width;
    int x, y;
  } lines[] = {{114, 41, 0, 150}, {2, 30, 1230, 0}, {155, 30, 1230, 50}, {185, 30, 1230, 100}, {215, 30, 1230, 150}};
  for (const auto& l : lines)
    if (const std::string s = field(d, l.at, l.width); !s.empty()) b.text({s, header_attr, l.x, l.y});
  if (logo.size() >= 4) {
    const int w = std::min(logo[0] | (logo[1] & 0x0F) << 8, 300), h = std::min(logo[2] | (logo[3] & 0x0F) << 8, 200);
    b.picture("the logo", logo, 2100 + (300 - w) / 2, (200 - h) / 2, w, h);
  }
  // Pressure values: right-aligned on x + 100 unless flag bit 1, framed
  // with bit 0, hidden with bit 2.
  for (int k = 0; k < 26; ++k) {
    const std::size_t at = 4591 + 10 * static_cast<std::size_t>(k);
    int x = s16(d, at), y = s16(d, at + 2);
    const int flags = d[at + 4] & 7;
    if ((x == 0 && y == 0) || (flags & 4)) continue;
    if (x >= kPageWidth) x = 0;
    if (y >= kPageHeight) y = 200;
    const std::string value = field(d, at + 5, 5);
    const int len = static_cast<int>(value.size());
    b.text({value, len > 3 ? 29 : 28, flags & 2 ? x : x + 100 - 30 * len, y});
    if (flags & 1) b.frame(std::max(x - 19, 0), std::max(y - 11, 0));
  }
  // The block chain: the last link of lines counts, a waveform block marks
  // the traces that show spectra.
  std::size_t line_at = 0;
  int line_count = 0;
  bool waveforms = false;
  for (long link = s32(d, 4863), hops = 0; link > 0 && static_cast<std::size_t>(link) + 8 <= d.size() && hops < 1000; ++hops) {
    const int type = d[link];
    if (type == 0) break;
    if (type == 1) line_at = static_cast<std::size_t>(link) + 8, line_count = s16(d, link + 2);
    if (type == 2) waveforms = true;
    link = s32(d, link + 4);
  }
  for (int k = 0; k < 12; ++k) {
    const std::size_t at = 245 + 18 * static_cast<std::size_t>(k);
    int x = s16(d, at), y = s16(d, at + 2);
    const int start = s16(d, at + 4), flags = d[at + 9];
    if (x == 0 && y == 0) continue;
    if (x > kPageWidth - 1) x = 0;
    if (y > kPageHeight - 1) y = 200;
    const int count = std::max(2, s16(d, at + 6));
    if (start < 0 || start > 2952 || start % 8 || start + count > 2960) check_failed("the sample page's trace is out of its samples");
    if ((waveforms && (flags & 0x50)) || !(flags & 8))
      check_failed("the sample page holds a spectrum or a trace's background, which this reference does not place");
    std::vector<int> samples;
    std::vector<bool> flagged;
    for (int i = start; i < start + count; ++i) {
      samples.push_back(d[1261 + i]);
      flagged.push_back(d[4221 + i / 8] >> (7 - i % 8) & 1);
    }
    b.trace(static_cast<char>('A' + k), x, y, samples, flagged, flags & 4 ? d[at + 8] : -1, s16(d, at + 10), s16(d, at + 12));
    for (int label = 0; label < 2; ++label) {
      const int off = s16(d, at + 14 + 2 * label);
      if (off < 0 || off >= 800) continue;
      if (const std::string s = field(d, 461 + static_cast<std::size_t>(off), 133); !s.empty())
        b.text({s, header_attr, x, y + 478 + 50 * label});
    }
  }
  // Text items and their pool.
  const long text_at = s32(d, 4851), graphic_at = s32(d, 4857);
  const int text_count = s16(d, 4855);
  const long pool_at = text_at + 7L * text_count;
  const long pool_size = std::min(graphic_at - text_at, 30000L) - 7L * text_count;
  if (text_at < 0 || pool_size < 0 || static_cast<std::size_t>(pool_at + pool_size) > d.size())
    check_failed("the sample page's text items are out of the file");
  for (int i = 0; i < text_count; ++i) {
    const std::size_t at = static_cast<std::size_t>(text_at) + 7 * static_cast<std::size_t>(i);
    int x = s16(d, at), y = s16(d, at + 2);
    const int off = s16(d, at + 5);
    if (x >= kPageWidth) x = 0;
    if (y >= kPageHeight) y = 200;
    if (off < 0 || off >= pool_size) check_failed("the sample page's text item points past its pool");
    b.text({field(d, static_cast<std::size_t>(pool_at + off), static_cast<std::size_t>(pool_size - off)), d[at + 4] & 0x7F, x, y});
  }
  // Lines: the clip within 11..2388 across and 216..3138 down and put in
  // order, the ends on the page, widths 1..5, symbols 1..9 (an end outside
  // the clip has none).
  for (int i = 0; i < line_count && line_at + 18 * (i + 1) <= d.size(); ++i) {
    const std::size_t at = line_at + 18 * static_cast<std::size_t>(i);
    int v[8];
    for (int k = 0; k < 8; ++k) v[k] = s16(d, at + 2 * k);
    int left = std::max(v[4], 11), top = std::max(v[5], 216), right = std::min(v[6], 2388), bottom = std::min(v[7], 3138);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const int style = d[at + 16], ends = d[at + 17];
    const int colour = kColourMap[style & 8 ? 7 : style & 7];
    int width = style >> 4 & 7;
    width = width == 0 ? 1 : std::min(width, 5);
    int sym[2] = {std::min(ends >> 4, 9), std::min(ends & 15, 9)};
    for (int e = 0; e < 2; ++e) {
      const int ex = v[2 * e], ey = v[2 * e + 1];
      if (ex < left || ex > right || ey < top || ey > bottom) sym[e] = 0;
    }
    for (int k = 0; k < 4; ++k) v[k] = std::clamp(v[k], 0, k % 2 ? kPageHeight - 1 : kPageWidth - 1);
    b.line(v[0], v[1], v[2], v[3], left, top, right, bottom, colour, width, sym[0], sym[1]);
  }
  return std::move(b.ref);
}

}  // namespace bench
