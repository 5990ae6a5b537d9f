// tavrel::nn - our ONNX inference engine.
//
// A model is parsed once from bytes, then optimised for one fixed input [1, 3, H, W] into a plan:
// shapes are inferred statically, shape arithmetic is folded away, batch normalisation and
// activations are fused into the convolutions and every intermediate tensor gets a fixed place in
// one arena. A plan is immutable; running it is const and re-entrant, each call owning its own
// working memory, so one plan may run on many threads at once and be released on any of them.
// A plan runs on any number of threads with bitwise the same result: every plan of the process
// is laid out for one thread count, and a run only decides how many threads take part.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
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
  // The most threads a run of the plan uses. 0: OpenMP's thread count of the building thread
  // (every core unless the process asked for fewer); every core the process may run on when
  // built inside a parallel region. Results do not depend on it.
  int threads = 0;
};

// Fixes the first input to float32 [1, 3, height, width], infers shapes, folds, plans memory.
// An operator this engine does not provide is an error naming the operator and its opset.
// Plans (and models, in parse_model) are made one at a time in the process, each on a thread
// of its own, whichever thread asks: see on_building_thread for why.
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

// A bound on the working memory of the runs that share it. A run takes its plan's arena_bytes()
// from the budget before it maps them and gives them back when it ends; a run that would take it
// past its bytes waits until enough has come back, so that many runs started at once queue
// instead of each mapping memory of its own. Runs are let in in the order they asked; one larger
// than the whole budget runs once it is alone. Shared by threads; must outlive the runs using it.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t bytes) : bytes_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::size_t bytes() const { return bytes_; }
  // Bytes the runs in progress hold now.
  std::size_t held() const;
  // Waits for n bytes as described above and holds them; release gives them back.
  void acquire(std::size_t n);
  void release(std::size_t n);

 private:
  const std::size_t bytes_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  std::uint64_t next_ticket_ = 0;  // the order runs asked in
  std::uint64_t serving_ = 0;      // the ticket let in next
};

struct RunOptions {
  // Threads for this run, at most the plan's. 0: as many of the plan's threads as there are
  // cores free when the run starts (see steady_cores), and no more than one per mebibyte of the
  // plan's working memory (a small network gains nothing from many threads). Inside an OpenMP parallel region every run
  // is single-threaded: the region's threads already share the cores. Results are bitwise the
  // same whatever the count.
  int threads = 0;
  // When set, the run's working memory is taken from this budget (see MemoryBudget).
  MemoryBudget* budget = nullptr;
};

// An output as it lies in a run's working memory; valid only while the reader it is handed to
// runs. Outputs of other element types are converted to float32 first.
struct OutputView {
  std::span<const std::int64_t> shape;
  std::span<const float> data;
};
using OutputReader = std::function<void(std::span<const OutputView>)>;

// The cores this process could use right now: those it may run on, less the ones that other
// processes' runnable tasks keep busy (threads of this process are not counted against it).
// Always at least 1. Reads /proc; meant to be called once per run or per batch of work.
int free_cores();

// free_cores() less the cores a hypervisor has lately been taking back (steal time, which no
// load figure shows). For work whose threads wait for each other at every step, where a thread
// whose virtual core is taken stalls all the others; independent tasks handed out as threads
// come free do not need it.
int steady_cores();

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
  // The same run, its outputs handed to `read` where they lie, before the working memory goes
  // back: an output that is read once needs no copy of its own. The run still holds its share of
  // a budget while `read` runs, so `read` must not wait for another run on the same budget.
  Result<void> run(const Tensor& input, const RunOptions& options, const OutputReader& read) const;

  const std::vector<std::int64_t>& input_shape() const;
  const std::vector<std::string>& output_names() const;
  const std::vector<std::vector<std::int64_t>>& output_shapes() const;
  // Bytes of working memory one run allocates (the arena of intermediate tensors).
  std::size_t arena_bytes() const;
  // Number of kernels one run executes after folding and fusion.
  std::size_t step_count() const;
  // The most threads a run uses (see PlanOptions::threads).
  int threads() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::nn
