// L1-norm local contrast: a smoothed local-contrast plane of the analysis copy with its
// 1-percent bounds, cached in the analysis block, and its resampling onto any image or quadrant.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "core/ImageRecords.h"
#include "core/WorkerThread.h"

// Band record of CalcPostL1NormHist8.
struct L1NormHistBand {
  const int16_t* row;     // band's first row of C; advanced row by row
  int32_t width;
  int32_t rows;
  int32_t rowStride;      // samples
  int64_t upperLimit;     // 1275
  int64_t lowerLimit;     // -1275
  int64_t counterCount;   // 2551
  int32_t shift;          // 5
  int64_t* histogram;     // counterCount counters
  int64_t* total;
  int32_t* result;        // band result cell; left 0
};

// Filter thread record of DoL1NormTasks.
struct L1NormThreadRecord {
  pthread_t thread;
  int32_t number;
  int16_t* plane;
  int32_t lineLength;
  int32_t lines;
  const uint16_t* coefficients;
  float decay;
  int32_t firstLine;
  int32_t rowStride;
};

class L1NormTask : public ThreadTask {
 public:
  enum DataType { Unsigned8 = 0, Signed8 = 1, Int16 = 2 };
  // Smooths the plane in place: all rows, then all columns, on up to min(cores, 4, threads)
  // threads for planes of at least 256 x 256. coefficients are Q15 weights for type 2 and
  // 8-bit types, float weights (cast) for any other type.
  static void DoL1NormTasks(void* plane, int32_t width, int32_t height, int32_t rowStride,
                            const void* coefficients, float decay, int32_t dataType,
                            int32_t threadCount);

  void* m_plane = nullptr;
  const void* m_coefficients = nullptr;
  int32_t m_lineLength = 0;
  int32_t m_lines = 0;
  int32_t m_rowStride = 0;
  float m_decay = 0.0f;
  int32_t m_dataType = Int16;
  int32_t m_firstLine = 0;
};

class L1NormHTask : public L1NormTask {
 public:
  void Run() override;
};

class L1NormVTask : public L1NormTask {
 public:
  void Run() override;
};

// Column pass over columns firstColumn..firstColumn+columns-1; row pass over rows
// firstRow..firstRow+rows-1. A is the decay in Q15.
void L1NormFilter16V(int16_t* plane, int32_t columns, int32_t rows, const uint16_t* c,
                     float decay, int32_t firstColumn, int32_t rowStride);
void L1NormFilter16H(int16_t* plane, int32_t lineLength, int32_t rows, const uint16_t* c,
                     float decay, int32_t firstRow, int32_t rowStride);
void L1NormFilter88(uint8_t* plane, int32_t width, int32_t height, const uint16_t* c, float decay);
void L1NormFilter8H(uint8_t* plane, int32_t lineLength, int32_t rows, const uint16_t* c,
                    float decay, int32_t firstRow, int32_t rowStride);
void L1NormFilter8V(uint8_t* plane, int32_t columns, int32_t rows, const uint16_t* c,
                    float decay, int32_t firstColumn, int32_t rowStride);
void L1NormFilter8HSigned(int8_t* plane, int32_t lineLength, int32_t rows, const uint16_t* c,
                          float decay, int32_t firstRow, int32_t rowStride);
void L1NormFilter8VSigned(int8_t* plane, int32_t columns, int32_t rows, const uint16_t* c,
                          float decay, int32_t firstColumn, int32_t rowStride);
void L1NormFilterF(float* plane, int32_t width, int32_t height, const float* c, float decay);

void* thread_startFilterH(void* record);
void* thread_startFilterV(void* record);

// Band worker: counts its rows of C into its histogram. Returns 0.
void* CalcPostL1NormHist8(void* bandRecord);

// Decay a and the Q15 weight table c (n = max(W, H) entries, from AllocBuffer) for a plane of
// W x H. Returns null when the table cannot be had.
uint16_t* MakeL1NormCoefficients(int32_t W, int32_t H, float* decay);

// Computes the local-contrast statistics of the maximum-channel plane S (H rows of paddedWidth
// samples) and caches them in the block (contrastLow/High/Plane/Ready). bands >= 1. Returns 1,
// or 0 when an allocation fails (contrastReady stays 0).
int CalcLocalContrastStats(LVIMAGEPARAM* block, const int16_t* S, int32_t W, int32_t H,
                           int32_t paddedWidth, int32_t bands);

// Resamples the cached plane onto a W x H window (row stride dstStride) at (xOff, yOff) of a
// totalWidth x totalHeight image whose width is `scale` times the analysis copy's. Every sample
// depends only on its position in the whole image, so quadrants and strips give the samples of
// one whole-image call. A total of 0 means the window reaches that edge of the image.
void ScaleContrast16(const int16_t* src, int16_t* dst, int32_t W, int32_t H, int32_t dstStride,
                     float scale, int32_t xOff, int32_t yOff, int32_t srcWidth, int32_t srcHeight,
                     int32_t srcStride, int32_t totalWidth = 0, int32_t totalHeight = 0);
void ScaleContrast16Fast(const int16_t* src, int16_t* dst, int32_t W, int32_t H,
                         int32_t dstStride, float scale, int32_t xOff, int32_t yOff,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                         int32_t totalWidth = 0, int32_t totalHeight = 0);
void ScaleContrast16HighDef(const int16_t* src, int16_t* dst, int32_t W, int32_t H,
                            int32_t dstStride, float scale, int32_t xOff, int32_t yOff,
                            int32_t srcWidth, int32_t srcHeight, int32_t srcStride);
