// Thread counts. A run takes the cores that are free when it starts: the cores this process may
// run on, less the runnable tasks of other processes. Threads of this process are not counted
// against it, so the pool threads of an earlier run that are still waiting do not make the next
// run smaller.
#include "nn/threads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nn/nn.hpp"

namespace tavrel::nn {

namespace {

// The whole of a small /proc file, or an empty text.
std::size_t read_proc(const char* path, char* buf, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t got = 0;
  while (got + 1 < size) {
    const ssize_t n = ::read(fd, buf + got, size - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buf[got] = '\0';
  return got;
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
  char buf[256];
  if (read_proc("/proc/loadavg", buf, sizeof buf) == 0) return -1;
  const char* p = buf;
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
  char path[320], buf[512];
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
    if (read_proc(path, buf, sizeof buf) == 0) continue;
    // The state follows the command name, which is in parentheses and may hold spaces.
    const char* close = std::strrchr(buf, ')');
    if (close && close[1] == ' ' && close[2] == 'R') ++running;
  }
  ::closedir(dir);
  return std::max(running, 1);
}

}  // namespace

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
