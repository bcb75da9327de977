// Public face of the AI inference library libLMVAIEngine.
//
// The library is opened at run time by its file name and exactly one symbol is looked up:
// createLMVAIEngine. Everything else is reached through the virtual slots of ILMVAIEngine, whose
// order is part of the binary contract with the engine and the platform layer: never reorder them.
// Nothing here names the inference runtime; callers see plain integers, floats and vectors.
#ifndef LUMIVO_ILMVAIENGINE_H
#define LUMIVO_ILMVAIENGINE_H

#include <cstdint>
#include <vector>

// Model kind, stored as a 32-bit integer in the container header and in the engine.
enum LMVAI_Type : int32_t {
  LMVAI_ClassifierSvm = 0,        // network followed by one libsvm model
  LMVAI_Dynamic = 1,              // tone curves predicted from the image
  LMVAI_ClassifierSvmTables = 2,  // one libsvm model and two square threshold tables
  LMVAI_ClassifierTwoSvm = 3,     // two libsvm models
  LMVAI_Scene = 4,                // one or two output heads, optional preset and label tables
  LMVAI_Face = 5,                 // anchor-based face detector, face mesh, blend shapes
  LMVAI_AIColor = 6,              // "aicolor": AI white balance
  LMVAI_SkinSegm = 7,             // "skinsegm": skin segmentation
  LMVAI_LensSegm = 8              // "lenssegm": lens (glasses glare) segmentation
};

// What processImage writes into the caller's second buffer (bufferB), by model kind. A caller
// sizes its buffer by these and first checks getModelInfo(): the kind, and for face models the
// preset group id (-2 for the detectors, which write face records; -1 for mesh and blend shapes).
constexpr int32_t LMVAI_FACE_RECORD_INTS = 17;    // per face: confidence, box, six key points
constexpr int32_t LMVAI_FACE_MAX_RECORDS = 896;   // one per anchor at most
constexpr int32_t LMVAI_FACE_OUTPUT_INTS = 1 + LMVAI_FACE_RECORD_INTS * LMVAI_FACE_MAX_RECORDS;
constexpr int32_t LMVAI_FACE_MESH_VALUES = 13824;  // face mesh: at most this many floats
constexpr int32_t LMVAI_BLEND_SHAPE_VALUES = 52;   // face shape: at most this many floats
constexpr int32_t LMVAI_SEGMENTATION_SIDE = 256;   // skin: side² class bytes; lens: side² floats
static_assert(LMVAI_FACE_OUTPUT_INTS == 15233, "face output array");

// Result of slot 0, argument of the skin-tone slots; passed by value, six 32-bit fields.
struct LMVAIDetection {
  int32_t label;             // canonical class label
  int32_t confidence;        // percent
  int32_t secondLabel;       // runner-up label
  int32_t secondConfidence;  // percent
  int32_t valid;             // non-zero when the detection holds a result
  int32_t secondHead;        // non-zero when the result came from the secondary head
};

// Returned by value by slot 5.
struct LMVAIModelInfo {
  int32_t kind;
  int32_t inputSize;       // third dimension of the model's input shape
  int32_t inputSizeKnown;  // 1 when inputSize was filled in
  int32_t inputModeFlag;   // 1 when the input mode is 2
  int32_t loaded;
  int32_t presetGroupId;
};

// Returned by value by slot 4; copies deep.
struct LMVAIDevInfo {
  int64_t sessionLoadMs = 0;
  int64_t svmLoadMs = 0;
  bool svmLoaded = false;
  bool sessionLoaded = false;
  int32_t classCountA = 0;
  int32_t classCountB = 0;
  std::vector<int64_t> inputShape;
  std::vector<int64_t> outputShape;
};

// The full result of one inference (slot 3).
struct LMVAIInternalResult {
  int32_t label = -1;
  int32_t secondValue = -1;  // only the AI white-balance kind sets it
  double confidence = 0.0;   // probability 0..1 of the result class
  std::vector<double> probabilities;  // one per class, in the classifier's class order
  std::vector<double> features;       // network output values that fed the classifier
  std::vector<int32_t> classLabels;   // class label of each entry of probabilities
  int64_t prepareMs = 0;
  int64_t runMs = 0;
  int64_t classifyMs = 0;
  bool done = false;
  bool ran = false;
  int32_t secondHead = 0;
};

class ILMVAIEngine {
public:
  // Pixel-layout flags select the pixel format: 8-bit BGR, RGB, RGBA, BGRA or their 16-bit
  // twins; stride is in bytes. The pixels are only read.
  virtual LMVAIDetection processImage(unsigned char* pixels, int width, int height, int stride,
                                      int is16Bit, int isBGR, int hasAlpha, int* bufferA,
                                      int* bufferB, int* bufferC) = 0;                       // slot 0
  virtual LMVAIDetection processImageSkintone(unsigned char* pixels, int width, int height,
                                              int stride, int is16Bit, int isBGR, int hasAlpha,
                                              LMVAIDetection previous) = 0;                  // slot 1
  virtual bool canProcessSkintone(LMVAIDetection previous) = 0;                               // slot 2
  virtual LMVAIInternalResult processImageInternal(unsigned char* pixels, int width, int height,
                                                   int stride, int is16Bit, int isBGR,
                                                   int hasAlpha, int* bufferA, int* bufferB,
                                                   int* bufferC) = 0;                        // slot 3
  virtual LMVAIDevInfo getDevInfo() = 0;                                                      // slot 4
  virtual LMVAIModelInfo getModelInfo(bool acceptWithoutSvm) = 0;                             // slot 5
  virtual bool getCategoryGroupPreset(int* length, char* buffer) = 0;                         // slot 6
  virtual ~ILMVAIEngine() {}                                                                  // slots 7, 8
};

extern "C" {
// The caller owns the engine and deletes it through the interface; the library must stay loaded
// until then. Every failure (missing file, bad container, model that does not suit its kind)
// gives null.
ILMVAIEngine* createLMVAIEngine(const char* modelPath, int threadCount);

// No producer of native managers exists in this system: both always fail with -3 through error.
ILMVAIEngine* createLMVAIEngineDynamicNative(void*, void*, void*, void*, void*, int* error);
ILMVAIEngine* createLMVAIEngineSDNative(void*, void*, void*, void*, void*, int* error);
}

// The type to give dlsym's result for "createLMVAIEngine".
typedef ILMVAIEngine* (*CreateLMVAIEngineFn)(const char* modelPath, int threadCount);

#endif

