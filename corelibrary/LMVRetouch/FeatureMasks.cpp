// Feature masks: landmark polygons cut out of a mask (filled with 0).
#include "LMVRetouch/RetouchCommon.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace retouch {
namespace {

// These lists hold landmark numbers in drawing order. Neighbours are joined by an edge and the
// last point connects back to the first, so reordering entries can make the outline cross itself.
const int kEyeCircleA[] = {463, 341, 256, 252, 253, 254, 339, 255, 359, 261, 347, 330, 355, 343, 357};
const int kEyeCircleB[] = {130, 25, 110, 24, 23, 22, 26, 112, 243, 128, 114, 126, 101, 118, 228};
const int kEyeA[] = {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7};
const int kEyeB[] = {362, 398, 384, 385, 386, 387, 388, 466, 263, 249, 390, 373, 374, 380, 381, 382};
const int kTeeth[] = {78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 325, 319, 403, 316, 15, 86, 179, 89, 96};
const int kBrowRight[] = {139, 70, 63, 105, 66, 107, 55, 65, 52, 53, 46, 156};
const int kBrowLeft[] = {336, 296, 334, 293, 300, 383, 276, 282, 295, 285};
const int kNostrilRight[] = {240, 218, 237, 141, 97};
const int kNostrilLeft[] = {370, 354, 457, 392, 460, 328};
const int kLips[] = {61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 308, 375, 321, 405, 314, 17, 84, 181, 91, 146};
const int kEyeRight[] = {226, 247, 30, 29, 27, 28, 56, 190, 244, 112, 26, 22, 23, 24, 110, 25};
const int kEyeLeft[] = {463, 414, 286, 258, 257, 259, 260, 467, 446, 255, 339, 254, 253, 252, 256, 341};
// The two ear lists are open arcs, not closed outlines; fillPolyOpenCV widens them into a band.
const int kEar454[] = {251, 389, 356, 454, 323, 361, 288};
const int kEar234[] = {21, 162, 127, 234, 93, 132, 58};
const int kMustache[] = {212, 207, 206, 97, 94, 326, 426, 427, 432, 287, 410, 269, 267, 37, 186};
const int kBeard[] = {132, 213, 212, 43, 106, 182, 83, 18, 313, 406, 335, 273, 432, 433, 435,
                      288, 397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136, 172, 58};
// An open line from one side of the face to the other. fillPolyOpenCV closes it through the image
// corners, and its direction from first to last entry decides which side is filled.
const int kBelowNose[] = {132, 213, 207, 206, 97, 94, 326, 426, 427, 433, 361};

template <size_t N>
constexpr int count(const int (&)[N])
{
    return static_cast<int>(N);
}

// The limit itself is allowed, so a point may sit one past the last column or row; fillPoly clips
// it.
int clampTo(int v, int limit) { return std::min(limit, std::max(0, v)); }

}  // namespace

// Writes 0 inside the polygon and touches nothing else, so cuts from successive calls add up.
// Landmarks are fractions of the full image, three floats per point, of which x and y are used.
// Without a crop, the mask is taken to span that full image.
void fillPolyOpenCV(unsigned char* mask, int width, int height, float, const float* landmarks,
                    RETOUCH_FEATURE feature, const int* indices, int n, const CropScaleData* crop)
{
    if (!mask || !landmarks || !indices || n <= 0 || width <= 0 || height <= 0)
        return;
    float fullWidth = 0.0f, fullHeight = 0.0f;
    if (crop) {
        // Recovers the full image size that the landmarks refer to: a mask 200 wide at scale 0.25
        // stands for 800 pixels, and margins of 1600 on each side bring it to 4000. Wrong margins
        // would shift every point.
        fullWidth = static_cast<float>(static_cast<int>(static_cast<float>(width) / crop->scale +
                                                        static_cast<float>(crop->cropX + crop->marginRight)));
        fullHeight = static_cast<float>(static_cast<int>(static_cast<float>(height) / crop->scale +
                                                         static_cast<float>(crop->cropY + crop->marginBottom)));
    }
    auto place = [&](float x, float y, bool clampIt) {
        if (!crop)
            return cv::Point(static_cast<int>(x * static_cast<float>(width)), static_cast<int>(y * static_cast<float>(height)));
        const int px = static_cast<int>(crop->scale * (x * fullWidth - static_cast<float>(crop->cropX)));
        const int py = static_cast<int>(crop->scale * (y * fullHeight - static_cast<float>(crop->cropY)));
        return clampIt ? cv::Point(clampTo(px, width), clampTo(py, height)) : cv::Point(px, py);
    };
    std::vector<cv::Point> poly;
    poly.reserve(static_cast<size_t>(n) * 2 + 4);
    for (int i = 0; i < n; ++i) {
        float x = landmarks[3 * indices[i]];
        float y = landmarks[3 * indices[i] + 1];
        // x and y are local copies, so the adjustment affects this polygon and not the landmark
        // array.
        if (feature == FEATURE_EYE_CIRCLE)
            tweakEyeCircleLandmark(landmarks, indices[i], &x, &y);
        poly.push_back(place(x, y, true));
    }
    if (feature == FEATURE_EARS) {
        // Point 5 is the centre for scaling. It stays unclamped because it can lie outside the
        // crop, and pulling it to the edge would change the direction in which the ear points
        // move.
        const cv::Point c = place(landmarks[15], landmarks[16], false);
        std::vector<cv::Point> outer;
        for (cv::Point& p : poly) {
            // Pushes each point slightly away from the centre for the inner edge. The outer edge
            // starts from the moved point, so the factors multiply: with the centre at 100, x =
            // 200 becomes 203 and then 254.
            p = cv::Point(clampTo(static_cast<int>((p.x - c.x) * 1.03 + c.x), width),
                          clampTo(static_cast<int>((p.y - c.y) * 1.03 + c.y), height));
            outer.emplace_back(clampTo(static_cast<int>((p.x - c.x) * 1.5 + c.x), width),
                               clampTo(static_cast<int>((p.y - c.y) * 1.5 + c.y), height));
        }
        // Appending the outer points backwards makes the path return along the far side, closing a
        // band instead of a crossed shape.
        poly.insert(poly.end(), outer.rbegin(), outer.rend());
    } else if (feature == FEATURE_BELOW_NOSE) {
        const cv::Point f = poly.front(), l = poly.back();
        // Direction from the first point to the last in degrees, with y pointing down. Adding 360
        // before the modulo turns -90 into 270; left negative, it would match the a < 45 case.
        const int a = (static_cast<int>(std::atan2(static_cast<double>(l.y - f.y), static_cast<double>(l.x - f.x)) *
                                        180.0 / 3.1415) + 360) % 360;
        const cv::Point tr(width, 0), br(width, height), bl(0, height), tl(0, 0);
        // Adds the corners in an order that fills the side to the right of the line's direction. A
        // line running left to right has an angle near 0 and fills the area below it; the other
        // cases do the same for a face turned sideways or upside down.
        if (a < 45 || a > 315)
            poly.insert(poly.end(), {tr, br, bl, tl});
        else if (a <= 134)
            poly.insert(poly.end(), {br, bl, tl, tr});
        else if (a <= 224)
            poly.insert(poly.end(), {bl, tl, tr, br});
        else
            poly.insert(poly.end(), {tl, tr, br, bl});
    }
    // Wraps the caller's buffer without copying, so rows must be exactly width bytes apart.
    cv::Mat m(height, width, CV_8UC1, mask);
    const cv::Point* pts = poly.data();
    const int npts = static_cast<int>(poly.size());
    cv::fillPoly(m, &pts, &npts, 1, cv::Scalar(0), cv::LINE_8, 0);
}

// Cuts the chosen feature out of a mask that the caller has already filled. blurLevel matters only
// for eyes and teeth, opacity only for eyes, and sideB only where a feature has two outlines. Ears
// ignore sideB and follow visibility instead.
void addFaceFeatureMaskOpenCV(unsigned char* mask, int width, int height, float faceSize,
                              const float* landmarks, int blurLevel, RETOUCH_FEATURE feature, float opacity,
                              bool sideB, const CropScaleData* crop)
{
    if (!mask || !landmarks)
        return;
    auto cut = [&](RETOUCH_FEATURE f, const int* ids, int n) {
        fillPolyOpenCV(mask, width, height, faceSize, landmarks, f, ids, n, crop);
    };
    switch (feature) {
    case FEATURE_EYE:
        if (sideB)
            cut(feature, kEyeB, count(kEyeB));
        else
            cut(feature, kEyeA, count(kEyeA));
        blurMaskOpenCV(mask, width, height, faceSize, blurLevel);
        if (opacity < 0.999f) {
            // The eye keeps only a share of the effect: values move back toward 255.
            const size_t n = static_cast<size_t>(width) * height;
            // Runs over the whole mask, so cuts made before this call are lightened as well. At
            // opacity 0.5 a value of 0 becomes 128 and 55 becomes 155; at 0 everything returns to
            // 255.
            for (size_t i = 0; i < n; ++i) {
                if (mask[i] != 255)
                    mask[i] = static_cast<unsigned char>(255 - static_cast<int>(opacity * static_cast<float>(255 - mask[i])));
            }
        }
        break;
    case FEATURE_TEETH:
        cut(feature, kTeeth, count(kTeeth));
        blurMaskOpenCV(mask, width, height, faceSize, blurLevel);
        break;
    case FEATURE_FACE_PARTS:
        // Overlap between these outlines is harmless, since each cut writes the same 0.
        cut(feature, kBrowRight, count(kBrowRight));
        cut(feature, kBrowLeft, count(kBrowLeft));
        cut(feature, kNostrilRight, count(kNostrilRight));
        cut(feature, kNostrilLeft, count(kNostrilLeft));
        cut(feature, kLips, count(kLips));
        cut(feature, kEyeRight, count(kEyeRight));
        cut(feature, kEyeLeft, count(kEyeLeft));
        break;
    case FEATURE_EARS: {
        // Both flags start false, so an ear is cut only if getEarVisible reports it.
        bool first = false, second = false;
        getEarVisible(landmarks, &first, &second);
        if (first)
            cut(feature, kEar454, count(kEar454));
        if (second)
            cut(feature, kEar234, count(kEar234));
        break;
    }
    case FEATURE_MUSTACHE: cut(feature, kMustache, count(kMustache)); break;
    case FEATURE_BEARD: cut(feature, kBeard, count(kBeard)); break;
    case FEATURE_BELOW_NOSE: cut(feature, kBelowNose, count(kBelowNose)); break;
    // Uses the same outlines as the default case, but this feature value makes fillPolyOpenCV skip
    // tweakEyeCircleLandmark.
    case FEATURE_EYE_CIRCLE_PLAIN:
        if (sideB)
            cut(feature, kEyeCircleB, count(kEyeCircleB));
        else
            cut(feature, kEyeCircleA, count(kEyeCircleA));
        break;
    default:
        // FEATURE_EYE_CIRCLE and any value outside 1..8: the under-eye lists; only 0 itself moves them.
        if (sideB)
            cut(feature == FEATURE_EYE_CIRCLE ? FEATURE_EYE_CIRCLE : FEATURE_EYE_CIRCLE_PLAIN, kEyeCircleB, count(kEyeCircleB));
        else
            cut(feature == FEATURE_EYE_CIRCLE ? FEATURE_EYE_CIRCLE : FEATURE_EYE_CIRCLE_PLAIN, kEyeCircleA, count(kEyeCircleA));
        break;
    }
}

}  // namespace retouch
