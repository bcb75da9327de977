// Two passes work on a reduced picture, where the description resizes the whole picture once: the
// detector input of a large photograph is first averaged down by a whole factor (a few filter taps
// a pixel instead of dozens), and the expanded auto-crop pass runs on a copy of at most 1024 pixels
// (its grey canvas is four times the picture: 288 MB for 24 megapixels at full size). Both answer
// in fractions of the picture. These tests hold them to the full-size road on the astronaut,
// enlarged four times, in pixels of the detector's input square, the finest step either road can
// tell apart: detection and face rectangles within one such pixel, landmarks within one and a half
// on average and two at worst.
#include "faces/LMVAutoCrop.h"
#include "faces/LMVFaceMesh.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include "ILMVAIEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ts = lumivo::testsupport;

namespace {

// In pixels of the detector's input square.
constexpr double kRectPixels = 1.0;
constexpr double kMeanLandmarkPixels = 1.5;
constexpr double kWorstLandmarkPixels = 2.0;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // RGB, rows packed
    LMVIMAGE view() { return LMVIMAGE{width, height, width * 3, LMV_PIXEL_RGB24, pixels.data()}; }
};

// The part of the photograph from (x, y) on, enlarged `factor` times by the engine's resize.
Picture enlarged(const ts::DecodedImage& photo, int x, int y, int factor)
{
    Picture cut;
    cut.width = photo.width - x;
    cut.height = photo.height - y;
    cut.pixels.resize(static_cast<size_t>(cut.width) * cut.height * 3);
    for (int r = 0; r < cut.height; ++r)
        std::memcpy(cut.pixels.data() + static_cast<size_t>(r) * cut.width * 3,
                    photo.pixels.data() + (static_cast<size_t>(r + y) * photo.width + x) * 3,
                    static_cast<size_t>(cut.width) * 3);
    Picture big;
    big.width = cut.width * factor;
    big.height = cut.height * factor;
    big.pixels.resize(static_cast<size_t>(big.width) * big.height * 3);
    LMVIMAGE from = cut.view(), to = big.view();
    EXPECT_EQ(LMV_Resize(&from, &to), 0);
    return big;
}

// The description's detector step: the whole picture resized once into the letterboxed square,
// and the best detection normalised to the picture. False when nothing was found.
bool singleResizeDetection(ILMVAIEngine* detector, LMVIMAGE* image, myRECT* best)
{
    const int S = detector->getModelInfo(false).inputSize;
    const double aspect = static_cast<double>(image->width) / image->height;
    const int rw = aspect >= 1 ? S : static_cast<int>(aspect * S);
    const int rh = aspect >= 1 ? static_cast<int>(S / aspect) : S;
    std::vector<uint8_t> square(static_cast<size_t>(S) * S * 3, 0);
    const int padX = static_cast<int>((S - rw) * 0.5), padY = static_cast<int>((S - rh) * 0.5);
    LMVIMAGE target{rw, rh, S * 3, LMV_PIXEL_RGB24, square.data() + (static_cast<size_t>(padY) * S + padX) * 3};
    if (LMV_Resize(image, &target) != 0)
        return false;
    std::vector<int> a(54), b(1 + 17 * 896), c(256);
    const LMVAIDetection r = detector->processImage(square.data(), S, S, S * 3, 0, 0, 0, a.data(), b.data(), c.data());
    if (!r.valid || b[0] < 1)
        return false;
    const int* d = b.data() + 1;
    for (int i = 1; i < std::min(b[0], 896); ++i)
        if (b[1 + i * 17] > d[0])
            d = b.data() + 1 + i * 17;
    const int x0 = d[1] > padX ? d[1] - padX : 0, y0 = d[2] > padY ? d[2] - padY : 0;
    const int right = std::min(d[1] + d[3], rw + padX), bottom = std::min(d[2] + d[4], rh + padY);
    best->x = static_cast<float>(static_cast<double>(x0) / rw);
    best->y = static_cast<float>(static_cast<double>(y0) / rh);
    best->w = static_cast<float>(static_cast<double>(right - x0 - padX) / rw);
    best->h = static_cast<float>(static_cast<double>(bottom - y0 - padY) / rh);
    // The roll from the eye and ear key points, each pair weighted by what it can tell.
    const auto roll = [](int x0, int y0, int x1, int y1, double* angle, double* weight) {
        const double dx = static_cast<double>(x1) - x0;
        *angle = dx > 0.1 ? std::atan((static_cast<double>(y1) - y0) / dx) * 57.2957763671875 : y0 < y1 ? 90.0 : -90.0;
        *weight = dx > 0.1 ? 1.0 : 0.001;
    };
    double a1, w1, a2, w2;
    roll(d[5], d[6], d[7], d[8], &a1, &w1);
    roll(d[13], d[14], d[15], d[16], &a2, &w2);
    best->angle = static_cast<float>((a1 * w1 + a2 * w2) / (w1 + w2));
    best->score = d[0];
    return true;
}

struct Spread {
    double mean = 0, worst = 0;
};

Spread landmarkSpread(const std::vector<NormalizedLandmark>& a, const std::vector<NormalizedLandmark>& b)
{
    Spread s;
    if (a.size() != b.size() || a.empty())
        return Spread{1, 1};
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = std::hypot(a[i].x - b[i].x, a[i].y - b[i].y);
        s.mean += d;
        s.worst = std::max(s.worst, d);
    }
    s.mean /= static_cast<double>(a.size());
    return s;
}

TEST(ShrunkPasses, AveragedDetectorInputMatchesTheSingleResize)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    ASSERT_TRUE(e.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    ASSERT_FALSE(photo.empty());
    Picture big = enlarged(photo, 0, 0, 4); // 2048 x 2048: eight times the larger detector's side
    LMVIMAGE image = big.view();
    for (ILMVAIEngine* detector : {e.front.get(), e.back.get()}) {
        const int S = detector->getModelInfo(false).inputSize;
        ASSERT_GE(image.width / (4 * S), 2) << "the picture must be large enough to be averaged first";
        myRECT averaged{}, single{};
        ASSERT_TRUE(detectBlazeFaceFD(detector, &image, &averaged, S, 0, nullptr)) << S;
        ASSERT_TRUE(singleResizeDetection(detector, &image, &single)) << S;
        const double pixel = 1.0 / S; // a square picture fills the square
        EXPECT_NEAR(averaged.x, single.x, kRectPixels * pixel + 1e-6) << S;
        EXPECT_NEAR(averaged.y, single.y, kRectPixels * pixel + 1e-6) << S;
        EXPECT_NEAR(averaged.w, single.w, kRectPixels * pixel + 1e-6) << S;
        EXPECT_NEAR(averaged.h, single.h, kRectPixels * pixel + 1e-6) << S;
        EXPECT_NEAR(averaged.angle, single.angle, 1.0) << S;
        // The meshes of the two rectangles, on the full-size picture.
        std::vector<std::vector<NormalizedLandmark>> meshes;
        ASSERT_TRUE(detectFacemeshInRect(e.mesh.get(), &averaged, &image, &meshes));
        ASSERT_TRUE(detectFacemeshInRect(e.mesh.get(), &single, &image, &meshes));
        const Spread s = landmarkSpread(meshes[0], meshes[1]);
        EXPECT_LE(s.mean, kMeanLandmarkPixels * pixel) << S;
        EXPECT_LE(s.worst, kWorstLandmarkPixels * pixel) << S;
    }
}

TEST(ShrunkPasses, ReducedExpandedPassMatchesTheFullSizeCanvas)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    ASSERT_TRUE(e.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    ASSERT_FALSE(photo.empty());
    // The face at the top-left corner, which sends the auto-crop to its expanded pass.
    Picture big = enlarged(photo, 175, 60, 4); // 1348 x 1808
    ASSERT_GT(std::max(big.width, big.height), 1024);

    LMVAutoCrop crop(e.back.get(), e.front.get(), e.mesh.get(), e.shape.get());
    ASSERT_TRUE(crop.doFacemeshDetection(big.pixels.data(), big.width, big.height, big.width * 3, 0, 0, 0, true));

    // The full-size road: the picture centred on a grey canvas twice its size.
    const int CW = 2 * big.width, CH = 2 * big.height;
    const size_t row = static_cast<size_t>(CW) * 3;
    std::vector<uint8_t> canvas(row * CH, 127);
    for (int r = 0; r < big.height; ++r)
        std::memcpy(canvas.data() + (static_cast<size_t>(r) + big.height / 2) * row + static_cast<size_t>(big.width / 2) * 3,
                    big.pixels.data() + static_cast<size_t>(r) * big.width * 3, static_cast<size_t>(big.width) * 3);
    LMVFaceMesh full;
    ASSERT_TRUE(full.detectFaceMesh(canvas.data(), CW, CH, static_cast<int>(row), 0, 0, 0, e.front.get(),
                                    e.back.get(), e.mesh.get(), e.shape.get(), true));

    // One pixel of the larger detector's square over the canvas, in fractions of the picture,
    // which is half the canvas: across and down.
    const int S = e.back->getModelInfo(false).inputSize;
    const double across = 2.0 / (CW >= CH ? S : static_cast<int>(static_cast<double>(CW) / CH * S));
    const double down = 2.0 / (CW >= CH ? static_cast<int>(static_cast<double>(CH) / CW * S) : S);
    const double pixel = std::max(across, down);
    const LMVFaceMesh& reduced = crop.faceMesh();
    EXPECT_NEAR(reduced.faceRect.xCenter, full.faceRect.xCenter, kRectPixels * across + 1e-6);
    EXPECT_NEAR(reduced.faceRect.yCenter, full.faceRect.yCenter, kRectPixels * down + 1e-6);
    EXPECT_NEAR(reduced.faceRect.width, full.faceRect.width, kRectPixels * across + 1e-6);
    EXPECT_NEAR(reduced.faceRect.height, full.faceRect.height, kRectPixels * down + 1e-6);
    ASSERT_FALSE(reduced.landmarks.empty() && reduced.faces.empty());
    ASSERT_FALSE(full.landmarks.empty() && full.faces.empty());
    const std::vector<NormalizedLandmark>& a = !reduced.landmarks.empty() ? reduced.landmarks : reduced.faces.front();
    const std::vector<NormalizedLandmark>& b = !full.landmarks.empty() ? full.landmarks : full.faces.front();
    const Spread s = landmarkSpread(a, b);
    EXPECT_LE(s.mean, kMeanLandmarkPixels * pixel);
    EXPECT_LE(s.worst, kWorstLandmarkPixels * pixel);
}

} // namespace
