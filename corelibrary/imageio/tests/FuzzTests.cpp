// Broken and hostile files: each decoder answers with an error value, never a crash, and
// refuses declared sizes beyond the limits before it allocates pixel memory.
#include "TestImages.h"
#include "imageio/ImageIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unistd.h>

using namespace imageio;

namespace {

std::vector<uint8_t> sample(const std::string& type)
{
    ImageRef img = testimages::pattern(96, 64);
    if (type != kTypeHEIC)
        return encodeImage(img, type, Properties(), nullptr);
    static std::vector<uint8_t> heic = [&] {
        const testimages::ScratchFolder scratch("lmv_fuzz");
        const std::string& d = scratch.path();
        testimages::writeFile(d + "/s.png", encodeImage(img, kTypePNG, Properties(), nullptr));
        testimages::run({"heif-enc", "-q", "80", d + "/s.png", "-o", d + "/s.heic"});
        return testimages::readFile(d + "/s.heic");
    }();
    return heic;
}

// Any answer is acceptable except a crash: null with an error text, or an image of a sane size.
void decodeSafely(const std::vector<uint8_t>& bytes, bool mustFail, const std::string& what)
{
    auto source = ImageSource::createWithData(bytes);
    if (!source)
        return;
    (void)source->properties();
    (void)source->metadata();
    EXPECT_GE(source->count(), 1u) << what;
    ImageRef image = source->createImage();
    if (mustFail) {
        EXPECT_FALSE(image) << what;
        if (!image) {
            EXPECT_FALSE(source->lastError().empty()) << what;
        }
    }
    if (image) {
        EXPECT_GT(image->width, 0);
        EXPECT_EQ(image->pixels.size(), image->bytesPerRow * size_t(image->height));
    }
}

class BrokenFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(BrokenFiles, TruncatedFilesAreErrors)
{
    const std::vector<uint8_t> good = sample(GetParam());
    ASSERT_GT(good.size(), 200u);
    ASSERT_TRUE(ImageSource::createWithData(good)->createImage());
    // Cut inside the headers, in the pixel data and just before the pixel data ends.
    for (double f : {0.02, 0.1, 0.3, 0.5, 0.75, 0.9}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() * f));
        decodeSafely(cut, true, std::string(GetParam()) + " cut at " + std::to_string(f));
    }
}

TEST_P(BrokenFiles, BitFlippedFilesNeverCrash)
{
    const std::vector<uint8_t> good = sample(GetParam());
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bad = good;
        const int flips = 1 + round % 8;
        for (int k = 0; k < flips; ++k) {
            const size_t at = rng() % bad.size();
            bad[at] ^= uint8_t(1u << (rng() % 8));
        }
        decodeSafely(bad, false, std::string(GetParam()) + " flip round " + std::to_string(round));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BrokenFiles,
                         ::testing::Values(kTypeJPEG, kTypePNG, kTypeTIFF, kTypeHEIC),
                         [](const auto& info) {
                             std::string s = info.param;
                             return s.substr(s.rfind('.') + 1);
                         });

// Files of several images, cut and bit-flipped: their images are counted without a crash, from
// their bytes and from the file, and the count is never below one.
TEST(BrokenFiles, DamagedFilesOfSeveralImagesAreCountedSafely)
{
    const testimages::ScratchFolder scratch("lmv_count");
    ASSERT_FALSE(scratch.path().empty());
    const std::string& dir = scratch.path();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {{"pages.tif", testimages::tiffOfPages(3)},
                 {"moving.gif", testimages::gifOfImages(3)},
                 {"moving.png", testimages::animatedPng(3)},
                 {"burst.heic", testimages::heicOfImages(2, true)}};
    std::mt19937 rng(4321);
    for (const auto& f : files) {
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        for (int round = 0; round < 80; ++round) {
            std::vector<uint8_t> bad = f.bytes;
            if (round % 4 == 0) {
                bad.resize(size_t(rng() % bad.size()));
            } else {
                for (int k = 0; k < 1 + round % 6; ++k)
                    bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
            }
            const std::string path = dir + "/" + f.name;
            ASSERT_TRUE(testimages::writeFile(path, bad));
            EXPECT_GE(imageCountOfFile(path), 1u) << f.name << " round " << round;
            decodeSafely(bad, false, std::string(f.name) + " round " + std::to_string(round));
        }
    }
}

// A JPEG whose frame header declares 60000 x 60000 pixels.
std::vector<uint8_t> jpegBomb()
{
    std::vector<uint8_t> j = encodeImage(testimages::pattern(16, 16), kTypeJPEG, Properties(), nullptr);
    for (size_t i = 0; i + 8 < j.size(); ++i) {
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
            j[i + 5] = 0xEA; j[i + 6] = 0x60; // height 60000
            j[i + 7] = 0xEA; j[i + 8] = 0x60; // width 60000
            break;
        }
    }
    return j;
}

// A PNG whose header declares 100000 x 100000 pixels, with a correct checksum.
std::vector<uint8_t> pngBomb()
{
    std::vector<uint8_t> p = encodeImage(testimages::pattern(16, 16), kTypePNG, Properties(), nullptr);
    const uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    std::copy(dims, dims + 8, p.begin() + 16);
    const uint32_t crc = testimages::crc32(p.data() + 12, 17);
    p[29] = uint8_t(crc >> 24); p[30] = uint8_t(crc >> 16); p[31] = uint8_t(crc >> 8); p[32] = uint8_t(crc);
    return p;
}

TEST(HostileFiles, DeclaredSizesBeyondTheLimitAreRefusedBeforeAllocation)
{
    for (const auto& bytes : {jpegBomb(), pngBomb()}) {
        auto s = ImageSource::createWithData(bytes);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->createImage());
        EXPECT_NE(s->lastError().find("limit"), std::string::npos) << s->lastError();
    }
    // A lower limit refuses an ordinary file the same way.
    const std::vector<uint8_t> tiff = sample(kTypeTIFF);
    const Limits saved = limits();
    setLimits({1000, 100});
    auto s = ImageSource::createWithData(tiff);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->createImage());
    EXPECT_NE(s->lastError().find("limit"), std::string::npos);
    setLimits(saved);
}

TEST(HostileFiles, EmptyAndForeignDataAreNoImages)
{
    EXPECT_FALSE(ImageSource::createWithData({}));
    EXPECT_FALSE(ImageSource::createWithData(std::vector<uint8_t>(64, 'x')));
    EXPECT_FALSE(ImageSource::createWithFile("/nonexistent/file.jpg"));
}

} // namespace
