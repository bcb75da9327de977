// The red flags' wide form (AVX-512) against the plain loop and the AVX2 form, on every colour of
// 8-bit pixels in three and four samples with red first or third, and on rows whose widths fall
// around the 32-pixel blocks. The library's own source is compiled in to reach its kernels.
#include "../RedEye.cpp"

#include <gtest/gtest.h>

namespace {

template <int Spp, int Red>
void compareEveryColour()
{
    // One row a red level: every green and blue beside it.
    std::vector<uint8_t> row(size_t(65536) * Spp + 64, 0x5a);
    std::vector<uint8_t> plain(65536), wide(65536), dispatched(65536);
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 65536; ++i) {
            uint8_t* p = row.data() + size_t(i) * Spp;
            p[Red] = uint8_t(r);
            p[1] = uint8_t(i >> 8);
            p[2 - Red] = uint8_t(i & 255);
        }
        redFlagsOf<1, Spp, Red>(row.data(), 65536, plain.data());
        std::fill(wide.begin(), wide.end(), uint8_t(0x77));
        const int done = redFlagsAvx512<Spp, Red>(row.data(), 65536, wide.data());
        ASSERT_EQ(done, 65536);
        redFlags<1, Spp, Red>(row.data(), 65536, dispatched.data());
        ASSERT_EQ(wide, plain) << "red " << r << " spp " << Spp << " at " << Red;
        ASSERT_EQ(dispatched, plain) << "red " << r << " spp " << Spp << " at " << Red;
    }
}

template <int Spp, int Red>
void compareWidths()
{
    uint32_t seed = 17;
    for (int width : {0, 1, 5, 31, 32, 33, 63, 64, 65, 95, 96, 97, 200, 257}) {
        // The row ends where its pixels end: a read past it would show under a memory checker.
        std::vector<uint8_t> row(size_t(width) * Spp);
        for (uint8_t& v : row) {
            seed = seed * 1664525u + 1013904223u;
            v = uint8_t(seed >> 24);
            if ((seed & 0x300) == 0)
                v = uint8_t(85 + (seed >> 4) % 12); // near the red level's threshold
        }
        std::vector<uint8_t> plain(size_t(width) + 32, 0), dispatched(size_t(width) + 32, 0);
        redFlagsOf<1, Spp, Red>(row.data(), width, plain.data());
        redFlags<1, Spp, Red>(row.data(), width, dispatched.data());
        EXPECT_EQ(dispatched, plain) << "width " << width << " spp " << Spp << " at " << Red;
    }
}

TEST(RedFlags, WideFormGivesThePlainFlagsForEveryColour)
{
    if (!wideFlags())
        GTEST_SKIP() << "no AVX-512 with byte permutes on this processor";
    compareEveryColour<3, 0>();
    compareEveryColour<3, 2>();
    compareEveryColour<4, 0>();
    compareEveryColour<4, 2>();
}

TEST(RedFlags, WideFormGivesThePlainFlagsAroundTheBlocks)
{
    if (!wideFlags())
        GTEST_SKIP() << "no AVX-512 with byte permutes on this processor";
    compareWidths<3, 0>();
    compareWidths<3, 2>();
    compareWidths<4, 0>();
    compareWidths<4, 2>();
}

} // namespace
