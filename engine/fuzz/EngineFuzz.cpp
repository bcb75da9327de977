// Seeded fuzz run over the engine's exported interface. Every case is made from the test
// photographs and a generator seeded by (seed, case number), so a case number names a case for
// good; each runs in a process of its own under a time limit (CaseRunner). Three kinds of case,
// in turn:
//   0  a parameter record of a built-in preset with some of its words overwritten by hostile
//      values (extremes, NaN, infinities), analysed and applied to a small photo;
//   1  a preset text with hostile element values and damaged mark-up, read through
//      LMV_ReadPresetsFromStream and, when it reads, applied;
//   2  odd image descriptors: tiny, odd-sized, odd strides and addresses, formats that differ
//      between the full and the reduced image, out-of-range formats, and the image utilities
//      (resize, sharpen with hostile radii, orientation, median colour, crop) on them.
// Usage: lmv_engine_fuzz [--seed S] [--first K] [--cases N] [--jobs J] [--time-limit SEC]
//                        [--verbose]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CaseRunner.h"
#include "lumivo/LumivoPro.h"
#include "testsupport/TestPhotos.h"

namespace {

// Pixels are packed R, G, B with no padding between rows; makeImage computes its source index on
// that basis.
struct Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
// Filled by loadPhotos before the first fork, so every child inherits the decoded pictures. It
// must not be empty, as makeImage indexes it without a check.
std::vector<Photo> g_photos;
// Has to be final before the first case starts: each Dice mixes it in, and the report of a failed
// case prints it for the rerun.
uint64_t g_seed = 20240611;

// makeImage picks a photo by its position here, so adding, removing or reordering names changes
// what existing case numbers produce.
const char* const kPhotoNames[] = {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"};
// Indexed by case number modulo 3, so the order has to match the switch in runCase.
const char* const kKindNames[] = {"parameter record", "preset text", "image descriptors"};

// The one source of randomness in a case. Each draw moves the generator on, so adding or removing
// a draw anywhere changes everything drawn after it in the same case.
class Dice {
 public:
  // seed_seq uses 32 bits of each value, hence the two halves of both numbers.
  explicit Dice(int64_t index) {
    std::seed_seq seq{static_cast<uint32_t>(g_seed), static_cast<uint32_t>(g_seed >> 32),
                      static_cast<uint32_t>(index), static_cast<uint32_t>(index >> 32)};
    rng_.seed(seq);
  }
  // 0 .. n - 1
  int below(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // Both ends are included: between(-1, 10) draws from twelve values.
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(double p) { return real(0, 1) < p; }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  uint32_t word() { return rng_(); }
  // An entry listed more than once in a table is drawn more often, which oddImage uses to favour
  // rows without padding.
  template <typename T, size_t N>
  const T& pick(const T (&values)[N]) { return values[below(static_cast<int>(N))]; }

 private:
  std::mt19937 rng_;
};

// Neighbours of limits such as 100, 150, 200, 256, 360 and 65536, where comparisons and narrowing
// change their outcome, and the ends of the 32-bit range, where adding, negating or multiplying
// overflows.
const int32_t kInts[] = {0, 1, -1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 99, 100, 101, 149, 150, 151, 199, 200,
                         201, 255, 256, 359, 360, 361, 1000, 65280, 65535, 65536, 1 << 20, 1 << 30,
                         -(1 << 30), std::numeric_limits<int32_t>::max(),
                         std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max() - 1,
                         std::numeric_limits<int32_t>::min() + 1};
// Several values sit just past an integer range: 2.2e9 no longer fits a signed 32-bit integer and
// 9.3e18 no longer fits a signed 64-bit one. At the small end, 1e-45 becomes the smallest
// denormal.
const float kFloats[] = {0.0f, -0.0f, 1.0f, 0.5f, 1.5f, 2.0f, -1.0f, -0.5f, 100.0f, 255.0f, 65280.0f,
                         1e6f, 8.4e6f, 1.7e7f, 1e9f, 2.2e9f, 9.3e18f, 1e20f, 3.4e38f, -3.4e38f,
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                         1e-45f, 1.2e-38f};

// One draw in five takes a full random word, for values that the table does not list.
int32_t hostileInt(Dice& d) { return d.chance(0.8) ? d.pick(kInts) : static_cast<int32_t>(d.word()); }
float hostileFloat(Dice& d) {
  if (d.chance(0.8)) return d.pick(kFloats);
  return static_cast<float>(d.real(-10, 10));
}
// A parameter record mixes integers and floats, and the mutation does not know which one it hits.
// Half of the words are therefore float bit patterns: 1.0f gives 0x3F800000, which is a huge
// number when read as an integer.
uint32_t hostileWord(Dice& d) {
  if (d.chance(0.5)) return static_cast<uint32_t>(hostileInt(d));
  const float f = hostileFloat(d);
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

// ---- images ----

struct Image {
  // `data` points into `bytes`. Moving an Image keeps that pointer valid, but a copy's descriptor
  // would still point into the original's buffer.
  LMVIMAGE desc{};
  std::vector<uint8_t> bytes;  // the descriptor's rows, exactly stride x height (+1 for an odd address)
};

// Formats outside 0..7 are sized as three bytes per pixel, so a descriptor with an invalid format
// still has real memory behind it.
int bytesPerPixel(int32_t format) {
  static const int kBytes[8] = {3, 3, 4, 6, 8, 4, 6, 8};
  return format >= 0 && format <= 7 ? kBytes[format] : 3;
}
// Formats with two bytes per channel: six bytes make three channels, eight make four.
bool sixteen(int32_t f) { return f == 3 || f == 4 || f == 6 || f == 7; }
// Formats that store blue first; makeImage mirrors the photo's channel order for them.
bool bgr(int32_t f) { return f == 0 || f == 3 || f == 4 || f == 5; }

// A photo scaled (nearest neighbour) to width x height in `format`, rows `pad` bytes longer than
// the pixels, optionally starting at an odd address.
Image makeImage(Dice& d, int width, int height, int32_t format, int pad, bool oddAddress) {
  Image im;
  const Photo& p = g_photos[static_cast<size_t>(d.below(static_cast<int>(g_photos.size())))];
  const int bpp = bytesPerPixel(format);
  // A zero or negative width leaves only the padding as stride, and a height of that kind leaves
  // no rows. The descriptor still carries the sizes as they were asked for.
  const int64_t stride = static_cast<int64_t>(width > 0 ? width : 0) * bpp + pad;
  const int64_t rows = height > 0 ? height : 0;
  // The buffer ends with the last row's padding, so an access beyond it leaves the allocation,
  // where a sanitizer can notice it.
  im.bytes.assign(static_cast<size_t>(stride * rows + (oddAddress ? 1 : 0)), 0);
  uint8_t* data = im.bytes.data() + (oddAddress ? 1 : 0);
  const bool wide = sixteen(format);
  const int channels = bpp / (wide ? 2 : 1);
  for (int64_t y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      // Integer division rounds down, which keeps both indices inside the photo: with a photo 400
      // wide and a target 100 wide, x = 50 reads column 200 and x = 99 reads column 396.
      const uint8_t* src = &p.rgb[(static_cast<size_t>(y * p.height / rows) * p.width +
                                   static_cast<size_t>(x) * p.width / width) * 3];
      uint8_t* out = data + y * stride + static_cast<int64_t>(x) * bpp;
      for (int c = 0; c < channels; ++c) {
        // A fourth channel is filled with 255; the first three come from the photo, in reverse
        // order for the blue-first formats.
        const uint8_t v = c < 3 ? src[bgr(format) ? 2 - c : c] : 255;
        // The photo's byte becomes the high byte and a random one the low byte, so 200 turns into
        // something from 51200 to 51455 and the low bits are not all alike. Each low byte costs a
        // draw, so the picture's size affects all later draws.
        if (wide) {
          out[2 * c] = static_cast<uint8_t>(d.below(256));  // low byte
          out[2 * c + 1] = v;
        } else {
          out[c] = v;
        }
      }
    }
  // An empty picture gets a null pointer, except with an odd address: the extra byte then makes
  // the buffer non-empty, and `data` points just behind it.
  im.desc = LMVIMAGE{width, height, static_cast<int32_t>(stride), static_cast<LMVPIXELFORMAT>(format),
                     im.bytes.empty() ? nullptr : data};
  return im;
}

// A well-formed picture for the cases whose hostile part is the parameters. The padding is 0, 2, 4
// or 6 bytes, so 16-bit rows stay on even addresses.
Image photoImage(Dice& d, int32_t format) {
  return makeImage(d, d.between(40, 180), d.between(40, 180), format, d.chance(0.3) ? 2 * d.below(4) : 0,
                   false);
}

// ---- the correction path ----

void correct(Dice& d, Image& image, const LMVIMAGE* downscaled, LMVPARAM* param) {
  // Takes one image through engine, analysis, apply and release. Return codes are not examined;
  // the calls only have to come back without a crash, a sanitizer stop or a timeout.
  EngineHandle* engine = LMV_CreateEngine();
  if (!engine) return;
  LMV_SetSingleThreadedEngine(engine, d.chance(0.5));
  // The core analysis is always requested; the other flags join independently, so any combination
  // of them can occur.
  uint32_t mask = LMV_CALC_CORE;
  if (d.chance(0.3)) mask |= LMV_CALC_NOISE;
  if (d.chance(0.2)) mask |= LMV_CALC_CLIPART;
  if (d.chance(0.2)) mask |= LMV_CALC_AUTO_SHARPNESS;
  if (d.chance(0.2)) mask |= LMV_CALC_NO_TINT;
  CorrectionProfile* profile = LMV_Calc(&image.desc, downscaled, engine, mask, d.pick(kInts), nullptr,
                                        nullptr, nullptr, d.below(4), nullptr);
  // Without a profile there is nothing to apply, and the engine is still destroyed below.
  if (profile) {
    // The recommendation starts from the case's own core parameters. Half of the time it replaces
    // them; otherwise only the call itself is exercised.
    if (d.chance(0.2)) {
      LMVCOREPARAM recommended;
      LMV_GetRecommendedParam(profile, &recommended, &param->core);
      if (d.chance(0.5)) param->core = recommended;
    }
    // Mostly null, so both the apply and the release below are usually called without a background
    // profile.
    BackgroundProfile* background = d.chance(0.2) ? LMV_CreateBGProfile() : nullptr;
    LMV_Apply(&image.desc, engine, profile, param, nullptr, 0, background);
    LMV_ReleaseBGProfile(background);
    LMV_ReleaseProfile(profile);
  }
  LMV_DestroyEngine(engine);
}

// Switches that bring the stages into the apply, whatever the preset.
void switchStagesOn(Dice& d, LMVPARAM* p) {
  // Switches are only ever set, never cleared, so whatever the preset had on stays on. About half
  // of the listed ones are set in each case.
  LMVCOREPARAM& k = p->core;
  for (int32_t* on : {&k.bAbnormalTintRemoval, &k.bVibrancy, &k.bContrast, &k.bHighlightPreservation,
                      &k.bUseAutomaticStrengthSelection, &k.bSkinToneCorrection, &k.bLightDiffusion,
                      &k.bDynamicRange, &k.bDCF, &k.bSelectiveColor, &k.bSelectiveColor2,
                      &p->dp2.bEnabled, &p->nr.bEnabled})
    if (d.chance(0.5)) *on = 1;
}

// ---- kind 0: hostile words in a parameter record ----

int parameterCase(Dice& d) {
  LMVPARAM param;
  LMV_SetParam(&param, d.between(-1, 10));
  switchStagesOn(d, &param);
  // The record is changed as 32-bit words through a copy, which avoids accessing its fields
  // through a pointer of the wrong type.
  uint32_t words[sizeof(LMVPARAM) / 4];
  memcpy(words, &param, sizeof words);
  const int coreScalars = 41;
  const int mutations = d.between(1, 6);
  // Seven mutations in ten hit the first 41 words, one in ten the 113 words after them (41 to
  // 153), and two in ten any word of the record. A word may be hit twice, and then the later value
  // stays. The switches were set before this, so a mutation can also overwrite one of them.
  for (int m = 0; m < mutations; ++m) {
    int w;
    const int where = d.below(10);
    if (where < 7) w = d.below(coreScalars);
    else if (where < 8) w = coreScalars + d.below(2 * 8 * 7 + 1);
    else w = d.below(static_cast<int>(sizeof words / 4));
    words[w] = hostileWord(d);
  }
  memcpy(&param, words, sizeof words);
  // Applied after the mutations, so the strength calculation itself works on hostile fields.
  if (d.chance(0.2)) LMV_ApplyStrengthToParam(&param, hostileInt(d));
  const int32_t format = d.below(8);
  Image image = photoImage(d, format);
  correct(d, image, nullptr, &param);
  return 0;
}

// ---- kind 1: hostile preset texts ----

const char* const kElements[] = {
    "tintOn", "tintMethod", "whiteBalanceType", "tintScale", "TCCOn", "TCC", "contrastOn", "contrastMode",
    "contrast", "sharpenOn", "shrp_scal_1", "skinToneCorrectionOn", "skinToneScale", "skinDepthOn",
    "skinDepthBias", "skinDepth", "DCFOn", "DCF", "iFidelity", "lightDiffusionOn", "iLightDiffusion",
    "bHighlightPreservation", "iHighlightPreservation", "bLocalContrast", "iLocalContrast", "exposureOn",
    "ASSOn", "bFAE", "governor", "aggressive", "strength", "MinStrength", "noiseRemovalOn", "presetNumber",
    "noiseStrength", "noiseDetail", "iBlackEnhance", "iDynamicRangeMode", "colorSkinToning", "colorBlush",
    "bGroupTone", "bGroupColor", "bGroupDetails", "bGroupFace", "bGroupEyes", "bGroupSkin", "bGroupMakeup",
    "bGroupSkintone", "bSkintone", "iSkintoneType", "iSkintoneStrengthLut", "iSkintoneStrengthExposure",
    "bSkintoneAuto", "iSkintoneAutoStrength", "dp2_iDensity", "dp2_iDeltaR", "dp2_iDeltaG", "dp2_iDeltaB",
    "dp2_fGamma", "dp2_iContrast", "dp2_iSaturation", "dp2_mode", "dp2_bAuto", "dp2_bEnable", "bSplitColor",
    "iSplitColorWarm", "iSplitColorCold", "bSelectiveColor", "SelectiveColor0", "SelectiveColor1",
    "SelectiveColor2", "SelectiveColor3", "SelectiveColor4", "SelectiveColor5", "SelectiveColor6",
    "SelectiveColor7", "fbSmoothOn", "fbSmooth", "fbEyeEnlarge", "fbTeeth", "fbBlush", "fbLipSharpType"};
// Aimed at the conversion from text to number: 2147483648 and 4294967296 lie one past the signed
// and unsigned 32-bit ranges, 1e39 fits a double but not a float, and others have leading blanks,
// trailing letters or a hexadecimal prefix.
const char* const kTexts[] = {"true", "false", "nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e39",
                              "-1e39", "9.3e18", "9000000000000000000", "100000000000000000", "2147483647",
                              "-2147483648", "2147483648", "4294967296", "99999999999999999999",
                              "-99999999999999999999", "0", "1", "-1", "2", "5", "50", "50.9", "100", "150",
                              "200", "0x10", "1e-45", "", " 12", "12abc", "-0", "3.4e38", "1e308"};

// Elements whose names begin with "SelectiveColor" take a list joined by bars, such as 1|-1|100.
// "bSelectiveColor" does not begin that way and gets a single value like the rest.
std::string hostileText(Dice& d, const char* element) {
  if (strncmp(element, "SelectiveColor", 14) == 0) {
    std::string s;
    // One list in ten draws its length from 0 to 8, so lists that are too short, too long or empty
    // occur as well.
    const int n = d.chance(0.9) ? 7 : d.between(0, 8);
    for (int k = 0; k < n; ++k) s += (k ? "|" : "") + std::to_string(hostileInt(d));
    return s;
  }
  if (d.chance(0.75)) return d.pick(kTexts);
  if (d.chance(0.5)) return std::to_string(hostileInt(d));
  char text[64];
  // %g writes NaN and the infinities as words, so these reach the reader as text too.
  snprintf(text, sizeof text, "%g", static_cast<double>(hostileFloat(d)));
  return text;
}

// Builds well-formed mark-up around hostile values first and damages it only at the end, so that
// most texts get past the mark-up and have their values read.
std::string presetText(Dice& d) {
  std::string body;
  const int elements = d.between(3, 40);
  // Elements are drawn with repetition, so the same one can appear several times with different
  // values.
  for (int k = 0; k < elements; ++k) {
    const char* e = d.pick(kElements);
    body += std::string("<") + e + ">" + hostileText(d, e) + "</" + e + ">";
  }
  // Switch the guarded members on often enough to reach their stages.
  for (const char* on : {"tintOn", "DCFOn", "lightDiffusionOn", "skinDepthOn", "bSkintone", "bGroupSkintone",
                         "bSelectiveColor", "dp2_bEnable", "noiseRemovalOn", "bHighlightPreservation"})
    if (d.chance(0.4)) body += std::string("<") + on + ">true</" + on + ">";
  const int32_t versions[] = {0, 1, 2, 5, 6, 7, -1, std::numeric_limits<int32_t>::max()};
  std::string profile = "<profile><names><name lang=\"en\">fuzz</name></names><LVVersion>" +
                        std::to_string(d.pick(versions)) + "</LVVersion><uid>" + std::to_string(hostileInt(d)) +
                        "</uid><redeye>" + std::to_string(d.below(3)) + "</redeye><correction>" + body +
                        "</correction></profile>";
  // One text in ten puts the profile inside a group, so that the nested form is read as well.
  std::string text = d.chance(0.1)
                         ? "<profiles><group uuid=\"7\"><names><name lang=\"en\">g</name></names>" + profile +
                               "</group></profiles>"
                         : "<profiles>" + profile + "</profiles>";
  if (d.chance(0.15)) {
    const int damages = d.between(1, 4);
    // Erasing can use up the whole text, and an empty one has no position left to damage.
    for (int k = 0; k < damages && !text.empty(); ++k) {
      const size_t at = static_cast<size_t>(d.below(static_cast<int>(text.size())));
      // Overwrites one byte, removes up to 12 or repeats up to 40. Counts that run past the end
      // are cut off by std::string. An overwritten byte can become zero, which ends the text there
      // for the reader, as it receives a plain C string.
      switch (d.below(3)) {
        case 0: text[at] = static_cast<char>(d.below(256)); break;
        case 1: text.erase(at, static_cast<size_t>(d.between(1, 12))); break;
        default: text.insert(at, text.substr(at, static_cast<size_t>(d.between(1, 40)))); break;
      }
    }
  }
  return text;
}

int presetCase(Dice& d) {
  LMVPARAM param;
  LMV_SetParam(&param, -1);
  const std::string text = presetText(d);
  // A refused text is an acceptable outcome and the case passes; only a text that was read goes on
  // to the correction.
  if (LMV_ReadPresetsFromStream(&param, text.c_str()) != 0) return 0;
  if (d.chance(0.2)) LMV_ApplyStrengthToParam(&param, hostileInt(d));
  Image image = photoImage(d, d.below(8));
  correct(d, image, nullptr, &param);
  return 0;
}

// ---- kind 2: odd image descriptors ----

Image oddImage(Dice& d, int32_t format) {
  // Tiny sides and those around 32 are drawn in four cases out of ten, the rest from 34 to 150.
  // Width and height are drawn separately, so a picture can be one pixel wide and 150 high.
  const int sizes[] = {0, 1, 2, 3, 31, 32, 33};
  auto side = [&] { return d.chance(0.4) ? d.pick(sizes) : d.between(34, 150); };
  // About three draws in a hundred give a negative side; makeImage then allocates no pixels for
  // it.
  const int w = d.chance(0.03) ? -d.between(1, 5) : side();
  const int h = d.chance(0.03) ? -d.between(1, 5) : side();
  const int pads[] = {0, 0, 0, 1, 2, 3, 5, 8};
  // An odd start is tried only with 16-bit channels, where alignment matters. Odd padding has a
  // similar effect there, as it puts every second row on an odd address.
  return makeImage(d, w, h, format, d.pick(pads), sixteen(format) && d.chance(0.1));
}

// One draw in ten lies outside 0..7, including the direct neighbours -1 and 8.
int32_t oddFormat(Dice& d) {
  const int32_t odd[] = {-1, 8, 100, std::numeric_limits<int32_t>::min()};
  return d.chance(0.9) ? d.below(8) : d.pick(odd);
}

// What a case is about to do, for the report of a failed case (a passed case's output is dropped).
void note(const char* what, const LMVIMAGE& a, const LMVIMAGE* b = nullptr) {
  // Called before the engine is, and stderr is not held back in a buffer, so the line is already
  // in the case's log if the next call crashes.
  fprintf(stderr, "%s: %d x %d, stride %d, format %d, data %p", what, a.width, a.height, a.stride,
          static_cast<int>(a.format), static_cast<const void*>(a.data));
  if (b)
    fprintf(stderr, "; second %d x %d, stride %d, format %d, data %p", b->width, b->height, b->stride,
            static_cast<int>(b->format), static_cast<const void*>(b->data));
  fprintf(stderr, "\n");
}

int descriptorCase(Dice& d) {
  const int32_t format = oddFormat(d);
  Image image = oddImage(d, format);
  // The sizes and the stride stay, so the descriptor promises pixels that it does not point to.
  if (d.chance(0.05)) image.desc.data = nullptr;
  switch (d.below(6)) {
    case 0: {  // analysis with a reduced image of the same or another format, then the apply
      // The reduced image is always made, even when it is then left out; its size is drawn
      // independently of the full image's.
      Image reduced = oddImage(d, d.chance(0.5) ? format : oddFormat(d));
      LMVPARAM param;
      LMV_SetParam(&param, d.between(-1, 9));
      switchStagesOn(d, &param);
      const bool withReduced = d.chance(0.7);
      note("analysis and apply", image.desc, withReduced ? &reduced.desc : nullptr);
      correct(d, image, withReduced ? &reduced.desc : nullptr, &param);
      break;
    }
    case 1: {
      // The target has format 1, the source's own format or a freshly drawn one, with equal
      // chances, so converting and plain resizing both occur.
      const int32_t formats[] = {1, format, oddFormat(d)};
      Image target = oddImage(d, d.pick(formats));
      note("resize", image.desc, &target.desc);
      LMV_Resize(&image.desc, &target.desc);
      break;
    }
    case 2: {
      const float radii[] = {0.0f, 0.5f, 1.0f, 2.0f, 3.5f, 50.0f, 1e4f, 1e9f, -1.0f,
                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity(), 3.4e38f};
      const int32_t amount = hostileInt(d), threshold = hostileInt(d);
      const float radius = d.chance(0.8) ? d.pick(radii) : hostileFloat(d);
      note("sharpen", image.desc);
      // note() prints only the descriptor, so the other arguments are written here, likewise
      // before the call.
      fprintf(stderr, "amount %d, threshold %d, radius %g\n", amount, threshold, static_cast<double>(radius));
      LMV_Sharpen(&image.desc, amount, threshold, radius);
      break;
    }
    case 3: {
      // The range covers the EXIF orientations 1 to 8 and values on both sides of them.
      const int32_t orientation = d.chance(0.8) ? d.between(-10, 10) : hostileInt(d);
      note("orientation", image.desc);
      fprintf(stderr, "orientation %d\n", orientation);
      LMV_TransposeExif(&image.desc, orientation);
      break;
    }
    case 4: {
      float r, g, b;
      note("median colour and crop", image.desc);
      calcMedianColor(&image.desc, &r, &g, &b);
      LMVIMAGE crop{};
      int32_t w = hostileInt(d), h = hostileInt(d);
      // The crop is requested only for positive sizes, but its target may still be as large as the
      // largest 32-bit integer. The median colour above runs on every descriptor, empty ones
      // included.
      if (image.desc.width > 0 && image.desc.height > 0 && w > 0 && h > 0)
        LMV_CropToFill(&image.desc, &crop, &w, &h);
      break;
    }
    default: {
      Image reduced = oddImage(d, d.chance(0.5) ? format : oddFormat(d));
      LMVPARAM param;
      LMV_SetParam(&param, d.between(-1, 9));
      note("automatic correction", image.desc, &reduced.desc);
      // Uses the single-call entry point, so unlike in correct() no engine or profile is handled
      // here.
      LMV_AutoCorrect(&image.desc, d.chance(0.5) ? &reduced.desc : nullptr, &param, 100, nullptr, d.below(2),
                      nullptr, nullptr, 0);
      break;
    }
  }
  return 0;
}

// Runs in the child. Consecutive numbers rotate through the kinds: 0, 3, 6 are parameter records,
// 1, 4, 7 preset texts, 2, 5, 8 descriptors. All three return 0, so a failure shows as a signal, a
// sanitizer's exit code or the time limit.
int runCase(int64_t index) {
  Dice d(index);
  switch (index % 3) {
    case 0: return parameterCase(d);
    case 1: return presetCase(d);
    default: return descriptorCase(d);
  }
}

// One unreadable photo ends the whole run. Going on with fewer would shift the positions makeImage
// draws from and give other pictures under the same case numbers.
bool loadPhotos() {
  for (const char* name : kPhotoNames) {
    lumivo::testsupport::DecodedImage decoded = lumivo::testsupport::loadPhoto(name);
    if (decoded.empty()) {
      fprintf(stderr, "lmv_engine_fuzz: cannot read the test photograph %s\n", name);
      return false;
    }
    g_photos.push_back(Photo{decoded.width, decoded.height, std::move(decoded.pixels)});
  }
  return true;
}

}  // namespace

// Exit code 0 means that every case passed, 1 that at least one failed, and 2 that the arguments
// or the photographs were unusable.
int main(int argc, char** argv) {
  lmv::fuzz::RunnerOptions options;
  // The struct's own default is to run nothing; 300 gives a hundred cases of each kind.
  options.count = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so the value is not taken for an option on the next turn.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "lmv_engine_fuzz: %s needs a value\n", name);
        exit(2);
      }
      return argv[++i];
    };
    // Text that is not a number is read as 0 and not reported; a job count of 0 is raised to 1 by
    // runCases.
    if (a == "--seed") g_seed = strtoull(value("--seed"), nullptr, 10);
    else if (a == "--first") options.first = strtoll(value("--first"), nullptr, 10);
    else if (a == "--cases") options.count = strtoll(value("--cases"), nullptr, 10);
    else if (a == "--jobs") options.jobs = atoi(value("--jobs"));
    else if (a == "--time-limit") options.timeLimit = atof(value("--time-limit"));
    else if (a == "--verbose") options.verbose = true;
    else {
      fprintf(stderr,
              "usage: %s [--seed S] [--first K] [--cases N] [--jobs J] [--time-limit SEC] [--verbose]\n",
              argv[0]);
      return 2;
    }
  }
  if (!loadPhotos()) return 2;
  // Names the case and the arguments that run it alone: number 7 gives "preset text; alone: --seed
  // 20240611 --first 7 --cases 1 --verbose" under the default seed.
  const lmv::fuzz::RunSummary summary = lmv::fuzz::runCases(options, runCase, [](int64_t index) {
    return std::string(kKindNames[index % 3]) + "; alone: --seed " + std::to_string(g_seed) + " --first " +
           std::to_string(index) + " --cases 1 --verbose";
  });
  printf("lmv_engine_fuzz: seed %llu, cases %lld..%lld: %lld passed, %lld failed\n",
         static_cast<unsigned long long>(g_seed), static_cast<long long>(options.first),
         static_cast<long long>(options.first + options.count - 1), static_cast<long long>(summary.passed),
         static_cast<long long>(summary.failed));
  return summary.failed == 0 ? 0 : 1;
}
