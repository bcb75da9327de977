/*
 * Builds and frees the engine, reports on its loaded state and exports the C functions through
 * which a caller obtains an ILMVAIEngine. The loaders fill m_impl together with the shape, kind
 * and class-count members; the report methods here only read them, so they answer before a load
 * too, with empty or default values. releaseModel drops the SVMs, the session and the preset text,
 * while kind, shapes, tables and class counts stay until something overwrites them.
 */
#include "aiengine/LMVAIEngine.h"

#include <libsvm/svm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

LMVAIEngineImpl::~LMVAIEngineImpl() { releaseSvms(); }

// svm_free_and_destroy_model also sets the pointer to null, so running this again from the
// destructor after releaseModel frees nothing twice.
void LMVAIEngineImpl::releaseSvms()
{
  if (svm1)
    svm_free_and_destroy_model(&svm1);
  if (svm2)
    svm_free_and_destroy_model(&svm2);
}

LMVAIEngine::LMVAIEngine() : m_impl(new LMVAIEngineImpl()) {}

LMVAIEngine::~LMVAIEngine() = default;

// loadOnnxSvm and loadOnnxType run this first, which drops svm2 as well: a second SVM has to be
// loaded again after each of them.
void LMVAIEngine::releaseModel()
{
  m_impl->releaseSvms();
  m_impl->session.reset();
  m_impl->presetText.clear();
  // The group id is read from the preset text and goes with it.
  m_presetGroupId = -1;
}

// The pointer is borrowed and ends with releaseNativeModelBuffer. An empty buffer gives null and a
// length of 0.
unsigned char* LMVAIEngine::nativeModelBuffer(int* length)
{
  if (length)
    *length = static_cast<int>(m_impl->nativeModelBuffer.size());
  return m_impl->nativeModelBuffer.empty() ? nullptr : m_impl->nativeModelBuffer.data();
}

void LMVAIEngine::releaseNativeModelBuffer()
{
  // Swapping with a temporary gives the memory back; clear() would keep the capacity allocated.
  std::vector<unsigned char>().swap(m_impl->nativeModelBuffer);
}

std::vector<int32_t> LMVAIEngine::firstSvmLabels() const
{
  std::vector<int32_t> labels;
  if (!m_impl->svm1)
    return labels;
  const int n = svm_get_nr_class(m_impl->svm1);
  // Regression and one-class models have a class count but no labels. svm_get_labels would leave
  // raw at its zeros, which would then pass for label 0.
  if (n <= 0 || !m_impl->svm1->label)
    return labels;
  std::vector<int> raw(n);
  svm_get_labels(m_impl->svm1, raw.data());
  labels.assign(raw.begin(), raw.end());
  return labels;
}

LMVAIDevInfo LMVAIEngine::getDevInfo()
{
  LMVAIDevInfo info;
  info.sessionLoadMs = m_sessionLoadMs;
  info.svmLoadMs = m_svmLoadMs;
  info.sessionLoaded = m_impl->session != nullptr;
  info.svmLoaded = m_impl->svm1 != nullptr;
  info.classCountA = m_impl->svm1 ? svm_get_nr_class(m_impl->svm1) : 0;
  info.classCountB = m_impl->svm2 ? svm_get_nr_class(m_impl->svm2) : 0;
  // A scene network classifies by its own output heads, so the counts loadOnnx took from their
  // shapes replace the SVM counts.
  if (m_kind == LMVAI_Scene) {
    info.classCountA = m_classCountPrimary;
    info.classCountB = m_classCountSecondary;
  }
  info.inputShape = inputShape;
  info.outputShape = outputShape;
  return info;
}

LMVAIModelInfo LMVAIEngine::getModelInfo(bool acceptWithoutSvm)
{
  LMVAIModelInfo info{};
  if (m_dynamicManager) {
    info.inputSize = 256;
    info.inputSizeKnown = 1;
    info.inputModeFlag = 1;
    info.loaded = 1;
    return info;
  }
  if (m_sdManager || m_faceMeshManager)
    return info;

  const bool hasSession = m_impl->session != nullptr;
  info.kind = m_kind;
  info.inputModeFlag = m_inputMode == 2 ? 1 : 0;
  info.loaded = hasSession ? 1 : 0;
  // The input side is the third dimension; a shorter shape leaves it unknown.
  auto fillSize = [this, &info]() {
    if (inputShape.size() >= 3) {
      info.inputSizeKnown = 1;
      // Index 2 is the side in both layouts: 256 in {-1, 256, 256, 3} and 448 in {-1, 3, 448,
      // 448}.
      info.inputSize = static_cast<int32_t>(inputShape[2]);
    }
  };
  switch (m_kind) {
  case LMVAI_Dynamic:
  case LMVAI_Scene:
  case LMVAI_AIColor:
  case LMVAI_SkinSegm:
  case LMVAI_LensSegm:
    fillSize();
    info.presetGroupId = m_presetGroupId;
    break;
  case LMVAI_Face:
    fillSize();
    info.inputModeFlag = 0;
    info.presetGroupId = m_inputMode == 3 ? -2 : -1;
    break;
  default: {
    info.presetGroupId = m_presetGroupId;
    if (!hasSession)
      break;
    // Only the two-SVM kind needs svm2. With an SVM lacking, the input size stays unfilled unless
    // acceptWithoutSvm is set.
    const bool svmComplete =
        m_impl->svm1 && (m_kind != LMVAI_ClassifierTwoSvm || m_impl->svm2);
    if (acceptWithoutSvm || svmComplete) {
      info.loaded = 1;
      fillSize();
    }
    break;
  }
  }
  return info;
}

// Meant to be called twice: a null buffer asks for the size, then the caller passes a buffer with
// its capacity in length. A capacity that is too small returns false and copies nothing.
bool LMVAIEngine::getCategoryGroupPreset(int* length, char* buffer)
{
  if (!length)
    return false;
  const std::vector<char>& preset = m_impl->presetText;
  if (!preset.empty()) {
    const int size = static_cast<int>(preset.size());  // with its zero byte
    if (!buffer) {
      *length = size;
      return true;
    }
    if (*length < size)
      return false;
    std::memcpy(buffer, preset.data(), preset.size());
    return true;
  }
  // Without a stored preset, a template with one profile per label is generated, which needs the
  // labels of svm1.
  if (!((m_kind == LMVAI_ClassifierSvm || m_kind == LMVAI_ClassifierSvmTables) && m_impl->svm1))
    return false;

  std::vector<int32_t> labels = firstSvmLabels();
  if (m_kind == LMVAI_ClassifierSvm) {
    labels.push_back(-1);
  } else {
    labels.push_back(100);
    for (const auto& row : thresholdTableB) {
      for (int32_t v : row) {
        // Labels 3 and 7 with a row holding 7 and 9 give 3, 7, 100, 9: repeated values get no
        // second profile.
        if (std::find(labels.begin(), labels.end(), v) == labels.end())
          labels.push_back(v);
      }
    }
  }
  std::string text;
  text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  text += "<profiles>\n";
  text += "<group uuid=\"-1\">\n";
  text += "<names>\n";
  text += "<name lang=\"user\">Auto Preset Group template</name>\n";
  text += "</names>\n";
  for (int32_t label : labels) {
    const std::string n = std::to_string(label);
    text += "<profile>\n";
    text += "   <uid>" + n + "</uid>\n";
    text += "   <names>\n";
    text += "      <name lang=\"user\">" + n + "</name>\n";
    text += "   </names>\n";
    text += "   <descriptions>\n";
    text += "     <description lang=\"user\" />\n";
    text += "   </descriptions>\n";
    text += "</profile>\n";
  }
  text += "</profiles>\n";
  text += "</xml>\n";
  const int size = static_cast<int>(text.size());
  if (!buffer) {
    *length = size;
    return true;
  }
  if (*length < size)
    return false;
  std::memcpy(buffer, text.data(), text.size());
  return true;
}

extern "C" {

__attribute__((visibility("default"))) ILMVAIEngine* createLMVAIEngine(const char* modelPath,
                                                                        int threadCount)
{
  // Nothing may escape into a caller that bound us with dlsym: every failure is a null engine.
  try {
    std::unique_ptr<LMVAIEngine> engine(new LMVAIEngine());
    // Has to come before the load, since loadOnnx reads the count only while creating the session.
    engine->setNumThreads(threadCount);
    if (!modelPath || engine->loadKMF(modelPath, 0, nullptr) != 0)
      return nullptr;
    // Ownership passes to the caller here; on each earlier exit the unique_ptr destroys the
    // engine.
    return engine.release();
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) ILMVAIEngine*
createLMVAIEngineDynamicNative(void*, void*, void*, void*, void*, int* error)
{
  if (error)
    *error = -3;
  return nullptr;
}

__attribute__((visibility("default"))) ILMVAIEngine*
createLMVAIEngineSDNative(void*, void*, void*, void*, void*, int* error)
{
  if (error)
    *error = -3;
  return nullptr;
}

} // extern "C"
