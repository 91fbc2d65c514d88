// The sample page a benchmark rendered, held against the page file's own
// objects placed where the file puts them (page_reference.h): the raster as
// the renderer made it, the exported PDF as poppler draws it and its words
// as pdftotext reads them.  A rendering that leaves an object out, draws it
// elsewhere or inks where the page has nothing fails the benchmark ("CHECK
// FAILED").
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_turns.h"
#include "bench/page_reference.h"
#include "vaslab/reports/page_renderer.h"

namespace bench {

// A PPM (P6) as ImageMagick and poppler write it: width, height and its
// 0xRRGGBB pixels, top row first.
struct Ppm {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};
inline Ppm read_ppm(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) check_failed(path + " cannot be read");
  // The header's words, "P6", width, height and maximum, may have comment
  // lines between them (a writer may name itself in one).
  auto word = [f] {
    std::string w;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == '#' && w.empty()) {
        while ((c = std::fgetc(f)) != EOF && c != '\n') {}
      } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        if (!w.empty()) break;
      } else {
        w += static_cast<char>(c);
      }
    }
    return w;
  };
  const std::string magic = word();
  Ppm ppm;
  ppm.width = std::atoi(word().c_str());
  ppm.height = std::atoi(word().c_str());
  const int max = std::atoi(word().c_str());
  if (magic != "P6" || ppm.width <= 0 || ppm.height <= 0 || max != 255) {
    std::fclose(f);
    check_failed(path + " is no PPM of 8-bit samples");
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(ppm.width) * ppm.height * 3);
  const bool whole = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  if (!whole) check_failed(path + " is cut short");
  ppm.pixels.resize(bytes.size() / 3);
  for (std::size_t i = 0; i < ppm.pixels.size(); ++i)
    ppm.pixels[i] = std::uint32_t{bytes[3 * i]} << 16 | std::uint32_t{bytes[3 * i + 1]} << 8 | bytes[3 * i + 2];
  return ppm;
}

inline bool inked(std::uint32_t rgb) { return (rgb >> 16 & 0xFF) < 0xF0 || (rgb >> 8 & 0xFF) < 0xF0 || (rgb & 0xFF) < 0xF0; }

// A shrunk page (top-down 0xRRGGBB pixels) against ImageMagick's box
// resize of the same raster: of the pixels inked on either side, four in
// five within a quarter of the range of each other in every colour (the two
// weigh the pixels a box edge cuts differently, which moves thin lines'
// pixels most: about one in seven differs more on the sample page).
inline void check_shrink_against(const std::vector<std::uint32_t>& ours, int width, int height, const std::string& ppm) {
  const Ppm theirs = read_ppm(ppm);
  if (theirs.width != width || theirs.height != height)
    check_failed("ImageMagick's shrink is " + std::to_string(theirs.width) + "x" + std::to_string(theirs.height));
  long inked_pixels = 0, close = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const std::uint32_t a = ours[i], b = theirs.pixels[i];
    if (!inked(a) && !inked(b)) continue;
    ++inked_pixels;
    bool near = true;
    for (int shift : {0, 8, 16}) {
      const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
      near = near && d > -64 && d < 64;
    }
    close += near;
  }
  std::printf("the shrunk page against ImageMagick's: %ld of %ld inked pixels alike\n", close, inked_pixels);
  if (inked_pixels < 1000 || close < inked_pixels * 4 / 5)
    check_failed("the shrunk page is not ImageMagick's shrink of the same raster: " + std::to_string(close) + " of " +
                 std::to_string(inked_pixels) + " inked pixels alike");
}

// The renderer's raster (bottom-up page colours) as an image, top row first.
inline std::vector<std::uint32_t> raster_image(const std::uint8_t* raster) {
  std::vector<std::uint32_t> image(static_cast<std::size_t>(kPageWidth) * kPageHeight);
  for (int y = 0; y < kPageHeight; ++y) {
    const std::uint8_t* src = raster + static_cast<std::size_t>(kPageHeight - 1 - y) * kPageWidth;
    for (int x = 0; x < kPageWidth; ++x) image[static_cast<std::size_t>(y) * kPageWidth + x] = vaslab::page_palette_rgb(src[x]);
  }
  return image;
}

// Every object of the page in its place in `image` (2400x3150, top row
// first), and no ink where the page has nothing: an object with fewer than
// 97% of its probes met, or ink outside every object over 2% of the page's
// ink, fails.  `what` names the rendering.
inline void check_page_against(const PageReference& ref, const std::vector<std::uint32_t>& image, const std::string& what) {
  auto met = [&](const Probe& p) {
    int n = 0;
    for (int y = std::max(p.y0, 0); y < std::min(p.y1, kPageHeight); ++y)
      for (int x = std::max(p.x0, 0); x < std::min(p.x1, kPageWidth); ++x)
        if (image[static_cast<std::size_t>(y) * kPageWidth + x] == p.rgb && ++n >= p.least) return true;
    return false;
  };
  std::map<std::string, std::pair<long, long>> kinds;  // probes met, probes
  std::string worst;
  double worst_share = 1;
  for (const Mark& m : ref.marks) {
    long n = 0;
    for (const Probe& p : m.probes) n += met(p);
    kinds[m.kind].first += n;
    kinds[m.kind].second += static_cast<long>(m.probes.size());
    const double share = m.probes.empty() ? 1 : static_cast<double>(n) / static_cast<double>(m.probes.size());
    if (share < worst_share) {
      worst_share = share;
      worst = m.kind + ": " + m.name + " has " + std::to_string(n) + " of its " + std::to_string(m.probes.size()) +
              " probes met";
    }
  }
  long ink = 0, stray = 0;
  int stray_x = -1, stray_y = -1;
  for (std::size_t i = 0; i < image.size(); ++i)
    if (inked(image[i])) {
      ++ink;
      if (!ref.allowed[i] && stray++ == 0) stray_x = static_cast<int>(i % kPageWidth), stray_y = static_cast<int>(i / kPageWidth);
    }
  std::printf("%s against the page file's objects:", what.c_str());
  for (const auto& [kind, n] : kinds) std::printf(" %s %ld of %ld probes met;", kind.c_str(), n.first, n.second);
  std::printf(" ink outside every object %ld of %ld pixels\n", stray, ink);
  if (worst_share < 0.97) check_failed(what + " is not the page: " + worst);
  if (stray * 50 > ink)
    check_failed(what + " inks where the page has nothing: " + std::to_string(stray) + " of its " + std::to_string(ink) +
                 " inked pixels, the first at " + std::to_string(stray_x) + "," + std::to_string(stray_y));
}

// The exported PDF drawn by poppler at 300 dpi, the page image's place cut
// out (the PostScript puts it 18 points from the left and 16 from the bottom
// of the sheet), as an image, top row first; `sheet_height` in points.
inline std::vector<std::uint32_t> pdf_page_image(const std::string& pdf, double sheet_height, const std::string& dir) {
  const int top = static_cast<int>(std::lround((sheet_height - 16 - 756) * 300 / 72));
  check_command("pdftoppm -r 300 -x 75 -y " + std::to_string(top) + " -W 2400 -H 3150 -aa no -aaVector no -singlefile '" +
                    pdf + "' '" + dir + "/poppler'",
                "poppler could not draw the exported PDF");
  Ppm ppm = read_ppm(dir + "/poppler.ppm");
  if (ppm.width != kPageWidth || ppm.height != kPageHeight) check_failed("poppler's drawing of the PDF is no 2400x3150 page");
  return std::move(ppm.pixels);
}

// The PDF's words as pdftotext reads them, each where the page file puts
// its text: the texts' words (colour switches take no room) at the left
// edge of their first character within half a character, on the text's
// row, and no other word.  The sheet's height in points.
inline double check_pdf_words(const std::string& pdf, const PageReference& ref, const std::string& dir) {
  check_command("pdftotext -bbox '" + pdf + "' '" + dir + "/words.html'", "pdftotext could not read the exported PDF");
  const auto bytes = platform::read_file(dir + "/words.html");
  const std::string html = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  std::smatch page;
  if (!std::regex_search(html, page, std::regex("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"")))
    check_failed("pdftotext finds no page in the exported PDF");
  const double sheet_height = std::stod(page[2]);
  struct Word {
    std::string text;
    double x0, y0, y1;
    bool matched = false;
  };
  std::vector<Word> words;
  const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]*)</word>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[4];
    for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                                    {"&quot;", "\""}, {"&apos;", "'"}})
      for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), c);
    words.push_back({text, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
  }
  const double image_top = sheet_height - 16 - 756, points = 72.0 / 300;
  std::string missing;
  int expected = 0;
  for (const PageText& t : ref.texts) {
    static const int kWidth[4] = {30, 25, 18, 18};
    const int width = kWidth[t.attribute & 3];
    std::string letters;
    for (char c : t.bytes)
      if (c < 1 || c > 7) letters += c;
    for (std::size_t i = 0; i < letters.size();) {
      if (letters[i] == ' ') {
        ++i;
        continue;
      }
      const std::size_t end = std::min(letters.find(' ', i), letters.size());
      const std::string w = letters.substr(i, end - i);
      const double x = 18 + (t.x + static_cast<double>(i) * width) * points, y = image_top + t.y * points;
      ++expected;
      bool found = false;
      for (Word& got : words)
        if (!got.matched && got.text == w && std::abs(got.x0 - x) <= width * points / 2 && got.y0 <= y + 12 && got.y1 >= y)
          found = got.matched = true;
      if (!found) missing += " \"" + w + "\" at " + std::to_string(t.x + static_cast<int>(i) * width) + "," + std::to_string(t.y) + ";";
      i = end;
    }
  }
  std::string extra;
  for (const Word& w : words)
    if (!w.matched) extra += " \"" + w.text + "\";";
  std::printf("the exported PDF's words against the page file's texts: %d of %d in place, %zu others\n",
              expected - static_cast<int>(std::count(missing.begin(), missing.end(), ';')), expected,
              static_cast<std::size_t>(std::count(extra.begin(), extra.end(), ';')));
  if (!missing.empty()) check_failed("the exported PDF lacks the page's words, or has them elsewhere:" + missing);
  if (!extra.empty()) check_failed("the exported PDF holds words the page does not:" + extra);
  return sheet_height;
}

}  // namespace bench
