// Creating the inference session of an engine and checking that the network suits its kind.
#include "aiengine/LMVAIEngine.h"

#include "runtime/SvmText.h"

#include <libsvm/svm.h>

#include <chrono>

namespace {

using Clock = std::chrono::system_clock;

int64_t millisecondsSince(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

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
  if (!session)
    return 2;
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
    countsFit = inputs >= 1;  // any count; a network without an input cannot be fed at all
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
