// Eye enlargement and blink detection.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <opencv2/core.hpp>

struct EyeEnlargeConfig {
    float pushFactor, acrossFactor, lengthFactor, heightFactor, amount;
};

// The iris centre lies at (x + cx, y + cy) in the image: a rectangle starting at x = 200 with cx =
// 32 puts it at column 232. Code that shifts x or y must change cx or cy by the opposite amount,
// or the centre moves with the rectangle.
struct EyeData {
    int x, y, width, height;  // eye rectangle, image pixels; width and height multiples of 4
    float angle;              // eye axis, radians
    float length, thickness;  // pixels
    float cx, cy;             // iris centre relative to the rectangle (whole numbers)
};

EyeEnlargeConfig eyeEnlargeConfig(int strength);
void getAspectThresh(int score, float* t1, float* t2, float* t3);
float eyeContourElongation(const float* landmarks, bool left, float aspect);
void detectBlink(const unsigned char* image, int width, int height, int stride, int is16, int bgr, int alpha,
                 const float* landmarks, int blinkLeft, int blinkRight, const unsigned char* skinMask,
                 int skinMaskWidth, int skinMaskHeight, bool* leftBlinking, bool* rightBlinking);
// Takes the image as const and hands its result over through data; applyEyeData then takes that
// EyeData with a config and a writable image. Each eye needs its own call and its own EyeData.
bool calcEyeData(const unsigned char* image, int width, int height, int stride, int is16, int bgr, int alpha,
                 const float* landmarks, EyeData* data, bool left);
void applyEyeData(unsigned char* image, int width, int height, int stride, int is16, int bgr, int alpha,
                  const EyeData& data, const EyeEnlargeConfig& config, RetouchThreadParam* item);
void create_displacement_maps(int width, int height, float angle, cv::Mat& mapX, cv::Mat& mapY, float cx, float cy,
                              float along, float across, float falloff, float push, const EyeEnlargeConfig& config);
// Takes the cosine and sine instead of the angle, so a loop over pixels can compute them once per
// eye.
void calculate_pixel_displacement(float x, float y, float cx, float cy, float cosA, float sinA, float along,
                                  float across, float falloff, float push, const EyeEnlargeConfig& config, float* dx,
                                  float* dy);
int get_num90_rotation(const float* landmarks, float aspect);
