// The retouch stages and the helpers they share. Every stage takes the image (pixels, width W,
// height H, stride in bytes, the 16-bit, blue-first and alpha flags), the profile, its own
// arguments, a debug record (none in production) and a work item (none in the single pass). Given
// a work item a stage retouches only that face, inside the item's faceImage; given none, every
// face of the profile on the image itself. The driver passes 8-bit RGB with the flags 0, 0, 0.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <opencv2/core.hpp>

class RetouchPrecalc;

// The face's region in the image the stages work on: the profile's face ROI scaled by
// W / the profile's mask width when they differ (each coordinate truncated), clipped to the image.
cv::Rect retouchFaceRect(const RetouchPrecalc* profile, int face, int W, int H);
// W / the profile's mask width, or 1 when they agree.
float retouchImageScale(const RetouchPrecalc* profile, int W);
// The region of the face as a matrix on the image (3 or 4 channels) or the work item's crop.
cv::Mat retouchFaceView(unsigned char* image, int stride, int alpha, const cv::Rect& r, RetouchThreadParam* item);
// The faces a stage handles: the work item's face, or all of them.
void retouchFaceRange(const RetouchPrecalc* profile, const RetouchThreadParam* item, int* first, int* last);
// A face's small skin mask resized to its region R (and, when asked, the face length): Missing when
// the profile holds no small mask (the stages then stop), Empty when R lies outside the image.
enum class FaceMaskState { Missing, Empty, Ready };
FaceMaskState retouchFaceMask(const RetouchPrecalc* profile, int face, int W, int H, cv::Rect* R, cv::Mat* M,
                              float* length = nullptr);
// The profile's whole-image skin mask at W x H (resized bilinearly when its width differs).
cv::Mat retouchSkinMaskAt(const RetouchPrecalc* profile, int W, int H);

bool doSkinSmoothing(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                     RetouchPrecalc* profile, bool preview, int strength, DEBUGRETOUCHParam* debug,
                     RetouchThreadParam* item);
bool doBlemish(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha, RetouchPrecalc* profile,
               bool preview, int strength, DEBUGRETOUCHParam* debug, RetouchThreadParam* item);
bool doEyeCircles(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha, RetouchPrecalc* profile,
                  bool preview, int strength, DEBUGRETOUCHParam* debug, RetouchThreadParam* item);
bool doDepthAndVolume(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                      RetouchPrecalc* profile, int strength, int unused, DEBUGRETOUCHParam* debug,
                      RetouchThreadParam* item);
bool doTeethWhitening(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                      RetouchPrecalc* profile, int strength, const unsigned char* externalMask, int externalRowLength,
                      bool preview, DEBUGRETOUCHParam* debug, RetouchThreadParam* item);
bool doEyeEnhance(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha, RetouchPrecalc* profile,
                  int maskBlurScale, bool preview, int strength, DEBUGRETOUCHParam* debug, RetouchThreadParam* item);
bool doEyeEnlarge(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha, RetouchPrecalc* profile,
                  int strength, DEBUGRETOUCHParam* debug, RetouchThreadParam* item);
bool doShineRemoval(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                    RetouchPrecalc* profile, int strength, int maxWorkSize, DEBUGRETOUCHParam* debug,
                    RetouchThreadParam* item);

// Shared by the eye and teeth stages (255 = untouched, 0 = full effect).
bool getMaskBoundingBox(int width, int height, const unsigned char* mask, int* x0, int* x1, int* y0, int* y1);
void excludeFromMask(unsigned char* mask, const unsigned char* skin, int rowLength, int height, int x0, int x1, int y0,
                     int y1);
float faceHeightFactor(const float* landmarks);

// Eye measures of the eye-enhancement stage. Brightness: the mean of the first three samples
// along the eye's axis between its corner landmarks (left eye 362 to 263, right eye 33 to 133),
// 0..255 (16-bit samples scaled down); -1 when the start corner is not left of the end corner.
// Reads are clamped into the image. The two unnamed ints are not read.
float getEyeBrightness(const unsigned char* image, int W, int H, int stride, int is16, int, int,
                       const float* landmarks, bool left);
// The same on a view whose top-left pixel is image pixel (originX, originY) of a W x H image.
float getEyeBrightness(const cv::Mat& view, int originX, int originY, int W, int H, const float* landmarks, bool left);
// The darker eye; an eye without a sample does not count, and -1 when neither has one.
float minEyesBrightness(float left, float right);
float getMinEyesBrightness(const unsigned char* image, int W, int H, int stride, int is16, int, int,
                           const float* landmarks);
// The eye's horizontal radius in normalised units for the mask blur scale.
float calcEyeShape(const float* landmarks, bool left, int maskBlurScale);
// Draws one eye into a W x H mask (255 untouched), allocating it with new[] set to 255 when
// *mask is null: the left eye when it is wider than half the right one and flag <= 0, else the
// right eye. Always true.
bool addFaceEyeMask(unsigned char** mask, int* maskWidth, int W, int H, const float* landmarks, int maskBlurScale,
                    float factor, int flag);

// Corrects one small rectangle with a private engine and blends it back through the mask
// (mode 1: eyes, tone and sharpening; mode 2: teeth, selective colour).
struct RegionCorrectionTimes {
    int64_t analysis, apply, post, blend;
};
void applyRegionCorrection(unsigned char* region, int width, int height, int stride, int is16, int bgr, float faceSize,
                           int alpha, const unsigned char* mask, int maskRowLength, int strength, int mode,
                           RegionCorrectionTimes* times);
