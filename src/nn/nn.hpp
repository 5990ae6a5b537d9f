// tavrel::nn - our ONNX inference engine.
//
// A model is parsed once from bytes, then optimised for one fixed input [1, 3, H, W] into a plan:
// shapes are inferred statically, shape arithmetic is folded away, batch normalisation and
// activations are fused into the convolutions and every intermediate tensor gets a fixed place in
// one arena. A plan is immutable; running it is const and re-entrant, each call owning its own
// working memory, so one plan may run on many threads at once and be released on any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrel::nn {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// A float32 tensor in row-major order; data.size() is the product of shape.
struct Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> data;
};

class Model;
class Plan;

// Reads an ONNX model (protobuf bytes). Fails on bytes that are no model, and on a model without
// a graph, without an input or without a node.
Result<std::shared_ptr<const Model>> parse_model(std::span<const std::uint8_t> bytes);

struct PlanOptions {
  // Use the plain reference kernel of every operator (no oneDNN, no fusion): the test oracle.
  bool reference_kernels = false;
  // Threads the kernels are laid out for; a run uses at most this many. 0: every core when the
  // plan is built outside an OpenMP parallel region, one thread when built inside one.
  int threads = 0;
};

// Fixes the first input to float32 [1, 3, height, width], infers shapes, folds, plans memory.
// An operator this engine does not provide is an error naming the operator and its opset.
Result<std::shared_ptr<const Plan>> optimize_for_input(const Model& model, std::int64_t height,
                                                       std::int64_t width);
Result<std::shared_ptr<const Plan>> optimize_for_input(const Model& model, std::int64_t height,
                                                       std::int64_t width,
                                                       const PlanOptions& options);

class Model {
 public:
  struct Impl;
  explicit Model(std::unique_ptr<Impl> impl);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Opset version of the default ("ai.onnx") domain.
  std::int64_t opset() const;
  const std::string& input_name() const;
  const std::vector<std::string>& output_names() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct RunOptions {
  // Threads for this run, at most the plan's. 0: the plan's threads when called outside an
  // OpenMP parallel region, one thread when called inside one (the region's threads already
  // share the cores). Inside a parallel region every run is single-threaded; outside one, the
  // oneDNN kernels keep the plan's count, so a plan meant for one thread is built with
  // PlanOptions::threads = 1. Results are bitwise the same whatever the count.
  int threads = 0;
};

class Plan {
 public:
  struct Impl;
  explicit Plan(std::unique_ptr<Impl> impl);
  ~Plan();
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  // Re-entrant and const: may run from many threads at once, each call with its own working
  // state. The input must have exactly input_shape(). Outputs of other element types (integers,
  // booleans) come back converted to float32.
  Result<std::vector<Tensor>> run(const Tensor& input) const;
  Result<std::vector<Tensor>> run(const Tensor& input, const RunOptions& options) const;

  const std::vector<std::int64_t>& input_shape() const;
  const std::vector<std::string>& output_names() const;
  const std::vector<std::vector<std::int64_t>>& output_shapes() const;
  // Bytes of working memory one run allocates (the arena of intermediate tensors).
  std::size_t arena_bytes() const;
  // Number of kernels one run executes after folding and fusion.
  std::size_t step_count() const;
  // Threads the plan was laid out for (see PlanOptions::threads).
  int threads() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::nn
