// The sample page a benchmark rendered, checked against outside readers:
// its raster against Ghostscript's rendering of the same page, and the page's
// texts as pdftotext reads them from a PDF made of it.  A renderer that
// draws nothing, or draws another page, fails the benchmark ("CHECK FAILED").
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_turns.h"
#include "vaslab/reports/page_renderer.h"

namespace bench {

// The page's ink (anything but white) in cells of kPageCell pixels square,
// as the fraction of each cell inked.
constexpr int kPageWidth = 2400, kPageHeight = 3150, kPageCell = 50;
constexpr int kCellsX = kPageWidth / kPageCell, kCellsY = kPageHeight / kPageCell;

// A PPM (P6) as Ghostscript and ImageMagick write it: width, height and its
// 0xRRGGBB pixels, top row first.
struct Ppm {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};
inline Ppm read_ppm(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) check_failed(path + " cannot be read");
  // The header's words, "P6", width, height and maximum, may have comment
  // lines between them (Ghostscript names itself in one).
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

// A rendering of the page's size: its ink cells, top row first.
inline std::vector<double> ppm_ink_cells(const std::string& path) {
  const Ppm ppm = read_ppm(path);
  if (ppm.width != kPageWidth || ppm.height != kPageHeight)
    check_failed(path + " is no 2400x3150 rendering of the page (" + std::to_string(ppm.width) + "x" +
                 std::to_string(ppm.height) + ")");
  std::vector<double> cells(kCellsX * kCellsY, 0.0);
  for (int y = 0; y < kPageHeight; ++y)
    for (int x = 0; x < kPageWidth; ++x)
      if (inked(ppm.pixels[static_cast<std::size_t>(y) * kPageWidth + x]))
        cells[(y / kPageCell) * kCellsX + x / kPageCell] += 1.0 / (kPageCell * kPageCell);
  return cells;
}

// The renderer's raster (bottom-up, page colours; 7 is white): its ink
// cells, top row first.
inline std::vector<double> raster_ink_cells(const std::uint8_t* raster) {
  std::vector<double> cells(kCellsX * kCellsY, 0.0);
  for (int y = 0; y < kPageHeight; ++y) {
    const std::uint8_t* src = raster + static_cast<std::size_t>(kPageHeight - 1 - y) * kPageWidth;
    for (int x = 0; x < kPageWidth; ++x) {
      if (inked(vaslab::page_palette_rgb(src[x])))
        cells[(y / kPageCell) * kCellsX + x / kPageCell] += 1.0 / (kPageCell * kPageCell);
    }
  }
  return cells;
}

// The raster against Ghostscript's 300 dpi rendering `ppm` of the page's
// PostScript: the same cells inked.  The texts are set in the printer's fonts
// there and in the page fonts here, so a cell's ink may differ a little; a
// cell inked on one side and blank on the other may not, beyond a few along
// the texts' edges.
inline void check_raster_against_ghostscript(const std::uint8_t* raster, const std::string& ppm) {
  const std::vector<double> ours = raster_ink_cells(raster), theirs = ppm_ink_cells(ppm);
  int inked = 0, disagree = 0;
  double ink_ours = 0, ink_theirs = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const bool a = ours[i] > 0.01, b = theirs[i] > 0.01;
    inked += a || b;
    disagree += a != b;
    ink_ours += ours[i];
    ink_theirs += theirs[i];
  }
  std::printf("the raster against Ghostscript's rendering of the page: %d of %d inked cells agree, ink %.1f against "
              "%.1f cells\n", inked - disagree, inked, ink_ours, ink_theirs);
  if (inked < 100) check_failed("Ghostscript's rendering of the page is nearly blank: " + std::to_string(inked) +
                                " of its " + std::to_string(kCellsX * kCellsY) + " cells inked");
  if (disagree > inked / 10 || ink_ours < 0.7 * ink_theirs || ink_ours > 1.4 * ink_theirs)
    check_failed("the raster is not the page Ghostscript renders: " + std::to_string(disagree) + " of " +
                 std::to_string(inked) + " inked cells differ, ink " + std::to_string(ink_ours) + " against " +
                 std::to_string(ink_theirs) + " cells");
}

// Ghostscript's 300 dpi rendering of a page's PostScript (the printer
// output's, postscript_page.h) into a PPM at `ppm`, on a medium of the
// page's size: the PostScript places the page 18 points from the left and
// 16 from the bottom of the printer's sheet, moved back here.
inline std::string ghostscript_page(const std::string& ps, const std::string& ppm) {
  check_command("gs -q -dNOPAUSE -dBATCH -dSAFER -r300 -g2400x3150 -dFIXEDMEDIA -sDEVICE=ppmraw -sOutputFile='" +
                    ppm + "' -c '-18 -16 translate' -f '" + ps + "'",
                "Ghostscript could not render the page's PostScript");
  return ppm;
}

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

// The sample page's own texts (vaslab/reports/tests/make_page.py), as
// pdftotext reads them from a PDF made of it.
inline void check_page_texts(const std::string& pdf) {
  for (const char* text : {"Hello", "Red", "back"})
    check_command("pdftotext '" + pdf + "' - | grep -q '" + text + "'",
                  std::string("the PDF does not hold the page's text \"") + text + "\"");
}

}  // namespace bench
