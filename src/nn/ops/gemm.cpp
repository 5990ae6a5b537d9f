// Gemm: alpha * A' B' + beta * C, A' and B' optionally transposed, C broadcast to [M, N]
// (opsets before 7: C broadcast only with the broadcast attribute; before 11 C is required).
#include "nn/dnnl_util.hpp"
#include "nn/ops/elementwise.hpp"

namespace tavrel::nn {
namespace {
struct Geom {
  std::int64_t m = 0, k = 0, n = 0;
  bool ta = false, tb = false;
  float alpha = 1, beta = 1;
  Shape c;  // empty without C
  bool has_c = false;
};
Result<Geom> geometry(const OpContext& c) {
  if (!c.has(0) || !c.has(1)) return std::unexpected(c.fail("needs A and B"));
  for (std::size_t i = 0; i < 3; ++i)
    if (c.has(i) && c.input(i).dtype != DType::f32) return std::unexpected(c.fail("inputs must be float32"));
  const Shape& a = c.input(0).shape;
  const Shape& b = c.input(1).shape;
  if (a.size() != 2 || b.size() != 2) return std::unexpected(c.fail("A and B must be matrices"));
  Geom g;
  g.ta = c.node.attr_i("transA", 0) != 0;
  g.tb = c.node.attr_i("transB", 0) != 0;
  g.alpha = c.node.attr_f("alpha", 1.0f);
  g.beta = c.node.attr_f("beta", 1.0f);
  g.m = g.ta ? a[1] : a[0];
  g.k = g.ta ? a[0] : a[1];
  const std::int64_t kb = g.tb ? b[1] : b[0];
  g.n = g.tb ? b[0] : b[1];
  if (g.k != kb) return std::unexpected(c.fail("A and B do not multiply"));
  if (c.has(2)) {
    g.has_c = true;
    g.c = c.input(2).shape;
    auto s = broadcast_shapes(Shape{g.m, g.n}, g.c);
    if (!s || *s != Shape{g.m, g.n}) return std::unexpected(c.fail("C does not broadcast to [M, N]"));
  }
  return g;
}
Result<std::vector<OutInfo>> infer(const OpContext& c) {
  auto g = geometry(c);
  if (!g) return std::unexpected(g.error());
  return std::vector<OutInfo>{{DType::f32, Shape{g->m, g->n}}};
}
// alpha * product + beta * C, then the fused activations.
void finish(const Geom& g, const std::vector<PostOp>& post, const float* cdata, float* y, bool scale) {
  const Shape out{g.m, g.n};
  for (std::int64_t i = 0; i < g.m * g.n; ++i) {
    float v = scale ? g.alpha * y[i] : y[i];
    if (cdata) v += g.beta * cdata[ew::ref_offset(out, g.c, i)];
    for (const PostOp& p : post) v = apply_post_op(p, v);
    y[i] = v;
  }
}
Result<KernelPtr> reference(const OpContext& c, const std::vector<OutInfo>&) {
  auto gr = geometry(c);
  if (!gr) return std::unexpected(gr.error());
  const std::vector<PostOp> post = c.post_ops;
  return make_kernel([g = *gr, post](const RunContext&, const std::vector<View>& in, const std::vector<View>& out,
                                      std::byte*) -> Result<void> {
    const float* a = in[0].as<float>();
    const float* b = in[1].as<float>();
    float* y = out[0].as<float>();
    for (std::int64_t r = 0; r < g.m; ++r)
      for (std::int64_t col = 0; col < g.n; ++col) {
        float acc = 0;
        for (std::int64_t t = 0; t < g.k; ++t)
          acc += (g.ta ? a[t * g.m + r] : a[r * g.k + t]) * (g.tb ? b[col * g.k + t] : b[t * g.n + col]);
        y[r * g.n + col] = acc;
      }
    finish(g, post, g.has_c ? in[2].as<float>() : nullptr, y, true);
    return {};
  });
}

class DnnlGemm final : public Kernel {
 public:
  Geom g;
  std::vector<PostOp> post;
  dnnl::matmul prim;
  dnnl::memory::desc a_md, b_md, dst_md, scratch_md;
  dnnl::memory weights;
  bool const_b = false;
  std::size_t scratch_bytes() const override { return scratch_md.get_size(); }
  Result<void> run(const RunContext& rc, const std::vector<View>& in, const std::vector<View>& out,
                   std::byte* scratch) const override {
    auto r = dnnl_util::guarded("Gemm", [&] {
      auto& eng = dnnl_util::engine();
      auto& s = *static_cast<dnnl::stream*>(rc.dnnl_stream);
      dnnl::memory a(a_md, eng, in[0].data), d(dst_md, eng, out[0].data), pad(scratch_md, eng, scratch);
      dnnl::memory b = const_b ? weights : dnnl::memory(b_md, eng, in[1].data);
      prim.execute(s, {{DNNL_ARG_SRC, a}, {DNNL_ARG_WEIGHTS, b}, {DNNL_ARG_DST, d}, {DNNL_ARG_SCRATCHPAD, pad}});
    });
    if (!r) return r;
    finish(g, post, g.has_c ? in[2].as<float>() : nullptr, out[0].as<float>(), true);
    return {};
  }
};

Result<KernelPtr> fast(const OpContext& c, const std::vector<OutInfo>&) {
  auto gr = geometry(c);
  if (!gr) return std::unexpected(gr.error());
  auto k = std::make_unique<DnnlGemm>();
  k->g = *gr;
  k->post = c.post_ops;
  const Geom& g = k->g;
  const Value* bv = c.constant(1);
  k->const_b = bv != nullptr;
  auto r = dnnl_util::guarded("Gemm", [&] {
    using dt = dnnl::memory::data_type;
    auto& eng = dnnl_util::engine();
    // Transposition is a matter of strides for oneDNN.
    k->a_md = dnnl::memory::desc({g.m, g.k}, dt::f32, g.ta ? dnnl::memory::dims{1, g.m} : dnnl::memory::dims{g.k, 1});
    dnnl::memory::desc user_b({g.k, g.n}, dt::f32, g.tb ? dnnl::memory::dims{1, g.k} : dnnl::memory::dims{g.n, 1});
    k->dst_md = dnnl::memory::desc({g.m, g.n}, dt::f32, dnnl::memory::format_tag::ab);
    dnnl::memory::desc want_b = k->const_b ? dnnl::memory::desc({g.k, g.n}, dt::f32, dnnl::memory::format_tag::any) : user_b;
    dnnl::matmul::desc d(k->a_md, want_b, k->dst_md);
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    dnnl::matmul::primitive_desc pd(d, attr, eng);
    k->b_md = pd.weights_desc();
    k->scratch_md = pd.scratchpad_desc();
    k->prim = dnnl::matmul(pd);
    if (k->const_b) k->weights = dnnl_util::reordered(bv->as<float>(), user_b, k->b_md);
  });
  if (!r) return std::unexpected(r.error());
  return KernelPtr(std::move(k));
}
// oneDNN's gemm blocks by thread count, so its sums differ in the last bit between a run on all
// cores and one nested in a parallel region. Where the run is parallel the oneDNN primitive
// would break bitwise reproducibility, so the fast form is the oneDNN one only for products too
// small to be split (one output row).
Result<KernelPtr> deterministic_fast(const OpContext& c, const std::vector<OutInfo>& o) {
  auto gr = geometry(c);
  if (!gr) return std::unexpected(gr.error());
  if (gr->m == 1) return fast(c, o);
  return reference(c, o);
}
}  // namespace
extern const OpDef op_Gemm{.name = "Gemm", .since = 1, .infer = infer, .reference = reference, .fast = deterministic_fast, .fuses_activation = true};
}  // namespace tavrel::nn
