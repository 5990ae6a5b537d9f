// ConvTranspose: 1-D and 2-D transposed convolution with groups, pads, output_padding,
// output_shape, auto_pad, strides, dilations and bias; oneDNN deconvolution as the fast kernel.
#include "nn/ops/conv_common.hpp"

namespace tavrel::nn {
namespace {
Result<std::vector<OutInfo>> infer(const OpContext& c) { return convu::infer(c, true); }
Result<KernelPtr> reference(const OpContext& c, const std::vector<OutInfo>&) {
  auto g = convu::geometry(c, true);
  if (!g) return std::unexpected(g.error());
  return convu::reference(c, *g);
}
Result<KernelPtr> fast(const OpContext& c, const std::vector<OutInfo>&) {
  auto g = convu::geometry(c, true);
  if (!g) return std::unexpected(g.error());
  auto k = convu::dnnl_kernel(c, *g);
  if (k && !*k) return convu::reference(c, *g);
  return k;
}
}  // namespace
extern const OpDef op_ConvTranspose{.name = "ConvTranspose", .since = 1, .infer = infer, .reference = reference, .fast = fast, .fuses_activation = true};
}  // namespace tavrel::nn
