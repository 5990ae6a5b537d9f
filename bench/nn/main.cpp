// Benchmark: plan build time, run time (median of repeats) and peak memory of our engine and of
// ONNX Runtime on the three PP-OCR models. Each measurement runs in a fresh child process, so
// peak resident memory is that configuration's alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "nn/test_util.hpp"

namespace {

using namespace tavrel::nn;
using Clock = std::chrono::steady_clock;

struct Config {
  const char* label;
  const char* model;
  std::int64_t h, w;
  int threads;  // 0: all cores
};

struct Figures {
  double build_ms = 0, median_ms = 0, min_ms = 0;
  long peak_kb = 0;
  bool ok = false;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs in the child: measures ours and writes the figures to the pipe.
void measure_ours(const Config& c, int repeat, int fd) {
  Figures f;
  auto bytes = testing::read_bytes(testing::model_path(c.model));
  const auto t0 = Clock::now();
  auto model = parse_model(bytes);
  if (!model) { std::fprintf(stderr, "%s\n", model.error().message.c_str()); _exit(1); }
  auto plan = optimize_for_input(**model, c.h, c.w, PlanOptions{false, c.threads});
  if (!plan) { std::fprintf(stderr, "%s\n", plan.error().message.c_str()); _exit(1); }
  f.build_ms = ms_since(t0);
  const Tensor input = testing::random_input(c.h, c.w, 11);
  RunOptions ro{c.threads};
  (void)(*plan)->run(input, ro);  // warm-up
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto t = Clock::now();
    auto r = (*plan)->run(input, ro);
    times.push_back(ms_since(t));
    if (!r) _exit(1);
  }
  std::sort(times.begin(), times.end());
  f.median_ms = times[times.size() / 2];
  f.min_ms = times.front();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  f.peak_kb = ru.ru_maxrss;
  f.ok = true;
  if (write(fd, &f, sizeof f) != sizeof f) _exit(1);
  _exit(0);
}

Figures ours(const Config& c, int repeat) {
  int p[2];
  if (pipe(p) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    measure_ours(c, repeat, p[1]);
  }
  close(p[1]);
  Figures f;
  if (read(p[0], &f, sizeof f) != sizeof f) f.ok = false;
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return f;
}

Figures ort(const Config& c, int repeat, int cores) {
  Figures f;
  const auto dir = std::filesystem::temp_directory_path() / ("tavrel-bench-nn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  testing::write_tensors(dir / "in", {testing::random_input(c.h, c.w, 11)});
  const std::string cmd = "node '" + testing::oracle_script() + "' '" + testing::model_path(c.model).string() + "' '" +
                          (dir / "in").string() + "' '" + (dir / "out").string() + "' --threads " +
                          std::to_string(c.threads ? c.threads : cores) + " --repeat " + std::to_string(repeat);
  FILE* pipe = popen(cmd.c_str(), "r");
  char buf[512] = {};
  std::string text;
  while (pipe && fgets(buf, sizeof buf, pipe)) text += buf;
  if (pipe && pclose(pipe) == 0) {
    auto num = [&](const char* key) {
      const auto at = text.find(std::string("\"") + key + "\":");
      return at == std::string::npos ? 0.0 : std::stod(text.substr(at + std::strlen(key) + 3));
    };
    // ONNX Runtime's session creation is its plan build; its first run also finishes setting up.
    f.build_ms = num("create_ms");
    f.median_ms = num("median_ms");
    f.min_ms = num("min_ms");
    f.peak_kb = static_cast<long>(num("max_rss_kb"));
    f.ok = true;
  }
  std::filesystem::remove_all(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  if (!testing::have_models() || !testing::have_oracle()) {
    std::printf("models or onnxruntime-node missing in %s: run scripts/fetch-test-data.sh\n", testing::data_dir().c_str());
    return 0;
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const Config configs[] = {
      {"det 736x992, all cores", "det.onnx", 736, 992, 0},
      {"cls 80x160, 1 thread", "cls.onnx", 80, 160, 1},
      {"rec 48x320, 1 thread", "rec.onnx", 48, 320, 1},
  };
  std::printf("%d cores, median of %d runs; ratio = ours / ONNX Runtime (below 1: we are faster or smaller)\n\n", cores, repeat);
  std::printf("%-24s %12s %12s %7s | %10s %10s %7s | %9s %9s %7s\n", "", "run ours", "run ORT", "ratio", "build ours",
              "build ORT", "ratio", "peak ours", "peak ORT", "ratio");
  for (const Config& c : configs) {
    const Figures a = ours(c, repeat), b = ort(c, repeat, cores);
    if (!a.ok || !b.ok) {
      std::printf("%-24s failed (ours %s, ORT %s)\n", c.label, a.ok ? "ok" : "failed", b.ok ? "ok" : "failed");
      continue;
    }
    std::printf("%-24s %9.2f ms %9.2f ms %7.2f | %7.1f ms %7.1f ms %7.2f | %6ld MB %6ld MB %7.2f\n", c.label, a.median_ms,
                b.median_ms, a.median_ms / b.median_ms, a.build_ms, b.build_ms, a.build_ms / b.build_ms, a.peak_kb / 1024,
                b.peak_kb / 1024, static_cast<double>(a.peak_kb) / static_cast<double>(b.peak_kb));
  }
  return 0;
}
