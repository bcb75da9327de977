// From class scores to the label the rest of the system acts on: head 1 with its thresholds and
// pair tables, the monochrome and transparency labels, head 2's secondary verdict, canonical
// scene labels and the skin-tone mode.
#include "aiengine/LMVAIEngine.h"
#include "aiengine/Truncate.h"

#include <libsvm/svm.h>

#include <algorithm>
#include <iterator>

namespace {

// Network class index -> canonical scene label, for containers without a "cnnl" table.
const int32_t kCnnIndexToCanonicalLabels[20] = {1,  2,  3,  4,  5,  6,  7,  8,  51, 52,
                                                53, 54, 55, 56, 57, 58, 59, 60, 91, 92};
// Labels that consult the secondary classifier, for containers without an "lbds" list.
const int32_t kLabelsForDS[7] = {1, 3, 4, 5, 6, 8, 101};
// Scene labels that allow skin-tone classification.
const int32_t kLabelsForSkintone[42] = {1,   4,   5,   6,   8,   9,   200, 201, 202, 203, 204,
                                        269, 270, 271, 272, 274, 277, 278, 280, 281, 282, 283,
                                        284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294,
                                        295, 296, 297, 298, 302, 303, 304, 305, 306};

// These labels and 101 and 102 are at least 100, so canonicalLabelFromCnnIndex hands them back
// unchanged when no table entry covers them.
constexpr int32_t kLabelMonochrome = 100;
constexpr int32_t kLabelUnknown = 101;
constexpr int32_t kLabelTransparent = 102;
constexpr int32_t kLabelMonochromeKept = 92;
constexpr int32_t kLabelSubclassBase = 299;
constexpr int32_t kLabelSecondSvmConfirms = 201;

// Index of the greatest value above 0, the first on ties; 0 when none is above 0.
template <typename T>
int bestIndex(const T* values, int count, int skip, double* best)
{
  // When nothing is above 0 the index stays 0 with top 0.0, even if index 0 was the one to skip,
  // so the index alone does not prove that a winner exists.
  int index = 0;
  double top = 0.0;
  for (int i = 0; i < count; ++i) {
    if (i == skip)
      continue;
    // The strict comparison keeps the earlier index on a tie and never lets NaN win: {0.2, 0.5,
    // 0.5} gives index 1.
    if (static_cast<double>(values[i]) > top) {
      top = static_cast<double>(values[i]);
      index = i;
    }
  }
  if (best)
    *best = top;
  return index;
}

bool isSkintoneSourceLabel(int32_t label)
{
  return label == 1 || label == 9 || label == 269 || label == 277 || label == 278;
}

// Skin-tone remap of class indices 0..9, by the previous detection's secondary verdict.
const int32_t kSkintoneRemapFirstHead[10] = {1, 6, 2, 3, 5, 1, 7, 2, 8, 9};
// Used when the previous secondary verdict is not 0. Class 2, for example, stays 2 through the
// first table but becomes 6 through this one.
const int32_t kSkintoneRemapSecondHead[10] = {0, 1, 6, 9, 4, 5, 1, 1, 2, 8};

} // namespace

// A container's own table replaces the built-in one entirely: an index outside it does not fall
// back to the built-in labels. With the built-in table, 8 gives 51, while -1 and 25 give 101.
int LMVAIEngine::canonicalLabelFromCnnIndex(int index) const
{
  if (!m_cnnToCanonical.empty()) {
    if (index >= 0 && static_cast<size_t>(index) < m_cnnToCanonical.size())
      return m_cnnToCanonical[index];
  } else if (index >= 0 && index < 20) {
    return kCnnIndexToCanonicalLabels[index];
  }
  return index < 100 ? kLabelUnknown : index;
}

// The label is both input and output. Only the Scene kind starts from the winning class; the other
// kinds keep the caller's label unless a threshold or table below changes it. A null label starts
// as -1, and null scores count as no classes.
double LMVAIEngine::processCnnHead_1(const double* scores, int count, int* label,
                                     double* confidence, LMVAIDetection previous)
{
  int32_t L = label ? *label : -1;
  double d = 0.0;
  const int n = scores ? std::max(count, 0) : 0;
  const int c = bestIndex(scores, n, -1, &d);
  const bool tableKind = m_kind == LMVAI_ClassifierSvmTables || m_kind == LMVAI_ClassifierTwoSvm ||
                         m_kind == LMVAI_Scene;
  if (m_kind == LMVAI_Scene)
    L = c;
  if (m_kind == LMVAI_ClassifierSvm) {
    // A threshold of 0 or less switches this rejection off. With 0.6, a best score of 0.55 turns
    // the label into -1.
    if (m_threshold1 > 0.0 && m_threshold1 > d)
      L = -1;
  } else if (tableKind) {
    // Skipping the winner c makes the second search return the runner-up f and its score s.
    double s = 0.0;
    const int f = bestIndex(scores, n, c, &s);
    // The pair tables are read only where both hold the winner's row and the runner-up's column;
    // without scores there is no pair to look up.
    const bool pairInTables =
        n > 0 && thresholdTableA.size() + 1 >= static_cast<size_t>(n) &&
        static_cast<size_t>(c) < thresholdTableA.size() &&
        static_cast<size_t>(f) < thresholdTableA[c].size() &&
        static_cast<size_t>(c) < thresholdTableB.size() &&
        static_cast<size_t>(f) < thresholdTableB[c].size();
    // With a table entry of 70, a best score of 0.6 is too weak (70 > 60) and table B's label
    // replaces the current one; a best score of 0.75 leaves it alone.
    if (pairInTables && thresholdTableA[c][f] > 100.0 * d) {  // table entries are percentages
      L = thresholdTableB[c][f];
      // Reached only after a replacement. With d 0.6, s 0.3 and a threshold of 0.95, the two
      // together reach just 0.9, so a label up to 100 becomes unknown; labels above 100 are
      // exempt.
      if (L <= 100 && !m_skintoneMode && m_threshold1 > d + s)
        L = kLabelUnknown;
    }
    // Runs after the pair tables, so a replaced label is remapped too. The 0 to 9 range is also
    // the bound of both remap arrays.
    if (m_skintoneMode && isSkintoneSourceLabel(previous.label) && L >= 0 && L <= 9)
      L = previous.secondHead == 0 ? kSkintoneRemapFirstHead[L] : kSkintoneRemapSecondHead[L];
  }
  if (label)
    *label = L;
  if (confidence)
    *confidence = d;
  // The best raw score is returned even where the label was replaced or rejected.
  return d;
}

// Takes a network class index, not a canonical label, and so looks it up before comparing with 92.
// With the built-in table and bit 1 set, index 19 stays while index 4 becomes 100. The label
// pointer must not be null when either bit is set.
void LMVAIEngine::applyImageFlagsRelabel(int* label, int imageFlags) const
{
  if (imageFlags & 1) {
    const int L = *label;
    bool keeps;
    if (!m_cnnToCanonical.empty())
      keeps = L >= 0 && static_cast<size_t>(L) < m_cnnToCanonical.size() &&
              m_cnnToCanonical[L] == kLabelMonochromeKept;
    else
      keeps = L >= 0 && L < 20 && kCnnIndexToCanonicalLabels[L] == kLabelMonochromeKept;
    if (!keeps)
      *label = kLabelMonochrome;
  } else if (imageFlags & 2) {
    *label = kLabelTransparent;
  }
}

bool LMVAIEngine::labelInSecondClassifierList(int label) const
{
  // A list from the container replaces the built-in one and is not merged with it.
  if (!m_labelsForDs.empty())
    return std::find(m_labelsForDs.begin(), m_labelsForDs.end(), label) != m_labelsForDs.end();
  return std::find(std::begin(kLabelsForDS), std::end(kLabelsForDS), label) != std::end(kLabelsForDS);
}

// Returns 0 or 1 as a verdict, or a complete label from 299 to 301 when label 299 is refined.
// Callers tell the two apart by testing for 2 or more.
int LMVAIEngine::processCnnHead_2(const float* firstScores, const float* secondScores,
                                  const svm_node* svmInput, int count, int label)
{
  int L = label;
  if (m_kind == LMVAI_Scene)
    L = canonicalLabelFromCnnIndex(L);
  if (count > 0 && L == kLabelSubclassBase) {
    if (!secondScores)
      return kLabelSubclassBase;
    const int a = bestIndex(secondScores, count, -1, nullptr);
    // The first three classes map to 299, 300 and 301; a winner at index 3 or later gives 0.
    return a < 3 ? kLabelSubclassBase + a : 0;
  }
  if (count > 0 && labelInSecondClassifierList(L)) {
    std::vector<double> values;
    if (m_impl->svm2 && svmInput) {
      // libsvm writes one probability per class of its model, whatever count says.
      const int classes = svm_get_nr_class(m_impl->svm2);
      values.assign(std::max(count, classes), 0.0);
      const double predicted = svm_predict_probability(m_impl->svm2, svmInput, values.data());
      // Cut back to count after libsvm has written, so probabilities past count have no part in
      // the maximum below.
      values.resize(count);
      if (predicted != kLabelSecondSvmConfirms)
        return 0;
    } else {
      const float* source = firstScores ? firstScores : secondScores;
      if (source)
        values.assign(source, source + count);
      // Class 1 must strictly beat class 0; a tie or fewer than two scores gives 0.
      if (values.size() < 2 || !(values[1] > values[0]))
        return 0;
    }
    double top = 0.0;
    for (double v : values)
      top = std::max(top, v);
    // The maximum runs over all the values, not just class 1. Scores of {0.3, 0.7} confirm at a
    // threshold of 0.6 but not at 0.7, since equality is not enough.
    return top > m_threshold2 ? 1 : 0;
  }
  return 0;
}

bool LMVAIEngine::canProcessSkintone(LMVAIDetection previous)
{
  if (m_sdManager || m_kind != LMVAI_Scene || previous.valid == 0)
    return false;
  return std::find(std::begin(kLabelsForSkintone), std::end(kLabelsForSkintone),
                   previous.label) != std::end(kLabelsForSkintone);
}

LMVAIDetection LMVAIEngine::processImageSkintone(unsigned char* pixels, int width, int height,
                                                 int stride, int is16Bit, int isBGR,
                                                 int hasAlpha, LMVAIDetection previous)
{
  LMVAIDetection detection{};
  if (!canProcessSkintone(previous) || m_sdManager)
    return detection;
  // Must be on before the run: processCnnHead_1 reads it to enable the remap and to leave out the
  // fallback to unknown.
  m_skintoneMode = true;
  const auto format =
      static_cast<LMVPIXELFORMAT>(lmvai::pixelFormatFromFlags(is16Bit, isBGR, hasAlpha));
  const LMVIMAGE image{width, height, stride, format, pixels};
  const LMVAIInternalResult result = processImageInternal(image, nullptr, nullptr, nullptr, previous);
  // The label is filled in even when the run was not done, so callers have to look at valid first.
  detection.label = canonicalLabelFromCnnIndex(result.label);
  detection.valid = result.done ? 1 : 0;
  return detection;
}

LMVAIDetection LMVAIEngine::detectSceneFromTwoHeadModelOutput(const float* head1, int count1,
                                                              const float* head2, int count2,
                                                              int imageFlags,
                                                              LMVAIDetection previous)
{
  LMVAIDetection detection{};
  if (!head1 || count1 <= 0)
    return detection;
  // Head 1 is widened to double because processCnnHead_1 takes doubles, while head 2 is passed on
  // as floats.
  const std::vector<double> scores(head1, head1 + count1);
  int L = -1;
  double d = 0.0;
  processCnnHead_1(scores.data(), count1, &L, &d, previous);
  int second = 0;
  if (head2 && count2 != 0)
    second = processCnnHead_2(head2, nullptr, nullptr, count2, L);
  detection.valid = 1;
  detection.label = canonicalLabelFromCnnIndex(L);
  // A value of 2 or more is a complete label and replaces head 1's; 0 and 1 are stored as the
  // secondary verdict beside it.
  if (second >= 2) {
    detection.label = second;
    detection.secondHead = 0;
  } else {
    detection.secondHead = second;
  }
  // Whole percent, cut and not rounded: 0.876 becomes 87.
  detection.confidence = lmvai::truncateToInt(d * 100.0);
  const bool tableKind = m_kind == LMVAI_ClassifierSvmTables || m_kind == LMVAI_ClassifierTwoSvm ||
                         m_kind == LMVAI_Scene;
  // Compares the canonical label, already converted above. Confidence and the secondary verdict
  // keep the network's values when the flags replace the label.
  if (tableKind && !m_skintoneMode) {
    if ((imageFlags & 1) && detection.label != kLabelMonochromeKept)
      detection.label = kLabelMonochrome;
    else if (imageFlags & 2)
      detection.label = kLabelTransparent;
  }
  return detection;
}
