// Eye enlargement: every open eye is resampled through a displacement map that pushes pixels out
// from the iris centre inside an ellipse fitted to the eye, strongest across the eye and fading to
// nothing at the ellipse border. Closed or hidden eyes count as blinking and stay as they are.
#include "LMVRetouch/EyeEnlarge.h"

#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Enlarges open eyes by resampling a small rectangle around each iris. For each face detectBlink
// rules out closed or covered eyes, calcEyeData turns the contour into an angle, size and
// rectangle, and applyEyeData warps that rectangle through the maps from create_displacement_maps.
// Landmarks are fractions of the image width and height, so the aspect ratio is applied before
// angles or distances are taken. Contour indices address triples in the landmark array, with x
// first and y second.
const int kLeftContour[16] = {362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398};
const int kRightContour[16] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};

}  // namespace

// Up to 50 only the last value grows; beyond that it stays at 1 and the other four grow. Both
// branches meet at 50, so there is no jump. Strength 75 gives 2.5, 2.5, 0.45, 1.2 and 1.
EyeEnlargeConfig eyeEnlargeConfig(int strength)
{
    const float s = static_cast<float>(std::max(0, strength));
    if (s <= 50.0f)
        return {2.0f, 2.0f, 0.4f, 0.9f, s / 50.0f};
    const float x = s - 50.0f;
    return {2.0f + x / 50.0f, 2.0f + x / 50.0f, 0.4f + x * 0.099999994f / 50.0f, 0.9f + x * 0.6f / 50.0f, 1.0f};
}

// A higher blink score lowers the thresholds, so less geometric evidence is needed to call the eye
// closed.
void getAspectThresh(int score, float* t1, float* t2, float* t3)
{
    *t1 = 1.7f;
    *t2 = 2.0f;
    *t3 = 1.3f;
    // Later steps overwrite earlier ones, so the ascending order matters. Score 30 ends with 1.5,
    // 1.6 and 1.3, score 40 with 1.4, 1.6 and 1.2.
    if (score > 20)
        *t2 = 1.7f;
    if (score > 24) {
        *t1 = 1.5f;
        *t2 = 1.6f;
    }
    if (score > 30)
        *t1 = 1.4f;
    if (score > 35)
        *t3 = 1.2f;
}

// Ratio of the farthest to the nearest contour point, measured from the contour's mean point; a
// narrowing eye scores higher. Scaling x by aspect puts both axes in units of image height.
float eyeContourElongation(const float* lm, bool left, float aspect)
{
    const int* ids = left ? kLeftContour : kRightContour;
    float cx = 0.0f, cy = 0.0f;
    for (int i = 0; i < 16; ++i) {
        cx += aspect * lm[3 * ids[i]];
        cy += lm[3 * ids[i] + 1];
    }
    cx /= 16.0f;
    cy /= 16.0f;
    float largest = 0.0f, smallest = 1000000.0f;
    for (int i = 0; i < 16; ++i) {
        const float dx = aspect * lm[3 * ids[i]] - cx, dy = lm[3 * ids[i] + 1] - cy;
        const float d = dx * dx + dy * dy;
        largest = std::max(largest, d);
        smallest = std::min(smallest, d);
    }
    // The loop compares squared distances, so one root at the end is enough.
    return std::sqrt(largest / smallest);
}

// Combines three signs: the blink scores, a comparison of the two eyes' shapes, and whether the
// iris lies on the skin mask. The image is not read, which is why doEyeEnlarge can pass null.
void detectBlink(const unsigned char*, int width, int height, int, int, int, int, const float* lm, int bL, int bR,
                 const unsigned char* skinMask, int skinMaskWidth, int skinMaskHeight, bool* leftBlinking,
                 bool* rightBlinking)
{
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float qL = eyeContourElongation(lm, true, aspect), qR = eyeContourElongation(lm, false, aspect);
    // The lid gap is divided by a nearby distance below the eye, so the size of the face cancels
    // out.
    const float oL = retouch::dist(lm, 386, 374) / retouch::dist(lm, 374, 253);
    const float oR = retouch::dist(lm, 159, 145) / retouch::dist(lm, 145, 23);
    // A score of 51 is enough alone; 34 to 50 counts only when the other eye reaches 51. Scores 40
    // and 60 close both eyes, 40 and 45 close neither.
    bool left = bL >= 51 || (bL >= 34 && bR >= 51);
    bool right = bR >= 51 || (bR >= 34 && bL >= 51);
    float t1, t2, t3;
    getAspectThresh(bL, &t1, &t2, &t3);
    // Shape can close the left eye only if its score is the higher one and the right eye is
    // clearly wider open.
    if ((qL > t1 * qR || oR > t2 * oL) && oR / oL > t3 && bL > bR)
        left = true;
    getAspectThresh(bR, &t1, &t2, &t3);
    if ((qR > t1 * qL || oL > t2 * oR) && oL / oR > t3 && bL < bR)
        right = true;
    // Nearly equal scores do not support a one-eyed blink: 30 and 28 differ by 2 / 58 = 0.034, so
    // both are reset. This undoes only shape verdicts, since scores alone close one eye at 51
    // against 33 or less, a share of at least 0.21.
    if (left != right && bL + bR > 0 && std::abs(bL - bR) / static_cast<float>(bL + bR) < 0.05f)
        left = right = false;
    if (skinMask && skinMaskWidth > 0) {
        // The mask may have its own resolution. One scale serves both axes, so it must have the
        // image's proportions.
        const float s = static_cast<float>(skinMaskWidth) / static_cast<float>(width);
        auto irisOnSkin = [&](const int* ring) {
            int sum = 0;
            for (int k = 0; k < 4; ++k) {
                // Iris points may lie outside the image: the reads are clamped to the mask.
                const int col = std::min(skinMaskWidth - 1, std::max(0, static_cast<int>(s * lm[3 * ring[k]] * width)));
                const int row = std::min(skinMaskHeight - 1, std::max(0, static_cast<int>(s * lm[3 * ring[k] + 1] * height)));
                sum += skinMask[static_cast<size_t>(row) * skinMaskWidth + col];
            }
            return sum;
        };
        const int leftRing[4] = {474, 475, 476, 477}, rightRing[4] = {469, 470, 471, 472};
        // Four samples can total 1020; below 120, an average under 30, the iris counts as covered.
        // This runs after the reset above, so a covered eye stays marked.
        if (!left && irisOnSkin(leftRing) < 120)
            left = true;
        if (!right && irisOnSkin(rightRing) < 120)
            right = true;
    }
    *leftBlinking = left;
    *rightBlinking = right;
}

// Fits a tilted box to the eye contour and derives from it the rectangle to warp, centred on the
// iris point. Until the final scaling, lengths are in units of image width, hence y divided by
// aspect.
bool calcEyeData(const unsigned char*, int width, int height, int, int, int, int, const float* lm, EyeData* data, bool left)
{
    const int* ids = left ? kLeftContour : kRightContour;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // The outermost contour points give the eye's axis, whichever landmarks they are.
    int li = ids[0], ri = ids[0];
    for (int i = 1; i < 16; ++i) {
        if (lm[3 * ids[i]] < lm[3 * li])
            li = ids[i];
        if (lm[3 * ids[i]] > lm[3 * ri])
            ri = ids[i];
    }
    const float xL = lm[3 * li], yL = lm[3 * li + 1], xR = lm[3 * ri], yR = lm[3 * ri + 1];
    const float angle = std::atan2((yR - yL) / aspect, xR - xL);
    const float cx = (xL + xR) / 2.0f, cy = (yL + yR) / (2.0f * aspect);
    const float c = std::cos(angle), s = std::sin(angle);
    float umin = 1.0f, umax = 0.0f, vmin = 1.0f, vmax = 0.0f;
    for (int i = 0; i < 16; ++i) {
        const float dx = lm[3 * ids[i]] - cx, dy = lm[3 * ids[i] + 1] / aspect - cy;
        // Rotates each point into the eye's own axes: u runs along the eye, v across it.
        const float u = c * dx + s * dy, v = c * dy - s * dx;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
    const float length = (umax - umin) * static_cast<float>(width);
    const float thickness = (vmax - vmin) * static_cast<float>(width);
    // Half-axes of the area to cut out. Length 101 gives 70 x 1.2 = 84, thickness 31 gives 37 x
    // 1.2 = 44.4.
    const float a = static_cast<float>(static_cast<int>(length * 0.7)) * 1.2f;
    const float b = static_cast<float>(static_cast<int>(thickness * 1.2)) * 1.2f;
    // Half-size of the upright rectangle that encloses the tilted ellipse; at angle 0 it is simply
    // a by b.
    const float ex = std::sqrt((a * c) * (a * c) + (b * s) * (b * s));
    const float ey = std::sqrt((b * c) * (b * c) + (a * s) * (a * s));
    const int iris = left ? 473 : 468;
    const float px = static_cast<float>(width) * lm[3 * iris], py = static_cast<float>(height) * lm[3 * iris + 1];
    const int x0 = std::max(0, static_cast<int>(px - ex)), y0 = std::max(0, static_cast<int>(py - ey));
    // Clipping can leave the iris off centre, so its position is stored relative to x0 and y0. The
    // sides are then cut to multiples of 4: 167 becomes 164.
    const int x1 = std::min(width, static_cast<int>(px + ex)), y1 = std::min(height, static_cast<int>(py + ey));
    *data = EyeData{x0, y0, (x1 - x0) / 4 * 4, (y1 - y0) / 4 * 4, angle, length, thickness,
                    static_cast<float>(static_cast<int>(px - x0)), static_cast<float>(static_cast<int>(py - y0))};
    return true;
}

// Computes how far one pixel's content moves. The shift is zero at the centre, grows with the
// distance r, and fades to zero again at the ellipse border, which avoids a visible seam.
void calculate_pixel_displacement(float x, float y, float cx, float cy, float cosA, float sinA, float along,
                                  float across, float falloff, float push, const EyeEnlargeConfig& config, float* dx,
                                  float* dy)
{
    *dx = *dy = 0.0f;
    const float ddx = x - cx, ddy = y - cy;
    const float r = std::sqrt(ddx * ddx + ddy * ddy);
    // The centre has no direction, and r is a divisor below.
    if (r == 0.0f)
        return;
    const float u = cosA * ddx + sinA * ddy, v = cosA * ddy - sinA * ddx;
    // Squared elliptical distance: 0 at the centre, 1 on the border.
    const float e = (u / along) * (u / along) + (v / across) * (v / across);
    if (e > 1.0f)
        return;
    const float m = r / (3.0f * falloff) * std::pow(1.0f - e, 1.5f) *
                    std::min(1.0f, std::max(0.6f, std::fabs(v) / (3.0f * across))) * push;
    const float nx = ddx / r, ny = ddy / r;
    // Weights the outward direction in the eye's axes, then rotates it back. It is normalised
    // again, so acrossFactor changes only the direction and m alone sets the length.
    const float ua = cosA * nx + sinA * ny;
    const float va = (cosA * ny - sinA * nx) * config.acrossFactor;
    float Dx = cosA * ua - sinA * va, Dy = sinA * ua + cosA * va;
    const float len = std::sqrt(Dx * Dx + Dy * Dy);
    if (len > 0.0f) {
        Dx /= len;
        Dy /= len;
    }
    *dx = m * config.amount * Dx;
    *dy = m * config.amount * Dy;
}

// Fills two maps that tell cv::remap where each output pixel is read from. Subtracting the shift
// reads nearer the centre, which makes the content there larger.
void create_displacement_maps(int w, int h, float angle, cv::Mat& mapX, cv::Mat& mapY, float cx, float cy, float along,
                              float across, float falloff, float push, const EyeEnlargeConfig& config)
{
    const int longer = std::max(w, h);
    // Large rectangles are computed on a grid 2 or 4 times coarser and interpolated, which saves
    // most of the per-pixel work.
    const int k = longer >= 601 ? 4 : (longer >= 301 ? 2 : 1);
    const float o = k >= 2 ? 0.5f : 0.0f;
    const int gw = std::max(w / k < 3 ? 2 : w / k, 1), gh = std::max(h / k < 3 ? 2 : h / k, 1);
    const float fk = static_cast<float>(k);
    // Lengths must shrink with the grid; the factor fk brings the results back to full pixels.
    cx /= fk;
    cy /= fk;
    along /= fk;
    across /= fk;
    falloff /= fk;
    push /= fk;
    const float c = std::cos(angle), s = std::sin(angle);
    cv::Mat gx(gh, gw, CV_32F), gy(gh, gw, CV_32F);
    for (int i = 0; i < gh; ++i) {
        for (int j = 0; j < gw; ++j) {
            float dx, dy;
            calculate_pixel_displacement(static_cast<float>(j), static_cast<float>(i), cx, cy, c, s, along, across,
                                         falloff, push, config, &dx, &dy);
            gx.at<float>(i, j) = fk * (static_cast<float>(j) + o - dx);
            gy.at<float>(i, j) = fk * (static_cast<float>(i) + o - dy);
        }
    }
    cv::resize(gx, mapX, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::resize(gy, mapY, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    // Together with the offset o this aligns pixel centres: at k = 2, cell 10 maps to 2 x 10.5 -
    // 0.5 = 20.5, midway between pixels 20 and 21.
    if (k >= 2) {
        mapX -= 0.5f;
        mapY -= 0.5f;
    }
}

void applyEyeData(unsigned char* image, int, int, int stride, int, int, int alpha, const EyeData& d,
                  const EyeEnlargeConfig& config, RetouchThreadParam* item)
{
    if (d.width <= 0 || d.height <= 0)
        return;
    const int channels = alpha ? 4 : 3;
    cv::Mat rect;
    if (item) {
        // Eye coordinates refer to the whole image, while the work item holds only the face crop.
        const cv::Rect inCrop(d.x - item->faceRect.x, d.y - item->faceRect.y, d.width, d.height);
        if ((inCrop & cv::Rect(0, 0, item->faceImage.cols, item->faceImage.rows)) != inCrop)
            return;  // the eye does not lie inside the face crop
        rect = item->faceImage(inCrop);
    } else {
        rect = cv::Mat(d.height, d.width, CV_8UC(channels), image + static_cast<size_t>(d.y) * stride + static_cast<size_t>(d.x) * channels,
                       static_cast<size_t>(stride));
    }
    // Reads come from a copy, because rect is a view of the pixels being replaced.
    const cv::Mat buffer = rect.clone();
    cv::Mat mapX, mapY;
    // A pushFactor of 1 would give zero push and leave the eye unchanged.
    create_displacement_maps(d.width, d.height, d.angle, mapX, mapY, d.cx, d.cy, d.length * config.lengthFactor,
                             d.thickness * config.heightFactor, d.thickness * 0.2f,
                             d.thickness * 0.15f * (config.pushFactor - 1.0f), config);
    cv::Mat warped;
    cv::remap(buffer, warped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    warped.copyTo(rect);
}

// Returns the number of quarter turns from the line between landmarks 33 and 362, then checks
// landmark 2 against that line.
int get_num90_rotation(const float* lm, float aspect)
{
    const float dx = lm[3 * 362] - lm[3 * 33], dy = (lm[3 * 362 + 1] - lm[3 * 33 + 1]) / aspect;
    // Truncation to whole degrees means 45.9 still counts as upright.
    const int roll = static_cast<int>(std::atan2(dy, dx) * 180.0 / CV_PI);
    if (roll >= 46)
        return 1;
    if (roll <= -46)
        return 3;
    const float mx = (lm[3 * 362] + lm[3 * 33]) / 2.0f, my = (lm[3 * 362 + 1] + lm[3 * 33 + 1]) / 2.0f;
    // Image y grows downward, so a strongly negative angle means landmark 2 lies above the eyes.
    const float ox = lm[3 * 2] - mx, oy = (lm[3 * 2 + 1] - my) / aspect;
    const float len = std::sqrt(ox * ox + oy * oy);
    const int a = len > 0.0f ? static_cast<int>(std::asin(oy / len) * 180.0 / CV_PI) : 0;
    return a <= -46 ? 2 : 0;
}

bool doEyeEnlarge(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha, RetouchPrecalc* profile,
                  int strength, DEBUGRETOUCHParam*, RetouchThreadParam* item)
{
    retouch::Profiler profiler("doEyeEnlarge", true);
    // 16-bit images are refused before any pixel changes.
    if (is16)
        return false;
    const EyeEnlargeConfig config = eyeEnlargeConfig(std::min(strength, 100));
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        const float* lm = profile->getFaceLandmarks(f);
        if (!lm)
            continue;
        LMVFaceRect record;
        // Zeroing keeps the blink scores at 0 if getFaceRect fills nothing in.
        std::memset(&record, 0, sizeof record);
        profile->getFaceRect(f, &record);
        bool left = false, right = false;
        detectBlink(nullptr, W, H, 0, 0, 0, 0, lm, record.blinkLeft, record.blinkRight, profile->skinMask(),
                    profile->skinMaskWidth(), profile->skinMaskHeight(), &left, &right);
        for (int e = 0; e < 2; ++e) {
            if (e == 0 ? left : right)
                continue;
            EyeData data;
            calcEyeData(image, W, H, stride, is16, bgr, alpha, lm, &data, e == 0);
            // An eye at or beyond the border gives an empty rectangle and is passed by.
            applyEyeData(image, W, H, stride, is16, bgr, alpha, data, config, item);
        }
    }
    return true;
}
