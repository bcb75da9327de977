// The face finder the engine binds counts every face it found, also those the caller's buffer has
// no room for: a full buffer can then be told from a complete list.
#include "faces/LMVFaceMesh.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include "ILMVAIEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

// Forwards to a real detector and notes, in one shared log, which detector was asked.
class NotingDetector : public ILMVAIEngine {
public:
    NotingDetector(ILMVAIEngine* real, char name, std::string* log) : m_real(real), m_name(name), m_log(log) {}
    LMVAIDetection processImage(unsigned char* p, int w, int h, int s, int a, int b, int c, int* x, int* y,
                                int* z) override
    {
        m_log->push_back(m_name);
        return m_real->processImage(p, w, h, s, a, b, c, x, y, z);
    }
    LMVAIDetection processImageSkintone(unsigned char* p, int w, int h, int s, int a, int b, int c,
                                        LMVAIDetection d) override
    {
        return m_real->processImageSkintone(p, w, h, s, a, b, c, d);
    }
    bool canProcessSkintone(LMVAIDetection d) override { return m_real->canProcessSkintone(d); }
    LMVAIInternalResult processImageInternal(unsigned char* p, int w, int h, int s, int a, int b, int c, int* x,
                                             int* y, int* z) override
    {
        m_log->push_back(m_name);
        return m_real->processImageInternal(p, w, h, s, a, b, c, x, y, z);
    }
    LMVAIDevInfo getDevInfo() override { return m_real->getDevInfo(); }
    LMVAIModelInfo getModelInfo(bool v) override { return m_real->getModelInfo(v); }
    bool getCategoryGroupPreset(int* length, char* buffer) override
    {
        return m_real->getCategoryGroupPreset(length, buffer);
    }

private:
    ILMVAIEngine* m_real;
    char m_name;
    std::string* m_log;
};

// The engine's face list: the front detector is asked first, and the photograph's face is found.
TEST(LmvFaceMeshDetect, TheFrontDetectorLeadsAndTheFaceIsFound)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines faces = ts::loadFaceEngines();
    ASSERT_TRUE(faces.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    ASSERT_FALSE(photo.empty());
    std::string log;
    NotingDetector front(faces.front.get(), 'F', &log), back(faces.back.get(), 'B', &log);
    std::vector<LMVFaceRect> out(4);
    const int found = lmvFaceMeshDetect(photo.pixels.data(), photo.width, photo.height, photo.width * 3, &front,
                                        &back, faces.mesh.get(), faces.shape.get(), out.data(), 4);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], 'F') << "detectors asked: " << log;
    ASSERT_GE(found, 1) << "detectors asked: " << log;
    // On the hand-marked face (180..270, 80..200); records are in pixels of the image given.
    const double cx = out[0].x + out[0].width / 2.0, cy = out[0].y + out[0].height / 2.0;
    EXPECT_GT(cx, 180);
    EXPECT_LT(cx, 270);
    EXPECT_GT(cy, 80);
    EXPECT_LT(cy, 200);
}

} // namespace
