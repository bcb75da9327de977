// The face finder the engine binds counts every face it found, also those the caller's buffer has
// no room for: a full buffer can then be told from a complete list.
#include "faces/LMVFaceMesh.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include "ILMVAIEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ts = lumivo::testsupport;

extern "C" int32_t lmvFaceMeshDetect(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                     ILMVAIEngine* fdFront, ILMVAIEngine* fdBack, ILMVAIEngine* faceMesh,
                                     ILMVAIEngine* faceShape, LMVFaceRect* out, int32_t capacity);

namespace {

// The astronaut's head, cut out and laid side by side in a 2 x 2 grid: four faces.
std::vector<uint8_t> fourHeads(const ts::DecodedImage& photo, int* width, int* height)
{
    const int X = 150, Y = 30, w = 160, h = 190; // the head with some margin
    *width = 2 * w;
    *height = 2 * h;
    std::vector<uint8_t> out(static_cast<size_t>(*width) * *height * 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < h; ++y)
                std::copy_n(photo.pixels.begin() + (static_cast<long>(Y + y) * photo.width + X) * 3, w * 3,
                            out.begin() + ((static_cast<long>(r) * h + y) * *width + static_cast<long>(c) * w) * 3);
    return out;
}

TEST(LmvFaceMeshDetect, CountsEveryFaceAndWritesOnlyWhatFits)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines faces = ts::loadFaceEngines();
    ASSERT_TRUE(faces.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    ASSERT_FALSE(photo.empty());
    int W = 0, H = 0;
    std::vector<uint8_t> pixels = fourHeads(photo, &W, &H);
    for (int capacity : {1, 3, 4, 8}) {
        std::vector<LMVFaceRect> out(static_cast<size_t>(capacity) + 1);
        out.back().width = -7; // one record past the buffer: never written
        const int found = lmvFaceMeshDetect(pixels.data(), W, H, W * 3, faces.front.get(), faces.back.get(),
                                            faces.mesh.get(), faces.shape.get(), out.data(), capacity);
        EXPECT_EQ(found, 4) << "capacity " << capacity;
        for (int i = 0; i < std::min(capacity, 4); ++i)
            EXPECT_GT(out[static_cast<size_t>(i)].width, 0) << "capacity " << capacity << ", face " << i;
        EXPECT_EQ(out.back().width, -7) << "capacity " << capacity;
    }
}

} // namespace
