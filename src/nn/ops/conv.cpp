// Conv: 1-D and 2-D convolution with groups (depthwise included), pads, auto_pad, strides,
// dilations and bias. The fast kernel is a oneDNN primitive with weights reordered once and
// fused activations; the reference kernel is the direct sum.
#include "nn/ops/conv_common.hpp"

namespace tavrel::nn {
namespace {
Result<std::vector<OutInfo>> infer(const OpContext& c) { return convu::infer(c, false); }
Result<KernelPtr> reference(const OpContext& c, const std::vector<OutInfo>&) {
  auto g = convu::geometry(c, false);
  if (!g) return std::unexpected(g.error());
  return convu::reference(c, *g);
}
Result<KernelPtr> fast(const OpContext& c, const std::vector<OutInfo>&) {
  auto g = convu::geometry(c, false);
  if (!g) return std::unexpected(g.error());
  auto k = convu::dnnl_kernel(c, *g);
  if (k && !*k) return convu::reference(c, *g);
  return k;
}
}  // namespace
extern const OpDef op_Conv{.name = "Conv", .since = 1, .infer = infer, .reference = reference, .fast = fast, .fuses_activation = true};
}  // namespace tavrel::nn
