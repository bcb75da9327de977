// Landmark geometry of the retouch stages: distances, the under-eye adjustment, ear visibility.
#include "LMVRetouch/RetouchCommon.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace retouch {

// Several landmarks are listed twice (5, 36, 51, 134, 281 and 363), so the 54 entries are not 54
// different points.
const int kSkinSampleLandmarks[54] = {117, 118, 119, 120, 121, 196, 197, 419, 343, 349, 348, 347, 330, 329,
                                      255, 420, 456, 248, 195, 3,   236, 126, 101, 142, 209, 134, 51,  5,
                                      281, 363, 371, 280, 266, 279, 360, 363, 281, 5,   51,  134, 131, 49,
                                      36,  50,  36,  115, 220, 45,  4,   275, 440, 344, 278, 425};

// Uses x and y only. The two are fractions of different lengths, so the result is not a pixel
// distance: on a 2000 x 1000 image 0.1 is 200 pixels across but 100 down.
float dist(const float* landmarks, int a, int b)
{
    const float dx = landmarks[3 * b] - landmarks[3 * a];
    const float dy = landmarks[3 * b + 1] - landmarks[3 * a + 1];
    return std::sqrt(dx * dx + dy * dy);
}

// A fraction of 0 keeps the point and 1 puts it on landmark n; the point must be in the landmarks'
// own normalised units.
void moveToPoint(const float* landmarks, float* x, float* y, int n, float fraction)
{
    *x += (landmarks[3 * n] - *x) * fraction;
    *y += (landmarks[3 * n + 1] - *y) * fraction;
}

void tweakEyeCircleLandmark(const float* landmarks, int n, float* x, float* y)
{
    // Lower-lid points move toward the landmark ring below the eye, so that the under-eye polygon
    // covers the dark ring rather than the lid line.
    switch (n) {
    case 22:
        moveToPoint(landmarks, x, y, 231, 0.5f);
        // This move starts from the result of the one above, so the order matters: the point ends
        // as 0.3125 of itself, 0.3125 of landmark 231 and 0.375 of landmark 232.
        moveToPoint(landmarks, x, y, 232, 0.375f);
        break;
    case 23: moveToPoint(landmarks, x, y, 230, 0.5f); break;
    case 24: moveToPoint(landmarks, x, y, 229, 0.5f); break;
    case 25:
    case 110: moveToPoint(landmarks, x, y, 228, 0.25f); break;
    case 26: moveToPoint(landmarks, x, y, 232, 0.375f); break;
    case 112: moveToPoint(landmarks, x, y, 233, 0.25f); break;
    case 252: moveToPoint(landmarks, x, y, 451, 0.25f); break;
    case 253: moveToPoint(landmarks, x, y, 450, 0.5f); break;
    case 254: moveToPoint(landmarks, x, y, 449, 0.5f); break;
    case 255: moveToPoint(landmarks, x, y, 448, 0.25f); break;
    case 256: moveToPoint(landmarks, x, y, 452, 0.25f); break;
    case 339: moveToPoint(landmarks, x, y, 448, 0.3f); break;
    default: break;
    }
}

// Each flag needs both a wide enough side of the face and a landmark of that side on the outline.
// With a 234-454 span of 0.2 and landmark 5 lying 0.06 from 454, the ratio is 0.3 and the first
// flag stays false.
void getEarVisible(const float* landmarks, bool* first, bool* second)
{
    *first = false;
    *second = false;
    const float w = dist(landmarks, 234, 454);
    const float d454 = dist(landmarks, 5, 454) / w;
    const float d234 = dist(landmarks, 5, 234) / w;
    std::vector<cv::Point2f> points(kLandmarkCount);
    for (int i = 0; i < kLandmarkCount; ++i)
        points[i] = cv::Point2f(landmarks[3 * i], landmarks[3 * i + 1]);
    std::vector<int> hull;
    // The last argument asks for indices instead of points. As points[i] is landmark i, the hull
    // holds landmark numbers that onHull can look up directly.
    cv::convexHull(points, hull, false, false);
    if (hull.empty())
        return;
    auto onHull = [&hull](std::initializer_list<int> ids) {
        for (int id : ids) {
            if (std::find(hull.begin(), hull.end(), id) != hull.end())
                return true;
        }
        return false;
    };
    *first = d454 > 0.35f && onHull({454, 447, 366, 323});
    *second = d234 > 0.35f && onHull({234, 227, 93, 137});
}

}  // namespace retouch
