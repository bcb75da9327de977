// The single steps of face detection: a letterboxed detector run, the mesh of one face crop and
// the blend shapes of one mesh. Engine output arrays are fixed-size scratch of the caller.
#include "faces/FaceMeshTables.h"
#include "faces/LMVFaceMesh.h"

#include "ILMVAIEngine.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The detector writes its face count and 17 ints per face into the second array, which must hold
// a record for each of its 896 anchors.
constexpr int kDetectionRecord = 17;
constexpr int kMaxDetections = 896;
// The leading int is the face count, which is why the records start one int into the array.
constexpr int kDetectionArray = 1 + kDetectionRecord * kMaxDetections; // 15,233
constexpr int kSmallArray = 54;
// Mesh and blend-shape runs get this larger second array. Its ints are reread as floats, and it
// has room for the 3 * 478 = 1,434 values of a mesh as well as for the 52 blend shapes.
constexpr int kLargeArray = 13824;
constexpr int kWeightsArray = 256;

// Any format other than RGBA32 is taken as three bytes per pixel, so callers must not pass a wider
// one.
int bytesPerPixel(const LMVIMAGE& image) { return image.format == LMV_PIXEL_RGBA32 ? 4 : 3; }

// Roll from two key points (first on the image's left for an upright face), with the weight the
// estimate deserves: a pair in one column only tells the sign.
void keypointRoll(int x0, int y0, int x1, int y1, double* angle, double* weight)
{
    const double dx = static_cast<double>(x1) - x0;
    // The inputs are whole pixels, so this asks for at least one column between the points and
    // keeps the division away from zero. Points (10, 20) and (30, 40) have slope 1 and give 45
    // degrees; a positive angle means the second point lies lower.
    if (dx > 0.1) {
        *angle = std::atan((static_cast<double>(y1) - y0) / dx) * 57.2957763671875;
        *weight = 1.0;
    } else {
        *angle = y0 < y1 ? 90.0 : -90.0;
        *weight = 0.001;
    }
}

} // namespace

// Scales the rectangle about its centre and tells whether the result fitted the unit square.
// Without allowOutside, an overhang at the left or top shifts the rectangle inwards: x = 0, w =
// 0.2 at scale 1.5 gives x = -0.05, which becomes 0 while w is 0.3. An overhang at the right or
// bottom is cut off instead. The angle of out is not written.
extern "C" bool expandRect(myRECT* out, const myRECT* in, int allowOutside, float scale)
{
    double x = (static_cast<double>(in->x) + in->w * 0.5) - in->w * 0.5 * scale;
    double y = (static_cast<double>(in->y) + in->h * 0.5) - in->h * 0.5 * scale;
    // Taken before the clamp, so the return value still reports an overhang that the clamp then
    // removes.
    const bool inside = x >= 0.0 && y >= 0.0;
    if (!allowOutside) {
        x = std::max(x, 0.0);
        y = std::max(y, 0.0);
    }
    double w = static_cast<double>(in->w) * scale;
    double h = static_cast<double>(in->h) * scale;
    const bool fits = x + w <= 1.0 && y + h <= 1.0;
    if (!allowOutside) {
        if (w + x > 1.0)
            w = 1.0 - x;
        if (h + y > 1.0)
            h = 1.0 - y;
    }
    out->x = static_cast<float>(x);
    out->y = static_cast<float>(y);
    out->w = static_cast<float>(w);
    out->h = static_cast<float>(h);
    out->score = in->score;
    return inside && fits;
}

// Fits the image into a black S x S square, runs the detector on it and maps the boxes back to
// fractions of the image. best must point to a record: it receives the highest-scoring face even
// if that face misses minScore, and stays untouched when nothing is detected. Only a score
// strictly above minScore returns true. all may be null; otherwise the faces are appended to it.
extern "C" bool detectBlazeFaceFD(ILMVAIEngine* detector, LMVIMAGE* image, myRECT* best, int S,
                                  int minScore, std::vector<myRECT>* all)
{
    if (!detector || !image || !image->data || image->width <= 0 || image->height <= 0 || S <= 0)
        return false;
    // The longer image side fills S and the other keeps the proportion: 4000 x 2000 at S = 256
    // gives rw = 256 and rh = 128, and from these padX = 0 and padY = 64.
    const double aspect = static_cast<double>(image->width) / image->height;
    int rw, rh;
    if (aspect >= 1.0) {
        rw = S;
        rh = static_cast<int>(S / aspect);
    } else {
        rw = static_cast<int>(aspect * S);
        rh = S;
    }
    // A strip thinner than one detector pixel still keeps one row or column.
    rw = std::max(rw, 1);
    rh = std::max(rh, 1);
    const int bpp = bytesPerPixel(*image);
    std::vector<uint8_t> square;
    std::vector<int> arrayA, arrayB, arrayC;
    try {
        square.assign(static_cast<size_t>(S) * S * bpp, 0); // black letterbox
        arrayA.assign(kSmallArray, 0);
        arrayB.assign(kDetectionArray, 0);
        arrayC.assign(kWeightsArray, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int padX = static_cast<int>((S - rw) * 0.5);
    const int padY = static_cast<int>((S - rh) * 0.5);
    // The target is a window into the square. It starts past the border but keeps the square's row
    // stride, so the resize fills the picture area and the border stays black.
    LMVIMAGE target{rw, rh, S * bpp, image->format,
                    square.data() + static_cast<size_t>(padY) * S * bpp + static_cast<size_t>(padX) * bpp};
    // A photograph many times the detector's side is first averaged down by a whole factor, to
    // at most four times the side: the resampling filter then reads a few taps per pixel instead
    // of dozens over the whole picture, and the detector sees the same scene.
    const int factor = std::min(image->width / (4 * rw), image->height / (4 * rh));
    cv::Mat shrunk;
    LMVIMAGE source = *image;
    // For 4000 x 2000 and a 256 x 128 target the factor is 3, and the picture is averaged down to
    // 1333 x 666. source then borrows the pixels of shrunk, which must live until LMV_Resize has
    // run.
    if (factor >= 2) {
        try {
            const cv::Mat whole(image->height, image->width, bpp == 4 ? CV_8UC4 : CV_8UC3, image->data,
                                static_cast<size_t>(image->stride));
            cv::resize(whole, shrunk, cv::Size(image->width / factor, image->height / factor), 0, 0, cv::INTER_AREA);
            source = {shrunk.cols, shrunk.rows, static_cast<int>(shrunk.step[0]), image->format, shrunk.data};
        } catch (const cv::Exception&) {
            // An OpenCV error in the averaging step does not end the detection; the full picture
            // is resized directly.
            source = *image;
        }
    }
    LMV_Resize(&source, &target);
    shrunk.release();

    const LMVAIDetection result = detector->processImage(square.data(), S, S, S * bpp, 0, 0, bpp == 4 ? 1 : 0,
                                                         arrayA.data(), arrayB.data(), arrayC.data());
    if (!result.valid || arrayB[0] < 1)
        return false;
    // The reported count is capped so that the loops below stay within the records arrayB has room
    // for.
    const int count = std::min(arrayB[0], kMaxDetections);
    const int* records = arrayB.data() + 1;

    // The strict comparison keeps the first of several equal scores. If no score is above 0,
    // record 0 counts as the best.
    int bestIndex = 0;
    int bestScore = 0;
    for (int i = 0; i < count; ++i) {
        if (records[i * kDetectionRecord] > bestScore) {
            bestScore = records[i * kDetectionRecord];
            bestIndex = i;
        }
    }
    bool found = false;
    for (int i = 0; i < count; ++i) {
        const int* d = records + i * kDetectionRecord;
        const int x = d[1], y = d[2], w = d[3], h = d[4];
        // Boxes arrive in pixels of the square, so the border is subtracted and the box is cut to
        // the picture area. With padY = 64 and rh = 128, a box at y = 50 of height 40 gets y0 = 0
        // and bottom = 90, which leaves 90 - 0 - 64 = 26 rows, or 26 / 128 of the height.
        const int x0 = x > padX ? x - padX : 0;
        const int y0 = y > padY ? y - padY : 0;
        const int right = std::min(x + w, rw + padX);
        const int bottom = std::min(y + h, rh + padY);
        myRECT rect{};
        rect.x = static_cast<float>(static_cast<double>(x0) / rw);
        rect.y = static_cast<float>(static_cast<double>(y0) / rh);
        rect.w = static_cast<float>(static_cast<double>(right - x0 - padX) / rw);
        rect.h = static_cast<float>(static_cast<double>(bottom - y0 - padY) / rh);
        double a1, w1, a2, w2;
        keypointRoll(d[5], d[6], d[7], d[8], &a1, &w1);     // eyes
        keypointRoll(d[13], d[14], d[15], d[16], &a2, &w2); // ears
        // The weights let a usable pair outvote a vertical one: 30 degrees at weight 1 and 90
        // degrees at weight 0.001 give 30.09 / 1.001, about 30.06. Neither weight is ever 0, so
        // the division is defined.
        rect.angle = static_cast<float>((a1 * w1 + a2 * w2) / (w1 + w2));
        rect.score = d[0];
        if (i == bestIndex) {
            *best = rect;
            found = minScore < rect.score;
        }
        if (all)
            all->push_back(rect);
    }
    // The sort covers the whole list, including entries it held before this call.
    if (all)
        std::stable_sort(all->begin(), all->end(),
                         [](const myRECT& a, const myRECT& b) { return a.score > b.score; });
    return found;
}

// Cuts a square from 1.5 times the face rectangle, turns it upright if needed, scales it to the
// engine's input and maps the points back to fractions of the full image. Success appends one mesh
// to out; a false return leaves out as it was.
bool detectFacemeshInRect(ILMVAIEngine* engine, const myRECT* face, const LMVIMAGE* image,
                          std::vector<std::vector<NormalizedLandmark>>* out)
{
    if (!engine || !face || !image || !image->data || image->width <= 0 || image->height <= 0 || !out)
        return false;
    // Pixels are 3 or 4 bytes by the format; a row stride with padding must not change that.
    const int bpp = bytesPerPixel(*image);
    const double cx = static_cast<double>(face->x) + face->w * 0.5;
    const double cy = static_cast<double>(face->y) + face->h * 0.5;
    const double ex = cx - 0.75 * face->w, ey = cy - 0.75 * face->h;
    const double ew = 1.5 * face->w, eh = 1.5 * face->h;
    // Written as a negation so that NaN sizes are refused along with zero and negative ones.
    if (!(ew > 0.0) || !(eh > 0.0))
        return false;

    const uint8_t* buffer = image->data;
    int bufferW = image->width, bufferH = image->height, bufferStride = image->stride;
    double ax = ex, ay = ey, aw = ew, ah = eh;
    int ox = 0, oy = 0;
    std::vector<uint8_t> padded;
    const bool outside = ex < 0.0 || ey < 0.0 || ex + ew > 1.0 || ey + eh > 1.0;
    try {
        if (outside) {
            // A face near the border is meshed from a grey canvas around the 1.5x rectangle.
            bufferW = static_cast<int>(ew * image->width + 1);
            bufferH = static_cast<int>(eh * image->height + 1);
            bufferStride = bufferW * bpp;
            padded.assign(static_cast<size_t>(bufferStride) * bufferH, 127);
            // ox and oy tell where the image's origin falls on the canvas; they are negative when
            // the rectangle starts inside the image. For an image 1000 wide and a face at x = 0, w
            // = 0.2, ex is -0.05 and ew 0.3: the canvas is 301 wide, ox is 50, and image columns 0
            // to 250 land on canvas columns 50 to 300.
            ox = static_cast<int>(-ex * image->width);
            oy = static_cast<int>(-ey * image->height);
            const int firstCol = std::max(0, -ox), lastCol = std::min(image->width, bufferW - ox);
            const int firstRow = std::max(0, -oy), lastRow = std::min(image->height, bufferH - oy);
            for (int r = firstRow; r < lastRow && firstCol < lastCol; ++r)
                std::memcpy(padded.data() + static_cast<size_t>(r + oy) * bufferStride + static_cast<size_t>(firstCol + ox) * bpp,
                            image->data + static_cast<size_t>(r) * image->stride + static_cast<size_t>(firstCol) * bpp,
                            static_cast<size_t>(lastCol - firstCol) * bpp);
            buffer = padded.data();
            // The canvas already is the 1.5x rectangle, so the crop below is taken from the whole
            // buffer.
            ax = 0.0;
            ay = 0.0;
            aw = 1.0;
            ah = 1.0;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }

    // A square of the shorter side avoids stretching the face on the square input. aw and ah are
    // at most 1 here, which keeps side within the buffer and both clamp ranges below valid.
    const int side = static_cast<int>(std::min(aw * bufferW, ah * bufferH));
    if (side < 1)
        return false;
    int cropX = static_cast<int>(bufferW * (ax + aw / 2.0) - side / 2.0);
    int cropY = static_cast<int>(bufferH * (ay + ah / 2.0) - side / 2.0);
    cropX = std::clamp(cropX, 0, bufferW - side);
    cropY = std::clamp(cropY, 0, bufferH - side);
    const int S = engine->getModelInfo(false).inputSize;
    if (S <= 0)
        return false;

    LMVIMAGE crop{side, side, bufferStride, image->format,
                  const_cast<uint8_t*>(buffer) + static_cast<size_t>(cropY) * bufferStride + static_cast<size_t>(cropX) * bpp};
    LMVIMAGE rotated{};
    bool turned = false;
    // Rolls of up to 8 degrees either way are meshed as they are. If Rotate45 fails, the unturned
    // crop is used and turned stays false, so the points are not turned back either.
    if (face->angle > 8.0f || face->angle < -8.0f) {
        if (Rotate45(&crop, &rotated, face->angle, nullptr)) {
            turned = true;
            // The middle side x side window of the turned picture becomes the crop. crop now
            // points into rotated.data, which must outlive the resize and be released with
            // std::free on each way out.
            crop.width = side;
            crop.height = side;
            crop.stride = rotated.stride;
            crop.data = rotated.data + static_cast<size_t>((rotated.height - side) / 2) * rotated.stride +
                        static_cast<size_t>((rotated.width - side) / 2) * bpp;
        }
    }
    std::vector<uint8_t> destination;
    std::vector<int> arrayA, arrayB, arrayC;
    try {
        destination.assign(static_cast<size_t>(S) * S * bpp, 0);
        arrayA.assign(kSmallArray, 0);
        arrayB.assign(kLargeArray, 0);
        arrayC.assign(kWeightsArray, 0);
    } catch (const std::bad_alloc&) {
        if (turned)
            std::free(rotated.data);
        return false;
    }
    LMVIMAGE target{S, S, S * bpp, image->format, destination.data()};
    LMV_Resize(&crop, &target);
    if (turned)
        std::free(rotated.data);
    padded.clear();
    padded.shrink_to_fit();

    const LMVAIDetection result = engine->processImage(destination.data(), S, S, S * bpp, 0, 0, bpp == 4 ? 1 : 0,
                                                       arrayA.data(), arrayB.data(), arrayC.data());
    if (!result.valid)
        return false;
    // The engine leaves floats in the int array, three for each point, with x and y in pixels of
    // the S x S input.
    const float* values = reinterpret_cast<const float*>(arrayB.data());
    const double a = face->angle * 0.017453292;
    const double cosA = std::cos(a), sinA = std::sin(a);
    const double scale = static_cast<double>(side) / S;
    std::vector<NormalizedLandmark> mesh(facemesh::kPointCount);
    for (int i = 0; i < facemesh::kPointCount; ++i) {
        double x = values[3 * i], y = values[3 * i + 1], z = values[3 * i + 2];
        // Undoes the turn of the crop by rotating the point about the centre of the input by the
        // face's roll.
        if (turned) {
            const double dx = x - S / 2.0, dy = y - S / 2.0;
            x = cosA * dx - sinA * dy + S / 2.0;
            y = sinA * dx + cosA * dy + S / 2.0;
        }
        // Input pixels become buffer pixels and then fractions: with side = 400, S = 200, cropX =
        // 300 and bufferW = 1000, x = 100 gives (100 * 2 + 300) / 1000 = 0.5.
        x = (x * scale + cropX) / bufferW;
        y = (y * scale + cropY) / bufferH;
        z = z * scale / bufferW;
        // Canvas fractions return to canvas pixels, lose the offset and are divided by the image
        // size, so a point beyond the border ends up below 0 or above 1.
        if (outside) {
            x = (x * bufferW - ox) / image->width;
            y = (y * bufferH - oy) / image->height;
        }
        mesh[i] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    }
    out->push_back(std::move(mesh));
    return true;
}

// Swaps the first and third byte of each pixel, turning blue-first into red-first, and keeps a
// fourth byte in place. The strides are separate, so padded rows can be packed on the way. pixels
// must not point into out, because the resize may move that memory.
bool copyRedFirst(const unsigned char* pixels, int width, int height, int stride, int bpp,
                  std::vector<unsigned char>* out, int outStride)
{
    if (!pixels || !out || width <= 0 || height <= 0 || (bpp != 3 && bpp != 4) || outStride < width * bpp)
        return false;
    try {
        out->resize(static_cast<size_t>(outStride) * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int r = 0; r < height; ++r) {
        const unsigned char* s = pixels + static_cast<size_t>(r) * stride;
        unsigned char* d = out->data() + static_cast<size_t>(r) * outStride;
        for (int c = 0; c < width; ++c, s += bpp, d += bpp) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (bpp == 4)
                d[3] = s[3];
        }
    }
    return true;
}

// Passes 146 chosen mesh points to the engine through its pixel argument, with the point count as
// the width. The mesh must be full size because the index table reaches up to point 477. The 52
// values are appended, so a caller that reads them by index needs an empty vector to start with.
bool detectBlendShape(ILMVAIEngine* engine, std::vector<NormalizedLandmark>& mesh, std::vector<float>& out)
{
    if (!engine || mesh.size() < static_cast<size_t>(facemesh::kPointCount))
        return false;
    float points[2 * 146];
    for (int i = 0; i < 146; ++i) {
        points[2 * i] = mesh[facemesh::kBlendShapeInput[i]].x;
        points[2 * i + 1] = mesh[facemesh::kBlendShapeInput[i]].y;
    }
    std::vector<int> arrayA(kSmallArray, 0), arrayB(kLargeArray, 0), arrayC(kWeightsArray, 0);
    const LMVAIDetection result = engine->processImage(reinterpret_cast<unsigned char*>(points), 146, 0, 0, 0, 0, 0,
                                                       arrayA.data(), arrayB.data(), arrayC.data());
    if (!result.valid)
        return false;
    const float* values = reinterpret_cast<const float*>(arrayB.data());
    out.insert(out.end(), values, values + facemesh::kBlendShapeCount);
    return true;
}
