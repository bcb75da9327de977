#include "analysis/CoreAnalysis.h"

#include <math.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>

#include "analysis/AnalysisBands.h"
#include "analysis/AnalysisHistograms.h"
#include "analysis/CartoonDetector.h"
#include "analysis/DeepHistogram.h"
#include "analysis/TintDetection.h"
#include "core/CoreApply.h"
#include "noise/NoisePrimitives.h"

namespace {

// One band of the static white removal or restoration.
struct ShiftBand {
  uint8_t* firstRow;
  int32_t rows;
  int32_t width;
  int32_t rowBytes;
  int32_t amount;
  int32_t* result;
};

// One tint task: the whole image, one mode.
struct TintTask {
  const uint8_t* pixels;
  int32_t height;
  int32_t width;
  int32_t rowBytes;
  int32_t mode;
  float* gains;  // the mode's three entries of tintGain
  int32_t* result;
};

void shiftBands(LUMIVOIMAGEBLOB* blob, int T, int amount, void* (*worker)(void*)) {
  ShiftBand bands[kMaxAnalysisBands];
  int32_t cells[kMaxAnalysisBands] = {0, 0, 0, 0};
  for (int j = 0; j < T; ++j) {
    int first, rows;
    AnalysisBandRows(blob->height, T, j, &first, &rows);
    bands[j].firstRow = blob->pixels + static_cast<int64_t>(first) * blob->rowBytes;
    bands[j].rows = rows;
    bands[j].width = blob->width;
    bands[j].rowBytes = blob->rowBytes;
    bands[j].amount = amount;
    bands[j].result = &cells[j];
  }
  RunAnalysisStage(worker, bands, sizeof(ShiftBand), T, T >= 2, cells);
}

template <typename Sample>
void shiftBand(ShiftBand* band, int sign) {
  const int delta = sign * band->amount;
  for (int32_t y = 0; y < band->rows; ++y) {
    Sample* px = reinterpret_cast<Sample*>(band->firstRow + static_cast<int64_t>(y) * band->rowBytes);
    const int64_t samples = static_cast<int64_t>(band->width) * 3;
    for (int64_t i = 0; i < samples; ++i) px[i] = static_cast<Sample>(px[i] + delta);
  }
}

void lowestAndHighest(const uint64_t* C, int levels, int* lo, int* hi) {
  *lo = 0;
  while (*lo < levels - 1 && C[*lo] == 0) ++*lo;
  *hi = levels - 1;
  while (*hi > 0 && C[*hi] == 0) --*hi;
}

}  // namespace

void* CalcSubtractStaticWhite8(void* band) {
  shiftBand<uint8_t>(static_cast<ShiftBand*>(band), -1);
  return nullptr;
}

void* CalcSubtractStaticWhite16(void* band) {
  shiftBand<uint16_t>(static_cast<ShiftBand*>(band), -1);
  return nullptr;
}

void* CalcAddStaticWhite8(void* band) {
  shiftBand<uint8_t>(static_cast<ShiftBand*>(band), 1);
  return nullptr;
}

void* CalcAddStaticWhite16(void* band) {
  shiftBand<uint16_t>(static_cast<ShiftBand*>(band), 1);
  return nullptr;
}

void* TintCore8QuadWrapper(void* record) {
  TintTask* task = static_cast<TintTask*>(record);
  float concentration, surveyStart;
  // Planes 0, 1, 2 are red, green and blue of the blue-green-red pixels.
  TintCore8Quad(task->pixels + 2, task->pixels + 1, task->pixels, task->height, task->width,
                task->rowBytes, 3, task->mode, 10, 0, &concentration, &surveyStart,
                &task->gains[0], &task->gains[1], &task->gains[2]);
  return nullptr;
}

namespace {

// A tint task over the compact copy of the sampled pixels: every pixel of it is a sample.
void* tintCore8SampledWrapper(void* record) {
  TintTask* task = static_cast<TintTask*>(record);
  float concentration, surveyStart;
  TintCore8(task->pixels + 2, task->pixels + 1, task->pixels, task->height, task->width,
            task->rowBytes, 3, task->mode, 10, 0, &concentration, &surveyStart, &task->gains[0],
            &task->gains[1], &task->gains[2]);
  return nullptr;
}

}  // namespace

void* TintCore16QuadWrapper(void* record) {
  TintTask* task = static_cast<TintTask*>(record);
  float concentration, surveyStart;
  const uint16_t* px = reinterpret_cast<const uint16_t*>(task->pixels);
  TintCore16Quad(px + 2, px + 1, px, task->height, task->width, task->rowBytes / 2, 3, task->mode,
                 10, 0, &concentration, &surveyStart, &task->gains[0], &task->gains[1],
                 &task->gains[2]);
  return nullptr;
}

namespace {

void tintVerdicts(LVIMAGEPARAM* block) {
  for (int t = 0; t < 4; ++t) {
    const float* g = block->tintGain[t];
    // A NaN gain counts as different from 1.0.
    block->tintDetected[t] = !(g[0] == 1.0f) || !(g[1] == 1.0f) || !(g[2] == 1.0f) ? 1 : 0;
  }
}

void detectTints(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int T, void* (*wrapper)(void*)) {
  TintTask tasks[4];
  int32_t cells[4] = {0, 0, 0, 0};
  for (int t = 0; t < 4; ++t) {
    tasks[t].pixels = blob->pixels;
    tasks[t].height = blob->height;
    tasks[t].width = blob->width;
    tasks[t].rowBytes = blob->rowBytes;
    tasks[t].mode = t;
    tasks[t].gains = block->tintGain[t];
    tasks[t].result = &cells[t];
  }
  // Four tasks over the whole image, one per mode, on four threads whenever T >= 2.
  RunAnalysisStage(wrapper, tasks, sizeof(TintTask), 4, T >= 2, cells);
  tintVerdicts(block);
}

void neutralTints(LVIMAGEPARAM* block) {
  for (int t = 0; t < 4; ++t) {
    block->tintDetected[t] = 0;
    for (int k = 0; k < 3; ++k) block->tintGain[t][k] = 1.0f;
  }
}

// The 8-bit tint detection without touching the copy: the detector samples every 8th pixel of
// every 8th row, so those samples, less the static white level (modulo 256, as its removal
// leaves them), go into a compact copy that the detector reads whole, in the same order. The
// four modes run on threads of their own beside the other stages and are joined by finish()
// (or the destructor).
class TintJob {
 public:
  TintJob() = default;
  TintJob(const TintJob&) = delete;
  TintJob& operator=(const TintJob&) = delete;
  ~TintJob() { join(); }

  // The compact copy; false when it cannot be had.
  bool prepare(const LUMIVOIMAGEBLOB* blob, int staticWhite) {
    constexpr int kStep = 8;
    m_rows = (blob->height + kStep - 1) / kStep;
    m_columns = (blob->width + kStep - 1) / kStep;
    m_samples = static_cast<uint8_t*>(
        m_memory.alloc(static_cast<int64_t>(m_rows) * m_columns * 3));
    if (m_samples == nullptr) return false;
    const uint8_t offset = static_cast<uint8_t>(staticWhite);
    for (int y = 0; y < m_rows; ++y) {
      const uint8_t* source = blob->pixels + static_cast<int64_t>(y) * kStep * blob->rowBytes;
      uint8_t* target = m_samples + static_cast<int64_t>(y) * m_columns * 3;
      for (int x = 0; x < m_columns; ++x) {
        for (int k = 0; k < 3; ++k) {
          target[3 * x + k] = static_cast<uint8_t>(source[kStep * 3 * x + k] - offset);
        }
      }
    }
    return true;
  }

  // One task per mode, each on a thread of its own when threaded (a task whose thread cannot
  // be created runs here at once); on one thread the four modes at once, which then share the
  // work they have in common.
  void start(LVIMAGEPARAM* block, bool threaded) {
    m_block = block;
    if (!threaded) {
      float concentration[4], surveyStart[4], gains[4][3];
      int verdicts[4];
      TintCore8Modes(m_samples + 2, m_samples + 1, m_samples, m_rows, m_columns, m_columns * 3, 3, 10, 0,
                     concentration, surveyStart, gains, verdicts);
      for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 3; ++k) block->tintGain[t][k] = gains[t][k];
      return;
    }
    for (int t = 0; t < 4; ++t) {
      TintTask& task = m_tasks[t];
      task.pixels = m_samples;
      task.height = m_rows;
      task.width = m_columns;
      task.rowBytes = m_columns * 3;
      task.mode = t;
      task.gains = block->tintGain[t];
      task.result = &m_cells[t];
      m_cells[t] = 0;
      m_started[t] = threaded && LmvCreateThread(&m_slots[t], tintCore8SampledWrapper, &task) == 0;
      if (!m_started[t]) tintCore8SampledWrapper(&task);
    }
  }

  // Joins the modes and writes their verdicts.
  void finish() {
    join();
    tintVerdicts(m_block);
  }

 private:
  void join() {
    for (int t = 0; t < 4; ++t) {
      if (m_started[t]) pthread_join(m_slots[t], nullptr);
      m_started[t] = false;
    }
  }

  Allocator m_memory;
  uint8_t* m_samples = nullptr;
  int m_rows = 0;
  int m_columns = 0;
  LVIMAGEPARAM* m_block = nullptr;
  TintTask m_tasks[4];
  int32_t m_cells[4] = {0, 0, 0, 0};
  pthread_t m_slots[4];
  bool m_started[4] = {false, false, false, false};
};

// The clip-art gradient descriptors and verdict of one 8-bit analysis. The grey plane comes from
// the histogram stage; the gradient operator runs in row bands; the running sums and the
// classifier (a sequential tail that touches only the clip-art fields of the block) may run on a
// thread of their own while the other stages go on. Whoever started it joins it before the
// block is read or released; the destructor joins as well.
class DescriptorJob {
 public:
  DescriptorJob() = default;
  DescriptorJob(const DescriptorJob&) = delete;
  DescriptorJob& operator=(const DescriptorJob&) = delete;
  ~DescriptorJob() {
    join();
    MyDelete(m_grey);
    MyDelete(m_magnitude);
  }

  // The grey plane to fill, or null when the planes cannot be had (the gradient slots then stay
  // as they are, the verdict is still given).
  uint8_t* allocate(int rows, int columns) {
    const int64_t n = static_cast<int64_t>(rows) * columns;
    m_grey = MyNew(n);
    m_magnitude = MyNew(n);
    if (m_grey == nullptr || m_magnitude == nullptr) {
      MyDelete(m_grey);
      MyDelete(m_magnitude);
      m_grey = m_magnitude = nullptr;
      return nullptr;
    }
    m_rows = rows;
    m_columns = columns;
    return m_grey;
  }

  void magnitudes(int bands) {
    m_measured = m_grey != nullptr && CartoonGradientMagnitudes(m_grey, m_rows, m_columns, bands,
                                                                m_magnitude, &m_counts);
  }

  // Statistics and verdict into block: on a new thread when threaded (here when the thread
  // cannot be created).
  void finish(LVIMAGEPARAM* block, bool threaded) {
    m_block = block;
    m_started = threaded && LmvCreateThread(&m_thread, &DescriptorJob::run, this) == 0;
    if (!m_started) run(this);
  }

  void join() {
    if (m_started) {
      pthread_join(m_thread, nullptr);
      m_started = false;
    }
  }

  // Valid after join.
  bool cartoon() const { return m_cartoon; }

 private:
  static void* run(void* record) {
    DescriptorJob* job = static_cast<DescriptorJob*>(record);
    if (job->m_measured) {
      CartoonGradientStatistics(job->m_block, job->m_magnitude, job->m_counts, job->m_rows,
                                job->m_columns);
    }
    job->m_cartoon = isCartoon(job->m_block, 0);
    return nullptr;
  }

  uint8_t* m_grey = nullptr;
  uint8_t* m_magnitude = nullptr;
  int m_rows = 0;
  int m_columns = 0;
  bool m_measured = false;
  CartoonGradientCounts m_counts{};
  LVIMAGEPARAM* m_block = nullptr;
  pthread_t m_thread{};
  bool m_started = false;
  bool m_cartoon = false;
};

// Stages 1 to 6 of the 8-bit analysis. The descriptor job may still be running on return 0; on
// any other return it has been joined.
int stages8(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int options, int tintDetection,
            int threads, DescriptorJob& job) {
  if (!UsableBlob(blob) || block == nullptr || blob->bitDepth != 0) return -1;
  const int T = ClampAnalysisBands(threads);
  const int W = blob->width;
  const int H = blob->height;
  const int64_t N = static_cast<int64_t>(W) * H;
  block->analysedWidth = W;
  block->analysedHeight = H;
  block->analysedStride = (W + 3) & ~3;

  const bool descriptors = (options & (LMV_ANALYSIS_REFUSE_CLIPART | LMV_ANALYSIS_CLIPART)) != 0;
  Allocator memory;
  Totals totals;
  uint8_t* grey = descriptors ? job.allocate(H, W) : nullptr;
  if (!RunHistogramStage(blob, T, descriptors, 256, &totals, memory, grey)) return -1;

  const int K = PopulatedLevels(totals.brightest, N);
  block->fewLevels = K < 9 ? 1 : 0;
  const bool refuseFlat = (options & LMV_ANALYSIS_REFUSE_FLAT) != 0 && K < 9;
  int lo, hi;
  lowestAndHighest(totals.allChannel, 256, &lo, &hi);
  // The clip-art test comes before both flat tests. Unless the result depends on it or the
  // analysis ends here, the descriptors are finished beside the remaining stages.
  const bool decides =
      (options & LMV_ANALYSIS_REFUSE_CLIPART) != 0 || refuseFlat || lo == hi;
  if (descriptors) {
    WriteColourDescriptors(block, totals, N);
    if (decides) {
      job.magnitudes(T);
      job.finish(block, false);
      if (job.cartoon() && (options & LMV_ANALYSIS_REFUSE_CLIPART) != 0) return -3;
    }
  }
  if (refuseFlat) return -2;
  if (lo == hi) return -2;
  block->staticWhite = lo;

  // The copy is read less its static white level (lo is its lowest level, so nothing wraps)
  // instead of being shifted and shifted back: the tint detection on a compact copy of its
  // samples, the deep analysis through its tables and the histograms already counted.
  TintJob tints;
  bool tintsRunning = false;
  if (tintDetection == 0) {
    neutralTints(block);
  } else if (tints.prepare(blob, lo)) {
    tints.start(block, T >= 2);
    tintsRunning = true;
  } else {
    // Without the compact copy: the detection on the copy itself, shifted and restored.
    shiftBands(blob, T, lo, CalcSubtractStaticWhite8);
    detectTints(blob, block, T, TintCore8QuadWrapper);
    shiftBands(blob, T, lo, CalcAddStaticWhite8);
  }
  if (descriptors && !decides) {
    job.magnitudes(T);
    job.finish(block, T >= 2);
  }
  if (tintsRunning) tints.finish();
  const int deep = DeepCalcImageParam8Offset(blob, block, T, 6, nullptr, nullptr, lo,
                                             totals.channels, totals.brightest);
  if (deep == 0) {
    job.join();
    return -1;
  }
  return 0;
}

}  // namespace

int CalcImageBlobParamOrig8(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int options,
                            int tintDetection, int threads) {
  DescriptorJob job;
  const int result = stages8(blob, block, options, tintDetection, threads, job);
  job.join();
  return result;
}

int CalcImageBlobParamOrig16(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads) {
  if (!UsableBlob(blob) || block == nullptr || blob->bitDepth != 1) return -1;
  const int T = ClampAnalysisBands(threads);
  block->analysedWidth = blob->width;
  block->analysedHeight = blob->height;

  Allocator memory;
  Totals totals;
  if (!RunHistogramStage(blob, T, false, 65536, &totals, memory)) return -1;
  int lo, hi;
  lowestAndHighest(totals.allChannel, 65536, &lo, &hi);
  if (lo == hi) return 0;
  block->staticWhite = lo;

  shiftBands(blob, T, lo, CalcSubtractStaticWhite16);
  detectTints(blob, block, T, TintCore16QuadWrapper);
  const int deep = DeepCalcImageParam16(blob, block, T, 6, nullptr, nullptr);
  shiftBands(blob, T, lo, CalcAddStaticWhite16);
  return deep == 0 ? 0 : 1;
}

LVIMAGEPARAM* CalcImageBlobParam(LUMIVOIMAGEBLOB* blob, int options, int tintDetection,
                                 LMVProgressProc progress, void* context, int threads) {
  LVIMAGEPARAM* block = NewImageParam();
  if (block == nullptr) return nullptr;
  initCartoonDetector(block);
  initAicolorDetection(block);

  // Only an 8-bit copy is analysed here. A block with nothing but its initial values would pass
  // for an analysis (neutral tables, no local-contrast cache), so any other copy is a failure.
  if (blob == nullptr || blob->bitDepth != 0) {
    FreeImageParam(block);
    return reinterpret_cast<LVIMAGEPARAM*>(static_cast<uintptr_t>(LMV_ANALYSIS_FAILED));
  }
  const int T = ClampAnalysisBands(threads);
  // The clip-art verdict may still be on its way during the calibration pass, which reads
  // nothing of it; it is joined before the block is handed out or released.
  DescriptorJob job;
  const int stages = stages8(blob, block, options, tintDetection, T, job);
  if (stages < 0) {
    FreeImageParam(block);
    return reinterpret_cast<LVIMAGEPARAM*>(static_cast<uintptr_t>(-stages));
  }

  // Calibration pass: one full apply into a scratch plane, whose lasting effect is the
  // local-contrast statistics cached in the block. No stage of this apply reads its corrected
  // pixels back (the statistics read the luminance plane it makes beside them, and nothing runs
  // after them), so the three channels are written into one plane: a third of the fresh memory
  // and of its page faults.
  const int64_t planeBytes = static_cast<int64_t>(blob->width) * blob->height;
  Allocator memory;
  uint8_t* pixels = static_cast<uint8_t*>(memory.alloc(planeBytes));
  if (pixels == nullptr) {
    job.join();
    FreeImageParam(block);
    return nullptr;
  }
  LumivoImageTransfer view;
  memset(&view, 0, sizeof(view));
  view.bitDepth = 0;
  view.width = blob->width;
  view.height = blob->height;
  view.rowStride = blob->width;
  view.pixelStep = 1;
  view.red = pixels;
  view.green = pixels;
  view.blue = pixels;
  int32_t strength = 80;
  const int32_t done = ApplyImageUnifiedParam8(
      &view, blob, block, 0, 0, 1.0f, 1, 1, TINTCORRECT_DEFAULT, 1.0f, 1, 2, 12, 0,
      AGGRESSIVENESS_MODERATE, 100, 0, &strength, 1, 0.05f, 0, 1.0f, 0, SKINTONE_VERSION_DEFAULT,
      1.0f, 0, DCF_STANDARD, 1.0f, 0, 1.0f, LMV_CURVE_KIND_CALIBRATION, BIAS_SKIP_EXPOSURE, 1.0f, 1,
      0, 1, T, progress, context);
  memory.release(pixels);
  job.join();
  if (done == 0) {
    FreeImageParam(block);
    return nullptr;
  }
  return block;
}

void initAicolorDetection(LVIMAGEPARAM* block) {
  block->aiDensity = 0.0;
  block->aiDeltaR = 0.0;
  block->aiDeltaG = 0.0;
  block->aiDeltaB = 0.0;
  block->aiContrast = 0.0;
  block->aiGamma = 1.0;  // the AI-colour block's scale
  block->aiSaturation = 0.0;
  block->aiColourValid = 0;
}

int64_t tick() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}
