/*
 * Runs the apply over small synthetic pictures and checks its bytes, its return codes and how it
 * divides work between threads. In the usual path Synthetic fills an Image8, View wraps it as a
 * transfer, NewImageParam or MakeBlock supplies the parameter block, and RunApply changes the
 * pixels in place for a given thread count. Tests that need progress or single arguments call the
 * ApplyImageUnifiedParam functions directly. The thread creation hook and its two globals outlive
 * a test, so a test that installs a hook must take it out again before it ends.
 */
#include "core/CoreApply.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ApplyFixture.h"
#include "range/BandWorkers.h"

namespace {

// Width and height of each block handed to a new thread, in order of creation. It keeps growing
// across applies, so a test clears it before the run it wants to look at.
std::vector<std::pair<int, int>> g_quadrants;
// Creations that LimitedCreate still lets through. It is signed because the count goes on below
// zero with each refusal, so it has to be set again before every run.
int g_allowedThreads = 0;

// Stands in for pthread_create and notes the block size before the new thread exists, so the
// entries follow the order of creation and not the order in which threads get to run.
int RecordingCreate(pthread_t* t, void* (*body)(void*), void* arg) {
  // The argument is an ApplyQuadrantBlock only when the body is thread_start; a thread with
  // another body is created without being recorded, as the cast would misread its argument.
  if (body == thread_start) {
    const ApplyQuadrantBlock* q = static_cast<const ApplyQuadrantBlock*>(arg);
    g_quadrants.emplace_back(q->width, q->height);
  }
  return pthread_create(t, nullptr, body, arg);
}

int LimitedCreate(pthread_t* t, void* (*body)(void*), void* arg) {
  // The old value is tested and then lowered: with 2 allowed, the calls see 2 and 1 and go
  // through, and the third sees 0 and fails. A nonzero return is how pthread_create reports
  // failure, and no thread exists then.
  if (g_allowedThreads-- <= 0) return 11;
  return pthread_create(t, nullptr, body, arg);
}

// The same size, step and seed give the same bytes, so a failing comparison can be repeated.
Image8 Synthetic(int w, int h, int step, unsigned seed) {
  Image8 img(w, h, step);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding, so the pixel index is plain y * w + x.
      uint8_t* p = &img.px[(static_cast<size_t>(y) * w + x) * step];
      // Smooth gradients with skin-like and saturated patches and a little noise.
      p[0] = static_cast<uint8_t>(std::min(255, 20 + (x * 200) / w + static_cast<int>(rng() % 9)));
      p[1] = static_cast<uint8_t>(std::min(255, 10 + (y * 180) / h + static_cast<int>(rng() % 9)));
      // Patches 7 wide and 5 high step through 0, 90 and 180; with noise of up to 4 the channel
      // reaches 184 at most.
      p[2] = static_cast<uint8_t>(((x / 7 + y / 5) % 3) * 90 + rng() % 5);
      // A constant fourth byte, so comparing whole buffers also shows whether the apply touched
      // it.
      if (step == 4) p[3] = 0x5A;
    }
  return img;
}

}  // namespace

// Four threads split the picture at half its width and height, rounded down, and the second half
// takes the rest: 5 x 3 gives widths 2 and 3 and heights 1 and 2. The expected list also fixes the
// order, with the two upper blocks created first.
TEST(CoreApply, QuadrantGeometry) {
  Image8 img = Synthetic(5, 3, 3, 1);
  LumivoImageTransfer v = img.View(false);
  LVIMAGEPARAM* b = NewImageParam();
  ApplySettings s;
  g_quadrants.clear();
  LmvSetThreadCreateFunction(RecordingCreate);
  EXPECT_EQ(RunApply(&v, b, s, 4), 0);
  LmvSetThreadCreateFunction(nullptr);
  const std::vector<std::pair<int, int>> want = {{2, 1}, {3, 1}, {2, 2}, {3, 2}};
  EXPECT_EQ(g_quadrants, want);
  g_quadrants.clear();
  LmvSetThreadCreateFunction(RecordingCreate);
  EXPECT_EQ(RunApply(&v, b, s, 1), 0);  // one block on the calling thread
  LmvSetThreadCreateFunction(nullptr);
  EXPECT_TRUE(g_quadrants.empty());
  FreeImageParam(b);
}

// Refuses the first creation in one round and the third in the other, so the failure code has to
// come back both when no thread has started and when two already have.
TEST(CoreApply, ThreadCreationFailureReportsMinusTwo) {
  Image8 img = Synthetic(40, 30, 3, 2);
  LumivoImageTransfer v = img.View(false);
  LVIMAGEPARAM* b = NewImageParam();
  ApplySettings s;
  for (int allowed : {0, 2}) {
    g_allowedThreads = allowed;
    LmvSetThreadCreateFunction(LimitedCreate);
    EXPECT_EQ(RunApply(&v, b, s, 4), -2);
    LmvSetThreadCreateFunction(nullptr);
  }
  FreeImageParam(b);
}

TEST(CoreApply, NeutralSettingsKeepPixels) {
  Image8 img = Synthetic(37, 21, 4, 3);
  // Taken from the raw buffer with its fourth bytes, so those must survive as well.
  const std::vector<uint8_t> before = img.px;
  LumivoImageTransfer v = img.View(true);
  LVIMAGEPARAM* b = NewImageParam();
  for (int t = 0; t < 5; ++t) b->whiteLevel[t] = 255;
  ApplySettings s;  // strength 0, contrast off, bias none, curve path without V8 stages
  EXPECT_EQ(RunApply(&v, b, s, 1), 0);
  EXPECT_EQ(img.px, before);
  s.vibrancyLevel = 5;  // levels path with black 0 and no stretch: the same
  EXPECT_EQ(RunApply(&v, b, s, 4), 0);
  EXPECT_EQ(img.px, before);
  // Strength is raised to 100 along with the unknown depth, so unchanged bytes mean that the view
  // was skipped and not that the settings were neutral.
  v.bitDepth = 2;  // not processed, counts as success
  s.strength = 100;
  EXPECT_EQ(RunApply(&v, b, s, 4), 0);
  EXPECT_EQ(img.px, before);
  FreeImageParam(b);
}

TEST(CoreApply, TheLevelsStretchTakesTheWhiteToFullScaleAtBothDepths) {
  // With dynamic range on the levels map black + static white to 0 and white to full scale, by
  // trunc(full / (white - black) * 1000) in the 1000-based fixed point however far that is: a
  // dark photograph (white 50) is stretched 5.1 times. White equal to black is a step at the
  // black level. The 16-bit apply takes the same levels times 256.
  struct Case {
    // Each input level is one grey pixel, written to all three channels. For white 200 the factor
    // is 255 / 200 * 1000 = 1275, so 100 gives 127.5, cut to 127, and 150 gives 191. Static white
    // is subtracted first: with 50 and white 150 the factor is 1700 and 100 becomes (100 - 50) *
    // 1.7 = 85.
    int staticWhite, white, black;
    uint8_t in[4], want[4];
    uint16_t want16[4];
  };
  const Case cases[] = {
      {0, 200, 0, {0, 100, 150, 200}, {0, 127, 191, 255}, {0, 32640, 48960, 65280}},
      {0, 250, 0, {0, 100, 245, 250}, {0, 102, 249, 255}, {0, 26112, 63974, 65280}},
      {0, 50, 0, {0, 10, 30, 50}, {0, 51, 153, 255}, {0, 13056, 39168, 65280}},
      {50, 150, 0, {50, 100, 150, 200}, {0, 85, 170, 255}, {0, 21760, 43520, 65280}},
      {0, 180, 30, {30, 40, 120, 210}, {0, 17, 153, 255}, {0, 4352, 39168, 65280}},
      {0, 20, 20, {10, 20, 21, 200}, {0, 0, 255, 255}, {0, 0, 65280, 65280}},
  };
  for (const Case& c : cases) {
    LVIMAGEPARAM* b = NewImageParam();
    b->staticWhite = c.staticWhite;
    // Index 5 goes with the vibrancy level of 5 set below; the two have to be changed together or
    // the case with black 30 no longer sees its black level.
    b->blackLevel[0][5] = c.black;
    b->whiteLevel[0] = c.white;
    ApplySettings s;
    s.vibrancyOn = 1;
    s.vibrancyLevel = 5;
    s.dynamicRangeOn = 1;
    Image8 img(4, 1, 3);
    std::vector<uint16_t> wide(12);
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) {
        img.px[x * 3 + k] = c.in[x];
        // Times 256 and not 257, so 8-bit 255 corresponds to 65280, which is full scale for the
        // 16-bit apply.
        wide[x * 3 + k] = static_cast<uint16_t>(c.in[x] * 256);
      }
    LumivoImageTransfer v = img.View(false);
    EXPECT_EQ(RunApply(&v, b, s, 1), 0);
    LMVIMAGE image16{4, 1, 24, LMV_PIXEL_RGB48, reinterpret_cast<uint8_t*>(wide.data())};
    LumivoImageTransfer v16 = MakeImageTransfer(&image16);
    EXPECT_EQ(RunApply(&v16, b, s, 1), 0);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(img.px[x * 3], c.want[x]) << "static white " << c.staticWhite << ", white " << c.white << ", pixel " << x;
      EXPECT_EQ(wide[x * 3], c.want16[x]) << "16-bit, static white " << c.staticWhite << ", white " << c.white
                                          << ", pixel " << x;
    }
    FreeImageParam(b);
  }
}

// Runs each setting with one and with four threads from the same pixels and the same parameter
// block. The odd size makes the four blocks unequal, 101 or 102 wide and 58 or 59 high, so a stage
// that depends on its position in the block would show at the seams.
TEST(CoreApply, OneAndFourThreadsGiveTheSameBytes) {
  Image8 img = Synthetic(203, 117, 3, 4);
  LumivoImageTransfer v0 = img.View(true);
  LVIMAGEPARAM* b = MakeBlock(&v0);
  // The contrast settings below rely on the local contrast that MakeBlock prepared, so there is no
  // point in going on without it.
  ASSERT_EQ(b->contrastReady, 1);
  // The entries build on each other: 2 and 3 copy 1, 4 copies 2, and 5 copies 0. A field changed
  // in entry 1 therefore reaches 2, 3 and 4 too, unless they set it again, and the order of the
  // assignments matters.
  std::vector<ApplySettings> settings(6);
  settings[0].strength = 70;
  settings[0].contrastOn = 1;
  settings[0].contrastAmount = 0.3f;
  settings[0].biasCurve = BIAS_ASIAN_PREFERENCE;
  settings[0].dcfOn = 1;
  settings[0].dcfStrength = 0.35f;
  settings[0].lightDiffusionOn = 1;
  settings[0].lightDiffusionStrength = 0.2f;
  settings[1] = settings[0];
  settings[1].tintOn = 1;
  settings[1].vibrancyOn = 1;
  settings[1].dynamicRangeOn = 1;
  settings[1].contrastMode = HIGH_DEFINITION;
  settings[1].skinOn = 1;
  settings[1].highlightOn = 1;
  settings[1].highlightAmount = 60;
  settings[2] = settings[1];
  settings[2].vibrancyLevel = 50;
  settings[2].biasCurve = BIAS_NONE;
  settings[3] = settings[1];
  settings[3].contrastScale = 4.5f;  // resampled with the per-sample form
  settings[3].biasCurve = BIAS_BRIGHTER_PREFERENCE;
  settings[4] = settings[2];
  settings[4].dcfOn = 0;
  settings[4].autoStrength = 1;
  settings[5] = settings[0];
  settings[5].contrastOn = 0;
  settings[5].dcfMode = DCF_VIVID;
  for (size_t i = 0; i < settings.size(); ++i) {
    // The apply writes in place, so both runs need their own copy of the untouched picture.
    Image8 one = img, four = img;
    LumivoImageTransfer a = one.View(true), c = four.View(true);
    EXPECT_EQ(RunApply(&a, b, settings[i], 1), 0);
    EXPECT_EQ(RunApply(&c, b, settings[i], 4), 0);
    EXPECT_EQ(one.px, four.px) << "settings " << i;
    // Without this, settings that do nothing would pass the comparison above.
    EXPECT_NE(one.px, img.px) << "settings " << i;
  }
  FreeImageParam(b);
}

TEST(CoreApply, SixteenBitOneAndFourThreadsAndClamp) {
  const int W = 61, H = 33;
  std::vector<uint16_t> px(static_cast<size_t>(W) * H * 3);
  std::mt19937 rng(11);
  // Samples run from 0 to 65280, which is 255 * 256, the range the apply also has to keep to in
  // its output.
  for (auto& v : px) v = static_cast<uint16_t>(rng() % 65281);
  Image8 eight(W, H, 3);
  // MakeBlock is given an 8-bit picture, so the high byte of every sample makes a matching one;
  // 65280 becomes 255.
  for (size_t i = 0; i < px.size(); ++i) eight.px[i] = static_cast<uint8_t>(px[i] >> 8);
  LumivoImageTransfer ev = eight.View(false);
  LVIMAGEPARAM* b = MakeBlock(&ev);
  // The transfer points into the vector's own storage, so the vector must outlive it and must not
  // be resized while it is in use.
  auto view16 = [&](std::vector<uint16_t>& buf) {
    LMVIMAGE img{W, H, W * 6, LMV_PIXEL_RGB48, reinterpret_cast<uint8_t*>(buf.data())};
    return MakeImageTransfer(&img);
  };
  ApplySettings s;
  s.strength = 60;
  s.contrastOn = 1;
  s.tintOn = 1;
  s.vibrancyOn = 1;
  s.dynamicRangeOn = 1;
  s.biasCurve = BIAS_AVERAGE_PREFERENCE;
  s.skinOn = 1;
  s.dcfOn = 1;
  s.lightDiffusionOn = 1;
  // Level 0 and a level above it take different paths through the apply, and both must agree
  // between thread counts.
  for (int level : {0, 30}) {
    s.vibrancyLevel = level;
    std::vector<uint16_t> one = px, four = px;
    LumivoImageTransfer a = view16(one), c = view16(four);
    EXPECT_EQ(RunApply(&a, b, s, 1), 0);
    EXPECT_EQ(RunApply(&c, b, s, 4), 0);
    EXPECT_EQ(one, four) << level;
    for (uint16_t v : one) ASSERT_LE(v, 65280);
  }
  // Gains that push a channel above the range write it as 65280.
  b->tintGain[1][0] = 3.0f;
  b->tintGain[1][1] = 0.5f;
  b->tintGain[1][2] = 0.5f;
  // With the gain of 3 the first channel would be 180000, far beyond what 16 bits hold, so a
  // missing limit would wrap instead of stopping at 65280.
  std::vector<uint16_t> hot = {60000, 100, 100};
  LMVIMAGE img{1, 1, 6, LMV_PIXEL_RGB48, reinterpret_cast<uint8_t*>(hot.data())};
  LumivoImageTransfer t = MakeImageTransfer(&img);
  int32_t strength = 0;
  // The block still describes the 61 x 33 picture. Its static white and local contrast are
  // switched off so that they play no part in this single pixel.
  b->staticWhite = 0;
  b->contrastReady = 0;
  // This entry point returns 1 for success, while RunApply returns 0.
  ASSERT_EQ(ApplyImageUnifiedParam16(&t, nullptr, b, 0, 0, 1, 1, 1, TINTCORRECT_DEFAULT, 1.0f, 0,
                                     0, 12, 0, AGGRESSIVENESS_MODERATE, 100, 0, &strength, 0, 0,
                                     0, 1, 0, SKINTONE_VERSION_DEFAULT, 1, 0, DCF_STANDARD, 0, 0,
                                     0, 2, BIAS_SKIP_EXPOSURE, 1, 0, 0, 0, nullptr, nullptr),
            1);
  EXPECT_EQ(hot[0], 65280);
  FreeImageParam(b);
}

namespace {

// Steps in the order they were reported, and the step at which to cancel. Steps count from 1, so
// cancelAt 0 lets the run finish.
struct ProgressLog {
  std::vector<int> steps;
  int cancelAt;
};

// Called by the apply before it goes on; a nonzero return asks it to stop, and the context pointer
// carries the log.
int32_t Progress(int32_t step, int32_t total, void* ctx) {
  ProgressLog* log = static_cast<ProgressLog*>(ctx);
  EXPECT_EQ(total, 6);
  log->steps.push_back(step);
  return step == log->cancelAt;
}

}  // namespace

// Cancels at step 3 and then runs to the end on the same view. The second run counts on the first
// having left the pixels alone, so the two can't change places.
TEST(CoreApply, ProgressCancelStopsBeforeExposure) {
  Image8 img = Synthetic(30, 20, 3, 5);
  LumivoImageTransfer v = img.View(false);
  LVIMAGEPARAM* b = NewImageParam();
  for (int t = 0; t < 5; ++t) b->whiteLevel[t] = 255;
  int32_t strength = 100;
  auto apply = [&](ProgressLog* log) {
    return ApplyImageUnifiedParam8(&v, nullptr, b, 0, 0, 1, 1, 0, TINTCORRECT_DEFAULT, 1, 0, 0,
                                   12, 0, AGGRESSIVENESS_MODERATE, 100, 0, &strength, 0, 0, 0, 1,
                                   0, SKINTONE_VERSION_DEFAULT, 1, 0, DCF_STANDARD, 0, 0, 0, 2,
                                   BIAS_NONE, 1, 0, 0, 0, 0, Progress, log);
  };
  const std::vector<uint8_t> before = img.px;
  ProgressLog cancel{{}, 3};
  EXPECT_EQ(apply(&cancel), 0);
  EXPECT_EQ(cancel.steps, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(img.px, before);  // the exposure stage, which writes the pixels, never ran
  ProgressLog all{{}, 0};
  EXPECT_EQ(apply(&all), 1);
  EXPECT_EQ(all.steps, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_NE(img.px, before);
  FreeImageParam(b);
}

// Without progress to report, the vibrancy-0 path corrects the dynamic range row by row inside
// the tone sweep; with progress it makes a pass of each stage over the whole view. Both must give
// the same bytes, on rows wide enough for every vector form.
TEST(CoreApply, DynamicRangeByRowsMatchesTheStagedPasses) {
  const Image8 img = Synthetic(331, 37, 3, 9);
  // MakeBlock takes a writable view, and the source picture is const, so the analysis works on a
  // copy.
  Image8 probe = img;
  LumivoImageTransfer pv = probe.View(true);
  LVIMAGEPARAM* b = MakeBlock(&pv);
  ASSERT_EQ(b->contrastReady, 1);
  struct Case {
    int32_t tintOn, vibrancyOn, contrastOn;
    BIASCURVE bias;
  };
  const Case cases[] = {
      {0, 0, 1, BIAS_NONE},
      {0, 1, 1, BIAS_NONE},
      {1, 1, 1, BIAS_NONE},
      {1, 0, 0, BIAS_NONE},
      {0, 1, 1, BIAS_AVERAGE_PREFERENCE},
  };
  // The log decides the path: a null one passes no progress function and gives the row-by-row
  // form, any other gives the staged passes. Picture and strength are made anew on each call, so
  // neither run can affect the other.
  auto apply = [&](const Case& c, bool bgr, ProgressLog* log) {
    Image8 out = img;
    LumivoImageTransfer v = out.View(bgr);
    int32_t strength = 60;
    EXPECT_EQ(ApplyImageUnifiedParam8(&v, nullptr, b, 0, 0, 1, 1, c.tintOn, TINTCORRECT_DEFAULT, 1, c.vibrancyOn,
                                      0, 12, 0, AGGRESSIVENESS_MODERATE, 100, 0, &strength, c.contrastOn,
                                      0.3f, 0, 1, 0, SKINTONE_VERSION_DEFAULT, 1, 0, DCF_STANDARD, 0, 0, 0, 2,
                                      c.bias, 1, 0, 0, 1, 0, log ? Progress : nullptr, log),
              1);
    return out.px;
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    for (bool bgr : {false, true}) {
      ProgressLog log{{}, 0};
      const std::vector<uint8_t> byRows = apply(cases[i], bgr, nullptr);
      EXPECT_EQ(byRows, apply(cases[i], bgr, &log)) << "case " << i << (bgr ? " bgr" : " rgb");
      // Guards against a case in which both paths agree only because neither does anything.
      EXPECT_NE(byRows, img.px) << "case " << i;
    }
  FreeImageParam(b);
}

// The gains of 2 and 0.5 would change the picture plainly if they were used; a zero tintDetected
// must hold them back on both the vibrancy-0 path and the levels path. The second round reuses the
// picture because the first must have left it as it was.
TEST(CoreApply, TintWithoutVerdictAppliesNoGains) {
  Image8 img = Synthetic(20, 10, 3, 6);
  Image8 ref = img;
  LVIMAGEPARAM* b = NewImageParam();
  for (int t = 0; t < 5; ++t) b->whiteLevel[t] = 255;
  for (int c = 0; c < 3; ++c) b->tintGain[1][c] = c == 0 ? 2.0f : 0.5f;
  b->tintDetected[1] = 0;
  ApplySettings s;
  s.tintOn = 1;
  for (int level : {0, 5}) {
    s.vibrancyLevel = level;
    LumivoImageTransfer v = img.View(false);
    EXPECT_EQ(RunApply(&v, b, s, 1), 0);
    EXPECT_EQ(img.px, ref.px) << level;
  }
  FreeImageParam(b);
}

TEST(CoreApply, CalibrationPassCachesLocalContrast) {
  Image8 img = Synthetic(120, 90, 3, 7);
  LumivoImageTransfer v = img.View(true);
  const std::vector<uint8_t> before = img.px;
  LVIMAGEPARAM* b = MakeBlock(&v);
  EXPECT_EQ(b->contrastReady, 1);
  EXPECT_NE(b->contrastPlane, nullptr);
  // A picture with gradients and patches has to give a range with some width, so the two ends may
  // not be equal.
  EXPECT_LT(b->contrastLow, b->contrastHigh);
  EXPECT_EQ(img.px, before);  // the analysis copy is only read
  FreeImageParam(b);
}

// A thread keeps the tone curves of its last apply for the next one with the same settings: an
// apply after another with a different curve setting must get its own curves. Each case changes
// one setting the curves are made from; its bytes after an apply of the base settings on this
// thread are compared with those of a fresh thread, which has no curves kept.
TEST(CoreApply, CurvesKeptByAThreadFollowTheSettings) {
  Image8 img = Synthetic(150, 97, 3, 8);
  LumivoImageTransfer v0 = img.View(false);
  LVIMAGEPARAM* b = MakeBlock(&v0);
  ApplySettings base;
  base.strength = 60;
  base.contrastOn = 1;
  base.contrastAmount = 0.3f;
  base.highlightOn = 1;
  base.highlightAmount = 40;
  base.dynamicRangeOn = 1;
  // Lambdas without captures convert to plain function pointers, so each case carries its one
  // change as code.
  struct Case {
    const char* name;
    void (*change)(ApplySettings*);
  };
  const Case cases[] = {
      {"strength", [](ApplySettings* s) { s->strength = 85; }},
      {"contrast amount", [](ApplySettings* s) { s->contrastAmount = 0.6f; }},
      {"contrast off", [](ApplySettings* s) { s->contrastOn = 0; }},
      {"contrast mode", [](ApplySettings* s) { s->contrastMode = HIGH_DEFINITION; }},
      {"black enhancement", [](ApplySettings* s) { s->blackEnhancement = 40; }},
      {"highlight amount", [](ApplySettings* s) { s->highlightAmount = 90; }},
      {"highlight off", [](ApplySettings* s) { s->highlightOn = 0; }},
  };
  // One thread means the work is done on the calling thread, so the curves it keeps are those of
  // the thread that runs this. With more threads the test would no longer control whose curves are
  // reused.
  auto applied = [&](const ApplySettings& s) {
    Image8 out = img;
    LumivoImageTransfer v = out.View(false);
    EXPECT_EQ(RunApply(&v, b, s, 1), 0);
    return out.px;
  };
  const std::vector<uint8_t> ofBase = applied(base);
  for (const Case& c : cases) {
    ApplySettings changed = base;
    c.change(&changed);
    // The result is dropped; the call is there to leave the base curves on this thread, whatever
    // ran before.
    applied(base);
    const std::vector<uint8_t> afterBase = applied(changed);
    std::vector<uint8_t> fresh;
    // A new thread starts with no curves kept. The join has to come before the comparisons, since
    // the thread writes to a local of this loop.
    std::thread([&] { fresh = applied(changed); }).join();
    EXPECT_NE(fresh, ofBase) << c.name << " changes nothing";
    EXPECT_EQ(afterBase, fresh) << c.name;
    // Checks the way back as well: the curves just made for the changed settings must not serve
    // the base ones.
    EXPECT_EQ(applied(base), ofBase) << c.name;
  }
  FreeImageParam(b);
}
