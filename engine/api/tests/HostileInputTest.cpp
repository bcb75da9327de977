// Outside values in preset texts, parameter records and image descriptors: each is limited,
// defaulted or refused with one log line or the argument error, and the apply then gives exactly
// what the limited record gives, the same on one thread and on four.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestImages.h"

namespace {

// Feeds extreme values through the preset reader, the apply, the analysis and the sharpener, and
// compares the outcome with that of a record or call already within limits. Preset cases are read
// while the log is captured, compared byte for byte with an expected record, then applied to a
// photograph with one thread and with several. The other tests hand records, descriptors or
// amounts to the calls directly and check return codes, log lines and pixels. Engine ties a handle
// to a scope, so a profile made with it has to be released before that scope ends.
struct Engine {
  EngineHandle* handle = LMV_CreateEngine();
  // The handle's initialiser runs before this body, so the engine already exists when its
  // threading is set.
  explicit Engine(bool single = false) { LMV_SetSingleThreadedEngine(handle, single); }
  ~Engine() { LMV_DestroyEngine(handle); }
};

// The lines the engine logged while `run` ran.
std::vector<std::string> loggedBy(const std::function<void()>& run) {
  // The capture is process-wide and cannot be nested, so the callback must not capture standard
  // error itself. No output gives an empty list, and a last line without a newline still counts.
  testing::internal::CaptureStderr();
  run();
  std::istringstream text(testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string preset(const std::string& correction, int version = 6) {
  // The version matters to the reader, so a case can choose its own; the correction text is
  // inserted unescaped and must already be well-formed elements.
  return "<profiles><profile><names><name lang=\"en\">p</name></names><LVVersion>" + std::to_string(version) +
         "</LVVersion><correction>" + correction + "</correction></profile></profiles>";
}

// coffee.jpg (or a 16-bit RGB48 copy of it with textured low bytes).
OwnedImage photo(bool sixteen) {
  OwnedImage rgb = decodePhoto("coffee.jpg");
  if (!sixteen) return rgb;
  OwnedImage wide(rgb.image.width, rgb.image.height, LMV_PIXEL_RGB48, 6);
  // Sample i becomes two bytes, low byte first: sample 3 with value 0x50 gets the low byte 3 * 37
  // = 111 and is read as 0x506F on a little-endian machine. The varied low bytes give the 16-bit
  // path detail that an 8-bit image cannot carry.
  for (size_t i = 0; i < rgb.pixels.size(); ++i) {
    wide.pixels[2 * i] = static_cast<uint8_t>(i * 37);
    wide.pixels[2 * i + 1] = rgb.pixels[i];
  }
  return wide;
}

// Without a profile the result is -100 and the pixels stay empty, so both the check for a result
// of at least 0 and a comparison with a real image fail.
struct Applied {
  int32_t result = 0;
  std::vector<uint8_t> pixels;
};

// Runs one whole analysis and apply on a new engine. The image is copied because the apply works
// in place, and the record is passed by value because the apply writes the strength back; one
// source and one record can thus serve several runs that are compared.
Applied applyTo(const OwnedImage& source, LMVPARAM param, bool single, uint32_t mask = LMV_CALC_CORE) {
  Engine e(single);
  OwnedImage img = source;
  Applied out;
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, mask, 100, nullptr, nullptr, nullptr, 0, nullptr);
  if (!p) {
    out.result = -100;
    return out;
  }
  out.result = LMV_Apply(&img.image, e.handle, p, &param, nullptr, 0, nullptr);
  LMV_ReleaseProfile(p);
  out.pixels = img.pixels;
  return out;
}

// Every stage that a reproducer reaches, switched on.
void allStagesOn(LMVPARAM* p) {
  // A limited value in a stage that is switched off would not reach the pixels, and comparing the
  // images would then prove nothing about it.
  LMVCOREPARAM& k = p->core;
  k.bAbnormalTintRemoval = k.bSkinToneCorrection = k.bLightDiffusion = k.bDCF = k.bContrast = 1;
  k.bSelectiveColor = 1;
  p->dp2.bEnabled = 1;
}

struct PresetCase {
  // The name becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::string correction;
  int version;
  const char* element;                          // the element the one log line names
  std::function<void(LMVPARAM*)> limited;       // the record as it must read
};

class PresetReproducer : public testing::TestWithParam<PresetCase> {};

}  // namespace

TEST_P(PresetReproducer, ReadsLimitedWithOneLogLineAndAppliesAsTheLimitedRecord) {
  const PresetCase& c = GetParam();
  LMVPARAM read;
  // Both records start from the same call with -1, so members that neither preset sets are equal
  // when the bytes are compared.
  LMV_SetParam(&read, -1);
  int32_t result = 1;
  const std::vector<std::string> lines =
      loggedBy([&] { result = LMV_ReadPresetsFromStream(&read, preset(c.correction, c.version).c_str()); });
  ASSERT_EQ(result, 0);
  ASSERT_EQ(lines.size(), 1u) << c.name;
  EXPECT_NE(lines[0].find(std::string("preset element \"") + c.element + "\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind("LumivoPro: ", 0), 0u) << lines[0];

  // The same preset without the hostile element, with the member set as it must read.
  LMVPARAM expected;
  LMV_SetParam(&expected, -1);
  // The closing tag is one character longer than the opening one, hence the + 1. For
  // "<strength>99999999999</strength>", from is 0 and to is 21, so 21 + 10 + 1 = 32 characters go,
  // the whole element.
  const std::string tag = std::string("<") + c.element + ">";
  std::string plain = c.correction;
  const size_t from = plain.find(tag), to = plain.find(std::string("</") + c.element + ">");
  plain.erase(from, to + tag.size() + 1 - from);
  ASSERT_EQ(LMV_ReadPresetsFromStream(&expected, preset(plain, c.version).c_str()), 0);
  c.limited(&expected);
  // Comparing bytes covers the whole record, so a hostile element that spilled into another member
  // would show as well.
  EXPECT_EQ(memcmp(&read, &expected, sizeof read), 0) << c.name;

  // The stages are switched on only after the comparison, and in both records alike, so the
  // reading is judged on what the preset alone produced.
  allStagesOn(&read);
  allStagesOn(&expected);
  for (bool sixteen : {false, true}) {
    const OwnedImage source = photo(sixteen);
    ASSERT_FALSE(source.pixels.empty());
    const Applied one = applyTo(source, read, true), four = applyTo(source, read, false);
    const Applied reference = applyTo(source, expected, true);
    EXPECT_GE(one.result, 0) << c.name;
    EXPECT_EQ(one.pixels, four.pixels) << c.name << (sixteen ? " 16-bit" : " 8-bit");
    EXPECT_EQ(one.pixels, reference.pixels) << c.name << (sixteen ? " 16-bit" : " 8-bit");
    // Without this, an apply that did nothing would pass the equality checks above.
    EXPECT_NE(one.pixels, source.pixels) << c.name;
  }
}

// The expected values show several ways of limiting. Too large a number goes to the end of its
// range: a tintScale far above 150 reads as 1.5. A value that is not finite gets a fixed one:
// skinToneScale reads as 0.75 for both nan and -inf. An angle wraps instead: 2147483647 % 360 is
// 127. Text too large for its type is caught too, such as 1e39, which no float can hold. The
// lambda at the end turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Presets, PresetReproducer,
    testing::Values(
        PresetCase{"TintScale", "<tintOn>true</tintOn><tintScale>9000000000000000000</tintScale>", 6, "tintScale",
                   [](LMVPARAM* p) { p->core.fTintScale = 1.5f; }},
        PresetCase{"ExposureBiasScale",
                   "<skinDepthOn>true</skinDepthOn><bGroupSkintone>true</bGroupSkintone><skinDepthBias>2</skinDepthBias>"
                   "<skinDepth>100000000000000000</skinDepth>",
                   6, "skinDepth", [](LMVPARAM* p) { p->core.fBiasScale = 2.0f; }},
        PresetCase{"ExposureBiasScaleNan",
                   "<skinDepthOn>true</skinDepthOn><bGroupSkintone>true</bGroupSkintone><skinDepthBias>3</skinDepthBias>"
                   "<skinDepth>nan</skinDepth>",
                   6, "skinDepth", [](LMVPARAM* p) { p->core.fBiasScale = 0.0f; }},
        PresetCase{"SkinToneScaleNan", "<skinToneScale>nan</skinToneScale>", 6, "skinToneScale",
                   [](LMVPARAM* p) { p->core.fSkinToneScale = 0.75f; }},
        PresetCase{"SkinToneScaleInf", "<skinToneScale>-inf</skinToneScale>", 5, "skinToneScale",
                   [](LMVPARAM* p) { p->core.fSkinToneScale = 0.75f; }},
        PresetCase{"ColourFidelity", "<DCFOn>true</DCFOn><iFidelity>100000000000000000</iFidelity>", 6, "iFidelity",
                   [](LMVPARAM* p) { p->core.fDCF = 1.0f; }},
        PresetCase{"LightDiffusion", "<lightDiffusionOn>true</lightDiffusionOn><iLightDiffusion>9.3e18</iLightDiffusion>",
                   6, "iLightDiffusion", [](LMVPARAM* p) { p->core.fLightDiffusion = 1.0f; }},
        PresetCase{"SkintoneExposure",
                   "<bGroupSkintone>true</bGroupSkintone><bSkintone>true</bSkintone>"
                   "<iSkintoneStrengthExposure>2147483647</iSkintoneStrengthExposure>",
                   6, "iSkintoneStrengthExposure",
                   [](LMVPARAM* p) { p->core.iSkintoneStrengthExposure = INT32_MAX - 150; }},
        PresetCase{"Density", "<dp2_bEnable>true</dp2_bEnable><dp2_iDensity>-2147483648</dp2_iDensity>", 6,
                   "dp2_iDensity", [](LMVPARAM* p) { p->dp2.iDensity = -(1 << 30); }},
        PresetCase{"SelectiveColourAngles",
                   "<bSelectiveColor>true</bSelectiveColor><SelectiveColor0>2147483647|0|50|60|10|20|5</SelectiveColor0>",
                   6, "SelectiveColor0",
                   [](LMVPARAM* p) { p->core.selectiveColor[0] = SELECTIVECOLOR{2147483647 % 360, 0, 50, 60, 10, 20, 5}; }},
        PresetCase{"StrengthBeyond32Bits", "<strength>99999999999</strength>", 6, "strength",
                   [](LMVPARAM* p) { p->core.iStrength = 150; }},
        PresetCase{"SharpenScaleBeyondFloat", "<shrp_scal_1>1e39</shrp_scal_1>", 6, "shrp_scal_1",
                   [](LMVPARAM* p) { p->core.fSharpenScale = 0.6f; }}),
    [](const testing::TestParamInfo<PresetCase>& info) { return std::string(info.param.name); });

TEST(ApiHostileInput, InRangePresetsReadWithoutALogLine) {
  LMVPARAM p;
  // Several values sit exactly on a limit that the cases above run into, such as 150 for strength
  // and 200 for skinDepth, so this shows that the limits themselves are accepted.
  const std::string text = preset(
      "<tintOn>true</tintOn><tintScale>150</tintScale><TCC>200</TCC><strength>150</strength><skinDepth>200</skinDepth>"
      "<iFidelity>0</iFidelity><dp2_iDensity>-100</dp2_iDensity><SelectiveColor0>359|0|50|60|10|20|5</SelectiveColor0>");
  int32_t r = 1;
  EXPECT_TRUE(loggedBy([&] { r = LMV_ReadPresetsFromStream(&p, text.c_str()); }).empty());
  EXPECT_EQ(r, 0);
  EXPECT_FLOAT_EQ(p.core.fTintScale, 1.5f);
  EXPECT_EQ(p.core.iVibrancy, 200);
  EXPECT_FLOAT_EQ(p.core.fBiasScale, 2.0f);
  // 359 is the largest angle that the wrap by 360 leaves as it is.
  EXPECT_EQ(p.core.selectiveColor[0].r, 359);
}

// A record handed to the apply directly is limited again, with one log line, and the caller's
// record keeps its values (only the strength used is written back).
TEST(ApiHostileInput, ApplyLimitsTheRecordItTakes) {
  const OwnedImage source = photo(false);
  LMVPARAM hostile;
  LMV_SetParam(&hostile, 5);
  allStagesOn(&hostile);
  // With automatic selection off, the strength in the record is the one used, so its limit is
  // really exercised.
  hostile.core.bUseAutomaticStrengthSelection = 0;
  hostile.core.fTintScale = NAN;
  hostile.core.iStrength = 100000;
  hostile.core.fLightDiffusion = INFINITY;
  hostile.core.selectiveColor[0] = SELECTIVECOLOR{INT32_MIN, INT32_MAX, 50, 60, 10, 20, 5};
  // Copied after the hostile values are set, so the two records differ only in the members
  // assigned below.
  LMVPARAM limited = hostile;
  limited.core.fTintScale = 0.0f;
  limited.core.iStrength = 150;
  limited.core.fLightDiffusion = 1.0f;
  // The remainder takes the sign of the dividend: INT32_MIN % 360 is -128, and adding 360 brings
  // the angle to 232. INT32_MAX % 360 is 127 and needs no shift.
  limited.core.selectiveColor[0] = SELECTIVECOLOR{INT32_MIN % 360 + 360, INT32_MAX % 360, 50, 60, 10, 20, 5};

  Engine e;
  OwnedImage img = source;
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, LMV_CALC_CORE, 100, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(p, nullptr);
  LMVPARAM caller = hostile;
  int32_t r = -100;
  const std::vector<std::string> lines =
      loggedBy([&] { r = LMV_Apply(&img.image, e.handle, p, &caller, nullptr, 0, nullptr); });
  LMV_ReleaseProfile(p);
  EXPECT_GE(r, 0);
  // All the limited members share one line, so the items are looked up in that line rather than
  // counted as lines.
  ASSERT_EQ(lines.size(), 1u);
  for (const char* item : {"core.fTintScale nan -> 0", "core.iStrength 100000 -> 150", "core.fLightDiffusion inf -> 1"})
    EXPECT_NE(lines[0].find(item), std::string::npos) << lines[0];
  EXPECT_EQ(caller.core.iStrength, 150);
  // The strength is put back first because it is the one member the apply may change. The
  // comparison is by bytes since fTintScale is NaN, which is unequal even to itself.
  caller.core.iStrength = hostile.core.iStrength;
  EXPECT_EQ(memcmp(&caller, &hostile, sizeof caller), 0);
  EXPECT_EQ(img.pixels, applyTo(source, limited, false).pixels);
}

// A profile analysed without tint holds no tint gains; at a tint scale of 1 the 16-bit apply's
// normalised gains were 0 / 0.
TEST(ApiHostileInput, TintScaleOneOnAProfileWithoutTint) {
  LMVPARAM param;
  LMV_SetParam(&param, 0);
  param.core.fTintScale = 1.0f;
  const OwnedImage source = photo(true);
  // The mask leaves tint out of the analysis while the record still asks for a scale of 1. A NaN
  // that reached the pixels could come out differently from run to run or thread to thread.
  const Applied one = applyTo(source, param, true, LMV_CALC_CORE | LMV_CALC_NO_TINT);
  const Applied four = applyTo(source, param, false, LMV_CALC_CORE | LMV_CALC_NO_TINT);
  EXPECT_GE(one.result, 0);
  EXPECT_EQ(one.pixels, four.pixels);
  EXPECT_NE(one.pixels, source.pixels);
}

// The analysis copies both images of a 16-bit pair with the first one's sample step: a reduced
// image of another format would be read past its end.
TEST(ApiHostileInput, CalcRefusesPairsOfDifferentFormatsWhenEitherIsSixteenBit) {
  Engine e;
  // Both six-byte layouts are here on purpose: BGR48 with RGB48 has equal sample steps and is
  // still refused, so the rule is the same format, not the same size of pixel.
  OwnedImage bgr48(96, 64, LMV_PIXEL_BGR48, 6), rgb48(96, 64, LMV_PIXEL_RGB48, 6), bgra64(48, 32, LMV_PIXEL_BGRA64, 8);
  OwnedImage bgr(48, 32, LMV_PIXEL_BGR24, 3), bgra(48, 32, LMV_PIXEL_BGRA32, 4), rgb = gradientImage(96, 64);
  OwnedImage small48(48, 32, LMV_PIXEL_BGR48, 6);
  struct Pair {
    const LMVIMAGE* full;
    const LMVIMAGE* reduced;
    bool refused;
  } pairs[] = {{&bgr48.image, &bgr.image, true},      {&bgr48.image, &bgra64.image, true},
               {&bgr48.image, &rgb48.image, true},    {&rgb.image, &small48.image, true},
               {&bgr48.image, &small48.image, false}, {&rgb.image, &bgra.image, false}};
  // With two 8-bit images the formats may differ, as RGB24 with BGRA32 does in the last pair. The
  // release takes the null profile of a refused pair as well.
  for (const Pair& c : pairs) {
    CorrectionProfile* p = LMV_Calc(c.full, c.reduced, e.handle, LMV_CALC_CORE, 100, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(p == nullptr, c.refused) << c.full->format << " with " << c.reduced->format;
    LMV_ReleaseProfile(p);
  }
  LMVPARAM param;
  LMV_SetParam(&param, 0);
  // The analysis can only answer with null; the one-call correction reports the same refusal as an
  // error code.
  EXPECT_EQ(LMV_AutoCorrect(&bgr48.image, &bgr.image, &param, 100, nullptr, 0, nullptr, nullptr, 0), LMV_ERR_BAD_FORMAT);
}

// 16-bit rows must start on whole words: odd strides and odd first bytes are refused by every call
// that reads the samples as words; an even padded stride is taken.
TEST(ApiHostileInput, SixteenBitRowsOffWordBoundariesAreRefused) {
  const OwnedImage source = photo(true);
  const int32_t w = source.image.width, h = source.image.height;
  // Of the four combinations only shift 0 with pad 2 is taken. Pad 1 makes the stride w * 6 + 1,
  // which is odd, so every second row starts off a word even when the first does not.
  for (int32_t shift : {0, 1}) {
    for (int32_t pad : {1, 2}) {
      // The extra byte leaves room for the last row when the data starts one byte in.
      std::vector<uint8_t> buffer(static_cast<size_t>(w * 6 + pad) * h + 1);
      LMVIMAGE img{w, h, w * 6 + pad, LMV_PIXEL_RGB48, buffer.data() + shift};
      // The source rows are packed and these are padded, so they are copied one at a time.
      for (int32_t y = 0; y < h; ++y)
        memcpy(img.data + static_cast<int64_t>(y) * img.stride, source.pixels.data() + static_cast<size_t>(y) * w * 6, w * 6);
      const bool refused = shift == 1 || pad == 1;
      Engine e;
      CorrectionProfile* p = LMV_Calc(&img, nullptr, e.handle, LMV_CALC_CORE, 100, nullptr, nullptr, nullptr, 0, nullptr);
      EXPECT_EQ(p == nullptr, refused) << "shift " << shift << " pad " << pad;
      LMVPARAM param;
      LMV_SetParam(&param, 2);
      if (p) {
        // A successful apply returns packed statuses, which need not be 0, so only a negative
        // result counts as failure.
        EXPECT_GE(LMV_Apply(&img, e.handle, p, &param, nullptr, 0, nullptr), 0);
        LMV_ReleaseProfile(p);
      } else {
        // A profile of a well-formed copy does not make the descriptor acceptable.
        OwnedImage good = source;
        // The refused descriptor yields no profile of its own, so one from the packed copy is
        // used; the error can then come only from the image passed to the apply.
        CorrectionProfile* q = LMV_Calc(&good.image, nullptr, e.handle, LMV_CALC_CORE, 100, nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(LMV_Apply(&img, e.handle, q, &param, nullptr, 0, nullptr), LMV_ERR_BAD_FORMAT);
        EXPECT_EQ(ApplySingleLayer(&img, e.handle, q, &param, nullptr, 1, 100, 0, 1), LMV_ERR_BAD_FORMAT);
        LMV_ReleaseProfile(q);
      }
      EXPECT_EQ(LMV_Sharpen(&img, 100, 0, 1.0f), refused ? LMV_ERR_BAD_FORMAT : 0);
      // Only the format error is compared, because the successful result of this call is not fixed
      // here.
      EXPECT_EQ(LMV_AutoCorrect(&img, nullptr, &param, 100, nullptr, 0, nullptr, nullptr, 0) == LMV_ERR_BAD_FORMAT, refused);
    }
  }
}

TEST(ApiHostileInput, SharpenRadiusIsBoundedAndMustBeFinite) {
  OwnedImage tiny = gradientImage(4, 4);
  OwnedImage bounded = tiny;
  const auto start = std::chrono::steady_clock::now();
  // The time limit guards against work that grows with the radius: a blur window of a thousand
  // million pixels would not finish in five seconds. Radius 4 is the side of this image, so it
  // serves as the bounded reference.
  EXPECT_EQ(LMV_Sharpen(&tiny.image, 100, 0, 1e9f), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(LMV_Sharpen(&bounded.image, 100, 0, 4.0f), 0);
  EXPECT_EQ(tiny.pixels, bounded.pixels) << "a radius beyond the image's size blurs as one of its size";
  // A radius that is not finite cannot be bounded in a meaningful way, so it is refused and the
  // pixels must stay as they were.
  for (float radius : {NAN, INFINITY, -INFINITY}) {
    OwnedImage img = gradientImage(16, 16);
    const std::vector<uint8_t> before = img.pixels;
    EXPECT_EQ(LMV_Sharpen(&img.image, 100, 0, radius), LMV_ERR_BAD_FORMAT) << radius;
    EXPECT_EQ(img.pixels, before);
  }
}

// The amount times the difference no longer wraps: an amount of two thousand million percent
// pushes every sample that differs from its blur to the end of the range it moves toward.
TEST(ApiHostileInput, SharpenAmountBeyondThirtyTwoBits) {
  OwnedImage img = gradientImage(40, 30);
  const std::vector<uint8_t> before = img.pixels;
  OwnedImage huge = img, large = img;
  // At this amount a difference of 2 already gives 4000000000, beyond the 2147483647 of a signed
  // 32-bit integer. With 100000 even a difference of 255 gives only 25500000, yet a difference of
  // 1 is still scaled a thousandfold, past either end of the range, so both images must agree.
  EXPECT_EQ(LMV_Sharpen(&huge.image, 2000000000, 0, 2.0f), 0);
  EXPECT_EQ(LMV_Sharpen(&large.image, 100000, 0, 2.0f), 0);
  EXPECT_EQ(huge.pixels, large.pixels);
  size_t moved = 0;
  for (size_t i = 0; i < huge.pixels.size(); ++i) {
    // An unchanged sample either equals its blur or already lies at the end it is pushed toward.
    if (huge.pixels[i] == before[i]) continue;
    ++moved;
    EXPECT_TRUE(huge.pixels[i] == 0 || huge.pixels[i] == 255) << i;
  }
  // Keeps the loop from passing without having checked a single sample.
  EXPECT_GT(moved, 0u);
}
