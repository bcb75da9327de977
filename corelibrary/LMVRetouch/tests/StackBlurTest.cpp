// Stack blur: the tent kernel divided exactly by (r + 1)^2, edge pixels repeated, the eight-column
// path dividing in single precision.
#include "LMVRetouch/StackBlur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Plane = std::vector<uint8_t>;

// One pass down the columns, straight from the definition: tent weights r + 1 - |j| over the
// window, edge rows repeated. Columns of whole groups of eight divide as the lane path does.
Plane naiveColumns(const Plane& in, int width, int height, int r)
{
    Plane out(in.size());
    // The tent weights add up to (r + 1)^2; for r = 1 they are 1, 2, 1 with the sum 4.
    const uint64_t d = static_cast<uint64_t>(r + 1) * (r + 1);
    const float inverse = 1.0f / static_cast<float>(d);
    // A width of 13 gives eight lane columns and five that use the integer divide.
    const int laneColumns = width / 8 * 8;
    for (int c = 0; c < width; ++c) {
        for (int y = 0; y < height; ++y) {
            uint64_t sum = 0;
            for (int j = -r; j <= r; ++j) {
                // Rows beyond the top or bottom are read as the nearest edge row, so the weights
                // keep their full sum at the borders.
                const int yy = std::min(height - 1, std::max(0, y + j));
                sum += static_cast<uint64_t>(in[static_cast<size_t>(yy) * width + c]) * (r + 1 - std::abs(j));
            }
            // Multiplying by a rounded inverse can truncate differently from an integer divide, so
            // the reference has to copy both paths to match byte for byte. The largest sum in
            // these tests, 255 * 101^2 = 2,601,255, is still exact in single precision.
            int v;
            if (c < laneColumns)
                v = std::min(255, static_cast<int>(static_cast<float>(static_cast<uint32_t>(sum)) * inverse));
            else
                v = static_cast<int>(sum / d);
            out[static_cast<size_t>(y) * width + c] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

Plane transposed(const Plane& in, int width, int height)
{
    // The result is height wide and width high, so callers swap the two sizes.
    Plane out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<size_t>(x) * height + y] = in[static_cast<size_t>(y) * width + x];
    return out;
}

Plane naiveBlur(const Plane& in, int width, int height, int r)
{
    // The horizontal pass comes first, done as a column pass on the transposed image. The order
    // matters because each pass truncates to bytes, and the groups of eight are counted over rows
    // in this pass.
    Plane h = transposed(naiveColumns(transposed(in, width, height), height, width, r), height, width);
    return naiveColumns(h, width, height, r);
}

TEST(StackBlur, RadiusOneImpulse)
{
    // At 7 x 7 no group of eight fits, so both passes divide integers. Across, 255 becomes 63,
    // 127, 63; down, the centre is 127 * 2 / 4 = 63, its neighbours 127 / 4 = 31 or 63 * 2 / 4 =
    // 31, and the corners 63 / 4 = 15.
    Plane p(7 * 7, 0);
    p[3 * 7 + 3] = 255;
    retouch::stack_blur8_vec(p.data(), p.data(), 7, 7, 7, 1);
    EXPECT_EQ(p[3 * 7 + 3], 63);
    EXPECT_EQ(p[2 * 7 + 3], 31);
    EXPECT_EQ(p[4 * 7 + 3], 31);
    EXPECT_EQ(p[3 * 7 + 2], 31);
    EXPECT_EQ(p[3 * 7 + 4], 31);
    EXPECT_EQ(p[2 * 7 + 2], 15);
    EXPECT_EQ(p[4 * 7 + 4], 15);
    EXPECT_EQ(p[1 * 7 + 3], 0);

    // The horizontal pass alone: 63, 127, 63 on the impulse's row.
    Plane row(7 * 7, 0);
    row[3 * 7 + 3] = 255;
    Plane t = transposed(row, 7, 7);
    // The function blurs down the columns in place, so transposing before and after turns it into
    // the horizontal pass.
    retouch::stack_blur_columns(t.data(), 7, 7, 1);
    Plane back = transposed(t, 7, 7);
    EXPECT_EQ(back[3 * 7 + 2], 63);
    EXPECT_EQ(back[3 * 7 + 3], 127);
    EXPECT_EQ(back[3 * 7 + 4], 63);
}

TEST(StackBlur, ConstantImagesStayForEveryRadius)
{
    // A product only slightly below the constant would truncate to one less, so this checks the
    // single-precision divide over many divisors. 23 x 19 leaves columns and rows over after the
    // groups of eight, so both paths run in both passes.
    for (int r : {1, 2, 5, 17, 40, 300}) {
        for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(255)}) {
            Plane p(23 * 19, v);
            retouch::stack_blur8_vec(p.data(), p.data(), 23, 19, 23, r);
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [v](uint8_t x) { return x == v; }))
                << "r " << r << " value " << int(v);
        }
    }
}

TEST(StackBlur, MatchesTheDefinitionOnRandomImages)
{
    std::mt19937 rng(7);
    // The sizes select the paths: 5 x 4 never fills a group of eight, 8 x 8 uses groups only, and
    // 33 x 17 leaves one column and one row over.
    struct Case {
        int width, height, r;
    } cases[] = {{5, 4, 1}, {7, 30, 3}, {8, 8, 2}, {33, 17, 4}, {64, 40, 9}, {19, 6, 25} /* r beyond the image */,
                 {40, 3, 100}};
    for (const Case& c : cases) {
        Plane src(static_cast<size_t>(c.width) * c.height);
        for (auto& v : src)
            v = static_cast<uint8_t>(rng() & 255);
        Plane expected = naiveBlur(src, c.width, c.height, c.r);
        Plane dst(src.size(), 0);
        retouch::stack_blur8_vec(src.data(), dst.data(), c.width, c.height, c.width, c.r);
        EXPECT_EQ(dst, expected) << c.width << "x" << c.height << " r " << c.r;
        // In place gives the same bytes.
        Plane same = src;
        retouch::stack_blur8_vec(same.data(), same.data(), c.width, c.height, c.width, c.r);
        EXPECT_EQ(same, dst) << c.width << "x" << c.height << " r " << c.r;
        // And the integer divide of the one-column path is never more than 1 away from the lanes'.
        for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_LE(std::abs(int(dst[i]) - int(expected[i])), 1);
    }
}

TEST(StackBlur, StridePaddingIsNeverWritten)
{
    // Each row has seven bytes of padding. Source and destination padding differ, so copying it
    // across would show up as well as blurring into it.
    const int width = 13, height = 9, stride = 20;
    Plane src(static_cast<size_t>(stride) * height, 0xAB), dst(src.size(), 0xCD);
    std::mt19937 rng(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            src[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(rng());
    retouch::stack_blur8_vec(src.data(), dst.data(), width, height, stride, 3);
    // The reference knows no stride, so it gets the rows packed together.
    Plane packed(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            packed[static_cast<size_t>(y) * width + x] = src[static_cast<size_t>(y) * stride + x];
    Plane expected = naiveBlur(packed, width, height, 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            const uint8_t got = dst[static_cast<size_t>(y) * stride + x];
            if (x < width)
                EXPECT_EQ(got, expected[static_cast<size_t>(y) * width + x]);
            else
                EXPECT_EQ(got, 0xCD) << "padding at " << x << "," << y;
        }
    }
}

TEST(StackBlur, RadiusBelowOneCopies)
{
    Plane src = {1, 2, 3, 4, 5, 6}, dst(6, 0);
    retouch::stack_blur8_vec(src.data(), dst.data(), 3, 2, 3, 0);
    EXPECT_EQ(dst, src);
}

TEST(StackBlur, ThreeChannelsBlurEachChannelAlone)
{
    const int width = 21, height = 11, r = 4;
    std::mt19937 rng(11);
    Plane rgb(static_cast<size_t>(width) * height * 3);
    for (auto& v : rgb)
        v = static_cast<uint8_t>(rng());
    Plane out(rgb.size());
    retouch::stack_blur_vec(rgb.data(), out.data(), width, height, r);
    // Samples are interleaved, so channel ch of pixel i is at 3 * i + ch; each plane is blurred
    // alone to show that no channel leaks into another.
    for (int ch = 0; ch < 3; ++ch) {
        Plane plane(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = rgb[3 * i + ch];
        Plane expected = naiveBlur(plane, width, height, r);
        for (size_t i = 0; i < plane.size(); ++i)
            ASSERT_EQ(out[3 * i + ch], expected[i]) << "channel " << ch << " pixel " << i;
    }
    // The in-place run comes last because it overwrites the source that the channel checks read.
    retouch::stack_blur_vec(rgb.data(), rgb.data(), width, height, r);
    EXPECT_EQ(rgb, out);
}

}  // namespace
