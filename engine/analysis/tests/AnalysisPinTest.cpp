// The analysis of the shared photographs, pinned: the levels, tint, strength and clip-art
// descriptors the measuring stages leave in the block, hashed byte for byte. Faster stages must
// leave exactly these bytes.
#include <gtest/gtest.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "analysis/CoreAnalysis.h"
#include "testsupport/TestPhotos.h"

namespace {

uint64_t fnv(const void* data, size_t size, uint64_t h) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The block's measured sections: everything before the face list, and the clip-art section.
uint64_t analysisHash(const std::string& name, int threads) {
  const lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto(name);
  if (photo.empty()) return 0;
  // Planes apart, so the blob is filled pixel by pixel.
  const size_t n = size_t(photo.width) * photo.height;
  std::vector<uint8_t> planes(3 * n);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) planes[c * n + i] = photo.pixels[3 * i + c];
  LumivoImageTransfer view{};
  view.bitDepth = 0;
  view.width = photo.width;
  view.height = photo.height;
  view.rowStride = photo.width;
  view.pixelStep = 1;
  view.red = planes.data();
  view.green = planes.data() + n;
  view.blue = planes.data() + 2 * n;
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
  LVIMAGEPARAM* block = NewImageParam();
  const int result = CalcImageBlobParamOrig8(blob, block, 0x80, 1, threads);
  uint64_t h = fnv(&result, sizeof(result), 1469598103934665603ull);
  h = fnv(block, offsetof(LVIMAGEPARAM, faceList), h);
  h = fnv(block->cartoonDescriptor, sizeof(block->cartoonDescriptor), h);
  h = fnv(&block->cartoonScore, sizeof(block->cartoonScore), h);
  h = fnv(&block->cartoonFlag, 2, h);
  FreeImageParam(block);
  FreeImageBlob(blob);
  return h;
}

TEST(AnalysisPin, PhotographsKeepTheirAnalysis) {
  struct Case {
    const char* name;
    uint64_t hash;
  } cases[] = {{"astronaut.jpg", 5868195135263955524ull},
                 {"coffee.jpg", 8510498045721725247ull},
                 {"chelsea.jpg", 7021000758207757851ull},
                 {"motorcycle.jpg", 9716831114867775580ull}};
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      EXPECT_EQ(analysisHash(c.name, threads), c.hash) << c.name << " threads " << threads;
    }
  }
}

}  // namespace
