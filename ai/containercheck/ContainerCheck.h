// The check of a model container from a folder the user can write, before a process loads it.
// The container is loaded and run once by the program lmvai-check-container in a short-lived
// child process with a time and a memory limit; a container that crashes it, hangs it, exhausts
// its memory or costs more than a model of its kind may is refused with one log line, and the
// calling process goes on. Verdicts are remembered in a small file, keyed by the container's size,
// modification time and content hash and by the rules of the check, so a container is checked
// once and not at every start; a container that changes, or a check whose rules change, checks it
// again. Processes that check at the same time (the server and its workers) share the file under
// a lock, so one of them checks and the others take its verdict.
#ifndef LUMIVO_AI_CONTAINERCHECK_H
#define LUMIVO_AI_CONTAINERCHECK_H

#include <QString>

#include <functional>

namespace lmvai {

// Only a container that loads is ever loaded in process: one whose import or first run failed in
// the checker, under its limits, could take without them what the checker did not grant it.
enum class ContainerVerdict {
  Loads,        // load it in process
  DoesNotLoad,  // its import or first run failed in the checker: skip it as any unloadable model
  Refused,      // crashed, hung, exhausted the checker or cost more than its kind may, or could
                // not be checked: skip it with one line
};

struct ContainerCheckSettings {
  // The file that remembers verdicts; empty: nothing is remembered.
  QString verdictCache;
  // The checking program; empty: "lmvai-check-container" beside the running program.
  QString checkerProgram;
  int timeoutMs = 60000;
  int memoryLimitMb = 4096;
  // The CPU time and the memory growth of the import and the first run that a container of any
  // kind may take; 0: the checker's own bounds for the container's kind.
  double cpuSeconds = 0;
  int growthMb = 0;
  // Receives the one line written for a refused container; empty: qWarning.
  std::function<void(const QString&)> log;
};

struct ContainerCheckResult {
  ContainerVerdict verdict = ContainerVerdict::Refused;
  bool fromCache = false;
  QString reason;  // why it was refused
};

ContainerCheckResult checkUserContainer(const QString& containerPath,
                                        const ContainerCheckSettings& settings = {});

} // namespace lmvai

#endif
