/*
 * Runs the workers in order or through runBands() and boils their result cells down to one code.
 */
#include "analysis/AnalysisBands.h"

int32_t RunAnalysisStage(LMVWorkerFunc worker, void* records, size_t recordSize, int count,
                         bool threaded, const int32_t* resultCells) {
  if (count <= 0) return 0;
  uint8_t* record = static_cast<uint8_t*>(records);
  if (!threaded || count == 1) {
    for (int i = 0; i < count; ++i) worker(record + i * recordSize);
    // Read after the loop above, so a failing worker does not stop later ones.
    for (int i = 0; i < count; ++i) {
      if (resultCells[i] != 0) return resultCells[i];
    }
    return 0;
  }
  pthread_t slots[kMaxAnalysisBands];
  return runBands(worker, records, recordSize, slots, resultCells, count);
}
