// Neg: negation.  Floats and integers.
#include "nn/ops/elementwise.hpp"

namespace tavrel::nn {
namespace {
template <typename T>
void apply(const View& in, const View& out) {
  const T* x = in.as<T>();
  T* y = out.as<T>();
  const std::int64_t n = out.elements();
  for (std::int64_t i = 0; i < n; ++i) y[i] = static_cast<T>(-x[i]);
}
Result<std::vector<OutInfo>> infer(const OpContext& c) {
  if (!c.has(0)) return std::unexpected(c.fail("missing input"));
  if (c.input(0).dtype == DType::boolean) return std::unexpected(c.fail("bool input"));
  return std::vector<OutInfo>{{c.input(0).dtype, c.input(0).shape}};
}
Result<KernelPtr> reference(const OpContext&, const std::vector<OutInfo>&) {
  return make_kernel([](const RunContext&, const std::vector<View>& in, const std::vector<View>& out,
                        std::byte*) -> Result<void> {
    switch (in[0].dtype) {
      case DType::f32: apply<float>(in[0], out[0]); break;
      case DType::i64: apply<std::int64_t>(in[0], out[0]); break;
      case DType::i32: apply<std::int32_t>(in[0], out[0]); break;
      case DType::boolean: break;
    }
    return {};
  });
}
}  // namespace
extern const OpDef op_Neg{.name = "Neg", .since = 1, .infer = infer, .reference = reference};
}  // namespace tavrel::nn
