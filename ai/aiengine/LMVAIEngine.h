// The engine object behind ILMVAIEngine: one loaded model container (or plain model files) and
// the inference of its model kind. One engine serves one thread at a time and holds no lock.
#ifndef LUMIVO_AI_LMVAIENGINE_H
#define LUMIVO_AI_LMVAIENGINE_H

#include "ILMVAIEngine.h"
#include "aiengine/ImageView.h"
#include "aiengine/KmfContainer.h"
#include "runtime/InferenceSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Declared only by name, so that including this header does not pull in libsvm; code that reaches
// into a model includes svm.h itself.
struct svm_model;
struct svm_node;

typedef int32_t INPUT_MODE;
typedef int32_t PREPROCESS_MODE;

// What the engine owns of a loaded model.
struct LMVAIEngineImpl {
  // Raw owning pointers, because libsvm models are freed by its own function and not by delete;
  // releaseSvms does that for both. The unique_ptr below makes this struct uncopyable, so two
  // copies cannot free the same model.
  svm_model* svm1 = nullptr;
  svm_model* svm2 = nullptr;
  // The session carries its own options; it stands for the runtime's session, environment and
  // session options, which live and die together.
  std::unique_ptr<lmvai::InferenceSession> session;
  std::vector<unsigned char> nativeModelBuffer;  // no producer in this system
  std::vector<char> presetText;                  // ends in a zero byte when present

  ~LMVAIEngineImpl();
  void releaseSvms();
};

// Settings that loading depends on go in first: loadOnnx reads the thread count, the primary head
// and, for LMVAI_Face, the input mode. What a model owns sits in m_impl and is dropped by
// releaseModel; the settings, tables and shapes are direct members and outlive it.
class LMVAIEngine : public ILMVAIEngine {
public:
  LMVAIEngine();
  ~LMVAIEngine() override;
  LMVAIEngine(const LMVAIEngine&) = delete;
  LMVAIEngine& operator=(const LMVAIEngine&) = delete;

  // ILMVAIEngine slots.
  LMVAIDetection processImage(unsigned char* pixels, int width, int height, int stride,
                              int is16Bit, int isBGR, int hasAlpha, int* bufferA, int* bufferB,
                              int* bufferC) override;
  LMVAIDetection processImageSkintone(unsigned char* pixels, int width, int height, int stride,
                                      int is16Bit, int isBGR, int hasAlpha,
                                      LMVAIDetection previous) override;
  bool canProcessSkintone(LMVAIDetection previous) override;
  LMVAIInternalResult processImageInternal(unsigned char* pixels, int width, int height,
                                           int stride, int is16Bit, int isBGR, int hasAlpha,
                                           int* bufferA, int* bufferB, int* bufferC) override;
  LMVAIDevInfo getDevInfo() override;
  LMVAIModelInfo getModelInfo(bool acceptWithoutSvm) override;
  bool getCategoryGroupPreset(int* length, char* buffer) override;

  // Model container (KmfContainer.cpp). loadKMF results: 0 loaded, 1 SVM part missing or bad,
  // 2 session or input/output count failure, 3 shape failure, 4 container unreadable.
  int loadKMF(const char* pathOrBytes, int size, KMFContents* contents);
  static bool saveKMF(const char* outputPath, const char* modelFile, const char* svmFileOrKind,
                      const char* secondSvmFile, const char* tableFileA, const char* tableFileB,
                      const char* presetFile, int inputMode, int preprocessMode,
                      double firstThreshold, double secondThreshold, const char* lbdsFile,
                      const char* cnnlFile);
  static bool saveKMFMem(const char* outputPath, const MemBlock& payload, const MemBlock& svm1,
                         const MemBlock& svm2, const MemBlock& tableTextA,
                         const MemBlock& tableTextB, const MemBlock& presetText, int inputMode,
                         int preprocessMode, double firstThreshold, double secondThreshold,
                         int kindHint, const MemBlock& lbds, const MemBlock& cnnl);
  static bool updatePresetAndModelInKMF(const char* sourceContainer, const char* presetFile,
                                        const char* modelFile, const char* destinationContainer);
  static bool encryptFile(const char* sourceFile, const char* destinationFile);
  void setThresholdsTable(const char* csvFile, int classLabel, int threshold);

  // Direct loading of plain files (ModelLoading.cpp).
  int loadOnnxSvm(const char* modelFile, const char* svmFile, int inputMode, int preprocessMode,
                  double firstThreshold);
  // Loads a network without an SVM and takes the kind from the caller. Returns 0, 2 or 3 in the
  // sense of loadKMF, 2 also for an unreadable file, and resets the first threshold to 0.
  int loadOnnxType(const char* modelFile, int inputMode, int preprocessMode, int kind);
  // Drops the current session first, then keeps the new one only if output count, primary head and
  // shapes suit the kind. It changes neither m_kind nor m_loaded; those belong to the calling
  // loader. A face network with four outputs is accepted only when m_inputMode is already 3,
  // otherwise the result is 2.
  int loadOnnx(const void* bytes, size_t length, int kind);
  // Works only on a loaded LMVAI_ClassifierSvm engine and turns its kind into
  // LMVAI_ClassifierTwoSvm, so a further call changes nothing. The result is 1 in every case;
  // modelKind() or secondSvm() shows whether the SVM was taken.
  int loadSecondSvm(const char* svmFile, double unused);
  // Takes effect at the next load, which fails with 3 when the network has no output of that
  // index. With head 1 of a two-output scene network, the primary class count comes from output 1
  // and the secondary from output 0.
  void setPrimarySDHead(int head) { m_primaryHead = head; }

  bool getLoadStatus() const { return m_loaded; }
  // Used for both intra-op and inter-op threads; 0 keeps the defaults of SessionOptions. A session
  // that already exists keeps the count it was created with.
  void setNumThreads(int count) { m_threadCount = count; }
  // Replaces the shape read from the network, and with it the size getModelInfo reports, until the
  // next load.
  void setInputShape(const std::vector<int64_t>& shape) { inputShape = shape; }
  unsigned char* nativeModelBuffer(int* length);
  void releaseNativeModelBuffer();
  // The engine does not free these managers. A dynamic manager makes getModelInfo report a loaded
  // model of side 256 without looking at the session, and it takes precedence over the other two.
  void setNativeManagerDynamic(void* manager) { m_dynamicManager = manager; }
  void setNativeManagerSD(void* manager) { m_sdManager = manager; }
  void setNativeManagerFaceMesh(void* manager) { m_faceMeshManager = manager; }

  // Inference (Inference.cpp).
  LMVAIInternalResult processImageInternal(const LMVIMAGE& image, int* bufferA, int* bufferB,
                                           int* bufferC, LMVAIDetection previous);
  LMVAIDetection processImageGetRawProbablities(unsigned char* pixels, int width, int height,
                                                int stride, int is16Bit, int isBGR,
                                                int hasAlpha, int* count, float* probabilities);
  int lengthOfModelOutputHead(int head) const;

  // Input tensors (InputTensor.cpp).
  std::vector<float> tensor_values_from_rgb(const LMVIMAGE& image, int* flags, bool doubled);
  // Input mode 1's second sampling: twice the model's side, channels where the model has them.
  static std::vector<int64_t> doubledInputShape(const std::vector<int64_t>& shape);

  // Classifier heads (SceneHeads.cpp).
  double processCnnHead_1(const double* scores, int count, int* label, double* confidence,
                          LMVAIDetection previous);
  int processCnnHead_2(const float* firstScores, const float* secondScores,
                       const svm_node* svmInput, int count, int label);
  int canonicalLabelFromCnnIndex(int index) const;
  void setForSkintoneDetection() { m_skintoneMode = true; }
  LMVAIDetection detectSceneFromTwoHeadModelOutput(const float* head1, int count1,
                                                   const float* head2, int count2,
                                                   int imageFlags, LMVAIDetection previous);

  // Face and segmentation outputs (FaceDecoding.cpp).
  bool processFaceDetectionInference(const std::vector<float>& regressors,
                                     const std::vector<float>& scores, int* output);
  // Neither pointer comes with a length, so the sizes must be settled beforehand: loadOnnx accepts
  // LMVAI_SkinSegm only with six scores for each pixel of the segmentation square.
  static bool processSkinSegmentationInference(const float* scores, unsigned char* mask);

  // Read-outs of the loaded state.
  int32_t modelKind() const { return m_kind; }
  INPUT_MODE inputMode() const { return m_inputMode; }
  PREPROCESS_MODE preprocessMode() const { return m_preprocessMode; }
  double firstThreshold() const { return m_threshold1; }
  double secondThreshold() const { return m_threshold2; }
  int32_t presetGroupId() const { return m_presetGroupId; }
  bool isSkintoneMode() const { return m_skintoneMode; }
  int threadCount() const { return m_threadCount; }
  // Borrowed, and null while nothing is loaded. Do not keep this or the SVM pointers across a
  // load, which destroys what they point to.
  const lmvai::InferenceSession* session() const { return m_impl->session.get(); }
  const svm_model* firstSvm() const { return m_impl->svm1; }
  const svm_model* secondSvm() const { return m_impl->svm2; }
  const std::vector<std::vector<int32_t>>& tableA() const { return thresholdTableA; }
  const std::vector<std::vector<int32_t>>& tableB() const { return thresholdTableB; }
  const std::vector<int32_t>& labelsForSecondClassifier() const { return m_labelsForDs; }
  const std::vector<int32_t>& cnnIndexTable() const { return m_cnnToCanonical; }
  const std::vector<int64_t>& modelInputShape() const { return inputShape; }
  const std::vector<int64_t>& modelOutputShape() const { return outputShape; }

  // Test and tool access to the classifier settings that containers carry.
  void setModelKind(int32_t kind) { m_kind = kind; }
  // Stores the values without checking them against the loaded network. loadOnnxSvm and
  // loadOnnxType overwrite both modes with their own arguments.
  void setModes(INPUT_MODE inputMode, PREPROCESS_MODE preprocessMode)
  {
    m_inputMode = inputMode;
    m_preprocessMode = preprocessMode;
  }
  // A later loadOnnxSvm or loadOnnxType replaces the first threshold but leaves the second as set
  // here.
  void setThresholds(double first, double second)
  {
    m_threshold1 = first;
    m_threshold2 = second;
  }
  // Both tables are copied. The values in b also become profiles in the template
  // getCategoryGroupPreset generates for LMVAI_ClassifierSvmTables.
  void setThresholdTables(const std::vector<std::vector<int32_t>>& a,
                          const std::vector<std::vector<int32_t>>& b)
  {
    thresholdTableA = a;
    thresholdTableB = b;
  }
  void setLabelTables(const std::vector<int32_t>& labelsForDs,
                      const std::vector<int32_t>& cnnToCanonical)
  {
    m_labelsForDs = labelsForDs;
    m_cnnToCanonical = cnnToCanonical;
  }

private:
  void releaseModel();
  LMVAIInternalResult runInternal(const lmvai::ImageView& image, int* bufferA, int* bufferB,
                                  int* bufferC, LMVAIDetection previous);
  std::vector<float> tensorValues(const lmvai::ImageView& image,
                                  const std::vector<int64_t>& shape, int* flags) const;
  void classifierRoad(const std::vector<lmvai::FloatTensor>& outputs, int imageFlags,
                      LMVAIDetection previous, LMVAIInternalResult* result);
  void sanitizeDynamicCurves(const lmvai::ImageView& image, int* bufferA, int* bufferB,
                             int* bufferC);
  bool labelInSecondClassifierList(int label) const;
  void applyImageFlagsRelabel(int* label, int imageFlags) const;
  std::vector<int32_t> firstSvmLabels() const;

  // Created in the constructor; the methods use it without a null check, so it must not be reset.
  std::unique_ptr<LMVAIEngineImpl> m_impl;
  INPUT_MODE m_inputMode = 0;
  PREPROCESS_MODE m_preprocessMode = 0;
  // The file loaders clear this first and set it only once loadOnnx returns 0, so an early return
  // leaves it false.
  bool m_loaded = false;
  double m_threshold1 = 0.0;
  double m_threshold2 = 0.0;
  // As the network declares it, with open dimensions and either channel order. loadOnnx writes it
  // before checking shapes, so after a result of 3 it describes the refused network.
  std::vector<int64_t> inputShape;
  std::vector<int64_t> m_doubledInputShape;  // scratch of input mode 1, rebuilt on every run
  // Shape of the output chosen by m_primaryHead, which need not be the first.
  std::vector<int64_t> outputShape;
  // Written once a session has been created, even if the network is then refused; a failed
  // creation keeps the earlier time.
  int64_t m_sessionLoadMs = 0;
  // loadSecondSvm does not add its time here.
  int64_t m_svmLoadMs = 0;
  int32_t m_kind = 0;
  // -1 means no group; releaseModel puts it back to that.
  int32_t m_presetGroupId = -1;
  std::vector<std::vector<int32_t>> thresholdTableA;
  std::vector<std::vector<int32_t>> thresholdTableB;
  std::vector<int32_t> m_labelsForDs;     // lbds addition
  std::vector<int32_t> m_cnnToCanonical;  // cnnl addition
  // Second dimension of the primary scene output. Set only after the shape checks pass, and
  // meaningful only for LMVAI_Scene.
  int32_t m_classCountPrimary = 0;
  // 0 when the scene network has one output or the other output has fewer than two dimensions.
  int32_t m_classCountSecondary = 0;
  // Survives releaseModel and is checked for every kind: left at 1, it makes a later single-output
  // network fail with 3.
  int32_t m_primaryHead = 0;
  void* m_dynamicManager = nullptr;  // borrowed; never set in this system
  // With this or the face-mesh manager set, getModelInfo returns before it fills in anything.
  void* m_sdManager = nullptr;
  void* m_faceMeshManager = nullptr;
  bool m_skintoneMode = false;
  int32_t m_threadCount = 0;
};

#endif
