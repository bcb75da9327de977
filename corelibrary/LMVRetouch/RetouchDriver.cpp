/*
 * Runs the retouch operations on a caller's image and offers them as C functions around a profile
 * handle. A profile is created, filled by lmvretouch_precalc, then used by lmvretouch_apply and
 * the skin mask readers, and finally destroyed; without a skin mask apply changes nothing. The
 * operations are given 8-bit RGB, so other layouts go through a packed copy from which only
 * altered pixels return. Several faces normally get a thread and a crop each, and the crops are
 * merged once all threads have ended.
 */
#include "LMVRetouch/RetouchDriver.h"

#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"
#include "LMVRetouch/StackBlur.h"
#include "LMVRetouch/lmvretouch.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// The result comes from malloc, so the caller must release it with free. It is null when memory
// runs out.
unsigned char* allocRGB24(const unsigned char* buffer, int width, int height, int stride, int is16, int bgr, int alpha)
{
    auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 3));
    if (!out)
        return nullptr;
    const int channels = alpha ? 4 : 3;
    const int sample = is16 ? 2 : 1;
    const int high = is16 ? 1 : 0;  // little-endian words: the high byte comes second
    for (int y = 0; y < height; ++y) {
        const unsigned char* p = buffer + static_cast<size_t>(y) * stride;
        unsigned char* o = out + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, p += channels * sample, o += 3) {
            // A 16-bit sample keeps only its high byte: 0x1234 becomes 0x12.
            const unsigned char c0 = p[high], c1 = p[sample + high], c2 = p[2 * sample + high];
            o[0] = bgr ? c2 : c0;
            o[1] = c1;
            o[2] = bgr ? c0 : c2;
        }
    }
    return out;
}

void embedToOriginal(unsigned char* buffer, int width, int height, int stride, int is16, int bgr, int alpha,
                     const unsigned char* working, const unsigned char* unchanged)
{
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        unsigned char* p = buffer + static_cast<size_t>(y) * stride;
        const unsigned char* w = working + static_cast<size_t>(y) * width * 3;
        const unsigned char* u = unchanged + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, w += 3, u += 3) {
            // Skipping equal pixels matters for 16-bit images: writing them back would clear the
            // low bytes that the working copy could not hold.
            if (w[0] == u[0] && w[1] == u[1] && w[2] == u[2])
                continue;
            const unsigned char v[3] = {bgr ? w[2] : w[0], w[1], bgr ? w[0] : w[2]};
            if (is16) {
                auto* q = reinterpret_cast<uint16_t*>(p) + static_cast<size_t>(x) * channels;
                // The byte becomes the high half of the word, so 0x12 is stored as 0x1200. Only
                // three samples are written, which leaves alpha as it was.
                for (int c = 0; c < 3; ++c)
                    q[c] = static_cast<uint16_t>(v[c] << 8);
            } else {
                unsigned char* q = p + static_cast<size_t>(x) * channels;
                for (int c = 0; c < 3; ++c)
                    q[c] = v[c];
            }
        }
    }
}

// Runs the enabled operations in a fixed order, each on the result of those before it, so moving a
// block changes the picture. A null item means one pass over the whole image; otherwise the
// operations are handed the item of a single face.
void apply_internal(RetouchPrecalc* profile, unsigned char* image, int width, int height, int stride, int is16,
                    int bgr, int alpha, LMVFBPARAM p, bool quiet, RetouchThreadParam* item)
{
    const bool silent = quiet || item != nullptr;
    // Preset files can carry strengths above 100; they act as 100.
    auto on = [](int32_t enabled, int32_t strength) { return enabled != 0 && strength > 0; };
    // No lower bound is needed here, because on lets only positive strengths through.
    auto level = [](int32_t strength) { return std::min<int32_t>(strength, 100); };
    if (on(p.bBlemish, p.iBlemish)) {
        // The scope object lives until the closing brace, so each log covers exactly one
        // operation.
        retouch::Profiler scope("doBlemish", silent);
        doBlemish(image, width, height, stride, is16, bgr, alpha, profile, false, level(p.iBlemish), nullptr, item);
    }
    if (on(p.bDeFlash, p.iDeFlash)) {
        retouch::Profiler scope("doShineRemoval", silent);
        doShineRemoval(image, width, height, stride, is16, bgr, alpha, profile, level(p.iDeFlash), 2000, nullptr, item);
    }
    if (on(p.bEyeCirc, p.iEyeCirc)) {
        retouch::Profiler scope("doEyeCircles", silent);
        doEyeCircles(image, width, height, stride, is16, bgr, alpha, profile, false, level(p.iEyeCirc), nullptr, item);
    }
    if (on(p.bSmooth, p.iSmoothLevel)) {
        retouch::Profiler scope("doSkinSmoothing", silent);
        doSkinSmoothing(image, width, height, stride, is16, bgr, alpha, profile, false, level(p.iSmoothLevel), nullptr,
                        item);
    }
    if (on(p.bDepthVolume, p.iDepthVolume)) {
        retouch::Profiler scope("doDepthAndVolume", silent);
        doDepthAndVolume(image, width, height, stride, is16, bgr, alpha, profile, level(p.iDepthVolume), 60, nullptr,
                         item);
    }
    if (on(p.bTeeth, p.iTeethLevel)) {
        retouch::Profiler scope("doTeethWhitening", silent);
        doTeethWhitening(image, width, height, stride, is16, bgr, alpha, profile, level(p.iTeethLevel), nullptr, 0,
                         false, nullptr, item);
    }
    if (on(p.bEnhance, p.iEnhanceLevel)) {
        retouch::Profiler scope("doEyeEnhance", silent);
        doEyeEnhance(image, width, height, stride, is16, bgr, alpha, profile, 60, false, level(p.iEnhanceLevel), nullptr,
                     item);
    }
    if (on(p.bEnlarge, p.iEnlargeLevel)) {
        retouch::Profiler scope("doEyeEnlarge", silent);
        doEyeEnlarge(image, width, height, stride, is16, bgr, alpha, profile, level(p.iEnlargeLevel), nullptr, item);
    }
}

namespace {

// Runs the operations for one face on its own copy; an error leaves the face as it was.
void runFace(RetouchPrecalc* profile, unsigned char* image, int width, int height, int stride, LMVFBPARAM p,
             RetouchThreadParam* item, bool* failed)
{
    // An exception that escapes a thread's function ends the whole process, so it is turned into a
    // flag that the caller reads after joining.
    try {
        apply_internal(profile, image, width, height, stride, 0, 0, 0, p, true, item);
    } catch (...) {
        *failed = true;
    }
}

// Returns 0 on success and -2 when an operation failed for at least one face. The buffer must
// already hold 8-bit RGB; its stride may exceed the row length.
int applyToWorkingImage(RetouchPrecalc* profile, unsigned char* work, int width, int height, int stride,
                        const LMVFBPARAM& p, int singleThreaded)
{
    const int faces = profile->getFaceCount();
    // This header shares the buffer's memory, so copying into a part of it changes the working
    // image directly.
    cv::Mat image(height, width, CV_8UC3, work, static_cast<size_t>(stride));
    // A set bBlush sends even a single-threaded request with several faces down the per-face path
    // below.
    if (faces < 2 || (singleThreaded == 1 && p.bBlush == 0)) {
        // One pass over the whole image. The face regions are kept aside, so that an operation that
        // fails part-way leaves every face as it was rather than half-retouched.
        std::vector<std::pair<cv::Rect, cv::Mat>> kept;
        for (int i = 0; i < faces; ++i) {
            const cv::Rect r = retouchFaceRect(profile, i, width, height);
            if (r.area() > 0)
                kept.emplace_back(r, image(r).clone());
        }
        try {
            apply_internal(profile, work, width, height, stride, 0, 0, 0, p, true, nullptr);
            return 0;
        } catch (...) {
            // All copies were taken before the first operation ran, so overlapping rectangles can
            // be restored in any order. Pixels outside the rectangles are not restored.
            for (const auto& k : kept)
                k.second.copyTo(image(k.first));
            return -2;
        }
    }

    // Threads hold plain pointers to these items, so the items must live until every thread is
    // joined.
    std::vector<std::unique_ptr<RetouchThreadParam>> items;
    for (int i = 0; i < faces; ++i) {
        auto item = std::make_unique<RetouchThreadParam>();
        item->faceIndex = i;
        item->faceRect = retouchFaceRect(profile, i, width, height);
        if (item->faceRect.area() > 0) {
            // Two copies are needed: the first is for the operations to change, the second stays
            // as it was, so that the merge can tell which pixels differ.
            item->faceImage = image(item->faceRect).clone();
            item->faceOriginal = image(item->faceRect).clone();
        }
        items.push_back(std::move(item));
    }
    // Elements of type char give each thread a byte of its own to write. A vector<bool> packs its
    // flags into shared bytes, and threads setting neighbouring flags would race.
    std::vector<char> failed(static_cast<size_t>(faces), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < faces; ++i) {
        RetouchThreadParam* item = items[i].get();
        if (item->faceRect.area() <= 0)
            continue;  // a face wholly outside this buffer: nothing to retouch
        bool* flag = reinterpret_cast<bool*>(&failed[i]);
        try {
            threads.emplace_back(runFace, profile, work, width, height, stride, p, item, flag);
        } catch (const std::system_error&) {
            runFace(profile, work, width, height, stride, p, item, flag);  // no thread to be had: run it here
        }
    }
    // Joining must come before the merge, which reads the crops and flags the threads write.
    // Destroying a thread that is still joinable would also end the process.
    for (std::thread& t : threads)
        t.join();
    int result = 0;
    for (int i = 0; i < faces; ++i) {
        RetouchThreadParam* item = items[i].get();
        if (item->faceRect.area() <= 0)
            continue;
        // A failed face is left out of the merge, while the other faces still get their results.
        if (failed[i]) {
            result = -2;
            continue;
        }
        // Adds up the three channel differences into one 8-bit value. A large sum saturates at 255
        // and so stays non-zero, which means a pixel counts as changed when at least one channel
        // differs.
        cv::Mat diff, changed;
        cv::absdiff(item->faceOriginal, item->faceImage, diff);
        cv::transform(diff, changed, cv::Matx13f(1, 1, 1));
        // Only changed pixels are copied, so where two face rectangles overlap, one face's
        // untouched pixels do not wipe out the other's retouching. Where both changed a pixel, the
        // face with the higher index wins.
        item->faceImage.copyTo(image(item->faceRect), changed != 0);
    }
    return result;
}

}  // namespace

// Applies one blur, chosen by method, to the image in place and writes its name, size and time in
// milliseconds into the debug record. An unknown method leaves both the image and the text alone.
void doBlur(unsigned char* image, int width, int height, int stride, int, int, int alpha, int method, int,
            int radius, DEBUGRETOUCHParam* debug)
{
    if (!debug || !image || width <= 0 || height <= 0 || radius < 0)
        return;
    const int channels = alpha ? 4 : 3;
    if (stride < width * channels)
        return;
    cv::Mat m(height, width, CV_8UC(channels), image, static_cast<size_t>(stride));
    const int k = radius | 1;
    const int L = debug->level;
    // The level tunes both sizes around 50. Radius 10 gives k = 11; level 50 then yields b =
    // int(19.8) = 19 and r = int(24.2) = 24, level 100 yields 29 and 36. Levels far below zero can
    // make b negative, which the box filters guard against.
    const int b = static_cast<int>(k * (0.9 * (L - 50) / 50 + 1.8)) | 1;
    const int r = static_cast<int>(k * (1.1 * (L - 50) / 50 + 2.2));
    const auto started = std::chrono::steady_clock::now();
    // Measures from the start time up to the moment of the call, so it has to be called after the
    // filter it times.
    auto ms = [&started] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    char* text = debug->text;
    const size_t size = sizeof debug->text;
    switch (method) {
    case 0:
        // With an empty kernel size OpenCV derives the kernel from the sigma, here k.
        cv::GaussianBlur(m, m, cv::Size(0, 0), k);
        std::snprintf(text, size, "Gaussian blur %d \t\t%d ms\n", k, ms());
        break;
    case 2:
        std::snprintf(text, size, "stack blur %d \t\t%d ms\n", r, ms());
        break;
    case 3: {
        // The stack blur wants packed three-byte pixels: other layouts go through a packed copy.
        if (channels == 3 && m.isContinuous()) {
            retouch::stack_blur_vec(image, image, width, height, r);
        } else {
            cv::Mat rgb(height, width, CV_8UC3);
            // Pairs of source and destination channel. A fourth channel is in no pair, so copying
            // back leaves alpha untouched.
            const int toRgb[] = {0, 0, 1, 1, 2, 2};
            cv::mixChannels(&m, 1, &rgb, 1, toRgb, 3);
            retouch::stack_blur_vec(rgb.data, rgb.data, width, height, r);
            cv::mixChannels(&rgb, 1, &m, 1, toRgb, 3);
        }
        std::snprintf(text, size, "stack blur VEC %d \t\t%d ms\n", r, ms());
        break;
    }
    case 4:
        if (b >= 1)
            cv::blur(m, m, cv::Size(b, b));
        std::snprintf(text, size, "cv::Blur  %d \t\t%d ms\n", r, ms());
        break;
    case 5:
        if (b >= 1)
            cv::boxFilter(m, m, -1, cv::Size(b, b));
        std::snprintf(text, size, "cv::boxFilter  %d \t\t%d ms\n", b, ms());
        break;
    case 6:
        // Repeated box filters approach the shape of a Gaussian.
        for (int i = 0; i < 3 && b >= 1; ++i)
            cv::boxFilter(m, m, -1, cv::Size(b, b));
        std::snprintf(text, size, "cv::boxFilter_x3  %d \t%d ms\n", b, ms());
        break;
    default:
        break;
    }
}

extern "C" {

// Returns null instead of throwing when memory runs out, so the caller must check the handle.
void* lmvretouch_createProfile(void) { return new (std::nothrow) RetouchPrecalc(); }

// The handle must come from lmvretouch_createProfile and be destroyed once; null is harmless.
void lmvretouch_destroyProfile(void* profile) { delete static_cast<RetouchPrecalc*>(profile); }

void lmvretouch_setnumthreads_opencv(int n) { cv::setNumThreads(n); }

// Fills the profile that the later calls depend on. It returns nothing, so a caller learns that no
// skin mask exists from the -2 of the mask readers.
void lmvretouch_precalc(void* profile, void* skinEngine, int rleWidth, int rleHeight, int rleByteLength,
                        const unsigned char* rleData, bool wholeMaskOnly, void*, int landmarkWidth, int landmarkHeight,
                        int faceCount, const float* landmarks, const float* blendShapes, const int* skinTypes, unsigned char* image,
                        int width, int height, int stride, int is16, int bgr, int alpha)
{
    if (!profile)
        return;
    try {
        static_cast<RetouchPrecalc*>(profile)->calc(landmarkWidth, landmarkHeight, faceCount, landmarks, blendShapes,
                                                    skinTypes, skinEngine, rleData, rleWidth, rleHeight, rleByteLength,
                                                    wholeMaskOnly, image, width, height, stride, is16, bgr, alpha);
    } catch (...) {
        // A profile whose calculation failed keeps no skin mask, so apply leaves the image alone.
    }
}

// Returns -1 without a profile, -2 when memory runs out or an operation fails, and 0 otherwise,
// including when there is nothing to do. No exception crosses the C interface.
int lmvretouch_apply(void* profileHandle, unsigned char* image, int width, int height, int stride, int is16, int bgr,
                     int alpha, const LMVFBPARAM* param, int singleThreaded)
{
    auto* profile = static_cast<RetouchPrecalc*>(profileHandle);
    if (!profile)
        return -1;
    if (!param || !image || width <= 0 || height <= 0)
        return 0;
    const LMVFBPARAM p = *param;
    if (!profile->hasSkinMask())
        return 0;
    try {
        // The buffer already has the layout the operations expect, so it is retouched in place
        // without a copy.
        if (!is16 && !bgr && !alpha)
            return applyToWorkingImage(profile, image, width, height, stride, p, singleThreaded);
        std::unique_ptr<unsigned char, decltype(&std::free)> work(allocRGB24(image, width, height, stride, is16, bgr, alpha),
                                                                  &std::free);
        if (!work)
            return -2;
        const size_t bytes = static_cast<size_t>(width) * height * 3;
        // Taken before the operations run; embedToOriginal compares against it to find the altered
        // pixels.
        std::vector<unsigned char> unchanged(work.get(), work.get() + bytes);
        const int result = applyToWorkingImage(profile, work.get(), width, height, width * 3, p, singleThreaded);
        // Runs even after a failure, because the faces that succeeded are already in the working
        // copy.
        embedToOriginal(image, width, height, stride, is16, bgr, alpha, work.get(), unchanged.data());
        return result;
    } catch (...) {
        return -2;
    }
}

// Meant to be called twice: first with a null destination to learn the size, then with that size
// and a buffer of width * height bytes.
int lmvretouch_fill_skinsegm(void* profileHandle, int* width, int* height, unsigned char* destination)
{
    auto* profile = static_cast<RetouchPrecalc*>(profileHandle);
    if (!profile)
        return -1;
    if (!profile->hasSkinMask())
        return -2;
    if (!destination) {
        if (width)
            *width = profile->skinMaskWidth();
        if (height)
            *height = profile->skinMaskHeight();
        return 0;
    }
    // On the second call the sizes are inputs, and a mismatch is refused with -3 before a byte is
    // written.
    if (!width || !height || *width != profile->skinMaskWidth() || *height != profile->skinMaskHeight())
        return -3;
    std::memcpy(destination, profile->skinMask(), static_cast<size_t>(*width) * *height);
    return 0;
}

int lmvretouch_fill_skinsegm_rle(void* profileHandle, int* width, int* height, unsigned char* destination,
                                 int* byteLength)
{
    auto* profile = static_cast<RetouchPrecalc*>(profileHandle);
    if (!profile)
        return -1;
    if (!profile->hasSkinMask())
        return -2;
    // The mask is encoded anew on each call, so a size query costs as much as the call that
    // fetches the data.
    const std::vector<uint16_t> entries =
        encodeSkinMaskRle(profile->skinMask(), profile->skinMaskWidth(), profile->skinMaskHeight());
    if (width)
        *width = profile->skinMaskWidth();
    if (height)
        *height = profile->skinMaskHeight();
    // Each entry takes two bytes, so 300 entries report 600.
    if (byteLength)
        *byteLength = static_cast<int>(entries.size() * 2);
    // The length of the buffer is not checked: it must hold at least the byte count that an
    // earlier call with a null destination reported for the same profile.
    if (destination)
        std::memcpy(destination, entries.data(), entries.size() * 2);
    return 0;
}

}  // extern "C"
