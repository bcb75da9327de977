/*
 * Sorts the spectacle lenses in a picture into categories, in three engine stages fed by face
 * meshes. Each usable mesh gives a square region around both eyes; the first classifier picks the
 * regions with glasses, the segmentation engine draws a lens map for those, and lenses grown from
 * the iris positions go to the last classifier. Each stage works on the list the one before it
 * built, and an unusable engine or an empty list ends the run with the counts gathered so far. One
 * entry point finds the faces itself, the other starts from given meshes. A separate helper writes
 * a matrix as CSV text.
 */
#include "faces/GlassesGlare.h"
#include "faces/LMVFaceMesh.h"

#include "ILMVAIEngine.h"
#include "platform/QLMVPlatform.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>

namespace {

constexpr int kMapSide = 256;
constexpr int kMapValues = kMapSide * kMapSide;
// A caller's lensMaps buffer must hold this many maps of 65,536 floats each; regions with a higher
// index are analysed but not copied out.
constexpr int kLensMapOutputs = 10;
constexpr int kScaleBelow = 200; // smaller lenses are scaled to the classifier's input first

// Each kind writes its own output into the second array: the glasses and lens classifiers must be
// scene-kind models, which write at most the count asked for, and the lens map must come from a
// lens model; any other kind would write more than the small arrays here hold.
bool hasKind(ILMVAIEngine* engine, int kind)
{
    // The engine is used without a null check, so callers test the pointer first.
    const LMVAIModelInfo info = engine->getModelInfo(false);
    return info.loaded && info.kind == kind;
}

// A square in image pixels that lies fully inside the image, with both irises given relative to
// its corner.
struct EyeRegion {
    int x, y, side;
    float leftIrisX, leftIrisY, rightIrisX, rightIrisY; // fractions of the square
};

// The run of lens values >= 0.5 through column c of a map row, as [left, right).
void runThrough(const float* row, int c, int* left, int* right)
{
    // The cell at c is taken as part of the run without a test, so callers pass one that has
    // already reached the threshold. The run grows right up to column 255 and left down to column
    // 1. Cells 100 to 159 come back as [100, 160).
    int l = c, r = c;
    while (r + 1 <= kMapSide - 1 && row[r + 1] >= 0.5f)
        ++r;
    while (l - 1 >= 1 && row[l - 1] >= 0.5f)
        --l;
    *left = l;
    *right = r + 1;
}

} // namespace

// Turns three class scores into a lens category, with ties for the top going to p1. A clear p0
// above 0.95 gives 0, but a weaker p0 falls to the runner-up: (0.9, 0.06, 0.04) gives 3 and (0.9,
// 0.04, 0.06) gives 2. A leading p2 gives 2 when p0 is second, as in (0.1, 0.05, 0.85); when p1 is
// at least p0, it must exceed 0.9, so (0.05, 0.1, 0.85) gives 3.
int lensCategory(float p0, float p1, float p2)
{
    if (p1 >= p0 && p1 >= p2)
        return 3;
    if (p2 > p1 && p2 >= p0) {
        if (p0 > p1)
            return p2 <= 0.0f ? 0 : 2;
        return p2 > 0.9f ? 2 : 3;
    }
    if (p0 > 0.95f)
        return 0;
    return p1 > p2 ? 3 : 2;
}

// Finds the lens around a seed given as fractions of the map and returns an even-sided square
// around it, in map cells with right and bottom exclusive. A seed on a cell below 0.5 returns
// false and leaves the outputs unwritten.
bool growLens(const float* map, float seedX, float seedY, int* outLeft, int* outTop, int* outRight, int* outBottom)
{
    // A seed on the map's edge (or beyond it) reads the nearest cell.
    const int sx = std::clamp(static_cast<int>(seedX * kMapSide), 0, kMapSide - 1);
    const int sy = std::clamp(static_cast<int>(seedY * kMapSide), 0, kMapSide - 1);
    if (map[sy * kMapSide + sx] < 0.5f)
        return false;
    int left, right;
    runThrough(map + sy * kMapSide, sx, &left, &right);
    int top = kMapSide, bottom = 0;
    // Follows the lens down and then up from the seed row, both times starting from the seed row's
    // own run, while left and right collect the widest extent of both passes.
    for (int direction : {1, -1}) {
        int runLeft = left, runRight = right;
        int r = sy + direction;
        bool ended = false;
        for (; direction > 0 ? r <= kMapSide - 1 : r >= 1; r += direction) {
            const float* row = map + r * kMapSide;
            int start = -1;
            // A row joins through its first cell above 0.5 within the previous row's run. Its own
            // run is then followed to both sides, so the outline may widen, narrow or drift from
            // row to row.
            for (int c = runLeft; c < runRight; ++c) {
                if (row[c] > 0.5f) {
                    start = c;
                    break;
                }
            }
            if (start < 0) {
                ended = true;
                break;
            }
            runThrough(row, start, &runLeft, &runRight);
            left = std::min(left, runLeft);
            right = std::max(right, runRight);
        }
        // A lens that runs off the map ends at the map's edge.
        if (direction > 0)
            bottom = ended ? r : kMapSide;
        else
            top = ended ? r : 0;
    }
    // The longer extent plus a tenth makes the square, cut to an even size so that it halves
    // exactly. Columns 100 to 160 and rows 90 to 130 give 60 * 1.1 = 66 around (130, 110), so left
    // is 97, right 163, top 77 and bottom 143. Near an edge the centre moves inwards and the size
    // is kept.
    int size = std::min(static_cast<int>(std::max(right - left, bottom - top) * 1.1), kMapSide);
    size -= size % 2;
    const int cx = std::clamp(static_cast<int>((left + right) * 0.5), size / 2, kMapSide - size / 2);
    const int cy = std::clamp(static_cast<int>((top + bottom) * 0.5), size / 2, kMapSide - size / 2);
    *outLeft = cx - size / 2;
    *outRight = *outLeft + size;
    *outTop = cy - size / 2;
    *outBottom = *outTop + size;
    return true;
}

// The three engine handles must be null or point to ILMVAIEngine objects, since the casts check
// nothing. The output lists and lensMaps may be null; lists that are given are appended to.
GGRDetectionResult detectGGRInFaces(const std::vector<std::vector<NormalizedLandmark>>& faces, unsigned char* pixels,
                                    int width, int height, int stride, int sixteen, int bgr, int alpha, void* glassesVoid,
                                    void* segmentationVoid, void* lensesVoid, std::vector<GGRRECT>* eyeRegions,
                                    float* lensMaps, std::vector<GGRRECT>* lensesOut)
{
    GGRDetectionResult result;
    auto* glasses = static_cast<ILMVAIEngine*>(glassesVoid);
    auto* segmentation = static_cast<ILMVAIEngine*>(segmentationVoid);
    auto* lensClassifier = static_cast<ILMVAIEngine*>(lensesVoid);
    const int bpp = (alpha ? 4 : 3) * (sixteen ? 2 : 1);
    auto at = [&](int x, int y) { return pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp; };

    // Eye regions: a square three iris distances wide around both eyes, inside the image.
    std::vector<EyeRegion> regions;
    for (const std::vector<NormalizedLandmark>& mesh : faces) {
        if (mesh.size() < 478)
            continue;
        const float lx = mesh[473].x * width, ly = mesh[473].y * height;
        const float rx = mesh[468].x * width, ry = mesh[468].y * height;
        // Irises 100 pixels apart give a side of 300. The side is limited to the image and made
        // even, so the moves of the centre below can fit the whole square inside without shrinking
        // it.
        int side = static_cast<int>(3.0 * std::hypot(static_cast<double>(lx - rx), static_cast<double>(ly - ry)));
        side = std::min(std::min(side, width), height);
        side -= side % 2;
        if (side <= 0)
            continue; // both irises on one pixel: no region to judge
        const int half = side / 2;
        int cx = static_cast<int>((mesh[473].x + mesh[468].x) * width * 0.5);
        int cy = static_cast<int>((mesh[473].y + mesh[468].y) * height * 0.5);
        if (cx < half)
            cx = half;
        else if (cx + half > width)
            cx = width - half;
        if (cy < half)
            cy = half;
        else if (cy + half > height)
            cy = height - half;
        EyeRegion e{cx - half, cy - half, side, 0, 0, 0, 0};
        // Measured from the final corner, so the seeds stay on the irises even when the square was
        // moved away from the border.
        e.leftIrisX = (lx - e.x) / side;
        e.leftIrisY = (ly - e.y) / side;
        e.rightIrisX = (rx - e.x) / side;
        e.rightIrisY = (ry - e.y) / side;
        regions.push_back(e);
        // The record is filled in the order right, left, top, bottom, here and for the lenses
        // below.
        if (eyeRegions)
            eyeRegions->push_back({e.x + side, e.x, e.y, e.y + side});
    }
    result.eyeRegionCount = static_cast<int32_t>(regions.size());

    // Glasses.
    std::vector<size_t> withGlasses;
    // Dropping the pointer skips the loop, so the result then carries only the eye region count.
    if (glasses && !regions.empty() && !hasKind(glasses, LMVAI_Scene))
        glasses = nullptr;
    for (size_t i = 0; i < regions.size() && glasses; ++i) {
        const EyeRegion& e = regions[i];
        // count goes in as the room in values and is read back as the number of scores written.
        int count[1] = {4};
        float values[4] = {0, 0, 0, 0};
        const LMVAIDetection d = glasses->processImage(at(e.x, e.y), e.side, e.side, stride, sixteen, bgr, alpha, count,
                                                       reinterpret_cast<int*>(values), nullptr);
        if (!d.valid || count[0] <= 0)
            continue;
        const int n = std::min(count[0], 4);
        int best = -1;
        float top = 0.0f;
        for (int k = 0; k < n; ++k) {
            if (values[k] > top) {
                top = values[k];
                best = k;
            }
        }
        // Class 1 also wins from second place when class 2 or 3 leads: scores 0.05, 0.4, 0.5, 0.05
        // still count as glasses because 0.4 is above 0.35. A leading class 0 is not overruled and
        // adds to no counter.
        if (best == 1 || (best > 1 && n > 1 && values[1] > 0.35f)) {
            ++result.glassesCount;
            withGlasses.push_back(i);
        } else if (best == 2) {
            ++result.otherClass2Count;
        } else if (best == 3) {
            ++result.otherClass3Count;
        }
    }
    if (withGlasses.empty() || !segmentation || !hasKind(segmentation, LMVAI_LensSegm))
        return result;

    // Lenses, located in each glasses region's lens map.
    struct Lens {
        int x, y, size;
    };
    std::vector<Lens> lenses;
    const int segmentationSide = std::max(segmentation->getModelInfo(false).inputSize, 0);
    std::vector<float> map;
    try {
        // The analysis reads a 256 x 256 map whatever the model's own side.
        map.assign(std::max<size_t>(kMapValues, static_cast<size_t>(segmentationSide) * segmentationSide), 0.0f);
    } catch (const std::bad_alloc&) {
        return result;
    }
    for (size_t i : withGlasses) {
        const EyeRegion& e = regions[i];
        int count[1] = {0};
        // Cleared for each region so that no lens values of the previous one remain.
        std::fill(map.begin(), map.end(), 0.0f);
        const LMVAIDetection d = segmentation->processImage(at(e.x, e.y), e.side, e.side, stride, sixteen, bgr, alpha,
                                                            count, reinterpret_cast<int*>(map.data()), nullptr);
        if (!d.valid)
            continue;
        // The slot is the region's index among all eye regions, not among those with glasses, so
        // slots of regions without glasses stay as the caller left them.
        if (lensMaps && i < static_cast<size_t>(kLensMapOutputs))
            std::memcpy(lensMaps + i * kMapValues, map.data(), kMapValues * sizeof(float));
        const float seeds[2][2] = {{e.leftIrisX, e.leftIrisY}, {e.rightIrisX, e.rightIrisY}};
        for (const auto& seed : seeds) {
            int l, t, r, b;
            if (!growLens(map.data(), seed[0], seed[1], &l, &t, &r, &b))
                continue;
            // Scales map cells to image pixels: with side = 300 and e.x = 400, l = 97 and r = 163
            // give x = 513 and size = 77. Rounding down keeps the lens inside its region, and so
            // inside the image.
            const Lens lens{static_cast<int>(l * e.side / 256.0 + e.x), static_cast<int>(t * e.side / 256.0 + e.y),
                            static_cast<int>((r - l) * e.side / 256.0)};
            // Very small finds can round down to nothing; a single cell in the map's first row
            // already leaves growLens with size 0.
            if (lens.size <= 0)
                continue;
            lenses.push_back(lens);
            if (lensesOut)
                lensesOut->push_back({lens.x + lens.size, lens.x, lens.y, lens.y + lens.size});
        }
    }

    // Lens categories.
    if (!lensClassifier || lenses.empty() || !hasKind(lensClassifier, LMVAI_Scene))
        return result;
    const int inputSide = lensClassifier->getModelInfo(false).inputSize;
    bool classified = false;
    for (const Lens& lens : lenses) {
        int count[1] = {3};
        float values[3] = {0, 0, 0};
        LMVAIDetection d{};
        // Small lenses are brought to the classifier's own input side as 8-bit pixels, hence the 0
        // in place of sixteen below. Lenses of 200 pixels or more are passed straight from the
        // picture with its stride.
        if (lens.size < kScaleBelow) {
            if (inputSide <= 0)
                continue;
            std::vector<unsigned char> scaled(static_cast<size_t>(inputSide) * inputSide * (alpha ? 4 : 3));
            // The platform's smooth scaling refuses 16-bit samples: such a lens is not judged.
            if (!qlmv_resize(at(lens.x, lens.y), scaled.data(), lens.size, lens.size, stride, inputSide, inputSide,
                             inputSide * (alpha ? 4 : 3), sixteen != 0, alpha != 0))
                continue;
            d = lensClassifier->processImage(scaled.data(), inputSide, inputSide, inputSide * (alpha ? 4 : 3), 0, bgr,
                                             alpha, count, reinterpret_cast<int*>(values), nullptr);
        } else {
            d = lensClassifier->processImage(at(lens.x, lens.y), lens.size, lens.size, stride, sixteen, bgr, alpha,
                                             count, reinterpret_cast<int*>(values), nullptr);
        }
        if (!d.valid)
            continue;
        classified = true;
        switch (lensCategory(values[0], values[1], values[2])) {
        case 0: ++result.lensCount0; break;
        case 1: ++result.lensCount1; break;
        case 2: ++result.lensCount2; break;
        default: ++result.lensCount3; break;
        }
    }
    // detected is set only if at least one lens was classified; otherwise it keeps its initial
    // value. Lenses of category 0 alone make it false.
    if (classified)
        result.detected = result.lensCount1 + result.lensCount2 + result.lensCount3 > 0;
    return result;
}

// Runs the face mesh first and hands its meshes on with the same pixel description. If that fails
// or finds no face, a default result is returned and the output lists and maps stay untouched.
GGRDetectionResult detectGGR(unsigned char* pixels, int width, int height, int stride, int sixteen, int bgr, int alpha,
                             void* first, void* second, void* mesh, void* shape, void* glasses, void* segmentation,
                             void* lenses, std::vector<GGRRECT>* eyeRegions, float* lensMaps,
                             std::vector<GGRRECT>* lensesOut)
{
    LMVFaceMesh faces;
    if (!faces.detectFaceMesh(pixels, width, height, stride, sixteen, bgr, alpha, first, second, mesh, shape, false) ||
        faces.faces.empty())
        return GGRDetectionResult();
    return detectGGRInFaces(faces.faces, pixels, width, height, stride, sixteen, bgr, alpha, glasses, segmentation,
                            lenses, eyeRegions, lensMaps, lensesOut);
}

bool saveMatrixToCSV(const cv::Mat& matrix, const std::string& path)
{
    // Opening the stream empties a file that already exists at this path.
    std::ofstream file(path);
    if (!file.is_open()) {
        std::cerr << "Error: Unable to open file " << path << std::endl;
        return false;
    }
    file << cv::format(matrix, cv::Formatter::FMT_CSV) << std::endl;
    file.close();
    std::cout << "Matrix successfully saved to " << path << std::endl;
    return true;
}
