// The wide (16-pixel AVX-512) form of colour fidelity and light diffusion against the AVX2 form
// and the scalar form: the same bytes for every colour, every layout, row width and start column.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/ColourFidelity.h"
#include "range/VectorPath.h"

namespace {

enum Form { kScalar, kAvx2, kAvx2NoDot, kWide, kWideNoDot };

const char* NameOf(Form f) {
  switch (f) {
    case kScalar: return "scalar";
    case kAvx2: return "AVX2";
    case kAvx2NoDot: return "AVX2 without dot products";
    case kWide: return "wide";
    default: return "wide without dot products";
  }
}

void Use(Form f) {
  SetCoreVectorPathEnabled(f != kScalar);
  SetCoreWideVectorPathEnabled(f == kWide || f == kWideNoDot);
  SetDcfDotProductPathEnabled(f == kAvx2 || f == kWide);
}

struct FormGuard {
  ~FormGuard() { Use(kWide); }
};

// Where the three channels sit in a pixel.
struct Layout {
  const char* name;
  int step, red, green, blue;
};

const Layout kLayouts[] = {
    {"RGB", 3, 0, 1, 2}, {"BGR", 3, 2, 1, 0}, {"BGRx", 4, 2, 1, 0}, {"xRGB", 4, 1, 2, 3}, {"RxGB", 4, 0, 2, 3},
};

// What runs over the pixels: fidelity (with diffusion after it or not) or diffusion alone.
struct Stage {
  const char* name;
  DCFMODE mode;
  float strength;
  int diffusionOn;
  float diffusion;
  bool diffusionAlone;
};

// Strengths of the plain blend (settings give 0..1), and of the general one: below 2^-64 and
// beyond 2^20, where the vector forms clamp before rounding.
const Stage kStages[] = {
    {"standard + diffusion", DCF_STANDARD, 0.45f, 1, 0.4f, false},
    {"vivid", DCF_VIVID, 0.8f, 0, 0.0f, false},
    {"standard, full strength", DCF_STANDARD, 1.0f, 0, 0.0f, false},
    {"vivid + diffusion, negative", DCF_VIVID, -0.6f, 1, 0.3f, false},
    {"standard, general strength", DCF_STANDARD, -3e6f, 0, 0.0f, false},
    {"vivid + general diffusion", DCF_VIVID, 0.3f, 1, 3e6f, false},
    {"diffusion alone", DCF_STANDARD, 0.0f, 0, 0.35f, true},
    {"vivid, strength below 2^-64", DCF_VIVID, 1e-30f, 0, 0.0f, false},
};

// `columns` pixels of each row from `first` in an image `total` wide, rows `stride` bytes apart.
void RunStage(const Stage& s, const Layout& l, uint8_t* px, int columns, int rows, int stride, int first, int total) {
  uint8_t* r = px + l.red;
  uint8_t* g = px + l.green;
  uint8_t* b = px + l.blue;
  if (s.diffusionAlone)
    LightDiffusion8At(s.diffusion, r, g, b, columns, rows, l.step, stride, first, total);
  else
    DCF_correction8At(s.mode, s.strength, s.diffusionOn, s.diffusion, r, g, b, columns, rows, l.step, stride, first,
                      total);
}

// Every colour once, as pixels of `step` bytes (a fourth byte counting on its own): in order, so
// that the runs of sixteen lie in one cell or across the edge of a few, or scattered by an odd
// multiplier (a permutation of the 2^24 colours), so that the sixteen lie in as many cells.
std::vector<uint8_t> EveryColour(int step, bool scattered) {
  const uint32_t n = 1u << 24;
  std::vector<uint8_t> px(static_cast<size_t>(n) * step);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = scattered ? (i * 0x9E3779B1u) & (n - 1) : i;
    uint8_t* p = &px[static_cast<size_t>(i) * step];
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
    if (step == 4) p[3] = static_cast<uint8_t>(i * 7);
  }
  return px;
}

// Pixel p's colour: runs of 24 pixels take one of the colours' cells (offsets within it
// varying), then two or four cells mixed, then any colours.
uint32_t ColourAt(const std::vector<uint32_t>& colours, size_t p) {
  const size_t run = p / 24, n = colours.size();
  const uint32_t within = static_cast<uint32_t>(p * 0x0B0705u) & 0x1F1F1Fu;
  switch (run % 4) {
    case 0: return (colours[run * 31 % n] & 0xE0E0E0u) | within;
    case 1: return (colours[(run * 31 + (p % 3 == 0)) % n] & 0xE0E0E0u) | within;
    case 2: return (colours[(run * 31 + p * 5 % 4) % n] & 0xE0E0E0u) | within;
    default: return colours[p * 7919u % n];
  }
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return i;
  return a.size();
}

}  // namespace

TEST(ColourFidelityWide, EveryColourGivesTheBytesOfTheOtherForms) {
  // All 2^24 colours in rows 4099 pixels wide (the last rows' blocks and the 3 columns of each
  // row's end go the per-pixel way), through each stage, in each form.
  if (!CoreWideVectorPathAvailable()) GTEST_SKIP() << "no AVX-512 on this processor";
  FormGuard guard;
  const int width = 4099;
  struct Case {
    int layout, stage;
    bool scattered;
  } cases[] = {
      {0, 0, false}, {0, 0, true}, {2, 1, true}, {3, 3, false}, {1, 4, true}, {2, 5, false}, {0, 6, true},
  };
  for (const Case& c : cases) {
    const Layout& l = kLayouts[c.layout];
    const Stage& s = kStages[c.stage];
    const std::vector<uint8_t> in = EveryColour(l.step, c.scattered);
    const int stride = width * l.step;
    const int rows = static_cast<int>(in.size() / stride);
    const size_t used = static_cast<size_t>(rows) * stride;
    std::vector<uint8_t> want = in;
    Use(kScalar);
    RunStage(s, l, want.data(), width, rows, stride, 0, width);
    ASSERT_NE(FirstDifference(want, in), in.size()) << s.name << " changed nothing";
    for (Form f : {kAvx2, kWide, kWideNoDot}) {
      std::vector<uint8_t> got = in;
      Use(f);
      RunStage(s, l, got.data(), width, rows, stride, 0, width);
      const size_t at = FirstDifference(want, got);
      ASSERT_EQ(at, want.size()) << NameOf(f) << ", " << l.name << ", " << s.name
                                 << (c.scattered ? ", scattered" : ", in order") << ": pixel " << at / l.step
                                 << " of " << used / l.step;
    }
  }
}

TEST(ColourFidelityWide, RowWidthsAndStartColumnsGiveTheBytesOfTheOtherForms) {
  // A cube of colours (every channel in steps of 9, both ends included), in runs that lie in one,
  // two, four or many cells, in rows of widths around the 16-pixel blocks, regions starting inside the row (whose blocks
  // then start off the sixteen), padded strides whose padding must survive, every layout and
  // stage, each form against the scalar bytes.
  if (!CoreWideVectorPathAvailable()) GTEST_SKIP() << "no AVX-512 on this processor";
  FormGuard guard;
  std::vector<uint32_t> colours;
  for (int r = 0; r < 256; r += 9)
    for (int g = 0; g < 256; g += 9)
      for (int b = 0; b < 256; b += 9) colours.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
  colours.push_back(0xFFFFFF);
  struct Shape {
    int total, first, columns;
  } shapes[] = {
      {1, 0, 1},    {15, 0, 15},  {16, 0, 16},  {17, 0, 17},   {31, 0, 31},   {32, 0, 32},  {33, 0, 33},
      {47, 0, 47},  {48, 0, 48},  {63, 5, 58},  {64, 0, 64},   {100, 3, 90},  {97, 40, 57}, {130, 17, 13},
      {130, 0, 20}, {257, 1, 256}, {61, 30, 31}, {200, 184, 16},
  };
  const int rows = 5;
  for (const Layout& l : kLayouts)
    for (const Stage& s : kStages)
      for (const Shape& sh : shapes) {
        const int stride = sh.total * l.step + 5;
        std::vector<uint8_t> in(static_cast<size_t>(stride) * rows, 0xA5);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < sh.total; ++x) {
            const size_t p = static_cast<size_t>(y) * sh.total + x;
            const uint32_t c = ColourAt(colours, p);
            uint8_t* q = &in[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * l.step];
            for (int j = 0; j < l.step; ++j) q[j] = static_cast<uint8_t>(j < 3 ? c >> (8 * j) : p * 5);
          }
        const size_t start = static_cast<size_t>(sh.first) * l.step;
        std::vector<uint8_t> want = in;
        Use(kScalar);
        RunStage(s, l, want.data() + start, sh.columns, rows, stride, sh.first, sh.total);
        for (Form f : {kAvx2, kAvx2NoDot, kWide, kWideNoDot}) {
          std::vector<uint8_t> got = in;
          Use(f);
          RunStage(s, l, got.data() + start, sh.columns, rows, stride, sh.first, sh.total);
          ASSERT_TRUE(got == want) << NameOf(f) << ", " << l.name << ", " << s.name << ", " << sh.columns
                                   << " columns from " << sh.first << " of " << sh.total << ": byte "
                                   << FirstDifference(want, got);
        }
      }
}

TEST(ColourFidelityWide, BlocksOfEveryWayMixedAcrossLongRowsGiveTheBytesOfTheOtherForms) {
  // Whole blocks of a row are sorted by the number of cells they span, in groups of many blocks,
  // and each group written back in its own order: rows of 150 blocks and more (several groups, the
  // last one short) whose neighbouring blocks span 1, 2, 3, 4, 5, 8 or 16 cells in a pattern that
  // does not repeat with the groups, the cells of a block side by side or interleaved, each layout
  // and stage, against the scalar bytes. A block's ways all must write exactly its own pixels.
  if (!CoreWideVectorPathAvailable()) GTEST_SKIP() << "no AVX-512 on this processor";
  FormGuard guard;
  const int spans[] = {1, 2, 1, 3, 4, 1, 1, 2, 5, 8, 16, 2, 3};
  const int rows = 3, widths[] = {2417, 2400, 1040};
  uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Layout& l : kLayouts)
    for (const Stage& s : kStages)
      for (int width : widths) {
        const int stride = width * l.step + 7;
        std::vector<uint8_t> in(static_cast<size_t>(stride) * rows, 0x5A);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < width; ++x) {
            const int block = (y * width + x) / 16, n = spans[block % 13];
            // Block b's cells: n distinct ones from a walk over the table; pixel p takes cell
            // p * n / 16 (side by side) or p % n (interleaved, every other block).
            const uint32_t base = static_cast<uint32_t>(block) * 37u;
            const int p = x % 16, which = block % 2 ? p % n : p * n / 16;
            const uint32_t cell = (base + static_cast<uint32_t>(which) * 73u) % 512u, within = next();
            uint8_t* q = &in[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * l.step];
            const uint8_t rgb[3] = {static_cast<uint8_t>((cell >> 6) * 32 + (within & 31)),
                                    static_cast<uint8_t>((cell >> 3 & 7) * 32 + (within >> 5 & 31)),
                                    static_cast<uint8_t>((cell & 7) * 32 + (within >> 10 & 31))};
            const int offset[3] = {l.red, l.green, l.blue};
            for (int c = 0; c < 3; ++c) q[offset[c]] = rgb[c];
            if (l.step == 4) q[6 - l.red - l.green - l.blue] = static_cast<uint8_t>(x * 3);
          }
        std::vector<uint8_t> want = in;
        Use(kScalar);
        RunStage(s, l, want.data(), width, rows, stride, 0, width);
        // (A strength below 2^-64 leaves every byte as it was.)
        if (s.strength > 1e-3f || s.strength < -1e-3f || s.diffusionOn || s.diffusionAlone) {
          ASSERT_NE(FirstDifference(want, in), in.size()) << s.name << " changed nothing";
        }
        for (Form f : {kAvx2, kWide, kWideNoDot}) {
          std::vector<uint8_t> got = in;
          Use(f);
          RunStage(s, l, got.data(), width, rows, stride, 0, width);
          const size_t at = FirstDifference(want, got);
          ASSERT_EQ(at, want.size()) << NameOf(f) << ", " << l.name << ", " << s.name << ", " << width
                                     << " wide: row " << at / stride << ", column " << at % stride / l.step;
        }
      }
}
