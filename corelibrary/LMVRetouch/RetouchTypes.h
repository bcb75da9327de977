// Records shared by the retouch driver, the profile and the retouch stages.
//
// Landmarks are 478 face-mesh points per face, three floats each (x, y, z): x and y are fractions
// of the image width and height (origin top-left, y downwards), z is a relative depth on the scale
// of x. Landmark n occupies floats 3n, 3n + 1, 3n + 2. Masks are 8-bit single-channel images whose
// rows are their width long unless said otherwise.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace retouch {

constexpr int kLandmarkCount = 478;
constexpr int kBlendShapeCount = 52;

// Maps whole-image positions into a scaled crop: a normalised landmark (x, y) lands at
// (scale * (x * image width - cropX), scale * (y * image height - cropY)).
struct CropScaleData {
    int32_t cropX;         // left edge of the crop, image pixels
    int32_t cropY;         // top edge
    int32_t marginRight;   // image width minus the crop's right edge
    int32_t marginBottom;  // image height minus the crop's bottom edge
    float scale;           // crop pixels per image pixel
};

// Which landmark polygon(s) a feature mask cuts out.
enum RETOUCH_FEATURE {
    FEATURE_EYE_CIRCLE = 0,        // under-eye polygons, moved toward the lower lid ring
    FEATURE_EYE = 1,               // eye openings (blurred, optionally weakened)
    FEATURE_TEETH = 2,             // inner mouth (blurred)
    FEATURE_FACE_PARTS = 3,        // brows, nostrils, lips, eyes: the small skin masks
    FEATURE_EYE_CIRCLE_PLAIN = 4,  // the under-eye polygons without the adjustment
    FEATURE_EARS = 5,              // a band beyond each visible ear
    FEATURE_MUSTACHE = 6,
    FEATURE_BEARD = 7,
    FEATURE_BELOW_NOSE = 8         // everything below the nose line, closed over the image corners
};

}  // namespace retouch

// Per-face work item of the threaded apply: the stage given one retouches only that face, inside
// faceImage, whose origin is faceRect's corner in the working image.
struct RetouchThreadParam {
    int faceIndex = 0;
    cv::Mat faceImage;     // 8-bit RGB, private copy of the face rectangle; the stages write here
    cv::Mat faceOriginal;  // untouched copy, to find the changed pixels
    cv::Rect faceRect;     // in working-image pixels
};

// Optional diagnostics switches of the stages. Production code never passes one.
struct DEBUGRETOUCHParam {
    int number = 0;               // facial-hair blur size; blemish preview selector
    int processingSize = 0;       // smoothing: face width to work at; blemish: its 1200 limit
    bool fullFacialHair = false;  // use the beard-line facial-hair detector
    bool ownMedians = false;      // blemish hands its medians to the channel filter
    int level = 0;                // median-size percentage; 50 turns smoothing single-resolution
    int viewSelector = 0;         // beard-line diagnostic picture (51 and above)
    char text[1024] = {0};        // description text written by the blemish stage
};
