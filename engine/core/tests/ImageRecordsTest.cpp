/*
 * Covers the records that carry images and parameters and the buffer functions beneath them. View8
 * and Paint make a small picture with known channel values, which AllocImageBlob copies into
 * packed blue, green, red rows. The buffer tests install a set of host procedures through
 * SetFilterRecord and watch g_blocks to see what is allocated and released. The record is a local
 * of the test, so it has to be taken out with SetFilterRecord(nullptr) before the test returns.
 */
#include "core/ImageRecords.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

namespace {

// Sizes the caller's vector and points the view into it, so the vector must outlive the view and a
// second call on the same vector makes the first view invalid. The channel arguments are byte
// offsets within a pixel.
LumivoImageTransfer View8(std::vector<uint8_t>& px, int w, int h, int step, int r, int g, int b) {
  LumivoImageTransfer t{};
  t.bitDepth = 0;
  t.width = w;
  t.height = h;
  t.pixelStep = step;
  t.rowStride = w * step + 2;  // rows with padding of their own
  px.assign(static_cast<size_t>(t.rowStride) * h, 0);
  t.red = px.data() + r;
  t.green = px.data() + g;
  t.blue = px.data() + b;
  return t;
}

// Gives each channel its own formula in x and y, so a swapped channel or a wrong row shows up in
// the values. The casts wrap at 256.
void Paint(const LumivoImageTransfer& t) {
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      // One offset serves all three channels because each pointer already starts at its own byte
      // of the first pixel.
      const size_t o = static_cast<size_t>(y) * t.rowStride + static_cast<size_t>(x) * t.pixelStep;
      t.red[o] = static_cast<uint8_t>(x * 7 + y);
      t.green[o] = static_cast<uint8_t>(x + y * 5);
      t.blue[o] = static_cast<uint8_t>(200 - x - y);
    }
}

}  // namespace

// A row of width 5 has 15 bytes of pixels and is padded to 16, while width 4 has 12 and needs no
// padding. The pixel checks look at the second row, which is found only if rowBytes is right.
TEST(ImageBlob, RowBytesArePaddedToFour) {
  struct Case {
    int width, rowBytes;
  } cases[] = {{1, 4}, {4, 12}, {5, 16}, {3, 12}};
  for (const Case& c : cases) {
    std::vector<uint8_t> px;
    LumivoImageTransfer t = View8(px, c.width, 2, 3, 0, 1, 2);
    Paint(t);
    LUMIVOIMAGEBLOB* blob = AllocImageBlob(&t);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->rowBytes, c.rowBytes);
    EXPECT_EQ(blob->width, c.width);
    EXPECT_EQ(blob->height, 2);
    // Blue, green, red in every pixel.
    EXPECT_EQ(blob->pixels[blob->rowBytes + 0], t.blue[t.rowStride]);
    EXPECT_EQ(blob->pixels[blob->rowBytes + 2], t.red[t.rowStride]);
    FreeImageBlob(blob);
  }
}

TEST(ImageBlob, BgrAndRgbViewsGiveTheSameBlob) {
  std::vector<uint8_t> a, b;
  LumivoImageTransfer rgb = View8(a, 7, 3, 3, 0, 1, 2);
  LumivoImageTransfer bgra = View8(b, 7, 3, 4, 2, 1, 0);
  Paint(rgb);
  Paint(bgra);
  LUMIVOIMAGEBLOB* x = AllocImageBlob(&rgb);
  LUMIVOIMAGEBLOB* y = AllocImageBlob(&bgra);
  ASSERT_TRUE(x && y);
  ASSERT_EQ(x->rowBytes, y->rowBytes);
  // Compares 7 * 3 = 21 bytes of each 24-byte row; the padding at the end is left out, as nothing
  // here says what it holds.
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(memcmp(x->pixels + r * x->rowBytes, y->pixels + r * y->rowBytes, 21), 0);
  FreeImageBlob(x);
  FreeImageBlob(y);
}

// Packed views take a fixed-step copy; every layout must give what the pixels say, on widths
// off the vector width, single rows and columns, and padded rows.
TEST(ImageBlob, EveryEightBitLayoutCopiesEachPixel) {
  struct Layout {
    int step, r, g, b;
  } layouts[] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 2, 1, 0}, {4, 0, 1, 2},
                 {9, 2, 1, 0}, {9, 0, 1, 2}, {3, 1, 0, 2}, {9, 3, 4, 5}};
  for (const Layout& l : layouts) {
    for (int w : {1, 2, 5, 17, 33}) {
      for (int h : {1, 3}) {
        std::vector<uint8_t> px;
        LumivoImageTransfer t = View8(px, w, h, l.step, l.r, l.g, l.b);
        Paint(t);
        LUMIVOIMAGEBLOB* blob = AllocImageBlob(&t);
        ASSERT_NE(blob, nullptr);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = blob->pixels + y * blob->rowBytes + 3 * x;
            // The expected values repeat the formulas of Paint instead of reading the view back,
            // so the check doesn't depend on the view's offsets.
            ASSERT_EQ(p[0], static_cast<uint8_t>(200 - x - y)) << l.step << l.r << " " << w;
            ASSERT_EQ(p[1], static_cast<uint8_t>(x + y * 5)) << l.step << l.r << " " << w;
            ASSERT_EQ(p[2], static_cast<uint8_t>(x * 7 + y)) << l.step << l.r << " " << w;
          }
        FreeImageBlob(blob);
      }
    }
  }
}

TEST(ImageBlob, SixteenBitSkipsAlpha) {
  std::vector<uint16_t> px(3 * 4);
  for (int x = 0; x < 3; ++x) {
    px[x * 4 + 0] = static_cast<uint16_t>(1000 + x);  // blue
    px[x * 4 + 1] = static_cast<uint16_t>(2000 + x);
    px[x * 4 + 2] = static_cast<uint16_t>(3000 + x);  // red
    px[x * 4 + 3] = 0xFFFF;
  }
  LMVIMAGE img{3, 1, 24, LMV_PIXEL_BGRA64, reinterpret_cast<uint8_t*>(px.data())};
  LumivoImageTransfer t = MakeImageTransfer(&img);
  EXPECT_EQ(t.bitDepth, 1);
  EXPECT_EQ(t.pixelStep, 8);
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&t);
  ASSERT_NE(blob, nullptr);
  // 3 pixels of 6 bytes: unlike the 8-bit rows, this one is not padded to a multiple of four,
  // which would make it 20.
  EXPECT_EQ(blob->rowBytes, 18);
  const uint16_t* out = reinterpret_cast<const uint16_t*>(blob->pixels);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(out[x * 3], 1000 + x);
    EXPECT_EQ(out[x * 3 + 1], 2000 + x);
    EXPECT_EQ(out[x * 3 + 2], 3000 + x);
  }
  FreeImageBlob(blob);
}

// An unknown depth still gives a blob, but one with null pixels, so a caller has to check the
// pixel pointer as well as the blob. Freeing such a blob must work.
TEST(ImageBlob, UnknownDepthHasNoPixels) {
  std::vector<uint8_t> px;
  LumivoImageTransfer t = View8(px, 4, 4, 3, 0, 1, 2);
  t.bitDepth = 2;
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&t);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->pixels, nullptr);
  FreeImageBlob(blob);
}

// The offsets are in bytes, so the 16-bit formats have their channels at 0, 2 and 4. The last row
// is a value outside the table, which must be treated like BGR24.
TEST(ImageTransfer, FormatTable) {
  struct Case {
    LMVPIXELFORMAT format;
    int depth, step, r, g, b;
  } cases[] = {{LMV_PIXEL_BGR24, 0, 3, 2, 1, 0},  {LMV_PIXEL_RGB24, 0, 3, 0, 1, 2},
               {LMV_PIXEL_RGBA32, 0, 4, 0, 1, 2}, {LMV_PIXEL_BGR48, 1, 6, 4, 2, 0},
               {LMV_PIXEL_BGRA64, 1, 8, 4, 2, 0}, {LMV_PIXEL_BGRA32, 0, 4, 2, 1, 0},
               {LMV_PIXEL_RGB48, 1, 6, 0, 2, 4},  {LMV_PIXEL_RGBA64, 1, 8, 0, 2, 4},
               {static_cast<LMVPIXELFORMAT>(42), 0, 3, 2, 1, 0}};
  // Left unset, since the test compares only where the channel pointers lie in it.
  uint8_t buf[16];
  for (const Case& c : cases) {
    LMVIMAGE img{1, 1, 16, c.format, buf};
    LumivoImageTransfer t = MakeImageTransfer(&img);
    EXPECT_EQ(t.bitDepth, c.depth);
    EXPECT_EQ(t.pixelStep, c.step);
    EXPECT_EQ(t.red - buf, c.r);
    EXPECT_EQ(t.green - buf, c.g);
    EXPECT_EQ(t.blue - buf, c.b);
  }
}

TEST(ImageParam, AccessorsAndTintCopy) {
  EXPECT_EQ(GetParamWidth(nullptr), 0);
  EXPECT_EQ(GetParamHeight(nullptr), 0);
  LVIMAGEPARAM* a = NewImageParam();
  LVIMAGEPARAM* b = NewImageParam();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->autoSharpness, -1.0f);
  EXPECT_EQ(a->aiGamma, 1.0);
  EXPECT_EQ(a->contrastPlane, nullptr);
  a->analysedWidth = 640;
  a->analysedHeight = 480;
  EXPECT_EQ(GetParamWidth(a), 640);
  EXPECT_EQ(GetParamHeight(a), 480);
  for (int m = 0; m < 4; ++m) {
    a->tintDetected[m] = m;
    // Every mode gets different gains across its channels, so a copy that is too short or shifted
    // can't pass.
    for (int c = 0; c < 3; ++c) a->tintGain[m][c] = 1.0f + 0.1f * (m + c);
  }
  // Set before the copy, to show that CopyTintParam changes the tint fields of its first argument
  // and leaves the others.
  b->staticWhite = 17;
  b->blackLevel[0][0] = 9;
  CopyTintParam(b, a);
  EXPECT_EQ(memcmp(b->tintDetected, a->tintDetected, sizeof a->tintDetected), 0);
  EXPECT_EQ(memcmp(b->tintGain, a->tintGain, sizeof a->tintGain), 0);
  EXPECT_EQ(b->staticWhite, 17);
  EXPECT_EQ(b->blackLevel[0][0], 9);
  // Release with owned buffers and without.
  a->contrastPlane = static_cast<int16_t*>(AllocBuffer(64));
  a->dynamicGrid = static_cast<int32_t*>(AllocBuffer(LV_DYNAMIC_GRID_BYTES));
  a->aiPreviewImage = malloc(32);
  FreeImageParam(a);
  FreeImageParam(b);
  FreeImageParam(static_cast<LVIMAGEPARAM*>(nullptr));
}

namespace {

// A host with its own buffer procedures: records every handle it hands out.
std::map<int64_t, std::vector<uint8_t>> g_blocks;
// Locks minus unlocks for each handle.
std::map<int64_t, int> g_locks;
// Handles count up from 1, so 0 is not handed out and no handle is used twice.
int64_t g_next = 1;
bool g_failAllocate = false;

// A nonzero result reports failure, and the handle is then left unwritten, so the caller must not
// read it.
int16_t HostAllocate(int32_t size, int64_t* handle) {
  if (g_failAllocate) return -108;
  *handle = g_next++;
  g_blocks[*handle].assign(size, 0);
  return 0;
}
// The address stays valid while other blocks come and go, because a std::map does not move its
// entries.
void* HostLock(int64_t handle, uint8_t) {
  ++g_locks[handle];
  return g_blocks[handle].data();
}
void HostUnlock(int64_t handle) { --g_locks[handle]; }
// Erasing the entry destroys its bytes at once, so a handle stored inside the block has to be read
// before this call.
void HostFree(int64_t handle) { g_blocks.erase(handle); }

const LMVBufferProcs kProcs = {HostAllocate, HostLock, HostUnlock, HostFree};

}  // namespace

TEST(BufferFacility, HostRecordGetsEveryBufferWithHeader) {
  LMVFilterRecord record{nullptr, &kProcs};
  SetFilterRecord(&record);
  uint8_t* p = static_cast<uint8_t*>(AllocBuffer(100));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(g_blocks.size(), 1u);
  const auto& block = g_blocks.begin()->second;
  // The host is asked for the 100 bytes and 12 more for a header: the handle in the first 8 bytes
  // and the requested size in the next 4. The caller's pointer starts just after it.
  EXPECT_EQ(block.size(), 112u);
  EXPECT_EQ(p, block.data() + 12);
  int64_t handle;
  int32_t size;
  memcpy(&handle, block.data(), 8);
  memcpy(&size, block.data() + 8, 4);
  EXPECT_EQ(handle, g_blocks.begin()->first);
  EXPECT_EQ(size, 100);
  // From here on the reference to the block is dead as well, because the host has erased it.
  DeallocBuffer(p);
  EXPECT_TRUE(g_blocks.empty());
  DeallocBuffer(nullptr);

  // A refusal by the host has to come through as a null pointer, both from AllocBuffer and from
  // the blob function built on it.
  g_failAllocate = true;
  EXPECT_EQ(AllocBuffer(10), nullptr);
  std::vector<uint8_t> px;
  LumivoImageTransfer t = View8(px, 4, 4, 3, 0, 1, 2);
  EXPECT_EQ(AllocImageBlob(&t), nullptr);
  g_failAllocate = false;
  SetFilterRecord(nullptr);
}

// The inner scope is what is being tested: one buffer is released early by hand, and the other
// must go when the Allocator is destroyed at the closing brace. Adding a null pointer is allowed
// and gives null back.
TEST(BufferFacility, AllocatorReleasesOnEveryExit) {
  LMVFilterRecord record{nullptr, &kProcs};
  SetFilterRecord(&record);
  {
    Allocator a;
    EXPECT_NE(a.alloc(10), nullptr);
    void* b = a.alloc(20);
    EXPECT_EQ(g_blocks.size(), 2u);
    a.release(b);
    EXPECT_EQ(g_blocks.size(), 1u);
    EXPECT_EQ(a.add(nullptr), nullptr);
  }
  EXPECT_TRUE(g_blocks.empty());
  SetFilterRecord(nullptr);
}

TEST(BufferFacility, LegacyBlockRelease) {
  LUMIVOPARAMBLOCK* b = static_cast<LUMIVOPARAMBLOCK*>(calloc(1, sizeof(LUMIVOPARAMBLOCK)));
  b->buffer = AllocBuffer(16);
  // Takes the block together with its buffer, so the test has no free of its own for either; null
  // is accepted too.
  freeLUMIVOPARAMBLOCK(b);
  freeLUMIVOPARAMBLOCK(nullptr);
  // A negative size is refused with null instead of being turned into a huge unsigned one.
  EXPECT_EQ(AllocBuffer(-1), nullptr);
}
