// Face detection in two stages with a zoomed retry, the meshes of the faces found, and the face
// records built from meshes.
#include "faces/FaceMeshTables.h"
#include "faces/LMVFaceMesh.h"

#include "ILMVAIEngine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFaceKind = 5;
constexpr int kDetectorGroup = -2; // preset-group field of the detectors (input mode 3)

// Keeps engines out of the wrong slot: a detector must carry the detector preset group, and a mesh
// or shape engine must not. An engine whose model is not loaded fails both ways.
bool suits(ILMVAIEngine* engine, bool detector)
{
    const LMVAIModelInfo info = engine->getModelInfo(true);
    if (info.loaded != 1 || info.kind != kFaceKind)
        return false;
    return detector ? info.presetGroupId == kDetectorGroup : info.presetGroupId != kDetectorGroup;
}

int inputSizeOf(ILMVAIEngine* engine) { return engine->getModelInfo(true).inputSize; }

// A normalised value in pixels, rounded half away from zero.
int toPixels(float v, int size)
{
    const float p = v * static_cast<float>(size);
    // The constant is the largest float below 0.5. Adding 0.5 itself would lift 0.49999997 to 1.0
    // in single precision, while an exact half still rounds away from zero with this one.
    return static_cast<int>(p + (p < 0.0f ? -0.49999997f : 0.49999997f));
}

struct Box {
    float x, y, w, h;
};

// Grows a box point by point from the first index. The indices are not checked against the mesh,
// so callers must have made sure it is complete.
template <size_t N>
Box boundingBox(const std::vector<NormalizedLandmark>& mesh, const int (&indices)[N])
{
    Box b{mesh[indices[0]].x, mesh[indices[0]].y, 0.0f, 0.0f};
    for (int i : indices) {
        const NormalizedLandmark& p = mesh[i];
        if (p.x < b.x) {
            // The width is extended before the left side moves, because the growth is measured
            // from the old side: x 0.4 and width 0.1 with a point at 0.3 become x 0.3 and width
            // 0.2.
            b.w += b.x - p.x;
            b.x = p.x;
        } else if (p.x > b.x + b.w) {
            b.w = p.x - b.x;
        }
        if (p.y < b.y) {
            b.h += b.y - p.y;
            b.y = p.y;
        } else if (p.y > b.y + b.h) {
            b.h = p.y - b.y;
        }
    }
    return b;
}

void storeBox(const Box& b, int width, int height, int32_t out[4])
{
    // Position and size are rounded separately, so the right edge can differ by a pixel from the
    // rounded one: 10.4 plus 5.4 is stored as 10 and 5.
    out[0] = toPixels(b.x, width);
    out[1] = toPixels(b.y, height);
    out[2] = toPixels(b.w, width);
    out[3] = toPixels(b.h, height);
}

bool contains(const Box& b, float x, float y)
{
    return x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h;
}

// Averages the four ring points in x and y only; the depth stays 0.
NormalizedLandmark irisCentre(const std::vector<NormalizedLandmark>& mesh, const int (&ring)[4])
{
    NormalizedLandmark c{0.0f, 0.0f, 0.0f};
    for (int i : ring) {
        c.x += mesh[i].x;
        c.y += mesh[i].y;
    }
    c.x *= 0.25f;
    c.y *= 0.25f;
    return c;
}

// Later rectangles that overlap an earlier (better) one by more than 0.3 of their union go.
void thin(std::vector<myRECT>& all)
{
    for (size_t i = 0; i < all.size(); ++i) {
        const myRECT a = all[i];
        // The index does not advance after an erase, since the next rectangle has slid into its
        // place. The list must already be sorted by score, or a better rectangle could be dropped
        // for a worse one.
        for (size_t j = i + 1; j < all.size();) {
            const myRECT& b = all[j];
            const float iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
            const float ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
            bool drop = false;
            if (iw >= 0.0f && ih >= 0.0f) {
                const float inter = iw * ih;
                // Two boxes of 0.2 x 0.2 shifted sideways by 0.1 share 0.02 of a union of 0.06,
                // which is 0.33, so the later one goes.
                drop = inter / (b.w * b.h + a.w * a.h - inter) > 0.3f;
            }
            if (drop)
                all.erase(all.begin() + static_cast<std::ptrdiff_t>(j));
            else
                ++j;
        }
    }
}

// A rectangle of a sub-image square moved into the frame of the whole image.
void squareToImage(myRECT& r, bool wide, float ratio, float offset)
{
    // The square spans the full short side, so only the long axis is converted. In a 2000 x 1000
    // image the ratio is 2, and x 0.5 in the second square becomes 0.25 + 0.4995.
    if (wide) {
        r.x = r.x / ratio + offset;
        r.w = r.w / ratio;
    } else {
        r.y = r.y * ratio + offset;
        r.h = r.h * ratio;
    }
}

} // namespace

// Appends exactly one record per call, even for a short mesh, whose geometry then stays zero; the
// result tells whether the mesh was complete. Callers rely on the append when they set the score
// through faceRects.back().
bool LMVFaceMesh::fillFaceRectsFromLandmarks(int width, int height, std::vector<NormalizedLandmark>& mesh,
                                             std::vector<float>& blend)
{
    LMVFaceRect rect{};
    rect.analysedWidth = width;
    rect.analysedHeight = height;
    const bool complete = mesh.size() >= static_cast<size_t>(facemesh::kPointCount);
    if (complete) {
        const Box face = boundingBox(mesh, facemesh::kFaceOval);
        const Box lips = boundingBox(mesh, facemesh::kOuterLips);
        const Box left = boundingBox(mesh, facemesh::kLeftEye);
        const Box right = boundingBox(mesh, facemesh::kRightEye);
        const NormalizedLandmark leftIris = irisCentre(mesh, facemesh::kLeftIrisRing);
        const NormalizedLandmark rightIris = irisCentre(mesh, facemesh::kRightIrisRing);
        float lx, ly, rx, ry;
        // Both irises must lie in their eye boxes to be used. If either fails, both eyes take the
        // box centre, so the pair is measured in one way and the roll angle is not skewed.
        if (contains(left, leftIris.x, leftIris.y) && contains(right, rightIris.x, rightIris.y)) {
            lx = leftIris.x;
            ly = leftIris.y;
            rx = rightIris.x;
            ry = rightIris.y;
        } else {
            lx = left.x + left.w * 0.5f;
            ly = left.y + left.h * 0.5f;
            rx = right.x + right.w * 0.5f;
            ry = right.y + right.h * 0.5f;
        }
        rect.leftEyeCenter[0] = toPixels(lx, width);
        rect.leftEyeCenter[1] = toPixels(ly, height);
        rect.rightEyeCenter[0] = toPixels(rx, width);
        rect.rightEyeCenter[1] = toPixels(ry, height);
        // The angle comes from the rounded pixel centres and is truncated: dx 100 and dy 10 give
        // 5.7 degrees, stored as 5.
        const int dx = rect.leftEyeCenter[0] - rect.rightEyeCenter[0];
        const int dy = rect.leftEyeCenter[1] - rect.rightEyeCenter[1];
        // Eyes in one pixel column: a quarter turn by the sign of the rows (the product of atan's
        // limit with the single-precision degree factor would truncate to 89).
        if (dx == 0)
            rect.rollAngle = dy > 0 ? 90 : (dy < 0 ? -90 : 0);
        else
            rect.rollAngle = static_cast<int32_t>(std::atan(static_cast<double>(dy) / dx) * 57.2957763671875);
        int32_t faceBox[4];
        storeBox(face, width, height, faceBox);
        rect.x = faceBox[0];
        rect.y = faceBox[1];
        rect.width = faceBox[2];
        rect.height = faceBox[3];
        storeBox(left, width, height, rect.leftEyeBox);
        storeBox(right, width, height, rect.rightEyeBox);
        storeBox(lips, width, height, rect.mouthBox);
    }
    if (blend.size() >= static_cast<size_t>(facemesh::kBlendShapeCount)) {
        // Scores become whole percentages by truncation, so 0.876 is stored as 87, and blink is
        // the integer mean of the two sides.
        rect.blinkLeft = static_cast<int32_t>(blend[facemesh::kBlinkLeft] * 100.0f);
        rect.blinkRight = static_cast<int32_t>(blend[facemesh::kBlinkRight] * 100.0f);
        rect.blink = (rect.blinkLeft + rect.blinkRight) / 2;
        rect.smile = static_cast<int32_t>((blend[facemesh::kSmileLeft] + blend[facemesh::kSmileRight]) * 100.0f * 0.5f);
    }
    // Here the count must match exactly, unlike the test above, because the record has room for a
    // fixed number of points and landmarkCount tells readers whether the array is filled.
    if (mesh.size() == static_cast<size_t>(facemesh::kPointCount)) {
        rect.landmarkCount = facemesh::kPointCount;
        for (int i = 0; i < facemesh::kPointCount; ++i) {
            rect.landmarks[3 * i] = mesh[i].x;
            rect.landmarks[3 * i + 1] = mesh[i].y;
            rect.landmarks[3 * i + 2] = mesh[i].z;
        }
    }
    if (blend.size() == static_cast<size_t>(facemesh::kBlendShapeCount)) {
        rect.blendShapeCount = facemesh::kBlendShapeCount;
        std::copy(blend.begin(), blend.end(), rect.blendShapes);
    }
    faceRects.push_back(rect);
    return complete;
}

// Meshes one detected face of the whole image and stores it. With a shape engine, faces and
// faceRects each gain one entry, so equal indices mean the same face, which detectFaceMesh relies
// on. Without one, nothing is stored and the result only says that a mesh was found.
bool LMVFaceMesh::meshDetection(ILMVAIEngine* mesh, ILMVAIEngine* shape, const myRECT& face, const LMVIMAGE& image)
{
    std::vector<std::vector<NormalizedLandmark>> found;
    if (!detectFacemeshInRect(mesh, &face, &image, &found))
        return false;
    if (shape) {
        std::vector<float> blend;
        detectBlendShape(shape, found.front(), blend);
        // The record is built before the mesh is moved into faces, which leaves found.front()
        // without its points.
        fillFaceRectsFromLandmarks(image.width, image.height, found.front(), blend);
        faceRects.back().score = face.score;
        faces.push_back(std::move(found.front()));
    }
    return true;
}

// Tries the first detector's faces, then the second detector, then the first one again on an
// enlarged area. Each stage that has faces to mesh clears the lists first and sets replaced, which
// tells the caller that they now hold results of this image.
bool LMVFaceMesh::normalPath(const LMVIMAGE& image, ILMVAIEngine* A, ILMVAIEngine* B, ILMVAIEngine* M,
                             ILMVAIEngine* S, int threshold, myRECT& best, std::vector<myRECT>& all, bool r1,
                             bool* replaced)
{
    bool result = false;
    // Stage 1: the first detector's faces, while their scores stay high.
    if (r1 && best.w * best.h > 0.04f) {
        faces.clear();
        faceRects.clear();
        *replaced = true;
        bool complete = true;
        for (const myRECT& d : all) {
            // One weak face is enough to hand the whole picture to the second detector, even if
            // earlier faces have already been meshed.
            if (d.score <= 84) {
                result = false;
                complete = false;
                break;
            }
            // The call stands before the || so that it runs for each face; the other way round,
            // the first success would skip the rest.
            result = meshDetection(M, S, d, image) || result;
        }
        if (complete && result)
            return true;
    }

    // Stage 2: the second detector, on two squares of a long image.
    result = false;
    all.clear();
    const int bpp = image.format == LMV_PIXEL_RGBA32 ? 4 : 3;
    const float ratio = static_cast<float>(image.width) / static_cast<float>(image.height);
    const int sideB = inputSizeOf(B);
    bool r = false;
    if (ratio > 1.2f || ratio < 0.8f) {
        const bool wide = ratio > 1.2f;
        const int side = wide ? image.height : image.width;
        // The second square starts one pixel before the last possible position. In a 3000 x 2000
        // image the side is 2000 and off is 999, so the squares overlap in the middle and a face
        // there is seen twice, which thin resolves.
        const int off = (wide ? image.width : image.height) - side - 1;
        const float offset = wide ? static_cast<float>(off) / image.width : static_cast<float>(off) / image.height;
        for (int k = 0; k < 2; ++k) {
            // The square is a view into the same pixels with the image's own stride; only the
            // start moves, by columns in a wide image and by rows in a tall one.
            LMVIMAGE square{side, side, image.stride, image.format,
                            image.data + (k == 0 ? 0 : (wide ? static_cast<size_t>(off) * bpp : static_cast<size_t>(off) * image.stride))};
            std::vector<myRECT> found;
            myRECT squareBest{};
            squareBest.score = -1; // marks "not written"
            const bool any = detectBlazeFaceFD(B, &square, &squareBest, sideB, threshold, &found);
            r = any || r;
            const float shift = k == 0 ? 0.0f : offset;
            for (myRECT& f : found)
                squareToImage(f, wide, ratio, shift);
            all.insert(all.end(), found.begin(), found.end());
            // The best detection is kept in the whole image's frame, for the retry and faceRect.
            if (squareBest.score >= 0) {
                squareToImage(squareBest, wide, ratio, shift);
                best = squareBest;
            }
        }
    } else {
        r = detectBlazeFaceFD(B, const_cast<LMVIMAGE*>(&image), &best, sideB, threshold, &all);
    }
    // Best first, as thin requires. The stable sort keeps the order of equal scores, so the first
    // square wins ties.
    std::stable_sort(all.begin(), all.end(), [](const myRECT& a, const myRECT& b) { return a.score > b.score; });
    thin(all);

    if (r && !all.empty()) {
        best = all.front();
        faces.clear();
        faceRects.clear();
        *replaced = true;
        for (const myRECT& d : all) {
            // Faces below the threshold are skipped. Once the second detector has found any face
            // this stage is final: the retry is not reached, even if no mesh succeeds.
            if (d.score >= threshold)
                result = meshDetection(M, S, d, image) || result;
        }
        return result;
    }

    // Zoomed retry on the area around the best detection so far.
    if (best.w * best.h > 0.04f) {
        myRECT area{};
        expandRect(&area, &best, 0, 1.5f);
        const int x0 = static_cast<int>(area.x * image.width);
        const int y0 = static_cast<int>(area.y * image.height);
        const int subW = std::min(static_cast<int>(area.w * image.width), image.width - x0);
        const int subH = std::min(static_cast<int>(area.h * image.height), image.height - y0);
        if (subW < 1 || subH < 1)
            return false;
        LMVIMAGE sub{subW, subH, image.stride, image.format,
                     image.data + static_cast<size_t>(y0) * image.stride + static_cast<size_t>(x0) * bpp};
        // Goes from fractions of the area to image pixels and back to fractions of the image. With
        // x0 200, an area 500 wide and an image of 1000, x 0.5 becomes 0.45 and a width of 0.2
        // becomes 0.1.
        auto toImage = [&](myRECT& f) {
            f.x = (f.x * subW + x0) / image.width;
            f.y = (f.y * subH + y0) / image.height;
            f.w = f.w * subW / image.width;
            f.h = f.h * subH / image.height;
        };
        all.clear();
        myRECT zoomBest{};
        zoomBest.score = -1;
        const bool found = detectBlazeFaceFD(A, &sub, &zoomBest, inputSizeOf(A), threshold, &all);
        if (zoomBest.score >= 0) {
            toImage(zoomBest);
            best = zoomBest;
        }
        if (found) {
            faces.clear();
            faceRects.clear();
            *replaced = true;
            for (myRECT& d : all) {
                if (d.score < 85)
                    continue;
                // The conversion has to come first, as meshDetection receives the whole image and
                // not the area.
                toImage(d);
                result = meshDetection(M, S, d, image) || result;
            }
        }
    }
    return result;
}

// Checks the input, finds and meshes the faces, and leaves all results as fractions of the picture
// even when it was given the padded canvas. Input that is not 8-bit with red first is refused, as
// is a missing detector or mesh engine, and the earlier results then stay untouched. The shape
// engine may be null.
bool LMVFaceMesh::detectFaceMesh(unsigned char* pixels, int width, int height, int stride, int sixteen, int bgr,
                                 int alpha, void* first, void* second, void* meshEngine, void* shapeEngine,
                                 bool padded)
{
    ILMVAIEngine* A = static_cast<ILMVAIEngine*>(first);
    ILMVAIEngine* B = static_cast<ILMVAIEngine*>(second);
    ILMVAIEngine* M = static_cast<ILMVAIEngine*>(meshEngine);
    ILMVAIEngine* S = static_cast<ILMVAIEngine*>(shapeEngine);
    if (sixteen != 0 || bgr != 0 || !A || !B || !M || !pixels || width <= 0 || height <= 0)
        return false;
    if (!suits(A, true) || !suits(B, true) || !suits(M, false) || (S && !suits(S, false)))
        return false;

    LMVIMAGE image{width, height, stride, alpha > 0 ? LMV_PIXEL_RGBA32 : LMV_PIXEL_RGB24, pixels};
    // The whole image stands in until a detector writes a better box. If none does, the face
    // rectangle gets a width of 1, which makes processImage try the canvas.
    myRECT best{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0};
    std::vector<myRECT> all;
    const int threshold = padded ? 75 : 60;

    // Stage 1 detection; on the padded canvas it is only needed when the single-face pass below
    // finds nothing, so it waits until then.
    bool r1 = false;
    const auto stageOne = [&]() { r1 = detectBlazeFaceFD(A, &image, &best, inputSizeOf(A), 85, &all); };
    if (!padded)
        stageOne();

    if (padded) {
        landmarks.clear();
        myRECT rb{};
        std::vector<myRECT> local;
        std::vector<std::vector<NormalizedLandmark>> found;
        // The canvas pass first tries just the second detector's best face. On success it fills
        // landmarks and faceRect only; faces and faceRects keep what an earlier pass left in them.
        if (detectBlazeFaceFD(B, &image, &rb, inputSizeOf(B), 75, &local) &&
            detectFacemeshInRect(M, &rb, &image, &found)) {
            landmarks = std::move(found.front());
            // The picture covers the middle half of the canvas, so 0.25 maps to 0, 0.5 to 0.5 and
            // 0.75 to 1. Sizes and depths have no origin there and are only doubled.
            faceRect = {static_cast<float>(((rb.x + rb.w * 0.5) - 0.25) * 2.0),
                        static_cast<float>(((rb.y + rb.h * 0.5) - 0.25) * 2.0), 2.0f * rb.h, 2.0f * rb.w, 0.0f};
            for (NormalizedLandmark& p : landmarks)
                p = {(p.x - 0.25f) * 2.0f, (p.y - 0.25f) * 2.0f, 2.0f * p.z};
            return !landmarks.empty();
        }
    }

    if (padded)
        stageOne();
    bool replaced = false;
    const bool result = normalPath(image, A, B, M, S, threshold, best, all, r1, &replaced);
    // Set whether or not a face was meshed, because the caller decides on the canvas pass from
    // this rectangle.
    faceRect = {static_cast<float>(best.x + best.w * 0.5), static_cast<float>(best.y + best.h * 0.5), best.h, best.w,
                0.0f};

    if (padded) {
        // The canvas is the picture centred at twice its size: every result of this pass comes
        // back in the picture's own frame, as the single-face result above does.
        faceRect = {(faceRect.xCenter - 0.25f) * 2.0f, (faceRect.yCenter - 0.25f) * 2.0f, 2.0f * faceRect.height,
                    2.0f * faceRect.width, 0.0f};
        // Without a replacement the faces come from an earlier pass and are already in the
        // picture's frame; converting them again would move them.
        if (replaced) {
            std::vector<LMVFaceRect> canvasRects;
            // The swap empties faceRects so that it can be refilled in the order of faces, while
            // the old records still supply the blend values and the score by index.
            canvasRects.swap(faceRects);
            for (size_t i = 0; i < faces.size(); ++i) {
                for (NormalizedLandmark& p : faces[i])
                    p = {(p.x - 0.25f) * 2.0f, (p.y - 0.25f) * 2.0f, 2.0f * p.z};
                const LMVFaceRect& old = canvasRects[i];
                std::vector<float> blend;
                if (old.blendShapeCount == facemesh::kBlendShapeCount)
                    blend.assign(old.blendShapes, old.blendShapes + facemesh::kBlendShapeCount);
                // The canvas is twice the picture, so half its size gives pixel boxes in the
                // picture that was placed on it. The blend values are reused, and the shape engine
                // does not run again.
                fillFaceRectsFromLandmarks(width / 2, height / 2, faces[i], blend);
                // A rebuilt record starts with score 0, so the detector's score has to be carried
                // over.
                faceRects.back().score = old.score;
            }
        }
    }
    return result;
}
