// Real PDFs written by other software (the corpus folder and documentation PDFs shipped in
// Debian packages) load leniently, resolve every object, and survive full_save at every garbage
// level, with a classic table and with a cross-reference stream: qpdf --check stays clean and
// pdfinfo and pdftotext see the same pages and text. Inputs are found at run time and never kept
// in the repository; the tests skip with a message when none is present.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pdf-core/document.hpp"
#include "pdf-core/testing/real_pdfs.hpp"
#include "pdf-core/testing/tools.hpp"
#include "pdf-core/writer/full_save.hpp"

namespace tavrel::pdf_core {
namespace {

namespace fs = std::filesystem;
using testing::have_tool;
using testing::run_tool;

std::string page_count(const std::string& path) {
  auto info = run_tool({"/usr/bin/pdfinfo", path});
  return info.status == 0 ? testing::pdfinfo_field(info.out, "Pages").value_or("?") : "error: " + info.out;
}

std::string text_of(const std::string& path) {
  auto r = run_tool({"/usr/bin/pdftotext", "-q", path, "-"});
  return r.status == 0 ? r.out : "error";
}

TEST(Corpus, LoadAndResolveEveryObject) {
  const auto files = testing::real_pdf_files(TAVREL_CORPUS_DIR, 64U << 20);
  if (files.empty()) GTEST_SKIP() << "no PDF inputs found under " << TAVREL_CORPUS_DIR << "/pdf or /usr/share/doc";
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    auto bytes = testing::read_file(path);
    ASSERT_TRUE(bytes);
    auto doc = PdfDocument::load(SharedBytes(std::move(*bytes)), true, Limits{});
    ASSERT_TRUE(doc) << doc.error().display();
    std::size_t resolved = 0;
    for (std::uint32_t num : sorted_object_numbers(doc->xref().entries)) {
      if (doc->xref().find(num)->kind == XrefEntry::Kind::Free) continue;
      auto o = doc->resolve(num);
      EXPECT_TRUE(o) << "object " << num << ": " << o.error().display();
      resolved += o.has_value();
    }
    EXPECT_GT(resolved, 0U);
  }
}

TEST(Corpus, RoundTripsThroughFullSave) {
  const auto files = testing::real_pdf_files(TAVREL_CORPUS_DIR, 64U << 20);
  if (files.empty()) GTEST_SKIP() << "no PDF inputs found under " << TAVREL_CORPUS_DIR << "/pdf or /usr/share/doc";
  if (!have_tool("/usr/bin/qpdf") || !have_tool("/usr/bin/pdfinfo") || !have_tool("/usr/bin/pdftotext")) {
    GTEST_SKIP() << "qpdf and poppler-utils are needed";
  }
  for (const auto& path : files) {
    auto bytes = testing::read_file(path);
    ASSERT_TRUE(bytes);
    auto doc = PdfDocument::load(SharedBytes(std::move(*bytes)), true, Limits{});
    ASSERT_TRUE(doc) << path << ": " << doc.error().display();
    const std::string pages = page_count(path);
    const std::string text = text_of(path);
    for (std::uint8_t xref_stream : {0, 1}) {
      for (std::uint8_t garbage = 0; garbage <= 4; ++garbage) {
        SCOPED_TRACE(path + " garbage " + std::to_string(garbage) + " xref stream " + std::to_string(xref_stream));
        SaveOptions options;
        options.xref_stream = xref_stream;
        options.garbage = garbage;
        auto saved = full_save(*doc, options);
        ASSERT_TRUE(saved) << saved.error().display();
        testing::TempFile out("out.pdf");
        ASSERT_TRUE(out.write(saved->data(), saved->size()));
        auto check = run_tool({"/usr/bin/qpdf", "--check", out.path()});
        EXPECT_EQ(check.status, 0) << check.out.substr(0, 2000);
        EXPECT_EQ(page_count(out.path()), pages);
        EXPECT_EQ(text_of(out.path()), text);
      }
    }
  }
}

}  // namespace
}  // namespace tavrel::pdf_core
