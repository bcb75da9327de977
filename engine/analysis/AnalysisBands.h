// Row bands of the analysis stages: band j of T starts at row j * floor(H / T) and holds
// floor(H / T) rows; the last band holds the rest. T is limited to 1..4 (the per-band tables
// hold four bands).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "range/BandWorkers.h"

constexpr int kMaxAnalysisBands = 4;

inline int ClampAnalysisBands(int threads) {
  return threads < 1 ? 1 : (threads > kMaxAnalysisBands ? kMaxAnalysisBands : threads);
}

inline void AnalysisBandRows(int height, int bands, int band, int* firstRow, int* rowCount) {
  const int per = height / bands;
  *firstRow = band * per;
  *rowCount = band == bands - 1 ? height - (bands - 1) * per : per;
}

// Runs count workers over consecutive records: on their own threads when threaded (a worker
// whose thread cannot be created runs on the calling thread, so results never depend on thread
// availability), else one after the other on the calling thread. Returns 0 or the first
// non-zero result cell.
int32_t RunAnalysisStage(LMVWorkerFunc worker, void* records, size_t recordSize, int count,
                         bool threaded, const int32_t* resultCells);
