// Decoding of the anchor-based face detector and of the skin segmentation scores.
#include "aiengine/LMVAIEngine.h"
#include "aiengine/Truncate.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Two anchor layers: a 16 × 16 grid with 2 anchors per cell, an 8 × 8 grid with 6; their strides
// follow the model's input size.
const int kAnchorGridSize[2] = {16, 8};
const int kAnchorNum[2] = {2, 6};
constexpr int kAnchorCount = 896;
constexpr int kRegressorsPerAnchor = 16;
constexpr int kValuesPerFace = LMVAI_FACE_RECORD_INTS;
// logit(0.4): a raw score above it is a face probability above 0.4.
constexpr float kScoreThreshold = -0.40546516f;
constexpr float kOverlapThreshold = 0.5f;

struct BoundingBox {
  int32_t anchor;
  std::string label;
  float score;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct Anchor {
  float x;
  float y;
};

std::vector<Anchor> buildAnchors(float inputWidth, float inputHeight)
{
  std::vector<Anchor> anchors;
  anchors.reserve(kAnchorCount);
  for (int layer = 0; layer < 2; ++layer) {
    const int grid = kAnchorGridSize[layer];
    const float strideX = inputWidth / grid;
    const float strideY = inputHeight / grid;
    for (int r = 0; r < grid; ++r) {
      for (int c = 0; c < grid; ++c) {
        for (int k = 0; k < kAnchorNum[layer]; ++k)
          anchors.push_back({(c + 0.5f) * strideX, (r + 0.5f) * strideY});
      }
    }
  }
  return anchors;
}

// Intersection over union in integers, divided in single precision; boxes that only touch have
// an intersection of area 0 and are still compared.
float overlap(const BoundingBox& a, const BoundingBox& b)
{
  const int64_t iw = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width) -
                     std::max<int64_t>(a.x, b.x);
  const int64_t ih = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height) -
                     std::max<int64_t>(a.y, b.y);
  if (iw < 0 || ih < 0)
    return 0.0f;
  const int64_t inter = iw * ih;
  const int64_t uni = static_cast<int64_t>(a.width) * a.height +
                      static_cast<int64_t>(b.width) * b.height - inter;
  if (uni <= 0)
    return 0.0f;
  return static_cast<float>(inter) / static_cast<float>(uni);
}

std::vector<BoundingBox> Nms(const std::vector<BoundingBox>& sorted)
{
  std::vector<BoundingBox> kept;
  std::vector<bool> suppressed(sorted.size(), false);
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (suppressed[i])
      continue;
    kept.push_back(sorted[i]);
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      if (!suppressed[j] && overlap(sorted[i], sorted[j]) > kOverlapThreshold)
        suppressed[j] = true;
    }
  }
  return kept;
}

double faceProbability(float score)
{
  if (score < 0.0f) {
    const double e = std::exp(static_cast<double>(score));
    return e / (1.0 + e);
  }
  return 1.0 / (1.0 + std::exp(-static_cast<double>(score)));
}

} // namespace

bool LMVAIEngine::processFaceDetectionInference(const std::vector<float>& regressors,
                                                const std::vector<float>& scores, int* output)
{
  // Both lists are read by anchor index: anything shorter than all anchors is not a detector's
  // output and is not read at all.
  if (inputShape.size() < 3 || scores.size() < static_cast<size_t>(kAnchorCount) ||
      regressors.size() < static_cast<size_t>(kAnchorCount) * kRegressorsPerAnchor)
    return false;
  const float inputWidth = static_cast<float>(inputShape[1]);
  const float inputHeight = static_cast<float>(inputShape[2]);
  const std::vector<Anchor> anchors = buildAnchors(inputWidth, inputHeight);

  std::vector<BoundingBox> candidates;
  for (int i = 0; i < kAnchorCount; ++i) {
    if (!(scores[i] > kScoreThreshold))
      continue;
    const float* g = regressors.data() + static_cast<size_t>(i) * kRegressorsPerAnchor;
    const Anchor& a = anchors[i];
    BoundingBox box;
    box.anchor = i;
    box.score = scores[i];
    box.x = lmvai::truncateToInt(a.x + g[0] - 0.5f * g[2]);
    box.y = lmvai::truncateToInt(a.y + g[1] - 0.5f * g[3]);
    box.width = lmvai::truncateToInt(g[2]);
    box.height = lmvai::truncateToInt(g[3]);
    // A box without area is no face, and boxes without area never suppress each other: a model
    // emitting them would fill the output with one record per anchor.
    if (box.width <= 0 || box.height <= 0)
      continue;
    candidates.push_back(box);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const BoundingBox& l, const BoundingBox& r) { return l.score > r.score; });
  std::vector<BoundingBox> faces = Nms(candidates);
  if (!output)
    return false;
  // The callers' array holds LMVAI_FACE_OUTPUT_INTS values; there are never more records than
  // anchors, and the cap says so where the writing happens.
  if (faces.size() > static_cast<size_t>(LMVAI_FACE_MAX_RECORDS))
    faces.resize(LMVAI_FACE_MAX_RECORDS);
  output[0] = static_cast<int>(faces.size());
  int* out = output + 1;
  for (BoundingBox& face : faces) {
    face.label = "FACE";
    const float* g = regressors.data() + static_cast<size_t>(face.anchor) * kRegressorsPerAnchor;
    const Anchor& a = anchors[face.anchor];
    *out++ = static_cast<int>(faceProbability(face.score) * 100.0);
    *out++ = face.x;
    *out++ = face.y;
    *out++ = face.width;
    *out++ = face.height;
    for (int k = 0; k < 6; ++k) {
      *out++ = lmvai::truncateToInt(a.x + g[4 + 2 * k]);
      *out++ = lmvai::truncateToInt(a.y + g[5 + 2 * k]);
    }
  }
  static_assert(kValuesPerFace == 5 + 12, "face record layout");
  return !faces.empty();
}

bool LMVAIEngine::processSkinSegmentationInference(const float* scores, unsigned char* mask)
{
  if (!scores || !mask)
    return false;
  constexpr int kSide = 256;
  constexpr int kClasses = 6;
  for (int p = 0; p < kSide * kSide; ++p) {
    const float* s = scores + static_cast<size_t>(p) * kClasses;
    float best = std::max(s[0], 0.0f);
    int cls = 0;
    for (int k = 1; k < kClasses; ++k) {
      if (s[k] > best) {
        best = s[k];
        cls = k;
      }
    }
    mask[p] = static_cast<unsigned char>(cls);
  }
  return true;
}
