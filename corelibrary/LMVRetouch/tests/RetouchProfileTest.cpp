// The retouch profile: which faces count, the run-length skin mask coding, the exports.
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/lmvretouch.h"
#include "LMVRetouch/SkinMasks.h"
#include "RetouchFixture.h"
#include "testsupport/ScriptedEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A face whose landmarks 127 and 356 lie `span` pixels apart on a 1000 x 1000 image and whose
// landmarks 10 and 152 are close.
std::vector<float> faceWithSpan(float span)
{
    // Every coordinate starts at 0.5, so landmarks 10 and 152 coincide and only the distance
    // between 127 and 356, set below, can make this face count.
    std::vector<float> lm(478 * 3, 0.5f);
    lm[3 * 127] = 0.2f;
    // Landmarks are fractions of the image, so a span of 200.5 adds 0.2005, which is 200.5 pixels
    // again at a width of 1000.
    lm[3 * 356] = 0.2f + span / 1000.0f;
    return lm;
}

TEST(RetouchProfile, FacesCountAboveTwoHundredPixels)
{
    // The limit is strict: 200.5 pixels counts and exactly 200 does not. At 200 the sum only
    // doubles 0.2f, which is exact in floating point, so rounding does not push the face over the
    // limit.
    EXPECT_TRUE(RetouchPrecalc::faceCounts(faceWithSpan(200.5f).data(), 1000, 1000));
    EXPECT_FALSE(RetouchPrecalc::faceCounts(faceWithSpan(200.0f).data(), 1000, 1000));
    // Here 127 and 356 coincide and the vertical distance from 10 to 152 is 0.2005 of the height,
    // or 200.5 pixels. Either distance alone is enough.
    std::vector<float> tall(478 * 3, 0.5f);
    tall[3 * 10 + 1] = 0.1f;
    tall[3 * 152 + 1] = 0.3005f;
    EXPECT_TRUE(RetouchPrecalc::faceCounts(tall.data(), 1000, 1000));
}

TEST(RetouchProfile, SmallFacesAreDroppedAndSkinTypesFollowTheirFace)
{
    retouchtest::Photo one = retouchtest::astronaut();
    retouchtest::Photo three;
    cv::hconcat(std::vector<cv::Mat>{one.rgb, one.rgb, one.rgb}, three.rgb);
    three.faces = 3;
    for (int copy = 0; copy < 3; ++copy)
        for (int i = 0; i < 478; ++i) {
            // The middle face is shrunk to a tenth about its nose: it no longer counts.
            const float shrink = copy == 1 ? 0.1f : 1.0f;
            // The shrink is applied in the copy's own coordinates, before they are mapped into the
            // wide image; the fixed point is (0.45, 0.25).
            const float x = (one.landmarks[3 * i] - 0.45f) * shrink + 0.45f;
            const float y = (one.landmarks[3 * i + 1] - 0.25f) * shrink + 0.25f;
            // The joined image is three times as wide, so x is shifted by whole copies and divided
            // by three: 0.45 in the last copy becomes 2.45 / 3, about 0.817. The height is
            // unchanged, so y stays as it is.
            three.landmarks.insert(three.landmarks.end(), {(x + copy) / 3.0f, y, 0.0f});
        }
    auto engine = retouchtest::skinEngine();
    void* profile = lmvretouch_createProfile();
    // The 6 belongs to the face that is dropped. If types were read by output index instead of
    // input index, the second remaining face would report 6 rather than 9.
    int types[3] = {4, 6, 9};
    cv::Mat pixels = three.rgb.clone();
    lmvretouch_precalc(profile, engine.get(), 0, 0, 0, nullptr, true, nullptr, pixels.cols, pixels.rows, 3,
                       three.landmarks.data(), nullptr, types, pixels.data, pixels.cols, pixels.rows,
                       static_cast<int>(pixels.step), 0, 0, 0);
    auto* p = static_cast<RetouchPrecalc*>(profile);
    ASSERT_EQ(p->getFaceCount(), 2);
    LMVFaceRect second;
    // Zeroed first, so a getter that wrote nothing would leave 0 and fail the check for 9.
    std::memset(&second, 0, sizeof second);
    p->getFaceRect(1, &second);
    EXPECT_EQ(second.skinType, 9);  // the third input face's type (whole mask only: no types computed)
    // Two faces remain, so valid indices are 0 and 1. Anything outside gives a null pointer or an
    // empty rectangle rather than a read beyond the list.
    EXPECT_EQ(p->getFaceLandmarks(-1), nullptr);
    EXPECT_EQ(p->getFaceLandmarks(2), nullptr);
    EXPECT_EQ(p->faceROI(7), cv::Rect(0, 0, 0, 0));
    lmvretouch_destroyProfile(profile);
}

TEST(RetouchProfile, FilledOnceAndEmptyWithoutFaces)
{
    retouchtest::Photo photo = retouchtest::astronaut();
    auto engine = retouchtest::skinEngine();
    void* profile = retouchtest::precalc(photo, engine.get());
    int w = 0, h = 0;
    // A null buffer only asks for the mask's size; the caller then allocates w * h bytes and calls
    // again with the same size.
    ASSERT_EQ(lmvretouch_fill_skinsegm(profile, &w, &h, nullptr), 0);
    std::vector<unsigned char> before(static_cast<size_t>(w) * h);
    ASSERT_EQ(lmvretouch_fill_skinsegm(profile, &w, &h, before.data()), 0);
    // A second calculation, even with other landmarks, changes nothing.
    retouchtest::Photo moved = photo;
    // Landmarks are x, y, z triples, so a step of three moves x alone, by a twentieth of the image
    // width.
    for (size_t i = 0; i < moved.landmarks.size(); i += 3)
        moved.landmarks[i] += 0.05f;
    cv::Mat pixels = moved.rgb.clone();
    lmvretouch_precalc(profile, engine.get(), 0, 0, 0, nullptr, false, nullptr, pixels.cols, pixels.rows, 1,
                       moved.landmarks.data(), nullptr, nullptr, pixels.data, pixels.cols, pixels.rows,
                       static_cast<int>(pixels.step), 0, 0, 0);
    std::vector<unsigned char> after(before.size());
    ASSERT_EQ(lmvretouch_fill_skinsegm(profile, &w, &h, after.data()), 0);
    EXPECT_EQ(after, before);
    // The size passed with a real buffer must equal the mask's own, otherwise the call returns -3.
    int wrongW = w + 1;
    EXPECT_EQ(lmvretouch_fill_skinsegm(profile, &wrongW, &h, after.data()), -3);
    lmvretouch_destroyProfile(profile);

    // The landmarks are supplied but the face count is 0, and the count decides: there is no mask
    // to fetch (-2), yet applying succeeds and leaves the image as it was.
    void* empty = retouchtest::precalc(retouchtest::Photo{photo.rgb, photo.landmarks, 0}, engine.get());
    EXPECT_EQ(lmvretouch_fill_skinsegm(empty, &w, &h, nullptr), -2);
    cv::Mat image = photo.rgb.clone();
    LMVFBPARAM all = retouchtest::all();
    EXPECT_EQ(lmvretouch_apply(empty, image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, &all, 0), 0);
    // countNonZero accepts one channel only, so both images are viewed as single-channel before
    // they are compared.
    EXPECT_EQ(cv::countNonZero(image.reshape(1) != photo.rgb.reshape(1)), 0);
    lmvretouch_destroyProfile(empty);

    EXPECT_EQ(lmvretouch_apply(nullptr, image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, &all, 0), -1);
    EXPECT_EQ(lmvretouch_fill_skinsegm(nullptr, &w, &h, nullptr), -1);
    // wrongW is only a place for the byte count here; its value plays no part.
    EXPECT_EQ(lmvretouch_fill_skinsegm_rle(nullptr, &w, &h, nullptr, &wrongW), -1);
    lmvretouch_destroyProfile(nullptr);
}

TEST(RetouchRunLength, EncodingOfSmallMasks)
{
    // Entries are a value bit followed by run lengths. The grey value 200 is coded as bit 1, so
    // one pixel becomes {1, 1}.
    const unsigned char one[1] = {200};
    EXPECT_EQ(encodeSkinMaskRle(one, 1, 1), (std::vector<uint16_t>{1, 1}));
    // The first entry is the starting bit and each later run flips it, so 100 zeros, a single one
    // and 65434 zeros need only one value entry. The runs add up to 65535, exactly one full block.
    std::vector<unsigned char> block(65535, 0);
    block[100] = 255;
    const auto entries = encodeSkinMaskRle(block.data(), 65535, 1);
    EXPECT_EQ(entries, (std::vector<uint16_t>{0, 100, 1, 65434}));
    // One pixel more than a block holds: the second block starts with its own value bit, giving
    // {1, 65535} and then {1, 1}.
    std::vector<unsigned char> longer(65536, 255);
    EXPECT_EQ(encodeSkinMaskRle(longer.data(), 256, 256), (std::vector<uint16_t>{1, 65535, 1, 1}));
}

TEST(RetouchRunLength, RoundTripThroughTheProfile)
{
    retouchtest::Photo photo = retouchtest::astronaut();
    auto engine = retouchtest::skinEngine();
    void* first = retouchtest::precalc(photo, engine.get());
    int w = 0, h = 0, bytes = 0;
    ASSERT_EQ(lmvretouch_fill_skinsegm_rle(first, &w, &h, nullptr, &bytes), 0);
    std::vector<unsigned char> rle(static_cast<size_t>(bytes));
    ASSERT_EQ(lmvretouch_fill_skinsegm_rle(first, &w, &h, rle.data(), &bytes), 0);
    std::vector<unsigned char> decoded;
    ASSERT_TRUE(decodeSkinMaskRle(rle.data(), bytes, w, h, &decoded));
    std::vector<unsigned char> mask(static_cast<size_t>(w) * h);
    ASSERT_EQ(lmvretouch_fill_skinsegm(first, &w, &h, mask.data()), 0);
    // The coding keeps one bit per pixel, so a soft mask comes back cut at 128: 127 becomes 0 and
    // 128 becomes 255.
    for (size_t i = 0; i < mask.size(); ++i)
        ASSERT_EQ(decoded[i], mask[i] >= 128 ? 255 : 0) << i;

    // A profile given that coding does not run the model and holds the same binary mask.
    void* second = retouchtest::precalc(photo, nullptr, rle.data(), w, h, bytes);
    std::vector<unsigned char> again(mask.size());
    ASSERT_EQ(lmvretouch_fill_skinsegm(second, &w, &h, again.data()), 0);
    // Compared with the decoded mask, not the first profile's soft one, because the grey levels
    // were lost in the coding.
    EXPECT_EQ(again, decoded);
    lmvretouch_destroyProfile(first);
    lmvretouch_destroyProfile(second);
}

TEST(RetouchRunLength, HostileCodingsAreRefused)
{
    // The decoder reads raw bytes, so each 16-bit entry is laid out as two bytes in the machine's
    // own order.
    auto bytesOf = [](std::vector<uint16_t> e) {
        std::vector<unsigned char> b(e.size() * 2);
        std::memcpy(b.data(), e.data(), b.size());
        return b;
    };
    struct Case {
        const char* why;
        std::vector<uint16_t> entries;
        int w, h;
        bool ok;
    } cases[] = {
        {"exact", {1, 3, 1}, 2, 2, true},
        {"more data than pixels stops at the mask's end", {0, 4, 9, 9, 9}, 2, 2, true},
        {"a run past the mask's end", {1, 5}, 2, 2, false},
        {"a run past its block", {0, 65535, 7}, 65536, 2, false},
        {"a value entry that is not a bit", {7, 4}, 2, 2, false},
        {"too few pixels", {0, 2}, 2, 2, false},
        {"an empty mask size", {0, 1}, 0, 5, false},
        {"a huge mask size", {0, 1}, 100000, 100000, false},
    };
    // In the exact case, {1, 3, 1} is three ones and then one zero, filling 2 x 2. {0, 2} covers
    // only two of the four pixels, and 100000 x 100000 is ten thousand million pixels, more than a
    // 32-bit int can hold.
    for (const Case& c : cases) {
        const auto bytes = bytesOf(c.entries);
        std::vector<unsigned char> out;
        EXPECT_EQ(decodeSkinMaskRle(bytes.data(), static_cast<int>(bytes.size()), c.w, c.h, &out), c.ok) << c.why;
    }
    // Refused data makes the profile segment the image itself.
    retouchtest::Photo photo = retouchtest::astronaut();
    auto engine = retouchtest::skinEngine();
    auto bad = bytesOf({1, 5});
    void* profile = retouchtest::precalc(photo, engine.get(), bad.data(), 2, 2, static_cast<int>(bad.size()));
    int w = 0, h = 0;
    ASSERT_EQ(lmvretouch_fill_skinsegm(profile, &w, &h, nullptr), 0);
    // The photo's width rather than 2 shows that the size given with the refused coding was not
    // adopted either.
    EXPECT_EQ(w, photo.rgb.cols);
    lmvretouch_destroyProfile(profile);
}

TEST(RetouchProfile, NoSegmentationEngineLeavesTheMasksEmpty)
{
    retouchtest::Photo photo = retouchtest::astronaut();
    void* profile = retouchtest::precalc(photo, nullptr);
    auto* p = static_cast<RetouchPrecalc*>(profile);
    ASSERT_EQ(p->getFaceCount(), 1);
    ASSERT_TRUE(p->hasSkinMask());
    // This wraps the profile's own memory without copying it, so it may only be used before the
    // profile is destroyed. The cast is there because cv::Mat takes a non-const pointer.
    const cv::Mat whole(p->skinMaskHeight(), p->skinMaskWidth(), CV_8UC1, const_cast<unsigned char*>(p->skinMask()));
    EXPECT_EQ(cv::countNonZero(whole), 0);
    cv::Rect r;
    EXPECT_EQ(cv::countNonZero(p->faceSkinMaskSmall(&r, nullptr, 0)), 0);
    cv::Mat image = photo.rgb.clone();
    LMVFBPARAM smooth = retouchtest::only(retouchtest::Stage::Smooth);
    EXPECT_EQ(lmvretouch_apply(profile, image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, &smooth, 1), 0);
    // With an all-zero mask the Smooth stage succeeds but has no pixels to change.
    EXPECT_EQ(cv::countNonZero(image.reshape(1) != photo.rgb.reshape(1)), 0);
    lmvretouch_destroyProfile(profile);
}

TEST(SkinSegmentation, OnlyASkinModelIsRunIntoTheClassRaster)
{
    // Every kind writes its own output: a lens model of the same 256 input side writes 65,536
    // four-byte values where the skin model writes 65,536 class bytes.
    std::vector<unsigned char> image(256 * 256 * 3, 120);
    ScriptedEngine::Answer allSkin;
    // 16,384 four-byte values make the 65,536 class bytes, and four equal bytes read the same in
    // either byte order.
    allSkin.ints.assign(256 * 256 / 4, 0x03030303);  // class 3 in every byte
    ScriptedEngine::Answer lensMap;
    lensMap.floats.assign(256 * 256, 1.0f);
    // The face and scene kinds carry the all-skin answer on purpose: if one of them were run, its
    // mask would fill with 255 instead of staying empty.
    const struct {
        int kind;
        ScriptedEngine::Answer answer;
        int runs;
        int masked;
    } cases[] = {{LMVAI_SkinSegm, allSkin, 1, 256 * 256}, {LMVAI_LensSegm, lensMap, 0, 0},
                 {LMVAI_Face, allSkin, 0, 0}, {LMVAI_Scene, allSkin, 0, 0}};
    for (const auto& c : cases) {
        ScriptedEngine engine(c.kind, 256, -1);
        engine.answers = {c.answer};
        // The 7 is neither 0 nor 255, so a pixel left unwritten would be missing from both counts
        // below. A refused engine must therefore still clear the mask.
        std::vector<unsigned char> mask(256 * 256, 7);
        fill256x256skinSegm(image.data(), 256 * 3, 0, 0, 0, 0, 256, 0, 256, &engine, mask.data(), false);
        EXPECT_EQ(static_cast<int>(engine.calls.size()), c.runs) << "kind " << c.kind;
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), c.masked) << "kind " << c.kind;
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), 256 * 256 - c.masked) << "kind " << c.kind;
    }
}

}  // namespace
