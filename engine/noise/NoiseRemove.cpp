#include "noise/NoiseRemove.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "noise/NoiseColourRows.h"
#include "noise/NoiseDetect.h"
#include "noise/NoisePrimitives.h"
#include "noise/NoiseProfiles.h"
#include "noise/NoiseRandom.h"
#include "noise/NoiseRemoveForms.h"
#include "range/BandWorkers.h"
#include "range/VectorPath.h"

namespace {

#if defined(__SSE2__)
namespace sse2 = noise_remove::sse2;
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
namespace avx2 = noise_remove::avx2;
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
namespace avx512 = noise_remove::avx512;
#endif
using noise_remove::blueOffset;
using noise_remove::redOffset;

// Tables of one NoiseFilterInternal call, never shared between calls (each owns its dither
// stream and position).
struct FilterTables {
  uint8_t red[256 * 256];        // [Y][Cr] -> clamp(Y + T1[Cr])
  uint8_t blue[256 * 256];       // [Y][Cb] -> clamp(Y + T2[Cb])
  int16_t greenOffset[256 * 256];  // [Cb][Cr]
  uint8_t bandClamp[512];        // i -> clamp(i - 128, 0, 255)
  uint8_t greenClamp[800];       // i -> clamp(i - 256, 0, 255)
  uint8_t dither16[65536];
  uint8_t dither32[65536];
  int ditherPos = 0;
};


void computeTables(FilterTables& t) {
  int T1[256], T2[256];
  for (int c = 0; c < 256; ++c) {
    T1[c] = redOffset(c);
    T2[c] = blueOffset(c);
  }
  for (int y = 0; y < 256; ++y)
    for (int c = 0; c < 256; ++c) {
      t.red[y * 256 + c] = static_cast<uint8_t>(std::clamp(y + T1[c], 0, 255));
      t.blue[y * 256 + c] = static_cast<uint8_t>(std::clamp(y + T2[c], 0, 255));
    }
  for (int cb = 0; cb < 256; ++cb)
    for (int cr = 0; cr < 256; ++cr) {
      int v = static_cast<int>((cb - 127) * 0.3456 + (cr - 127) * 0.7145 + 0.5);
      t.greenOffset[cb * 256 + cr] = static_cast<int16_t>(std::clamp(v, -256, 256));
    }
  for (int i = 0; i < 512; ++i) t.bandClamp[i] = static_cast<uint8_t>(std::clamp(i - 128, 0, 255));
  for (int i = 0; i < 800; ++i) t.greenClamp[i] = static_cast<uint8_t>(std::clamp(i - 256, 0, 255));
  FillNoiseDitherTables(t.dither16, t.dither32);
  t.ditherPos = 0;
}

// The tables do not depend on the call: they are computed once for the process (a few million
// instructions, most of them the dither stream's) and each call takes a copy with its own
// position. Short of memory for the process's copy, every call computes its own.
static_assert(std::is_trivially_copyable<FilterTables>::value, "the tables are copied as bytes");
void buildTables(FilterTables& t) {
  static const FilterTables* const computed = [] {
    FilterTables* fresh = new (std::nothrow) FilterTables;
    if (fresh) computeTables(*fresh);
    return fresh;
  }();
  if (!computed) {
    computeTables(t);
    return;
  }
  std::memcpy(static_cast<void*>(&t), computed, sizeof(FilterTables));
  t.ditherPos = 0;
}


struct DetailConstants {
  double a0, pLow, cLim, sLim;
  int G;
};

DetailConstants detailConstants(int d) {
  DetailConstants k;
  k.a0 = (20 - d) / 10.0 + 3;
  double o = std::clamp((k.a0 - 3) * 0.5, 0.0, 1.0);
  k.pLow = o * 0.15 + 0.15;
  k.cLim = o * (-0.2) + 0.7;
  k.sLim = o * 16 + 80;
  k.G = static_cast<int>(o * 5) + 3;
  return k;
}

// Thresholds are bytes; a threshold beyond 255 saturates (wrapping would turn the largest noise
// into the smallest threshold).
inline uint8_t thresholdByte(double v) {
  double t = std::trunc(v + 0.5);
  if (!(t > 0)) return 0;
  return t >= 255 ? 255 : static_cast<uint8_t>(t);
}

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Working memory of a few megabytes or more starts on a huge-page boundary and is offered
// transparent huge pages: a call's fresh planes then cost one page fault per 2 MiB instead of one
// per 4 KiB, where the kernel leaves huge pages to madvise (the faults of a 24-megapixel working
// set, first touched here and given back after the call, otherwise cost more than the filter's
// arithmetic). Small blocks come from malloc as before. Null when out of memory.
uint8_t* allocateWorking(size_t size) {
  constexpr size_t kHugePage = size_t(2) << 20;
  if (size < kHugePage) return static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)));
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, size) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
  madvise(p, size / kHugePage * kHugePage, MADV_HUGEPAGE);  // advice only; failure changes nothing
#endif
  return static_cast<uint8_t*>(p);
}

// A byte plane of a call's working memory; never read before it is written, so it is not
// cleared: clearing would only add a pass over memory that every band thread pays for.
class Plane {
 public:
  void place(uint8_t* bytes, size_t size) {
    bytes_ = bytes;
    size_ = size;
  }
  uint8_t* data() { return bytes_; }
  size_t size() const { return size_; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

// The working planes of one pyramid level (or of a window of rows of one of the two finest
// levels), each w x rows. tmp shares its bytes with mag: the magnitudes live only from the
// gradients to the likelihoods, and tmp is used before (expansion) and after (directional
// smoothing), never in between. The weak likelihoods are written over the low thresholds they
// are computed from, each pixel's threshold read before its likelihood.
// The likelihood and threshold planes (strength, coherence, hi, lo and weak) may hold only the
// rows of the band in flight (see levelBands): rowsHeld of them, or 0 for every row.
struct LevelPlanes {
  uint8_t *band, *mag, *dir, *strength, *coherence, *hi, *lo, *tmp, *weak;
  int rowsHeld;
};

// Rows of a level taken at a time through its thresholds, gradients, likelihoods and decision
// (see levelBands).
constexpr int kBandRows = 8;

// Rows of the two finest levels filtered together; a window adds the context rows that make its
// middle rows exact (see filterInWindows), about a fifth more work at 96 rows. The stages keep
// only the band in flight in the cache whatever the window's height, and four of a window's nine
// planes hold just a band, so taller windows cost less: at 160 rows the window planes take less
// memory than nine planes of 96 rows did, at every image size.
constexpr int kStripRows = 160;
// Context of a window on each side at most: two rows for the gradients and likelihoods, one per
// smoothing pass (at most eight), one to start the window on an even row.
constexpr int kMaxContextRows = 11;

// Working memory of one filter call in one allocation. No full-resolution plane is held: the
// reductions take the tile's rows as they are converted from the image, and the finest
// luminance level converts its windows' rows again and writes each finished row straight back
// to the image. What remains lives at half resolution and below, or in the level region, whose
// bytes are reused by stage after stage:
// - a quarter plane for the reductions after the first;
// - the level planes and expansions of the two coarsest levels (sixteenth planes);
// - the windows of rows of the two finest levels (their likelihood and threshold planes a band
//   of rows each), the tail of a strip's result, and after them
//   the half-resolution level's structure and directions handed to the finest level (written
//   once the sixteenth planes are free).
// The half-resolution chroma results are kept apart: the chroma is filtered first and expanded
// only as the luminance rows are written.
struct Scratch {
  Plane cbHalf, crHalf;
  Plane work, red1, red2, red3, maskA, maskB;
  Plane region;
  LevelPlanes level{};  // sixteenth planes in the region
  uint8_t* expanded = nullptr;  // the expansion of the two coarsest levels, in the region
  // kStripRows + 2 kMaxContextRows rows (at most the tile) in the region; the likelihood and
  // threshold planes kBandRows + 1 of them.
  LevelPlanes window{};
  uint8_t* E = nullptr;  // the window's expansion rows
  // The finest luminance level's source rows; or the window's structure mask of the
  // half-resolution level (its directions stay in the window's own plane, which the smoothing
  // only reads).
  uint8_t* maskWindow = nullptr;
  uint8_t* tail = nullptr;  // the last rows of a strip's result (see filterInWindows)
  uint8_t* tailSource = nullptr;  // and the finest luminance level's source of those rows
  uint8_t* rowOut = nullptr;  // one row of the finest luminance level's result
  uint8_t* structure = nullptr;  // the half-resolution level's packed mask and directions
  int windowRows = 0, stripRows = 0;
  bool allocate(int W, int H) {
    const size_t n = static_cast<size_t>(W) * H;
    auto slot = [](size_t size) { return (std::max<size_t>(size, 1) + 63) / 64 * 64; };
    windowRows = std::min(H, kStripRows + 2 * kMaxContextRows);
    stripRows = std::min(H, kStripRows);
    const int bandHeld = std::min(windowRows, kBandRows + 1);
    const size_t windowPlane = slot(static_cast<size_t>(W) * windowRows);
    const size_t bandPlane = slot(static_cast<size_t>(W) * bandHeld);
    const size_t tailPlane = slot(static_cast<size_t>(W) * std::min(H, kMaxContextRows));
    const size_t windows = 5 * windowPlane + 4 * bandPlane + 2 * tailPlane + slot(W);
    const size_t regionSize = std::max({slot(n / 4), 8 * slot(n / 16), windows + slot(n / 4)});
    const struct {
      Plane* plane;
      size_t size;
    } planes[] = {{&region, regionSize}, {&work, n / 16},  {&red1, n / 4},   {&red2, n / 16},
                  {&red3, n / 64},       {&maskA, n / 16}, {&maskB, n / 64}, {&cbHalf, n / 4},
                  {&crHalf, n / 4}};
    size_t total = 0;
    for (const auto& p : planes) total += slot(p.size);
    arena_.reset(allocateWorking(total));
    if (!arena_) return false;
    uint8_t* at = arena_.get();
    for (const auto& p : planes) {
      p.plane->place(at, p.size);
      at += slot(p.size);
    }
    uint8_t* r = region.data();
    uint8_t** sixteenth[] = {&level.mag, &level.band, &level.dir, &level.strength, &level.coherence, &level.hi,
                             &level.lo, &expanded};
    for (uint8_t** q : sixteenth) {
      *q = r;
      r += slot(n / 16);
    }
    level.tmp = level.mag;
    level.weak = level.lo;
    level.rowsHeld = 0;
    r = region.data();
    uint8_t** rows[] = {&window.mag, &window.band, &window.dir, &E, &maskWindow};
    for (uint8_t** q : rows) {
      *q = r;
      r += windowPlane;
    }
    uint8_t** bandRows[] = {&window.strength, &window.coherence, &window.hi, &window.lo};
    for (uint8_t** q : bandRows) {
      *q = r;
      r += bandPlane;
    }
    window.tmp = window.mag;
    window.weak = window.lo;
    window.rowsHeld = bandHeld;
    tail = r;
    tailSource = tail + tailPlane;
    rowOut = tailSource + tailPlane;
    structure = region.data() + windows;
    return true;
  }
  // The region's first quarter plane (the reductions after the first).
  uint8_t* whole() { return region.data(); }

 private:
  std::unique_ptr<uint8_t, FreeBytes> arena_;
};

// 1:2 expansion of a w x h plane into 2w x 2h: every column first, then every row of the
// result; mirrored on the left, repeated on the right, random rounding from dither16. Every
// column's dither offset is drawn before any row's, in column order, then one per output row.

// Column pass of input row k into the rows 2k (even) and 2k + 1 (odd) of the column result,
// columns [x0, x1) of at most kExpandChunk, with those columns' offsets.
constexpr int kExpandChunk = 256;
// small: the chunk's offsets as bytes when every one of them lies below 32, else null.
void expandColumns(const uint8_t* in, int w, int h, int k, int x0, int x1, const int* offsets, const uint8_t* small,
                   uint8_t* even, uint8_t* odd, const FilterTables& t, bool vector) {
  alignas(16) uint8_t evenDither[kExpandChunk], oddDither[kExpandChunk];
  const uint8_t* c = in + static_cast<size_t>(k) * w;
  const uint8_t* up = in + static_cast<size_t>(k > 0 ? k - 1 : (h > 1 ? 1 : 0)) * w;
  const uint8_t* dn = in + static_cast<size_t>(k + 1 < h ? k + 1 : h - 1) * w;
  int start = x0;  // the columns before it are done
#if LMV_CORE_HAVE_AVX2_KERNELS
  const bool wide = vector && NoiseAvx2PathEnabled();
#if LMV_CORE_HAVE_AVX512_KERNELS
  // Its 65 bytes must lie inside the table.
  if (wide && small && 2 * k + 65 <= 0x10000 && NoiseWidePathEnabled())
    start += avx512::expandColumnsWindow(c + x0, up + x0, dn + x0, t.dither16 + 2 * k, small, x1 - x0, even + x0,
                                         odd + x0);
#endif
  // The window's 33 bytes must not wrap round the table.
  if (wide && small && 2 * k + 32 <= 0xFFFF)
    start += avx2::expandColumnsWindow(c + start, up + start, dn + start, t.dither16 + 2 * k, small + (start - x0),
                                       x1 - start, even + start, odd + start);
  int x = start;
  if (wide) x += avx2::ditherPairs(t.dither16, offsets + (start - x0), x1 - start, k, evenDither + (start - x0),
                                   oddDither + (start - x0));
#else
  (void)small;
  const bool wide = false;
  int x = start;
#endif
  for (; x < x1; ++x) {
    const int u = offsets[x - x0];
    evenDither[x - x0] = t.dither16[(u + 2 * k) & 0xFFFF];
    oddDither[x - x0] = t.dither16[(u + 2 * k + 1) & 0xFFFF];
  }
  x = start;
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (wide)
    x += avx2::expandColumns(c + x, up + x, dn + x, evenDither + (x - x0), oddDither + (x - x0), x1 - x, even + x,
                             odd + x);
#else
  (void)wide;
#endif
#if defined(__SSE2__)
  if (vector)
    x += sse2::expandColumns(c + x, up + x, dn + x, evenDither + (x - x0), oddDither + (x - x0), x1 - x, even + x,
                             odd + x);
#else
  (void)vector;
#endif
  for (; x < x1; ++x) {
    even[x] = static_cast<uint8_t>((14 * c[x] + up[x] + dn[x] + evenDither[x - x0]) >> 4);
    odd[x] = static_cast<uint8_t>((8 * (c[x] + dn[x]) + oddDither[x - x0]) >> 4);
  }
}

// Row pass of one row of the column result (w samples) into 2w outputs, with the row's offset u.
void expandRow(const uint8_t* row, int w, int u, uint8_t* o, const FilterTables& t, bool vector) {
  auto one = [&](int k) {
    const int c = row[k];
    const int l = row[k > 0 ? k - 1 : (w > 1 ? 1 : 0)];
    const int r = row[k + 1 < w ? k + 1 : w - 1];
    o[2 * k] = static_cast<uint8_t>((14 * c + l + r + t.dither16[(u + 2 * k) & 0xFFFF]) >> 4);
    o[2 * k + 1] = static_cast<uint8_t>((8 * (c + r) + t.dither16[(u + 2 * k + 1) & 0xFFFF]) >> 4);
  };
  int k = 0;
#if defined(__SSE2__)
  if (vector && w >= 10) {
    one(0);
    k = 1;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (NoiseWidePathEnabled()) k = avx512::expandRow(row, w, u, o, t.dither16, k);
#endif
    if (NoiseAvx2PathEnabled()) k = avx2::expandRow(row, w, u, o, t.dither16, k);
#endif
    // The SSE2 form stops before a group of eight whose dither bytes wrap round the table; that
    // group goes one sample at a time.
    for (;;) {
      k = sse2::expandRow(row, w, u, o, t.dither16, k);
      if (k + 8 > w - 1) break;
      for (int m = 0; m < 8; ++m) one(k + m);
      k += 8;
    }
  }
#else
  (void)vector;
#endif
  for (; k < w; ++k) one(k);
}

// The whole expansion; tmp holds the column result (w x 2h). The column pass runs over chunks of
// columns, row by row inside a chunk, so that it reads and writes along rows.
void expand(const uint8_t* in, int w, int h, uint8_t* out, uint8_t* tmp, FilterTables& t) {
  const bool vector = NoiseVectorPathEnabled();
  int offsets[kExpandChunk];
  alignas(32) uint8_t small[kExpandChunk];
  for (int x0 = 0; x0 < w; x0 += kExpandChunk) {
    const int x1 = std::min(w, x0 + kExpandChunk);
    int largest = 0;
    for (int x = x0; x < x1; ++x) {
      offsets[x - x0] = NextDitherOffset(&t.ditherPos, t.dither32);
      largest = std::max(largest, offsets[x - x0]);
      small[x - x0] = static_cast<uint8_t>(offsets[x - x0]);
    }
    for (int k = 0; k < h; ++k) {
      uint8_t* even = tmp + static_cast<size_t>(2 * k) * w;
      expandColumns(in, w, h, k, x0, x1, offsets, largest < 32 ? small : nullptr, even, even + w, t, vector);
    }
  }
  for (int y = 0; y < 2 * h; ++y) {
    const int u = NextDitherOffset(&t.ditherPos, t.dither32);
    expandRow(tmp + static_cast<size_t>(y) * w, w, u, out + static_cast<size_t>(y) * 2 * w, t, vector);
  }
}

// The finest chroma level is the expansion of the half-resolution result and nothing else, so
// the full-resolution chroma planes are never held: the half-resolution result is kept and
// expanded a row at a time as the pixels are written. The offsets are drawn from the stream
// when the whole expansion would have run, in its order, so the bytes and the later draws are
// those of the whole expansion.
class DeferredExpansion {
 public:
  // half: a w x h plane that must stay unchanged while rows are taken. False when out of memory.
  bool defer(const uint8_t* half, int w, int h, FilterTables& t) {
    try {
      columns_.resize(static_cast<size_t>(w));
      rows_.resize(static_cast<size_t>(2) * h);
      pair_.resize(static_cast<size_t>(2) * w);
      small_.resize(static_cast<size_t>(w));
    } catch (const std::bad_alloc&) {
      return false;
    }
    int largest = 0;
    for (size_t x = 0; x < columns_.size(); ++x) {
      columns_[x] = NextDitherOffset(&t.ditherPos, t.dither32);
      largest = std::max(largest, columns_[x]);
      small_[x] = static_cast<uint8_t>(columns_[x]);
    }
    smallOffsets_ = largest < 32;
    for (int& u : rows_) u = NextDitherOffset(&t.ditherPos, t.dither32);
    half_ = half;
    w_ = w;
    h_ = h;
    pairRow_ = -1;
    return true;
  }

  // Row y (0 .. 2h - 1) of the expansion, 2w bytes.
  void row(int y, uint8_t* out, const FilterTables& t) {
    const bool vector = NoiseVectorPathEnabled();
    const int k = y / 2;
    if (k != pairRow_) {
      for (int x0 = 0; x0 < w_; x0 += kExpandChunk)
        expandColumns(half_, w_, h_, k, x0, std::min(w_, x0 + kExpandChunk), columns_.data() + x0,
                      smallOffsets_ ? small_.data() + x0 : nullptr, pair_.data(), pair_.data() + w_, t, vector);
      pairRow_ = k;
    }
    expandRow(pair_.data() + static_cast<size_t>(y % 2) * w_, w_, rows_[static_cast<size_t>(y)], out, t, vector);
  }

 private:
  const uint8_t* half_ = nullptr;
  int w_ = 0, h_ = 0;
  std::vector<int> columns_, rows_;
  std::vector<uint8_t> small_;  // the column offsets as bytes, when all of them lie below 32
  bool smallOffsets_ = false;
  std::vector<uint8_t> pair_;  // the two column-pass rows of input row pairRow_
  int pairRow_ = -1;
};

// One pass of directional smoothing from src into dst (every pixel written): pixels with
// direction 0..3 take the mean of themselves and their two neighbours along the edge, others keep
// their value. Rows [y0, y1).
void smoothingRowsScalar(const uint8_t* src, uint8_t* dst, const uint8_t* dir, int w, int h, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const int up = (y > 0 && y < h - 1) ? -w : 0;
    const int dn = (y > 0 && y < h - 1) ? w : 0;
    const uint8_t* s = src + static_cast<size_t>(y) * w;
    uint8_t* out = dst + static_cast<size_t>(y) * w;
    const uint8_t* d = dir + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int code = d[x];
      if (code > 3) {
        out[x] = s[x];
        continue;
      }
      const int l = (x > 0 && x < w - 1) ? -1 : 0;
      const int r = (x > 0 && x < w - 1) ? 1 : 0;
      int a, b;
      switch (code) {
        case 0: a = up; b = dn; break;           // above and below
        case 1: a = up + r; b = dn + l; break;   // up-right and down-left
        case 2: a = l; b = r; break;             // left and right
        default: a = dn + r; b = up + l; break;  // down-right and up-left
      }
      out[x] = static_cast<uint8_t>((s[x + a] + s[x] + s[x + b] + 1) / 3);
    }
  }
}

#if defined(__SSE2__)
// Every row of one pass, 16 pixels at a time over columns [1, w - 1) (sse2::smoothingRow, after
// the wider forms); the first and last column and the columns left over go through the scalar
// rule. The top and bottom rows read themselves as their rows above and below, as the scalar
// rule does.
// groupBits (AVX2 only, one row y0 == y1 - 1): the row's groups of 32 that hold a pixel to
// smooth (see avx2::smoothedGroupBits); dst already holds src's value wherever the direction is
// above 3, so the other groups are not written.
// wide512: the AVX-512 forms run (and groupBits holds groups of 64, see avx512::smoothedGroupBits).
// firstBits (the first pass, AVX-512 forms with groupBits): dst's row holds nothing yet, and the
// row's group bits are still to be found, into firstBits (see avx512::smoothingRowGroupsFirst).
void smoothingRowsVector(const uint8_t* src, uint8_t* dst, const uint8_t* dir, int w, int h, int y0, int y1,
                         const uint64_t* groupBits, bool wide512, uint64_t* firstBits = nullptr) {
  const bool wide = NoiseAvx2PathEnabled();
  (void)wide;
  (void)wide512;
  (void)groupBits;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * w;
    const bool inside = y > 0 && y < h - 1;
    const uint8_t* up = inside ? s - w : s;
    const uint8_t* dn = inside ? s + w : s;
    uint8_t* out = dst + static_cast<size_t>(y) * w;
    const uint8_t* d = dir + static_cast<size_t>(y) * w;
    auto one = [&](int x) {
      const int code = d[x];
      if (code > 3) {
        out[x] = s[x];
        return;
      }
      const int l = (x > 0 && x < w - 1) ? x - 1 : x;
      const int r = (x > 0 && x < w - 1) ? x + 1 : x;
      int a, b;
      switch (code) {
        case 0: a = up[x]; b = dn[x]; break;
        case 1: a = up[r]; b = dn[l]; break;
        case 2: a = s[l]; b = s[r]; break;
        default: a = dn[r]; b = up[l]; break;
      }
      out[x] = static_cast<uint8_t>((a + s[x] + b + 1) / 3);
    };
    one(0);
    int x = 1;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (wide) {
#if LMV_CORE_HAVE_AVX512_KERNELS
      if (wide512)
        x = firstBits   ? avx512::smoothingRowGroupsFirst(up, s, dn, out, d, w, firstBits)
            : groupBits ? avx512::smoothingRowGroups(up, s, dn, out, d, w, groupBits)
                        : avx512::smoothingRow(up, s, dn, out, d, w, x);
#endif
      // After the wide groups, the rest of the row is written whole.
      x = groupBits && !wide512 ? avx2::smoothingRowGroups(up, s, dn, out, d, w, groupBits)
                                : avx2::smoothingRow(up, s, dn, out, d, w, x);
#if LMV_CORE_HAVE_AVX512_KERNELS
      // The columns left before the last one as one more group of 64 ending there, over pixels
      // written already: src and dst are different planes, so they get the same bytes again.
      if (wide512 && x < w - 1 && w - 65 >= 1) x = avx512::smoothingRow(up, s, dn, out, d, w, w - 65);
#endif
    }
#endif
    x = sse2::smoothingRow(up, s, dn, out, d, w, x);
    for (; x < w; ++x) one(x);
  }
}
#endif

// Pass after pass, each from the band as it was before the pass; the passes alternate between
// the band and tmp, so only an odd count needs a final copy. A pixel whose direction is above 3
// never changes: once tmp holds a copy of the band, both planes hold its value, and the passes
// write only the pixels that are smoothed.
// The vector form runs the passes as a wavefront over the rows, pass p on row t - p at step t:
// a row of pass p reads rows y - 1 .. y + 1 of pass p - 1, done in this step or before, and
// overwrites the row of pass p - 2 that pass p - 1 has read for the last time; pass p + 1 has
// not yet reached row y - 1 of pass p. The rows in flight then stay in the cache.
// Only rows [keepFrom, keepTo) of the result are asked for (the others are left unspecified): the
// last pass runs on those rows, each pass before it on one more row on each side.
// The passes can also follow the rows as they are decided (see levelBands): advance(rows) runs
// the steps of the wavefront whose rows lie among the first `rows` (the whole plane once rows
// is h), finish() the rest and the final copy. A step's first pass reads the band one row below
// its own and overwrites tmp's row, so it waits for that row; the plain path waits for all.
class DirectionalSmoothing {
 public:
  DirectionalSmoothing(uint8_t* band, const uint8_t* dir, int w, int h, int passes, uint8_t* tmp, int keepFrom,
                       int keepTo)
      : band_(band), dir_(dir), w_(w), h_(h), passes_(passes), tmp_(tmp), keepFrom_(keepFrom), keepTo_(keepTo) {
    if (passes <= 0) return;
#if defined(__SSE2__)
    wavefront_ = NoiseVectorPathEnabled() && w >= 18 && h >= 3;
    if (!wavefront_) return;
    inTmp_ = passes % 2 != 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
    wide512_ = NoiseWidePathEnabled();
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (NoiseAvx2PathEnabled()) {
      words_ = static_cast<size_t>(avx2::smoothingGroups(w) + 63) / 64;
      try {
        bits_.resize(words_ * h);
      } catch (const std::bad_alloc&) {
        words_ = 0;  // the groups are then all written
      }
    }
#endif
#endif
  }

  void advance(int rows) {
    advanced_ = std::max(advanced_, rows);
#if defined(__SSE2__)
    if (!wavefront_) return;
    const int end = h_ + passes_ - 1;
    const int last = rows >= h_ ? end : std::min(end, rows - 1);  // steps [step_, last) are ready
    for (; step_ < last; ++step_) {
      const int t = step_;
      for (int pass = std::max(0, t - h_ + 1); pass < passes_ && pass <= t; ++pass) {
        const int y = t - pass;
        const int reach = passes_ - 1 - pass;
        if (y < keepFrom_ - reach || y >= keepTo_ + reach) continue;
        const bool even = pass % 2 == 0;
        uint64_t* rowBits = words_ > 0 ? bits_.data() + words_ * y : nullptr;
        // The first pass starts from a copy of the row, so that it too writes only what it smooths;
        // the AVX-512 groups copy the groups they do not smooth as they find them.
        uint64_t* firstBits = nullptr;
#if LMV_CORE_HAVE_AVX512_KERNELS
        if (pass == 0 && rowBits && wide512_) firstBits = rowBits;
#endif
        if (pass == 0 && !firstBits) {
          std::memcpy(tmp_ + static_cast<size_t>(y) * w_, band_ + static_cast<size_t>(y) * w_,
                      static_cast<size_t>(w_));
#if LMV_CORE_HAVE_AVX2_KERNELS
          if (rowBits && !wide512_) avx2::smoothedGroupBits(dir_ + static_cast<size_t>(y) * w_, w_, rowBits);
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
          if (rowBits && wide512_) avx512::smoothedGroupBits(dir_ + static_cast<size_t>(y) * w_, w_, rowBits);
#endif
        }
        smoothingRowsVector(even ? band_ : tmp_, even ? tmp_ : band_, dir_, w_, h_, y, y + 1, rowBits, wide512_,
                            firstBits);
      }
    }
#else
    (void)rows;
#endif
  }

  // Rows [0, finalRows()) hold their result already, before finish(), in the plane result():
  // every row advanced to without passes, the rows the wavefront's last pass has left, none on
  // the plain path.
  int finalRows() const {
    if (passes_ <= 0) return advanced_;
    if (!wavefront_) return 0;
    return std::min(advanced_, std::max(0, step_ - passes_ + 1));
  }
  // Where the result rows lie, before finish() and after it: tmp after an odd count of
  // wavefront passes, unless finish() copied them into the band; else the band.
  const uint8_t* result() const { return inTmp_ ? tmp_ : band_; }

  // The rest of the passes. The result rows [keepFrom, keepTo) end in the band, or, when
  // `copy` is false, wherever result() says (sparing a copy to a caller that reads them once).
  void finish(bool copy = true) {
    if (passes_ <= 0) return;
    if (wavefront_) {
      advance(h_);
      if (inTmp_ && copy) {
        if (keepTo_ > keepFrom_)
          std::memcpy(band_ + static_cast<size_t>(keepFrom_) * w_, tmp_ + static_cast<size_t>(keepFrom_) * w_,
                      static_cast<size_t>(keepTo_ - keepFrom_) * w_);
        inTmp_ = false;
      }
      return;
    }
    uint8_t* from = band_;
    uint8_t* to = tmp_;
    for (int pass = 0; pass < passes_; ++pass) {
      smoothingRowsScalar(from, to, dir_, w_, h_, 0, h_);
      std::swap(from, to);
    }
    if (from != band_) std::memcpy(band_, from, static_cast<size_t>(w_) * h_);
  }

 private:
  uint8_t* band_;
  const uint8_t* dir_;
  int w_, h_, passes_;
  uint8_t* tmp_;
  int keepFrom_, keepTo_;
  bool wavefront_ = false, wide512_ = false;
  // Each row's groups that hold a pixel to smooth, found as the first pass reaches the row.
  std::vector<uint64_t> bits_;
  size_t words_ = 0;
  int step_ = 0;
  int advanced_ = 0;
  bool inTmp_ = false;
};

// Per-pixel steps of one pyramid level, each with a scalar rule and an SSE2 form that gives the
// same bytes. Integer limits are clamped into 16 bits for the vector compares: the products they
// are compared with lie in 0..9801, so the clamp changes no outcome.
namespace level {

inline int16_t limit16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// out[j] = table[in[j]] for a table that is constant over the brightness bins min(8, v / 28).
void thresholdsByBin(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n, size_t j = 0) {
#if defined(__SSE2__)
  if (NoiseVectorPathEnabled()) j += sse2::thresholdsByBin(table, in + j, out + j, n - j);
#endif
  for (; j < n; ++j) out[j] = table[in[j]];
}

// The same for one table, or for two (tableB, outB not null) from one read of `in`.
void thresholdsByBin(const uint8_t* tableA, const uint8_t* tableB, const uint8_t* in, uint8_t* outA, uint8_t* outB,
                     size_t n) {
  size_t j = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (NoiseWidePathEnabled()) j = avx512::thresholdsByBin(tableA, tableB, in, outA, outB, n);
#endif
  if (NoiseAvx2PathEnabled()) j += avx2::thresholdsByBin(tableA, tableB, in + j, outA + j, outB ? outB + j : nullptr, n - j);
#endif
  thresholdsByBin(tableA, in, outA, n, j);
  if (tableB) thresholdsByBin(tableB, in, outB, n, j);
}

// Detail band: clamp(source - expanded + 127, 0, 255).
void detailBand(const uint8_t* src, const uint8_t* E, uint8_t* band, size_t n, const uint8_t* bandClamp) {
  size_t j = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (NoiseWidePathEnabled()) j = avx512::bandStep<true>(src, E, band, n);
#endif
  if (NoiseAvx2PathEnabled()) j += avx2::bandStep<true>(src + j, E + j, band + j, n - j);
#endif
#if defined(__SSE2__)
  if (NoiseVectorPathEnabled()) j += sse2::bandStep<true>(src + j, E + j, band + j, n - j);
#endif
  for (; j < n; ++j) band[j] = bandClamp[src[j] - E[j] + 255];
}

// The detail band and the thresholds of the expansion's brightness (one table, or two when
// tableB and outB are not null) from one read of the expansion.
void bandAndThresholds(const uint8_t* src, const uint8_t* E, uint8_t* band, size_t n, const uint8_t* bandClamp,
                       const uint8_t* tableA, const uint8_t* tableB, uint8_t* outA, uint8_t* outB) {
  size_t j = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (NoiseWidePathEnabled()) j = avx512::bandAndThresholds(src, E, band, tableA, tableB, outA, outB, n);
#endif
  detailBand(src + j, E + j, band + j, n - j, bandClamp);
  thresholdsByBin(tableA, tableB, E + j, outA + j, outB ? outB + j : nullptr, n - j);
}

// Reconstruction: clamp(expanded + band - 127, 0, 255).
void reconstruct(const uint8_t* band, const uint8_t* E, uint8_t* out, size_t n, const uint8_t* bandClamp) {
  size_t j = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (NoiseWidePathEnabled()) j = avx512::bandStep<false>(band, E, out, n);
#endif
  if (NoiseAvx2PathEnabled()) j += avx2::bandStep<false>(band + j, E + j, out + j, n - j);
#endif
#if defined(__SSE2__)
  if (NoiseVectorPathEnabled()) j += sse2::bandStep<false>(band + j, E + j, out + j, n - j);
#endif
  for (; j < n; ++j) out[j] = bandClamp[band[j] + E[j] + 1];
}

// The structure mask handed to the finer level: 255 where the band kept detail and the pixel
// was structure.
void keptStructure(const uint8_t* band, uint8_t* mask, size_t n) {
  size_t j = 0;
#if defined(__SSE2__)
  if (NoiseVectorPathEnabled()) j = sse2::keptStructure(band, mask, n);
#endif
  for (; j < n; ++j) mask[j] = (band[j] != 127 && mask[j]) ? 255 : 0;
}

// The structure mask and the directions that a level hands down in one plane: 0 where the mask
// is clear, the direction + 1 where it is set (the decision reads it as both with dirBias 1).
void packStructure(const uint8_t* mask, const uint8_t* dir, uint8_t* out, size_t n) {
  size_t j = 0;
#if defined(__SSE2__)
  if (NoiseVectorPathEnabled()) j = sse2::packStructure(mask, dir, out, n);
#endif
  for (; j < n; ++j) out[j] = static_cast<uint8_t>((dir[j] + 1) & mask[j]);
}

struct LumaLimits {
  int b, c, s, be;  // structure, coherence, strength, coarser-structure limits
};

// The luminance decision of rows [y0, y1) of one level (see FilterLuminosity). The coarser
// level's directions are savedDir - dirBias (see packStructure). Each row's structure mask is
// written whole, 255 or 0, so the mask needs no clearing before: a row is decided only once.
void lumaDecision(uint8_t* maskOut, uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                  const uint8_t* weak, const uint8_t* hiPlane, const uint8_t* coarserMask, const uint8_t* savedDir,
                  int dirBias, int w, int y0, int y1, const LumaLimits& k, int planesFrom) {
  const int hw = w / 2;
  const bool vector = NoiseVectorPathEnabled() && w % 2 == 0;
  const bool wide = vector && NoiseAvx2PathEnabled();
  bool wide512 = false;
#if LMV_CORE_HAVE_AVX512_KERNELS
  wide512 = wide && NoiseWidePathEnabled();
#endif
  (void)wide512;
  const int16_t limits[4] = {limit16(k.b), limit16(k.c), limit16(k.s), limit16(k.be)};
  (void)wide;
  (void)limits;
  for (int y = y0; y < y1; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    const size_t crow = static_cast<size_t>(y / 2) * hw;
    // The likelihoods and thresholds of the row, in planes that start at row planesFrom.
    const size_t lr = static_cast<size_t>(y - planesFrom) * w;
    const uint8_t* strengthRow = strength + lr;
    const uint8_t* coherenceRow = coherence + lr;
    const uint8_t* weakRow = weak + lr;
    const uint8_t* hiRow = hiPlane + lr;
    int x = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (wide) {
#if LMV_CORE_HAVE_AVX512_KERNELS
      if (wide512)
        x = avx512::lumaDecisionRow(maskOut ? maskOut + row : nullptr, band + row, dir + row, strengthRow,
                                    coherenceRow, weakRow, hiRow, coarserMask + crow, savedDir + crow, dirBias, w,
                                    limits);
#endif
      const size_t at = row + x;  // x is even: the coarser planes' column is x / 2
      x += avx2::lumaDecisionRow(maskOut ? maskOut + at : nullptr, band + at, dir + at, strengthRow + x,
                                 coherenceRow + x, weakRow + x, hiRow + x, coarserMask + crow + x / 2,
                                 savedDir + crow + x / 2, dirBias, w - x, limits);
    }
#endif
#if defined(__SSE2__)
    if (vector) {
      const size_t at = row + x;
      x += sse2::lumaDecisionRow(maskOut ? maskOut + at : nullptr, band + at, dir + at, strengthRow + x,
                                 coherenceRow + x, weakRow + x, hiRow + x, coarserMask + crow + x / 2,
                                 savedDir + crow + x / 2, dirBias, w - x, limits);
    }
#else
    (void)vector;
#endif
    for (; x < w; ++x) {
      const size_t j = row + x;
      const int P = coherenceRow[x] * strengthRow[x];
      if (maskOut) maskOut[j] = P >= k.b ? 255 : 0;
      if (P >= k.b) {
        if (P < k.c && strengthRow[x] > k.s) dir[j] = 4;
      } else if (std::abs(band[j] - 127) < hiRow[x]) {
        const size_t cj = crow + x / 2;
        if (coarserMask[cj] && weakRow[x] * coherenceRow[x] >= k.be) {
          dir[j] = static_cast<uint8_t>(savedDir[cj] - dirBias);
        } else {
          band[j] = 127;
          dir[j] = 4;
        }
      }
    }
  }
}

// The chroma decision of one level (see ProcessYUVPyramid).
void chromaDecision(uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                    const uint8_t* threshold, size_t n, int bLimit, int cLimit, int sLimit) {
  size_t j = 0;
  const int16_t limits[3] = {limit16(bLimit), limit16(cLimit), limit16(sLimit)};
  (void)limits;
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (NoiseAvx2PathEnabled()) {
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (NoiseWidePathEnabled()) j = avx512::chromaDecision(band, dir, strength, coherence, threshold, n, limits);
#endif
    j += avx2::chromaDecision(band + j, dir + j, strength + j, coherence + j, threshold + j, n - j, limits);
  }
#endif
#if defined(__SSE2__)
  if (NoiseVectorPathEnabled())
    j += sse2::chromaDecision(band + j, dir + j, strength + j, coherence + j, threshold + j, n - j, limits);
#endif
  for (; j < n; ++j) {
    const int p = strength[j] * coherence[j];
    if (p < bLimit && std::abs(band[j] - 127) < threshold[j]) {
      band[j] = 127;
      dir[j] = 4;
    }
    if (p < cLimit && strength[j] > sLimit) dir[j] = 4;
  }
}

}  // namespace level

struct LevelConstants {
  double a, b, c, s, e;
};

// Thresholds of a luminance level by brightness: hi for the signal, lo for the weak signal.
void lumaThresholdTables(const LevelConstants& k, const double* sigma, uint8_t* hi, uint8_t* lo) {
  for (int v = 0; v < 256; ++v) {
    int bin = std::min(8, v / 28);
    hi[v] = thresholdByte(k.a * sigma[bin]);
    lo[v] = thresholdByte(k.a / k.e * sigma[bin]);
  }
}

// The rows of a band as set for the tests (kBandRows unless they change it); 0 runs each stage
// over the whole plane or window before the next.
std::atomic<int> g_bandRows{kBandRows};

// Rows of a window carried over to the next one, which overlaps it.
// Gradient rows copied aside as they are made, before the likelihoods replace their directions:
// rows [from, from + count) of the plane into mag and dir (count rows each).
// Decided rows copied aside as they are decided, before the smoothing changes their band: rows
// [from, from + decidedCount) of the band, the directions and the structure mask (when there is
// one). The next window needs no gradients of those rows but the last, so all rows but the last
// take the place of their gradients in mag (the band) and dir; the last goes to lastBand and
// lastDir; the mask rows to decidedMask.
// And the rows taken over at this window's start: rows [0, reused) are decided already, their
// band, mask and directions in place except the last row's directions, whose place still holds
// its gradient codes for the next row's likelihoods: its decided directions are reusedLastDir.
struct GradientKeep {
  uint8_t* mag;
  uint8_t* dir;
  int from, count;
  uint8_t* lastBand = nullptr;
  uint8_t* lastDir = nullptr;
  uint8_t* decidedMask = nullptr;
  int decidedCount = 0;
  int reused = 0;
  const uint8_t* reusedLastDir = nullptr;

  // Rows [y0, y1) just decided (their gradients kept already): those among the decided rows kept
  // go aside.
  void keepDecided(const uint8_t* band, const uint8_t* decided, const uint8_t* mask, int w, int y0, int y1) const {
    const size_t W = static_cast<size_t>(w);
    for (int y = std::max(y0, from); y < std::min(y1, from + decidedCount); ++y) {
      const size_t at = static_cast<size_t>(y) * W, to = static_cast<size_t>(y - from) * W;
      const bool last = y == from + decidedCount - 1;
      std::memcpy(last ? lastBand : mag + to, band + at, W);
      std::memcpy(last ? lastDir : dir + to, decided + at, W);
      if (mask && decidedMask) std::memcpy(decidedMask + to, mask + at, W);
    }
  }
};

// The stages of a level up to its decision (and the smoothing, which the decision hands each row
// on to), band of rows after band of rows, so that the planes one stage writes are still in the
// cache when the next reads them: prepare(y0, y1, hi, lo) makes the band of rows [y0, y1) and
// their thresholds at hi and lo (or nothing, when they are made already), then the gradients run
// one row ahead of the likelihoods (those of rows [0, gradientRows) are in place already), and
// decide(y0, y1, planes, from) takes each row once its dominant directions are written, one row
// behind the likelihoods, with the likelihood and threshold planes holding the rows from `from`
// on. Every stage reads only rows the stages before it have finished, and
// each row is computed as the whole plane computes it, so the bytes do not depend on the band.
// False when scratch memory cannot be had.
template <class Prepare, class Decide>
bool levelBands(const LevelPlanes& p, const uint8_t* O, int w, int h, int gradientRows, bool weak,
                const GradientKeep* keep, Prepare prepare, Decide decide) {
  if (w < 1 || h < 1) return true;
  const int bandRows = g_bandRows.load(std::memory_order_relaxed);
  const int step = bandRows > 0 ? bandRows : h;
  const size_t W = static_cast<size_t>(w);
  // The band's likelihood and threshold rows, from row `from` on: a band's rows and the row
  // before it, which is decided with the band. Planes too short for the band asked for (a test's
  // setting) are replaced for the call.
  LevelPlanes q = p;
  int from = 0;
  const int needed = std::min(h, step + 1);
  std::vector<uint8_t> own;
  if (q.rowsHeld > 0 && q.rowsHeld < needed) {
    try {
      own.resize(4 * W * needed);
    } catch (const std::bad_alloc&) {
      return false;
    }
    q.strength = own.data();
    q.coherence = q.strength + W * needed;
    q.hi = q.coherence + W * needed;
    q.lo = q.weak = q.hi + W * needed;
    q.rowsHeld = needed;
  }
  uint8_t* scratch = MyNew(NoiseProbScratchBytes(w));
  if (!scratch) return false;
  // Rows decided in the window before, taken over: the stages start after them.
  const int start = keep && keep->reused > 0 && keep->reused < h ? keep->reused : 0;
  if (start > 0) NoiseProbSeedRow(scratch, w, start - 1, keep->reusedLastDir);
  int made = std::min(gradientRows, h), decided = start;
  if (q.rowsHeld > 0) from = start;
  auto keepRows = [&](int first, int last) {
    if (!keep) return;
    first = std::max(first, keep->from);
    last = std::min(last, keep->from + keep->count);
    if (first >= last) return;
    const size_t at = static_cast<size_t>(first) * W, n = static_cast<size_t>(last - first) * W;
    std::memmove(keep->mag + static_cast<size_t>(first - keep->from) * W, p.mag + at, n);
    std::memmove(keep->dir + static_cast<size_t>(first - keep->from) * W, p.dir + at, n);
  };
  keepRows(0, made);
  for (int y0 = start; y0 < h; y0 += step) {
    const int y1 = std::min(h, y0 + step);
    if (q.rowsHeld > 0 && y0 > start) {
      // The row before the band, still to be decided, moves to the top.
      const size_t at = static_cast<size_t>(y0 - 1 - from) * W;
      for (uint8_t* plane : {q.strength, q.coherence, q.hi, q.lo}) std::memmove(plane, plane + at, W);
      from = y0 - 1;
    }
    const size_t band = static_cast<size_t>(y0 - from) * W;
    prepare(y0, y1, q.hi + band, q.lo + band);
    const int ahead = bandRows > 0 ? std::min(h, y1 + 1) : h;
    if (made < ahead) {
      CalcNoiseGradientRows(p.mag, p.dir, O, w, h, w, made, ahead);
      keepRows(made, ahead);
      made = ahead;
    }
    CalcProbSignalRows(q.strength, q.coherence, weak ? q.weak : nullptr, p.mag, p.dir, w, h, w, q.hi,
                       weak ? q.lo : nullptr, y0, y1, scratch, from);
    const int done = y1 == h ? h : y1 - 1;
    decide(decided, done, q, from);
    decided = done;
  }
  MyDelete(scratch);
  return true;
}

// The luminance band of one level (or of a window of rows of it): noise below the thresholds
// of the local brightness is cleared unless the pixel continues a structure of the coarser
// level. prepare(y0, y1) fills the band and threshold planes' rows (see levelBands); coarserMask
// and coarserDir start at the coarser level's row for the first row (an even row of this level).
// A level with a finer level below it hands down its structure mask (maskOut, whose rows the
// decision writes whole; those taken over as decided, see GradientKeep, the caller fills) and
// its directions (dirOut, which may be coarserDir itself: the decision has read it whole by
// then). The gradients of rows [0, gradientRows) are already in place; `keep` (or null)
// takes a copy of some as they are made. Only the band's rows [keepFrom, keepTo) are asked for
// (see DirectionalSmoothing). done(rows, plane) hears, band by band, how many of the level's first
// rows hold their result already and in which plane (see DirectionalSmoothing::finalRows); all
// of them do once the call returns, in the band, or, when `result` is not null, in *result
// (the band or tmp).
template <class Prepare, class Done>
bool FilterLuminosity(uint8_t* maskOut, const LevelPlanes& p, const uint8_t* O, const uint8_t* coarserMask,
                      const uint8_t* coarserDir, int dirBias, uint8_t* dirOut, const LevelConstants& k, int w, int h,
                      int passes, int gradientRows, const GradientKeep* keep, Prepare prepare, int keepFrom,
                      int keepTo, Done done, const uint8_t** result) {
  const size_t n = static_cast<size_t>(w) * h;
  const level::LumaLimits limits{static_cast<int>(k.b * 10000), static_cast<int>(k.c * 10000),
                                 static_cast<int>(k.s), static_cast<int>(k.b / k.e * 10000)};
  DirectionalSmoothing smoothing(p.band, p.dir, w, h, passes, p.tmp, keepFrom, keepTo);
  auto decide = [&](int y0, int y1, const LevelPlanes& q, int from) {
    level::lumaDecision(maskOut, p.band, p.dir, q.strength, q.coherence, q.weak, q.hi, coarserMask, coarserDir,
                        dirBias, w, y0, y1, limits, from);
    if (keep) keep->keepDecided(p.band, p.dir, maskOut, w, y0, y1);
    smoothing.advance(y1);
    done(smoothing.finalRows(), smoothing.result());
  };
  if (!levelBands(p, O, w, h, gradientRows, true, keep, prepare, decide)) return false;
  if (dirOut) std::memcpy(dirOut, p.dir, n);
  smoothing.finish(!result);
  if (result) *result = smoothing.result();
  return true;
}

// The chroma band of one level (or of a window of rows of it), its thresholds in p.hi, made
// with the band by prepare (see levelBands); the gradients of rows [0, gradientRows) are already
// in place, `keep` as above; the band's rows [keepFrom, keepTo) are asked for, in the band or,
// when `result` is not null, in *result; `done` as in FilterLuminosity.
template <class Prepare, class Done>
bool FilterChroma(const LevelPlanes& p, const uint8_t* O, double K, const DetailConstants& dc, int w, int h,
                  int passes, int gradientRows, const GradientKeep* keep, Prepare prepare, int keepFrom, int keepTo,
                  Done done, const uint8_t** result) {
  const int bLim = static_cast<int>(K * dc.pLow * 10000);
  const int cLim = static_cast<int>(dc.cLim * 10000);
  const int sLim = static_cast<int>(dc.sLim);
  DirectionalSmoothing smoothing(p.band, p.dir, w, h, passes, p.tmp, keepFrom, keepTo);
  auto decide = [&](int y0, int y1, const LevelPlanes& q, int from) {
    const size_t at = static_cast<size_t>(y0) * w, held = static_cast<size_t>(y0 - from) * w;
    level::chromaDecision(p.band + at, p.dir + at, q.strength + held, q.coherence + held, q.hi + held,
                          static_cast<size_t>(y1 - y0) * w, bLim, cLim, sLim);
    if (keep) keep->keepDecided(p.band, p.dir, nullptr, w, y0, y1);
    smoothing.advance(y1);
    done(smoothing.finalRows(), smoothing.result());
  };
  if (!levelBands(p, O, w, h, gradientRows, false, keep, prepare, decide)) return false;
  smoothing.finish(!result);
  if (result) *result = smoothing.result();
  return true;
}

// The rows of a tile's full-resolution plane, which is never held whole: `read` converts row y
// of the tile from the image (the first reduction asks for every row once, then the finest
// luminance level for its windows' rows), `write` takes a finished row of luminance, in order.
struct TileRows {
  std::function<void(int, uint8_t*)> read;
  // Row y's result and its source (the luminance `read` gave for it).
  std::function<void(int, const uint8_t*, const uint8_t*)> write;
};

void readTileRow(void* context, int y, uint8_t* line) { static_cast<const TileRows*>(context)->read(y, line); }

// A level filtered window by window of rows (see filterInWindows).
struct WindowedLevel {
  int w, h, passes;
  uint8_t* src;  // the level's source, w x h, which its result replaces; null: from `rows`
  const TileRows* rows;  // the finest luminance level's source and result
  DeferredExpansion* expansion;  // the coarser result's expansion, row by row
  const uint8_t* hiTable;  // thresholds by brightness
  const uint8_t* loTable;  // weak-signal thresholds: null for a chroma level
  // Luminance: the coarser level's structure mask and directions (directions - dirBias), and
  // this level's packed together when a finer level reads them.
  const uint8_t* coarserMask;
  const uint8_t* coarserDir;
  int dirBias;
  uint8_t* structureOut;
  LevelConstants k;
  double chromaScale;  // chroma: the level's scale
};

// A level window by window of rows, so that its working planes are never held at full size.
// Every stage is local: a gradient reads one row on each side, a likelihood one row of gradients
// on each side, a smoothing pass one row on each side. A window holding the strip [y0, y1) and
// `context` rows on each side (clamped to the plane, where the window edge is the plane's edge
// and so gives the plane's own edge rule) therefore computes the strip exactly as the whole
// plane would, and the strip's result, mask and directions are taken from it. The expansion's
// rows are made once per window and serve the band, the thresholds and the reconstruction. The
// strip's result replaces its source at once, except its last rows, which the next window's
// context still reads as source: they wait in the tail buffer until that window has been
// filtered (or, from the image, until its rows have been converted).
bool filterInWindows(const WindowedLevel& L, const DetailConstants& dc, FilterTables& t, Scratch& s) {
  const int w = L.w, h = L.h;
  const int context = L.passes + 2;
  if (context + 1 > kMaxContextRows) return false;  // the window and tail planes were sized for less
  const LevelPlanes& p = s.window;
  const size_t hw = static_cast<size_t>(w / 2);
  const size_t W = static_cast<size_t>(w);
  // A window shares about 2 context rows with the next one. Their expansion and (from the image)
  // their source rows stay in the window's planes and move to its top; their gradients are
  // overwritten by later stages, so they are kept aside. Each is the same whichever window
  // computes it, except a gradient on the window's last row, which sees the window's edge: that
  // row is not kept.
  // Likewise the rows the window decides exactly that the next one holds too: those whose
  // likelihoods read only gradients that do not see the window's last row. The next window takes
  // them over as decided (its rows before the first it decides itself).
  // They are fewer than 2 context rows (the next window starts at most context + 1 rows before
  // this one's strip ends, which lies context rows before its last row), and all but the last
  // are kept in the place of their gradients (see GradientKeep).
  const size_t carried = W * static_cast<size_t>(2 * context);
  std::vector<uint8_t> keptMag, keptDir, decidedMask, lastBand, lastDir, reusedLastDir;
  try {
    keptMag.resize(W * 2 * kMaxContextRows);
    keptDir.resize(W * 2 * kMaxContextRows);
    if (L.structureOut) decidedMask.resize(carried);
    lastBand.resize(W);
    lastDir.resize(W);
    reusedLastDir.resize(W);  // the last row taken over's decided directions
  } catch (const std::bad_alloc&) {
    return false;
  }
  int decidedRows = 0;  // rows decided in the window before, from this window's first row on
  int pending = 0, pendingRows = 0;  // rows of the tail buffer and where they go
  int lastA = 0, lastB = 0;  // the previous window's rows, none at first
  int lastSource = 0;  // from there on, its source rows are still in O (the image's rows)
  int keptRows = 0;  // gradient rows kept, from this window's first row on
  for (int y0 = 0; y0 < h; y0 += s.stripRows) {
    const int y1 = std::min(h, y0 + s.stripRows);
    const int a = std::max(0, y0 - context) & ~1;
    const int b = std::min(h, y1 + context);
    const int rows = b - a;
    const size_t n = static_cast<size_t>(rows) * W;
    const uint8_t* E = s.E;
    uint8_t* O = L.src ? L.src + static_cast<size_t>(a) * W : s.maskWindow;
    const bool follows = lastB > a && a >= lastA;
    int fresh = a;  // the first row of the window not taken over from the previous one
    if (follows) {
      std::memmove(s.E, s.E + static_cast<size_t>(a - lastA) * W, static_cast<size_t>(lastB - a) * W);
      fresh = lastB;
    }
    int readTo = b;  // the source rows from the image are in place up to here
    if (!L.src) {
      readTo = a;
      if (follows && a >= lastSource) {
        std::memmove(O, O + static_cast<size_t>(a - lastA) * W, static_cast<size_t>(lastB - a) * W);
        readTo = lastB;
      }
    }
    // The rest of the source and expansion rows are made only as the bands reach them, so that
    // each is still in the cache when the band's stages read it.
    int expandedTo = fresh;
    auto make = [&](int sourceRows, int expansionRows) {
      for (const int end = std::min(b, a + sourceRows); readTo < end; ++readTo)
        L.rows->read(readTo, O + static_cast<size_t>(readTo - a) * W);
      for (const int end = std::min(b, a + expansionRows); expandedTo < end; ++expandedTo)
        L.expansion->row(expandedTo, s.E + static_cast<size_t>(expandedTo - a) * W, t);
    };
    std::memcpy(p.mag, keptMag.data(), static_cast<size_t>(keptRows) * W);
    std::memcpy(p.dir, keptDir.data(), static_cast<size_t>(keptRows) * W);
    const int gradientRows = keptRows;
    // The decided rows taken over, their directions in place with the gradients (all but the
    // last row's, which wait beside its gradient codes).
    const int reused = follows && decidedRows < rows && decidedRows < keptRows ? decidedRows : 0;
    if (reused > 0) {
      std::memcpy(p.band, keptMag.data(), static_cast<size_t>(reused - 1) * W);
      std::memcpy(p.band + static_cast<size_t>(reused - 1) * W, lastBand.data(), W);
      std::memcpy(reusedLastDir.data(), lastDir.data(), W);
    }
    // The next window's first row, as computed at its start. Its rows are kept as the gradients
    // are made, before the likelihoods replace their directions.
    const int nextA = std::max(0, y1 - context) & ~1;
    keptRows = y1 < h ? std::clamp(b - 1 - nextA, 0, 2 * kMaxContextRows) : 0;
    if (nextA < a) keptRows = 0;
    // Rows up to b - 3: their likelihoods read the gradients up to b - 2 (which read the source
    // up to b - 1, all in the window); where b is the plane's end no window follows.
    // (Rows this window took over are not decided again, so none of them can be kept.)
    decidedRows = keptRows > 0 && b < h && nextA - a >= reused
                      ? std::clamp(b - 2 - nextA, 0, std::min(keptRows - 1, 2 * context))
                      : 0;
    GradientKeep keep{keptMag.data(), keptDir.data(), nextA - a, keptRows};
    keep.lastBand = lastBand.data();
    keep.lastDir = lastDir.data();
    keep.decidedMask = L.structureOut ? decidedMask.data() : nullptr;
    keep.decidedCount = decidedRows;
    keep.reused = reused;
    keep.reusedLastDir = reusedLastDir.data();
    (void)n;
    // A band's gradients read the source one row past the row after it (see levelBands).
    auto prepare = [&](int r0, int r1, uint8_t* hiRows, uint8_t* loRows) {
      make(r1 + 2, r1);
      const size_t at = static_cast<size_t>(r0) * W;
      level::bandAndThresholds(O + at, E + at, p.band + at, static_cast<size_t>(r1 - r0) * W, t.bandClamp, L.hiTable,
                               L.loTable, hiRows, L.loTable ? loRows : nullptr);
    };
    // The next window starts at or after y1 - context - 1.
    const int direct = y1 == h ? y1 : std::max(y0, y1 - context - 1);
    // The strip's rows before `direct` replace their source (or, from the image, are written
    // back) as soon as their result is final, while their source, expansion and band are still
    // in the cache. The rows the window before left in the tail go first, once this window's
    // stages no longer read them as the source of its first rows: by the time the strip's first
    // row is final. From the image, a row is written with its source, which the colour conversion
    // mixes back: the source rows up to `direct` are read for the last time here, those after it
    // wait in the tail beside their result (the next window's rows move over them).
    int written = y0;
    bool tailWritten = false;
    const uint8_t* resultPlane = p.band;  // where the strip's result rows end (see FilterLuminosity)
    auto writeTail = [&] {
      if (tailWritten) return;
      tailWritten = true;
      if (L.src) {
        std::memcpy(L.src + static_cast<size_t>(pending) * W, s.tail, static_cast<size_t>(pendingRows) * W);
        return;
      }
      for (int k = 0; k < pendingRows; ++k)
        L.rows->write(pending + k, s.tail + static_cast<size_t>(k) * W, s.tailSource + static_cast<size_t>(k) * W);
    };
    auto writeRows = [&](int finalRows, const uint8_t* result) {
      const int end = std::min(direct, a + finalRows);
      if (end <= written) return;
      writeTail();
      if (L.src) {
        const size_t at = static_cast<size_t>(written - a) * W;
        level::reconstruct(result + at, E + at, L.src + static_cast<size_t>(written) * W,
                           static_cast<size_t>(end - written) * W, t.bandClamp);
        written = end;
        return;
      }
      for (; written < end; ++written) {
        const size_t at = static_cast<size_t>(written - a) * W;
        level::reconstruct(result + at, E + at, s.rowOut, W, t.bandClamp);
        L.rows->write(written, s.rowOut, O + at);
      }
    };
    if (L.loTable) {
      uint8_t* mask = L.structureOut ? s.maskWindow : nullptr;
      // The decision writes the mask of every row it decides: only those taken over come in.
      if (mask && reused > 0) std::memcpy(mask, decidedMask.data(), static_cast<size_t>(reused) * W);
      const size_t coarse = static_cast<size_t>(a / 2) * hw;
      if (!FilterLuminosity(mask, p, O, L.coarserMask + coarse, L.coarserDir + coarse, L.dirBias, nullptr, L.k, w,
                            rows, L.passes, gradientRows, &keep, prepare, y0 - a, y1 - a, writeRows, &resultPlane))
        return false;
    } else if (!FilterChroma(p, O, L.chromaScale, dc, w, rows, L.passes, gradientRows, &keep, prepare, y0 - a,
                             y1 - a, writeRows, &resultPlane)) {
      return false;
    }
    make(rows, rows);
    const size_t from = static_cast<size_t>(y0 - a) * W, strip = static_cast<size_t>(y1 - y0) * W;
    if (L.structureOut) {
      level::keptStructure(resultPlane + from, s.maskWindow + from, strip);
      level::packStructure(s.maskWindow + from, p.dir + from, L.structureOut + static_cast<size_t>(y0) * W, strip);
    }
    const size_t mid = static_cast<size_t>(direct - a) * W;
    writeTail();
    writeRows(rows, resultPlane);
    level::reconstruct(resultPlane + mid, E + mid, s.tail, static_cast<size_t>(y1 - direct) * W, t.bandClamp);
    if (!L.src) std::memcpy(s.tailSource, O + mid, static_cast<size_t>(y1 - direct) * W);
    pending = direct;
    pendingRows = y1 - direct;
    lastA = a;
    lastB = b;
    lastSource = direct;
  }
  return true;
}

const double* levelScaleRow(const LMVNProfile* p, int channel) {
  return channel == 0 ? p->lumaLevelScale : (channel == 1 ? p->cbLevelScale : p->crLevelScale);
}

const double* sigmaRow(const LMVNProfile* p, int channel, int level) {
  return channel == 0 ? p->lumaSigma[level] : (channel == 1 ? p->cbSigma[level] : p->crSigma[level]);
}

// Dither draws of one plane's pyramid (see ProcessYUVPyramid): each reduction draws one per row
// (the height rounded up to even) and one per output column, each level's expansion of the
// coarser result one per column and two per row of it.
int64_t pyramidDraws(int w, int h, int levelCount) {
  int64_t draws = 0;
  int cw = w, ch = h;
  for (int r = 1; r <= levelCount; ++r) {
    if (cw >= 1 && ch >= 1) draws += ch + ch % 2 + (ch >= 2 ? std::max(cw / 2, 1) : 0);
    cw /= 2;
    ch /= 2;
  }
  for (int i = 3; i >= 0; --i) {
    draws += cw + 2 * static_cast<int64_t>(ch);
    cw = w >> i;
    ch = h >> i;
  }
  return draws;
}

// Four-level pyramid of one plane of a tile (w, h multiples of 16) whose rows `rows` converts
// from the image. The filtered luminance goes back to the image row by row through rows.write;
// a filtered chroma plane is left in `half` at half resolution, its expansion deferred to
// `chroma`. When `firstReduction` is given, the first reduction has been made already (and its
// dither drawn): it holds the w/2 x h/2 plane.
bool ProcessYUVPyramid(const TileRows& rows, int w, int h, int levelCount, int channel, double bandRatio,
                       const DetailConstants& dc, const LMVNProfile* profile, FilterTables& t, Scratch& s,
                       uint8_t* half, DeferredExpansion* chroma, const uint8_t* firstReduction) {
  if (!profile) return false;
  // The first reduction goes to red1 as the rows are converted, unless it was made already: its
  // plane then serves as red1 itself. Each further reduction reads the rows of the one before
  // where they lie and writes its own plane (the last one `work`, which holds the result of the
  // two coarsest levels; any between the third and the last the region's quarter plane, free
  // until the levels start, in place). The half-resolution level's result replaces its source
  // (red1), and `coarser` is whichever holds the last result.
  uint8_t* work = s.work.data();
  uint8_t* coarser = work;
  uint8_t* red1 = firstReduction ? const_cast<uint8_t*>(firstReduction) : s.red1.data();
  uint8_t* reductions[4] = {nullptr, red1, s.red2.data(), s.red3.data()};
  if (!firstReduction &&
      !Transform2DByteFrom(readTileRow, const_cast<TileRows*>(&rows), w, h, red1, &t.ditherPos, t.dither32))
    return false;
  int cw = w / 2, ch = h / 2;
  const uint8_t* previous = red1;
  for (int r = 2; r <= levelCount; ++r) {
    uint8_t* out = r == levelCount ? work : (r <= 3 ? reductions[r] : s.whole());
    if (!Transform2DByteOf(previous, cw, ch, out, &t.ditherPos, t.dither32)) return false;
    cw /= 2;
    ch /= 2;
    if (r <= 3 && out != reductions[r]) std::memcpy(reductions[r], out, static_cast<size_t>(cw) * ch);
    previous = out;
  }
  if (previous != work) std::memcpy(work, previous, static_cast<size_t>(cw) * ch);
  // The masks of the two coarsest levels: the coarsest level sees no structure above it (it
  // reads a clear mask at half its size, and so never its directions).
  uint8_t* coarserMask = s.maskA.data();
  uint8_t* maskOut = s.maskB.data();
  const uint8_t* coarserDir = s.maskA.data();
  int dirBias = 0;
  if (channel == 0) std::fill(coarserMask, coarserMask + static_cast<size_t>(w >> 3) * (h >> 3), 0);
  const LevelPlanes& lp = s.level;
  for (int i = 3; i >= 0; --i) {
    const int L = 3 - i;
    const double K = levelScaleRow(profile, channel)[L];
    const int wi = w >> i, hi = h >> i;
    const size_t ni = static_cast<size_t>(wi) * hi;
    if (channel != 0 && i == 0) {
      // The finest chroma band is dropped altogether: the result is the expansion itself (already
      // in `half` when the first reduction was made there).
      if (half != coarser) std::memcpy(half, coarser, static_cast<size_t>(cw) * ch);
      return chroma->defer(half, cw, ch, t);
    }
    uint8_t* src = reductions[i];
    const int passes = i == 3 ? 0 : (i == 2 ? dc.G / 2 : dc.G);
    const double* sigma = sigmaRow(profile, channel, L);
    const LevelConstants k{K * dc.a0, K * dc.pLow, dc.cLim, dc.sLim, bandRatio};
    const bool luma = channel == 0;
    uint8_t hiTable[256], loTable[256];
    if (luma) {
      lumaThresholdTables(k, sigma, hiTable, loTable);
    } else {
      for (int v = 0; v < 256; ++v) hiTable[v] = thresholdByte(K * dc.a0 * sigma[std::min(8, v / 28)]);
    }
    uint8_t* E = s.expanded;
    if (i <= 1) {
      // The two finest levels run in windows of rows: they never hold their expansion, the
      // half-resolution level's result replaces its source and it hands its mask and
      // directions down whole, the finest luminance level reads and writes the image.
      DeferredExpansion expansion;
      if (!expansion.defer(coarser, cw, ch, t)) return false;
      const WindowedLevel level{wi,
                                hi,
                                passes,
                                src,
                                &rows,
                                &expansion,
                                hiTable,
                                luma ? loTable : nullptr,
                                coarserMask,
                                coarserDir,
                                dirBias,
                                luma && i == 1 ? s.structure : nullptr,
                                k,
                                K};
      if (!filterInWindows(level, dc, t, s)) return false;
      if (i == 0) return true;
      coarser = src;
      coarserMask = s.structure;
      coarserDir = s.structure;
      dirBias = 1;
      cw = wi;
      ch = hi;
      continue;
    }
    expand(work, cw, ch, E, lp.tmp, t);
    level::bandAndThresholds(src, E, lp.band, ni, t.bandClamp, hiTable, luma ? loTable : nullptr, lp.hi,
                             luma ? lp.lo : nullptr);
    auto nothing = [](int, int, uint8_t*, uint8_t*) {};
    if (luma) {
      // A whole-plane level keeps its directions in its own source's plane, free once its
      // likelihoods are made (the next level writes its own window by window while it still
      // reads these).
      if (!FilterLuminosity(maskOut, lp, src, coarserMask, coarserDir, dirBias, src, k, wi, hi, passes, 0, nullptr,
                            nothing, 0, hi, [](int, const uint8_t*) {}, nullptr))
        return false;
      coarserDir = src;
      level::keptStructure(lp.band, maskOut, ni);
      std::swap(coarserMask, maskOut);
    } else if (!FilterChroma(lp, src, K, dc, wi, hi, passes, 0, nullptr, nothing, 0, hi, [](int, const uint8_t*) {},
                             nullptr)) {
      return false;
    }
    level::reconstruct(lp.band, E, work, ni, t.bandClamp);
    cw = wi;
    ch = hi;
  }
  return true;
}

// Luminance of a pixel: the filter's fixed-point BT.601 weights.
inline int lumaOf(int R, int G, int B) { return (1224 * R + 2403 * G + 469 * B + 2048) >> 12; }

// Image rows into the filter's planes (columns 0..width - 1): the luminance, both colour
// differences (which are reduced side by side), or all three from one read of the row.
inline uint8_t cbOf(int R, int G, int B) { return static_cast<uint8_t>((2048 * B - 1357 * G - 691 * R + 522240) >> 12); }
inline uint8_t crOf(int R, int G, int B) { return static_cast<uint8_t>((2048 * R - 1713 * G - 335 * B + 522240) >> 12); }

template <int kBytesPerPixel>
void toPlanesRowOf(const uint8_t* row, int width, const NoiseLayout& layout, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  const uint8_t* red = row + layout.red;
  const uint8_t* green = row + layout.green;
  const uint8_t* blue = row + layout.blue;
  int x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if constexpr (kBytesPerPixel == 3 || kBytesPerPixel == 4) {
    const avx512::WideLayout* wl = NoiseWidePathEnabled() ? avx512::wideLayout(layout) : nullptr;
    if (wl) {
      if (luma && cb)
        x = avx512::toPlanesRow<true, true, kBytesPerPixel>(row, width, *wl, luma, cb, cr);
      else if (luma)
        x = avx512::toPlanesRow<true, false, kBytesPerPixel>(row, width, *wl, luma, cb, cr);
      else
        x = avx512::toPlanesRow<false, true, kBytesPerPixel>(row, width, *wl, luma, cb, cr);
    }
  }
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (NoiseAvx2PathEnabled()) {
    // The AVX2 forms make one kind of plane per read: with all three asked for, both run over
    // the same columns.
    const uint8_t* rest = row + static_cast<size_t>(x) * kBytesPerPixel;
    int done = width - x;
    if (luma) done = std::min(done, avx2::toPlanesRow<true>(rest, width - x, layout, luma + x, nullptr, nullptr));
    if (cb) done = std::min(done, avx2::toPlanesRow<false>(rest, width - x, layout, nullptr, cb + x, cr + x));
    x += done;
  }
#endif
  for (; x < width; ++x) {
    const size_t k = static_cast<size_t>(x) * kBytesPerPixel;
    const int R = red[k], G = green[k], B = blue[k];
    if (luma) luma[x] = static_cast<uint8_t>(lumaOf(R, G, B));
    if (cb) {
      cb[x] = cbOf(R, G, B);
      cr[x] = crOf(R, G, B);
    }
  }
}

// One image row's luminance (into luma, when not null) and its colour differences (into cb and
// cr, when not null).
void toPlanesRow(const uint8_t* row, int width, const NoiseLayout& layout, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  switch (layout.bytesPerPixel) {
    case 3: toPlanesRowOf<3>(row, width, layout, luma, cb, cr); break;
    case 4: toPlanesRowOf<4>(row, width, layout, luma, cb, cr); break;
    case 6: toPlanesRowOf<6>(row, width, layout, luma, cb, cr); break;
    default: toPlanesRowOf<8>(row, width, layout, luma, cb, cr); break;
  }
}

// One filtered row back into the image: the filtered luminance yf mixed with the unfiltered one
// yu (the luminance of these very pixels, converted before any of them was written) by the
// strength s, then the colour tables.
template <int kBytesPerPixel>
void fromYCbCrRowOf(uint8_t* row, int width, const NoiseLayout& layout, const uint8_t* yf, const uint8_t* yu,
                    const uint8_t* cb, const uint8_t* cr, int s, const FilterTables& t) {
  uint8_t* red = row + layout.red;
  uint8_t* green = row + layout.green;
  uint8_t* blue = row + layout.blue;
  int x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if constexpr (kBytesPerPixel == 3 || kBytesPerPixel == 4) {
    const avx512::WideLayout* wl = NoiseWidePathEnabled() ? avx512::wideLayout(layout) : nullptr;
    if (wl) {
      x = avx512::fromYCbCrRow64<kBytesPerPixel>(row, width, *wl, yf, yu, cb, cr, s);
      x += avx512::fromYCbCrRow<kBytesPerPixel>(row + static_cast<size_t>(x) * kBytesPerPixel, width - x, *wl,
                                                yf + x, yu + x, cb + x, cr + x, s);
    }
  }
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (NoiseAvx2PathEnabled())
    x += avx2::fromYCbCrRow(row + static_cast<size_t>(x) * kBytesPerPixel, width - x, layout, yf + x, yu + x, cb + x,
                            cr + x, s);
#endif
  for (; x < width; ++x) {
    const size_t k = static_cast<size_t>(x) * kBytesPerPixel;
    const int yb = (yf[x] * s + yu[x] * (255 - s)) >> 8;
    const int b = cb[x], c = cr[x];
    red[k] = t.red[yb * 256 + c];
    green[k] = t.greenClamp[yb - t.greenOffset[b * 256 + c] + 256];
    blue[k] = t.blue[yb * 256 + b];
  }
}

void fromYCbCrRow(uint8_t* row, int width, const NoiseLayout& layout, const uint8_t* yf, const uint8_t* yu,
                  const uint8_t* cb, const uint8_t* cr, int s, const FilterTables& t) {
  switch (layout.bytesPerPixel) {
    case 3: fromYCbCrRowOf<3>(row, width, layout, yf, yu, cb, cr, s, t); break;
    case 4: fromYCbCrRowOf<4>(row, width, layout, yf, yu, cb, cr, s, t); break;
    case 6: fromYCbCrRowOf<6>(row, width, layout, yf, yu, cb, cr, s, t); break;
    default: fromYCbCrRowOf<8>(row, width, layout, yf, yu, cb, cr, s, t); break;
  }
}

}  // namespace

namespace noise_internal {

void ToPlanesRow(const uint8_t* row, int width, const NoiseLayout& layout, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  toPlanesRow(row, width, layout, luma, cb, cr);
}

void FromYCbCrRow(uint8_t* row, int width, const NoiseLayout& layout, const uint8_t* yf, const uint8_t* cb,
                  const uint8_t* cr, int s) {
  // The colour tables do not depend on the call (the dither state they share a record with is
  // not read here), so one set serves every test call.
  static const std::unique_ptr<const FilterTables> tables = [] {
    std::unique_ptr<FilterTables> t(new FilterTables);
    computeTables(*t);
    return std::unique_ptr<const FilterTables>(std::move(t));
  }();
  // The filter has the row's own luminance from its conversion; here it is converted first.
  std::vector<uint8_t> yu(static_cast<size_t>(std::max(width, 0)));
  toPlanesRow(row, width, layout, yu.data(), nullptr, nullptr);
  fromYCbCrRow(row, width, layout, yf, yu.data(), cb, cr, s, *tables);
}

}  // namespace noise_internal

int32_t NoiseFilterInternal(uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride,
                            int32_t levelCount, double bandRatio, double memoryLimit, int32_t strength,
                            int32_t detail, LMVNProgressProc progress, const LMVNProfile* profile) {
  if (width < 1 || height < 1) return 1;
  std::unique_ptr<FilterTables> tables(new (std::nothrow) FilterTables);
  if (!tables) return 3;
  FilterTables& t = *tables;
  buildTables(t);
  const int s = strength * 255 / 100;
  const DetailConstants dc = detailConstants(detail);
  const int unit = 1 << levelCount;
  const int W = (width + unit - 1) / unit * unit;

  // Tiling bounds the working memory of tall images whose height is not a multiple of 16.
  const double m = static_cast<double>(height) * stride / 1000000.0;
  double L = memoryLimit;
  if (height % 16 != 0 && L < m / 3 && height >= 129) L = m / 3;
  const bool tiling = L > 0.1 && 0.8 * m > L;
  int H, S;
  if (tiling) {
    const int T = static_cast<int>(m / L + 1);
    H = (height / T + 37) / 16 * 16;
    S = H - 22;
  } else {
    H = S = (height + 15) / 16 * 16;
  }
  const int seamRows = 11;
  // The unfiltered luminance that the strength mixes back is the finest level's source row,
  // handed over with the row's result, so it needs no plane of its own.
  Scratch scratch;
  if (!scratch.allocate(W, H)) return 3;
  DeferredExpansion cbRows, crRows;
  std::vector<uint8_t> savedY, savedCb, savedCr, cbRow, crRow, yRow, lastY;
  try {
    if (tiling)
      for (auto* v : {&savedY, &savedCb, &savedCr}) v->assign(static_cast<size_t>(W) * seamRows, 0);
    for (auto* v : {&cbRow, &crRow, &yRow, &lastY}) v->resize(static_cast<size_t>(W));
  } catch (const std::bad_alloc&) {
    return 3;
  }
  const NoiseLayout layout = NoiseLayoutOffsets(flags);
  auto report = [&](int64_t rows) {
    return progress && progress(10 + static_cast<int>(90 * rows / height), 100);
  };
  auto blendSeam = [&](uint8_t* cur, const uint8_t* old, int k) {
    for (int x = 0; x < W; ++x) cur[x] = static_cast<uint8_t>((cur[x] * k + old[x] * (seamRows - k) + 5) / seamRows);
  };
  // Row y of a tile is image row start + y (rows beyond the image repeat its last row, columns
  // beyond the width its last pixel).
  auto imageRow = [&](int start, int y) {
    return data + static_cast<int64_t>(std::min(start + y, height - 1)) * stride;
  };
  auto padRow = [&](uint8_t* line) {
    for (int x = width; x < W; ++x) line[x] = line[width - 1];
  };
  const int64_t draws = pyramidDraws(W, H, levelCount);
  bool firstTile = true;
  for (int start = 0; start < height; start += S) {
    if (report(start)) return 0;
    // The luminance is filtered last, as its rows are written back, but its draws come first
    // in the dither stream: the chroma starts where the luminance pyramid will have left it.
    const int lumaPosition = t.ditherPos;
    for (int64_t k = 0; k < draws; ++k) NextDitherOffset(&t.ditherPos, t.dither32);
    // All three planes take their first reduction in one sweep over the tile's pixels, each from
    // its own place in the stream: the luminance's where its pyramid starts, Cr's where Cb's
    // pyramid will have left it. Each chroma reduction waits in its own half-resolution plane,
    // which its pyramid then works in; the luminance's waits in red1 until the luminance is
    // filtered. Nothing is written to the image before then.
    int crPosition = t.ditherPos;
    for (int64_t k = 0; k < draws; ++k) NextDitherOffset(&crPosition, t.dither32);
    int lumaReduced = lumaPosition;  // where the luminance pyramid goes on after its first reduction
    // (The pyramids then never ask for a row of the reduction.)
    const TileRows noRows{nullptr, nullptr};
    std::function<void(int, uint8_t*, uint8_t*, uint8_t*)> planeRows = [&](int y, uint8_t* luma, uint8_t* cb,
                                                                           uint8_t* cr) {
      const uint8_t* row = imageRow(start, y);
      toPlanesRow(row, width, layout, luma, cb, cr);
      padRow(luma);
      padRow(cb);
      padRow(cr);
    };
    auto readPlanes = [](void* context, int y, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
      (*static_cast<const std::function<void(int, uint8_t*, uint8_t*, uint8_t*)>*>(context))(y, luma, cb, cr);
    };
    if (!Transform2DByteTripleFrom(readPlanes, &planeRows, W, H, scratch.red1.data(), scratch.cbHalf.data(),
                                   scratch.crHalf.data(), &lumaReduced, &t.ditherPos, &crPosition, t.dither32))
      return 3;
    if (!ProcessYUVPyramid(noRows, W, H, levelCount, 1, bandRatio, dc, profile, t, scratch, scratch.cbHalf.data(),
                           &cbRows, scratch.cbHalf.data()))
      return 3;
    if (report(start + static_cast<int64_t>(S) / 5)) return 0;
    t.ditherPos = crPosition;
    if (!ProcessYUVPyramid(noRows, W, H, levelCount, 2, bandRatio, dc, profile, t, scratch, scratch.crHalf.data(),
                           &crRows, scratch.crHalf.data()))
      return 3;
    if (report(start + 2LL * S / 5)) return 0;
    const int chromaEnd = t.ditherPos;
    t.ditherPos = lumaReduced;
    // The image's last row is written while later windows still read the rows beyond it as
    // its copies: they take its luminance converted before any row is written.
    auto convertY = [&, start](int y, uint8_t* line) {
      toPlanesRow(imageRow(start, y), width, layout, line, nullptr, nullptr);
      padRow(line);
    };
    convertY(height - 1 - start, lastY.data());
    auto readY = [&](int y, uint8_t* line) {
      if (start + y >= height - 1)
        std::memcpy(line, lastY.data(), static_cast<size_t>(W));
      else
        convertY(y, line);
    };
    const bool seam = tiling && !firstTile;
    auto writeY = [&](int r, const uint8_t* yf, const uint8_t* yu) {
      if (seam && r < seamRows) {
        std::memcpy(yRow.data(), yf, static_cast<size_t>(W));
        blendSeam(yRow.data(), savedY.data() + static_cast<size_t>(r) * W, r);
        yf = yRow.data();
      }
      // The rows past the tile's step are the next tile's first rows: their blended luminance
      // is kept for its seam (after the blend of this tile's own first rows has read savedY).
      if (tiling && r >= S && r < S + seamRows) std::memcpy(savedY.data() + static_cast<size_t>(r - S) * W, yf, W);
      if (r >= S || start + r >= height) return;
      cbRows.row(r, cbRow.data(), t);
      crRows.row(r, crRow.data(), t);
      if (seam && r < seamRows) {
        blendSeam(cbRow.data(), savedCb.data() + static_cast<size_t>(r) * W, r);
        blendSeam(crRow.data(), savedCr.data() + static_cast<size_t>(r) * W, r);
      }
      uint8_t* row = data + static_cast<int64_t>(start + r) * stride;
      fromYCbCrRow(row, width, layout, yf, yu, cbRow.data(), crRow.data(), s, t);
    };
    if (!ProcessYUVPyramid(TileRows{readY, writeY}, W, H, levelCount, 0, bandRatio, dc, profile, t, scratch, nullptr,
                           nullptr, scratch.red1.data()))
      return 3;
    t.ditherPos = chromaEnd;
    if (tiling) {
      for (int k = 0; k < seamRows; ++k) {
        cbRows.row(S + k, savedCb.data() + static_cast<size_t>(k) * W, t);
        crRows.row(S + k, savedCr.data() + static_cast<size_t>(k) * W, t);
      }
    }
    firstTile = false;
    if (!tiling) break;  // one tile covers the (padded) image
  }
  return 1;
}

extern "C" int32_t NoiseFilter(const LMVNParams* params, int32_t preset, uint8_t* data, int32_t flags,
                               int32_t width, int32_t height, double memoryLimit, int32_t stride,
                               LMVNProgressProc progress, void* host, const LMVNProfile* profile) {
  (void)host;
  if (!params || !profile || !data) return 3;
  if (params->strength < 0 || params->strength > 100 || params->detail < 0 || params->detail > 20) return 3;
  LMVNProfile copy;
  ScaledownNoiseProfile(&copy, profile, 1.0);
  if (preset == 1 || preset == 2) {
    if (preset == 1) {
      copy.lumaLevelScale[0] *= 1.520875;
      copy.lumaLevelScale[1] *= 1.3225;
      copy.lumaLevelScale[2] *= 1.15;
    } else {
      copy.lumaLevelScale[0] *= 1.5625;
      copy.lumaLevelScale[1] *= 1.25;
      copy.lumaLevelScale[3] *= 0.8;
    }
    copy.cbLevelScale[0] *= 0.8;
    copy.cbLevelScale[1] *= 0.9;
    copy.crLevelScale[0] *= 0.8;
    copy.crLevelScale[1] *= 0.9;
  }
  int r = NoiseFilterInternal(data, flags, width, height, stride, 4, 2.0, memoryLimit, params->strength,
                              params->detail, progress, &copy);
  if (r == 0) return 1;
  if (r == 3) return 3;
  return 0;
}

namespace {

struct BandTask {
  pthread_t thread;
  const LMVNParams* params;
  int32_t preset;
  uint8_t* data;
  int32_t flags;
  int32_t width;
  int32_t rows;
  int32_t stride;
  LMVNProgressProc progress;
  const LMVNProfile* profile;
  int32_t result;
  // When set, the band's rows are copied in from here by the band's own thread, so that the
  // copies (and the first touch of the band buffer's pages) run in parallel.
  const uint8_t* source;
};

void* ApplyFilterThread(void* arg) {
  BandTask* task = static_cast<BandTask*>(arg);
  if (task->source)
    std::memcpy(task->data, task->source, static_cast<size_t>(task->rows) * static_cast<size_t>(task->stride));
  int r = NoiseFilter(task->params, task->preset, task->data, task->flags, task->width, task->rows, 0.0,
                      task->stride, task->progress, nullptr, task->profile);
  task->result = r == 0 ? 0 : 1;
  return nullptr;
}

// Starts one thread per task; joins every started thread whatever happens. False when a start
// failed.
bool runTasks(std::vector<BandTask>& tasks) {
  size_t started = 0;
  bool ok = true;
  for (; started < tasks.size(); ++started)
    if (LmvCreateThread(&tasks[started].thread, ApplyFilterThread, &tasks[started]) != 0) {
      ok = false;
      break;
    }
  for (size_t k = 0; k < started; ++k) pthread_join(tasks[k].thread, nullptr);
  return ok;
}

int bytesPerSampleOf(int32_t flags) { return (flags & NOISE_16BIT) ? 2 : 1; }

}  // namespace

int32_t RemoveNoisePreset(LMVIMAGE* image, const LMVNBLOCK* block, int32_t preset, int32_t strengthOffset,
                          int32_t detailOffset, int32_t threads) {
  if (!block || (block->status0 != 0 && block->status5 != 0)) return LMVN_REMOVE_NOT_DETECTED;
  std::unique_ptr<char, decltype(&std::free)> model(block->cameraModel ? strdup(block->cameraModel) : nullptr,
                                                    &std::free);
  LMVNParams params{block->iso, 0, 0, 0, model.get()};
  PrefillParams(&params, preset);
  const int32_t status = params.level == 5 ? block->status5 : block->status0;
  const LMVNProfile* source = params.level == 5 ? block->profile5 : block->profile0;
  if (status != 0 || !source) return LMVN_REMOVE_NOT_DETECTED;
  if (!image || !image->data || image->width < 1 || image->height < 1) return LMVN_REMOVE_FAILED;
  LMVNProfile profile;
  ScaledownNoiseProfile(&profile, source, static_cast<double>(image->width) / block->analysedWidth);
  AdjustNoiseParams(&params, strengthOffset, detailOffset);
  const int32_t flags = NoiseLayoutFromFormat(image->format);
  const int height = image->height, stride = image->stride;

  const int n = std::min(threads >= 2 ? 8 : 1, height / 128);
  struct Band {
    int start, own, rows;
  };
  std::vector<Band> bands;
  if (n >= 2) {
    const int B = ((height / (n - 1)) - 1) / 32 * 32;
    for (int start = 0; start < height;) {
      const int left = height - start;
      const int own = std::min(B, left);
      if (left - own >= 17) {
        bands.push_back({start, own, own + 16});
        start += own;
      } else {
        bands.push_back({start, left, left});
        break;
      }
    }
  }
  int64_t bufferRows = 0;
  for (const Band& b : bands) bufferRows += b.rows;
  uint8_t* buffer = bands.size() >= 2 ? allocateWorking(static_cast<size_t>(bufferRows) * stride) : nullptr;
  if (!buffer) {
    int r = NoiseFilter(&params, preset, image->data, flags, image->width, height, 0.0, stride, nullptr, nullptr,
                        &profile);
    return r == 0 ? LMVN_REMOVE_DONE : LMVN_REMOVE_FAILED;
  }
  std::vector<BandTask> tasks(bands.size());
  std::vector<uint8_t*> bandData(bands.size());
  int64_t offsetRows = 0;
  for (size_t k = 0; k < bands.size(); ++k) {
    bandData[k] = buffer + offsetRows * stride;
    offsetRows += bands[k].rows;
    tasks[k] = BandTask{pthread_t(),  &params, preset,   bandData[k], flags,
                        image->width, bands[k].rows, stride, nullptr, &profile,
                        0,            image->data + static_cast<int64_t>(bands[k].start) * stride};
  }
  // A band whose filter failed (short of memory) would be copied back unfiltered and the call
  // reported as done; the bands work in their own buffer, so failing here leaves the image as it
  // was.
  bool bandsDone = runTasks(tasks);
  for (const BandTask& task : tasks) bandsDone = bandsDone && task.result == 0;
  if (!bandsDone) {
    std::free(buffer);
    return LMVN_REMOVE_FAILED;
  }
  // Copy back; the 16 rows at each seam blend the overlap of band k into the head of band k + 1.
  const NoiseLayout layout = NoiseLayoutOffsets(flags);
  const int bps = bytesPerSampleOf(flags);
  const int offs[3] = {layout.red & ~(bps - 1), layout.green & ~(bps - 1), layout.blue & ~(bps - 1)};
  for (size_t k = 0; k < bands.size(); ++k) {
    const Band& b = bands[k];
    const bool last = k + 1 == bands.size();
    const int from = k == 0 ? 0 : 16;
    const int to = last ? b.rows : b.own;
    for (int r = from; r < to; ++r)
      std::memcpy(image->data + static_cast<int64_t>(b.start + r) * stride, bandData[k] + static_cast<int64_t>(r) * stride,
                  static_cast<size_t>(stride));
    if (last) continue;
    for (int r = 0; r < 16; ++r) {
      const int wB = 255 * r / 16, wA = 255 - wB;
      const uint8_t* A = bandData[k] + static_cast<int64_t>(b.own + r) * stride;
      const uint8_t* Bp = bandData[k + 1] + static_cast<int64_t>(r) * stride;
      uint8_t* out = image->data + static_cast<int64_t>(b.start + b.own + r) * stride;
      for (int x = 0; x < image->width; ++x) {
        const int64_t p = static_cast<int64_t>(x) * layout.bytesPerPixel;
        for (int c = 0; c < 3; ++c) {
          const int64_t o = p + offs[c];
          if (bps == 2) {
            uint16_t a, bb;
            std::memcpy(&a, A + o, 2);
            std::memcpy(&bb, Bp + o, 2);
            uint16_t v = static_cast<uint16_t>((a * wA + bb * wB) / 255);
            std::memcpy(out + o, &v, 2);
          } else {
            out[o] = static_cast<uint8_t>((A[o] * wA + Bp[o] * wB) / 255);
          }
        }
      }
    }
  }
  std::free(buffer);
  return LMVN_REMOVE_DONE;
}

bool NoiseSmoothPlane(uint8_t* plane, const uint8_t* direction, int width, int height, int passes) {
  if (!plane || !direction || width <= 0 || height <= 0) return false;
  std::vector<uint8_t> tmp;
  try {
    tmp.resize(static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  DirectionalSmoothing smoothing(plane, direction, width, height, passes, tmp.data(), 0, height);
  smoothing.finish();
  return true;
}

void NoiseSetStageBandRows(int rows) { g_bandRows.store(std::max(rows, 0), std::memory_order_relaxed); }
int NoiseStageBandRows() { return g_bandRows.load(std::memory_order_relaxed); }

int32_t RemoveNoise(LMVIMAGE* image, const LMVNBLOCK* block, int32_t preset, int32_t strengthOffset,
                    int32_t detailOffset, int32_t threads) {
  return RemoveNoisePreset(image, block, preset, strengthOffset, detailOffset, threads);
}

int32_t NoiseFilterMT(const LMVNParams* params, int32_t preset, uint8_t* data, int32_t flags, int32_t width,
                      int32_t height, int32_t stride, LMVNProgressProc progress, void* host,
                      const LMVNProfile* profile) {
  (void)progress;
  (void)host;
  int band = height / 8;
  if (band % 32 != 0) band = band / 32 * 32;
  if (band <= 0) band = height;  // images lower than 256 rows: one band
  std::vector<BandTask> tasks;
  for (int start = 0; start < height; start += band)
    tasks.push_back(BandTask{pthread_t(), params, preset, data + static_cast<int64_t>(start) * stride, flags, width,
                             std::min(band, height - start), stride, nullptr, profile, 0, nullptr});
  return runTasks(tasks) ? 0 : 3;
}
