// Face-weighted exposure levels: each face adds (int)(value x area / A), the product taken before
// the division, so a face holding 1/v of the face area with a value of v adds exactly 1.
#include <gtest/gtest.h>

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
