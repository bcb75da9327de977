// Skin masks from the face mesh, built once per image under the profile's mutex: each face's ROI,
// the whole-image skin mask, skin types, and per face a small skin mask (face without eyes, brows,
// nostrils and lips, AND segmented skin without visible ears, minus facial hair, minus overlapping
// faces) with the face length in pixels.
//
// Every function takes the image first: pixels, width W, height H, stride in bytes, and the 16-bit,
// blue-first and alpha flags. None of them reports an error.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <opencv2/core.hpp>

#include <vector>

class RetouchPrecalc;
class ILMVAIEngine;

// Builds everything into the profile; stops after the whole-image mask with wholeMaskOnly. Without
// a skin-segmentation engine of input size 256 the masks stay 0. Returns 0.
int fillSkinMask(const unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                 RetouchPrecalc* profile, unsigned char* workMask, const unsigned char* supplied, int suppliedWidth,
                 int suppliedHeight, bool wholeMaskOnly, DEBUGRETOUCHParam* debug);

// Segments the region x0..x1, y0..y1 (half-open) at the model's 256 x 256 into out (0/255).
void fill256x256skinSegm(const unsigned char* pixels, int stride, int is16, int bgr, int alpha, int x0, int x1,
                         int y0, int y1, ILMVAIEngine* engine, unsigned char* out, bool upsideDownCheck);

// Packs medium (half 64) or small (half 32) faces unscaled into 256 x 256 mosaics, one model run each.
void fillSkinMaskQuad(const unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                      RetouchPrecalc* profile, unsigned char* wholeMask, std::vector<retouch::CropScaleData> faces,
                      int half);

// Skin type 2 (lightest) .. 10 (darkest or undetermined) from the mean colour at 54 landmarks.
int calcSkintype(const unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                 const RetouchPrecalc* profile, int face);

// The face's small skin mask (malloc'ed, freed by the caller) with its size, ROI edges and length.
unsigned char* allocSmallFaceSkinFeatureMask(const unsigned char* image, int W, int H, int stride, int is16, int bgr,
                                             int alpha, RetouchPrecalc* profile, int face, int* maskWidth,
                                             int* maskHeight, int* x0, int* x1, int* y0, int* y1, float* faceLength,
                                             DEBUGRETOUCHParam* debug);

// Limits a face's small mask to its own oval and removes the faces that overlap it.
void addFaceVignette(cv::Mat mask, const cv::Rect& roi, int face, const RetouchPrecalc* profile, int W, int H);
void fillFacemeshOval(cv::Mat& oval, const cv::Mat& mask, const float* landmarks, const cv::Rect& maskRect, int W, int H);
std::vector<cv::Point> expandTopHead(std::vector<cv::Point> hull, const cv::Mat& mask, const float* landmarks,
                                     const cv::Rect& maskRect, int W, int H);

// The LMV_Resize pixel format of a layout.
int retouchPixelFormat(int is16, int bgr, int alpha);
// Bytes per pixel of a layout.
inline int retouchBytesPerPixel(int is16, int alpha) { return (alpha ? 4 : 3) * (is16 ? 2 : 1); }

// Facial-hair exclusion: lowers the small mask where beard and moustache hair is found.
void excludeFacialHairSlim(unsigned char* mask, const unsigned char* image, int W, int H, int stride, int is16, int bgr,
                           int alpha, const RetouchPrecalc* profile, int face, int* maskWidth, int* maskHeight,
                           int left, int right, int top, int bottom, float faceSize, int ignored,
                           DEBUGRETOUCHParam* debug);
void excludeFacialHair(unsigned char* mask, const unsigned char* image, int W, int H, int stride, int is16, int bgr,
                       int alpha, const RetouchPrecalc* profile, int face, int* maskWidth, int* maskHeight, int left,
                       int right, int top, int bottom, float faceSize, int ignored, DEBUGRETOUCHParam* debug);

// An 8-bit copy of a region of the image with 3 samples a pixel in the stored order (16-bit samples
// by their high bytes, alpha dropped).
cv::Mat retouchCrop8(const unsigned char* image, int stride, int is16, int alpha, const cv::Rect& r);
