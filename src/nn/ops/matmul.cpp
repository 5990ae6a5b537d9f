// MatMul: numpy matrix product, batched with broadcasting of the leading dimensions; a 1-D
// operand is promoted to a matrix and its dimension dropped again.
#include "nn/dnnl_util.hpp"
#include "nn/ops/elementwise.hpp"

namespace tavrel::nn {
namespace {
struct Geom {
  Shape a, b, out;       // operands as matrices of equal rank (>= 2), broadcast batch dimensions
  Shape result;          // the ONNX output shape
  std::int64_t m = 0, k = 0, n = 0;
};
Result<Geom> geometry(const OpContext& c) {
  if (!c.has(0) || !c.has(1)) return std::unexpected(c.fail("needs two inputs"));
  if (c.input(0).dtype != DType::f32 || c.input(1).dtype != DType::f32) return std::unexpected(c.fail("inputs must be float32"));
  Shape a = c.input(0).shape, b = c.input(1).shape;
  if (a.empty() || b.empty()) return std::unexpected(c.fail("scalar operand"));
  const bool a1 = a.size() == 1, b1 = b.size() == 1;
  if (a1) a.insert(a.begin(), 1);
  if (b1) b.push_back(1);
  if (a.back() != b[b.size() - 2])
    return std::unexpected(c.fail("shapes " + shape_text(c.input(0).shape) + " and " + shape_text(c.input(1).shape) + " do not multiply"));
  const std::size_t r = std::max(a.size(), b.size());
  while (a.size() < r) a.insert(a.begin(), 1);
  while (b.size() < r) b.insert(b.begin(), 1);
  Geom g;
  g.m = a[r - 2];
  g.k = a[r - 1];
  g.n = b[r - 1];
  Shape batch_a(a.begin(), a.end() - 2), batch_b(b.begin(), b.end() - 2);
  auto batch = broadcast_shapes(batch_a, batch_b);
  if (!batch) return std::unexpected(c.fail(batch.error().message));
  g.a = a;
  g.b = b;
  g.out = *batch;
  g.out.push_back(g.m);
  g.out.push_back(g.n);
  g.result = *batch;
  if (!a1) g.result.push_back(g.m);
  if (!b1) g.result.push_back(g.n);
  if (shape_elements(g.out) < 0 || shape_elements(g.out) > (std::int64_t{1} << 32)) return std::unexpected(c.fail("the output is too large"));
  return g;
}
Result<std::vector<OutInfo>> infer(const OpContext& c) {
  auto g = geometry(c);
  if (!g) return std::unexpected(g.error());
  return std::vector<OutInfo>{{DType::f32, g->result}};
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
    Shape batch(g.out.begin(), g.out.end() - 2), ba(g.a.begin(), g.a.end() - 2), bb(g.b.begin(), g.b.end() - 2);
    const std::int64_t nb = shape_elements(batch);
    for (std::int64_t i = 0; i < nb; ++i) {
      const float* pa = a + ew::ref_offset(batch, ba, i) * g.m * g.k;
      const float* pb = b + ew::ref_offset(batch, bb, i) * g.k * g.n;
      float* py = y + i * g.m * g.n;
      for (std::int64_t r = 0; r < g.m; ++r)
        for (std::int64_t col = 0; col < g.n; ++col) {
          float acc = 0;
          for (std::int64_t t = 0; t < g.k; ++t) acc += pa[r * g.k + t] * pb[t * g.n + col];
          for (const PostOp& p : post) acc = apply_post_op(p, acc);
          py[r * g.n + col] = acc;
        }
    }
    return {};
  });
}

// A product with constant weights [K, N] is a 1x1 convolution over M pixels of K channels:
// oneDNN's 1x1 convolution is fast and, unlike its gemm, sums in the same order at every thread
// count.
class ConvMatMul final : public Kernel {
 public:
  dnnl::primitive prim;
  dnnl::memory weights;
  dnnl::memory::desc user_src, user_dst, src_md, dst_md, scratch_md;
  dnnl::reorder src_reorder, dst_reorder;
  bool reorder_src = false, reorder_dst = false;
  std::size_t src_off = 0, dst_off = 0, total = 0;
  std::size_t scratch_bytes() const override { return total; }
  Result<void> run(const RunContext& rc, const std::vector<View>& in, const std::vector<View>& out,
                   std::byte* scratch) const override {
    return dnnl_util::guarded("MatMul", [&] {
      auto& eng = dnnl_util::engine();
      auto& s = *static_cast<dnnl::stream*>(rc.dnnl_stream);
      dnnl::memory usrc(user_src, eng, in[0].data), udst(user_dst, eng, out[0].data);
      dnnl::memory src = usrc, dst = udst;
      if (reorder_src) {
        src = dnnl::memory(src_md, eng, scratch + src_off);
        src_reorder.execute(s, usrc, src);
      }
      if (reorder_dst) dst = dnnl::memory(dst_md, eng, scratch + dst_off);
      dnnl::memory pad(scratch_md, eng, scratch);
      prim.execute(s, {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_DST, dst}, {DNNL_ARG_SCRATCHPAD, pad}});
      if (reorder_dst) dst_reorder.execute(s, dst, udst);
    });
  }
};

std::size_t align64(std::size_t n) { return (n + 63) / 64 * 64; }

Result<KernelPtr> conv_matmul(const OpContext& c, const Geom& g) {
  auto k = std::make_unique<ConvMatMul>();
  const Shape batch(g.out.begin(), g.out.end() - 2);
  const std::int64_t rows = shape_elements(batch) * g.m;
  std::vector<PostOp> post = c.post_ops;
  for (std::size_t i = 1; i < post.size(); ++i)
    if (post[i].kind == PostOp::Kind::linear && post[i - 1].kind == PostOp::Kind::linear) return KernelPtr{};
  if (!post.empty() && post.front().kind == PostOp::Kind::linear) return KernelPtr{};  // see conv_common.cpp
  auto r = dnnl_util::guarded("MatMul", [&] {
    using dt = dnnl::memory::data_type;
    using tag = dnnl::memory::format_tag;
    auto& eng = dnnl_util::engine();
    const dnnl::memory::dims sd{1, g.k, rows, 1}, dd{1, g.n, rows, 1}, wd{g.n, g.k, 1, 1};
    k->user_src = dnnl::memory::desc(sd, dt::f32, tag::nhwc);
    k->user_dst = dnnl::memory::desc(dd, dt::f32, tag::nhwc);
    dnnl::memory::desc user_w(wd, dt::f32, tag::hwio);
    dnnl::convolution_forward::desc d(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                                      dnnl::memory::desc(sd, dt::f32, tag::any), dnnl::memory::desc(wd, dt::f32, tag::any),
                                      dnnl::memory::desc(dd, dt::f32, tag::any), {1, 1}, {0, 0}, {0, 0}, {0, 0});
    dnnl::convolution_forward::primitive_desc pd(d, dnnl_util::attr_with_post_ops(post), eng);
    k->src_md = pd.src_desc();
    k->dst_md = pd.dst_desc();
    k->scratch_md = pd.scratchpad_desc();
    k->prim = dnnl::convolution_forward(pd);
    k->weights = dnnl_util::reordered(c.constant(1)->as<float>(), user_w, pd.weights_desc());
    k->reorder_src = k->src_md != k->user_src;
    k->reorder_dst = k->dst_md != k->user_dst;
    dnnl::primitive_attr ra;
    ra.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    if (k->reorder_src) k->src_reorder = dnnl::reorder(dnnl::reorder::primitive_desc(eng, k->user_src, eng, k->src_md, ra));
    if (k->reorder_dst) k->dst_reorder = dnnl::reorder(dnnl::reorder::primitive_desc(eng, k->dst_md, eng, k->user_dst, ra));
    std::size_t off = align64(k->scratch_md.get_size());
    k->src_off = off;
    if (k->reorder_src) off += align64(k->src_md.get_size());
    k->dst_off = off;
    if (k->reorder_dst) off += align64(k->dst_md.get_size());
    k->total = off;
  });
  if (!r) return std::unexpected(r.error());
  return KernelPtr(std::move(k));
}

// Row-parallel product with a fixed summation order: the result is bitwise the same at every
// thread count and whether or not the run is nested in a parallel region. oneDNN's gemm is not:
// its blocking follows the thread count.
Result<KernelPtr> fast(const OpContext& c, const std::vector<OutInfo>&) {
  auto gr = geometry(c);
  if (!gr) return std::unexpected(gr.error());
  const bool b_is_matrix = shape_elements(Shape(gr->b.begin(), gr->b.end() - 2)) == 1;
  const bool a_is_whole = Shape(gr->a.begin(), gr->a.end() - 2) == Shape(gr->out.begin(), gr->out.end() - 2);
  if (c.constant(1) && b_is_matrix && a_is_whole && gr->k * gr->n >= 4096) {
    auto k = conv_matmul(c, *gr);
    if (!k) return std::unexpected(k.error());
    if (*k) return k;
  }
  const std::vector<PostOp> post = c.post_ops;
  return make_kernel([g = *gr, post](const RunContext& rc, const std::vector<View>& in, const std::vector<View>& out,
                                      std::byte*) -> Result<void> {
    const float* a = in[0].as<float>();
    const float* b = in[1].as<float>();
    float* y = out[0].as<float>();
    const Shape batch(g.out.begin(), g.out.end() - 2), ba(g.a.begin(), g.a.end() - 2), bb(g.b.begin(), g.b.end() - 2);
    const std::int64_t nb = shape_elements(batch);
    parallel_for(rc, nb * g.m, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(g.k * g.n, 1)), [&](std::int64_t r0, std::int64_t r1) {
      for (std::int64_t row = r0; row < r1; ++row) {
        const std::int64_t i = row / g.m, r = row % g.m;
        const float* pa = a + ew::ref_offset(batch, ba, i) * g.m * g.k + r * g.k;
        const float* pb = b + ew::ref_offset(batch, bb, i) * g.k * g.n;
        float* py = y + row * g.n;
        std::fill(py, py + g.n, 0.0f);
        for (std::int64_t t = 0; t < g.k; ++t) {
          const float av = pa[t];
          const float* pbt = pb + t * g.n;
          for (std::int64_t col = 0; col < g.n; ++col) py[col] += av * pbt[col];
        }
        for (const PostOp& p : post) for (std::int64_t col = 0; col < g.n; ++col) py[col] = apply_post_op(p, py[col]);
      }
    });
    return {};
  });
}
}  // namespace
extern const OpDef op_MatMul{.name = "MatMul", .since = 1, .infer = infer, .reference = reference, .fast = fast, .fuses_activation = true};
}  // namespace tavrel::nn
