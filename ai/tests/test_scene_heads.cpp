// Head 1, head 2, canonical labels, monochrome and transparency labels, skin-tone mode.
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-made score arrays straight into an LMVAIEngine and compares the labels, confidences
// and flags that come back; no network is loaded. Head 1 picks a class, the canonical mapping
// turns a class index into a reported label, and head 2 gives a secondary verdict on it. The
// two-head call joins these steps into one detection. Kind, thresholds, tables and skin-tone mode
// stay set on the engine between calls, so the assertions inside a test depend on the setters that
// ran before them.
LMVAIEngine& sceneEngine(LMVAIEngine& e)
{
  e.setModelKind(LMVAI_Scene);
  return e;
}

// A 3 x 3 table of zeros with one cell filled, addressed as row = winning class and column =
// runner-up. Both must lie in 0 to 2, because the cell is reached without a bounds check.
std::vector<std::vector<int32_t>> table3(int r, int c, int value)
{
  std::vector<std::vector<int32_t>> t(3, std::vector<int32_t>(3, 0));
  t[r][c] = value;
  return t;
}

} // namespace

TEST(AiSceneHeads, HeadOneThresholdTables)
{
  // Class 1 wins with 0.5 and class 2 is second with 0.3, so cell (1, 2) is consulted. An entry of
  // 60 exceeds the winner's 50 percent and brings in label 4, or 101 if the threshold 0.9 is above
  // both scores. An entry of 50 does not exceed 50, so class 1 stays even with that threshold.
  const double scores[] = {0.2, 0.5, 0.3};
  struct Case {
    const char* why;
    int tableA;
    double threshold;
    int label;
  } cases[] = {
      {"pair table replaces the winner", 60, 0.0, 4},
      {"unknown when the threshold beats both scores", 60, 0.9, 101},
      {"entry not above the winner's percent", 50, 0.9, 1},
  };
  for (const Case& c : cases) {
    LMVAIEngine e;
    sceneEngine(e);
    e.setThresholds(c.threshold, 0.0);
    e.setThresholdTables(table3(1, 2, c.tableA), table3(1, 2, 4));
    int label = -1;
    double confidence = 0.0;
    // The winner's own score is returned and also written to confidence, even when the label was
    // replaced by 4 or 101.
    EXPECT_DOUBLE_EQ(e.processCnnHead_1(scores, 3, &label, &confidence, {}), 0.5) << c.why;
    EXPECT_EQ(label, c.label) << c.why;
    EXPECT_DOUBLE_EQ(confidence, 0.5);
  }
  LMVAIEngine e;
  sceneEngine(e);
  EXPECT_EQ(e.canonicalLabelFromCnnIndex(4), 5);  // class index 4 is reported as label 5
}

TEST(AiSceneHeads, HeadOneShortTablesAreNotRead)
{
  LMVAIEngine e;
  sceneEngine(e);
  // Two rows for three classes (n - 1): the winner's row 2 does not exist.
  e.setThresholdTables({{0, 90}, {90, 0}}, {{0, 7}, {7, 0}});
  // Class 2 wins with 70 percent. The entries of 90 exceed that, so a lookup that strayed onto one
  // of them would give 7 instead of 2.
  const double scores[] = {0.1, 0.2, 0.7};
  int label = -1;
  e.processCnnHead_1(scores, 3, &label, nullptr, {});
  EXPECT_EQ(label, 2);
}

TEST(AiSceneHeads, KindZeroBelowThresholdIsNoClass)
{
  LMVAIEngine e;
  e.setModelKind(LMVAI_ClassifierSvm);
  e.setThresholds(0.5, 0.0);
  // The best score is 0.3: under the threshold 0.5 the label becomes -1, while over 0.2 the
  // caller's value is expected back.
  const double scores[] = {0.3, 0.25, 0.2};
  int label = 5;
  e.processCnnHead_1(scores, 3, &label, nullptr, {});
  EXPECT_EQ(label, -1);
  e.setThresholds(0.2, 0.0);
  // Set again because the first call overwrote it; the expected 5 is this preset, not the winning
  // index 0.
  label = 5;
  e.processCnnHead_1(scores, 3, &label, nullptr, {});
  EXPECT_EQ(label, 5);
}

TEST(AiSceneHeads, CanonicalLabels)
{
  LMVAIEngine e;
  sceneEngine(e);
  // Indices 0 to 19 go through the built-in list. 20 and -1 fall outside it and give 101, while
  // 100, 102 and 300 come back unchanged.
  struct Case {
    int index, label;
  } builtIn[] = {{0, 1}, {8, 51}, {18, 91}, {19, 92}, {20, 101}, {-1, 101}, {100, 100}, {102, 102}, {300, 300}};
  for (const Case& c : builtIn)
    EXPECT_EQ(e.canonicalLabelFromCnnIndex(c.index), c.label) << c.index;
  // The second table takes the place of the built-in list: index 1 now gives 92, and index 2, past
  // its end, gives 101. The reported head lengths change with it.
  e.setLabelTables({}, {7, 92});
  EXPECT_EQ(e.canonicalLabelFromCnnIndex(1), 92);
  EXPECT_EQ(e.canonicalLabelFromCnnIndex(2), 101);
  EXPECT_EQ(e.lengthOfModelOutputHead(0), 2);
  EXPECT_EQ(e.lengthOfModelOutputHead(1), 2);
  // Empty tables bring the built-in list of twenty back.
  e.setLabelTables({}, {});
  EXPECT_EQ(e.lengthOfModelOutputHead(0), 20);
  EXPECT_EQ(e.lengthOfModelOutputHead(2), 0);
  e.setModelKind(LMVAI_AIColor);
  EXPECT_EQ(e.lengthOfModelOutputHead(0), 3);
  EXPECT_EQ(e.lengthOfModelOutputHead(1), 0);
}

TEST(AiSceneHeads, HeadTwo)
{
  LMVAIEngine e;
  sceneEngine(e);
  e.setThresholds(0.0, 0.6);
  // Label 299 asks the secondary head for its sub-class (the scene index 299 stays 299).
  const float three[] = {0.1f, 0.7f, 0.2f};
  // The peak sits at index 3 here and the answer is 0, whereas the peak at index 1 of the three
  // values gives 300.
  const float four[] = {0.1f, 0.2f, 0.1f, 0.6f};
  EXPECT_EQ(e.processCnnHead_2(nullptr, three, nullptr, 3, 299), 300);
  EXPECT_EQ(e.processCnnHead_2(nullptr, four, nullptr, 4, 299), 0);
  EXPECT_EQ(e.processCnnHead_2(three, nullptr, nullptr, 3, 299), 299);
  // Index 0 is canonical 1, in the built-in list: second value above first and above 0.6.
  const float confirm[] = {0.3f, 0.7f};
  // The second value beats the first, 0.55 against 0.45, but stays under 0.6, so both conditions
  // are needed.
  const float weak[] = {0.45f, 0.55f};
  const float falling[] = {0.8f, 0.2f};
  EXPECT_EQ(e.processCnnHead_2(nullptr, confirm, nullptr, 2, 0), 1);
  EXPECT_EQ(e.processCnnHead_2(nullptr, weak, nullptr, 2, 0), 0);
  EXPECT_EQ(e.processCnnHead_2(nullptr, falling, nullptr, 2, 0), 0);
  EXPECT_EQ(e.processCnnHead_2(nullptr, confirm, nullptr, 1, 0), 0);  // fewer than two values
  EXPECT_EQ(e.processCnnHead_2(nullptr, confirm, nullptr, 2, 1), 0);  // canonical 2 not in list
  EXPECT_EQ(e.processCnnHead_2(nullptr, confirm, nullptr, 0, 0), 0);
  // The first table replaces the list of labels that head 2 may confirm, so canonical 2, refused
  // just above, is now accepted.
  e.setLabelTables({2}, {});
  EXPECT_EQ(e.processCnnHead_2(nullptr, confirm, nullptr, 2, 1), 1);  // the container's list
}

TEST(AiSceneHeads, MonochromeAndTransparencyThroughTwoHeadOutput)
{
  LMVAIEngine e;
  sceneEngine(e);
  std::vector<float> scores(20, 0.0f);
  scores[19] = 0.75f;  // index 19: canonical 92
  // The fifth argument 1 turns an ordinary scene into 100, as index 3 shows below, but 92 survives
  // it. The score 0.75 becomes 75 percent.
  LMVAIDetection d = e.detectSceneFromTwoHeadModelOutput(scores.data(), 20, nullptr, 0, 1, {});
  EXPECT_EQ(d.label, 92);
  EXPECT_EQ(d.confidence, 75);
  EXPECT_EQ(d.valid, 1);
  scores[19] = 0.0f;
  scores[3] = 0.9f;
  EXPECT_EQ(e.detectSceneFromTwoHeadModelOutput(scores.data(), 20, nullptr, 0, 1, {}).label, 100);
  EXPECT_EQ(e.detectSceneFromTwoHeadModelOutput(scores.data(), 20, nullptr, 0, 2, {}).label, 102);
  EXPECT_EQ(e.detectSceneFromTwoHeadModelOutput(scores.data(), 20, nullptr, 0, 0, {}).label, 4);
  // Null scores with a count of 20 must give an invalid detection instead of being read.
  EXPECT_EQ(e.detectSceneFromTwoHeadModelOutput(nullptr, 20, nullptr, 0, 0, {}).valid, 0);
  // Head 2 on the first scores: index 0 (label 1) confirmed as a secondary verdict.
  std::vector<float> first(20, 0.0f);
  first[0] = 0.8f;
  const float second[] = {0.2f, 0.8f};
  e.setThresholds(0.0, 0.5);
  d = e.detectSceneFromTwoHeadModelOutput(first.data(), 20, second, 2, 0, {});
  EXPECT_EQ(d.label, 1);
  // The confirmation is reported beside the label and does not change it: 0.8 beats both 0.2 and
  // the threshold 0.5.
  EXPECT_EQ(d.secondHead, 1);
}

TEST(AiSceneHeads, TwoHeadConfidenceSaturates)
{
  // Scores come from outside the library: a score far beyond 1 saturates the percentage.
  LMVAIEngine e;
  sceneEngine(e);
  std::vector<float> scores(20, 0.0f);
  scores[2] = 1e30f;
  const LMVAIDetection d = e.detectSceneFromTwoHeadModelOutput(scores.data(), 20, nullptr, 0, 0, {});
  EXPECT_EQ(d.label, 3);
  // 1e30 times 100 fits no int32, and converting such a value directly is undefined in C++, so it
  // has to be clamped first.
  EXPECT_EQ(d.confidence, INT32_MAX);
}

TEST(AiSceneHeads, SkintoneMode)
{
  LMVAIEngine e;
  sceneEngine(e);
  LMVAIDetection previous{};
  previous.valid = 1;
  previous.label = 203;
  EXPECT_TRUE(e.canProcessSkintone(previous));
  previous.label = 7;
  EXPECT_FALSE(e.canProcessSkintone(previous));
  previous.label = 203;
  previous.valid = 0;
  EXPECT_FALSE(e.canProcessSkintone(previous));
  LMVAIEngine notScene;
  notScene.setModelKind(LMVAI_ClassifierSvmTables);
  // With the label still 203 and valid restored, only the engine's kind is left to cause the
  // refusal.
  previous.valid = 1;
  EXPECT_FALSE(notScene.canProcessSkintone(previous));

  // In skin-tone mode the class index is remapped by the previous detection's secondary verdict.
  e.setForSkintoneDetection();
  EXPECT_TRUE(e.isSkintoneMode());
  const double scores[] = {0.1, 0.1, 0.1, 0.6, 0.1};
  struct Case {
    // Index 3 wins in each row: it stays 3 when secondHead is 0 and becomes 9 when it is 1.
    int previousLabel, secondHead, expected;
  } cases[] = {{1, 0, 3}, {1, 1, 9}, {277, 0, 3}, {5, 0, 3}, {9, 1, 9}};
  for (const Case& c : cases) {
    LMVAIDetection p{};
    p.label = c.previousLabel;
    p.secondHead = c.secondHead;
    p.valid = 1;
    int label = -1;
    e.processCnnHead_1(scores, 5, &label, nullptr, p);
    EXPECT_EQ(label, c.expected) << c.previousLabel << "/" << c.secondHead;
  }
  const double first[] = {0.1, 0.9};
  LMVAIDetection p{};
  p.label = 1;
  int label = -1;
  e.processCnnHead_1(first, 2, &label, nullptr, p);
  EXPECT_EQ(label, 6);
  // No unknown-scene verdict and no relabelling in skin-tone mode.
  e.setThresholds(0.99, 0.0);
  e.setThresholdTables(table3(1, 2, 90), table3(1, 2, 4));
  const double pair[] = {0.2, 0.5, 0.3};
  label = -1;
  e.processCnnHead_1(pair, 3, &label, nullptr, {});
  EXPECT_EQ(label, 4);
  std::vector<float> mono(20, 0.0f);
  mono[3] = 0.9f;
  EXPECT_EQ(e.detectSceneFromTwoHeadModelOutput(mono.data(), 20, nullptr, 0, 1, {}).label, 4);
}
