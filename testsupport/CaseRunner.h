#pragma once
// Runs seeded fuzz cases, each in a process of its own with a time and a memory limit, so that a
// case that crashes, hangs or eats memory is one failed case and not a dead test run. The cases
// are made in the parent from their number alone, so any failure replays with its number.

#include <cstdint>
#include <functional>
#include <string>

namespace lumivo::testsupport {

struct CaseLimits {
    int seconds = 10;                       // wall time of one case
    int64_t memoryBytes = int64_t(2) << 30; // address space of one case (not under AddressSanitizer)
    int jobs = 1;                           // cases running at once
};

// What a fuzz program was asked on its command line.
struct FuzzRound {
    uint64_t seed = 1;
    uint64_t first = 0;
    uint64_t cases = 100;
    CaseLimits limits;
    std::string keepFolder;  // where failing cases are kept for replay; empty: nowhere
};

// Reads --seed, --first, --cases, --jobs, --seconds, --memory-mb and --keep; false (after a usage
// line on stderr) for anything else.
bool parseFuzzRound(int argc, char** argv, FuzzRound* round);

// prepare(i) runs in the parent, before the child of case i starts; run(i) runs in the child and
// returns 0 when the case passed. A child that exits otherwise, dies of a signal or outlives its
// time fails its case; failed(i, why) is then called in the parent. Returns the number of failed
// cases, after one summary line on stdout.
int runCases(const std::string& name, const FuzzRound& round,
             const std::function<void(uint64_t)>& prepare, const std::function<int(uint64_t)>& run,
             const std::function<void(uint64_t, const std::string&)>& failed);

}  // namespace lumivo::testsupport
