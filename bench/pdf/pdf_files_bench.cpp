// Loading every object of real PDFs and saving them again, next to qpdf doing the same work on
// the same files in the same run: `qpdf in.pdf out.pdf` and
// `qpdf --object-streams=generate in.pdf out.pdf`.
//
//   bench-pdf-files [file.pdf ...]   (default: the corpus PDFs and /usr/share/doc PDFs)
//
// Ours: read the file, load it leniently, resolve every object, full_save with a classic table
// and again with a cross-reference stream. qpdf runs as a process, so its times include process
// start-up (measured alone as `qpdf --version` and shown on its own line). Best of five.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdf-core/document.hpp"
#include "pdf-core/testing/real_pdfs.hpp"
#include "pdf-core/testing/tools.hpp"
#include "pdf-core/writer/full_save.hpp"

namespace {

using namespace tavrel::pdf_core;
namespace fs = std::filesystem;

double best_of(int passes, const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < passes; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) files = tavrel::pdf_core::testing::real_pdf_files(TAVREL_CORPUS_DIR);
  if (files.empty()) {
    std::fprintf(stderr, "bench-pdf-files: no PDF files given or found\n");
    return 2;
  }
  const bool qpdf = tavrel::pdf_core::testing::have_tool("/usr/bin/qpdf");
  tavrel::pdf_core::testing::TempFile out("out.pdf");
  if (qpdf) {
    const double startup = best_of(5, [] { tavrel::pdf_core::testing::run_tool({"/usr/bin/qpdf", "--version"}); });
    std::printf("qpdf process start-up (qpdf --version): %.2f ms\n", startup);
  }
  std::printf("%-40s %9s %11s %11s %11s %11s\n", "file", "kB", "ours table", "ours xref", "qpdf", "qpdf objstm");
  double total[4] = {0, 0, 0, 0};
  for (const auto& path : files) {
    auto bytes = tavrel::pdf_core::testing::read_file(path);
    if (!bytes) continue;
    std::size_t objects = 0;
    auto ours = [&](std::uint8_t xref_stream) {
      return best_of(5, [&] {
        auto data = tavrel::pdf_core::testing::read_file(path);
        auto doc = PdfDocument::load(SharedBytes(std::move(*data)), true, Limits{});
        if (!doc) return;
        objects = 0;
        for (std::uint32_t num : sorted_object_numbers(doc->xref().entries)) objects += doc->resolve(num).has_value();
        SaveOptions options;
        options.xref_stream = xref_stream;
        auto saved = full_save(*doc, options);
        if (saved) out.write(saved->data(), saved->size());
      });
    };
    const double t_table = ours(0);
    const double t_xref = ours(1);
    double t_qpdf = 0;
    double t_objstm = 0;
    if (qpdf) {
      t_qpdf = best_of(5, [&] { tavrel::pdf_core::testing::run_tool({"/usr/bin/qpdf", path, out.path()}); });
      t_objstm = best_of(5, [&] {
        tavrel::pdf_core::testing::run_tool({"/usr/bin/qpdf", "--object-streams=generate", path, out.path()});
      });
    }
    total[0] += t_table;
    total[1] += t_xref;
    total[2] += t_qpdf;
    total[3] += t_objstm;
    std::printf("%-40s %9.1f %8.2f ms %8.2f ms %8.2f ms %8.2f ms  (%zu objects)\n",
                fs::path(path).filename().string().substr(0, 40).c_str(), bytes->size() / 1024.0, t_table,
                t_xref, t_qpdf, t_objstm, objects);
  }
  std::printf("%-40s %9s %8.2f ms %8.2f ms %8.2f ms %8.2f ms\n", "total", "", total[0], total[1], total[2],
              total[3]);
  return 0;
}
