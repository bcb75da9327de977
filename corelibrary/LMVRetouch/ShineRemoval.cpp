// Shine removal: lowers specular highlights on the skin of every face, judged and tempered by the
// result evaluation, and blended back by the strength. Faces larger than the working size in both
// directions are processed reduced, and only the pixels the reduction changed take the enlarged
// result, so untouched skin keeps its full-resolution detail.
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"
#include "LMVRetouch/ShineReduction.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// Ids stand in drawing order: fillPolygon joins neighbours in a list and closes the last to the
// first, so moving an entry changes the shape that is cut out.
const std::vector<unsigned> FACEMESH_LEFT_EYE = {362, 398, 384, 385, 386, 387, 388, 263, 466,
                                                 263, 249, 390, 373, 374, 380, 381, 382};
const std::vector<unsigned> FACEMESH_RIGHT_EYE = {33, 246, 161, 160, 159, 158, 157, 173,
                                                  133, 155, 154, 153, 145, 144, 163, 7};
const std::vector<unsigned> FACEMESH_LIPS = {61, 185, 40, 39, 37, 0, 267, 269, 270, 409,
                                             291, 375, 321, 405, 314, 17, 84, 181, 91, 146};
const std::vector<unsigned> FACEMESH_NOSTRILS_LEFT = {79, 20, 60, 166};
const std::vector<unsigned> FACEMESH_NOSTRILS_RIGHT = {309, 392, 290, 250};
const std::vector<unsigned> FACEMESH_BROWS_LEFT = {70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
const std::vector<unsigned> FACEMESH_BROWS_RIGHT = {336, 296, 334, 293, 300, 276, 283, 282, 295, 285};
const std::vector<unsigned> FACEMESH_FACE_OVAL = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                                  397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                                  172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};

// Coordinates are cut to whole pixels and joined into one filled polygon. The ids index lm
// directly, so lm must reach the highest id of the list; fillPoly clips whatever lies outside m.
void fillPolygon(cv::Mat& m, const std::vector<std::vector<float>>& lm, const std::vector<unsigned>& ids, int value)
{
    std::vector<cv::Point> pts;
    for (unsigned id : ids)
        pts.emplace_back(static_cast<int>(lm[id][0]), static_cast<int>(lm[id][1]));
    const cv::Point* p = pts.data();
    const int n = static_cast<int>(pts.size());
    cv::fillPoly(m, &p, &n, 1, cv::Scalar(value), cv::LINE_8, 0);
}

}  // namespace

// Both masks arrive holding skin and are only narrowed here. The landmarks must already be in the
// pixel coordinates of the masks, which share one size.
void createShineMasks(const std::vector<std::vector<float>>& lm, cv::Mat& areaMask, cv::Mat& sampleMask)
{
    for (const auto* list : {&FACEMESH_LEFT_EYE, &FACEMESH_RIGHT_EYE, &FACEMESH_NOSTRILS_LEFT, &FACEMESH_NOSTRILS_RIGHT,
                             &FACEMESH_LIPS}) {
        fillPolygon(areaMask, lm, *list, 0);
        fillPolygon(sampleMask, lm, *list, 0);
    }
    // The brows leave the area mask alone and the outside of the face oval leaves the sample mask
    // alone, so neither mask is a subset of the other.
    fillPolygon(areaMask, lm, FACEMESH_BROWS_LEFT, 0);
    fillPolygon(areaMask, lm, FACEMESH_BROWS_RIGHT, 0);
    cv::Mat oval = cv::Mat::zeros(sampleMask.size(), CV_8UC1);
    fillPolygon(oval, lm, FACEMESH_FACE_OVAL, 255);
    sampleMask.setTo(0, oval == 0);
}

// Faces are handled one after another and written in place. A missing face mask returns false at
// once, with the faces before it already changed; no faces or no skin mask counts as success.
bool doShineRemoval(unsigned char* image, int W, int H, int stride, int is16, int, int alpha, RetouchPrecalc* profile,
                    int strength, int maxWorkSize, DEBUGRETOUCHParam*, RetouchThreadParam* item)
{
    if (is16)
        return false;
    const int n = profile->getFaceCount();
    if (n <= 0 || !profile->hasSkinMask())
        return true;
    // A 4-byte image is worked on a 3-channel copy; nothing reaches the caller's pixels then.
    cv::Mat view = alpha ? cv::Mat() : cv::Mat(H, W, CV_8UC3, image, static_cast<size_t>(stride));
    if (alpha)
        cv::cvtColor(cv::Mat(H, W, CV_8UC4, image, static_cast<size_t>(stride)), view, cv::COLOR_BGRA2BGR);
    const float factor = static_cast<float>(std::min(strength, 100)) / 100.0f;
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        retouch::Profiler profiler("doShineRemoval", true);
        cv::Rect R;
        cv::Mat fullSkin;
        const FaceMaskState state = retouchFaceMask(profile, f, W, H, &R, &fullSkin);
        if (state == FaceMaskState::Missing)
            return false;
        if (state == FaceMaskState::Empty)
            continue;
        // These are headers on shared pixels: writing to face, or to work while it is not reduced,
        // writes the item's image or the view.
        cv::Mat face = item ? item->faceImage : view(R);
        cv::Mat work = face, workSkin = fullSkin, reducedReference;
        float scale = 1.0f;
        // Both sides must exceed the limit, and the width alone sets the scale: with a limit of
        // 1000, 3000 x 2000 becomes 1000 x 667, while 3000 x 900 stays as it is.
        if (maxWorkSize > 0 && face.cols > maxWorkSize && face.rows > maxWorkSize) {
            scale = static_cast<float>(maxWorkSize) / static_cast<float>(face.cols);
            cv::resize(face, work, cv::Size(), scale, scale, cv::INTER_LINEAR);
            cv::resize(fullSkin, workSkin, cv::Size(), scale, scale, cv::INTER_LINEAR);
            reducedReference = work.clone();
        }
        const float* lm = profile->getFaceLandmarks(f);
        std::vector<std::vector<float>> points(retouch::kLandmarkCount, std::vector<float>(3));
        for (int i = 0; i < retouch::kLandmarkCount; ++i) {
            // From image fractions to pixels of the working crop: with W 4000, R.x 1500 and scale
            // 0.5, an x of 0.5 gives 0.5 * (2000 - 1500) = 250.
            points[i][0] = scale * (lm[3 * i] * static_cast<float>(W) - static_cast<float>(R.x));
            points[i][1] = scale * (lm[3 * i + 1] * static_cast<float>(H) - static_cast<float>(R.y));
            points[i][2] = lm[3 * i + 2] * 256.0f;
        }
        cv::Mat areaMask = workSkin.clone(), sampleMask = workSkin.clone();
        createShineMasks(points, areaMask, sampleMask);
        // Work may share the face's pixels, so the untouched state is copied before anything is
        // written; the evaluation and the strength blend both need it.
        const cv::Mat reference = work.clone();
        cv::Mat processed = work.clone();
        cv::Mat changed = cv::Mat::zeros(work.size(), CV_8UC1);
        processFace100(processed, areaMask, sampleMask, changed);
        const shine_eval::PostProcessResult evaluated = shine_eval::post_process(
            reference, processed, areaMask, changed, 0.4, 0.01, 0.18, 0.24, 0.5, 0.35, 0.25, 0.0, 0.7, 11, 1200);
        if (strength >= 100)
            evaluated.image.copyTo(work);
        else
            cv::addWeighted(reference, 1.0 - factor, evaluated.image, factor, 0.0, work);
        // At full size the blend above has already gone into the face's own pixels.
        if (scale == 1.0f)
            continue;

        cv::Mat diff;
        // The signed type keeps negative differences, which are then zeroed: a channel that became
        // brighter adds nothing to the weight. The change to unsigned follows because cvtColor
        // takes no signed 16-bit input.
        cv::subtract(reducedReference, work, diff, cv::noArray(), CV_16S);
        diff.setTo(0, diff < 0);
        diff.convertTo(diff, CV_16U);
        cv::Mat grey;
        cv::cvtColor(diff, grey, cv::COLOR_RGB2GRAY);
        // The range is stretched per face, so the largest drop becomes 255. If nothing changed,
        // the result is 0 throughout and the face stays as it was.
        cv::normalize(grey, grey, 0, 255, cv::NORM_MINMAX, CV_8U);
        // The power 0.1 turns the drop into nearly a yes-or-no weight: 0 stays 0, but 1 already
        // becomes 146.
        cv::Mat gamma(1, 256, CV_8U);
        for (int i = 0; i < 256; ++i)
            gamma.at<uint8_t>(i) = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, 255.0f * std::pow(i / 255.0f, 0.1f))));
        cv::LUT(grey, gamma, grey);
        cv::Mat weight, enlarged;
        cv::resize(grey, weight, face.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(work, enlarged, face.size(), 0, 0, cv::INTER_CUBIC);
        for (int y = 0; y < face.rows; ++y) {
            uint8_t* d = face.ptr<uint8_t>(y);
            const uint8_t* e = enlarged.ptr<uint8_t>(y);
            const uint8_t* w = weight.ptr<uint8_t>(y);
            const uint8_t* sk = fullSkin.ptr<uint8_t>(y);
            for (int x = 0; x < face.cols; ++x) {
                const float a = w[x] / 255.0f;
                // Skipping these pixels keeps their original bytes, free of the blur of the
                // enlarged image.
                if (!sk[x] || !(a > 0.0f))
                    continue;
                for (int c = 0; c < 3; ++c)
                    d[3 * x + c] = static_cast<uint8_t>((1.0f - a) * d[3 * x + c] + a * e[3 * x + c]);
            }
        }
    }
    return true;
}
