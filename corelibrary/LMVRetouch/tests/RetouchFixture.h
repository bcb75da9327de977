// Shared fixtures of the retouch tests: astronaut.jpg decoded and doubled (a face long enough for
// the profile to count), its committed 478-point landmarks, two copies side by side, and the AI
// library's skin-segmentation engine running a small colour model built with libonnx.
#pragma once

#include <ILMVAIEngine.h>
#include <lumivo/lmv_param.h>

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace retouchtest {

struct Photo {
    cv::Mat rgb;                   // 8-bit RGB, continuous
    std::vector<float> landmarks;  // 478 x 3 per face, normalised
    int faces = 1;
};

// astronaut.jpg, enlarged by `scale` (bicubic), with its landmark fixture.
Photo astronaut(double scale = 2.0);
// Two copies of the photo side by side, the landmarks of both faces.
Photo sideBySide(const Photo& one);

// The AI library's engine of kind 7 over the colour skin model (class 3 for skin tones).
std::shared_ptr<ILMVAIEngine> skinEngine();

// A filled profile for the photo (landmark size = the photo's size, skin type 2, no blend shapes).
void* precalc(const Photo& photo, ILMVAIEngine* engine, unsigned char* rle = nullptr, int rleW = 0, int rleH = 0,
              int rleBytes = 0);

// A photo, the skin engine and the photo's filled profile, destroyed together.
struct SharedProfile {
    Photo photo;
    std::shared_ptr<ILMVAIEngine> engine;
    void* profile = nullptr;
    explicit SharedProfile(Photo p);
    ~SharedProfile();
    SharedProfile(const SharedProfile&) = delete;
    SharedProfile& operator=(const SharedProfile&) = delete;
};

// A record with only one operation on.
enum class Stage { Blemish, Shine, EyeCircles, Smooth, DepthVolume, Teeth, EyeEnhance, EyeEnlarge };
LMVFBPARAM only(Stage stage, int strength = 100);
LMVFBPARAM all(int strength = 100);

}  // namespace retouchtest
