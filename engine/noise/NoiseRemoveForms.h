// The vector forms of noise removal's row kernels, each in a file of its own for its instruction
// set (NoiseRemoveSse2.cpp, NoiseRemoveAvx2.cpp, NoiseRemoveAvx512.cpp), and what they share with
// the plain code in NoiseRemove.cpp. Each form computes exactly the bytes of the plain code on the pixels it takes
// and returns how far it got; the caller finishes the row. Only NoiseRemove.cpp calls them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "noise/NoiseTypes.h"
#include "range/VectorPath.h"

namespace noise_remove {

// The offsets of red from Cr and of blue from Cb (truncated toward zero).
inline int redOffset(int cr) { return static_cast<int>((cr - 127) * 1.4022 + 0.5); }
inline int blueOffset(int cb) { return static_cast<int>((cb - 127) * 1.7708 + 0.5); }

// The SSE2 forms: compiled wherever the target has SSE2, so they need no run-time check of the
// processor; they take what the wider forms leave of a row.
#if defined(__SSE2__)
namespace sse2 {

int expandColumns(const uint8_t* c, const uint8_t* up, const uint8_t* dn, const uint8_t* evenDither,
                  const uint8_t* oddDither, int count, uint8_t* even, uint8_t* odd);

int expandRow(const uint8_t* row, int w, int u, uint8_t* o, const uint8_t* dither16, int k);

int smoothingRow(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out, const uint8_t* d, int w,
                 int x);

size_t thresholdsByBin(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n);

template <bool kBand>
size_t bandStep(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);

size_t keptStructure(const uint8_t* band, uint8_t* mask, size_t n);

size_t packStructure(const uint8_t* mask, const uint8_t* dir, uint8_t* out, size_t n);

int lumaDecisionRow(uint8_t* maskOut, uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                    const uint8_t* weak, const uint8_t* hiPlane, const uint8_t* coarserMask, const uint8_t* savedDir,
                    int dirBias, int w, const int16_t lim[4]);

size_t chromaDecision(uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                      const uint8_t* threshold, size_t n, const int16_t lim[3]);

}  // namespace sse2
#endif

#if LMV_CORE_HAVE_AVX2_KERNELS
namespace avx2 {

// The groups of 32 that smoothingRow takes, at columns 1 + 32 k: (w - 2) / 32 of them.
inline int smoothingGroups(int w) { return w >= 2 ? (w - 2) / 32 : 0; }

template <bool kLuma>
LMV_TARGET_AVX2 int toPlanesRow(const uint8_t* row, int width, const NoiseLayout& layout, uint8_t* luma, uint8_t* cb,
                                uint8_t* cr);

LMV_TARGET_AVX2 int fromYCbCrRow(uint8_t* row, int width, const NoiseLayout& layout, const uint8_t* yf,
                                 const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s);

LMV_TARGET_AVX2 int ditherPairs(const uint8_t* dither16, const int* offsets, int count, int k, uint8_t* even,
                                uint8_t* odd);

LMV_TARGET_AVX2 int expandColumnsWindow(const uint8_t* c, const uint8_t* up, const uint8_t* dn, const uint8_t* window,
                                        const uint8_t* small, int count, uint8_t* even, uint8_t* odd);

LMV_TARGET_AVX2 int expandColumns(const uint8_t* c, const uint8_t* up, const uint8_t* dn, const uint8_t* evenDither,
                                  const uint8_t* oddDither, int count, uint8_t* even, uint8_t* odd);

LMV_TARGET_AVX2 int expandRow(const uint8_t* row, int w, int u, uint8_t* o, const uint8_t* dither16, int k);

LMV_TARGET_AVX2 int lumaDecisionRow(uint8_t* maskOut, uint8_t* band, uint8_t* dir, const uint8_t* strength,
                                    const uint8_t* coherence, const uint8_t* weak, const uint8_t* hiPlane,
                                    const uint8_t* coarserMask, const uint8_t* savedDir, int dirBias, int w,
                                    const int16_t lim[4]);

LMV_TARGET_AVX2 size_t chromaDecision(uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                                      const uint8_t* threshold, size_t n, const int16_t lim[3]);

LMV_TARGET_AVX2 int smoothingRow(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                 const uint8_t* d, int w, int x);

LMV_TARGET_AVX2 void smoothedGroupBits(const uint8_t* d, int w, uint64_t* words);

LMV_TARGET_AVX2 int smoothingRowGroups(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                       const uint8_t* d, int w, const uint64_t* words);

LMV_TARGET_AVX2 size_t thresholdsByBin(const uint8_t* tableA, const uint8_t* tableB, const uint8_t* in,
                                       uint8_t* outA, uint8_t* outB, size_t n);

template <bool kBand>
LMV_TARGET_AVX2 size_t bandStep(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);

}  // namespace avx2
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
namespace avx512 {

// The byte permutes of one pixel layout (NoiseRemoveAvx512.cpp).
struct WideLayout;
// The layouts of 8-bit pixels, made once for the process; null for others.
const WideLayout* wideLayout(const NoiseLayout& layout);

LMV_TARGET_AVX512 int smoothingRow(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                   const uint8_t* d, int w, int x);

LMV_TARGET_AVX512 void smoothedGroupBits(const uint8_t* d, int w, uint64_t* words);

LMV_TARGET_AVX512 int smoothingRowGroups(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                         const uint8_t* d, int w, const uint64_t* words);

LMV_TARGET_AVX512 int smoothingRowGroupsFirst(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                              const uint8_t* d, int w, uint64_t* words);

template <bool kLuma, bool kChroma, int kBytes>
LMV_TARGET_AVX512 int toPlanesRow(const uint8_t* row, int width, const WideLayout& wl, uint8_t* luma, uint8_t* cb,
                                  uint8_t* cr);

template <int kBytes>
LMV_TARGET_AVX512 int fromYCbCrRow(uint8_t* row, int width, const WideLayout& wl, const uint8_t* yf,
                                   const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s);

template <int kBytes>
LMV_TARGET_AVX512 int fromYCbCrRow64(uint8_t* row, int width, const WideLayout& wl, const uint8_t* yf,
                                     const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s);

LMV_TARGET_AVX512 int lumaDecisionRow(uint8_t* maskOut, uint8_t* band, uint8_t* dir, const uint8_t* strength,
                                      const uint8_t* coherence, const uint8_t* weak, const uint8_t* hiPlane,
                                      const uint8_t* coarserMask, const uint8_t* savedDir, int dirBias, int w,
                                      const int16_t lim[4]);

LMV_TARGET_AVX512 size_t chromaDecision(uint8_t* band, uint8_t* dir, const uint8_t* strength,
                                        const uint8_t* coherence, const uint8_t* threshold, size_t n,
                                        const int16_t lim[3]);

LMV_TARGET_AVX512 size_t thresholdsByBin(const uint8_t* tableA, const uint8_t* tableB, const uint8_t* in,
                                         uint8_t* outA, uint8_t* outB, size_t n);

LMV_TARGET_AVX512 size_t bandAndThresholds(const uint8_t* src, const uint8_t* E, uint8_t* band,
                                           const uint8_t* tableA, const uint8_t* tableB, uint8_t* outA,
                                           uint8_t* outB, size_t n);

template <bool kBand>
LMV_TARGET_AVX512 size_t bandStep(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);

LMV_TARGET_AVX512 int expandColumnsWindow(const uint8_t* c, const uint8_t* up, const uint8_t* dn,
                                          const uint8_t* window, const uint8_t* small, int count, uint8_t* even,
                                          uint8_t* odd);

LMV_TARGET_AVX512 int expandRow(const uint8_t* row, int w, int u, uint8_t* o, const uint8_t* dither16, int k);

}  // namespace avx512
#endif

}  // namespace noise_remove
