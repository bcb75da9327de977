// Creating the inference session of an engine and checking that the network suits its kind.
#include "aiengine/LMVAIEngine.h"

#include "runtime/SvmText.h"

#include <libsvm/svm.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::system_clock;

int64_t millisecondsSince(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One line on standard error for a network that does not load. The reason quotes names from
// the file, so it is kept printable and short.
void logRefusal(const std::string& why)
{
  std::string line = why.substr(0, 400);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  }
  std::fprintf(stderr, "LMVAIEngine: model not loaded: %s\n", line.c_str());
}

constexpr int64_t kSkinClasses = 6;
constexpr int64_t kSegmentationValues = int64_t(LMVAI_SEGMENTATION_SIDE) * LMVAI_SEGMENTATION_SIDE;

bool dimsMatch(const std::vector<int64_t>& shape, std::initializer_list<int64_t> wanted)
{
  // -1 in wanted accepts any value, including a dimension the model leaves open.
  if (shape.size() != wanted.size())
    return false;
  size_t i = 0;
  for (int64_t w : wanted) {
    if (w >= 0 && shape[i] != w)
      return false;
    ++i;
  }
  return true;
}

// Values of one batch item as declared: -1 when a dimension after the first is left open.
int64_t valuesPerItem(const std::vector<int64_t>& shape)
{
  if (shape.size() < 2)
    return -1;
  int64_t n = 1;
  for (size_t i = 1; i < shape.size(); ++i) {
    if (shape[i] <= 0 || n > kSegmentationValues * 64 / shape[i])
      return -1;
    n *= shape[i];
  }
  return n;
}

// The face-mesh and blend-shape outputs are copied by the count they declare into the callers'
// 13,824-value arrays; the count must be known and fit.
bool faceOutputsFit(const lmvai::InferenceSession& session)
{
  const auto& outputs = session.outputs();
  if (outputs.size() == 1) {
    const auto& shape = outputs[0].shape;
    return !shape.empty() && shape[0] > 0 && shape[0] <= LMVAI_BLEND_SHAPE_VALUES;
  }
  if (outputs.size() == 3 || outputs.size() == 7) {
    for (const auto& out : outputs) {
      if (out.shape.size() >= 4 && (out.shape[3] <= 0 || out.shape[3] > LMVAI_FACE_MESH_VALUES))
        return false;
    }
  }
  return true;
}

svm_model* svmFromFile(const char* path)
{
  const MemBlock text = MemBlock::fromFile(path);
  if (text.empty())
    return nullptr;
  return lmvai::svmModelFromText(reinterpret_cast<const char*>(text.data()), text.size(), nullptr);
}

} // namespace

int LMVAIEngine::loadOnnx(const void* bytes, size_t length, int kind)
{
  m_impl->session.reset();
  const auto start = Clock::now();
  lmvai::SessionOptions options;
  if (m_threadCount != 0) {
    options.intraOpThreads = m_threadCount;
    options.interOpThreads = m_threadCount;
  }
  std::string error;
  std::unique_ptr<lmvai::InferenceSession> session =
      lmvai::InferenceSession::create(bytes, length, options, &error);
  if (!session) {
    logRefusal(error);
    return 2;
  }
  m_sessionLoadMs = millisecondsSince(start);

  const size_t inputs = session->inputs().size();
  const size_t outputs = session->outputs().size();
  bool countsFit;
  switch (kind) {
  case LMVAI_Dynamic:
    countsFit = inputs == 1 && outputs == 3;
    break;
  case LMVAI_Scene:
    countsFit = inputs == 1 && outputs >= 1;
    break;
  case LMVAI_Face:
    // Any count; a network without an input cannot be fed at all. The four-output detector
    // writes up to LMVAI_FACE_OUTPUT_INTS values, more than the mesh and blend-shape callers
    // give: it must carry the detectors' input mode, which those callers refuse.
    countsFit = inputs >= 1 && (outputs != 4 || m_inputMode == 3);
    break;
  default:
    countsFit = inputs == 1 && outputs == 1;
    break;
  }
  if (!countsFit)
    return 2;

  // A primary head that names no output cannot be read: the network does not suit the engine.
  if (m_primaryHead < 0 || static_cast<size_t>(m_primaryHead) >= outputs)
    return 3;
  inputShape = session->inputs()[0].shape;
  outputShape = session->outputs()[m_primaryHead].shape;

  bool shapesFit = true;
  switch (kind) {
  case LMVAI_ClassifierSvm:
    shapesFit = inputShape.size() == 4 && (inputShape[1] == 3 || inputShape[3] == 3);
    break;
  case LMVAI_Dynamic:
    shapesFit = dimsMatch(inputShape, {-1, 256, 256, 3}) &&
                dimsMatch(session->outputs()[0].shape, {-1, 9, 3, 2}) &&
                dimsMatch(session->outputs()[1].shape, {-1, 16, 16, 54}) &&
                dimsMatch(session->outputs()[2].shape, {-1, 16, 16, 1});
    break;
  case LMVAI_Scene:
    shapesFit = (dimsMatch(inputShape, {-1, 448, 448, 3}) ||
                 dimsMatch(inputShape, {-1, 3, 448, 448})) &&
                outputShape.size() >= 2 && outputShape[1] > 0;
    break;
  case LMVAI_Face:
    shapesFit = faceOutputsFit(*session);
    break;
  case LMVAI_SkinSegm:
  case LMVAI_LensSegm: {
    // Their outputs are written at 256 × 256 into buffers the callers size for that: a model of
    // another size or output would write past them.
    const auto& out = session->outputs()[0].shape;
    shapesFit = (dimsMatch(inputShape, {-1, 256, 256, 3}) ||
                 dimsMatch(inputShape, {-1, 3, 256, 256})) &&
                (kind == LMVAI_SkinSegm
                     ? dimsMatch(out, {-1, LMVAI_SEGMENTATION_SIDE, LMVAI_SEGMENTATION_SIDE,
                                       kSkinClasses})
                     : valuesPerItem(out) == kSegmentationValues);
    break;
  }
  default:
    break;
  }
  if (!shapesFit)
    return 3;

  if (kind == LMVAI_Scene) {
    m_classCountPrimary = static_cast<int32_t>(outputShape[1]);
    m_classCountSecondary = 0;
    if (outputs >= 2) {
      const auto& other = session->outputs()[m_primaryHead <= 0 ? 1 : 0].shape;
      m_classCountSecondary = other.size() >= 2 ? static_cast<int32_t>(other[1]) : 0;
    }
  }
  m_impl->session = std::move(session);
  return 0;
}

int LMVAIEngine::loadOnnxSvm(const char* modelFile, const char* svmFile, int inputMode,
                             int preprocessMode, double firstThreshold)
{
  releaseModel();
  m_inputMode = inputMode;
  m_preprocessMode = preprocessMode;
  m_threshold1 = firstThreshold;
  m_loaded = false;
  const auto start = Clock::now();
  const bool noneWord = svmFile && std::string(svmFile) == "none";
  if (noneWord) {
    m_kind = LMVAI_Scene;
  } else if (svmFile) {
    m_impl->svm1 = svmFromFile(svmFile);
    if (!m_impl->svm1)
      return 1;
  }
  m_svmLoadMs = millisecondsSince(start);
  const MemBlock model = MemBlock::fromFile(modelFile);
  if (model.empty())
    return 2;
  const int result = loadOnnx(model.data(), model.size(), noneWord ? LMVAI_Scene : LMVAI_ClassifierSvm);
  if (result != 0)
    releaseModel();
  m_loaded = result == 0;
  return result;
}

int LMVAIEngine::loadOnnxType(const char* modelFile, int inputMode, int preprocessMode, int kind)
{
  releaseModel();
  m_inputMode = inputMode;
  m_preprocessMode = preprocessMode;
  m_threshold1 = 0.0;
  m_loaded = false;
  m_kind = kind;
  const MemBlock model = MemBlock::fromFile(modelFile);
  if (model.empty())
    return 2;
  const int result = loadOnnx(model.data(), model.size(), kind);
  if (result != 0)
    releaseModel();
  m_loaded = result == 0;
  return result;
}

int LMVAIEngine::loadSecondSvm(const char* svmFile, double)
{
  if (m_loaded && m_kind == LMVAI_ClassifierSvm && svmFile) {
    svm_model* model = svmFromFile(svmFile);
    if (model) {
      if (m_impl->svm2)
        svm_free_and_destroy_model(&m_impl->svm2);
      m_impl->svm2 = model;
      m_kind = LMVAI_ClassifierTwoSvm;
    }
  }
  return 1;
}
