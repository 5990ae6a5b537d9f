// Thread counts. A run takes the cores that are free when it starts: the cores this process may
// run on, less the runnable tasks of other processes. Threads of this process are not counted
// against it, so the pool threads of an earlier run that are still waiting do not make the next
// run smaller.
#include "nn/threads.hpp"

#include <dirent.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "base/file.hpp"
#include "nn/nn.hpp"

namespace tavrel::nn {

namespace {

// The text of a small /proc file (empty when it cannot be read).
std::string read_proc(const std::string& path) {
  auto bytes = base::read_regular_file(path, 4096);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

int allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, omp_get_num_procs());
}

// Runnable tasks of the whole machine (the fourth field of /proc/loadavg, "running/total"), or
// -1 when it cannot be read.
int runnable_tasks() {
  const std::string text = read_proc("/proc/loadavg");
  if (text.empty()) return -1;
  const char* p = text.c_str();
  for (int field = 0; field < 3; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return -1;
    ++p;
  }
  char* end = nullptr;
  const long n = std::strtol(p, &end, 10);
  return end == p || *end != '/' ? -1 : static_cast<int>(n);
}

// Runnable threads of this process (state R in /proc/self/task/*/stat), this one included.
int own_runnable_threads() {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return 1;
  int running = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = read_proc(std::string("/proc/self/task/") + e->d_name + "/stat");
    // The state follows the command name, which is in parentheses and may hold spaces.
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 1] == ' ' && stat[close + 2] == 'R') ++running;
  }
  ::closedir(dir);
  return std::max(running, 1);
}

}  // namespace

void on_building_thread(const std::function<void()>& f) {
  static std::mutex one_at_a_time;
  const std::lock_guard guard(one_at_a_time);
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      f();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

int layout_threads() {
  static const int threads = allowed_cores();
  return threads;
}

int free_cores() {
  const int cores = allowed_cores();
  const int runnable = runnable_tasks();
  if (runnable < 0) return cores;
  const int others = std::max(0, runnable - own_runnable_threads());
  return std::clamp(cores - others, 1, cores);
}

}  // namespace tavrel::nn
