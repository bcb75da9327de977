/*
 * Builds what the retouch tests run on: an enlarged photo with landmarks, a skin engine over a
 * small test model, a filled profile and parameter records. The photo's size and landmarks go into
 * the profile together with the engine, and the profile is then what a retouch call takes. A
 * photo, landmark set or model that cannot be loaded throws, so a test stops there and does not go
 * on with half a fixture.
 */
#include "RetouchFixture.h"

#include "LMVRetouch/lmvretouch.h"
#include "testsupport/OnnxTestModels.h"
#include "testsupport/TestPhotos.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace retouchtest {

Photo astronaut(double scale)
{
    const auto decoded = lumivo::testsupport::loadPhoto("astronaut.jpg");
    if (decoded.empty())
        throw std::runtime_error("astronaut.jpg not readable");
    // This Mat is only a view of the decoded bytes, hence the const_cast; the resize below reads
    // it and gives photo.rgb storage of its own, which outlives `decoded`.
    cv::Mat rgb(decoded.height, decoded.width, CV_8UC3, const_cast<uint8_t*>(decoded.pixels.data()));
    Photo photo;
    cv::resize(rgb, photo.rgb, cv::Size(), scale, scale, cv::INTER_CUBIC);
    std::ifstream in(std::string(LUMIVO_SOURCE_DIR) + "/corelibrary/LMVRetouch/tests/data/astronaut_landmarks.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        float x, y, z;
        s >> x >> y >> z;
        photo.landmarks.insert(photo.landmarks.end(), {x, y, z});
    }
    // Also catches a landmark file that did not open: the loop then reads nothing and the size is
    // 0, not 1434.
    if (photo.landmarks.size() != 478 * 3)
        throw std::runtime_error("landmark fixture incomplete");
    return photo;
}

Photo sideBySide(const Photo& one)
{
    Photo two;
    cv::hconcat(one.rgb, one.rgb, two.rgb);
    two.faces = 2;
    // The doubled width halves x and shifts the second copy: x = 0.4 becomes 0.2 and 0.7. z
    // shrinks with x, while y keeps its value because the height is unchanged. Only the first 478
    // points of `one` are read.
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 478; ++i)
            two.landmarks.insert(two.landmarks.end(), {one.landmarks[3 * i] * 0.5f + 0.5f * copy,
                                                       one.landmarks[3 * i + 1], one.landmarks[3 * i + 2] * 0.5f});
    return two;
}

std::shared_ptr<ILMVAIEngine> skinEngine()
{
    testmodels::ContainerRecipe recipe;
    recipe.payload = testmodels::skinToneModel();
    recipe.kindHint = LMVAI_SkinSegm;
    const std::string path = testmodels::writeContainer("skintone.kmf", recipe);
    std::shared_ptr<ILMVAIEngine> engine(createLMVAIEngine(path.c_str(), 1));
    if (!engine)
        throw std::runtime_error("skin model not loaded");
    return engine;
}

// The caller owns the returned profile and must release it with lmvretouch_destroyProfile.
// Landmarks and pixels are passed as local copies, so the const photo cannot be written through
// them.
void* precalc(const Photo& photo, ILMVAIEngine* engine, unsigned char* rle, int rleW, int rleH, int rleBytes)
{
    void* profile = lmvretouch_createProfile();
    std::vector<float> landmarks = photo.landmarks;
    std::vector<int> types(static_cast<size_t>(photo.faces), 2);
    cv::Mat pixels = photo.rgb.clone();
    lmvretouch_precalc(profile, engine, rleW, rleH, rleBytes, rle, false, nullptr, photo.rgb.cols, photo.rgb.rows,
                       photo.faces, landmarks.data(), nullptr, types.data(), pixels.data, pixels.cols, pixels.rows,
                       static_cast<int>(pixels.step), 0, 0, 0);
    return profile;
}

SharedProfile::SharedProfile(Photo p) : photo(std::move(p)), engine(skinEngine())
{
    profile = precalc(photo, engine.get());
}

// The body runs before the members are destroyed, so the profile goes while engine and photo still
// exist.
SharedProfile::~SharedProfile() { lmvretouch_destroyProfile(profile); }

LMVFBPARAM only(Stage stage, int strength)
{
    LMVFBPARAM p;
    std::memset(&p, 0, sizeof p);
    p.bEnabled = 1;
    switch (stage) {
    case Stage::Blemish: p.bBlemish = 1; p.iBlemish = strength; break;
    case Stage::Shine: p.bDeFlash = 1; p.iDeFlash = strength; break;
    case Stage::EyeCircles: p.bEyeCirc = 1; p.iEyeCirc = strength; break;
    case Stage::Smooth: p.bSmooth = 1; p.iSmoothLevel = strength; break;
    case Stage::DepthVolume: p.bDepthVolume = 1; p.iDepthVolume = strength; break;
    case Stage::Teeth: p.bTeeth = 1; p.iTeethLevel = strength; break;
    case Stage::EyeEnhance: p.bEnhance = 1; p.iEnhanceLevel = strength; break;
    case Stage::EyeEnlarge: p.bEnlarge = 1; p.iEnlargeLevel = strength; break;
    }
    return p;
}

LMVFBPARAM all(int strength)
{
    LMVFBPARAM p;
    std::memset(&p, 0, sizeof p);
    for (Stage s : {Stage::Blemish, Stage::Shine, Stage::EyeCircles, Stage::Smooth, Stage::DepthVolume, Stage::Teeth,
                    Stage::EyeEnhance, Stage::EyeEnlarge}) {
        const LMVFBPARAM one = only(s, strength);
        const int32_t* src = reinterpret_cast<const int32_t*>(&one);
        int32_t* dst = reinterpret_cast<int32_t*>(&p);
        // Merges the records as 33 32-bit words. OR works because a field is either zero or the
        // same value in each record: 0 | 100 = 100, and bEnabled stays 1.
        for (int i = 0; i < 33; ++i)
            dst[i] |= src[i];
    }
    return p;
}

}  // namespace retouchtest
