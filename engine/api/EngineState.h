// Internal records of the engine's exported interface: the state behind an engine handle, the
// red-eye block, pixel-format facts and the helpers the pipelines share. The image descriptor and
// the parameter record are the public ones, the same that the tone-and-colour core takes.
#pragma once

#include <stdint.h>

#include "ILMVAIEngine.h"
#include "core/ImageRecords.h"
#include "lumivo/LumivoPro.h"
#include "noise/NoiseTypes.h"

struct EngineState {
  void* aiLibrary = nullptr;  // dlopen handle when this engine opened the AI library itself
  ILMVAIEngine* sceneEngine = nullptr;
  ILMVAIEngine* dynamicEngine = nullptr;
  ILMVAIEngine* compositeEngine = nullptr;
  ILMVAIEngine* skinsegmEngine = nullptr;
  ILMVAIEngine* skintoneEngine = nullptr;
  ILMVAIEngine* aicolorEngine = nullptr;
  ILMVAIEngine* fdFrontEngine = nullptr;
  ILMVAIEngine* fdBackEngine = nullptr;
  ILMVAIEngine* faceMeshEngine = nullptr;
  ILMVAIEngine* faceShapeEngine = nullptr;
  void* scenePresets = nullptr;  // tinyxml2::XMLDocument*, owned
  char* modelFolder = nullptr;   // malloc'ed copy
  int32_t threadCount = 4;
  int32_t lastSceneClass = -1;
  int32_t lastSceneConfidence = 0;
  int32_t scenePresetVersion = 0;
  int32_t aicolorBorrowed = 0;
  int32_t faceEnginesBorrowed = 0;
  int32_t dynamicBorrowed = 0;
};

struct EngineHandle {
  EngineState* state;
};

// Red-eye block: a status word and an empty circular list (both links at the head).
struct DOCREBLOCKNODE {
  DOCREBLOCKNODE* next;
  DOCREBLOCKNODE* previous;
};
struct DOCREBLOCK {
  int32_t status;
  DOCREBLOCKNODE* list;
};

// Releases every AI resource of a state (borrowed engines are forgotten, never deleted).
extern "C" void destroyAIEngine(EngineState* state);
extern "C" void destroyAIEngineAicolor(EngineState* state);
extern "C" void destroyAIEngineFacemesh(EngineState* state);

namespace lmv::api {

inline bool validFormat(int32_t format) { return format >= 0 && format <= 7; }
inline bool is16Bit(int32_t format) { return format == 3 || format == 4 || format == 6 || format == 7; }
inline bool isBgr(int32_t format) { return format == 0 || format == 3 || format == 4 || format == 5; }
inline bool hasAlpha(int32_t format) { return format == 2 || format == 4 || format == 5 || format == 7; }
// Bytes per pixel of formats 0..7 (other values: 3).
inline int32_t bytesPerPixel(int32_t format) {
  static const int32_t kBytes[8] = {3, 3, 4, 6, 8, 4, 6, 8};
  return validFormat(format) ? kBytes[format] : 3;
}
// A 16-bit image whose rows do not all start on a whole 16-bit word (an odd stride or an odd
// first byte): the stages load and store whole words, so the interface refuses such an image with
// the argument error.
inline bool wordsMisaligned(const LMVIMAGE* image) {
  return is16Bit(image->format) &&
         ((image->stride & 1) != 0 || (reinterpret_cast<uintptr_t>(image->data) & 1) != 0);
}
inline int32_t threadsOf(const EngineHandle* engine) {
  return engine && engine->state ? engine->state->threadCount : 1;
}

// The 8-bit working copy of a 16-bit image: high bytes of the first three samples, three bytes
// a pixel, rows padded to 4 bytes, format 0 (from 3, 4) or 1 (from 6, 7). `step` is the sample
// step in bytes of the format the copy is made with. Null data when memory runs out.
struct EightBitCopy {
  LMVIMAGE image{};
  bool made = false;
  ~EightBitCopy();
};
bool makeEightBitCopy(const LMVIMAGE* source, int32_t stepFormat, EightBitCopy* copy);
// Writes the copy's three samples back as the high bytes of the 16-bit image.
void writeBackHighBytes(const LMVIMAGE& copy, LMVIMAGE* image, int32_t stepFormat);

// Packs the per-feature statuses of a profile into the apply result word.
int32_t resultWord(const CorrectionProfile* profile);

// Tone-and-colour core stage of one layer: resolves the automatic strength and bias, then runs the
// core apply. `core->iStrength` receives the strength used. 0 applied, 4 the core apply failed.
int32_t applyCoreStage(LMVIMAGE* image, CorrectionProfile* profile, LMVCOREPARAM* core, int32_t tintOn,
                       int32_t threads);

// Reads the scene preset chosen for a key into `param`; false when nothing matches or no presets
// are loaded.
bool readScenePresetInto(LMVPARAM* param, EngineState* state, int32_t key);

}  // namespace lmv::api
