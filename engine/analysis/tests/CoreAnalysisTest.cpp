/*
 * Runs the whole-image analysis on small synthetic pictures and checks what comes back: a
 * parameter block, a result code carried in the pointer, or null after a cancel. TestBlob paints
 * its rows from a colour function, with scene and drawing supplying photo-like and clip-art-like
 * input, and Result frees a block only when one was really returned. Several tests snapshot the
 * pixels first, because the analysis alters them while it runs and must put them back. The
 * remaining tests call single stages directly on a block they allocate themselves.
 */
#include "analysis/CoreAnalysis.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "analysis/CartoonDetector.h"

namespace {

// An 8-bit blob over our own rows (B, G, R, rows padded to 4 bytes).
struct TestBlob {
  std::vector<uint8_t> pixels;
  // Points into the pixels vector. Copying the struct copies this pointer too, so a copy must be
  // pointed at its own vector before use.
  LUMIVOIMAGEBLOB blob{};
  TestBlob(int w, int h, std::function<void(int, int, int*, int*, int*)> colour) {
    blob.bitDepth = 0;
    blob.width = w;
    blob.height = h;
    // Rounds the row up to whole 32-bit words: 201 pixels need 603 bytes and get 604.
    blob.rowBytes = ((w * 24 + 31) / 32) * 4;
    pixels.assign(size_t(blob.rowBytes) * h, 0xEE);  // padding must be ignored
    blob.pixels = pixels.data();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int r, g, b;
        colour(x, y, &r, &g, &b);
        uint8_t* p = &pixels[size_t(y) * blob.rowBytes + 3 * x];
        p[0] = uint8_t(b);
        p[1] = uint8_t(g);
        p[2] = uint8_t(r);
      }
    }
  }
};

// A textured natural-looking image with a warm cast.
TestBlob scene(int w, int h) {
  return TestBlob(w, h, [](int x, int y, int* r, int* g, int* b) {
    const double base = 70 + 90 * (0.5 + 0.5 * sin(x * 0.045) * cos(y * 0.06));
    // base lies in 70..160 and tex within 19 of zero, so the sum stays in 51..179. Red then peaks
    // near 206 and blue bottoms out near 35, which means the clamps below never flatten the
    // picture.
    const double tex = 12 * sin(x * 0.9 + y * 0.3) + 7 * cos(x * 0.31 - y * 1.1);
    *r = int(std::min(255.0, (base + tex) * 1.1 + 10));
    *g = int(std::min(255.0, base + tex * 0.8));
    *b = int(std::max(0.0, (base + tex) * 0.8 - 5));
  });
}

// Flat-colour drawing: background, rectangles, discs and a few bars like lettering.
TestBlob drawing(int w, int h, int variant) {
  return TestBlob(w, h, [=](int x, int y, int* r, int* g, int* b) {
    *r = 255, *g = 255, *b = 255;
    if (x > w / 8 && x < w / 2 && y > h / 6 && y < h / 2) *r = 220, *g = 30, *b = 30;
    // Each variant step lowers the disc by three rows and, below, raises its green by 20, so the
    // drawings differ without changing character. Shapes are painted in order, and a later one
    // covers an earlier one.
    const int dx = x - (2 * w) / 3, dy = y - h / 2 - variant * 3;
    if (dx * dx + dy * dy < (h / 4) * (h / 4)) *r = 20, *g = 60 + variant * 20, *b = 200;
    // Columns come in groups of six with every third group left out, giving black bars 12 pixels
    // wide with gaps of 6, seven rows high.
    if (y > (3 * h) / 4 && y < (3 * h) / 4 + 8 && (x / 6) % 3 != 0 && x < w - 10) *r = 0, *g = 0, *b = 0;
    if (x > w / 10 && x < w / 10 + 30 && y > (2 * h) / 3 && y < h - 5) *r = 250, *g = 200, *b = 0;
  });
}

struct Result {
  LVIMAGEPARAM* block = nullptr;
  ~Result() {
    // The pointer may hold a result code instead of an address, so it must be tested before it is
    // freed.
    if (IsAnalysisBlock(block)) FreeImageParam(block);
  }
};

// A uniform grey is refused whatever the options say, while pure red is refused only when bit 0x1
// asks for it. Bit 0x2 asks for the clip-art refusal, and 0x80 computes the descriptors without
// refusing. The scene, run with both refusal bits set, must still give a block.
TEST(CoreAnalysis, FlatAndClipArtRefusals) {
  struct Case {
    const char* what;
    TestBlob image;
    int options;
    int expected;  // result code, or 0 for a block
  };
  auto solid = [](int r0, int g0, int b0) {
    // Captures by value because the returned lambda outlives the parameters of the outer one.
    return [=](int, int, int* r, int* g, int* b) { *r = r0, *g = g0, *b = b0; };
  };
  const Case cases[] = {
      {"uniform grey", TestBlob(40, 30, solid(128, 128, 128)), 0, LMV_ANALYSIS_FLAT},
      {"uniform grey, clip-art descriptors", TestBlob(40, 30, solid(128, 128, 128)), 0x80,
       LMV_ANALYSIS_FLAT},
      {"pure red, flat refusal", TestBlob(40, 30, solid(255, 0, 0)), 0x1, LMV_ANALYSIS_FLAT},
      {"pure red, no refusal", TestBlob(40, 30, solid(255, 0, 0)), 0, 0},
      {"drawing, clip art refused", drawing(240, 180, 0), 0x2, LMV_ANALYSIS_CLIPART_REFUSED},
      {"drawing, also flat", drawing(240, 180, 1), 0x3, LMV_ANALYSIS_CLIPART_REFUSED},
      {"drawing, descriptors only", drawing(240, 180, 2), 0x80, 0},
      {"scene, all refusals asked", scene(200, 150), 0x3, 0},
  };
  for (const Case& c : cases) {
    TestBlob image = c.image;
    // The copied blob still points at the table entry's pixels. Without this line the call would
    // work on those, and the comparison after it would look at a buffer nobody touched.
    image.blob.pixels = image.pixels.data();
    const std::vector<uint8_t> before = image.pixels;
    Result r;
    r.block = CalcImageBlobParam(&image.blob, c.options, 1, nullptr, nullptr, 2);
    if (c.expected == 0) {
      ASSERT_TRUE(IsAnalysisBlock(r.block)) << c.what << " gave " << AnalysisResultCode(r.block);
    } else {
      EXPECT_EQ(AnalysisResultCode(r.block), c.expected) << c.what;
    }
    EXPECT_EQ(image.pixels, before) << c.what;
  }
}

TEST(CoreAnalysis, PureRedIsFewLevelledButNotFlat) {
  // Levels 0 and 255 occur, so the lo = hi test passes; the brightest channel has one level.
  TestBlob image(40, 30, [](int, int, int* r, int* g, int* b) { *r = 255, *g = 0, *b = 0; });
  Result r;
  r.block = CalcImageBlobParam(&image.blob, 0, 1, nullptr, nullptr, 1);
  ASSERT_TRUE(IsAnalysisBlock(r.block));
  // The same picture is refused under option 0x1 in the table test; with options 0 the finding is
  // only recorded in the block.
  EXPECT_EQ(r.block->fewLevels, 1);
  EXPECT_EQ(r.block->staticWhite, 0);
}

TEST(CoreAnalysis, CompleteBlockOfAScene) {
  TestBlob image = scene(201, 151);
  // At 201 pixels a row has one padding byte, so this snapshot also catches a write into the
  // padding.
  const std::vector<uint8_t> before = image.pixels;
  Result r;
  r.block = CalcImageBlobParam(&image.blob, 0x80, 1, nullptr, nullptr, 4);
  ASSERT_TRUE(IsAnalysisBlock(r.block));
  LVIMAGEPARAM* b = r.block;
  EXPECT_EQ(image.pixels, before);  // shifted during the call, restored before the return
  EXPECT_EQ(b->analysedWidth, 201);
  EXPECT_EQ(b->analysedHeight, 151);
  // 201 rounded up to a multiple of four; the blob's own rows are 604 bytes long.
  EXPECT_EQ(b->analysedStride, 204);
  EXPECT_EQ(GetParamWidth(b), 201);
  EXPECT_EQ(b->fewLevels, 0);
  EXPECT_EQ(b->autoSharpness, -1.0f);
  EXPECT_EQ(b->faceList, nullptr);
  // The calibration pass cached the local-contrast statistics.
  EXPECT_NE(b->contrastReady, 0);
  EXPECT_NE(b->contrastPlane, nullptr);
  EXPECT_LE(b->contrastLow, b->contrastHigh);
  // The warm cast is seen by the default mode and removed by less red / more blue.
  EXPECT_EQ(b->tintDetected[TINTCORRECT_DEFAULT], 1);
  // Gains are stored in R, G, B order, so index 2 is blue, the channel the scene weakens.
  EXPECT_GT(b->tintGain[TINTCORRECT_DEFAULT][2], 1.0f);
  // Tables: black levels rise with the percent point, white above black, strengths positive.
  for (int x = 0; x < 5; ++x) {
    for (int j = 1; j < 201; ++j) ASSERT_LE(b->blackLevel[x][j - 1], b->blackLevel[x][j]);
    EXPECT_GT(b->whiteLevel[x], b->blackLevel[x][200]);
  }
  EXPECT_GE(b->strengthTable[2][0], b->strengthTable[0][0]);
  // Descriptors: the colour cells are shares of the pixels.
  double cells = 0.0;
  // Entries 2 to 46 are 45 shares of one whole, so they add up to 1 whatever the picture shows.
  for (int k = 2; k <= 46; ++k) cells += b->cartoonDescriptor[k];
  EXPECT_NEAR(cells, 1.0, 1e-9);
  EXPECT_EQ(b->cartoonDescriptor[2], 0.0);
  EXPECT_EQ(b->cartoonFlag, 0);
  EXPECT_LT(b->cartoonScore, b->cartoonThreshold);
}

// The last case spells a cell number out as 9 * 4 + 3 * 2 + 1 + 1 = 44. On the same pattern 28 is
// 9 * 3 + 1 and white's 37 is 9 * 4 + 1. Black gets 1, so numbering starts at one, not zero.
TEST(CoreAnalysis, ColourCellOfTheOddLowValue) {
  int cell, s;
  CartoonColourCell(200, 100, 150, &cell, &s);
  EXPECT_EQ(s, 63);
  EXPECT_EQ(cell, 28);
  CartoonColourCell(0, 0, 0, &cell, &s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(cell, 1);
  CartoonColourCell(255, 255, 255, &cell, &s);
  EXPECT_EQ(cell, 37);
  CartoonColourCell(0, 0, 255, &cell, &s);  // saturated blue: class 2, v = 513 >= d
  EXPECT_EQ(cell, 9 * 4 + 3 * 2 + 1 + 1);
}

TEST(CoreAnalysis, BrightImageHasNoFiveLevelBins) {
  // Red runs from 250 to 255 and is the brightest channel everywhere, since green stops at 129 and
  // blue at 79.
  TestBlob image(30, 20, [](int x, int y, int* r, int* g, int* b) {
    *r = 250 + (x + y) % 6;
    *g = 100 + x;
    *b = 60 + y;
  });
  LVIMAGEPARAM* block = NewImageParam();
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(CalcCartoonDescriptors8(&image.blob, block, 3));
  EXPECT_EQ(block->cartoonDescriptor[89], 0.0);
  EXPECT_EQ(block->cartoonDescriptor[0], 1.0);
  FreeImageParam(block);
}

TEST(CoreAnalysis, WithoutTintDetectionEveryColumnIsTheUntintedOne) {
  TestBlob image = scene(120, 90);
  Result r;
  // The third argument switches tint detection off. Every gain must then be exactly 1, and all
  // five tint columns must repeat column 0.
  r.block = CalcImageBlobParam(&image.blob, 0, 0, nullptr, nullptr, 1);
  ASSERT_TRUE(IsAnalysisBlock(r.block));
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(r.block->tintDetected[t], 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.block->tintGain[t][k], 1.0f);
  }
  for (int x = 1; x < 5; ++x) {
    EXPECT_EQ(memcmp(r.block->blackLevel[x], r.block->blackLevel[0], sizeof(r.block->blackLevel[0])), 0);
    EXPECT_EQ(r.block->whiteLevel[x], r.block->whiteLevel[0]);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(r.block->strengthTable[a][x], r.block->strengthTable[a][0]);
  }
}

TEST(CoreAnalysis, FewerRowsThanBandsMatchesOneBand) {
  TestBlob image = scene(160, 3);
  LVIMAGEPARAM* one = NewImageParam();
  LVIMAGEPARAM* four = NewImageParam();
  // Success is 0 here, unlike the 16-bit stage tested below, which returns 1 for a usable image
  // and 0 for a flat one.
  ASSERT_EQ(CalcImageBlobParamOrig8(&image.blob, one, 0x80, 1, 1), 0);
  ASSERT_EQ(CalcImageBlobParamOrig8(&image.blob, four, 0x80, 1, 4), 0);
  // Everything up to the clip-art section is identical.
  EXPECT_EQ(memcmp(one, four, offsetof(LVIMAGEPARAM, faceLevels)), 0);
  // Compared bit for bit, so even a last-digit difference from adding the bands up differently
  // would fail.
  EXPECT_EQ(memcmp(one->cartoonDescriptor, four->cartoonDescriptor, sizeof(one->cartoonDescriptor)), 0);
  FreeImageParam(one);
  FreeImageParam(four);
}

// Counts its calls through the user pointer and asks to stop by returning nonzero.
int cancelFirst(int32_t, int32_t, void* calls) {
  ++*static_cast<int*>(calls);
  return 1;
}

TEST(CoreAnalysis, CancelledCalibrationGivesNull) {
  TestBlob image = scene(64, 48);
  const std::vector<uint8_t> before = image.pixels;
  int calls = 0;
  LVIMAGEPARAM* r = CalcImageBlobParam(&image.blob, 0, 1, cancelFirst, &calls, 2);
  EXPECT_EQ(r, nullptr);
  // One call only: after the first request to stop, the callback must not be asked again. The
  // pixels must be restored on this path as well.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(image.pixels, before);
}

TEST(CoreAnalysis, OtherThanEightBitCopiesAreFailuresNotEmptyBlocks) {
  std::vector<uint16_t> px(16 * 8 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 997) % 65280);
  // The fields are pixels, depth, height, width, row bytes, so this is 16 wide and 8 high with
  // 96-byte rows.
  LUMIVOIMAGEBLOB wide{reinterpret_cast<uint8_t*>(px.data()), 1, 8, 16, 16 * 6};
  EXPECT_EQ(AnalysisResultCode(CalcImageBlobParam(&wide, 0, 1, nullptr, nullptr, 1)),
            LMV_ANALYSIS_FAILED);
  LUMIVOIMAGEBLOB none{nullptr, 2, 8, 16, 0};
  EXPECT_EQ(AnalysisResultCode(CalcImageBlobParam(&none, 0, 1, nullptr, nullptr, 1)),
            LMV_ANALYSIS_FAILED);
  EXPECT_EQ(AnalysisResultCode(CalcImageBlobParam(nullptr, 0, 1, nullptr, nullptr, 1)),
            LMV_ANALYSIS_FAILED);

  // The 16-bit stages themselves work on a block the caller made, and restore the copy.
  const std::vector<uint16_t> before = px;
  LVIMAGEPARAM* block = NewImageParam();
  EXPECT_EQ(CalcImageBlobParamOrig16(&wide, block, 2), 1);
  EXPECT_EQ(px, before);
  EXPECT_EQ(block->analysedWidth, 16);
  EXPECT_EQ(block->analysedStride, 0);  // left unchanged in 16-bit
  EXPECT_GT(block->whiteLevel[0], 255);  // 16-bit levels
  std::vector<uint16_t> flat(16 * 8 * 3, 30000);
  LUMIVOIMAGEBLOB flatBlob{reinterpret_cast<uint8_t*>(flat.data()), 1, 8, 16, 16 * 6};
  EXPECT_EQ(CalcImageBlobParamOrig16(&flatBlob, block, 1), 0);
  FreeImageParam(block);
}

TEST(CoreAnalysis, InitialisersAndClock) {
  LVIMAGEPARAM* block = NewImageParam();
  // Values are made wrong first, so an initialiser that did nothing would be noticed.
  block->cartoonDescriptor[5] = 3.0;
  block->aiGamma = 7.0;
  block->aiDensity = 2.0;
  initCartoonDetector(block);
  initAicolorDetection(block);
  EXPECT_EQ(block->cartoonDescriptor[5], 0.0);
  EXPECT_EQ(block->aiGamma, 1.0);
  EXPECT_EQ(block->aiDensity, 0.0);
  FreeImageParam(block);
  const int64_t a = tick();
  // The bound fits a clock counting milliseconds since 1970 and rules out one counting seconds.
  EXPECT_GT(a, 1600000000000LL);
  EXPECT_GE(tick(), a);
}

}  // namespace
