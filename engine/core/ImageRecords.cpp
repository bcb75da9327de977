/*
 * Allocates, fills and releases the image and analysis records, and builds the channel view that
 * the packing code reads. Large buffers come from the host's procedures when a record supplies
 * them and from the plain heap otherwise; the record structs themselves always use the plain heap.
 * That choice rests on one process-wide pointer, read again at each allocation and each release,
 * so a buffer must be released under the same setting that produced it. A view leads to a packed
 * blue-first copy, whose 8-bit rows go through the shared row packer. Allocator ties scratch
 * buffers to a scope using the same allocate and release pair.
 */
#include "core/ImageRecords.h"

#include "core/PackedRow.h"
#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX512_KERNELS
#include <immintrin.h>
#endif

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// One process-wide host record, set before any engine work.
LMVFilterRecord* g_filterRecord = nullptr;

// A pointer handed out lies this far past the locked block, so a host block aligned to 16 bytes
// gives a buffer aligned only to 4.
const int kHostHeader = 12;  // 64-bit handle + 32-bit size

#if LMV_CORE_HAVE_AVX512_KERNELS
// PackRedFirstRowWide on the processors that have it. Each step loads the one to three 64-byte
// vectors holding sixteen pixels, reverses the three levels of each by byte permutes into the
// first 48 bytes and stores all 64: the 16 bytes past the sixteen pixels land on the row's next
// pixels, which a later step or the caller writes again. So a step runs only while its loads
// end within the last pixel's levels and its store within the row's output.
LMV_TARGET_AVX512 int32_t PackRedFirstRow512(const uint8_t* r, size_t step, int32_t w, uint8_t* out) {
  // Output byte k comes from byte `from` of the loaded bytes: from the first two vectors by
  // index `from`, else from the second and third by index `from` - 64.
  alignas(64) uint8_t low[64], high[64];
  __mmask64 fromHigh = 0;
  for (int k = 0; k < 64; ++k) {
    // With step 4, output byte 5 is the last level of pixel 1: 4 * 1 + 2 - 2 = byte 4. Bytes 48 to
    // 63 are spill, so any source index will do for them.
    const size_t from = k < 48 ? step * static_cast<size_t>(k / 3) + 2 - k % 3 : 0;
    low[k] = static_cast<uint8_t>(from < 128 ? from : 0);
    // Rebasing by 64 makes the second vector the first operand. At step 12, output byte 45 comes
    // from byte 182, index 118 here, which is byte 54 of the third vector.
    high[k] = static_cast<uint8_t>(from < 128 ? 0 : from - 64);
    if (from >= 128) fromHigh |= __mmask64{1} << k;
  }
  const __m512i pickLow = _mm512_load_si512(low), pickHigh = _mm512_load_si512(high);
  // Bytes spanned by sixteen pixels, rounded up to whole vectors: steps 3 and 4 need one, 5 to 8
  // two, 9 to 12 three.
  const size_t vectors = (15 * step + 3 + 63) / 64;
  const int64_t n = w, s = static_cast<int64_t>(step);
  // The loads of pixels x .. end at r + s x + 64 vectors; the row's levels end at r + s (n - 1) + 3.
  const int64_t loaded = 64 * static_cast<int64_t>(vectors);
  int64_t x = 0;
  if (vectors == 1) {
    // For 32 pixels at step 4, x = 0 passes (64 <= 127 and 64 <= 96), but x = 16 would load up to
    // byte 128, past 127, so 16 is returned.
    for (; s * x + loaded <= s * (n - 1) + 3 && 3 * x + 64 <= 3 * n; x += 16)
      _mm512_storeu_si512(out + 3 * x,
                          _mm512_maskz_permutexvar_epi8(~__mmask64(0), pickLow, _mm512_loadu_si512(r + s * x)));
  } else if (vectors == 2) {
    for (; s * x + loaded <= s * (n - 1) + 3 && 3 * x + 64 <= 3 * n; x += 16) {
      const uint8_t* p = r + s * x;
      _mm512_storeu_si512(out + 3 * x,
                          _mm512_permutex2var_epi8(_mm512_loadu_si512(p), pickLow, _mm512_loadu_si512(p + 64)));
    }
  } else if (vectors == 3) {
    for (; s * x + loaded <= s * (n - 1) + 3 && 3 * x + 64 <= 3 * n; x += 16) {
      const uint8_t* p = r + s * x;
      const __m512i v1 = _mm512_loadu_si512(p + 64);
      const __m512i first = _mm512_permutex2var_epi8(_mm512_loadu_si512(p), pickLow, v1);
      const __m512i second = _mm512_permutex2var_epi8(v1, pickHigh, _mm512_loadu_si512(p + 128));
      _mm512_storeu_si512(out + 3 * x, _mm512_mask_blend_epi8(fromHigh, first, second));
    }
  }
  return static_cast<int32_t>(x);
}
#endif

}  // namespace

// Returns how many pixels were packed from the left, a multiple of 16 and possibly 0; the caller
// has to pack the rest of the row itself.
int32_t PackRedFirstRowWide(const uint8_t* r, size_t step, int32_t w, uint8_t* out) {
#if LMV_CORE_HAVE_AVX512_KERNELS
  // Step 13 would spread sixteen pixels over four vectors, more than the kernel loads, hence the
  // upper bound.
  if (step >= 3 && step <= 12 && CoreWideVectorPathEnabled()) return PackRedFirstRow512(r, step, w, out);
#endif
  (void)r, (void)step, (void)w, (void)out;
  return 0;
}

void SetFilterRecord(LMVFilterRecord* record) { g_filterRecord = record; }

void* AllocBuffer64(int64_t size) {
  if (size < 0) return nullptr;
  // A zero size still asks for one byte, so null from here means failure and not an empty buffer.
  if (!g_filterRecord || !g_filterRecord->bufferProcs) return malloc(size ? size : 1);
  // Keeps the addition of the header below from overflowing 32 bits; the largest size accepted is
  // 2147483635.
  if (size > INT32_MAX - kHostHeader) return nullptr;
  const LMVBufferProcs* procs = g_filterRecord->bufferProcs;
  int64_t handle = 0;
  if (procs->allocate(static_cast<int32_t>(size) + kHostHeader, &handle) != 0 || handle == 0)
    return nullptr;
  uint8_t* block = static_cast<uint8_t*>(procs->lock(handle, 1));
  if (!block) {
    // The lock did not succeed, so the handle is freed without an unlock.
    procs->free(handle);
    return nullptr;
  }
  const int32_t size32 = static_cast<int32_t>(size);
  memcpy(block, &handle, 8);
  memcpy(block + 8, &size32, 4);
  return block + kHostHeader;
}

void* AllocBuffer(int32_t size) { return AllocBuffer64(size); }

// Follows the record set now, not the one in force at allocation: a heap pointer released under a
// host record would have unrelated bytes in front of it read as a handle.
void DeallocBuffer(void* buffer) {
  if (!g_filterRecord || !g_filterRecord->bufferProcs) {
    free(buffer);
    return;
  }
  if (!buffer) return;
  int64_t handle = 0;
  // The handle sits inside the block, so it must be copied out before the block is unlocked and
  // freed.
  memcpy(&handle, static_cast<uint8_t*>(buffer) - kHostHeader, 8);
  g_filterRecord->bufferProcs->unlock(handle);
  g_filterRecord->bufferProcs->free(handle);
}

// The zero fill also leaves the owned pointers null, so FreeImageParam can take a block that was
// only partly filled.
LVIMAGEPARAM* NewImageParam() {
  LVIMAGEPARAM* block = static_cast<LVIMAGEPARAM*>(calloc(1, sizeof(LVIMAGEPARAM)));
  if (!block) return nullptr;
  block->autoSharpness = -1.0f;
  block->aiGamma = 1.0;
  block->sceneClass = -1;
  block->compositeClass = -1;
  block->skintoneType = -1;
  return block;
}

// Null means a null view or a failed allocation. A negative size or another bit depth still yields
// a blob, with null pixels, so callers must check both.
LUMIVOIMAGEBLOB* AllocImageBlob(const LumivoImageTransfer* view) {
  if (!view) return nullptr;
  LUMIVOIMAGEBLOB* blob = static_cast<LUMIVOIMAGEBLOB*>(calloc(1, sizeof(LUMIVOIMAGEBLOB)));
  if (!blob) return nullptr;
  blob->bitDepth = view->bitDepth;
  blob->height = view->height;
  blob->width = view->width;
  blob->pixels = nullptr;
  const int W = view->width, H = view->height;
  if (W < 0 || H < 0) return blob;  // nothing to copy
  if (view->bitDepth == 0) {
    // A row of 3-byte pixels padded to a multiple of 4 bytes; 64-bit so that huge widths fail
    // the allocation instead of wrapping.
    const int64_t rowBytes = ((static_cast<int64_t>(W) * 24 + 31) / 32) * 4;
    // The row size must fit the 32-bit rowBytes field. A width of 5 gives (120 + 31) / 32 = 4
    // words, or 16 bytes for 15 bytes of levels.
    if (rowBytes > INT32_MAX) {
      free(blob);
      return nullptr;
    }
    blob->rowBytes = static_cast<int32_t>(rowBytes);
    blob->pixels = static_cast<uint8_t*>(AllocBuffer64(rowBytes * H));
    if (!blob->pixels) {
      free(blob);
      return nullptr;
    }
    const size_t step = static_cast<size_t>(view->pixelStep);
    for (int y = 0; y < H; ++y) {
      const size_t row = static_cast<size_t>(y) * view->rowStride;
      PackRowBlueFirst(view->red + row, view->green + row, view->blue + row, step, W, blob->pixels + rowBytes * y);
    }
  } else if (view->bitDepth == 1) {
    const int64_t rowBytes = static_cast<int64_t>(W) * 6;
    if (rowBytes > INT32_MAX) {
      free(blob);
      return nullptr;
    }
    blob->rowBytes = static_cast<int32_t>(rowBytes);
    blob->pixels = static_cast<uint8_t*>(AllocBuffer64(rowBytes * H));
    if (!blob->pixels) {
      free(blob);
      return nullptr;
    }
    // The view counts in bytes while the pointers below count 16-bit samples, so an 8-byte pixel
    // step becomes 4.
    const int step = view->pixelStep >> 1;
    const int stride = view->rowStride >> 1;
    const uint16_t* r = reinterpret_cast<const uint16_t*>(view->red);
    const uint16_t* g = reinterpret_cast<const uint16_t*>(view->green);
    const uint16_t* b = reinterpret_cast<const uint16_t*>(view->blue);
    for (int y = 0; y < H; ++y) {
      uint16_t* out = reinterpret_cast<uint16_t*>(blob->pixels + rowBytes * y);
      // Widened before multiplying, so the offset of a late row in a large image does not overflow
      // 32 bits.
      const size_t row = static_cast<size_t>(y) * stride;
      for (int x = 0; x < W; ++x) {
        const size_t o = row + static_cast<size_t>(x) * step;
        out[3 * x] = b[o];
        out[3 * x + 1] = g[o];
        out[3 * x + 2] = r[o];
      }
    }
  }
  return blob;
}

void FreeImageBlob(LUMIVOIMAGEBLOB* blob) {
  if (!blob) return;
  if (blob->pixels) DeallocBuffer(blob->pixels);
  free(blob);
}

// Leaves faceList alone: once the block is gone its pointer is lost, so it must have been released
// earlier.
void FreeImageParam(LVIMAGEPARAM* block) {
  if (!block) return;
  if (block->contrastPlane) DeallocBuffer(block->contrastPlane);
  if (block->dynamicCurves) DeallocBuffer(block->dynamicCurves);
  if (block->dynamicGrid) DeallocBuffer(block->dynamicGrid);
  if (block->dynamicMap) DeallocBuffer(block->dynamicMap);
  // Comes from malloc, so it must not go through DeallocBuffer, which under a host record would
  // look for a header.
  free(block->aiPreviewImage);
  free(block);
}

int32_t GetParamWidth(const LVIMAGEPARAM* block) { return block ? block->analysedWidth : 0; }

int32_t GetParamHeight(const LVIMAGEPARAM* block) { return block ? block->analysedHeight : 0; }

// Only the detection flags and gains move; the black and white levels indexed by tint stay the
// destination's own.
void CopyTintParam(LVIMAGEPARAM* destination, const LVIMAGEPARAM* source) {
  if (!destination || !source) return;
  memcpy(destination->tintDetected, source->tintDetected, sizeof source->tintDetected);
  memcpy(destination->tintGain, source->tintGain, sizeof source->tintGain);
}

void freeLUMIVOPARAMBLOCK(LUMIVOPARAMBLOCK* block) {
  if (!block) return;
  if (block->buffer) DeallocBuffer(block->buffer);
  free(block);
}

// Copies no pixels: the view points into the image's data and is valid only as long as that is.
// The image must not be null.
LumivoImageTransfer MakeImageTransfer(const LMVIMAGE* image) {
  struct Layout {
    int depth, step, r, g, b;
  };
  // Indexed by format value: bit depth, bytes per pixel, then the byte offsets of red, green and
  // blue. Entry 3 is 16-bit with 6-byte pixels, blue first and red at byte 4.
  static const Layout kLayouts[8] = {
      {0, 3, 2, 1, 0}, {0, 3, 0, 1, 2}, {0, 4, 0, 1, 2}, {1, 6, 4, 2, 0},
      {1, 8, 4, 2, 0}, {0, 4, 2, 1, 0}, {1, 6, 0, 2, 4}, {1, 8, 0, 2, 4}};
  const int f = static_cast<int>(image->format);
  const Layout& l = kLayouts[f >= 0 && f < 8 ? f : 0];
  LumivoImageTransfer t{};
  t.bitDepth = l.depth;
  t.width = image->width;
  t.height = image->height;
  t.rowStride = image->stride;
  t.pixelStep = l.step;
  t.alphaCount = static_cast<uint8_t>(l.step == 4 || l.step == 8 ? 1 : 0);
  t.red = image->data + l.r;
  t.green = image->data + l.g;
  t.blue = image->data + l.b;
  return t;
}

Allocator::~Allocator() {
  for (void* b : m_buffers) DeallocBuffer(b);
  m_buffers.clear();
}

// A buffer must be registered only once, since each entry is released separately by the
// destructor.
void* Allocator::add(void* buffer) {
  if (buffer) m_buffers.push_back(buffer);
  return buffer;
}

void* Allocator::alloc(int64_t size) { return add(AllocBuffer64(size)); }

// The entry is removed along with the release, so the destructor does not free the buffer again.
// Pointers that were not registered, null included, are ignored.
void Allocator::release(void* buffer) {
  auto it = std::find(m_buffers.begin(), m_buffers.end(), buffer);
  if (it == m_buffers.end()) return;
  m_buffers.erase(it);
  DeallocBuffer(buffer);
}
