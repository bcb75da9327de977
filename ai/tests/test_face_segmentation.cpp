// Face detector decoding (anchors, threshold, boxes, key points, suppression) and skin classes.
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>

namespace {

// Feeds raw detector and segmentation outputs straight to the decoding code, with no model loaded.
// Detector holds 896 scores and 896 x 16 regressors, face() makes one anchor confident, and run()
// decodes into out: a count, then 17 ints per face with the confidence, the box and six key
// points. Everything starts at -10, far under the threshold, and out at -7, so untouched output is
// recognisable.
struct Detector {
  LMVAIEngine engine;
  std::vector<float> scores = std::vector<float>(896, -10.0f);
  std::vector<float> regressors = std::vector<float>(896 * 16, 0.0f);
  std::vector<int> out = std::vector<int>(1 + 17 * 896, -7);

  explicit Detector(int side = 128)
  {
    // Kind and input shape are normally settled by a load; the decoder needs the side length to
    // place its anchors.
    engine.setModelKind(LMVAI_Face);
    engine.setInputShape({1, side, side, 3});
  }
  void face(int anchor, float score, float dx, float dy, float w, float h)
  {
    scores[anchor] = score;
    float* g = regressors.data() + anchor * 16;
    g[0] = dx;
    g[1] = dy;
    g[2] = w;
    g[3] = h;
    // Each key point gets its own offset (k, -k), so a swapped pair or axis would show.
    for (int k = 0; k < 6; ++k) {
      g[4 + 2 * k] = static_cast<float>(k);
      g[5 + 2 * k] = static_cast<float>(-k);
    }
  }
  bool run() { return engine.processFaceDetectionInference(regressors, scores, out.data()); }
  const int* faceAt(int i) const { return out.data() + 1 + 17 * i; }
};

} // namespace

TEST(AiFaceDecoding, AnchorsFollowTheInputSize)
{
  Detector d;
  d.face(1, 2.0f, 0, 0, 4, 4);      // layer 0, first cell, second anchor: (4, 4)
  d.face(517, 1.0f, 0, 0, 4, 4);    // layer 1, first cell, sixth anchor: (8, 8)
  d.face(895, 0.5f, 0, 0, 4, 4);    // layer 1, last cell: (120, 120)
  ASSERT_TRUE(d.run());
  ASSERT_EQ(d.out[0], 3);
  // Layer 0 has 16 x 16 cells of two anchors, 8 pixels apart; layer 1 has 8 x 8 cells of six, 16
  // apart. Anchor 895 is in cell 63, at 7.5 * 16 = 120. Results come in score order.
  const int expected[3][2] = {{4, 4}, {8, 8}, {120, 120}};
  for (int i = 0; i < 3; ++i) {
    const int* f = d.faceAt(i);
    EXPECT_EQ(f[1], expected[i][0] - 2) << i;  // left = ax + 0 − 0.5 × 4
    EXPECT_EQ(f[3], 4);
    EXPECT_EQ(f[5], expected[i][0]);           // key point 0 = anchor + (0, 0)
    EXPECT_EQ(f[6], expected[i][1]);
    EXPECT_EQ(f[5 + 2 * 5], expected[i][0] + 5);  // key point 5 = anchor + (5, −5)
    EXPECT_EQ(f[6 + 2 * 5], expected[i][1] - 5);
  }
  Detector big(256);
  big.face(0, 1.0f, 0, 0, 2, 2);
  big.face(512, 0.5f, 0, 0, 2, 2);
  ASSERT_TRUE(big.run());
  EXPECT_EQ(big.faceAt(0)[5], 8);   // stride 16 at 256 pixels
  EXPECT_EQ(big.faceAt(1)[5], 16);  // stride 32
}

TEST(AiFaceDecoding, ScoreThresholdAndConfidence)
{
  // Scores pass through a sigmoid and must reach 0.4: -0.40546516 lands just under it, -0.4 gives
  // 0.4013 and is reported, truncated, as 40.
  struct Case {
    float score;
    int faces;
    int confidence;
  } cases[] = {{-0.40546516f, 0, 0}, {-0.4f, 1, 40}, {0.0f, 1, 50}, {3.0f, 1, 95}};
  for (const Case& c : cases) {
    Detector d;
    d.face(100, c.score, 0, 0, 10, 10);
    EXPECT_EQ(d.run(), c.faces > 0) << c.score;
    // With no face the call returns false but still writes a count of 0.
    EXPECT_EQ(d.out[0], c.faces) << c.score;
    if (c.faces) {
      EXPECT_EQ(d.faceAt(0)[0], c.confidence) << c.score;
    }
  }
}

TEST(AiFaceDecoding, SuppressionKeepsTheHighestOfEachGroup)
{
  // Anchors 0 and 1 share the centre (4, 4); boxes are moved with the centre offsets.
  struct Case {
    const char* why;
    float dxSecond;
    int faces;
  } cases[] = {
      {"overlap 50 / 150 = 0.33: both stay", 5.0f, 2},
      {"overlap 90 / 110 = 0.82: the lower goes", 1.0f, 1},
      {"touching edge to edge: overlap 0", 10.0f, 2},
  };
  for (const Case& c : cases) {
    Detector d;
    d.face(0, 1.0f, 1.0f, 1.0f, 10, 10);             // left = trunc(4 + 1 − 5) = 0
    d.face(1, 0.5f, 1.0f + c.dxSecond, 1.0f, 10, 10);
    d.face(2, 2.0f, 60.0f, 60.0f, 10, 10);           // far away, the best score
    ASSERT_TRUE(d.run());
    // The far box is always kept, hence one more than the case says.
    EXPECT_EQ(d.out[0], c.faces + 1) << c.why;
    EXPECT_EQ(d.faceAt(0)[1], 67) << "highest score first";  // anchor 2 sits at (12, 4)
    EXPECT_EQ(d.faceAt(1)[1], 0) << c.why;
    if (c.faces == 2) {
      // Left is 4 + (1 + dx) - 5, which is dx itself.
      EXPECT_EQ(d.faceAt(2)[1], static_cast<int>(c.dxSecond)) << c.why;
    }
  }
}

TEST(AiFaceDecoding, NothingWrittenWithoutArrayOrFullLists)
{
  Detector d;
  d.face(10, 1.0f, 0, 0, 8, 8);
  EXPECT_FALSE(d.engine.processFaceDetectionInference(d.regressors, d.scores, nullptr));
  // All 100 scores are confident, so only the length of the list can be the reason for the
  // refusal.
  std::vector<float> shortScores(100, 1.0f);
  EXPECT_FALSE(d.engine.processFaceDetectionInference(d.regressors, shortScores, d.out.data()));
  // Refused arguments leave the count alone, while an empty result sets it to 0; the return value
  // is false for both.
  EXPECT_EQ(d.out[0], -7);
  Detector none;
  EXPECT_FALSE(none.run());
  EXPECT_EQ(none.out[0], 0);
}

TEST(AiSkinSegmentation, ClassPerPixel)
{
  std::vector<float> scores(256 * 256 * 6, 0.0f);
  // 9 is no valid class, so a pixel that was skipped would stand out.
  std::vector<unsigned char> mask(256 * 256, 9);
  // Three negative pixels' worth of ties: the best value, -1, is shared by classes 0, 3, 4 and 5,
  // and the lowest index wins.
  const float negative[6] = {-1, -2, -3, -1, -1, -1};
  const float tie[6] = {0.2f, 0.7f, 0.7f, 0.1f, 0.0f, 0.0f};
  const float last[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  // The six scores of a pixel lie side by side, so pixel n starts at 6 * n.
  std::copy(negative, negative + 6, scores.begin());
  std::copy(tie, tie + 6, scores.begin() + 6);
  std::copy(last, last + 6, scores.begin() + 12);
  ASSERT_TRUE(LMVAIEngine::processSkinSegmentationInference(scores.data(), mask.data()));
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[1], 1);
  EXPECT_EQ(mask[2], 5);
  EXPECT_EQ(mask[3], 0);  // all zero
  EXPECT_FALSE(LMVAIEngine::processSkinSegmentationInference(nullptr, mask.data()));
  EXPECT_FALSE(LMVAIEngine::processSkinSegmentationInference(scores.data(), nullptr));
}
