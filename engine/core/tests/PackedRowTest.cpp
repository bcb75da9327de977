#include "core/PackedRow.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/ImageRecords.h"
#include "range/VectorPath.h"

namespace {

// The packed row by its definition: blue, green, red of each pixel.
std::vector<uint8_t> Reference(const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t step, int32_t w) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * 3);
  for (int32_t x = 0; x < w; ++x) {
    out[3 * x] = b[x * step];
    out[3 * x + 1] = g[x * step];
    out[3 * x + 2] = r[x * step];
  }
  return out;
}

struct WidePathOff {
  WidePathOff() { SetCoreWideVectorPathEnabled(false); }
  ~WidePathOff() { SetCoreWideVectorPathEnabled(true); }
};

}  // namespace

// Red-first rows of every width up to 200 and a few long odd ones, steps 3 to 13 (whole views and
// views of every few pixels), random bytes:
// the packed row is the definition's on the wide path and without it, and nothing past the row's
// output is written.
TEST(PackedRow, RedFirstRowsGiveTheDefinitionsBytesOnEveryPath) {
  std::mt19937 rng(5);
  std::vector<int32_t> widths;
  for (int32_t w = 0; w <= 200; ++w) widths.push_back(w);
  for (int32_t w : {1021, 4097, 6000}) widths.push_back(w);
  for (size_t step = 3; step <= 13; ++step) {
    for (int32_t w : widths) {
      // The row alone in its buffer, so a read past its last level would leave it.
      std::vector<uint8_t> row(static_cast<size_t>(w) * step);
      for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
      const uint8_t* r = row.data();
      const std::vector<uint8_t> want = Reference(r, r + 1, r + 2, step, w);
      for (bool wide : {true, false}) {
        SetCoreWideVectorPathEnabled(wide);
        const size_t n = static_cast<size_t>(w) * 3;
        std::vector<uint8_t> out(n + 64, 0xA5);
        PackRowBlueFirst(r, r + 1, r + 2, step, w, out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), want) << "step " << step << " width " << w;
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + n, out.end()), std::vector<uint8_t>(64, 0xA5))
            << "step " << step << " width " << w;
        // Every step the wide form takes runs it on a long row.
        if (wide && w == 6000 && step <= 12 && CoreWideVectorPathAvailable())
          EXPECT_GT(PackRedFirstRowWide(r, step, w, out.data()), 0) << "step " << step;
      }
      SetCoreWideVectorPathEnabled(true);
    }
  }
  if (!CoreWideVectorPathAvailable()) GTEST_SKIP() << "no AVX-512 on this processor: only the plain form ran";
}

// A red-first view of odd size (whole, and of every third pixel) copied into a blob: the same blob with and without the wide path.
TEST(PackedRow, BlobOfARedFirstViewIsTheSameOnEveryPath) {
  for (int step : {3, 4, 9}) {
    const int w = 1003, h = 7;
    std::vector<uint8_t> px(static_cast<size_t>(w) * step * h);
    std::mt19937 rng(step);
    for (uint8_t& v : px) v = static_cast<uint8_t>(rng());
    LumivoImageTransfer t{};
    t.bitDepth = 0;
    t.width = w;
    t.height = h;
    t.pixelStep = step;
    t.rowStride = w * step;
    t.red = px.data();
    t.green = px.data() + 1;
    t.blue = px.data() + 2;
    LUMIVOIMAGEBLOB* wide = AllocImageBlob(&t);
    LUMIVOIMAGEBLOB* plain = nullptr;
    {
      const WidePathOff off;
      plain = AllocImageBlob(&t);
    }
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(wide->rowBytes, plain->rowBytes);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = px.data() + static_cast<size_t>(y) * t.rowStride;
      const std::vector<uint8_t> want = Reference(row, row + 1, row + 2, step, w);
      EXPECT_EQ(std::vector<uint8_t>(wide->pixels + y * wide->rowBytes, wide->pixels + y * wide->rowBytes + 3 * w), want)
          << "step " << step << " row " << y;
      EXPECT_EQ(std::vector<uint8_t>(plain->pixels + y * plain->rowBytes, plain->pixels + y * plain->rowBytes + 3 * w),
                want)
          << "step " << step << " row " << y;
    }
    FreeImageBlob(wide);
    FreeImageBlob(plain);
  }
}
