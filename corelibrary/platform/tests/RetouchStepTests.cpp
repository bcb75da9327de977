// The retouching step of a layer with the real retouching code: a retouch that fails on a face
// is said in the log, the face keeps its pixels and the layer goes on.
#include "PlatformTestSupport.h"

#include "LMVRetouch/lmvretouch.h"
#include "parameters/ApplyPipeline.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"
#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/LMVPlatformMac.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace platformtest;

namespace {

struct PlatformDeleter {
    void operator()(ILMVPlatform* p) const { p->Release(); }
};

// The face mesh of astronaut.jpg: 478 landmarks, x and y as fractions of the photo.
std::vector<float> astronautLandmarks()
{
    std::ifstream in(std::string(LUMIVO_SOURCE_DIR) + "/corelibrary/LMVRetouch/tests/data/astronaut_landmarks.txt");
    std::vector<float> points;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        float x = 0, y = 0, z = 0;
        if (std::sscanf(line.c_str(), "%f %f %f", &x, &y, &z) == 3)
            points.insert(points.end(), {x, y, z});
    }
    return points;
}

TEST(RetouchStep, AFailedRetouchIsLoggedAndTheLayerGoesOn)
{
    const std::vector<float> landmarks = astronautLandmarks();
    ASSERT_EQ(landmarks.size(), 478u * 3);
    // Doubled, so that the face is large enough to be retouched.
    const int side = 1024;
    const QImage face = photo(QStringLiteral("astronaut.jpg"))
                            .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB888);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("face.png"));
    ASSERT_TRUE(face.save(path, "PNG"));

    std::unique_ptr<ILMVPlatform, PlatformDeleter> platform(
        LmvPlatformCreate("Lumivo Fleetrun v5", LUMIVO_LIB_DIR, "", "", false, 0));
    ASSERT_TRUE(platform);
    ASSERT_EQ(platform->LoadImageFromPath(path.toUtf8().constData(), nullptr, side, nullptr, nullptr, nullptr, nullptr),
              0);
    PrecalcParams* precalc = static_cast<LMVPlatformImpl*>(platform.get())->imageStore()->getPrecalcParams();
    ASSERT_NE(precalc, nullptr);
    ASSERT_NE(precalc->retouchProfile(), nullptr);
    // The face mesh and a skin mask over the whole photo, as the face models would give them; the
    // step's own fill then leaves the filled profile alone.
    std::vector<unsigned char> skin(size_t(side) * side, 255);
    std::vector<unsigned char> pixels(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y)
        std::memcpy(&pixels[size_t(y) * side * 3], face.constScanLine(y), size_t(side) * 3);
    const int skinType = 2;
    lmvretouch_precalc(precalc->retouchProfile(), nullptr, side, side, 0, skin.data(), false, nullptr, side, side, 1,
                       landmarks.data(), nullptr, &skinType, pixels.data(), side, side, side * 3, 0, 0, 0);

    // Every retouch operation of the step, at full strength.
    LMVParams retouch;
    std::memset(&retouch, 0, sizeof retouch);
    retouch.bGroupSkin = retouch.bGroupFace = retouch.bGroupEyes = true;
    retouch.bSmooth = retouch.bBlemish = retouch.bDeFlash = retouch.bEyeCirc = retouch.bTeeth = true;
    retouch.bEnhance = retouch.bEnlarge = retouch.bDepthVolume = true;
    retouch.iLumivosmooth = retouch.iBlemish = retouch.iDeflash = retouch.iEyecirc = retouch.iTeeth = 100;
    retouch.iEyeenh = retouch.iEyeenl = retouch.iDepthVolume = 100;
    LMVParamsStack single{1, &retouch, nullptr, nullptr, nullptr, 0};
    auto applyOn = [&](std::vector<uint8_t>& px, int w, int h, QString* log) {
        ParametersLVStack stack(1);
        stack.FromLMVParamsStack(&single);
        LumivoImageTransfer view{0, w, h, w * 3, 3, {px.data(), px.data() + 1, px.data() + 2}};
        LogCapture capture;
        const bool done = applyCorrectionToBufferStacked(view, nullptr, &stack, precalc, nullptr, -1, "", nullptr, 0, 0,
                                                         nullptr, nullptr);
        *log = capture.text();
        return done;
    };
    const QString failed = QStringLiteral("Retouching failed (-2): faces left unretouched");

    // The whole photo: the face is smoothed and nothing is said.
    std::vector<uint8_t> whole = pixels;
    QString log;
    EXPECT_TRUE(applyOn(whole, side, side, &log));
    EXPECT_FALSE(log.contains(failed)) << log.toStdString();
    EXPECT_NE(whole, pixels) << "the face was retouched";

    // A strip seven pixels wide holds too little of the face for the retouching code, which fails
    // on it: the log says so and the layer still completes.
    const int stripWidth = 7;
    std::vector<uint8_t> strip(size_t(stripWidth) * side * 3);
    for (int y = 0; y < side; ++y)
        std::memcpy(&strip[size_t(y) * stripWidth * 3], &pixels[(size_t(y) * side + side / 2) * 3], stripWidth * 3);
    EXPECT_TRUE(applyOn(strip, stripWidth, side, &log)) << "the layer goes on";
    EXPECT_TRUE(log.contains(failed)) << log.toStdString();
}

} // namespace
