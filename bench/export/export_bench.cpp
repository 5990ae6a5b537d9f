// Export costs on a large generated model: 50,000 paragraphs (some headings, with tabs, breaks
// and characters that need escaping) and 500 tables, a fifth of them with merged cells or a
// nested table. Every export should stay linear in the size of the model.
#include <benchmark/benchmark.h>

#include <string>

#include "doc-core/export.hpp"

namespace {

using namespace tavrel::doc_core;

Run make_run(const std::string& text) {
  Run r;
  push_text(r.segments, text);
  return r;
}

Cell make_cell(const std::string& text, std::uint32_t span = 1, VMerge merge = VMerge::None) {
  Cell c;
  Paragraph p;
  p.runs.push_back(make_run(text));
  c.blocks.emplace_back(std::move(p));
  c.grid_span = span;
  c.v_merge = merge;
  return c;
}

DocumentModel make_model(int paragraphs, int tables) {
  DocumentModel m;
  m.sections.emplace_back();
  const int every = paragraphs / tables;
  for (int i = 0; i < paragraphs; ++i) {
    Paragraph p;
    if (i % 50 == 0) p.marks.edit().style = "Heading" + std::to_string(i / 50 % 4 + 1);
    Run r = make_run("Paragraph " + std::to_string(i) +
                     " holds some ordinary prose, with a <tag> & a \"quote\" now and then");
    r.segments.emplace_back(TabSegment{});
    push_text(r.segments, "after a tab");
    if (i % 7 == 0) r.segments.emplace_back(BreakSegment{});
    p.runs.push_back(std::move(r));
    p.runs.push_back(make_run(" and a second run | with a pipe."));
    m.blocks.emplace_back(std::move(p));

    if (i % every == every - 1) {
      const int t = i / every;
      Table table;
      for (int rr = 0; rr < 6; ++rr) {
        Row row;
        row.is_header = rr == 0;
        for (int cc = 0; cc < 4; ++cc) {
          VMerge merge = VMerge::None;
          if (t % 5 == 0 && cc == 0) merge = rr == 1 ? VMerge::Restart : rr > 1 ? VMerge::Continue : VMerge::None;
          row.cells.push_back(make_cell("r" + std::to_string(rr) + "c" + std::to_string(cc), 1, merge));
        }
        table.rows.push_back(std::move(row));
      }
      m.blocks.emplace_back(std::move(table));
    }
  }
  return m;
}

const DocumentModel& model() {
  static const DocumentModel m = make_model(50000, 500);
  return m;
}

template <std::string (*Export)(const DocumentModel&)>
void BM_Export(benchmark::State& state) {
  const DocumentModel& m = model();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = Export(m);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Export<exports::to_text>)->Name("to_text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<exports::to_markdown>)->Name("to_markdown")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<exports::to_html>)->Name("to_html")->Unit(benchmark::kMillisecond);

}  // namespace
