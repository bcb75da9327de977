/*
 * A single parent loop keeps up to `jobs` forked children running and polls them without blocking:
 * each turn first fills the free slots, then reaps the ended children and kills the overdue ones.
 * Each child writes into its own temporary file, which the parent reads back only after the child
 * has been reaped. Every case number in the range ends up in either the passed or the failed
 * count, also when its process could not be started.
 */
#include "CaseRunner.h"

#include <fcntl.h>
#include <stddef.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lmv::fuzz {

namespace {

// Monotonic, so that setting the system clock neither shortens nor extends a case's time.
double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Running {
  pid_t pid = -1;
  int64_t index = 0;
  double started = 0;
  FILE* log = nullptr;  // the child's output: a file without a name, gone with its last handle
  bool killed = false;
};

// The child wrote through a descriptor that shares its file offset with this handle, so the offset
// stands at the end and has to be rewound before reading.
void printLog(FILE* log) {
  fflush(log);
  rewind(log);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, log)) > 0) fwrite(buffer, 1, n, stderr);
}

// An empty string means the case passed. The kill flag is tested first, because a child stopped by
// the runner would otherwise be reported as ended by a signal.
std::string verdictOf(int status, bool killed, double limit) {
  char text[128];
  if (killed)
    snprintf(text, sizeof text, "ran past its time limit of %g s", limit);
  else if (WIFSIGNALED(status))
    snprintf(text, sizeof text, "ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    snprintf(text, sizeof text, "exited with code %d", WEXITSTATUS(status));
  else
    return std::string();
  return text;
}

}  // namespace

RunSummary runCases(const RunnerOptions& options, const std::function<int(int64_t)>& runCase,
                    const std::function<std::string(int64_t)>& describe) {
  RunSummary summary;
  // With no slot at all the loop below would neither start a case nor finish.
  const int jobs = options.jobs < 1 ? 1 : options.jobs;
  std::vector<Running> running;
  int64_t next = options.first;
  const int64_t end = options.first + options.count;
  // Text still buffered at the fork would be copied into every child and written again when the
  // child exits.
  fflush(stdout);
  fflush(stderr);

  while (next < end || !running.empty()) {
    while (next < end && static_cast<int>(running.size()) < jobs) {
      Running r;
      r.index = next++;
      // Made before the child exists and never named on disk, so that nothing is left behind
      // whatever ends the runner.
      r.log = tmpfile();
      if (!r.log) {
        perror("lmv_engine_fuzz: output file");
        ++summary.failed;
        // The number has already been taken, so the case counts as failed and is not tried again.
        continue;
      }
      r.started = now();
      r.pid = fork();
      if (r.pid == 0) {
        dup2(fileno(r.log), STDERR_FILENO);
        dup2(fileno(r.log), STDOUT_FILENO);
        // A second limit inside the case, should the runner itself be stopped.
        alarm(static_cast<unsigned>(options.timeLimit) + 5);
        const int code = runCase(r.index);
        fflush(stdout);
        fflush(stderr);
        exit(code);  // exit, not _exit: the leak checker runs at exit
      }
      if (r.pid < 0) {
        perror("lmv_engine_fuzz: fork");
        fclose(r.log);
        ++summary.failed;
        continue;
      }
      running.push_back(r);
    }
    // Collect what has ended; stop what overran its limit.
    bool reaped = false;
    for (size_t k = 0; k < running.size();) {
      Running& r = running[k];
      int status = 0;
      const pid_t done = waitpid(r.pid, &status, WNOHANG);
      if (done == 0) {
        // The entry stays in the list after the kill, and a later turn reaps it; the flag keeps it
        // from being killed twice.
        if (!r.killed && now() - r.started > options.timeLimit) {
          kill(r.pid, SIGKILL);
          r.killed = true;
        }
        ++k;
        continue;
      }
      reaped = true;
      const std::string verdict = done < 0 ? std::string("could not be waited for")
                                           : verdictOf(status, r.killed, options.timeLimit);
      if (verdict.empty()) {
        ++summary.passed;
        if (options.verbose) printLog(r.log);
      } else {
        ++summary.failed;
        fprintf(stderr, "FAILED case %lld (%s) %s; its output:\n", static_cast<long long>(r.index),
                describe(r.index).c_str(), verdict.c_str());
        printLog(r.log);
        fprintf(stderr, "-- end of case %lld\n", static_cast<long long>(r.index));
      }
      fclose(r.log);
      // The next entry moves into slot k, so k stays as it is; `r` must not be used past this
      // point.
      running.erase(running.begin() + static_cast<ptrdiff_t>(k));
    }
    // Sleeps only when nothing ended, so that a freed slot is filled at once.
    if (!reaped) usleep(2000);
  }
  return summary;
}

}  // namespace lmv::fuzz
