// Fuzz target for the ONNX model reader and planner: each file named on the command line is
// parsed, planned for a small input and run once. AFL++ builds it with afl-g++; the normal and
// sanitizer builds replay the seeds as a test.
#include <vector>

#include "common/driver.hpp"
#include "nn/nn.hpp"

namespace {

bool one(const std::vector<std::uint8_t>& bytes) {
  auto model = tavrel::nn::parse_model(bytes);
  if (!model) return true;
  auto plan = tavrel::nn::optimize_for_input(**model, 8, 8);
  if (!plan) return true;
  tavrel::nn::Tensor input{{1, 3, 8, 8}, std::vector<float>(3 * 8 * 8, 0.5f)};
  auto out = (*plan)->run(input, tavrel::nn::RunOptions{1});
  (void)out;
  return true;
}

}  // namespace

int main(int argc, char** argv) { return tavrel::fuzz::run_files(argc, argv, "fuzz-nn", one); }
