// The analysis pipeline: LMV_Calc and Calc turn an image into a CorrectionProfile (core analysis
// with face-aware exposure and the vibrancy and dynamic-range precalculation, noise detection,
// red eye, automatic sharpness, and the AI detections of the AI handle).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "api/EngineState.h"
#include "api/FaceExposure.h"
#include "core/PackedRow.h"
#include "analysis/CoreAnalysis.h"
#include "noise/NoiseDetect.h"
#include "noise/NoiseProfiles.h"
#include "range/V8Adapters.h"

using lmv::api::EightBitCopy;

namespace {

bool cancelled(EngineProgressFn progress, int32_t percent) {
  return progress && progress(percent) != 0;
}

void setCancelled(CorrectionProfile* p) {
  p->coreStatus = 2;
  p->noiseStatus = 3;
  p->faceStatus = 4;
  p->redEyeStatus = 7;
}

void releaseBlock(CorrectionProfile* p) {
  ReleaseLMVBlock(p->imageParam);
  p->imageParam = nullptr;
}

// Automatic detection reports both levels; an explicit preset only its own.
int32_t noiseStatusOf(const LMVNBLOCK* block, bool automatic, int32_t* failed) {
  if (!block) {
    *failed |= 2;
    return 4;
  }
  const int32_t a = block->status0, b = block->status5;
  if (automatic) {
    if (a == 4 && b == 4) return 7;
    if (a == 2 || b == 2) { *failed |= 2; return 4; }
    if (a == 3 || b == 3) { *failed |= 2; return 5; }
    return 0;
  }
  // An explicit preset detects one level only and leaves the other result at 4 ("no noise"); its
  // status is the detected level's result: status0 for presets of level 0, status5 for presets 3
  // and 4 (level 5). Reading status0 alone would report every level-5 preset as "no noise" even
  // when its level found noise, and disagree with LMV_IsNoiseDetected for the same profile.
  const int32_t s = (a == 4 && b != 4) ? b : a;
  if (s == 2) { *failed |= 2; return 4; }
  if (s == 3) { *failed |= 2; return 5; }
  if (s == 4) return 7;
  return 0;
}

void resetSceneResults(LVIMAGEPARAM* b) {
  b->sceneClass = -1;
  b->sceneConfidenceWord = 0;
  b->secondHeadFlag = 0;
  b->compositeClass = -1;
  b->skintoneType = -1;
}

// The colour model's white balance; without a model, or when it has no valid answer, the block
// keeps the reset values and no valid result.
void detectAiColour(LVIMAGEPARAM* block, const EngineState* s, const LMVIMAGE* image) {
  initAicolorDetection(block);
  if (!s->aicolorEngine) return;
  LMVAIDetection wb{};
  doSceneDetection(&wb, s->aicolorEngine, image, nullptr);
  if (!wb.valid) return;
  // Ratios are fixed point with 65025 for 1.0; the deltas are percent of a 0.45 gamma.
  block->aiDeltaR = (powf(static_cast<float>(wb.label) / 65025.0f, 0.45f) - 1.0f) * 100.0f;
  block->aiDeltaG = 0;
  block->aiDeltaB = (powf(static_cast<float>(wb.secondLabel) / 65025.0f, 0.45f) - 1.0f) * 100.0f;
  block->aiColourValid = 1;
}

void runDetections(LVIMAGEPARAM* block, EngineState* s, const LMVIMAGE* image, uint32_t mask) {
  block->scenePresetVersion = s->scenePresetVersion;
  LMVAIDetection scene{};
  const bool sceneRan = (mask & LMV_CALC_SCENE) != 0;
  if (sceneRan && s->sceneEngine) {
    doSceneDetection(&scene, s->sceneEngine, image, nullptr);
    if (scene.valid) {
      block->sceneClass = scene.label;
      block->sceneLabelConfidence = scene.confidence;
      block->secondHeadFlag = scene.secondHead;
      s->lastSceneClass = scene.label;
      s->lastSceneConfidence = scene.confidence;
    }
  }
  if (((mask & LMV_CALC_SKINTONE) || (sceneRan && s->scenePresetVersion > 5)) && s->skintoneEngine &&
      block->sceneClass >= 0) {
    block->skintoneType = 0;
    if (s->skintoneEngine->canProcessSkintone(scene)) {
      LMVAIDetection previous{};
      previous.label = block->sceneClass;
      previous.valid = 1;
      previous.secondHead = block->secondHeadFlag;
      LMVAIDetection skin{};
      doSceneDetection(&skin, s->skintoneEngine, image, &previous);
      if (skin.valid) block->skintoneType = skin.label;
    }
  }
  if ((mask & LMV_CALC_COMPOSITE) && s->compositeEngine) {
    LMVAIDetection composite{};
    doSceneDetection(&composite, s->compositeEngine, image, nullptr);
    if (composite.valid) block->compositeClass = composite.label;
  }
  if (mask & LMV_CALC_AICOLOR) detectAiColour(block, s, image);
}

// The view the core analysis reads: the reduced image as it is, or every s-th pixel of every
// s-th row of the full-size image (s by its larger side).
LumivoImageTransfer analysisView(const LMVIMAGE* source, bool reduced) {
  int32_t s = 1;
  if (!reduced) {
    const int32_t larger = source->width > source->height ? source->width : source->height;
    s = larger < 2048 ? 1 : (larger < 3072 ? 2 : 3);
  }
  const int32_t f = source->format;
  const int32_t step = (f == 2 || f == 5) ? 4 : 3;
  const bool rgb = f == 1 || f == 2;
  LumivoImageTransfer t{};
  t.bitDepth = 0;
  t.width = (source->width + s - 1) / s;
  t.height = (source->height + s - 1) / s;
  t.rowStride = s * source->stride;
  t.pixelStep = s * step;
  t.red = source->data + (rgb ? 0 : 2);
  t.green = source->data + 1;
  t.blue = source->data + (rgb ? 2 : 0);
  return t;
}

// The packed copy of an analysis view of the full-size image (the bytes AllocImageBlob makes),
// filled while noise detection reads the same image: each row of the view is packed when the
// detection has just read its image row, and the rows it did not read are packed by finish().
// The full-size image is then read once by the two stages instead of twice.
class PackedCopy {
 public:
  PackedCopy() = default;
  PackedCopy(const PackedCopy&) = delete;
  PackedCopy& operator=(const PackedCopy&) = delete;
  ~PackedCopy() { FreeImageBlob(m_blob); }

  // False when the view is not 8-bit or the copy cannot be had.
  bool allocate(const LumivoImageTransfer& view, int32_t imageRowsPerViewRow) {
    if (view.bitDepth != 0 || view.width < 0 || view.height < 0 || imageRowsPerViewRow < 1) return false;
    const int64_t rowBytes = ((static_cast<int64_t>(view.width) * 24 + 31) / 32) * 4;
    if (rowBytes > INT32_MAX) return false;
    m_blob = static_cast<LUMIVOIMAGEBLOB*>(calloc(1, sizeof(LUMIVOIMAGEBLOB)));
    if (!m_blob) return false;
    m_blob->bitDepth = 0;
    m_blob->width = view.width;
    m_blob->height = view.height;
    m_blob->rowBytes = static_cast<int32_t>(rowBytes);
    m_blob->pixels = static_cast<uint8_t*>(AllocBuffer64(rowBytes * view.height));
    m_packed = static_cast<uint8_t*>(calloc(static_cast<size_t>(view.height) + 1, 1));
    if (!m_blob->pixels || !m_packed) {
      free(m_packed);
      m_packed = nullptr;
      FreeImageBlob(m_blob);
      m_blob = nullptr;
      return false;
    }
    m_view = view;
    m_step = imageRowsPerViewRow;
    return true;
  }

  NoiseRowVisitor visitor() { return NoiseRowVisitor{&PackedCopy::rowRead, this}; }

  // The whole copy, now owned by the caller.
  LUMIVOIMAGEBLOB* finish() {
    for (int32_t j = 0; j < m_view.height; ++j)
      if (!m_packed[j]) pack(j);
    free(m_packed);
    m_packed = nullptr;
    LUMIVOIMAGEBLOB* blob = m_blob;
    m_blob = nullptr;
    return blob;
  }

 private:
  static void rowRead(void* context, int32_t y) {
    PackedCopy* copy = static_cast<PackedCopy*>(context);
    if (y < 0 || y % copy->m_step != 0) return;
    const int32_t j = y / copy->m_step;
    if (j < copy->m_view.height && !copy->m_packed[j]) copy->pack(j);
  }

  void pack(int32_t j) {
    const size_t row = static_cast<size_t>(j) * m_view.rowStride;
    PackRowBlueFirst(m_view.red + row, m_view.green + row, m_view.blue + row, static_cast<size_t>(m_view.pixelStep),
                     m_view.width, m_blob->pixels + static_cast<int64_t>(m_blob->rowBytes) * j);
    m_packed[j] = 1;
  }

  LumivoImageTransfer m_view{};
  int32_t m_step = 1;
  LUMIVOIMAGEBLOB* m_blob = nullptr;
  uint8_t* m_packed = nullptr;
};

// PrecalcLMV on a packed copy of the view already made (taken over and released here).
LVIMAGEPARAM* precalcOnCopy(LUMIVOIMAGEBLOB* blob, const LumivoImageTransfer* transfer, int32_t options,
                            int32_t tintAnalysis, int32_t faeMode, int32_t clipart, int32_t threads,
                            EngineHandle* aiHandle, const LMVFaceRect* faces);

}  // namespace

extern "C" {

LMVAIDetection* doSceneDetection(LMVAIDetection* out, ILMVAIEngine* model, const LMVIMAGE* image,
                                 const LMVAIDetection* previous) {
  *out = LMVAIDetection{};
  if (!model || !image || !image->data) return out;
  const LMVAIModelInfo info = model->getModelInfo(false);
  const int32_t f = image->format;
  const int sixteen = lmv::api::is16Bit(f), bgr = lmv::api::isBgr(f), alpha = lmv::api::hasAlpha(f);
  LMVIMAGE run = *image;
  uint8_t* resized = nullptr;
  if (info.inputSizeKnown && info.inputSize > 0 && image->width > 0 && image->height > 0) {
    const int32_t size = info.inputSize;
    int32_t w = size, h = size;
    if (!info.inputModeFlag) {
      if (image->width < image->height) h = static_cast<int32_t>(static_cast<int64_t>(image->height) * size / image->width);
      else w = static_cast<int32_t>(static_cast<int64_t>(image->width) * size / image->height);
    }
    const int32_t bpp = image->stride / image->width;
    resized = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * bpp * h));
    if (!resized) return out;
    run.width = w;
    run.height = h;
    run.stride = w * bpp;
    run.data = resized;
    if (LMV_Resize(image, &run) != 0) {
      free(resized);
      return out;
    }
  }
  *out = previous ? model->processImageSkintone(run.data, run.width, run.height, run.stride, sixteen,
                                                bgr, alpha, *previous)
                  : model->processImage(run.data, run.width, run.height, run.stride, sixteen, bgr,
                                        alpha, nullptr, nullptr, nullptr);
  free(resized);
  return out;
}

void detectCartoonInFaceCrop(LVIMAGEPARAM* block, LumivoImageTransfer* transfer, int32_t threads) {
  if (!block || !transfer) return;
  if (!(static_cast<float>(block->cartoonThreshold) < static_cast<float>(block->cartoonScore))) return;
  if (block->faceCount < 1 || !block->faceList) return;
  const LMVFaceRect* largest = block->faceList;
  for (const LMVFaceRect* f = block->faceList; f; f = f->next)
    if (f->width > largest->width) largest = f;
  // A face record without the size of the image it was found in cannot be placed.
  if (largest->analysedWidth <= 0) return;
  const double scale = static_cast<double>(transfer->width) / largest->analysedWidth;
  const int32_t x = static_cast<int32_t>(largest->x * scale), y = static_cast<int32_t>(largest->y * scale);
  const int32_t w = static_cast<int32_t>(largest->width * scale), h = static_cast<int32_t>(largest->height * scale);
  int32_t left = x - w / 4, top = y - h / 4;
  int32_t right = left + static_cast<int32_t>(1.5 * w), bottom = top + static_cast<int32_t>(1.5 * h);
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > transfer->width) right = transfer->width;
  if (bottom > transfer->height) bottom = transfer->height;
  if (right - left < 1 || bottom - top < 1) return;
  LumivoImageTransfer crop = *transfer;
  const int64_t offset = static_cast<int64_t>(top) * transfer->rowStride + static_cast<int64_t>(left) * transfer->pixelStep;
  crop.red += offset;
  crop.green += offset;
  crop.blue += offset;
  crop.width = right - left;
  crop.height = bottom - top;
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&crop);
  if (!blob) return;
  LVIMAGEPARAM* cropBlock = CalcImageBlobParam(blob, LMV_ANALYSIS_CLIPART, 0, nullptr, nullptr, threads);
  FreeImageBlob(blob);
  if (!IsAnalysisBlock(cropBlock)) return;
  block->cartoonScore = cropBlock->cartoonScore;
  block->cartoonFlag = cropBlock->cartoonFlag;
  ReleaseLMVBlock(cropBlock);
}

int32_t PrecalcLMVV8(const LumivoImageTransfer* transfer, LVIMAGEPARAM* block) {
  // A caller without an analysed block has nothing to refresh; the measurement itself cannot fail.
  if (!transfer || !transfer->red || !IsAnalysisBlock(block)) return 0;
  LumivoImageData planar{};
  planar.sampleDepth = 0;
  planar.channelCount = 3;
  planar.width = transfer->width;
  planar.height = transfer->height;
  planar.rowStride = transfer->rowStride;
  planar.pixelStride = transfer->pixelStep;
  planar.redPlane = transfer->red;
  planar.greenPlane = transfer->green;
  planar.bluePlane = transfer->blue;
  s_pre__calc_vibr_dynr_v7___adpt(&planar, nullptr, block);
  return 0;
}

LVIMAGEPARAM* PrecalcLMV(const LumivoImageTransfer* transfer, int32_t options, int32_t tintAnalysis,
                         int32_t faeMode, int32_t clipart, int32_t threads, EngineHandle* aiHandle,
                         const LMVFaceRect* faces) {
  return precalcOnCopy(AllocImageBlob(transfer), transfer, options, tintAnalysis, faeMode, clipart, threads,
                       aiHandle, faces);
}

}  // extern "C"

namespace {

LVIMAGEPARAM* precalcOnCopy(LUMIVOIMAGEBLOB* blob, const LumivoImageTransfer* transfer, int32_t options,
                            int32_t tintAnalysis, int32_t faeMode, int32_t clipart, int32_t threads,
                            EngineHandle* aiHandle, const LMVFaceRect* faces) {
  if (!blob) return nullptr;
  LVIMAGEPARAM* block = CalcImageBlobParam(blob, options, tintAnalysis, nullptr, nullptr, threads);
  if (!IsAnalysisBlock(block)) {
    FreeImageBlob(blob);
    return block;
  }
  FaceAwareExposure(transfer, block, faeMode == 2, faeMode == 0, aiHandle, faces);
  // The vibrancy and dynamic-range levels read the view's pixels; the blob holds the same pixels
  // packed (the analysis leaves them as they were), so they are read there rather than again
  // from every third row of the full-size image.
  LumivoImageTransfer packed = *transfer;
  if (blob->bitDepth == 0 && blob->pixels && transfer->bitDepth == 0) {
    packed.width = blob->width;
    packed.height = blob->height;
    packed.rowStride = blob->rowBytes;
    packed.pixelStep = 3;
    packed.red = blob->pixels + 2;
    packed.green = blob->pixels + 1;
    packed.blue = blob->pixels;
  }
  PrecalcLMVV8(&packed, block);
  FreeImageBlob(blob);
  if (clipart) detectCartoonInFaceCrop(block, const_cast<LumivoImageTransfer*>(transfer), threads);
  return block;
}

}  // namespace

extern "C" {

CorrectionProfile* Calc(const LMVIMAGE* image, const LMVIMAGE* downscaled, EngineHandle* engine,
                        uint32_t mask, int32_t iso, const char* cameraModel,
                        CorrectionProfile* profile, EngineProgressFn progress, int32_t option,
                        EngineHandle* aiHandle, int32_t noisePreset, const LMVFaceRect* givenFaces) {
  // The analysis runs on the engine's threads; without an engine nothing is analysed.
  if (!engine || !engine->state) return nullptr;
  if (downscaled && !downscaled->data) downscaled = nullptr;
  if (image && !image->data) image = nullptr;
  if (cancelled(progress, 0)) return nullptr;
  CorrectionProfile* p = profile;
  if (!p) {
    p = static_cast<CorrectionProfile*>(calloc(1, sizeof(CorrectionProfile)));
    if (!p) return nullptr;
    p->analysedSize = static_cast<int32_t*>(calloc(2, sizeof(int32_t)));
    if (!p->analysedSize) {
      free(p);
      return nullptr;
    }
    p->requestedFeatures = static_cast<int32_t>(mask);
  } else {
    p->requestedFeatures |= static_cast<int32_t>(mask);
    if (!p->analysedSize) p->analysedSize = static_cast<int32_t*>(calloc(2, sizeof(int32_t)));
  }
  p->failedFeatures = 0;

  bool extreme = false;
  for (const LMVIMAGE* im : {image, downscaled}) {
    if (!im) continue;
    const int32_t w = im->width, h = im->height;
    if (w < 32 || h < 32) {
      p->coreStatus = 6;
      p->noiseStatus = 3;
      p->faceStatus = 4;
      p->redEyeStatus = 7;
      p->failedFeatures = 15;
      return p;
    }
    if (w / h > 20 || h / w > 20) extreme = true;
  }
  if (extreme) mask = (mask & ~static_cast<uint32_t>(LMV_CALC_FACE_BEAUTIFICATION | LMV_CALC_RED_EYE)) | LMV_CALC_NO_FAE;

  const bool core = (mask & (LMV_CALC_CORE | LMV_CALC_CLIPART | LMV_CALC_AUTO_SHARPNESS)) != 0;
  const LMVIMAGE* source = downscaled ? downscaled : image;
  const LumivoImageTransfer view = source ? analysisView(source, downscaled != nullptr) : LumivoImageTransfer{};
  // When the automatic noise detection reads the image the core analysis subsamples, the
  // analysis copy is packed from the rows the detection reads.
  PackedCopy packed;
  const bool shared = core && !downscaled && image && (mask & LMV_CALC_NOISE) && noisePreset < 0 &&
                      packed.allocate(view, view.rowStride / image->stride);
  const NoiseRowVisitor visitor = packed.visitor();

  p->noiseStatus = 1;
  if (mask & LMV_CALC_NOISE) {
    if (!image) {
      p->noiseStatus = 2;
      p->failedFeatures |= 2;
    } else {
      ReleaseLMVNBLOCK(p->noiseBlock);
      p->noiseBlock = noisePreset < 0 ? PrecalcNoise(image, iso, cameraModel, shared ? &visitor : nullptr)
                                      : PrecalcNoisePreset(image, noisePreset, iso, cameraModel);
      p->noiseStatus = noiseStatusOf(p->noiseBlock, noisePreset < 0, &p->failedFeatures);
    }
  }
  if (cancelled(progress, 25)) {
    setCancelled(p);
    return p;
  }

  p->coreStatus = 1;
  if (core) {
    releaseBlock(p);
    if (!source) {
      p->coreStatus = 3;
      p->failedFeatures |= 1;
    } else {
      LumivoImageTransfer t = view;
      if (p->analysedSize) {
        p->analysedSize[0] = t.width;
        p->analysedSize[1] = t.height;
      }
      const int32_t faeMode = (mask & LMV_CALC_NO_FAE) ? 0 : ((mask & LMV_CALC_QUICK_FAE) ? 2 : 1);
      const int32_t options = option | static_cast<int32_t>(mask & LMV_CALC_CLIPART);
      const int32_t tint = (mask & LMV_CALC_NO_TINT) ? 0 : 1, clipart = (mask & LMV_CALC_CLIPART) ? 1 : 0;
      const int32_t threads = engine->state->threadCount;
      LVIMAGEPARAM* block =
          shared ? precalcOnCopy(packed.finish(), &t, options, tint, faeMode, clipart, threads, aiHandle, givenFaces)
                 : PrecalcLMV(&t, options, tint, faeMode, clipart, threads, aiHandle, givenFaces);
      if (!IsAnalysisBlock(block)) {
        const int code = AnalysisResultCode(block);
        p->coreStatus = code == 2 ? 5 : (code == 3 ? 7 : 4);
        p->failedFeatures |= 1;
      } else {
        p->imageParam = block;
        p->coreStatus = 0;
        if (mask & LMV_CALC_AUTO_SHARPNESS) {
          float amount = -1.0f, metric = 0, contrast = 0;
          CalcAutoSharpness(image ? image : source, &amount, &metric, &contrast, nullptr);
          block->autoSharpness = amount;
        }
      }
    }
  }
  if (cancelled(progress, 50)) {
    setCancelled(p);
    return p;
  }

  p->redEyeStatus = 1;
  if (mask & LMV_CALC_RED_EYE) {
    ReleaseDOCREBLOCK(p->redEyeBlock);
    p->redEyeBlock = nullptr;
    if (!image) {
      p->redEyeStatus = 2;
      p->failedFeatures |= 8;
    } else {
      p->redEyeBlock = PrecalcRedEye(image->width, image->height, image->stride, image->format,
                                     image->data, 0, 0, 0, nullptr, 0);
      const uint32_t status = p->redEyeBlock ? static_cast<uint32_t>(p->redEyeBlock->status) : 0xC0000001u;
      if (status == 0) p->redEyeStatus = 0;
      else if (status == 0x40000001u) p->redEyeStatus = 3;
      else if (status >= 0xC0000001u && status <= 0xC0000005u) {
        p->redEyeStatus = 4 + static_cast<int32_t>(status - 0xC0000001u);
        p->failedFeatures |= 8;
      }
    }
  }

  if (!p->imageParam) p->imageParam = NewImageParam();
  if (p->imageParam) {
    resetSceneResults(p->imageParam);
    if (aiHandle && aiHandle->state && image) runDetections(p->imageParam, aiHandle->state, image, mask);
    else if (aiHandle && aiHandle->state) p->imageParam->scenePresetVersion = aiHandle->state->scenePresetVersion;
  }
  if (cancelled(progress, 75)) {
    setCancelled(p);
    return p;
  }
  p->faceStatus = 1;
  if ((mask & LMV_CALC_FACE_BEAUTIFICATION) && (mask & LMV_CALC_CORE) && aiHandle && !image) {
    p->faceStatus = 3;
    p->failedFeatures |= 4;
  }
  if (progress) progress(75);
  return p;
}

CorrectionProfile* LMV_Calc(const LMVIMAGE* image, const LMVIMAGE* downscaled, EngineHandle* engine,
                            uint32_t mask, int32_t iso, const char* cameraModel,
                            CorrectionProfile* profile, EngineProgressFn progress, int32_t option,
                            EngineHandle* aiHandle) {
  // An image without pixels counts as absent, here as in the pipeline.
  if (image && !image->data) image = nullptr;
  if (downscaled && !downscaled->data) downscaled = nullptr;
  const LMVIMAGE* first = image ? image : downscaled;
  if (!first) return nullptr;
  const int32_t format = first->format;
  if (!lmv::api::validFormat(format)) return nullptr;
  // 16-bit images are copied with the sample step of the first one, so the pair must share its
  // format (the caller's duty, checked here: another step would read past the reduced image);
  // rows must start on whole words.
  for (const LMVIMAGE* im : {image, downscaled}) {
    if (!im) continue;
    if (!lmv::api::validFormat(im->format) || lmv::api::wordsMisaligned(im)) return nullptr;
    if (im->format != format && (lmv::api::is16Bit(format) || lmv::api::is16Bit(im->format))) return nullptr;
  }
  if (!lmv::api::is16Bit(format))
    return Calc(image, downscaled, engine, mask, iso, cameraModel, profile, progress, option, aiHandle, -1, nullptr);
  // Both copies are made with the sample step of the first image's format.
  EightBitCopy full, small;
  if (image && image->data && !lmv::api::makeEightBitCopy(image, format, &full)) return nullptr;
  if (downscaled && downscaled->data && !lmv::api::makeEightBitCopy(downscaled, format, &small)) return nullptr;
  return Calc(full.made ? &full.image : nullptr, small.made ? &small.image : nullptr, engine, mask, iso,
              cameraModel, profile, progress, option, aiHandle, -1, nullptr);
}

}  // extern "C"
