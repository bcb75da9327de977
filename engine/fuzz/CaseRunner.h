// Runs numbered cases each in a process of its own, a few at a time, each under a time limit.
// A case passes when its process ends normally with exit code 0; a signal (a crash, an abort of
// a sanitizer), another exit code or the time limit fails it. What a failed case wrote to its
// standard error is kept and printed; the output of passed cases is dropped.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

namespace lmv::fuzz {

struct RunnerOptions {
  int64_t first = 0;      // number of the first case
  int64_t count = 0;      // cases to run
  int jobs = 1;           // processes at a time
  double timeLimit = 20;  // seconds per case
  bool verbose = false;   // print every case's output, not only a failed one's
};

struct RunSummary {
  int64_t passed = 0;
  int64_t failed = 0;
};

// `runCase` runs in the child process and returns its exit code; `describe` names a case for the
// report (also called in the parent).
RunSummary runCases(const RunnerOptions& options, const std::function<int(int64_t)>& runCase,
                    const std::function<std::string(int64_t)>& describe);

}  // namespace lmv::fuzz
