/*
 * Runs numbered cases in forked children and reads the command line that chooses them.
 * parseFuzzRound fills a FuzzRound, which runCases works through in one loop: start children while
 * slots are free, collect a finished one without blocking, then kill those past their time. The
 * map from process id to case ties these steps together. A killed child keeps its entry and its
 * slot until waitpid has collected it, so each started case is reported from one place.
 */
#include "testsupport/CaseRunner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Defined as 0 or 1 rather than left undefined, so that a plain if can test it and both branches
// still compile.
#define LUMIVO_UNDER_ASAN 1
#else
#define LUMIVO_UNDER_ASAN 0
#endif

namespace lumivo::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Accepts the text only when the number reaches its end: "12" gives 12, "12x" stops at the x and
// fails, and an empty text leaves end at its start and fails. value is written on success only.
bool readNumber(const char* text, uint64_t* value)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *value = v;
    return true;
}

// The limits bind the calling process, so this belongs in the child after fork; in the parent they
// would bind the whole run.
void limitThisProcess(const CaseLimits& limits)
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // With 10 seconds the soft limit is 11 and the hard one 12, counted in processor time. A child
    // with one busy thread thus meets the parent's wall clock first, while one with several
    // threads may die of SIGXCPU earlier.
    const rlim_t cpu = rlim_t(limits.seconds) + 1;
    rlimit cpuLimit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpuLimit);
    // AddressSanitizer reserves terabytes of address space for itself; under it the memory
    // limit is its own (ASAN_OPTIONS max_allocation_size_mb and rss_limit_mb).
    if (!LUMIVO_UNDER_ASAN && limits.memoryBytes > 0) {
        rlimit memory{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
        setrlimit(RLIMIT_AS, &memory);
    }
}

std::string describe(int status)
{
    if (WIFSIGNALED(status))
        return std::string("died of signal ") + std::to_string(WTERMSIG(status)) + " ("
               + strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    return "ended oddly";
}

}  // namespace

// Options come in pairs of name and value. Those not given keep what round already holds, and
// those read before a bad one stay stored.
bool parseFuzzRound(int argc, char** argv, FuzzRound* round)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value after %s\n", option.c_str());
            return false;
        }
        const char* value = argv[++i];
        uint64_t n = 0;
        bool ok = true;
        if (option == "--keep") {
            round->keepFolder = value;
            continue;
        }
        ok = readNumber(value, &n);
        // A number outside its range matches no branch and ends in the usage line, just as an
        // unknown option does: --jobs 65 fails, while --memory-mb 64 stores 67108864 bytes.
        if (ok && option == "--seed")
            round->seed = n;
        else if (ok && option == "--first")
            round->first = n;
        else if (ok && option == "--cases")
            round->cases = n;
        else if (ok && option == "--jobs" && n >= 1 && n <= 64)
            round->limits.jobs = int(n);
        else if (ok && option == "--seconds" && n >= 1)
            round->limits.seconds = int(n);
        else if (ok && option == "--memory-mb" && n >= 64)
            round->limits.memoryBytes = int64_t(n) << 20;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr,
                         "usage: %s [--seed N] [--first N] [--cases N] [--jobs N] [--seconds N] "
                         "[--memory-mb N] [--keep FOLDER]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

int runCases(const std::string& name, const FuzzRound& round,
             const std::function<void(uint64_t)>& prepare, const std::function<int(uint64_t)>& run,
             const std::function<void(uint64_t, const std::string&)>& failed)
{
    struct Running {
        uint64_t index;
        Clock::time_point started;
        // Set once the parent has sent SIGKILL, to tell a timeout from a case that died of a
        // signal by itself.
        bool killed;
    };
    std::map<pid_t, Running> running;
    int failures = 0;
    uint64_t next = round.first;
    // One past the last case: first 5 with 3 cases runs 5, 6 and 7.
    const uint64_t end = round.first + round.cases;
    const auto started = Clock::now();
    std::fflush(stdout);
    std::fflush(stderr);

    while (next < end || !running.empty()) {
        while (next < end && int(running.size()) < round.limits.jobs) {
            const uint64_t index = next++;
            prepare(index);
            // fork copies unwritten stdio buffers, and the child flushes its own before it ends,
            // so text left here would be printed twice.
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = fork();
            if (pid < 0) {
                failed(index, std::string("could not start: ") + std::strerror(errno));
                ++failures;
                continue;
            }
            if (pid == 0) {
                limitThisProcess(round.limits);
                // Stays in place when run throws, so that a thrown exception fails the case.
                int result = 99;
                try {
                    result = run(index);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "case %llu threw: %s\n", (unsigned long long)index, e.what());
                } catch (...) {
                    std::fprintf(stderr, "case %llu threw\n", (unsigned long long)index);
                }
                std::fflush(stdout);
                std::fflush(stderr);
                // Leaves without the exit handlers and static destructors inherited from the
                // parent, hence the flushes above. Only the low eight bits reach the parent, so a
                // result of 256 would read as 0, a pass.
                _exit(result);
            }
            running[pid] = Running{index, Clock::now(), false};
        }

        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            const auto it = running.find(done);
            // Waiting for -1 also collects children that other code in this process started; they
            // are no cases.
            if (it == running.end())
                continue;
            const Running r = it->second;
            running.erase(it);
            if (r.killed) {
                failed(r.index, "ran longer than " + std::to_string(round.limits.seconds) + " s");
                ++failures;
            } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                failed(r.index, describe(status));
                ++failures;
            }
            // Goes back at once to refill the free slot and collect further children; the sleep
            // below is for rounds in which none had ended.
            continue;
        }
        const auto now = Clock::now();
        for (auto& [pid, r] : running) {
            if (!r.killed && now - r.started > std::chrono::seconds(round.limits.seconds)) {
                kill(pid, SIGKILL);
                r.killed = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%s: %llu cases (seed %llu, cases %llu to %llu), %d failed, %.1f s\n", name.c_str(),
                (unsigned long long)round.cases, (unsigned long long)round.seed,
                (unsigned long long)round.first, (unsigned long long)(end ? end - 1 : 0), failures,
                seconds);
    std::fflush(stdout);
    return failures;
}

}  // namespace lumivo::testsupport
