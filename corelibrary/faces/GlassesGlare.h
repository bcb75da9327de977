#pragma once
// Glasses-glare detection: the face mesh finds the irises, a glasses classifier judges a square
// around both eyes, a lens-segmentation model outlines the lenses and a lens classifier judges
// each lens. Engines are ILMVAIEngine objects passed as void*; all run on the caller's thread.

#include "faces/FaceGeometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

struct GGRDetectionResult {
    int32_t eyeRegionCount = 0;  // faces with a mesh, one eye region each
    int32_t glassesCount = 0;    // eye regions classified as wearing glasses
    int32_t otherClass2Count = 0;
    int32_t otherClass3Count = 0;
    int32_t lensCount0 = 0;      // lenses by category; 1 to 3 are glare
    int32_t lensCount1 = 0;
    int32_t lensCount2 = 0;
    int32_t lensCount3 = 0;
    bool detected = false;       // lensCount1 + lensCount2 + lensCount3 > 0
};

// A rectangle of the optional outputs, in image pixels.
struct GGRRECT {
    int32_t right;
    int32_t left;
    int32_t top;
    int32_t bottom;
};

// pixels: 8-bit RGB (alpha 0) or RGBA rows `stride` bytes apart (16-bit samples when sixteen is
// set). The outputs may be null: eye regions, lens maps (65,536 floats for each of the first ten
// regions) and lenses.
GGRDetectionResult detectGGR(unsigned char* pixels, int width, int height, int stride, int sixteen, int bgr, int alpha,
                             void* firstDetector, void* secondDetector, void* mesh, void* shape, void* glasses,
                             void* lensSegmentation, void* lensClassifier, std::vector<GGRRECT>* eyeRegions,
                             float* lensMaps, std::vector<GGRRECT>* lenses);

// The steps after the face mesh, for faces already meshed (478 normalised points each).
GGRDetectionResult detectGGRInFaces(const std::vector<std::vector<NormalizedLandmark>>& faces, unsigned char* pixels,
                                    int width, int height, int stride, int sixteen, int bgr, int alpha, void* glasses,
                                    void* lensSegmentation, void* lensClassifier, std::vector<GGRRECT>* eyeRegions,
                                    float* lensMaps, std::vector<GGRRECT>* lenses);

// Category of a lens from the classifier's three values (0 clear, 2 and 3 glare).
int lensCategory(float p0, float p1, float p2);

// The lens around a seed (fractions of the map) in a 256 x 256 lens map, as a square in map
// pixels: left, top, right, bottom. False when the seed is not on a lens.
bool growLens(const float* map, float seedX, float seedY, int* left, int* top, int* right, int* bottom);

// Debugging aid for the model outputs: writes `matrix` as comma-separated rows and a line break
// to `path` and says on the console where it went. False when the file cannot be opened.
bool saveMatrixToCSV(const cv::Mat& matrix, const std::string& path);
