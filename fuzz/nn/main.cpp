// Fuzz target for the ONNX model reader and planner: each file named on the command line is
// parsed, planned for a small input and run once. AFL++ builds it with afl-g++; the normal and
// sanitizer builds replay the seeds as a test.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "nn/nn.hpp"

namespace {

void one(const std::vector<std::uint8_t>& bytes) {
  auto model = tavrel::nn::parse_model(bytes);
  if (!model) return;
  auto plan = tavrel::nn::optimize_for_input(**model, 8, 8);
  if (!plan) return;
  tavrel::nn::Tensor input{{1, 3, 8, 8}, std::vector<float>(3 * 8 * 8, 0.5f)};
  auto out = (*plan)->run(input, tavrel::nn::RunOptions{1});
  (void)out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    one(bytes);
  }
  return 0;
}
