// The frame of the engine library: handles, profiles, version text, pixel-format helpers, the
// exported wrappers of the tone-and-colour core, the red-eye stubs and the empty exports.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "api/EngineState.h"
#include "analysis/CoreAnalysis.h"
#include "core/AutoStrength.h"
#include "core/CoreApply.h"
#include "noise/NoiseProfiles.h"

#ifndef LMV_SOURCE_REVISION
// Fallback for builds that do not define the revision on the compiler command line; versionText
// puts it into both text forms.
#define LMV_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

namespace {

const char* const kEngineVersion = "11.0.1.0";

// Builds one of two forms: key=value pairs each closed by a semicolon, or bare words separated by
// spaces. Both keep their trailing separator, which counts towards the length LMV_GetVersion
// reports.
std::string versionText(bool keyed) {
  const std::string rev = LMV_SOURCE_REVISION;
  if (keyed) {
    return std::string("version=") + kEngineVersion + ";" + "commit=" + rev + ";" + "avx=" + "1;" +
           "sfb=" + "0;" + "resize=1;" + "clipart_detection=1;" + "LMVCOREONLY=1;" +
           "NO_V3PARAM=1;" + "ai_corrections=1;" + "type=" + "licensed" + ";" + "build_type=" +
           "ci" + ";";
  }
  return std::string(kEngineVersion) + " " + rev + " " + "avx " + "resize " +
         "clipart_detection " + "LMVCOREONLY " + "NO_V3PARAM " + "ai_corrections " + "licensed" +
         " " + "ci" + " ";
}

// Reads the link before freeing the node that holds it. A null list is simply empty.
void freeFaceList(LMVFaceRect* face) {
  while (face) {
    LMVFaceRect* next = face->next;
    free(face);
    face = next;
  }
}

// The core reports progress as (step, total); the engine's callbacks take a percentage.
struct ProgressBridge {
  EngineProgressFn progress;
};
// Turns a step into a whole percentage, rounded down: step 3 of 8 gives 300 / 8 = 37. A total of
// zero or less reports 0 instead of dividing. The callback's return value goes back to the core
// unchanged, and 0 is returned when there is no callback.
int32_t progressTrampoline(int32_t step, int32_t total, void* context) {
  const ProgressBridge* bridge = static_cast<const ProgressBridge*>(context);
  if (!bridge || !bridge->progress) return 0;
  return bridge->progress(total > 0 ? step * 100 / total : 0);
}

}  // namespace

extern "C" {

EngineHandle* LMV_CreateEngine(void) {
  EngineHandle* handle = static_cast<EngineHandle*>(calloc(1, sizeof(EngineHandle)));
  if (!handle) return nullptr;
  // The handle is C memory but the state is a C++ object, so each needs its own release: delete
  // for the state, free for the handle. The nothrow form yields null, which lets the handle be
  // freed here rather than an exception crossing the C interface.
  handle->state = new (std::nothrow) EngineState();
  if (!handle->state) {
    free(handle);
    return nullptr;
  }
  return handle;
}

void LMV_DestroyEngine(EngineHandle* engine) {
  if (!engine) return;
  if (engine->state) {
    // Must come before the delete, because it works on the state.
    destroyAIEngine(engine->state);
    delete engine->state;
  }
  free(engine);
}

void LMV_SetSingleThreadedEngine(EngineHandle* engine, bool single) {
  if (!engine || !engine->state) return;
  engine->state->threadCount = single ? 1 : 4;
}

void ReleaseLMVBlock(LVIMAGEPARAM* block) {
  if (!block) return;
  freeFaceList(block->faceList);
  // The list is already freed, so the pointer is cleared before FreeImageParam receives the block
  // and could follow it.
  block->faceList = nullptr;
  FreeImageParam(block);
}

// Frees the parts before the profile that points to them. The profile owns all four, so a caller
// must not keep using a block taken from it.
void LMV_ReleaseProfile(CorrectionProfile* profile) {
  if (!profile) return;
  ReleaseLMVNBLOCK(profile->noiseBlock);
  ReleaseLMVBlock(profile->imageParam);
  ReleaseDOCREBLOCK(profile->redEyeBlock);
  free(profile->analysedSize);
  free(profile);
}

// Makes a zeroed profile with only an image block attached; the noise and red-eye blocks stay
// null. The result is released with LMV_ReleaseProfile.
CorrectionProfile* createDummyProfile(void) {
  CorrectionProfile* profile = static_cast<CorrectionProfile*>(calloc(1, sizeof(CorrectionProfile)));
  if (!profile) return nullptr;
  profile->imageParam = static_cast<LVIMAGEPARAM*>(calloc(1, sizeof(LVIMAGEPARAM)));
  if (!profile->imageParam) {
    free(profile);
    return nullptr;
  }
  // Zero from calloc could be read as a real class or type, so these three are set to -1
  // explicitly.
  profile->imageParam->sceneClass = -1;
  profile->imageParam->compositeClass = -1;
  profile->imageParam->skintoneType = -1;
  return profile;
}

// Works in two calls: a null buffer stores the needed size, terminator included, in length, and a
// second call with a buffer copies the text. When copying, length is only read, so the caller is
// not told about a shortened text.
void LMV_GetVersion(char* buffer, uint32_t* length, int32_t keyed) {
  if (!length) return;
  const std::string text = versionText(keyed != 0);
  if (!buffer) {
    *length = static_cast<uint32_t>(text.size() + 1);
    return;
  }
  if (*length < 3) return;
  // One byte is kept for the terminator. With a length of 10 the plain form is cut to 9
  // characters, the version number and the space after it.
  const size_t n = std::min<size_t>(text.size(), *length - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Any non-zero argument counts as true. The numbers follow no bit pattern, so they are picked case
// by case: sixteen bits, not BGR, with alpha gives 7, while eight bits, BGR, no alpha gives 0.
LMVPIXELFORMAT getFormatFromProperties(int32_t sixteenBit, int32_t bgrOrder, int32_t hasAlpha) {
  int32_t format;
  if (!sixteenBit) format = bgrOrder ? (hasAlpha ? 5 : 0) : (hasAlpha ? 2 : 1);
  else format = bgrOrder ? (hasAlpha ? 4 : 3) : (hasAlpha ? 7 : 6);
  return static_cast<LMVPIXELFORMAT>(format);
}

void getPropertiesFromFormat(int32_t format, int32_t* sixteenBit, int32_t* bgrOrder,
                             int32_t* hasAlpha) {
  // All three outputs are required; if one is null, none is written. An unknown format leaves
  // three zeros, the same answer as for eight-bit RGB without alpha, so callers that must tell
  // them apart have to check the format themselves.
  if (!sixteenBit || !bgrOrder || !hasAlpha) return;
  *sixteenBit = *bgrOrder = *hasAlpha = 0;
  if (!lmv::api::validFormat(format)) return;
  *sixteenBit = lmv::api::is16Bit(format);
  *bgrOrder = lmv::api::isBgr(format);
  *hasAlpha = lmv::api::hasAlpha(format);
}

// The array must hold four verdicts, for modes 0 to 3. The stored value is returned as it is;
// LMV_AbnormalTintDetected reduces it to 0 or 1.
int32_t NeedTintCorrection(int32_t* tintVerdicts, int32_t mode) {
  if (!tintVerdicts || mode < 0 || mode > 3) return 0;
  return tintVerdicts[mode];
}

int32_t myCallBack(int32_t) { return 0; }

LUMIVOIMAGEBLOB* _AllocImageBlob(const LumivoImageTransfer* transfer) { return AllocImageBlob(transfer); }
void _FreeImageBlob(LUMIVOIMAGEBLOB* blob) { FreeImageBlob(blob); }
void _FreeImageParam(LVIMAGEPARAM* block) { FreeImageParam(block); }
void _SetFilterRecord(void* record) { SetFilterRecord(static_cast<LMVFilterRecord*>(record)); }
void _CopyTintParam(LVIMAGEPARAM* destination, const LVIMAGEPARAM* source) {
  CopyTintParam(destination, source);
}

LVIMAGEPARAM* _CalcImageBlobParam(LUMIVOIMAGEBLOB* blob, int32_t threads, EngineProgressFn progress,
                                  void*) {
  // The bridge lives on this stack frame, so the core may use it only until CalcImageBlobParam
  // returns.
  ProgressBridge bridge{progress};
  return CalcImageBlobParam(blob, LMV_ANALYSIS_REFUSE_FLAT, 1, progress ? progressTrampoline : nullptr,
                            &bridge, threads);
}

int32_t _ApplyImageParamMT(LumivoImageTransfer* transfer, LVIMAGEPARAM* block, float scale,
                           int32_t tintOn, int32_t tintMode, float tintScale, int32_t vibrancyOn,
                           int32_t vibrancyLevel, int32_t autoStrength, int32_t aggressiveness,
                           int32_t maxStrength, int32_t* strength, int32_t contrastOn,
                           float contrastAmount, int32_t contrastMode, int32_t blackEnhancement,
                           int32_t biasCurve, float biasScale, int32_t highlightAmount,
                           int32_t highlightOn, int32_t blendForce, float sharpenScale,
                           int32_t skinOn, int32_t skinVersion, float skinStrength, int32_t dcfOn,
                           int32_t dcfMode, float dcfStrength, int32_t lightDiffusionOn,
                           float lightDiffusionStrength, int32_t dynamicRangeOn,
                           int32_t threadCount, int32_t minStrength, int32_t useFae) {
  if (!transfer || !block || !strength) return -1;
  // With autoStrength set, strength is an output: the computed value replaces the caller's and is
  // then applied. Otherwise it is an input and stays unchanged. minStrength and useFae matter only
  // to this computation.
  if (autoStrength) {
    *strength = getAutoStrength(block, useFae, static_cast<AGGRESSIVENESS>(aggressiveness), tintOn,
                                static_cast<TINTCORRECTION>(tintMode), tintScale, maxStrength,
                                minStrength);
  }
  return ApplyImageParamMT(transfer, block, scale, tintOn, tintMode, tintScale, vibrancyOn,
                           vibrancyLevel, 0, aggressiveness, maxStrength, *strength, contrastOn,
                           contrastAmount, contrastMode, blackEnhancement, biasCurve, biasScale,
                           highlightAmount, highlightOn, blendForce, sharpenScale, skinOn,
                           skinVersion, skinStrength, dcfOn, dcfMode, dcfStrength,
                           lightDiffusionOn, lightDiffusionStrength, dynamicRangeOn, threadCount);
}

// Red eye is corrected by the outside red-eye library that the platform layer binds; the engine
// keeps only an empty block so that profiles carry a status.
DOCREBLOCK* PrecalcRedEye(int32_t, int32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                          uint8_t*, int32_t) {
  DOCREBLOCK* block = static_cast<DOCREBLOCK*>(calloc(1, sizeof(DOCREBLOCK)));
  if (!block) return nullptr;
  block->list = static_cast<DOCREBLOCKNODE*>(calloc(1, sizeof(DOCREBLOCKNODE)));
  if (!block->list) {
    free(block);
    return nullptr;
  }
  // The single node links to itself both ways, forming a ring of one, so a walk over the list must
  // stop on returning to its start, not on null.
  block->list->next = block->list->previous = block->list;
  return block;
}

int32_t RemoveRedEye(void) { return 1; }

// Counterpart of PrecalcRedEye: frees the one node, then the block.
void ReleaseDOCREBLOCK(DOCREBLOCK* block) {
  if (!block) return;
  free(block->list);
  free(block);
}

static char* g_addonPath = nullptr;  // never set; kept so that the release export has its target

void LMV_TrackSave(void) {}
void LMV_SetParamPrePostProcess(void) {}
void LMV_SetAddonPath(void) {}
void LMV_LoadAddonLooks(void) {}
int32_t LMV_GetLooks3DLut(void) { return 0; }
void LMV_ReleaseAddonPath(void) {
  free(g_addonPath);
  g_addonPath = nullptr;
}
int32_t LMV_HasFaceBeautification(void) { return 0; }
void LMV_SetRetouchingDetection(void) {}
void LMV_GetRetouchingDetection(void) {}

// ---- profile queries ----

int32_t LMV_FAEFaceCount(const CorrectionProfile* profile) {
  return profile && profile->imageParam ? profile->imageParam->faceCount : 0;
}

int32_t LMV_FBFaceCount(const CorrectionProfile* profile) { return LMV_FAEFaceCount(profile); }

// Pass null to get the first face, then the last result to get the next one. Null marks the end,
// and passing that null back starts again at the first face. The faces still belong to the
// profile.
const LMVFaceRect* LMV_EnumFAEFaceRect(const CorrectionProfile* profile, const LMVFaceRect* previous) {
  if (!profile || !profile->imageParam) return nullptr;
  return previous ? previous->next : profile->imageParam->faceList;
}

int32_t LMV_GetFaceInfo(const CorrectionProfile* profile, FaceInfo* out, int32_t index) {
  if (!profile || !out || !profile->imageParam || index < 0) return 0;
  const LMVFaceRect* face = profile->imageParam->faceList;
  // Walks the list from its head, so index 0 is the first face. An index past the end runs out of
  // nodes and returns 0 with out untouched.
  for (int32_t i = 0; face && i < index; ++i) face = face->next;
  if (!face) return 0;
  // The length comes from the destination, so LMVFaceRect must hold at least that many bytes from
  // leftEyeCenter onwards.
  memcpy(out->eyes, face->leftEyeCenter, sizeof out->eyes);
  out->x = face->x;
  out->y = face->y;
  out->width = face->width;
  out->height = face->height;
  return 1;
}

int32_t LMV_AbnormalTintDetected(const CorrectionProfile* profile, int32_t mode) {
  if (!profile || !profile->imageParam) return 0;
  return NeedTintCorrection(profile->imageParam->tintDetected, mode) != 0 ? 1 : 0;
}

int32_t LMV_IsNoiseDetected(const CorrectionProfile* profile, int32_t noisePreset) {
  if (!profile || !profile->noiseBlock) return 0;
  return IsNoiseDetected(profile->noiseBlock, noisePreset) ? 1 : 0;
}

// Copies the list in its order into nodes the caller releases with FreeFaceInfoList. Null means
// either an empty source or failed memory; a partial copy is never returned.
LMVFaceRect* CreateFaceListCopy(const LMVFaceRect* list) {
  LMVFaceRect* head = nullptr;
  // Points at the link to fill next, first head and later the last copy's next, so the first node
  // needs no special case.
  LMVFaceRect** tail = &head;
  for (const LMVFaceRect* face = list; face; face = face->next) {
    LMVFaceRect* copy = static_cast<LMVFaceRect*>(malloc(sizeof(LMVFaceRect)));
    if (!copy) {
      freeFaceList(head);
      return nullptr;
    }
    *copy = *face;
    // The struct copy also took over the source's link. Without this reset, the cleanup after a
    // failed allocation would run on into the source list and free it.
    copy->next = nullptr;
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

void FreeFaceInfoList(LMVFaceRect* list) { freeFaceList(list); }

}  // extern "C"

namespace lmv::api {

EightBitCopy::~EightBitCopy() {
  // The flag marks ownership: only pixels allocated by makeEightBitCopy are freed, not a pointer
  // merely stored in image.
  if (made) free(image.data);
}

// Reduces 16-bit pixels to three bytes each, keeping the channel order and dropping alpha. The
// step between source pixels comes from stepFormat, not source->format. The pixels go to copy,
// whose earlier data pointer is overwritten without being freed.
bool makeEightBitCopy(const LMVIMAGE* source, int32_t stepFormat, EightBitCopy* copy) {
  const int32_t W = source->width, H = source->height;
  if (W < 0 || H < 0) return false;
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16. The
  // 64-bit arithmetic keeps wide images from overflowing.
  const int64_t rowBytes = ((static_cast<int64_t>(W) * 3 + 3) / 4) * 4;
  // The extra four bytes keep the request above zero for an empty image, so a null result means
  // failure.
  uint8_t* pixels = static_cast<uint8_t*>(malloc(static_cast<size_t>(rowBytes * H + 4)));
  if (!pixels) return false;
  const int32_t step = bytesPerPixel(stepFormat);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* in = source->data + static_cast<int64_t>(y) * source->stride;
    uint8_t* out = pixels + rowBytes * y;
    // Little-endian words: the high byte of sample k sits at byte 2k + 1.
    for (int32_t x = 0; x < W; ++x, in += step, out += 3) {
      out[0] = in[1];
      out[1] = in[3];
      out[2] = in[5];
    }
  }
  copy->image.width = W;
  copy->image.height = H;
  copy->image.stride = static_cast<int32_t>(rowBytes);
  copy->image.format = (source->format == 3 || source->format == 4) ? LMV_PIXEL_BGR24 : LMV_PIXEL_RGB24;
  copy->image.data = pixels;
  copy->made = true;
  return true;
}

// Replaces only the upper half of each colour sample: 0x12FF with a new byte 0x20 becomes 0x20FF.
// Low bytes and alpha keep their values. The loops follow the size of image, so copy must be at
// least as large and in the same channel order.
void writeBackHighBytes(const LMVIMAGE& copy, LMVIMAGE* image, int32_t stepFormat) {
  const int32_t step = bytesPerPixel(stepFormat);
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t* in = copy.data + static_cast<int64_t>(y) * copy.stride;
    uint8_t* out = image->data + static_cast<int64_t>(y) * image->stride;
    for (int32_t x = 0; x < image->width; ++x, in += 3, out += step) {
      out[1] = in[0];
      out[3] = in[1];
      out[5] = in[2];
    }
  }
}

// Packs four statuses into one word, noise in the lowest byte, then core, face and red eye. The
// values listed for each stage count as no error and become 0, so a word of 0 means nothing to
// report. Noise 7, core 3, face 2 and red eye 1 give 0x00000300.
int32_t resultWord(const CorrectionProfile* p) {
  const int32_t noise = (p->noiseStatus == 1 || p->noiseStatus == 7) ? 0 : p->noiseStatus;
  const int32_t core = p->coreStatus == 1 ? 0 : p->coreStatus;
  const int32_t face = (p->faceStatus == 1 || p->faceStatus == 2) ? 0 : p->faceStatus;
  const int32_t redEye = (p->redEyeStatus == 1 || p->redEyeStatus == 3) ? 0 : p->redEyeStatus;
  // The mask keeps a negative status in its own byte: a core status of -1 gives 0x0000FF00.
  // Shifting unsigned values avoids moving a bit into the sign.
  return static_cast<int32_t>((static_cast<uint32_t>(noise) & 0xFF) |
                              ((static_cast<uint32_t>(core) & 0xFF) << 8) |
                              ((static_cast<uint32_t>(face) & 0xFF) << 16) |
                              ((static_cast<uint32_t>(redEye) & 0xFF) << 24));
}

}  // namespace lmv::api
