// Depth and volume: contour lighting from the face mesh. Forehead with the nose bridge, cheeks and
// the area under the lower lip are brightened, the nose sides and the face border darkened, and the
// forehead's lift carries into the top of the head. Only the L* of skin pixels changes.
#include "LMVRetouch/DepthVolume.h"

#include "LMVRetouch/FaceMeshTessellation.h"
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Mesh and masks are built on a reduced copy when both sides of the face exceed this. The finished
// lightmap is scaled back up, so the photo itself keeps its full resolution.
constexpr int kWorkLimit = 600;

// The numbers are triangle indices for retouch::faceMeshTriangleVertex, not landmark indices. Each
// key must also exist in kRegionFactor and kRampFactor, which are read with at() and throw on an
// unknown name.
const std::map<std::string, std::vector<unsigned>>& regionTriangles()
{
    static const std::map<std::string, std::vector<unsigned>> table = {
        {"FOREHEAD_NOSE", {25, 463, 148, 584, 99, 537, 41, 479, 92, 530, 6, 444, 561, 123, 55, 493, 448, 542, 10, 124,
                           562, 104, 480, 42, 137, 531, 93, 574, 577, 141, 108, 546, 571, 478, 40, 133, 114, 552, 505,
                           67, 491, 53, 26, 464, 572, 609, 175, 814, 388, 348, 239, 670, 696, 266, 327, 757, 280, 710,
                           776, 346, 683, 253, 321, 751, 354, 782, 736, 306, 779, 350, 685, 255, 747, 317, 223, 655,
                           767, 337, 268, 698, 766, 336, 735, 305, 651, 219, 254, 684, 742, 312, 361, 789, 669, 238}},
        {"CHEEK_LEFT", {566, 503, 65, 532, 129, 567, 8, 29, 467, 150, 72, 446, 536, 98, 510, 586, 543, 105, 46, 484,
                        565, 127, 84, 522, 34, 472, 68, 540}},
        {"CHEEK_RIGHT", {318, 748, 689, 259, 741, 285, 715, 311, 221, 653, 791, 363, 342, 772, 708, 278, 341, 307,
                         673, 242, 770, 315, 340, 727, 297, 678, 247, 711}},
        {"LIP_BOTTOM", {599, 468, 30, 71, 610, 159, 554, 509, 116, 759, 329, 284, 798, 389, 714, 674, 243, 804}},
        {"NOSE_LEFT", {636, 4, 442, 204, 489, 205, 637, 51, 588, 152, 207, 639, 487, 208, 640, 638}},
        {"NOSE_RIGHT", {417, 843, 217, 649, 418, 844, 264, 420, 846, 793, 365, 694, 421, 847, 262, 419}},
        {"OVAL", {139, 575, 136, 573, 438, 0, 606, 122, 560, 64, 172, 538, 100, 520, 502, 166, 600, 174, 82, 608, 209,
                  641, 199, 631, 201, 94, 178, 633, 612, 461, 23, 605, 111, 549, 110, 548, 50, 488, 157, 140, 576, 91,
                  529, 473, 35, 7, 445, 220, 652, 679, 248, 734, 304, 353, 781, 693, 263, 323, 236, 667, 797, 753,
                  754, 324, 391, 414, 384, 412, 840, 422, 379, 805, 848, 387, 737, 838, 725, 813, 817, 295, 743, 313,
                  277, 335, 707, 765, 385, 645, 811, 213, 349, 352, 778, 780}},
    };
    return table;
}

// Landmark indices in outline order. fillPoly joins the points in sequence and closes the shape,
// so reordering them would fold the polygon over itself; the same holds for the two brow lists.
const int kFaceOval[36] = {21,  162, 127, 234, 93,  132, 58,  172, 136, 150, 149, 176, 148, 152, 377, 400, 378, 379,
                           365, 397, 288, 361, 323, 454, 356, 389, 251, 284, 332, 297, 338, 10,  109, 67,  103, 54};
const int kBrow1[10] = {300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
const int kBrow2[10] = {107, 66, 105, 63, 70, 46, 53, 52, 65, 55};

// Lightness factors at strength 100, before assign_avg_values applies the brighten or darken
// multiplier. The nose sides start above 1 but end below it, because they take the darken
// multiplier.
const std::map<std::string, float> kRegionFactor = {{"FOREHEAD_NOSE", 1.005f}, {"CHEEK_LEFT", 1.012f},
                                                   {"CHEEK_RIGHT", 1.012f},   {"LIP_BOTTOM", 1.014f},
                                                   {"NOSE_LEFT", 1.11f},      {"NOSE_RIGHT", 1.11f},
                                                   {"OVAL", 0.9763052f}};
// Divisors for the width of the fade at a region's edge: the larger the value, the sooner the full
// effect is reached. They are multiplied by rampScale before use.
const std::map<std::string, float> kRampFactor = {{"FOREHEAD_NOSE", 3.05f}, {"CHEEK_LEFT", 1.84f},
                                                 {"CHEEK_RIGHT", 1.84f},   {"LIP_BOTTOM", 2.31f},
                                                 {"NOSE_LEFT", 1.1f},      {"NOSE_RIGHT", 1.1f},
                                                 {"OVAL", 1.329f}};

// Decides which multiplier a region gets; a name not listed here is darkened.
bool brightening(const std::string& r)
{
    return r == "FOREHEAD_NOSE" || r == "CHEEK_LEFT" || r == "CHEEK_RIGHT" || r == "LIP_BOTTOM";
}

int roundHalfAway(float v) { return static_cast<int>(std::round(v)); }

// Draws one row of a triangle in one of two modes. Without a mask it is a depth buffer that keeps
// the smallest z per pixel. With a mask the depth is only read, and a pixel is marked where the
// triangle lies on the stored surface, so parts hidden behind nearer ones are not claimed.
void plot(cv::Mat& depth, int row, float xl, float xr, float zl, float zr, cv::Mat* mask)
{
    const int x0 = static_cast<int>(xl);
    // A span that starts outside the image, or has no width, is dropped as a whole.
    if (x0 < 0 || x0 >= depth.cols || !(static_cast<float>(x0) < xr))
        return;
    const float step = (zr - zl) / (xr - xl);
    float z = zl;
    float* d = depth.ptr<float>(row);
    uint8_t* m = mask ? mask->ptr<uint8_t>(row) : nullptr;
    for (int x = x0; static_cast<float>(x) < xr && x < depth.cols; ++x, z += step) {
        if (m) {
            // The tolerance of 0.05 lets a triangle match the depth it wrote itself, and that of a
            // neighbour meeting it at a shared edge.
            if (z <= d[x] + 0.05f)
                m[x] = 255;
        } else if (z < d[x]) {
            d[x] = z;
        }
    }
}

// The points of a landmark polygon, truncated to whole pixels.
std::vector<cv::Point> polygon(const WorkingLandmarks& lm, const int* ids, int n)
{
    std::vector<cv::Point> pts;
    for (int i = 0; i < n; ++i)
        pts.emplace_back(static_cast<int>(lm[ids[i]][0]), static_cast<int>(lm[ids[i]][1]));
    return pts;
}

// Points may lie outside the matrix, since fillPoly clips to it.
void fill(cv::Mat& m, const std::vector<cv::Point>& pts, int value)
{
    const cv::Point* p = pts.data();
    const int n = static_cast<int>(pts.size());
    cv::fillPoly(m, &p, &n, 1, cv::Scalar(value), cv::LINE_8, 0);
}

int oddKernel(float maxDistance, float share)
{
    int k = static_cast<int>(share * maxDistance);
    if (k < 3)
        return 3;
    return k % 2 == 0 ? k + 1 : k;
}

// Measures how far each nonzero pixel is from the nearest zero one. The maximum is the radius of
// the largest disc that fits inside, used here as the size of the shape; an empty mask gives 0.
cv::Mat distance(const cv::Mat& m, double* maximum)
{
    cv::Mat d;
    cv::distanceTransform(m, d, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    cv::minMaxLoc(d, nullptr, maximum);
    return d;
}

}  // namespace

// The first two swaps bring the smallest y into a, and the third orders the other two. The split
// in fillFaceMeshDepth relies on this order.
void sortVerticesAscendingByY(Vertice& a, Vertice& b, Vertice& c)
{
    if (a.y > b.y)
        std::swap(a, b);
    if (a.y > c.y)
        std::swap(a, c);
    if (b.y > c.y)
        std::swap(b, c);
}

// p is the upper tip, and l and r share the lower y with l on the left. The edges are followed one
// row at a time, with x and z moving by a fixed step.
void fillBottomFlatTriangle(cv::Mat& depth, Vertice p, Vertice l, Vertice r, cv::Mat* mask)
{
    const int first = roundHalfAway(p.y), last = roundHalfAway(l.y);
    if (last < first || first < 0)
        return;
    const float sl = (l.x - p.x) / (l.y - p.y), sr = (r.x - p.x) / (r.y - p.y);
    const float zsl = (l.z - p.z) / (l.y - p.y), zsr = (r.z - p.z) / (r.y - p.y);
    // The extra half pixel on the right gives the tip row some width; without it xl equals xr
    // there and plot would draw nothing.
    float xl = p.x, xr = p.x + 0.5f, zl = p.z, zr = p.z;
    for (int row = first; row <= last; ++row) {
        if (row >= depth.rows)
            return;
        plot(depth, row, xl, xr, zl, zr, mask);
        xl += sl;
        xr += sr;
        zl += zsl;
        zr += zsr;
    }
}

// The mirror case: p is the lower tip and the rows are walked upwards from it.
void fillTopFlatTriangle(cv::Mat& depth, Vertice l, Vertice r, Vertice p, cv::Mat* mask)
{
    // Stops one row below the flat edge, because the bottom-flat half already draws that row. For
    // a triangle with y values 10, 14 and 20 the upper half covers rows 10 to 14 and the lower one
    // 20 back to 15.
    const int first = roundHalfAway(p.y), last = roundHalfAway(l.y) + 1;
    if (first <= roundHalfAway(l.y) || first >= depth.rows)
        return;
    const float sl = -(p.x - l.x) / (p.y - l.y), sr = -(p.x - r.x) / (p.y - r.y);
    const float zsl = -(p.z - l.z) / (p.y - l.y), zsr = -(p.z - r.z) / (p.y - r.y);
    float xl = p.x, xr = p.x + 0.5f, zl = p.z, zr = p.z;
    for (int row = first; row >= last; --row) {
        if (row < 0)
            return;
        plot(depth, row, xl, xr, zl, zr, mask);
        xl += sl;
        xr += sr;
        zl += zsl;
        zr += zsr;
    }
}

// A null list means the whole mesh, and a null mask means depth is written. The whole mesh has to
// be drawn first, with the same landmarks, before a call with a mask can tell visible triangles
// from hidden ones.
void fillFaceMeshDepth(cv::Mat& depth, const WorkingLandmarks& lm, const std::vector<unsigned>* triangles, cv::Mat* mask)
{
    const int count = triangles ? static_cast<int>(triangles->size()) : retouch::faceMeshTriangleCount();
    for (int k = 0; k < count; ++k) {
        const int t = triangles ? static_cast<int>((*triangles)[k]) : k;
        if (t < 0 || t >= retouch::faceMeshTriangleCount())
            continue;
        auto vertex = [&](int corner) {
            const auto& p = lm[retouch::faceMeshTriangleVertex(t, corner)];
            return Vertice{p[0], p[1], p[2]};
        };
        Vertice A = vertex(0), B = vertex(1), C = vertex(2);
        // Skips triangles whose corners run clockwise on screen, such as (0,0), (1,0), (0,1),
        // which are those facing away. The test has to come before the sort, since swapping
        // corners changes the winding.
        if ((A.x - B.x) * (B.y - C.y) - (A.y - B.y) * (B.x - C.x) > 0)
            continue;
        sortVerticesAscendingByY(A, B, C);
        if (B.y == C.y) {
            if (B.x > C.x)
                std::swap(B, C);
            fillBottomFlatTriangle(depth, A, B, C, mask);
        } else if (A.y == B.y) {
            if (A.x > B.x)
                std::swap(A, B);
            fillTopFlatTriangle(depth, A, B, C, mask);
        } else {
            // A triangle with no flat side is cut at the height of its middle corner. With y
            // values 10, 14 and 20, t2 is 0.4, and D lies that far along the long edge from A to
            // C, with z interpolated likewise.
            const float t2 = (B.y - A.y) / (C.y - A.y);
            Vertice D{A.x + t2 * (C.x - A.x), B.y, A.z + t2 * (C.z - A.z)};
            Vertice L = B, R = D;
            if (L.x > R.x)
                std::swap(L, R);
            fillBottomFlatTriangle(depth, A, L, R, mask);
            fillTopFlatTriangle(depth, L, R, C, mask);
        }
    }
}

// Derives three masks from the skin mask: skin above the eye line outside the face oval, the two
// brows, and a ring of skin around the lower face. The outputs brows and topHead must be usable on
// entry as the caller creates them, because brows is only added to.
bool extract_features_from_skinmask(cv::Mat& skin, const WorkingLandmarks& lm, const cv::Rect_<double>& rect,
                                    cv::Mat& topHead, cv::Mat& brows, cv::Mat& border)
{
    const int rows = skin.rows, cols = skin.cols;
    cv::Mat oval = cv::Mat::zeros(skin.size(), CV_8UC1);
    fill(oval, polygon(lm, kFaceOval, 36), 255);
    // Label 5 is cleared in the caller's matrix itself, so these pixels also count as non-skin
    // when doDepthAndVolume resets the light there.
    skin.setTo(0, skin == 5);
    const int yR = static_cast<int>(lm[468][1]), yL = static_cast<int>(lm[473][1]);

    topHead = skin.clone();
    topHead.setTo(0, oval);
    // Clears what lies below a line across the image, from the height of landmark 468 at the left
    // edge to that of 473 at the right, so a tilted head is cut along its tilt.
    fill(topHead, {cv::Point(0, yR), cv::Point(cols, yL), cv::Point(cols, rows), cv::Point(0, rows)}, 0);
    const int left = std::max(0, std::min(cols, static_cast<int>(rect.x)));
    const int right = std::max(0, std::min(cols, static_cast<int>(rect.x + rect.width)));
    topHead.colRange(0, left).setTo(0);
    topHead.colRange(right, cols).setTo(0);

    const int* browList[2] = {kBrow1, kBrow2};
    for (int i = 1; i <= 2; ++i) {
        cv::Mat scratch = cv::Mat::zeros(skin.size(), CV_8UC1);
        fill(scratch, polygon(lm, browList[i - 1], 10), i);
        double maxD = 0.0;
        distance(scratch, &maxD);
        // The brow is widened in proportion to its own thickness, so hairs at the outline are
        // covered at different face sizes.
        const int k = oddKernel(static_cast<float>(maxD), 0.15f);
        cv::dilate(scratch, scratch, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
        brows.setTo(i, scratch);
    }

    double maxOval = 0.0;
    distance(oval, &maxOval);
    // For an oval with an inner radius of 120 the kernel is 43, which adds 21 pixels on each side.
    // Taking the oval out again leaves the ring, and the fill below removes its part above the eye
    // line.
    const int k = oddKernel(static_cast<float>(maxOval), 0.35f);
    cv::Mat grown;
    cv::dilate(oval, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    border = skin.clone();
    border.setTo(0, grown == 0);
    border.setTo(0, oval);
    fill(border, {cv::Point(0, yR), cv::Point(cols, yL), cv::Point(cols, 0), cv::Point(0, 0)}, 0);
    return true;
}

// depth must already hold the whole mesh. The local header shares its pixels, but in mask mode
// plot does not write them, so each region is tested against the same surface.
RegionMap get_binary_mask_per_region(const cv::Size& size, const WorkingLandmarks& lm, const cv::Mat& depth)
{
    RegionMap regions;
    cv::Mat d = depth;
    for (const auto& entry : regionTriangles()) {
        cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
        fillFaceMeshDepth(d, lm, &entry.second, &m);
        regions[entry.first] = m;
    }
    return regions;
}

// Joining the top of the head to the forehead makes them one shape for the distance transform, so
// the fade does not start at the edge of the face oval.
void add_binary_mask_tophead_to_binary_mask(RegionMap& regions, const cv::Mat& topHead)
{
    regions["FOREHEAD_NOSE"].setTo(255, topHead);
}

// Runs after the top of the head is added and before the border is, so the brows are cut out of
// the mesh regions and the head area alike.
void remove_brows_from_binary_mask(RegionMap& regions, const cv::Mat& brows)
{
    for (auto& r : regions)
        r.second.setTo(0, brows);
}

void add_faceoval_extended_to_binary_mask(RegionMap& regions, const cv::Mat& border)
{
    regions["OVAL"].setTo(255, border);
}

// Gives each region an image holding its factor inside the mask and 1 elsewhere. At strength 100
// with brighten 1.056 and darken 0.8808, the cheeks get 1.012 * 1.056 = 1.069 and the nose sides
// 1.11 * 0.8808 = 0.978.
RegionMap assign_avg_values(const RegionMap& regions, float brighten, float darken, int strength)
{
    RegionMap values;
    for (const auto& r : regions) {
        float v = static_cast<float>((kRegionFactor.at(r.first) - 1.0) * strength / 100.0 + 1.0);
        if (brighten != 1.0f && brightening(r.first))
            v *= brighten;
        else if (darken != 1.0f && !brightening(r.first))
            v *= darken;
        // The forehead keeps only half of its lift: 1.061 becomes 1.031.
        if (r.first == "FOREHEAD_NOSE")
            v = (v - 1.0f) * 0.5f + 1.0f;
        cv::Mat img(r.second.size(), CV_32F, cv::Scalar(1.0f));
        img.setTo(v, r.second);
        values[r.first] = img;
    }
    return values;
}

// Builds weights that rise from 0 outside the region to 1 at q pixels from its edge. A largest
// distance of 61 with a factor of 1.525 gives a ramp of 40 pixels. The lower bound of 1 keeps the
// division valid for an empty region, whose weights are then all 0.
cv::Mat create_smooth_mask(const cv::Mat& region, float factor)
{
    double maxD = 0.0;
    cv::Mat d = distance(region, &maxD);
    const double q = std::max(1.0, std::round(maxD / factor));
    cv::Mat s = d / q;
    cv::min(s, 1.0, s);
    return s;
}

// Starts from a neutral 1 and blends the regions in one after another, so a later one covers an
// earlier one where they overlap. A weight of 0.25 on a neutral pixel with a value of 1.04 gives
// 1.01.
cv::Mat create_adaptive_lightmap_scaled(const RegionMap& regions, const RegionMap& values, float rampScale)
{
    cv::Mat light(regions.at("FOREHEAD_NOSE").size(), CV_32F, cv::Scalar(1.0f));
    for (const auto& r : regions) {
        const cv::Mat S = create_smooth_mask(r.second, rampScale * kRampFactor.at(r.first));
        light = light.mul(1.0f - S) + S.mul(values.at(r.first));
    }
    return light;
}

// Ramps from 1 to peak with distance from the edge of the forehead region, which already includes
// the top of the head. With a divisor of 2 the full value is reached at half the largest distance.
// Pixels outside topHead are set to 0, which combine_lightmaps reads as no value.
cv::Mat create_adaptive_lightmap_scaled_for_tophead(const cv::Mat& topHead, const cv::Mat& foreheadNose, float peak,
                                                    float divisor)
{
    double maxD = 0.0;
    const cv::Mat d = distance(foreheadNose, &maxD);
    cv::Mat r = d / std::round(maxD / divisor);
    cv::min(r, 1.0, r);
    cv::Mat top = (1.0f - r) + r * peak;
    top.setTo(0.0f, topHead == 0);
    return top;
}

// Values of the top light replace those in light instead of multiplying them, so the forehead's
// lift is not applied twice. The lower bound is the float epsilon and filters out the zeros.
void combine_lightmaps(cv::Mat& light, const cv::Mat& topLight)
{
    for (int y = 0; y < light.rows; ++y) {
        float* l = light.ptr<float>(y);
        const float* t = topLight.ptr<float>(y);
        for (int x = 0; x < light.cols; ++x) {
            if (t[x] >= 1.1920929e-07f && t[x] <= 255.0f)
                l[x] = t[x];
        }
    }
}

// Scales L in float and lets the conversion back to 8 bits round and saturate, so a strong lift
// stops at 255.
void apply_depth_mask(cv::Mat& face, const cv::Mat& light)
{
    cv::Mat lab;
    cv::cvtColor(face, lab, cv::COLOR_RGB2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    cv::Mat L;
    planes[0].convertTo(L, CV_32F);
    L = L.mul(light);
    L.convertTo(planes[0], CV_8U);
    cv::merge(planes, lab);
    cv::Mat rgb;
    cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
    cv::Mat writeBack;
    // Rounds to 0 where light is within about 0.004 of 1, and those pixels keep their original
    // bytes instead of passing through Lab: 1.003 gives 0.38 and is left alone, 1.01 gives 1.27
    // and is written.
    cv::Mat diff = cv::abs(light * 127.0f - 127.0f);
    diff.convertTo(writeBack, CV_8U);
    rgb.copyTo(face, writeBack);
}

// Needs 8-bit input. The order within a face is fixed: mesh depth, masks, region values, lightmap,
// and only then the pixels.
bool doDepthAndVolume(unsigned char* image, int W, int H, int stride, int is16, int, int, RetouchPrecalc* profile,
                      int strength, int, DEBUGRETOUCHParam* debug, RetouchThreadParam* item)
{
    retouch::Profiler profiler("doDepthAndVolume internal", true);
    if (is16)
        return false;
    const int n = profile->getFaceCount();
    if (strength <= 0 || n <= 0)
        return true;
    strength = std::min(strength, 100);
    // A debug record replaces the limit even when its processingSize is 0, and a limit of 0 turns
    // the reduction off.
    const int limit = debug ? debug->processingSize : kWorkLimit;
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        LMVFaceRect record;
        std::memset(&record, 0, sizeof record);
        profile->getFaceRect(f, &record);
        cv::Rect R;
        cv::Mat skin;
        const FaceMaskState state = retouchFaceMask(profile, f, W, H, &R, &skin);
        // A missing mask ends the stage with false, while an empty one only skips the face.
        if (state == FaceMaskState::Missing)
            return false;
        if (state == FaceMaskState::Empty)
            continue;
        // The stage reads packed 8-bit RGB whatever the layout flags say (the driver passes 0, 0, 0).
        cv::Mat face = item ? item->faceImage
                            : cv::Mat(R.height, R.width, CV_8UC3, image + static_cast<size_t>(R.y) * stride + static_cast<size_t>(R.x) * 3,
                                      static_cast<size_t>(stride));

        float factor = 1.0f;
        cv::Mat work = face;
        if (limit > 0 && face.cols > limit && face.rows > limit) {
            factor = static_cast<float>(static_cast<double>(limit) / face.cols);
            cv::resize(face, work, cv::Size(), factor, factor, cv::INTER_LINEAR);
            cv::resize(skin, skin, cv::Size(), factor, factor, cv::INTER_LINEAR);
        }
        const float* lm = profile->getFaceLandmarks(f);
        WorkingLandmarks wl(retouch::kLandmarkCount, std::vector<float>(3));
        for (int i = 0; i < retouch::kLandmarkCount; ++i) {
            // Landmarks arrive as fractions of the full image and become pixels of the reduced
            // crop: x = 0.5 with W = 4000, R.x = 1200 and a factor of 0.5 gives 400.
            wl[i][0] = factor * (lm[3 * i] * static_cast<float>(W) - static_cast<float>(R.x));
            wl[i][1] = factor * (lm[3 * i + 1] * static_cast<float>(H) - static_cast<float>(R.y));
            wl[i][2] = lm[3 * i + 2] * 256.0f;
        }
        const cv::Size size = work.size();
        // 256 acts as the far plane, matching the scale given to z above, so mesh points with a
        // smaller z replace it.
        cv::Mat depth(size, CV_32F, cv::Scalar(256.0f));
        fillFaceMeshDepth(depth, wl, nullptr, nullptr);

        cv::Mat topHead = cv::Mat::zeros(size, CV_8UC1), brows = cv::Mat::zeros(size, CV_8UC1),
                border = cv::Mat::zeros(size, CV_8UC1);
        const cv::Rect_<double> rect(0, 0, static_cast<int>(factor * static_cast<float>(R.width)),
                                     static_cast<int>(factor * static_cast<float>(R.height)));
        extract_features_from_skinmask(skin, wl, rect, topHead, brows, border);
        RegionMap regions = get_binary_mask_per_region(size, wl, depth);
        add_binary_mask_tophead_to_binary_mask(regions, topHead);
        remove_brows_from_binary_mask(regions, brows);
        add_faceoval_extended_to_binary_mask(regions, border);
        const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        // Closing with a 3 by 3 square fills pinholes left between neighbouring triangles; each
        // would otherwise count as an edge in the distance transform and weaken the effect around
        // it.
        for (auto& r : regions)
            cv::morphologyEx(r.second, r.second, cv::MORPH_CLOSE, square);

        const float skinFactor = record.skinType >= 7 && record.skinType <= 10 ? 0.18f : 0.1f;
        // At strength 100 a skinFactor of 0.1 gives fs = 4, brighten = 1.056 and darken = 0.881.
        // The 0.18 used for skinType 7 to 10 gives 7.2, 1.101 and 0.785.
        const float fs = static_cast<float>(strength) * skinFactor * 2.0f * 0.2f;
        const float brighten = fs * 1.4f / 100.0f + 1.0f;
        const float darken = fs * (-2.98f) / 100.0f + 1.0f;
        const RegionMap values = assign_avg_values(regions, brighten, darken, strength);
        cv::Mat light = create_adaptive_lightmap_scaled(regions, values, 0.5f);
        double peak = 0.0;
        // The largest value in the forehead image is its factor, as the rest of that image holds
        // 1.
        cv::minMaxLoc(values.at("FOREHEAD_NOSE"), nullptr, &peak);
        const cv::Mat top = create_adaptive_lightmap_scaled_for_tophead(topHead, regions.at("FOREHEAD_NOSE"),
                                                                        static_cast<float>(peak), 2.0f);
        combine_lightmaps(light, top);
        // Has to follow combine_lightmaps, so that neither lightmap reaches pixels outside the
        // skin mask. It also precedes the resize, because skin has the reduced size.
        light.setTo(1.0f, skin == 0);
        if (factor != 1.0f)
            cv::resize(light, light, face.size(), 0, 0, cv::INTER_LINEAR);
        apply_depth_mask(face, light);
    }
    return true;
}
