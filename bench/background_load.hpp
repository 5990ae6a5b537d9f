// Background load for the benchmarks: busy loops on some of the cores, one process each, from
// construction until destruction, as other work holds cores on a shared server. The loops die
// with the benchmark should it end early.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace tavrel::bench {

class BackgroundLoad {
 public:
  explicit BackgroundLoad(int count) {
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
    // Let the scheduler spread them out before anything is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~BackgroundLoad() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace tavrel::bench
