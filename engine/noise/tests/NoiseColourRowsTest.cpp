#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "noise/NoiseColourRows.h"
#include "noise/NoisePrimitives.h"
#include "noise/NoiseProfiles.h"
#include "range/VectorPath.h"

// The noise filter's colour conversions over every input they can meet, on the vector path and on
// the plain path, against the plain arithmetic they stand for: the fixed-point luminance and colour
// differences, and the way back through colour tables computed in double precision. The filter's
// own tests only notice large mistakes; a weight or a reciprocal that changes any result, if only
// by one level for one input, shows here.

namespace {

using noise_internal::FromYCbCrRow;
using noise_internal::ToPlanesRow;

int refLuma(int R, int G, int B) { return (1224 * R + 2403 * G + 469 * B + 2048) >> 12; }
int refCb(int R, int G, int B) { return (2048 * B - 1357 * G - 691 * R + 522240) >> 12; }
int refCr(int R, int G, int B) { return (2048 * R - 1713 * G - 335 * B + 522240) >> 12; }

// The colour tables of the filter as first written: double precision, truncated toward zero.
struct ColourReference {
  int t1[256], t2[256], greenOffset[256 * 256];
  ColourReference() {
    for (int c = 0; c < 256; ++c) {
      t1[c] = static_cast<int>((c - 127) * 1.4022 + 0.5);
      t2[c] = static_cast<int>((c - 127) * 1.7708 + 0.5);
    }
    for (int b = 0; b < 256; ++b)
      for (int c = 0; c < 256; ++c)
        greenOffset[b * 256 + c] =
            std::clamp(static_cast<int>((b - 127) * 0.3456 + (c - 127) * 0.7145 + 0.5), -256, 256);
  }
  void rgb(int y, int cb, int cr, int out[3]) const {
    out[0] = std::clamp(y + t1[cr], 0, 255);
    out[1] = std::clamp(y - greenOffset[cb * 256 + cr], 0, 255);
    out[2] = std::clamp(y + t2[cb], 0, 255);
  }
};

// Three bytes in red, green, blue order and in blue, green, red order, four with alpha first and
// blue before red, and four with alpha last: the vector paths take them all, and their channel
// offsets differ.
const int kLayoutFlags[] = {NOISE_RED_FIRST, 0, NOISE_ALPHA | NOISE_ALPHA_FIRST, NOISE_ALPHA | NOISE_RED_FIRST};

// One row holds every pair of its two varying bytes: 65536 pixels, a multiple of the vector width,
// so that with the vector path on no pixel goes through the plain one.
constexpr int kWidth = 256 * 256;
// The vector loads may read a little past the last pixel of a row.
constexpr int kSlack = 64;

// The first few mismatches, for the failure message, and their count.
struct Mismatches {
  int count = 0;
  std::string first;
  void add(const char* what, int a, int b, int c, int got, int want) {
    if (count++ < 5) {
      char line[160];
      std::snprintf(line, sizeof line, "  %s(%d, %d, %d) = %d, want %d\n", what, a, b, c, got, want);
      first += line;
    }
  }
};

// The paths: 0 the widest vector forms (AVX-512 where the processor has it), 1 the AVX2 forms
// (the wide ones switched off), 2 the plain path.
class VectorPathScope {
 public:
  explicit VectorPathScope(int path) {
    NoiseUseVectorPath(path < 2);
    SetCoreWideVectorPathEnabled(path == 0);
  }
  ~VectorPathScope() {
    NoiseUseVectorPath(true);
    SetCoreWideVectorPathEnabled(true);
  }
};

// check(layout, bad) on every path, for each layout: no mismatch.
template <typename Check>
void onEveryPathAndLayout(Check check) {
  static const char* const names[3] = {"wide vector path", "AVX2 vector path", "plain path"};
  for (const int path : {0, 1, 2})
    for (const int flags : kLayoutFlags) {
      SCOPED_TRACE(std::string(names[path]) + ", flags " + std::to_string(flags));
      const VectorPathScope scope(path);
      Mismatches bad;
      check(NoiseLayoutOffsets(flags), bad);
      EXPECT_EQ(bad.count, 0) << bad.first;
    }
}

TEST(NoiseColourRows, EveryByteTripleGivesTheFixedPointLuminanceAndColourDifferences) {
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 4 + kSlack), luma(kWidth), cb(kWidth), cr(kWidth);
  onEveryPathAndLayout([&](const NoiseLayout& layout, Mismatches& bad) {
    for (int R = 0; R < 256; ++R) {
      for (int i = 0; i < kWidth; ++i) {
        uint8_t* px = row.data() + static_cast<size_t>(i) * layout.bytesPerPixel;
        px[layout.red] = static_cast<uint8_t>(R);
        px[layout.green] = static_cast<uint8_t>(i >> 8);
        px[layout.blue] = static_cast<uint8_t>(i);
      }
      ToPlanesRow(row.data(), kWidth, layout, luma.data(), nullptr, nullptr);
      ToPlanesRow(row.data(), kWidth, layout, nullptr, cb.data(), cr.data());
      for (int i = 0; i < kWidth; ++i) {
        const int G = i >> 8, B = i & 255;
        if (luma[i] != refLuma(R, G, B)) bad.add("Y", R, G, B, luma[i], refLuma(R, G, B));
        if (cb[i] != refCb(R, G, B)) bad.add("Cb", R, G, B, cb[i], refCb(R, G, B));
        if (cr[i] != refCr(R, G, B)) bad.add("Cr", R, G, B, cr[i], refCr(R, G, B));
      }
    }
  });
}

// All three planes asked for in one call, as the filter's first sweep asks for them: the same
// bytes as the references, over every pair of two bytes with the third varied, on rows whose
// widths leave every remainder of the vector widths to the shorter forms and the plain path.
TEST(NoiseColourRows, AllThreePlanesFromOneReadMatchTheReferencesAtEveryWidth) {
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 4 + kSlack);
  onEveryPathAndLayout([&](const NoiseLayout& layout, Mismatches& bad) {
    for (int R = 0; R < 256; R += 5) {
      for (int i = 0; i < kWidth; ++i) {
        uint8_t* px = row.data() + static_cast<size_t>(i) * layout.bytesPerPixel;
        px[layout.red] = static_cast<uint8_t>(R ^ (i & 7));
        px[layout.green] = static_cast<uint8_t>(i >> 8);
        px[layout.blue] = static_cast<uint8_t>(i);
      }
      const int width = R == 0 ? kWidth : kWidth - R % 131;
      // Canaries past the width: nothing is written there.
      std::vector<uint8_t> luma(kWidth, 0xA5), cb(kWidth, 0xA5), cr(kWidth, 0xA5);
      ToPlanesRow(row.data(), width, layout, luma.data(), cb.data(), cr.data());
      for (int i = 0; i < kWidth; ++i) {
        const uint8_t* px = row.data() + static_cast<size_t>(i) * layout.bytesPerPixel;
        const int r = px[layout.red], G = px[layout.green], B = px[layout.blue];
        const bool inside = i < width;
        const int y = inside ? refLuma(r, G, B) : 0xA5, u = inside ? refCb(r, G, B) : 0xA5,
                  v = inside ? refCr(r, G, B) : 0xA5;
        if (luma[i] != y) bad.add("Y", r, G, B, luma[i], y);
        if (cb[i] != u) bad.add("Cb", r, G, B, cb[i], u);
        if (cr[i] != v) bad.add("Cr", r, G, B, cr[i], v);
      }
    }
  });
}

// Rows of `kWidth` pixels written back from yf, cb and cr with strength s, compared with the
// reference colour of the luminance `mixed(i)` and the pair (cb[i], cr[i]); alpha stays.
template <typename Fill, typename Mixed>
void checkWayBack(const NoiseLayout& layout, int rows, Fill fill, Mixed mixed, Mismatches& bad) {
  static const ColourReference ref;
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 4 + kSlack), yf(kWidth), cb(kWidth), cr(kWidth);
  for (int r = 0; r < rows; ++r) {
    const int s = fill(r, row.data(), yf.data(), cb.data(), cr.data());
    std::vector<uint8_t> before(row);
    FromYCbCrRow(row.data(), kWidth, layout, yf.data(), cb.data(), cr.data(), s);
    for (int i = 0; i < kWidth; ++i) {
      const size_t k = static_cast<size_t>(i) * layout.bytesPerPixel;
      const int y = mixed(r, i, before.data() + k);
      int want[3];
      ref.rgb(y, cb[i], cr[i], want);
      const int got[3] = {row[k + layout.red], row[k + layout.green], row[k + layout.blue]};
      static const char* const names[3] = {"R", "G", "B"};
      for (int c = 0; c < 3; ++c)
        if (got[c] != want[c]) bad.add(names[c], y, cb[i], cr[i], got[c], want[c]);
      if (layout.bytesPerPixel == 4) {
        const int alpha = 6 - layout.red - layout.green - layout.blue;
        if (row[k + alpha] != before[k + alpha]) bad.add("alpha", y, cb[i], cr[i], row[k + alpha], before[k + alpha]);
      }
    }
  }
}

TEST(NoiseColourRows, EveryLuminanceAndColourDifferencePairGivesTheTablesColour) {
  onEveryPathAndLayout([&](const NoiseLayout& layout, Mismatches& bad) {
    // At full strength the written luminance is (255 yf) >> 8: yf = y + 1 gives every y the mix can
    // give (0..254); the pixels' own luminance must not count.
    checkWayBack(
        layout, 255,
        [&](int y, uint8_t* row, uint8_t* yf, uint8_t* cb, uint8_t* cr) {
          for (int i = 0; i < kWidth; ++i) {
            yf[i] = static_cast<uint8_t>(y + 1);
            cb[i] = static_cast<uint8_t>(i >> 8);
            cr[i] = static_cast<uint8_t>(i);
            uint8_t* px = row + static_cast<size_t>(i) * layout.bytesPerPixel;
            for (int c = 0; c < layout.bytesPerPixel; ++c) px[c] = static_cast<uint8_t>(i * 7 + c * 91 + y);
          }
          return 255;
        },
        [](int y, int, const uint8_t*) { return y; }, bad);
  });
}

TEST(NoiseColourRows, EveryStrengthMixesEveryFilteredAndOwnLuminance) {
  onEveryPathAndLayout([&](const NoiseLayout& layout, Mismatches& bad) {
    // Grey pixels of every level against every filtered luminance, with neutral colour differences
    // (whose table entries are 0), at every strength.
    checkWayBack(
        layout, 256,
        [&](int s, uint8_t* row, uint8_t* yf, uint8_t* cb, uint8_t* cr) {
          for (int i = 0; i < kWidth; ++i) {
            yf[i] = static_cast<uint8_t>(i >> 8);
            cb[i] = cr[i] = 127;
            uint8_t* px = row + static_cast<size_t>(i) * layout.bytesPerPixel;
            for (int c = 0; c < layout.bytesPerPixel; ++c) px[c] = static_cast<uint8_t>(i);
          }
          return s;
        },
        [&](int s, int i, const uint8_t* px) {
          const int own = refLuma(px[layout.red], px[layout.green], px[layout.blue]);
          return ((i >> 8) * s + own * (255 - s)) >> 8;
        },
        bad);
  });
}

}  // namespace
