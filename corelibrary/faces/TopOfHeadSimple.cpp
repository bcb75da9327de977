// The background-model top-of-head detector: the area above and beside the face is taken for
// background, modelled row by row with a left and a right colour learnt from side strips; pixels
// that differ from the interpolated background are foreground, and the highest sizeable blob over
// the face (or, failing that, the highest row with enough foreground) is the top of the head.
#include "faces/LMVAutoCrop.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The element at index n/2 of the values in ascending order (the upper one of an even count).
int median(std::vector<int>& values)
{
    // An empty list gives 0, because nth_element would leave no element to read.
    if (values.empty())
        return 0;
    // The caller's vector is reordered, so callers that still need its order pass a copy. Of 9, 1,
    // 5, 3 the element at index 2 is 5.
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The calls below choose the two limits so that this acts as a lower bound: raised(3, 5, 4) and
// raised(4, 5, 4) give 4, raised(5, 5, 4) stays 5.
int raised(int v, int below, int to) { return v < below ? to : v; }

// A view that neither owns the buffer nor checks bounds; the caller keeps x and y inside the
// image.
struct Pixels {
    const unsigned char* data;
    int stride;
    int pitch;  // bytes per pixel
    int sample; // bytes per sample; the high byte of a little-endian 16-bit sample is read
    void at(int x, int y, int* r, int* g, int* b) const
    {
        // The sample - 1 offset lands on the high byte of a 16-bit sample and adds nothing for
        // 8-bit ones, so all later thresholds work on 0..255.
        const unsigned char* p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * pitch + (sample - 1);
        *r = p[0];
        *g = p[sample];
        *b = p[2 * sample];
    }
};

} // namespace

// The result is a row divided by H. Both searches start at topMin, which is at least 2, so a
// returned 0 can only mean that nothing was found.
float LMVAutoCrop::getTopOfHeadSimple(const unsigned char* data, int W, int H, int stride, int sixteen, int, int alpha,
                                      NormalizedRect face, float* confidence)
{
    if (confidence)
        *confidence = 0.0f;
    if (!data || W <= 0 || H <= 0)
        return 0.0f;
    const Pixels px{data, stride, (alpha ? 4 : 3) * (sixteen ? 2 : 1), sixteen ? 2 : 1};
    const float cx = face.xCenter, cy = face.yCenter, fh = face.height, fw = face.width;

    // 1. Area: rows above the face, columns three face widths around it.
    const int faceTop = static_cast<int>((cy - fh / 2) * static_cast<float>(H));
    // Also rejects a face whose top lies above the image, and keeps every row read below inside
    // the buffer.
    if (faceTop < 8 || faceTop > H - 2)
        return 0.0f;
    const int x0 = std::max(0, static_cast<int>((static_cast<double>(cx) - 1.5 * fw) * W));
    // The right edge is counted from x0 after its clamp, so a face near the left border still gets
    // three face widths. With W 800, centre 0.5 and face width 0.125 the columns run from 250 to
    // 550.
    const int x1 = std::min(W - 2, static_cast<int>(3.0f * fw * static_cast<float>(W) + static_cast<float>(x0)));
    const int width = x1 - x0;
    // Catches a negative width too, and keeps the divisor width - 1 of the interpolation above
    // zero.
    if (width < 8)
        return 0.0f;
    const int faceH = static_cast<int>(fh * static_cast<float>(H));

    // 2. Background colour from the top band and two side strips.
    const int sx = std::max(1, width / 180), sy = std::max(1, faceTop / 180);
    // An eighth of the rows above the face, held to 4..32.
    const int bh = raised(faceTop >= 256 ? 32 : faceTop / 8, 5, 4);
    const int bw = raised(width >= 200 ? 24 : width / 8, 3, 2);
    std::vector<int> sr, sg, sb;
    // The three lists grow together, so one index is one pixel in all of them; the distance loop
    // relies on that.
    auto sample = [&](int x, int y) {
        int r, g, b;
        px.at(x, y, &r, &g, &b);
        sr.push_back(r);
        sg.push_back(g);
        sb.push_back(b);
    };
    for (int y = 0; y < bh; y += sy)
        for (int x = x0; x < x1; x += sx)
            sample(x, y);
    // The side strips stop at three quarters of the height, which leaves the rows just above the
    // face out of the colour estimate.
    const int sideEnd = static_cast<int>(0.75 * faceTop);
    if (bh < sideEnd) {
        for (int y = bh; y < sideEnd; y += sy) {
            for (int x = x0; x < x0 + bw; x += sx)
                sample(x, y);
            for (int x = x1 - bw; x < x1; x += sx)
                sample(x, y);
        }
    }
    std::vector<int> distances;
    distances.reserve(sr.size());
    {
        // Copies, because median() reorders its input and would break the pairing of the channels.
        std::vector<int> r = sr, g = sg, b = sb;
        const int mR = median(r), mG = median(g), mB = median(b);
        for (size_t i = 0; i < sr.size(); ++i) {
            const float d2 = static_cast<float>((sr[i] - mR) * (sr[i] - mR) + (sg[i] - mG) * (sg[i] - mG) +
                                                (sb[i] - mB) * (sb[i] - mB));
            distances.push_back(static_cast<int>(std::sqrt(d2)));
        }
    }
    // The typical distance from the median colour measures how uneven the background is, and both
    // thresholds grow with it: D = 0 gives T1 = 18 and T2 = 14, D = 10 gives 52 and 28.
    const int D = median(distances);
    const int T1 = raised(4 * D, 7, 6) + 12;
    const int T2 = raised(2 * D, 7, 6) + 8;

    // 3. Row background model: left and right colours, smoothed by running medians.
    std::vector<int> lists[6];
    // Lists 0 to 2 hold left red, green and blue, 3 to 5 the right ones; the mask loop depends on
    // this order.
    for (auto& l : lists)
        l.resize(static_cast<size_t>(faceTop));
    std::vector<int> lr, lg, lb, rr, rg, rb;
    for (int y = 0; y < faceTop; ++y) {
        lr.clear(), lg.clear(), lb.clear(), rr.clear(), rg.clear(), rb.clear();
        for (int x = x0; x < x0 + bw; x += sx) {
            int r, g, b;
            px.at(x, y, &r, &g, &b);
            lr.push_back(r), lg.push_back(g), lb.push_back(b);
        }
        for (int x = x1 - bw; x < x1; x += sx) {
            int r, g, b;
            px.at(x, y, &r, &g, &b);
            rr.push_back(r), rg.push_back(g), rb.push_back(b);
        }
        lists[0][y] = median(lr), lists[1][y] = median(lg), lists[2][y] = median(lb);
        lists[3][y] = median(rr), lists[4][y] = median(rg), lists[5][y] = median(rb);
    }
    const int w1 = raised(faceH > 287 ? 12 : faceH / 24, 3, 2);
    std::vector<int> smooth[6];
    std::vector<int> window;
    for (int k = 0; k < 6; ++k) {
        smooth[k].resize(static_cast<size_t>(faceTop));
        for (int y = 0; y < faceTop; ++y) {
            // The window is cut short at the first and last row. It is a copy, so that the
            // neighbouring rows still see unsmoothed values in their order.
            window.assign(lists[k].begin() + std::max(0, y - w1), lists[k].begin() + std::min(faceTop - 1, y + w1) + 1);
            smooth[k][y] = median(window);
        }
    }

    // 4. Foreground mask with per-row counts, longest runs and scores.
    cv::Mat mask(faceTop, width, CV_8UC1, cv::Scalar(0));
    std::vector<int> count(static_cast<size_t>(faceTop), 0), run(static_cast<size_t>(faceTop), 0);
    std::vector<float> score(static_cast<size_t>(faceTop), 0.0f);
    const long long t1Squared = static_cast<long long>(T1) * T1;
    for (int y = 0; y < faceTop; ++y) {
        uint8_t* m = mask.ptr<uint8_t>(y);
        int current = 0;
        for (int c = 0; c < width; ++c) {
            const float t = static_cast<float>(c) / static_cast<float>(width - 1);
            const int bR = static_cast<int>(smooth[3][y] * t + smooth[0][y] * (1.0f - t));
            const int bG = static_cast<int>(smooth[4][y] * t + smooth[1][y] * (1.0f - t));
            const int bB = static_cast<int>(smooth[5][y] * t + smooth[2][y] * (1.0f - t));
            int R, G, B;
            px.at(x0 + c, y, &R, &G, &B);
            const long long d2 = static_cast<long long>(R - bR) * (R - bR) + static_cast<long long>(G - bG) * (G - bG) +
                                 static_cast<long long>(B - bB) * (B - bB);
            // Foreground is far from the background colour either way, or merely darker by more
            // than T2. With D = 10, grey 91 on grey 120 has a squared distance of 2523, under
            // 2704, but 91 + 28 < 120 marks it; grey 149 stays background.
            const bool fg = d2 > t1Squared || ((77 * R + 150 * G + 29 * B) >> 8) + T2 < ((77 * bR + 150 * bG + 29 * bB) >> 8);
            if (fg) {
                m[c] = 255;
                ++count[y];
                run[y] = std::max(run[y], ++current);
            } else {
                current = 0;
            }
        }
        score[y] = 0.75f * static_cast<float>(run[y]) + static_cast<float>(count[y]);
    }

    // 5. Smoothed score.
    const int w2 = raised(faceH > 399 ? 5 : faceH / 80, 1, 1);
    std::vector<float> sc(static_cast<size_t>(faceTop), 0.0f);
    for (int y = 0; y < faceTop; ++y) {
        // Fewer rows are averaged at the ends, and the divisor follows, so edge rows are not
        // marked down.
        const int from = std::max(0, y - w2), to = std::min(faceTop - 1, y + w2);
        float sum = 0.0f;
        for (int k = from; k <= to; ++k)
            sum += score[k];
        sc[y] = sum / static_cast<float>(to - from + 1);
    }

    // 6. Limits.
    const int a = raised(width / 90, 4, 3), b = raised(width / 70, 4, 3);
    // L is the score of a row with a longest run of a and a count of b: width 300 gives a = 3, b =
    // 4 and L = 6.25.
    const float L = 0.75f * static_cast<float>(a) + static_cast<float>(b);
    const int topMin = std::max(raised(faceTop > 1199 ? 12 : faceTop / 100, 3, 2), faceTop > 959 ? 24 : faceTop / 40);
    const int span = raised(std::min(faceH < 36 ? 8 : faceH / 4, faceTop / 4), 7, 6);
    auto clampConfidence = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };

    // 7. Blobs over the face.
    const cv::Mat small = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    // Closing joins blobs split by small gaps. Only the mask changes: count, run and score were
    // taken before, so the row scan still sees the raw pixels.
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, small);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 3)));
    cv::dilate(mask, mask, small);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    // Label 0 is the background, so a blob exists only from n = 2 on.
    if (n > 1) {
        const int margin = std::max(width / 12, static_cast<int>(0.35f * fw * static_cast<float>(W)));
        // Both limits are mask columns, hence the subtraction of x0.
        const int leftLimit = std::max(0, static_cast<int>((cx - fw / 2) * static_cast<float>(W)) - x0 - margin);
        const int rightLimit = std::min(static_cast<int>((cx + fw / 2) * static_cast<float>(W)) - x0 + margin, width - 1);
        const int minArea = width * faceTop / 700 >= 13 ? width * faceTop / 700 : 12;
        const int minWidth = raised(width / 35, 5, 4), minHeight = raised(faceH / 30, 5, 4);
        const int lowLine = std::max(0, faceTop - (faceH / 6 >= 9 ? faceH / 6 : 8));
        const int line07 = static_cast<int>(0.7 * faceTop);
        int winner = -1;
        for (int i = 1; i < n; ++i) {
            const int left = stats.at<int>(i, cv::CC_STAT_LEFT), top = stats.at<int>(i, cv::CC_STAT_TOP);
            const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            const int area = stats.at<int>(i, cv::CC_STAT_AREA);
            // A blob must start at or below topMin, overlap the widened face columns and reach
            // down towards the face. With faceTop 400 and faceH 240 the two lines are 360 and 280,
            // and passing either is enough.
            const bool qualifies = top >= topMin && area >= minArea && w >= minWidth && h >= minHeight &&
                                   std::max(left, leftLimit) <= std::min(left + w - 1, rightLimit) &&
                                   (top + h > lowLine || top + h > line07);
            if (!qualifies)
                continue;
            // The highest blob wins, and the larger area decides between equal tops.
            if (winner < 0 || top < stats.at<int>(winner, cv::CC_STAT_TOP) ||
                (top == stats.at<int>(winner, cv::CC_STAT_TOP) && area > stats.at<int>(winner, cv::CC_STAT_AREA)))
                winner = i;
        }
        if (winner >= 0) {
            if (confidence)
                *confidence = clampConfidence(static_cast<float>(stats.at<int>(winner, cv::CC_STAT_AREA)) / (4.0f * L));
            return static_cast<float>(stats.at<int>(winner, cv::CC_STAT_TOP)) / static_cast<float>(H);
        }
    }

    // 8. Row scan.
    const int k = raised(span / 5, 3, 2);
    // The factor relaxes only the smoothed score; the test on count and run stays the same.
    auto qualifiesAt = [&](int r, float factor) { return sc[r] >= factor * L || (count[r] >= b && run[r] >= a); };
    // Rows are tried from the top down, so the first one confirmed is the highest.
    for (int r = topMin; r < faceTop; ++r) {
        if (!qualifiesAt(r, 1.0f))
            continue;
        int near = 0;
        for (int q = r; q < std::min(r + 5, faceTop); ++q)
            near += qualifiesAt(q, 0.65f) ? 1 : 0;
        int strong = 0;
        for (int q = r; q < std::min(r + span, faceTop); ++q)
            strong += sc[q] >= 0.55f * L ? 1 : 0;
        // Row r counts itself in near, so one more qualifying row among the next four is needed;
        // otherwise k fairly strong rows within span confirm it. This keeps a lone noisy row from
        // being taken as the head.
        if (near > 1 || strong >= k) {
            if (confidence)
                *confidence = clampConfidence(sc[r] / (4.0f * L));
            return static_cast<float>(r) / static_cast<float>(H);
        }
    }
    return 0.0f;
}
