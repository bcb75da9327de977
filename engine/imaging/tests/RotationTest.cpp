/*
 * Checks quarter turns, rotation by a free angle and the shear rotation against pixels whose
 * positions can be worked out by hand. Each source owns its bytes and exposes them through a view,
 * while each result arrives in newly allocated memory that the test releases with std::free before
 * reusing the descriptor. Quarter turns are compared pixel by pixel first and then serve as the
 * reference for equivalent angles. Sheared results are checked for size, kept pixels and
 * background colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/Rotation.h"

namespace {

struct Image {
  std::vector<uint8_t> px;
  // Points into px, so px must not be resized, nor the Image copied, while the view is in use.
  LMVIMAGE view;
  Image(int w, int h, LMVPIXELFORMAT f = LMV_PIXEL_RGB24) {
    int b = f == LMV_PIXEL_RGBA32 ? 4 : 3;
    px.resize(static_cast<size_t>(w) * h * b);
    // 37 is odd, so byte values repeat only after 256 bytes and neighbouring pixels differ: the
    // first is 11, 48, 85 and the second 122, 159, 196.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
    view = {w, h, w * b, f, px.data()};
  }
  // Dividing the stride by the width gives the bytes per pixel only because these rows carry no
  // padding.
  const uint8_t* at(int x, int y) const { return px.data() + y * view.stride + x * (view.stride / view.width); }
};

const uint8_t* pixel(const LMVIMAGE& im, int x, int y) {
  // Taken from the format rather than the stride, so a result with padded rows would still be
  // addressed correctly.
  int b = im.format == LMV_PIXEL_RGBA32 ? 4 : 3;
  return im.data + y * im.stride + x * b;
}

bool samePixel(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

TEST(Rotation, QuarterTurnsOfATwoPixelRow) {
  Image src(2, 1);  // A, B
  LMVIMAGE d{};
  d.format = LMV_PIXEL_BGR24;
  ASSERT_TRUE(Rotate90(&src.view, &d));
  EXPECT_EQ(d.width, 1);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.format, LMV_PIXEL_BGR24);  // left as the caller set it
  EXPECT_TRUE(samePixel(pixel(d, 0, 0), src.at(1, 0)));  // B above A
  EXPECT_TRUE(samePixel(pixel(d, 0, 1), src.at(0, 0)));
  std::free(d.data);
  ASSERT_TRUE(Rotate270(&src.view, &d));
  EXPECT_TRUE(samePixel(pixel(d, 0, 0), src.at(0, 0)));  // A above B
  std::free(d.data);
  ASSERT_TRUE(Rotate180(&src.view, &d));
  EXPECT_TRUE(samePixel(pixel(d, 0, 0), src.at(1, 0)));
  std::free(d.data);
}

TEST(Rotation, RotateMatchesQuarterTurnsForEquivalentAngles) {
  Image src(70, 90);  // more than one 64 x 64 tile
  LMVIMAGE q{};
  ASSERT_TRUE(Rotate90(&src.view, &q));
  // 450 and -270 differ from 90 by one whole turn, so all three must give identical bytes.
  for (double angle : {90.0, 450.0, -270.0}) {
    LMVIMAGE r{};
    ASSERT_TRUE(Rotate(&src.view, &r, angle, nullptr));
    ASSERT_EQ(r.width, q.width);
    ASSERT_EQ(r.height, q.height);
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.stride * r.height),
              std::vector<uint8_t>(q.data, q.data + q.stride * q.height));
    std::free(r.data);
  }
  // The turn is counter-clockwise: result (0, 0) is source (69, 0), the top right corner of the
  // 70-pixel-wide image.
  for (int y = 0; y < q.height; ++y)
    for (int x = 0; x < q.width; ++x) ASSERT_TRUE(samePixel(pixel(q, x, y), src.at(69 - y, x)));
  std::free(q.data);
}

TEST(Rotation, WholeTurnsReturnANewImage) {
  Image src(5, 4);
  for (double angle : {0.0, 360.0, -720.0}) {
    LMVIMAGE r{};
    ASSERT_TRUE(Rotate(&src.view, &r, angle, nullptr));
    ASSERT_NE(r.data, src.px.data());  // the caller frees it: never the source's own pixels
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, 4);
    EXPECT_EQ(r.format, src.view.format);
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.stride * r.height), src.px);
    std::free(r.data);
  }
}

TEST(Rotation, ShearByZeroAddsOneBackgroundColumnAndRow) {
  Image src(6, 5);
  LMVIMAGE r{};
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_TRUE(Rotate45(&src.view, &r, 0.0, white));
  EXPECT_EQ(r.width, 7);
  EXPECT_EQ(r.height, 6);
  EXPECT_EQ(r.stride, 21);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_TRUE(samePixel(pixel(r, x, y), src.at(x, y)));
  for (int y = 0; y < 6; ++y) EXPECT_TRUE(samePixel(pixel(r, 6, y), white));
  for (int x = 0; x < 7; ++x) EXPECT_TRUE(samePixel(pixel(r, x, 5), white));
  std::free(r.data);
}

TEST(Rotation, ShearSizesAndBackground) {
  Image src(100, 50);
  LMVIMAGE r{};
  ASSERT_TRUE(Rotate45(&src.view, &r, 10.0, nullptr));
  // The turned rectangle itself spans about 107.2 by 66.6, so the width is rounded up and the
  // height gets one row beyond that.
  EXPECT_EQ(r.width, 108);
  EXPECT_EQ(r.height, 68);
  const uint8_t zero[3] = {0, 0, 0};
  // A null background colour leaves the uncovered corners at zero.
  EXPECT_TRUE(samePixel(pixel(r, 0, 0), zero));
  EXPECT_TRUE(samePixel(pixel(r, 107, 67), zero));
  std::free(r.data);
  // A flat image turned by 30 degrees keeps its value inside and fades to white at the corners.
  Image flat(40, 40);
  for (auto& v : flat.px) v = 100;
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_TRUE(Rotate(&flat.view, &r, 30.0, white));
  EXPECT_EQ(pixel(r, r.width / 2, r.height / 2)[0], 100);
  EXPECT_EQ(pixel(r, 0, 0)[0], 255);
  std::free(r.data);
  EXPECT_FALSE(Rotate(nullptr, &r, 10.0, nullptr));
}

}  // namespace
