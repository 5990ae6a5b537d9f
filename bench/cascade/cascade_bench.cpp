// Style cascade and list label costs: the basedOn check should grow linearly with the number
// of styles, and resolving through a StyleCascade should not depend on how deep the chains are.
#include <benchmark/benchmark.h>

#include <string>

#include "doc-core/cascade.hpp"
#include "doc-core/numbering.hpp"

namespace {

using namespace tavrel::doc_core;

std::string id(std::int64_t i) { return "style" + std::to_string(1000000 + i); }

// One chain of `n` styles, each based on the next, every style setting a few properties.
DocumentModel chain_model(std::int64_t n) {
  DocumentModel m;
  for (std::int64_t i = 0; i < n; ++i) {
    Style s;
    if (i + 1 < n) s.based_on = id(i + 1);
    s.ppr.spacing_after = i;
    s.ppr.ind_left = i % 7 == 0 ? std::optional<std::int64_t>(i) : std::nullopt;
    s.rpr.bold = i % 3 == 0;
    s.rpr.size = static_cast<float>(i % 20 + 8);
    m.styles.styles[id(i)] = std::move(s);
  }
  return m;
}

void BM_CheckStyleGraph(benchmark::State& state) {
  DocumentModel m = chain_model(state.range(0));
  // Close the chain into one big cycle: the worst case for a walk per style.
  m.styles.styles[id(state.range(0) - 1)].based_on = id(0);
  for (auto _ : state) benchmark::DoNotOptimize(check_style_graph(m.styles));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckStyleGraph)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

// Resolves paragraph and run properties of 1,000 paragraphs whose style is the head of a chain
// of the given depth: directly (walking the chain each time) and through a StyleCascade built
// once per document (its construction included).
void BM_ResolveDirect(benchmark::State& state) {
  const DocumentModel m = chain_model(state.range(0));
  Paragraph p;
  p.marks.edit().style = id(0);
  const Run r;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      benchmark::DoNotOptimize(resolve_paragraph_properties(m, std::nullopt, p));
      benchmark::DoNotOptimize(resolve_run_properties(m, std::nullopt, p, r));
    }
  }
}
BENCHMARK(BM_ResolveDirect)->RangeMultiplier(4)->Range(1, 256);

void BM_ResolveCached(benchmark::State& state) {
  const DocumentModel m = chain_model(state.range(0));
  Paragraph p;
  p.marks.edit().style = id(0);
  const Run r;
  for (auto _ : state) {
    const StyleCascade cascade(m);
    for (int i = 0; i < 1000; ++i) {
      benchmark::DoNotOptimize(cascade.paragraph_properties(std::nullopt, p));
      benchmark::DoNotOptimize(cascade.run_properties(std::nullopt, p, r));
    }
  }
}
BENCHMARK(BM_ResolveCached)->RangeMultiplier(4)->Range(1, 256);

// Labels of a 1,000-paragraph two-level outline.
void BM_NumberingLabels(benchmark::State& state) {
  Numbering n;
  NumLevel l0, l1;
  l0.lvl_text = "%1.";
  l1.lvl_text = "%1.%2.";
  l1.num_fmt = NumFmt::LowerRoman;
  n.abstract_nums[0].levels = {{0, l0}, {1, l1}};
  n.nums[1].abstract_num_id = 0;
  for (auto _ : state) {
    NumberingCounters counters;
    for (std::uint32_t i = 0; i < 1000; ++i) {
      benchmark::DoNotOptimize(numbering_label(counters, n, 1, i % 4 == 0 ? 0 : 1));
    }
  }
}
BENCHMARK(BM_NumberingLabels);

}  // namespace
