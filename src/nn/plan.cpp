#include "nn/graph.hpp"

namespace tavrel::nn {

struct Plan::Impl {
  Shape input_shape;
  std::vector<std::string> output_names;
  std::vector<Shape> output_shapes;
};

Plan::Plan(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Plan::~Plan() = default;
const std::vector<std::int64_t>& Plan::input_shape() const { return impl_->input_shape; }
const std::vector<std::string>& Plan::output_names() const { return impl_->output_names; }
const std::vector<std::vector<std::int64_t>>& Plan::output_shapes() const { return impl_->output_shapes; }
std::size_t Plan::arena_bytes() const { return 0; }
std::size_t Plan::step_count() const { return 0; }

Result<std::vector<Tensor>> Plan::run(const Tensor& input) const { return run(input, RunOptions{}); }
Result<std::vector<Tensor>> Plan::run(const Tensor&, const RunOptions&) const {
  return std::unexpected(error("not built yet"));
}

Result<std::shared_ptr<const Plan>> optimize_for_input(const Model& model, std::int64_t height, std::int64_t width) {
  return optimize_for_input(model, height, width, PlanOptions{});
}
Result<std::shared_ptr<const Plan>> optimize_for_input(const Model&, std::int64_t, std::int64_t, const PlanOptions&) {
  return std::unexpected(error("not built yet"));
}

}  // namespace tavrel::nn
