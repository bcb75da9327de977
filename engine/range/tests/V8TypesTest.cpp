/*
 * Checks the dictionary that s_init_dict fills and the helpers around it, from the Hann kernel
 * builder and image cloning to UYVY conversion and record clearing. Expected values are written
 * out as literals, so a changed table entry or constant fails its comparison. Each dictionary test
 * builds its own record on the stack, and the image tests use tiny inputs whose results can be
 * worked out by hand. Buffers a helper returns belong to the test: FreeImageData releases the
 * clones, free the maximum buffer.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "range/V8Types.h"

TEST(V8Dictionary, LocusCheckValues) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  struct Case {
    const uint16_t* table;
    int index;
    int value;
  } cases[] = {{d.locus2Green, 32, 14},  {d.locus2Green, 64, 35},  {d.locus2Green, 128, 76},
               {d.locus2Green, 192, 138}, {d.locus1Green, 32, 15},  {d.locus1Green, 64, 33},
               {d.locus1Green, 128, 75},  {d.locus1Green, 192, 131}, {d.locus0Green, 32, 13},
               {d.locus0Green, 64, 29},   {d.locus0Green, 128, 68},  {d.locus0Green, 192, 112},
               {d.locus2Blue, 128, 63},   {d.locus1Blue, 128, 46},   {d.locus0Blue, 128, 38},
               {d.locus2Green, 255, 208}, {d.locus2Blue, 255, 187},  {d.locus1Green, 255, 187},
               {d.locus1Blue, 255, 153},  {d.locus0Green, 255, 158}, {d.locus0Blue, 255, 139}};
  for (const Case& c : cases) EXPECT_EQ(c.table[c.index], c.value) << c.index;
  const uint16_t* tables[6] = {d.locus2Green, d.locus2Blue, d.locus1Green,
                               d.locus1Blue,  d.locus0Green, d.locus0Blue};
  // The curves must start at 0 and never fall, which catches a wrong entry that breaks the order
  // at an index not listed above.
  for (const uint16_t* t : tables) {
    EXPECT_EQ(t[0], 0);
    for (int i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]);
  }
}

TEST(V8Dictionary, ConstantsAndKernel) {
  LMVV8DICTIONARY d, e;
  // Different fill bytes go in first, so the memcmp below holds only if s_init_dict sets every
  // byte, padding included. A skipped field would stay 0xAB in one record and 0x11 in the other.
  memset(&d, 0xAB, sizeof d);
  memset(&e, 0x11, sizeof e);
  s_init_dict(&d);
  s_init_dict(&e);
  EXPECT_EQ(memcmp(&d, &e, sizeof d), 0);
  EXPECT_EQ(d.kernelTaps, 9);
  const float* k = V8KernelCentre(&d);
  // Centre and one side of a nine-tap Hann window, (1 + cos(pi * j / 5)) / 10: j = 0 gives 0.2, j
  // = 1 gives 0.1809017 and j = 5 would give 0. The centre plus twice the other four is 1.
  const float want[5] = {0.2f, 0.1809017f, 0.1309017f, 0.06909832f, 0.01909832f};
  float sum = 0;
  for (int j = -4; j <= 4; ++j) {
    EXPECT_FLOAT_EQ(k[j], want[j < 0 ? -j : j]);
    sum += k[j];
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6);
  for (int j = 5; j <= 100; ++j) {
    EXPECT_EQ(k[j], 0.0f);
    EXPECT_EQ(k[-j], 0.0f);
  }
  const int32_t offsets[6] = {25, 20, 15, 20, 5, 5};
  const int32_t spare[6] = {0, 0, 0, 255, 255, 255};
  EXPECT_EQ(memcmp(d.whiteOffsets, offsets, sizeof offsets), 0);
  EXPECT_EQ(memcmp(d.spareLevels, spare, sizeof spare), 0);
  EXPECT_FLOAT_EQ(d.blendFloor, 0.25f);
  EXPECT_FLOAT_EQ(d.vibrancyPercent, 0.01f);
  EXPECT_FLOAT_EQ(d.whitePercent, 0.01f);
}

TEST(V8Dictionary, HannBuilderMatchesDictionaryKernel) {
  float buf[201];
  // The builder takes a pointer to the centre, not to the start, so buf + 100 leaves room for j
  // from -100 to 100.
  s_make_symm_hann_filt_1a(9, buf + 100, 201);
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  for (int j = -100; j <= 100; ++j) EXPECT_NEAR(buf[100 + j], d.smoothingKernel[100 + j], 1e-7);
  // With a length of 1 only the centre may be written; the -1 on either side would reveal a stray
  // write.
  float one[3] = {-1, -1, -1};
  s_make_symm_hann_filt_1a(1, one + 1, 1);
  EXPECT_EQ(one[1], 1.0f);
  EXPECT_EQ(one[0], -1.0f);
  EXPECT_EQ(one[2], -1.0f);
}

TEST(V8Utilities, ReferenceCurve) {
  float c[256];
  s_make_locl_cont_refr_curv_1a(c);
  EXPECT_EQ(c[0], 0.0f);
  // The last entry is ln 2.
  EXPECT_NEAR(c[255], 0.6931472f, 1e-6);
}

TEST(V8Utilities, CloneImageLayouts) {
  std::vector<uint8_t> src(10 * 3 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  LumivoImageData v{0, 3, 10, 4, 30, 3, src.data(), src.data() + 1, src.data() + 2};
  LumivoImageData* c = CloneImage(&v, 2, 1, 5, 2);
  ASSERT_NE(c, nullptr);
  // 5 pixels * 3 bytes = 15, padded to 16; the 16-bit row below needs 2 * 6 = 12 and gets no
  // padding.
  EXPECT_EQ(c->rowStride, 16);
  EXPECT_EQ(c->pixelStride, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t* s = src.data() + (1 + y) * 30 + (2 + x) * 3;
      const uint8_t* d = c->bluePlane + y * 16 + x * 3;
      EXPECT_EQ(d[0], s[2]);  // blue first in the copy
      EXPECT_EQ(d[1], s[1]);
      EXPECT_EQ(d[2], s[0]);
    }
  FreeImageData(c);

  std::vector<uint16_t> s16(2 * 3, 0);
  s16[0] = 100;  // red
  s16[1] = 200;  // green
  s16[2] = 300;  // blue
  uint8_t* b = reinterpret_cast<uint8_t*>(s16.data());
  // Strides and plane offsets count bytes for 16-bit samples too.
  LumivoImageData v16{1, 3, 2, 1, 12, 6, b, b + 2, b + 4};
  LumivoImageData* c16 = CloneImage(&v16, 0, 0, 2, 1);
  ASSERT_NE(c16, nullptr);
  EXPECT_EQ(c16->rowStride, 12);
  const uint16_t* out = reinterpret_cast<const uint16_t*>(c16->bluePlane);
  EXPECT_EQ(out[0], 300);
  EXPECT_EQ(out[1], 200);
  EXPECT_EQ(out[2], 100);
  FreeImageData(c16);
}

TEST(V8Utilities, StrengthBufferIsPerPixelMaximum) {
  uint8_t px[6] = {10, 50, 20, 200, 1, 2};
  LumivoImageData v{0, 3, 2, 1, 6, 3, px, px + 1, px + 2};
  uint16_t* m = s_rgb__to___strn_ia(&v);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[0], 50);
  EXPECT_EQ(m[1], 200);
  free(m);
}

TEST(V8Utilities, UyvyConversion) {
  struct Case {
    std::vector<uint8_t> row;
    std::vector<uint8_t> want;
  } cases[] = {
      {{255, 255, 255, 255, 255, 255}, {128, 235, 128, 235}},
      {{0, 0, 0, 0, 0, 0}, {128, 16, 128, 16}},
      // Three pixels: the second pair is built from the third pixel twice.
      {{0, 0, 0, 255, 255, 255, 0, 0, 0}, {128, 16, 128, 235, 128, 16, 128, 16}},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> data = c.row;
    // The conversion overwrites its input, and three pixels shrink from 9 bytes to 8, so only the
    // first want.size() bytes are compared.
    SFB_RGB888toUYVY_422(data.data(), static_cast<int>(data.size() / 3), 1,
                         static_cast<int>(data.size()), false);
    EXPECT_TRUE(std::equal(c.want.begin(), c.want.end(), data.begin()));
  }
}

TEST(V8Utilities, ShowHistogramWritesLines) {
  const std::string path = testing::TempDir() + "/v8hist.txt";
  const float v[2] = {1.5f, 2.0f};
  ShowHistogram(v, 2, path.c_str());
  std::ifstream in(path);
  std::string l1, l2;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1, "000  1.50");
  EXPECT_EQ(l2, "001  2.00");
  ShowHistogram(v, 2, "/nonexistent-dir/x.txt");  // nothing written, no crash
}

TEST(V8Utilities, FreeParamClearsRecord) {
  LMVV8PARAM p{};
  p.ownedBuffers[1] = malloc(8);
  p.vibrancyLevel = 7;
  FreeImageParam(&p);
  EXPECT_EQ(p.ownedBuffers[1], nullptr);
  EXPECT_EQ(p.vibrancyLevel, 0);
  FreeImageParam(static_cast<LMVV8PARAM*>(nullptr));
}
