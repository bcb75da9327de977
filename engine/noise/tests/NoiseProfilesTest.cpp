/*
 * Pins the noise code to exact values: default parameters, camera matching, built-in profile rows,
 * the blend between two profiles, and pixel layout flags. The prefill cases are a table run
 * through one parameterised body, while the other tests call the functions directly. Tests that
 * need an LMVNBLOCK build it on the heap with a shared helper and hand it to ReleaseLMVNBLOCK at
 * the end. Doubles are compared exactly, so even a rounding change in the table or the blend
 * fails.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>

#include "noise/NoiseProfiles.h"

namespace {

struct PrefillCase {
  int iso;
  const char* model;
  int preset;
  int level, strength, detail;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PrefillCase. The null check matters because streaming a null char pointer is undefined.
void PrintTo(const PrefillCase& c, std::ostream* os) {
  *os << "ISO " << c.iso << " " << (c.model ? c.model : "(no model)") << " preset " << c.preset;
}

class PrefillTest : public ::testing::TestWithParam<PrefillCase> {};

TEST_P(PrefillTest, RowAndPresetGiveTheDefaults) {
  const PrefillCase& c = GetParam();
  // -9 is expected by no case, so a field that PrefillParams leaves unwritten shows up as a
  // failure.
  LMVNParams p{c.iso, -9, -9, -9, c.model};
  PrefillParams(&p, c.preset);
  EXPECT_EQ(p.level, c.level);
  EXPECT_EQ(p.strength, c.strength);
  EXPECT_EQ(p.detail, c.detail);
}

// Rows probe both sides of ISO limits: without a model, 250 still gives 60/10 while 251 gives
// 65/5. The last five hold ISO at 300 and vary the preset: 3 and 4 select level 5, and the
// unlisted preset 9 gives the same result as 65/5 at level 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, PrefillTest,
    ::testing::Values(PrefillCase{-1, nullptr, 0, 0, 60, 10}, PrefillCase{0, "Canon EOS 5D", 0, 0, 55, 15},
                      PrefillCase{0, "Nikon D700", 0, 0, 55, 15}, PrefillCase{0, "Nikon D40", 0, 0, 60, 10},
                      PrefillCase{0, nullptr, 0, 0, 60, 10}, PrefillCase{100, nullptr, 0, 0, 55, 15},
                      PrefillCase{250, nullptr, 0, 0, 60, 10}, PrefillCase{251, nullptr, 0, 0, 65, 5},
                      PrefillCase{6400, "Canon EOS-1D", 0, 0, 55, 15}, PrefillCase{801, "Nikon D3", 0, 0, 60, 10},
                      PrefillCase{400, "Nikon D90", 0, 0, 55, 15}, PrefillCase{1251, "Nikon D90", 0, 0, 65, 5},
                      PrefillCase{300, nullptr, 4, 5, 65, 5}, PrefillCase{300, nullptr, 3, 5, 50, 7},
                      PrefillCase{300, nullptr, 1, 0, 75, 4}, PrefillCase{300, nullptr, 2, 0, 60, 10},
                      PrefillCase{300, nullptr, 9, 0, 65, 5}));

TEST(CameraType, WholeStringCaseInsensitive) {
  EXPECT_EQ(CameraTypeFromModelString("canon eos 5d"), 1);
  // The trailing space alone turns a match into 0, so neither prefix matching nor trimming is
  // allowed.
  EXPECT_EQ(CameraTypeFromModelString("Canon EOS 5D "), 0);
  EXPECT_EQ(CameraTypeFromModelString("Nikon D700"), 2);
  EXPECT_EQ(CameraTypeFromModelString("SIGMA SD15"), 3);
  EXPECT_EQ(CameraTypeFromModelString("iPhone"), 0);
}

TEST(BuiltinProfiles, IndexByIso) {
  // With 0 as second argument the result is row 0 even at ISO 6400; with 1 the ISO chooses among
  // rows 1 to 6.
  EXPECT_EQ(GetProfileIndex(6400, 0), 0);
  const int isos[] = {50, 100, 200, 300, 500, 800, 3200};
  const int expected[] = {1, 2, 3, 4, 5, 6, 6};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetProfileIndex(isos[i], 1), expected[i]) << isos[i];
  EXPECT_EQ(GetProfileIndex(100, -1), -1);
}

TEST(BuiltinProfiles, KnownRowsAndDetailScales) {
  LMVNProfile p;
  EXPECT_EQ(GetProfileParams(0, &p), 60.0);
  const double level0[9] = {0.704, 1.856, 1.528, 0.84, 0.836, 0.624, 0.977, 0.797, 0.705};
  const double level3[9] = {2.624, 2.795, 2.667, 2.5, 2.524, 2.327, 2.177, 1.901, 1.555};
  for (int b = 0; b < 9; ++b) {
    EXPECT_EQ(p.lumaSigma[0][b], level0[b]);
    EXPECT_EQ(p.lumaSigma[3][b], level3[b]);
  }
  const double s[7] = {3.467, 3.263, 3.233, 3.3, 3.38, 3.611, 3.78};
  for (int i = 0; i < 7; ++i) {
    GetProfileParams(i, &p);
    // Luma and cr share the scale at level 3, but cb has its own: row 1 holds 3.263 against 2.94.
    EXPECT_EQ(p.lumaLevelScale[3], s[i]);
    EXPECT_EQ(p.lumaLevelScale[0], 1.0);
    EXPECT_EQ(p.crLevelScale[3], s[i]);
    for (int l = 0; l < 4; ++l)
      for (int b = 0; b < 9; ++b) EXPECT_GT(p.cbSigma[l][b], 0.0);
  }
  GetProfileParams(1, &p);
  EXPECT_EQ(p.cbLevelScale[0], 0.965);
  EXPECT_EQ(p.cbLevelScale[3], 2.94);
  LMVNProfile q;
  GetProfileParams(7, &q);
  GetProfileParams(0, &p);
  // Index 7 must yield the same bytes as row 0.
  EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
}

// Rows 0 and 6 differ, so a blend that used the wrong end would be noticed. calloc zeroes whatever
// fields are not set here.
LMVNBLOCK* makeBlock(int status0, int status5) {
  LMVNBLOCK* b = static_cast<LMVNBLOCK*>(std::calloc(1, sizeof(LMVNBLOCK)));
  b->status0 = status0;
  b->status5 = status5;
  b->profile0 = static_cast<LMVNProfile*>(std::calloc(1, sizeof(LMVNProfile)));
  b->profile5 = static_cast<LMVNProfile*>(std::calloc(1, sizeof(LMVNProfile)));
  GetProfileParams(0, b->profile0);
  GetProfileParams(6, b->profile5);
  return b;
}

TEST(NoiseBlock, GetProfileBlendsTheTwoLevels) {
  LMVNBLOCK* b = makeBlock(0, 0);
  LMVNProfile p;
  ASSERT_EQ(GetProfile(0, &p, b), 0);
  EXPECT_EQ(std::memcmp(&p, b->profile0, sizeof p), 0);
  ASSERT_EQ(GetProfile(5, &p, b), 0);
  // The factor is 0.2 rounded to float and widened, so t is about 1.000000015 and level 5 lands
  // slightly past profile5 instead of copying it.
  const double t = 5 * 0.20000000298023224;
  EXPECT_EQ(p.lumaSigma[3][4], (1 - t) * b->profile0->lumaSigma[3][4] + t * b->profile5->lumaSigma[3][4]);
  EXPECT_GT(t, 1.0);
  // The fill pattern shows that a rejected level, below 0 or above 5, leaves the output untouched.
  std::memset(&p, 0x5a, sizeof p);
  LMVNProfile untouched = p;
  EXPECT_EQ(GetProfile(6, &p, b), -1);
  EXPECT_EQ(GetProfile(-1, &p, b), -1);
  EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0);
  ReleaseLMVNBLOCK(b);
}

TEST(NoiseBlock, IsNoiseDetectedAsksTheLevelOfThePreset) {
  EXPECT_EQ(IsNoiseDetected(nullptr, 0), 0);
  // Status 4 reads as no noise and 0 as noise. Presets 0 and 1 consult status0, while 3 and 4
  // consult status5, matching the level 5 they get from PrefillParams.
  LMVNBLOCK* b = makeBlock(4, 0);
  EXPECT_EQ(IsNoiseDetected(b, 1), 0);
  EXPECT_EQ(IsNoiseDetected(b, 3), 1);
  EXPECT_EQ(IsNoiseDetected(b, 4), 1);
  b->status0 = 0;
  b->status5 = 4;
  EXPECT_EQ(IsNoiseDetected(b, 0), 1);
  EXPECT_EQ(IsNoiseDetected(b, 4), 0);
  ReleaseLMVNBLOCK(b);
  ReleaseLMVNBLOCK(nullptr);
}

TEST(NoiseBlock, AdjustClampsStrengthAndDetail) {
  LMVNParams p{-1, 0, 90, 8, nullptr};
  // 90 + 30 stops at 100 and 8 + 20 at 10. The second call starts from those clamped values, and
  // 100 - 200 stops at 0.
  AdjustNoiseParams(&p, 30, 20);
  EXPECT_EQ(p.strength, 100);
  EXPECT_EQ(p.detail, 10);
  AdjustNoiseParams(&p, -200, -20);
  EXPECT_EQ(p.strength, 0);
  EXPECT_EQ(p.detail, 0);
}

TEST(NoiseLayout, FlagsAndOffsetsFollowTheFormat) {
  const int expected[9] = {0, 1, 3, 0x18, 0x1a, 2, 0x19, 0x1b, 1};
  for (int f = 0; f < 9; ++f) EXPECT_EQ(NoiseLayoutFromFormat(f), expected[f]) << f;
  // Each channel takes two bytes, so offsets advance by 2 and four channels make 8 bytes.
  NoiseLayout bgra16 = NoiseLayoutOffsets(0x1a);
  EXPECT_EQ(bgra16.blue, 1);
  EXPECT_EQ(bgra16.green, 3);
  EXPECT_EQ(bgra16.red, 5);
  EXPECT_EQ(bgra16.bytesPerPixel, 8);
  // Flag 4 appears in none of the format results above, so it is passed in directly; it moves red
  // from byte 0 to 1.
  NoiseLayout argb = NoiseLayoutOffsets(1 | 2 | 4);
  EXPECT_EQ(argb.red, 1);
  EXPECT_EQ(argb.blue, 3);
}

}  // namespace
