// The PDF export's costs on the sample page, five runs of each: writing its
// PostScript; converting it to a one-page PDF through gsapi in this process
// (the export's way) in turns with the `gs` program on the same file (goal:
// within 1.1 times the program's time); and rendering the page into the
// raster in turns with Ghostscript's own 300 dpi rendering of its PostScript
// (goal: at most a fifth of it).  The program times include starting it.
// Best and median run of each, wall time and processor time (the goals are
// judged on processor time, which a loaded machine disturbs less).  Both
// PDFs must read as one page to pdfinfo; the exported PDF's words, as
// pdftotext reads them, must stand where the page file puts its texts, and
// the page as poppler draws it and the raster must hold every object of the
// page file where the file puts it and no ink elsewhere (bench_page.h), else
// the benchmark fails.  A median beyond either goal misses it ("GOAL
// MISSED", exit status 1).  The short form takes one run of each.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_page.h"
#include "bench/bench_turns.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "vaslab/reports/page_renderer.h"
#include "vaslab/reports/pdf_export.h"
#include "vaslab/reports/postscript_page.h"

namespace {

const int kRuns = bench::short_form() ? 1 : 5;

// One run of `work`, which fails the benchmark when it fails; its
// processor time is this process's (RUSAGE_SELF) or, for a program it runs
// and waits for, the program's (RUSAGE_CHILDREN).
std::function<bench::Cost()> run(const char* what, std::function<bool()> work, int who = RUSAGE_SELF) {
  return [what, work = std::move(work), who] {
    bool ok = false;
    const bench::Cost c = bench::cost_of([&] { ok = work(); }, who);
    if (!ok) {
      std::fprintf(stderr, "pdf_bench: %s failed (ghostscript installed?)\n", what);
      std::exit(1);
    }
    return c;
  };
}

void check_one_page(const std::string& pdf) {
  bench::check_command("pdfinfo '" + pdf + "' | grep -q '^Pages: *1$'");
}

}  // namespace

int main() {
  const std::string dir = bench::temp_folder("/tmp/vaslab-pdf-bench-XXXXXX");  // removed at the end
  if (std::system(("mkdir -p " + dir + "/c/temp " + dir + "/c/graphic").c_str()) != 0) return 1;
  platform::set_root(dir);
  const std::string page_path = dir + "/page.pdf";
  if (std::system(("python3 " VASLAB_SOURCE_DIR "/vaslab/reports/tests/make_page.py " + page_path).c_str()) != 0 ||
      std::system(("cp " VASLAB_SOURCE_DIR "/vaslab/resources/graphic/hdrlogo.gph " + dir + "/c/graphic/").c_str()) != 0) {
    std::fprintf(stderr, "pdf_bench: cannot make the sample page\n");
    return 1;
  }
  const auto page = platform::read_file(page_path);
  if (!page) return 1;
  const std::string ps = platform::map_path("c:\\temp\\my01.ps");

  const auto write_ps = bench::in_turns(kRuns, {run("writing the PostScript", [&] {
    return vaslab::render_page_postscript(page->data(), page->size(), 1, "c:\\temp\\my01.ps") == vaslab::kPageOk;
  })});
  const std::string gs_pdf = dir + "/gs.pdf";
  const auto pdf = bench::in_turns(kRuns, {
      run("gsapi", [] { return vaslab::make_pdf_with_ghostscript(1) == 0; }),
      run("gs pdfwrite", [&] {
        return std::system(("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" + gs_pdf + " " + ps).c_str()) == 0;
      }, RUSAGE_CHILDREN)});
  const std::string exported = platform::map_path("C:\\TEMP\\vivoVEV.PDF");
  check_one_page(exported);
  check_one_page(gs_pdf);
  // What the export made, against the page file's own objects: its words
  // as pdftotext reads them, and the page as poppler draws it.
  const bench::PageReference printed = bench::page_reference(*page, bench::TextSetting::kPrinterFonts, 2);
  const double sheet_height = bench::check_pdf_words(exported, printed, dir);
  bench::check_page_against(printed, bench::pdf_page_image(exported, sheet_height, dir), "the exported PDF drawn by poppler");
  std::vector<std::uint8_t> raster(vaslab::kPageRasterBytes);
  const auto render = bench::in_turns(kRuns, {
      run("rendering", [&] {
        return vaslab::render_page_description(raster.data(), page->data(), page->size(), 1) == vaslab::kPageOk;
      }),
      run("gs ppmraw", [&] {
        return std::system(("gs -q -dNOPAUSE -dBATCH -r300 -sDEVICE=ppmraw -sOutputFile=" + dir + "/gs.ppm " + ps).c_str()) == 0;
      }, RUSAGE_CHILDREN)});
  // What the last run made, against the page file's own objects.
  bench::check_page_against(bench::page_reference(*page, bench::TextSetting::kPageFonts, 0),
                            bench::raster_image(raster.data()), "the raster");
  std::printf("%d runs of each, in turns; best and median run, ms\n", kRuns);
  std::printf("PostScript of the sample page written: best %.1f, median %.1f\n", write_ps[0].wall.best() * 1e3,
              write_ps[0].wall.median() * 1e3);
  std::printf("one-page PDF, gsapi in-process against the gs program (goal at most 1.10x), wall and processor time:\n"
              "       %s\n  wall %s\n  CPU  %s\n",
              bench::best_and_median_heads("gsapi", "gs").c_str(), bench::best_and_median(pdf[0].wall, pdf[1].wall).c_str(),
              bench::best_and_median(pdf[0].cpu, pdf[1].cpu).c_str());
  std::printf("page into the raster against gs -r300 ppmraw (goal at most 0.20x), wall and processor time:\n"
              "       %s\n  wall %s\n  CPU  %s\n",
              bench::best_and_median_heads("ours", "gs").c_str(), bench::best_and_median(render[0].wall, render[1].wall).c_str(),
              bench::best_and_median(render[0].cpu, render[1].cpu).c_str());
  std::printf("both PDFs checked by pdfinfo: one page each\n");
  std::system(("rm -rf '" + dir + "'").c_str());
  bench::goal_at_most("one-page PDF, gsapi over the gs program, processor time, median",
                      pdf[0].cpu.median() / pdf[1].cpu.median(), 1.10, "x", 3);
  bench::goal_at_most("page into the raster, ours over gs -r300, processor time, median",
                      render[0].cpu.median() / render[1].cpu.median(), 0.20, "x", 3);
  return bench::goals_outcome();
}
