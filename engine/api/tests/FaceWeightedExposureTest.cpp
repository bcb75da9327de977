// Face-weighted exposure levels: each face adds (int)(value x area / A), the product taken before
// the division, so a face holding 1/v of the face area with a value of v adds exactly 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "api/FaceExposure.h"

namespace {

TEST(ApiFaceAwareExposure, FaceLevelsWeighValueTimesAreaOverTotal) {
  // Grey level 16 measures 503 conservatively: a face of 64 pixels beside one of 502 x 64 holds
  // exactly 1/503 of the face area, where 503 x (1/503) falls just short of 1 in double precision.
  const int W = 400, H = 300;
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 3, 16);
  LumivoImageTransfer image{};
  image.width = W;
  image.height = H;
  image.rowStride = W * 3;
  image.pixelStep = 3;
  image.blue = px.data();
  image.green = px.data() + 1;
  image.red = px.data() + 2;
  LMVFaceRect faces[2] = {};
  faces[0].x = 10;
  faces[0].y = 10;
  faces[0].width = 8;
  faces[0].height = 8;
  faces[0].next = &faces[1];
  faces[1].x = 40;
  faces[1].y = 40;
  faces[1].width = 251;
  faces[1].height = 128;
  std::unique_ptr<LVIMAGEPARAM> block(new LVIMAGEPARAM());
  ASSERT_EQ(FaceAwareExposure(&image, block.get(), 0, 0, nullptr, faces), 0);
  ASSERT_EQ(block->faceCount, 2);
  const LMVFaceRect* measured[2] = {block->faceList, block->faceList ? block->faceList->next : nullptr};
  ASSERT_NE(measured[1], nullptr);
  const double A = 8.0 * 8 + 251.0 * 128;
  bool onABoundary = false;
  for (int k = 0; k < 3; ++k) {
    int32_t expected = 0, shareFirst = 0;
    for (const LMVFaceRect* f : measured) {
      const int32_t value = k == 0 ? f->faeConservative : k == 1 ? f->faeModerate : f->faeAggressive;
      const double area = static_cast<double>(f->width) * f->height;
      expected += static_cast<int32_t>(value * area / A);
      shareFirst += static_cast<int32_t>(value * (area / A));
    }
    EXPECT_EQ(block->faceLevels[k], expected) << "level " << k;
    onABoundary |= shareFirst != expected;
  }
  EXPECT_EQ(measured[0]->faeConservative, 503) << "the fixture's measured value moved; pick the level anew";
  EXPECT_TRUE(onABoundary) << "the fixture no longer tells the two orders apart";
  FreeFaceInfoList(block->faceList);
}

}  // namespace

namespace {

// The exposure of a photograph above the working limit is measured on every f-th pixel of every
// f-th row: read through the image's own steps (four-byte red-first pixels, padded rows here), the
// faces must measure what they measure on the packed reduced copy.
TEST(ApiFaceAwareExposure, LargeImageMeasuresAsItsReducedCopy) {
  struct Case {
    int width, height, quick;
  } cases[] = {{2600, 1701, 0}, {1333, 2731, 0}, {1001, 703, 1}, {2047, 1500, 0}};
  for (const Case& c : cases) {
    const int step = 4, stride = c.width * step + 12;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * c.height);
    uint32_t seed = 12345u + static_cast<uint32_t>(c.width);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width * step; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // A gradient under noise, so that faces in different places measure differently.
        const int level = (x / step + y) * 200 / (c.width + c.height) + static_cast<int>(seed >> 27);
        px[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(std::min(level, 255));
      }
    LumivoImageTransfer image{};
    image.width = c.width;
    image.height = c.height;
    image.rowStride = stride;
    image.pixelStep = step;
    image.red = px.data();
    image.green = px.data() + 1;
    image.blue = px.data() + 2;
    const int limit = c.quick ? 640 : 2048, target = c.quick ? 320 : 1024;
    LumivoImageTransfer packed{};
    ASSERT_EQ(std::max(c.width, c.height) > limit ? DownSampleLMVImageTransfer(&image, &packed, target)
                                                   : DupLMVImageTransfer(&image, &packed),
              1);
    // Faces in the reduced image's pixels, one of them cut by its edge.
    LMVFaceRect faces[3] = {};
    const int fx[3] = {packed.width / 5, packed.width / 2, packed.width - 30};
    const int fy[3] = {packed.height / 4, packed.height / 3, packed.height - 40};
    for (int k = 0; k < 3; ++k) {
      faces[k].x = fx[k];
      faces[k].y = fy[k];
      faces[k].width = 90 + 20 * k;
      faces[k].height = 110 + 10 * k;
      faces[k].next = k < 2 ? &faces[k + 1] : nullptr;
    }
    std::unique_ptr<LVIMAGEPARAM> block(new LVIMAGEPARAM());
    ASSERT_EQ(FaceAwareExposure(&image, block.get(), c.quick, 0, nullptr, faces), 0);
    ASSERT_EQ(block->faceCount, 3);
    int64_t largestArea = -1;
    float largestWeight = 0.0f;
    int k = 0;
    for (const LMVFaceRect* f = block->faceList; f; f = f->next, ++k) {
      const int64_t area = static_cast<int64_t>(f->width) * f->height;
      const bool largest = area > largestArea;
      if (largest) largestArea = area;
      int32_t values[3], flag = 0;
      float weight = 0.0f;
      CalcLocalExposure(&packed, f->x, f->y, f->width, f->height, 0.2f, largest, values, &flag, &weight);
      if (largest) largestWeight = weight;
      EXPECT_EQ(f->faeConservative, values[0]) << c.width << "x" << c.height << " face " << k;
      EXPECT_EQ(f->faeModerate, values[1]) << c.width << "x" << c.height << " face " << k;
      EXPECT_EQ(f->faeAggressive, values[2]) << c.width << "x" << c.height << " face " << k;
    }
    EXPECT_EQ(block->faceExposure, largestWeight) << c.width << "x" << c.height;
    EXPECT_GT(block->faceList->faeAggressive, 0) << "the fixture measures nothing";
    FreeFaceInfoList(block->faceList);
    FreeLMVImageTransfer(&packed);
  }
}

}  // namespace
