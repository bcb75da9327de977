// Helpers shared by the retouch stages: feature masks cut along landmark polygons, landmark
// geometry, mask and image blurs, planar YUV conversions with a masked, hue-keeping write-back,
// clamping, timing and diagnostic dumps. All functions touch only their arguments.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace retouch {

// Wall-clock time in milliseconds.
int64_t clocktick();

// Scoped timing log. Every retouch caller makes it quiet, so it prints nothing.
class Profiler {
public:
    Profiler(const char* label, bool quiet);
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;
    void clockTick(const char* label);
    const std::string& text() const { return m_text; }

private:
    std::string m_label;
    bool m_quiet;
    int64_t m_start;
    int64_t m_last;
    std::string m_text;
};

inline int clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int clip16(int v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }

// r 0 or 1: Gaussian with sigma 1; r >= 2: stack blur of radius int((r | 1) * 2.2f); r < 0: nothing.
void gaussianBlur8(const cv::Mat& src, cv::Mat& dst, int r);
// Median filter; apertures of 6 and more work on a half, quarter or eighth size copy.
void medianBlur8(const cv::Mat& src, cv::Mat& dst, int k);
// out = foreground * alpha / 255 + background * (1 - alpha / 255), per channel in single precision.
void alphaBlend(const cv::Mat& foreground, const cv::Mat& background, const cv::Mat& alpha, cv::Mat& out);

// Three planes Y, U, V of width * height bytes each at dst. Samples are read as the retouch driver
// reads them: 16-bit images by their high bytes, 3 or 4 samples a pixel, blue first when bgr is set.
void RGB_To_YUVplanar8(const unsigned char* image, int width, int height, int stride, int is16, int bgr,
                       int alpha, unsigned char* dst, bool lumaOnly);
// Writes the planes back, blending with the present pixels under the mask (255 keeps the present
// pixel); keepBrighter keeps a pixel that would become darker; mix modes below 3 keep part of the
// present pixel's channel ratios by skin type (mixLevel). The alpha sample is never touched.
void YUVplanar8_To_RGB(unsigned char* image, int width, int height, int stride, int is16, int bgr, int alpha,
                       const unsigned char* planes, const unsigned char* mask, int maskRowLength,
                       bool keepBrighter, int mixMode, int mixLevel);
int mixFractAndYUV(int alt, int value, int mode, int level, bool enabled);

// The 54 landmarks (repeats count twice) whose colours sample a face's skin: cheeks, nose, chin.
extern const int kSkinSampleLandmarks[54];

// Landmarks: 478 x (x, y, z) floats, normalised.
float dist(const float* landmarks, int a, int b);
void moveToPoint(const float* landmarks, float* x, float* y, int n, float fraction);
void tweakEyeCircleLandmark(const float* landmarks, int n, float* x, float* y);
void getEarVisible(const float* landmarks, bool* first, bool* second);

// In-place box blur of a mask, sized by the face against a 2,400-pixel reference.
void blurMaskOpenCV(unsigned char* mask, int width, int height, float faceSize, int level);
// Cuts one landmark polygon out of the mask (fills it with 0).
void fillPolyOpenCV(unsigned char* mask, int width, int height, float ignored, const float* landmarks,
                    RETOUCH_FEATURE feature, const int* indices, int count, const CropScaleData* crop);
// Cuts the feature's polygon(s) out of the mask and applies the feature's blur and opacity.
void addFaceFeatureMaskOpenCV(unsigned char* mask, int width, int height, float faceSize,
                              const float* landmarks, int blurLevel, RETOUCH_FEATURE feature, float opacity,
                              bool sideB, const CropScaleData* crop);

// Preview of the skin stages: face masks painted into previewMask (the first face's rows whole,
// later faces where non-zero); at the profile's last face every pixel's colour bytes are scaled by
// the mask / 255.
void paintPreviewMask(unsigned char* image, int W, int H, int stride, int alpha, cv::Mat& previewMask,
                      const cv::Mat& faceMask, const cv::Rect& region, bool firstFace, bool lastFace);
// Preview of the eye and teeth stages: the box's colour bytes scaled by the mask / 255, the mask
// read from (x0, y0) on.
void darkenByMask(cv::Mat& box, const cv::Mat& mask, int x0, int y0);

// Diagnostics only: raw dumps into a private folder under the temporary folder.
void dumpRaw(const char* name, const unsigned char* bytes, int width, int height, int stride);
void dumpMat(const char* name, const cv::Mat& m);

}  // namespace retouch
