// The analysis's threaded and table-driven paths against plain one-pixel-at-a-time references,
// and the same bytes whatever the number of bands or threads.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "analysis/AnalysisBands.h"
#include "analysis/AnalysisHistograms.h"
#include "analysis/CartoonDetector.h"
#include "analysis/CoreAnalysis.h"
#include "analysis/DeepHistogram.h"
#include "analysis/TintDetection.h"
#include "core/ToneCurves.h"
#include "range/BandWorkers.h"
#include "range/VectorPath.h"

namespace {

struct BlockDeleter {
  void operator()(LVIMAGEPARAM* b) const {
    if (IsAnalysisBlock(b)) FreeImageParam(b);
  }
};
using Block = std::unique_ptr<LVIMAGEPARAM, BlockDeleter>;

// An 8-bit blob over our own rows (B, G, R, rows padded to 4 bytes).
struct TestBlob {
  std::vector<uint8_t> pixels;
  LUMIVOIMAGEBLOB blob{};
  TestBlob(int w, int h, const std::function<void(int, int, int*, int*, int*)>& colour) {
    blob.bitDepth = 0;
    blob.width = w;
    blob.height = h;
    blob.rowBytes = ((w * 24 + 31) / 32) * 4;
    pixels.assign(size_t(blob.rowBytes) * h, 0xEE);
    blob.pixels = pixels.data();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int r, g, b;
        colour(x, y, &r, &g, &b);
        auto clip = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        uint8_t* p = &pixels[size_t(y) * blob.rowBytes + 3 * x];
        p[0] = clip(b);
        p[1] = clip(g);
        p[2] = clip(r);
      }
    }
  }
};

// A textured scene with a warm cast, no level below 30 (a static white level to remove) and
// bright patches that the tint gains push past 255.
TestBlob castScene(int w, int h) {
  return TestBlob(w, h, [](int x, int y, int* r, int* g, int* b) {
    const double base = 80 + 80 * (0.5 + 0.5 * sin(x * 0.041) * cos(y * 0.057));
    const double tex = 14 * sin(x * 0.9 + y * 0.3) + 9 * cos(x * 0.31 - y * 1.1);
    const bool patch = (x / 23 + y / 17) % 5 == 0;
    *r = int((base + tex) * 1.15 + 20 + (patch ? 90 : 0));
    *g = int(base + tex * 0.8 + 12 + (patch ? 80 : 0));
    *b = int((base + tex) * 0.7 + 30 + (patch ? 60 : 0));
  });
}

// The block without its pointers, then the local-contrast plane.
std::vector<uint8_t> bytesOf(const LVIMAGEPARAM* block) {
  LVIMAGEPARAM copy;
  memcpy(&copy, block, sizeof(copy));
  copy.faceList = nullptr;
  copy.contrastPlane = nullptr;
  copy.dynamicCurves = nullptr;
  copy.dynamicGrid = nullptr;
  copy.dynamicMap = nullptr;
  copy.aiPreviewImage = nullptr;
  const size_t planeBytes = block->contrastPlane != nullptr
                                ? size_t(block->analysedStride) * block->analysedHeight * 2
                                : 0;
  std::vector<uint8_t> bytes(sizeof(copy) + planeBytes);
  memcpy(bytes.data(), &copy, sizeof(copy));
  if (planeBytes != 0) memcpy(bytes.data() + sizeof(copy), block->contrastPlane, planeBytes);
  return bytes;
}

int failingCreate(pthread_t*, void* (*)(void*), void*) { return 11; }

TEST(ParallelAnalysis, EveryBandCountAndNoThreadsGiveTheSameBlock) {
  TestBlob image = castScene(203, 151);
  const std::vector<uint8_t> before = image.pixels;
  for (int options : {int(LMV_ANALYSIS_CLIPART), 0, int(LMV_ANALYSIS_REFUSE_FLAT)}) {
    Block one(CalcImageBlobParam(&image.blob, options, 1, nullptr, nullptr, 1));
    ASSERT_TRUE(IsAnalysisBlock(one.get()));
    int detected = 0;
    for (int t = 0; t < 4; ++t) detected += one->tintDetected[t];
    EXPECT_GT(detected, 0) << "the scene must exercise the tinted tables";
    const std::vector<uint8_t> reference = bytesOf(one.get());
    for (int threads = 2; threads <= 4; ++threads) {
      Block many(CalcImageBlobParam(&image.blob, options, 1, nullptr, nullptr, threads));
      ASSERT_TRUE(IsAnalysisBlock(many.get()));
      EXPECT_EQ(bytesOf(many.get()), reference) << "options " << options << ", " << threads;
    }
    // Every thread refused: each band and task runs on the calling thread instead.
    LmvSetThreadCreateFunction(failingCreate);
    Block inline4(CalcImageBlobParam(&image.blob, options, 1, nullptr, nullptr, 4));
    LmvSetThreadCreateFunction(nullptr);
    ASSERT_TRUE(IsAnalysisBlock(inline4.get()));
    EXPECT_EQ(bytesOf(inline4.get()), reference) << "options " << options;
  }
  EXPECT_EQ(image.pixels, before);
}

TEST(ParallelAnalysis, SaturationDescriptorDoesNotDependOnTheThreadCount) {
  // Large enough that a band's single-precision saturation sum is no longer an exact integer, so
  // any band layout that followed the thread count would show in the descriptor.
  TestBlob image = castScene(1400, 1000);
  Block one(CalcImageBlobParam(&image.blob, LMV_ANALYSIS_CLIPART, 1, nullptr, nullptr, 1));
  ASSERT_TRUE(IsAnalysisBlock(one.get()));
  EXPECT_GT(one->cartoonDescriptor[1], 0.0);
  const std::vector<uint8_t> reference = bytesOf(one.get());
  for (int threads = 2; threads <= 4; ++threads) {
    Block many(CalcImageBlobParam(&image.blob, LMV_ANALYSIS_CLIPART, 1, nullptr, nullptr, threads));
    ASSERT_TRUE(IsAnalysisBlock(many.get()));
    EXPECT_EQ(many->cartoonDescriptor[1], one->cartoonDescriptor[1]) << threads;
    EXPECT_EQ(bytesOf(many.get()), reference) << threads;
  }
}

TEST(ParallelAnalysis, TintsAndDeepTablesMatchTheShiftedCopy) {
  // The stages read the copy less its static white level; the reference removes it for real.
  TestBlob image = castScene(160, 120);
  Block block(NewImageParam());
  ASSERT_EQ(CalcImageBlobParamOrig8(&image.blob, block.get(), 0, 1, 4), 0);
  const int lo = block->staticWhite;
  ASSERT_GT(lo, 0);

  TestBlob shifted = image;
  shifted.blob.pixels = shifted.pixels.data();
  for (int y = 0; y < shifted.blob.height; ++y) {
    for (int i = 0; i < 3 * shifted.blob.width; ++i) {
      shifted.pixels[size_t(y) * shifted.blob.rowBytes + i] -= uint8_t(lo);
    }
  }
  Block reference(NewImageParam());
  for (int mode = 0; mode < 4; ++mode) {
    float concentration, start;
    float* g = reference->tintGain[mode];
    const uint8_t* px = shifted.pixels.data();
    TintCore8Quad(px + 2, px + 1, px, shifted.blob.height, shifted.blob.width,
                  shifted.blob.rowBytes, 3, mode, 10, 0, &concentration, &start, &g[0], &g[1], &g[2]);
    reference->tintDetected[mode] = g[0] != 1.0f || g[1] != 1.0f || g[2] != 1.0f;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(block->tintGain[mode][k], g[k]) << mode;
    EXPECT_EQ(block->tintDetected[mode], reference->tintDetected[mode]) << mode;
  }
  ASSERT_EQ(DeepCalcImageParam8(&shifted.blob, reference.get(), 1, 6, nullptr, nullptr), 1);
  EXPECT_EQ(memcmp(block->blackLevel, reference->blackLevel, sizeof(block->blackLevel)), 0);
  EXPECT_EQ(memcmp(block->whiteLevel, reference->whiteLevel, sizeof(block->whiteLevel)), 0);
  EXPECT_EQ(memcmp(block->strengthTable, reference->strengthTable, sizeof(block->strengthTable)), 0);
  EXPECT_EQ(memcmp(block->faceStrengthBase, reference->faceStrengthBase,
                   sizeof(block->faceStrengthBase)),
            0);
}

// The tinted histograms one pixel at a time with DeepTintPixel.
void referenceTinted(const TestBlob& image, const int32_t gains[3], std::vector<uint64_t>* C,
                     std::vector<uint64_t>* B) {
  C->assign(256, 0);
  B->assign(256, 0);
  for (int y = 0; y < image.blob.height; ++y) {
    for (int x = 0; x < image.blob.width; ++x) {
      const uint8_t* p = &image.pixels[size_t(y) * image.blob.rowBytes + 3 * x];
      int v[3];
      DeepTintPixel(p[2], p[1], p[0], gains, 256, 255, v);
      ++(*C)[v[0]];
      ++(*C)[v[1]];
      ++(*C)[v[2]];
      ++(*B)[std::max(v[0], std::max(v[1], v[2]))];
    }
  }
}

TEST(ParallelAnalysis, TintedTablesMatchPixelByPixelHistograms) {
  TestBlob image = castScene(97, 61);
  const float gains[4][3] = {{1.0f, 1.4f, 0.6f}, {0.5f, 1.0f, 2.2f}, {1.0f, 1.0f, 1.0f},
                             {1.3f, 0.9f, 1.05f}};
  Block block(NewImageParam());
  for (int m = 0; m < 4; ++m) {
    block->tintDetected[m] = m != 2;
    for (int k = 0; k < 3; ++k) block->tintGain[m][k] = gains[m][k];
  }
  // The analysis curve (type 6) the deep analysis builds.
  std::vector<float> curve(256), curveScratch(256);
  ASSERT_NE(s_vfsp_dual_cor11_univ_1a(curve.data(), curveScratch.data(), 4, 1, 100, 0.0f, 3, 0.6f,
                                      256),
            0);
  const int64_t N = int64_t(image.blob.width) * image.blob.height;
  for (int threads = 1; threads <= 4; ++threads) {
    ASSERT_EQ(DeepCalcImageParam8(&image.blob, block.get(), threads, 6, nullptr, nullptr), 1);
    for (int m = 0; m < 4; ++m) {
      if (!block->tintDetected[m]) continue;
      int32_t perThousand[3];
      DeepTintGainsPerThousand(gains[m], perThousand);
      std::vector<uint64_t> C, B, scratch(512);
      referenceTinted(image, perThousand, &C, &B);
      DeepTableResult expected;
      DeepTablesFromHistograms(C.data(), B.data(), 256, N, curve.data(), true, scratch.data(),
                               &expected);
      const int x = 1 + m;
      EXPECT_EQ(memcmp(block->blackLevel[x], expected.black, sizeof(expected.black)), 0) << m;
      EXPECT_EQ(block->whiteLevel[x], expected.white) << m;
      for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(block->strengthTable[a][x], expected.strength[a]) << m;
        EXPECT_EQ(block->faceStrengthBase[a][x], expected.faceStrength[a]) << m;
      }
    }
  }
}

// Sobel gradients of a plane exactly as the gradient operator is defined: (1, 2, 1) smoothing
// with clamped edges, differences divided by 4 with truncation.
void referenceGradients(const std::vector<uint8_t>& grey, int rows, int columns,
                        std::vector<uint8_t>* magnitude, uint64_t cells[8][5]) {
  magnitude->assign(grey.size(), 0);
  memset(cells, 0, sizeof(uint64_t) * 40);
  auto at = [&](int y, int x) {
    y = std::min(std::max(y, 0), rows - 1);
    x = std::min(std::max(x, 0), columns - 1);
    return int(grey[size_t(y) * columns + x]);
  };
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      auto v = [&](int c) {
        const int cc = std::min(std::max(c, 0), columns - 1);
        return at(y - 1, cc) + 2 * at(y, cc) + at(y + 1, cc);
      };
      auto h = [&](int r) {
        const int rr = std::min(std::max(r, 0), rows - 1);
        return at(rr, x - 1) + 2 * at(rr, x) + at(rr, x + 1);
      };
      const int gx = (v(x + 1) - v(x - 1)) / 4;
      const int gy = (h(y + 1) - h(y - 1)) / 4;
      const int sq = std::min(gx * gx + gy * gy, 9999);
      const int m = int(sqrt(double(sq)));
      (*magnitude)[size_t(y) * columns + x] = uint8_t(m);
      ++cells[CartoonDirectionCode(gx, gy)][(8 * m + 255) / 510 + 1];
    }
  }
}

TEST(ParallelAnalysis, GradientBandsMatchThePixelByPixelOperator) {
  uint32_t seed = 7;
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
  const int sizes[][2] = {{1, 1}, {1, 17}, {17, 1}, {2, 3}, {7, 9}, {9, 7}, {8, 8}, {16, 5},
                          {23, 11}, {40, 13}, {33, 31}, {71, 6}, {64, 4}, {97, 3}, {128, 2}};
  // Plain (vector 0), with the sixteen-pixel vector form (1), and with the 32-pixel one before it
  // (2, where the processor has it).
  for (int vector = 0; vector < 3; ++vector)
  for (const auto& size : sizes) {
    SetCoreVectorPathEnabled(vector != 0);
    SetCoreWideVectorPathEnabled(vector == 2);
    const int columns = size[0], rows = size[1];
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<uint8_t> grey(size_t(rows) * columns);
      for (size_t i = 0; i < grey.size(); ++i) {
        // Noise (every direction, strong edges), sharp steps, and a smooth ramp.
        grey[i] = kind == 0 ? uint8_t(next() >> 24)
                            : kind == 1 ? uint8_t(((i % columns) / 3 + (i / columns) / 2) % 2 ? 255 : 0)
                                        : uint8_t((i % columns) * 3 + (i / columns) * 2);
      }
      std::vector<uint8_t> expected;
      uint64_t cells[8][5];
      referenceGradients(grey, rows, columns, &expected, cells);
      for (int bands = 1; bands <= 4; ++bands) {
        std::vector<uint8_t> magnitude(grey.size(), 0xCD);
        CartoonGradientCounts counts;
        ASSERT_TRUE(CartoonGradientMagnitudes(grey.data(), rows, columns, bands, magnitude.data(),
                                              &counts));
        EXPECT_EQ(magnitude, expected) << columns << "x" << rows << " kind " << kind << " vector " << vector;
        EXPECT_EQ(memcmp(counts.cell, cells, sizeof(cells)), 0) << columns << "x" << rows << " vector " << vector;
      }
    }
  }
  SetCoreVectorPathEnabled(true);
  SetCoreWideVectorPathEnabled(true);
}

TEST(ParallelAnalysis, ColourCellRowMatchesEveryColour) {
  // All 2^24 colours, a row of 256 blues per (red, green), against the one-pixel form: plain
  // (vector 0), with the sixteen-pixel vector form (1) and with the 32-pixel one before it (2,
  // where the processor has it).
  uint8_t r[256], g[256], b[256], largest[256], cell[256], saturation[256];
  int mismatches = 0;
  for (int vector = 0; vector < 3; ++vector) {
  SetCoreVectorPathEnabled(vector != 0);
  SetCoreWideVectorPathEnabled(vector == 2);
  for (int red = 0; red < 256; ++red) {
    for (int green = 0; green < 256; ++green) {
      for (int i = 0; i < 256; ++i) {
        r[i] = uint8_t(red);
        g[i] = uint8_t(green);
        b[i] = uint8_t(i);
      }
      // Lengths that leave tails for the eight-pixel and the one-pixel code as well.
      const int n = (red + green) % 3 == 0 ? 256 : (red + green) % 3 == 1 ? 251 : 245;
      CartoonColourCellRow(r, g, b, n, largest, cell, saturation);
      for (int i = 0; i < n; ++i) {
        int c, s;
        CartoonColourCell(red, green, i, &c, &s);
        if (cell[i] != c || saturation[i] != s || largest[i] != std::max(red, std::max(green, i))) {
          if (++mismatches < 5) ADD_FAILURE() << red << "," << green << "," << i << " vector " << vector;
        }
      }
    }
  }
  }
  SetCoreVectorPathEnabled(true);
  SetCoreWideVectorPathEnabled(true);
  EXPECT_EQ(mismatches, 0);
}

TEST(ParallelAnalysis, ColourCellMatchesItsDefinition) {
  // The one-pixel form (reciprocal in place of the division) against the plain arithmetic.
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; b += 5) {
        const int M = std::max(r, std::max(g, b));
        const int m = b <= std::max(r, g) ? b : std::min(r, g);
        const int d = M - m;
        const int s = M == 0 ? 0 : d * 255 / M;
        const int c = M == 0 ? 0 : 3 * d < M ? 0 : 3 * d > 2 * M ? 2 : 1;
        int h = 0;
        if (s != 0) {
          const int v = M == r ? 129 * (g - b) : M == g ? 129 * (b - r) + 255 : 129 * (r - g) + 513;
          h = v >= d;
        }
        const int expected = 9 * int(lround(4.0 * M / 255.0)) + 3 * c + h + 1;
        int cell, saturation;
        CartoonColourCell(r, g, b, &cell, &saturation);
        ASSERT_EQ(cell, expected) << r << "," << g << "," << b;
        ASSERT_EQ(saturation, s) << r << "," << g << "," << b;
      }
    }
  }
}

TEST(ParallelAnalysis, DescriptorsDoNotDependOnTheBandCount) {
  TestBlob image = castScene(150, 97);
  Block one(NewImageParam());
  ASSERT_TRUE(CalcCartoonDescriptors8(&image.blob, one.get(), 1));
  Block single(NewImageParam());
  calcGradientDescriptors(single.get(), image.pixels.data(), image.blob.height, image.blob.width,
                          image.blob.rowBytes);
  for (int k = 47; k <= 88; ++k) EXPECT_EQ(one->cartoonDescriptor[k], single->cartoonDescriptor[k]) << k;
  for (int threads = 2; threads <= 4; ++threads) {
    Block many(NewImageParam());
    ASSERT_TRUE(CalcCartoonDescriptors8(&image.blob, many.get(), threads));
    EXPECT_EQ(memcmp(one->cartoonDescriptor, many->cartoonDescriptor,
                     sizeof(one->cartoonDescriptor)),
              0)
        << threads;
  }
}

}  // namespace

namespace {

// The ranking's exchanges on the three arrays themselves: equal values keep the order these
// exchanges leave them in, which the verdicts depend on.
void referenceShellSort(float* values, int* rows, int* columns, int count) {
  for (int gap = count / 2; gap > 0; gap /= 2) {
    int limit = count;
    for (;;) {
      int lastExchange = -1;
      for (int i = 0; i < limit - gap; ++i) {
        if (values[i] > values[i + gap]) {
          std::swap(values[i], values[i + gap]);
          std::swap(rows[i], rows[i + gap]);
          std::swap(columns[i], columns[i + gap]);
          lastExchange = i;
        }
      }
      if (lastExchange < 0) break;
      limit = lastExchange + 1;
      if (limit - gap <= 0) break;
    }
  }
}

TEST(ParallelAnalysis, ShellSortKeepsTheOrderOfEqualCells) {
  uint32_t seed = 3;
  // Counts around the sixteen-lane blocks of the wide form and its narrower blocks for gaps
  // below sixteen; values from all equal to hardly any equal, with the wide form on and off.
  for (const bool wide : {true, false}) {
    SetCoreWideVectorPathEnabled(wide);
    for (int count : {1, 2, 7, 17, 33, 100, 1000, kTintCellCount}) {
      for (int distinct : {1, 2, 5, 1000, 1 << 24}) {
        std::vector<float> values(count), expectedValues;
        std::vector<int> rows(count), columns(count), expectedRows, expectedColumns;
        for (int i = 0; i < count; ++i) {
          seed = seed * 1664525u + 1013904223u;
          values[i] = float((seed >> 8) % distinct) * 0.5f - (distinct > 5 ? 100.0f : 0.0f);
          rows[i] = i / kTintCells;
          columns[i] = i % kTintCells;
        }
        // A value that is not a number takes the exchange passes themselves.
        if (distinct == 5 && count > 2) values[count / 2] = NAN;
        expectedValues = values;
        expectedRows = rows;
        expectedColumns = columns;
        referenceShellSort(expectedValues.data(), expectedRows.data(), expectedColumns.data(), count);
        ShellSort(values.data(), rows.data(), columns.data(), count);
        EXPECT_EQ(memcmp(values.data(), expectedValues.data(), sizeof(float) * count), 0)
            << wide << " " << count << " " << distinct;
        EXPECT_EQ(rows, expectedRows) << wide << " " << count << " " << distinct;
        EXPECT_EQ(columns, expectedColumns) << wide << " " << count << " " << distinct;
      }
    }
  }
  SetCoreWideVectorPathEnabled(true);
}

// The ranking of smoothed cells as the detector makes them (clusters of counts spread by the
// tint filter: few equal values, spread over the whole range) is the exchange passes' order.
TEST(ParallelAnalysis, ShellSortOfSmoothedCellsIsTheExchangeOrder) {
  uint32_t seed = 11;
  for (int clusters : {1, 3, 40}) {
    std::vector<float> cells(kTintCellCount, 0.0f);
    for (int k = 0; k < 3000; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const int centre = 20 + int((seed >> 4) % clusters) * 60 / clusters;
      const int r = centre + int((seed >> 8) % 9), c = centre + int((seed >> 16) % 11);
      cells[r * kTintCells + c] += 1.0f;
    }
    s_filt_hist_ha(cells.data(), 1.5f);
    std::vector<float> values(kTintCellCount), expectedValues(kTintCellCount);
    std::vector<int> rows(kTintCellCount), columns(kTintCellCount), expectedRows(kTintCellCount),
        expectedColumns(kTintCellCount);
    for (int i = 0; i < kTintCellCount; ++i) {
      expectedValues[i] = cells[i];
      expectedRows[i] = i / kTintCells;
      expectedColumns[i] = i % kTintCells;
    }
    referenceShellSort(expectedValues.data(), expectedRows.data(), expectedColumns.data(), kTintCellCount);
    s_sort_re2d_ha(cells.data(), values.data(), rows.data(), columns.data());
    EXPECT_EQ(memcmp(values.data(), expectedValues.data(), sizeof(float) * kTintCellCount), 0) << clusters;
    EXPECT_EQ(rows, expectedRows) << clusters;
    EXPECT_EQ(columns, expectedColumns) << clusters;
  }
}

}  // namespace

namespace {

struct VectorPathOn {
  ~VectorPathOn() {
    SetCoreVectorPathEnabled(true);
    SetCoreWideVectorPathEnabled(true);
  }
};

}  // namespace

// The histogram stage with its vector channel splits (sixteen pixels, and 64 where the processor
// has the wide forms) and with the plain one, on widths around the splits' blocks and the
// 256-pixel chunk (a row of one pixel included): the same counts, cells, saturation and grey
// plane, so the same descriptors.
TEST(ParallelAnalysis, HistogramVectorAndPlainFormsAgree) {
  VectorPathOn restore;
  for (const auto& size : {std::pair<int, int>{1, 3}, {15, 2}, {17, 5}, {47, 9}, {63, 3}, {65, 2},
                           {271, 11}, {529, 4}, {767, 3}}) {
    TestBlob image = castScene(size.first, size.second);
    Block blocks[3] = {Block(NewImageParam()), Block(NewImageParam()), Block(NewImageParam())};
    std::vector<uint64_t> counts[3];
    for (int vector = 0; vector < 3; ++vector) {
      SetCoreVectorPathEnabled(vector != 0);
      SetCoreWideVectorPathEnabled(vector == 2);
      ASSERT_TRUE(CalcCartoonDescriptors8(&image.blob, blocks[vector].get(), 1));
      Allocator memory;
      Totals totals;
      ASSERT_TRUE(RunHistogramStage(&image.blob, 1, true, 256, &totals, memory, nullptr));
      counts[vector].assign(totals.allChannel, totals.allChannel + 256);
      counts[vector].insert(counts[vector].end(), totals.brightest, totals.brightest + 256);
      counts[vector].insert(counts[vector].end(), totals.channels, totals.channels + 3 * 256);
      counts[vector].insert(counts[vector].end(), totals.cells, totals.cells + kColourCells);
    }
    for (int vector = 1; vector < 3; ++vector) {
      EXPECT_EQ(counts[0], counts[vector]) << size.first << "x" << size.second << " form " << vector;
      EXPECT_EQ(memcmp(blocks[0]->cartoonDescriptor, blocks[vector]->cartoonDescriptor,
                       sizeof(blocks[0]->cartoonDescriptor)),
                0)
          << size.first << "x" << size.second << " form " << vector;
    }
  }
}

// The bands' saturation sums, added chunk by chunk in integers while they are exact and step by
// step past 2^24: the same single-precision values as one running sum per band in pixel order,
// with bands that cross 2^24 part-way through a row.
TEST(ParallelAnalysis, SaturationSumMatchesTheRunningSum) {
  for (const auto& size : {std::pair<int, int>{1400, 1000}, {333, 7}, {1, 5}}) {
    TestBlob image = castScene(size.first, size.second);
    double expected = 0.0;
    bool crossed = false;
    for (int j = 0; j < kMaxAnalysisBands; ++j) {
      int first, rows;
      AnalysisBandRows(image.blob.height, kMaxAnalysisBands, j, &first, &rows);
      float band = 0.0f;
      for (int y = first; y < first + rows; ++y) {
        const uint8_t* px = image.pixels.data() + size_t(y) * image.blob.rowBytes;
        for (int x = 0; x < image.blob.width; ++x, px += 3) {
          int cell, s;
          CartoonColourCell(px[2], px[1], px[0], &cell, &s);
          band += static_cast<float>(s);
        }
      }
      crossed = crossed || band > 16777216.0f;
      expected += static_cast<double>(band);
    }
    Allocator memory;
    Totals totals;
    ASSERT_TRUE(RunHistogramStage(&image.blob, 1, true, 256, &totals, memory, nullptr));
    EXPECT_EQ(totals.saturation, expected) << size.first << "x" << size.second;
    if (size.first == 1400) {
      EXPECT_TRUE(crossed);
    }
  }
}
