// One inference through an engine: input tensors by input mode, one session run, outputs read
// by model kind. The caller's pixels are only ever read.
#include "aiengine/DynamicSanitizer.h"
#include "aiengine/LMVAIEngine.h"
#include "aiengine/Truncate.h"

#include <libsvm/svm.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Steady = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so a step of 0.9 ms adds 0 to its total.
int64_t millisecondsSince(Steady::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

constexpr int kFacePointCount = 146;  // input mode 4: x, y pairs of the subset landmarks
constexpr int kSegmentationSide = LMVAI_SEGMENTATION_SIDE;
constexpr int kSkinClasses = 6;

// An empty shape counts 0; a dimension of 0 or less, or a product beyond 2^40, gives -1. The limit
// is tested by division before multiplying, so n cannot overflow.
int64_t elementCount(const std::vector<int64_t>& shape)
{
  if (shape.empty())
    return 0;
  int64_t n = 1;
  for (int64_t d : shape) {
    if (d <= 0 || n > (int64_t(1) << 40) / d)
      return -1;
    n *= d;
  }
  return n;
}

// Compares everything after the first dimension, which is the batch and may have any size: {1, 9,
// 3, 2} and {5, 9, 3, 2} both match the tail {9, 3, 2}.
bool tailIs(const std::vector<int64_t>& shape, std::initializer_list<int64_t> tail)
{
  if (shape.size() != tail.size() + 1)
    return false;
  size_t i = 1;
  for (int64_t d : tail) {
    if (shape[i++] != d)
      return false;
  }
  return true;
}

// Writes single-precision values as fixed point (65,025 = 1.0), truncated toward zero.
void toFixedPoint(const std::vector<float>& values, size_t count, int* out)
{
  // The caller must have made sure that values holds at least count elements. 0.5 becomes 32,512,
  // the half being cut off.
  for (size_t i = 0; i < count; ++i)
    out[i] = lmvai::truncateToInt(values[i] * static_cast<float>(lmvai::kFixedOne));
}

// Index of the greatest value above 0, first on ties, skipping one index; -1 when none.
int greatestAboveZero(const std::vector<double>& values, int skip)
{
  // A skip of -1 excludes nothing. For {0.2, 0.7, 0.7} the first call gives 1, and a second one
  // skipping 1 gives 2; this is how processImage finds its best and runner-up.
  int index = -1;
  double top = 0.0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (static_cast<int>(i) != skip && values[i] > top) {
      top = values[i];
      index = static_cast<int>(i);
    }
  }
  return index;
}

} // namespace

LMVAIInternalResult LMVAIEngine::processImageInternal(unsigned char* pixels, int width,
                                                      int height, int stride, int is16Bit,
                                                      int isBGR, int hasAlpha, int* bufferA,
                                                      int* bufferB, int* bufferC)
{
  const auto format =
      static_cast<LMVPIXELFORMAT>(lmvai::pixelFormatFromFlags(is16Bit, isBGR, hasAlpha));
  const LMVIMAGE image{width, height, stride, format, pixels};
  return processImageInternal(image, bufferA, bufferB, bufferC, LMVAIDetection{});
}

LMVAIInternalResult LMVAIEngine::processImageInternal(const LMVIMAGE& image, int* bufferA,
                                                      int* bufferB, int* bufferC,
                                                      LMVAIDetection previous)
{
  return runInternal(lmvai::ImageView::of(image), bufferA, bufferB, bufferC, previous);
}

// Works in three stages: build the input tensor, run the session, read the outputs into the
// caller's buffers or the result. Each early return hands back what has been gathered so far, so
// callers must look at the flags: ran means the session finished, done means that its outputs were
// also accepted. A run can therefore have ran set and done clear, for instance when a needed
// buffer is null.
LMVAIInternalResult LMVAIEngine::runInternal(const lmvai::ImageView& image, int* bufferA,
                                             int* bufferB, int* bufferC, LMVAIDetection previous)
{
  LMVAIInternalResult result;
  lmvai::InferenceSession* session = m_impl->session.get();
  if (!session || session->inputs().empty())
    return result;

  const auto prepareStart = Steady::now();
  std::vector<float> values;
  std::vector<int64_t> shape;
  int imageFlags = 0;
  // The image modes index four dimensions below; only the points mode accepts another rank, since
  // it checks the element count instead.
  if (inputShape.size() != 4 && m_inputMode != 4)
    return result;
  switch (m_inputMode) {
  case 0:
  case 2:
  case 3:
    shape = inputShape;
    shape[0] = 1;
    values = tensorValues(image, shape, &imageFlags);
    break;
  case 1: {
    // A batch of five: the image at the model's size, then the four quarters of the image sampled
    // at twice that size, each quarter in the tensor's own layout.
    m_doubledInputShape = doubledInputShape(inputShape);
    std::vector<int64_t> normalShape = inputShape;
    normalShape[0] = 1;
    int normalFlags = 0;
    // The flags of this first sampling are dropped; those of the doubled one go on to the
    // classifier.
    const std::vector<float> normal = tensorValues(image, normalShape, &normalFlags);
    const std::vector<float> doubled = tensorValues(image, m_doubledInputShape, &imageFlags);
    if (normal.empty() || doubled.empty())
      return result;
    const bool channelsFirst = inputShape[1] == 3;
    const int64_t side = channelsFirst ? inputShape[2] : inputShape[1];
    const int64_t sideW = channelsFirst ? inputShape[3] : inputShape[2];
    values = normal;
    values.reserve(normal.size() * 5);
    // Quarters go top left, top right, bottom left, bottom right. They follow the normal image in
    // the batch, and the order of the five items decides which feature positions each one fills in
    // classifierRoad().
    for (int q = 0; q < 4; ++q) {
      const int64_t qy = q / 2;
      const int64_t qx = q % 2;
      if (channelsFirst) {
        for (int64_t c = 0; c < 3; ++c) {
          const float* plane = doubled.data() + c * (2 * side) * (2 * sideW);
          for (int64_t r = 0; r < side; ++r) {
            // Skips the rows above the quarter, then the columns left of it. With side and sideW
            // of 2 the doubled plane is 4 × 4, and quarter 3 starts at 2 * 4 + 2 = 10.
            const float* row = plane + (qy * side + r) * (2 * sideW) + qx * sideW;
            values.insert(values.end(), row, row + sideW);
          }
        }
      } else {
        // With interleaved channels one row already carries all three, so offsets and lengths are
        // multiplied by 3 and no loop over planes is needed.
        for (int64_t r = 0; r < side; ++r) {
          const float* row = doubled.data() + ((qy * side + r) * (2 * sideW) + qx * sideW) * 3;
          values.insert(values.end(), row, row + sideW * 3);
        }
      }
    }
    shape = {5, inputShape[1], inputShape[2], inputShape[3]};
    break;
  }
  case 4: {
    // Points instead of an image: the pixel pointer holds 146 (x, y) float pairs, and the caller
    // says so with the width. An image handed to a points model is not read past its end.
    if (!image.data || image.width != kFacePointCount)
      return result;
    shape = inputShape;
    // Open dimensions, given as 0 or less, count as 1: {-1, 146, 2} becomes {1, 146, 2}, which has
    // the required 292 elements.
    for (int64_t& d : shape)
      d = d > 0 ? d : 1;
    if (elementCount(shape) != 2 * kFacePointCount)
      return result;
    values.resize(2 * kFacePointCount);
    // The caller must provide 292 floats, 1,168 bytes. They are copied bytewise because a pixel
    // pointer need not be aligned for float.
    std::memcpy(values.data(), image.data, values.size() * sizeof(float));
    break;
  }
  default:
    return result;
  }
  // Last check before the session sees the data: the shape must describe exactly the values at
  // hand. An invalid shape counts as -1 and so never matches.
  if (values.empty() || elementCount(shape) != static_cast<int64_t>(values.size()))
    return result;
  result.prepareMs += millisecondsSince(prepareStart);

  const auto runStart = Steady::now();
  std::vector<lmvai::FloatTensor> outputs;
  std::string error;
  // The input tensor is given a pointer into values, which must therefore stay alive and unchanged
  // until the run returns.
  if (!session->run({{session->inputs()[0].name, shape, values.data()}}, &outputs, &error))
    return result;  // runtime errors stay inside the library: nothing ran, nothing detected
  result.runMs += millisecondsSince(runStart);
  result.ran = true;

  switch (m_kind) {
  case LMVAI_Dynamic: {
    if (!bufferA || !bufferB || !bufferC || outputs.size() != 3)
      break;
    // Shapes and sizes are checked before the first write, so the three buffers are either all
    // filled or all left as they were. sanitizeDynamicCurves() relies on this when its second run
    // fails. The sets are written in the model's output order, not in curve order.
    if (!tailIs(outputs[0].shape, {9, 3, 2}) || !tailIs(outputs[1].shape, {16, 16, 54}) ||
        !tailIs(outputs[2].shape, {16, 16, 1}))
      break;
    if (outputs[0].elementCount() < lmvai::kCurveSetSize ||
        outputs[1].elementCount() < size_t(lmvai::kCurveSetSize) * lmvai::kLocalSetCount ||
        outputs[2].elementCount() < lmvai::kLocalSetCount)
      break;
    // Only the first item of a batch is the image's prediction; the buffers hold one each.
    toFixedPoint(outputs[0].values, lmvai::kCurveSetSize, bufferA);
    toFixedPoint(outputs[1].values, lmvai::kCurveSetSize * lmvai::kLocalSetCount, bufferB);
    toFixedPoint(outputs[2].values, lmvai::kLocalSetCount, bufferC);
    result.done = true;
    break;
  }
  case LMVAI_Face: {
    // The number of outputs tells the face models apart: one for blend shapes, three or seven for
    // a mesh, four for the detector. Any other number leaves done false.
    if (outputs.size() == 1) {
      if (!bufferB || outputs[0].shape.empty())
        break;
      // The first dimension gives the length, limited by the values present and by the size of the
      // caller's array. The floats are copied bit for bit, so bufferB must be read as float
      // although it is an int pointer.
      const size_t count = std::min<size_t>({static_cast<size_t>(std::max<int64_t>(outputs[0].shape[0], 0)),
                                             outputs[0].elementCount(),
                                             static_cast<size_t>(LMVAI_BLEND_SHAPE_VALUES)});
      std::memcpy(bufferB, outputs[0].values.data(), count * sizeof(float));
      result.done = true;
    } else if (outputs.size() == 3 || outputs.size() == 7) {
      if (!bufferB)
        break;
      // Takes the output with the greatest fourth dimension, the first one on ties; outputs with
      // fewer than four dimensions are passed over.
      int chosen = -1;
      int64_t greatest = -1;
      for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].shape.size() >= 4 && outputs[i].shape[3] > greatest) {
          greatest = outputs[i].shape[3];
          chosen = static_cast<int>(i);
        }
      }
      if (chosen < 0)
        break;
      const size_t count = std::min<size_t>({static_cast<size_t>(greatest), outputs[chosen].elementCount(),
                                             static_cast<size_t>(LMVAI_FACE_MESH_VALUES)});
      std::memcpy(bufferB, outputs[chosen].values.data(), count * sizeof(float));
      result.done = true;
    } else if (outputs.size() == 4) {
      const auto& declared = session->outputs();
      auto find = [&declared](const char* name) {
        for (size_t i = 0; i < declared.size(); ++i) {
          if (declared[i].name == name)
            return static_cast<int>(i);
        }
        return -1;
      };
      // The detector's outputs are looked up by name, so their order in the model does not matter.
      // The order of joining does: scores and regressors share one anchor index, in which the 512
      // anchors of the 16 × 16 grid come before the 384 of the 8 × 8 grid.
      const int s0 = find("Identity:0"), s1 = find("Identity_1:0");
      const int r0 = find("Identity_2:0"), r1 = find("Identity_3:0");
      if (s0 < 0 || s1 < 0 || r0 < 0 || r1 < 0)
        break;
      std::vector<float> scores = outputs[s0].values;
      scores.insert(scores.end(), outputs[s1].values.begin(), outputs[s1].values.end());
      std::vector<float> regressors = outputs[r0].values;
      regressors.insert(regressors.end(), outputs[r1].values.begin(), outputs[r1].values.end());
      // Also false when the decoding worked but found no face; bufferB then starts with a count of
      // 0.
      result.done = processFaceDetectionInference(regressors, scores, bufferB);
    }
    break;
  }
  case LMVAI_AIColor: {
    if (outputs.size() != 1 || outputs[0].shape.size() < 2 || outputs[0].shape[1] != 3 ||
        outputs[0].elementCount() < 3)
      break;
    const float first = outputs[0].values[0];
    const float second = outputs[0].values[1];
    const float third = outputs[0].values[2];
    // The blue gain divides as the red one does: a non-positive one gives no white balance.
    if (first > 0.001f && second > 0.001f && third > 0.001f) {
      // Both results are gains relative to the second value, in fixed point: outputs of 0.5, 1.0
      // and 0.8 give 130,050 (2.0) and 81,281 (about 1.25).
      result.label = lmvai::truncateToInt(second * static_cast<float>(lmvai::kFixedOne) / first);
      result.secondValue = lmvai::truncateToInt(second * static_cast<float>(lmvai::kFixedOne) / third);
      result.done = true;
    }
    break;
  }
  case LMVAI_SkinSegm: {
    const size_t needed = static_cast<size_t>(kSegmentationSide) * kSegmentationSide * kSkinClasses;
    // There must be six scores for every pixel, but bufferB receives a single class byte per pixel
    // despite its int type.
    if (!bufferB || outputs.empty() || outputs[0].elementCount() < needed)
      break;
    result.done = processSkinSegmentationInference(outputs[0].values.data(),
                                                   reinterpret_cast<unsigned char*>(bufferB));
    break;
  }
  case LMVAI_LensSegm: {
    const size_t needed = static_cast<size_t>(kSegmentationSide) * kSegmentationSide;
    if (!bufferB || outputs.empty() || outputs[0].elementCount() < needed)
      break;
    // Raw floats again, one per pixel, with no threshold applied.
    std::memcpy(bufferB, outputs[0].values.data(), needed * sizeof(float));
    result.done = true;
    break;
  }
  default:  // 0, 2, 3, 4 and kinds outside 1..8
    classifierRoad(outputs, imageFlags, previous, &result);
    break;
  }
  return result;
}

// Turns the outputs into class scores and a label, then applies the steps in a fixed order: first
// head, relabelling by image flags, second head. The second head is given the relabelled value and
// may replace it, so moving a step changes the final label.
void LMVAIEngine::classifierRoad(const std::vector<lmvai::FloatTensor>& outputs, int imageFlags,
                                 LMVAIDetection previous, LMVAIInternalResult* result)
{
  if (outputs.empty())
    return;
  std::vector<double> scores;
  int label = -1;
  std::vector<svm_node> svmInput;
  if (m_kind == LMVAI_Scene) {
    if (m_primaryHead < 0 || static_cast<size_t>(m_primaryHead) >= outputs.size())
      return;
    const lmvai::FloatTensor& head = outputs[m_primaryHead];
    // Takes the class count from the second dimension, so only the first batch item is used, and
    // limits it to the values present. The label stays -1 going into processCnnHead_1.
    size_t n = head.shape.size() >= 2 ? static_cast<size_t>(std::max<int64_t>(head.shape[1], 0))
                                      : head.elementCount();
    n = std::min(n, head.elementCount());
    scores.assign(head.values.begin(), head.values.begin() + n);
  } else {
    const lmvai::FloatTensor& out = outputs[0];
    const size_t total = out.elementCount();
    const size_t batch = out.shape.empty() ? 1 : static_cast<size_t>(std::max<int64_t>(out.shape[0], 1));
    const size_t features = total / batch;
    // The batch items are laid end to end into one feature vector; the extra place is for the
    // terminator.
    svmInput.reserve(batch * features + 1);
    for (size_t b = 0; b < batch; ++b) {
      for (size_t j = 0; j < features; ++j) {
        const double v = out.values[b * features + j];
        // libsvm expects indices that start at 1 and rise: with 10 features per item, the first
        // value of the second item gets index 11.
        svmInput.push_back({static_cast<int>(b * features + j + 1), v});
        // Without a first SVM every value is reported as a feature, with one only the first ten of
        // each batch item.
        if (!m_impl->svm1 || j < 10)
          result->features.push_back(v);
      }
    }
    // An index of -1 marks the end of the vector for libsvm, which would otherwise read past it.
    svmInput.push_back({-1, 0.0});
    if (m_impl->svm1) {
      const int n = svm_get_nr_class(m_impl->svm1);
      if (svm_check_probability_model(m_impl->svm1)) {
        // libsvm writes one probability per class into this array, so it must have its full size
        // before the call. A model without probabilities leaves scores empty, and the result then
        // carries a label but no confidence.
        scores.assign(n, 0.0);
        label = lmvai::truncateToInt(
            svm_predict_probability(m_impl->svm1, svmInput.data(), scores.data()));
      } else {
        label = lmvai::truncateToInt(svm_predict(m_impl->svm1, svmInput.data()));
      }
    }
  }

  const auto classifyStart = Steady::now();
  double confidence = 0.0;
  // The label goes in as the SVM's answer, or -1 if there was none, and is read back after the
  // call.
  processCnnHead_1(scores.data(), static_cast<int>(scores.size()), &label, &confidence, previous);
  result->classifyMs += millisecondsSince(classifyStart);
  result->done = true;
  result->label = label;

  if (!scores.empty()) {
    // classLabels runs parallel to probabilities: entry i names the class of probability i. With
    // an SVM the names come from the model's own label list, otherwise the position is the label.
    if (m_impl->svm1) {
      const std::vector<int32_t> labels = firstSvmLabels();
      result->classLabels = labels;
    } else {
      for (size_t i = 0; i < scores.size(); ++i)
        result->classLabels.push_back(static_cast<int32_t>(i));
    }
    result->probabilities = scores;
    result->confidence = confidence;
  }

  const bool tableKind = m_kind == LMVAI_ClassifierSvmTables || m_kind == LMVAI_ClassifierTwoSvm ||
                         m_kind == LMVAI_Scene;
  if (tableKind && !m_skintoneMode) {
    applyImageFlagsRelabel(&label, imageFlags);
    result->label = label;
  }

  const float* otherScores = nullptr;
  int count = 0;
  if (m_kind == LMVAI_Scene && outputs.size() >= 2) {
    // Picks the head that is not the primary one: output 1 when the primary is 0, otherwise output
    // 0.
    const lmvai::FloatTensor& other = outputs[m_primaryHead < 1 ? 1 : 0];
    if (other.shape.size() >= 2 && other.shape[1] > 0) {
      count = static_cast<int>(std::min<size_t>(other.shape[1], other.elementCount()));
      otherScores = other.values.data();
    }
  }
  const svm_node* handedOver = nullptr;
  if (m_impl->svm2) {
    count = svm_get_nr_class(m_impl->svm2);
    otherScores = nullptr;  // the second classifier's own probabilities stand in for them
    // A scene model builds no feature vector, so here the second classifier would be handed null.
    handedOver = svmInput.empty() ? nullptr : svmInput.data();
  }
  const int second = processCnnHead_2(nullptr, otherScores, handedOver, count, label);
  // An answer of 2 or more is a label in its own right and replaces the first one; anything lower
  // is only reported as secondHead.
  if (second >= 2) {
    result->label = second;
    result->secondHead = 0;
  } else {
    result->secondHead = second;
  }
}

LMVAIDetection LMVAIEngine::processImage(unsigned char* pixels, int width, int height, int stride,
                                         int is16Bit, int isBGR, int hasAlpha, int* bufferA,
                                         int* bufferB, int* bufferC)
{
  // For scene models this combination of buffers asks for raw probabilities: bufferA holds the
  // capacity on entry and bufferB is a float array.
  if (m_kind == LMVAI_Scene && bufferA && *bufferA > 0 && bufferB && !bufferC)
    return processImageGetRawProbablities(pixels, width, height, stride, is16Bit, isBGR, hasAlpha,
                                          bufferA, reinterpret_cast<float*>(bufferB));

  lmvai::ImageView view;
  view.data = pixels;
  view.width = width;
  view.height = height;
  view.stride = stride;
  view.format = lmvai::pixelFormatFromFlags(is16Bit, isBGR, hasAlpha);
  const LMVAIInternalResult R = runInternal(view, bufferA, bufferB, bufferC, LMVAIDetection{});

  LMVAIDetection detection{};
  switch (m_kind) {
  case LMVAI_AIColor:
    detection.label = R.label;
    detection.secondLabel = R.secondValue;
    detection.valid = R.done ? 1 : 0;
    return detection;
  case LMVAI_Dynamic:
    // Only a completed run has filled the buffers; otherwise there are no curves to check.
    if (R.done)
      sanitizeDynamicCurves(view, bufferA, bufferB, bufferC);
    detection.valid = R.done ? 1 : 0;
    return detection;
  case LMVAI_Face:
    detection.valid = R.done ? 1 : 0;
    return detection;
  default:
    break;
  }

  detection.label = m_kind == LMVAI_Scene ? canonicalLabelFromCnnIndex(R.label) : R.label;
  const int best = greatestAboveZero(R.probabilities, -1);
  int runnerUp = greatestAboveZero(R.probabilities, best);
  // With fewer than two probabilities above 0, position 0 stands in for the runner-up, even if it
  // is also the best. The size checks below cover empty lists.
  if (runnerUp < 0)
    runnerUp = 0;
  // For this kind the class with the highest probability has the last word over the label left by
  // the two heads.
  if (m_kind == LMVAI_ClassifierSvm && best >= 0 && static_cast<size_t>(best) < R.classLabels.size())
    detection.label = R.classLabels[best];
  detection.secondLabel =
      static_cast<size_t>(runnerUp) < R.classLabels.size() ? R.classLabels[runnerUp] : 0;
  if (m_kind == LMVAI_ClassifierTwoSvm || m_kind == LMVAI_Scene) {
    detection.secondLabel = R.secondValue;
    detection.secondConfidence = 100;
  } else if (static_cast<size_t>(runnerUp) < R.probabilities.size()) {
    // Percentages are cut, not rounded: 0.279 becomes 27.
    detection.secondConfidence = lmvai::truncateToInt(R.probabilities[runnerUp] * 100.0);
  }
  detection.confidence = lmvai::truncateToInt(R.confidence * 100.0);
  detection.secondHead = R.secondHead;
  detection.valid = R.done ? 1 : 0;
  return detection;
}

// Repairs the curves in place. A local failure leads to a second run, whose curves stay as they
// are if they pass; if they fail too, one of the two predictions is tempered. The weak-channel
// repair is tried only when the first prediction has no local failure.
void LMVAIEngine::sanitizeDynamicCurves(const lmvai::ImageView& image, int* bufferA,
                                        int* bufferB, int* bufferC)
{
  // Keeps its own copy of the curves, so the first prediction can still be written after the
  // second run has overwritten the buffers. The true flag matches the output order of the buffers,
  // here and in the fills.
  DynamicSanitizer first(bufferA, bufferB, true, image);
  if (first.isLocalFailure()) {
    // The second opinion is asked on the image with its first row black. The caller's buffer is
    // not touched for it: the run reads a black row in place of row 0.
    const std::vector<unsigned char> blackRow(static_cast<size_t>(std::max(image.stride, 0)), 0);
    lmvai::ImageView blackened = image;
    blackened.firstRow = blackRow.data();
    // The result is not needed: if the run fails, the buffers still hold the first prediction and
    // the check below fails again on the same curves.
    runInternal(blackened, bufferA, bufferB, bufferC, LMVAIDetection{});
    DynamicSanitizer second(bufferA, bufferB, true, blackened);
    if (second.isLocalFailure()) {
      // The lower strength wins, and a tie goes to the second prediction. Both are lowest scores
      // under 0.4 here, so the fill does not stop at its 0.45 limit.
      DynamicSanitizer& gentler =
          second.sanitizingStrength() <= first.sanitizingStrength() ? second : first;
      gentler.fillWithSanitizedCurves(bufferA, bufferB, true);
    }
  } else if (first.isWeakChannelClippingFailure()) {
    first.fillWithSanitizedCurvesOutlierChannel(bufferA, bufferB, true);
  }
}

// On entry *count is the capacity of probabilities, on return the number of classes. If the
// capacity is too small nothing is copied and valid stays 0, but the caller learns the size to
// allocate: 10 places for 20 classes return 20. If the run itself fails, *count is left unchanged.
LMVAIDetection LMVAIEngine::processImageGetRawProbablities(unsigned char* pixels, int width,
                                                           int height, int stride, int is16Bit,
                                                           int isBGR, int hasAlpha, int* count,
                                                           float* probabilities)
{
  LMVAIDetection detection{};
  if (m_kind != LMVAI_Scene)
    return detection;
  const LMVAIInternalResult R =
      processImageInternal(pixels, width, height, stride, is16Bit, isBGR, hasAlpha, nullptr,
                           nullptr, nullptr);
  if (!R.done)
    return detection;
  const int n = static_cast<int>(R.probabilities.size());
  if (count && probabilities && n <= *count) {
    detection.valid = 1;
    for (int i = 0; i < n; ++i)
      probabilities[i] = static_cast<float>(R.probabilities[i]);
  }
  if (count)
    *count = n;
  return detection;
}

// Gives the number of values in an output head, and 0 for a head or model kind that has no entry
// here. For a scene model's head 0 the length of the loaded label mapping counts, with 20 as the
// fallback when that mapping is empty.
int LMVAIEngine::lengthOfModelOutputHead(int head) const
{
  if (m_kind == LMVAI_AIColor)
    return head == 0 ? 3 : 0;
  if (m_kind == LMVAI_Scene) {
    if (head == 0)
      return m_cnnToCanonical.empty() ? 20 : static_cast<int>(m_cnnToCanonical.size());
    return head == 1 ? 2 : 0;
  }
  return 0;
}
