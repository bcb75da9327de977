// What the retouch does with what can go wrong: an operation that fails part-way (memory refused
// by the image-filter library), 16-bit buffers whose low bytes must not count, and landmarks that
// lie outside the image.
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"
#include "LMVRetouch/SkinMasks.h"
#include "LMVRetouch/lmvretouch.h"
#include "RetouchFixture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <thread>

namespace {

// Hands Mat allocations to the library's own allocator, but refuses those `refuse` picks, as an
// exhausted heap would. Installed as the default allocator for its lifetime.
class RefusingAllocator : public cv::MatAllocator {
public:
    explicit RefusingAllocator(std::function<bool()> refuse)
        : m_refuse(std::move(refuse)), m_std(cv::Mat::getStdAllocator()), m_previous(cv::Mat::getDefaultAllocator())
    {
        cv::Mat::setDefaultAllocator(this);
    }
    ~RefusingAllocator() override { cv::Mat::setDefaultAllocator(m_previous); }
    RefusingAllocator(const RefusingAllocator&) = delete;
    RefusingAllocator& operator=(const RefusingAllocator&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        if (!data && m_refuse())
            throw std::bad_alloc();
        return m_std->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return m_std->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override { m_std->deallocate(u); }

private:
    std::function<bool()> m_refuse;
    cv::MatAllocator* m_std;
    cv::MatAllocator* m_previous;
};

// One thread for the image-filter library, so that every allocation of a face happens on its own
// face thread; the former count comes back afterwards.
struct FilterLibraryOnOneThread {
    int previous = cv::getNumThreads();
    FilterLibraryOnOneThread() { lmvretouch_setnumthreads_opencv(1); }
    ~FilterLibraryOnOneThread() { lmvretouch_setnumthreads_opencv(previous); }
};

int applyTo(void* profile, cv::Mat& image, int is16, int alpha, int singleThreaded)
{
    LMVFBPARAM p = retouchtest::all();
    return lmvretouch_apply(profile, image.data, image.cols, image.rows, static_cast<int>(image.step), is16, 0, alpha,
                            &p, singleThreaded);
}

retouchtest::SharedProfile& oneFace()
{
    static retouchtest::SharedProfile s(retouchtest::astronaut());
    return s;
}

retouchtest::SharedProfile& twoFaces()
{
    static retouchtest::SharedProfile s(retouchtest::sideBySide(retouchtest::astronaut()));
    return s;
}

// The photo in 16-bit RGBA: its bytes high, random low bytes and alpha.
cv::Mat sixteenBitRgba(const cv::Mat& rgb)
{
    std::mt19937 rng(11);
    cv::Mat wide(rgb.rows, rgb.cols, CV_16UC4);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            cv::Vec4w& w = wide.at<cv::Vec4w>(y, x);
            for (int c = 0; c < 3; ++c)
                w[c] = static_cast<uint16_t>(p[c] << 8 | (rng() & 255));
            w[3] = static_cast<uint16_t>(rng());
        }
    return wide;
}

TEST(RetouchFailure, AnOperationFailingPartWayLeavesTheImageAsItWas)
{
    retouchtest::SharedProfile& s = oneFace();
    // How many allocations a whole retouch makes, so that the failures below fall before, in and
    // after its middle.
    std::atomic<int> count{0};
    cv::Mat reference = s.photo.rgb.clone();
    {
        RefusingAllocator counting([&] { ++count; return false; });
        ASSERT_EQ(applyTo(s.profile, reference, 0, 0, 1), 0);
    }
    ASSERT_GT(count.load(), 20);
    ASSERT_GT(cv::norm(reference, s.photo.rgb, cv::NORM_INF), 0.0) << "the retouch changes the face";
    const cv::Mat wideBefore = sixteenBitRgba(s.photo.rgb);

    for (const int at : {1, count / 4, count / 2, 3 * count / 4, count - 1}) {
        for (const int is16 : {0, 1}) {
            cv::Mat image = is16 ? wideBefore.clone() : s.photo.rgb.clone();
            std::atomic<int> seen{0};
            int result;
            {
                RefusingAllocator failing([&] { return ++seen == at; });
                result = applyTo(s.profile, image, is16, is16, 1);
            }
            ASSERT_GE(seen.load(), at) << "the failure was reached";
            EXPECT_EQ(result, -2) << "allocation " << at << " of " << count << ", 16-bit " << is16;
            const cv::Mat& before = is16 ? wideBefore : s.photo.rgb;
            EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0)
                << "allocation " << at << " of " << count << ", 16-bit " << is16 << ": no pixel changed";
        }
    }

    // Once the failure is gone the same profile retouches as before.
    cv::Mat again = s.photo.rgb.clone();
    ASSERT_EQ(applyTo(s.profile, again, 0, 0, 1), 0);
    EXPECT_EQ(cv::norm(again, reference, cv::NORM_INF), 0.0);
}

TEST(RetouchFailure, AFaceThreadThatFailsKeepsItsFaceAndTheOtherIsRetouched)
{
    retouchtest::SharedProfile& s = twoFaces();
    FilterLibraryOnOneThread oneThread;
    cv::Mat reference = s.photo.rgb.clone();
    ASSERT_EQ(applyTo(s.profile, reference, 0, 0, 0), 0);

    // How many allocations one face thread makes.
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::map<std::thread::id, int> perThread;
    {
        cv::Mat counted = s.photo.rgb.clone();
        RefusingAllocator counting([&] {
            std::lock_guard<std::mutex> lock(mutex);
            if (std::this_thread::get_id() != caller)
                ++perThread[std::this_thread::get_id()];
            return false;
        });
        ASSERT_EQ(applyTo(s.profile, counted, 0, 0, 0), 0);
    }
    ASSERT_EQ(perThread.size(), 2u) << "the faces ran on threads of their own";
    const int perFace = std::min(perThread.begin()->second, perThread.rbegin()->second);
    ASSERT_GT(perFace, 10);

    // The first face thread to allocate is refused its allocations from the middle of its work on.
    bool picked = false;
    std::thread::id victim;
    int victimCount = 0;
    cv::Mat image = s.photo.rgb.clone();
    int result;
    {
        RefusingAllocator failing([&] {
            std::lock_guard<std::mutex> lock(mutex);
            const std::thread::id self = std::this_thread::get_id();
            if (self == caller)
                return false;
            if (!picked) {
                picked = true;
                victim = self;
            }
            return self == victim && ++victimCount >= perFace / 2;
        });
        result = applyTo(s.profile, image, 0, 0, 0);
    }
    ASSERT_GE(victimCount, perFace / 2);
    EXPECT_EQ(result, -2);

    const int half = image.cols / 2;
    const cv::Rect left(0, 0, half, image.rows), right(half, 0, image.cols - half, image.rows);
    const auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0.0; };
    const bool leftKept = same(image(left), s.photo.rgb(left)), rightKept = same(image(right), s.photo.rgb(right));
    EXPECT_NE(leftKept, rightKept) << "exactly one face keeps its pixels";
    const cv::Rect retouched = leftKept ? right : left;
    EXPECT_TRUE(same(image(retouched), reference(retouched))) << "the other face is retouched as without the failure";
    EXPECT_FALSE(same(image(retouched), s.photo.rgb(retouched)));
}

// A uniform image of one colour; 16-bit samples get `high` as their high and `low` as their low bytes.
cv::Mat uniform(cv::Vec3b high, int is16, cv::Vec3b low = {})
{
    if (!is16)
        return cv::Mat(64, 64, CV_8UC3, cv::Scalar(high[0], high[1], high[2]));
    cv::Mat wide(64, 64, CV_16UC3);
    wide.setTo(cv::Scalar(high[0] << 8 | low[0], high[1] << 8 | low[1], high[2] << 8 | low[2]));
    return wide;
}

int skinTypeOf(const cv::Mat& image, int is16, const RetouchPrecalc* profile)
{
    return calcSkintype(image.data, image.cols, image.rows, static_cast<int>(image.step), is16, 0, 0, profile, 0);
}

TEST(RetouchSkinTypes, SixteenBitSamplesCountByTheirHighBytes)
{
    const auto* profile = static_cast<const RetouchPrecalc*>(oneFace().profile);
    const cv::Vec3b light(235, 205, 185), medium(190, 140, 105), deep(140, 95, 70);
    const cv::Vec3b tones[3] = {light, medium, deep};
    int types[3];
    for (int i = 0; i < 3; ++i)
        types[i] = skinTypeOf(uniform(tones[i], 0), 0, profile);
    // The three tones fall into three different types, none of them the undetermined 10.
    ASSERT_NE(types[0], types[1]);
    ASSERT_NE(types[1], types[2]);
    ASSERT_NE(types[0], types[2]);
    for (int t : types)
        ASSERT_LT(t, 10);
    // Each tone in the high bytes with another tone's bytes below it keeps its own type.
    for (int h = 0; h < 3; ++h)
        for (int l = 0; l < 3; ++l)
            EXPECT_EQ(skinTypeOf(uniform(tones[h], 1, tones[l]), 1, profile), types[h]) << h << " over " << l;
}

TEST(RetouchSkinTypes, LandmarksOutsideTheImageReadItsNearestPixel)
{
    // A face whose landmarks all lie beyond the top-left corner reads the corner pixel, and one
    // beyond the bottom-right corner the opposite one; the rest of the image does not count.
    const cv::Vec3b light(235, 205, 185), deep(140, 95, 70);
    const RetouchPrecalc* photoProfile = static_cast<const RetouchPrecalc*>(oneFace().profile);
    const int lightType = skinTypeOf(uniform(light, 0), 0, photoProfile);
    const int deepType = skinTypeOf(uniform(deep, 0), 0, photoProfile);
    ASSERT_NE(lightType, deepType);

    struct Case {
        float x, y;
        cv::Point corner;
    } cases[] = {{-3.0f, -0.5f, {0, 0}}, {4.0f, 7.0f, {63, 63}}, {-40.0f, 40.0f, {0, 63}}};
    for (const Case& c : cases) {
        // Face rectangles are fitted in a large landmark frame; the skin type then reads a small image.
        std::vector<float> landmarks(478 * 3, 0.0f);
        for (int i = 0; i < 478; ++i) {
            landmarks[3 * i] = oneFace().photo.landmarks[3 * i] + c.x;
            landmarks[3 * i + 1] = oneFace().photo.landmarks[3 * i + 1] + c.y;
        }
        RetouchPrecalc profile;
        int type = 2;
        cv::Mat frame(8, 8, CV_8UC3, cv::Scalar(0, 0, 0));
        profile.calc(oneFace().photo.rgb.cols, oneFace().photo.rgb.rows, 1, landmarks.data(), nullptr, &type, nullptr,
                     nullptr, 0, 0, 0, true, frame.data, frame.cols, frame.rows, static_cast<int>(frame.step), 0, 0, 0);
        ASSERT_EQ(profile.getFaceCount(), 1);
        cv::Mat image = uniform(deep, 0);
        image.at<cv::Vec3b>(c.corner) = light;
        EXPECT_EQ(skinTypeOf(image, 0, &profile), lightType) << c.x << ", " << c.y;
    }
}

// The photo cut at a fraction of its width and height, with the landmarks moved into the cut's
// frame: landmarks left of or above the cut lie outside it.
retouchtest::Photo cutAt(const retouchtest::Photo& photo, double fx, double fy)
{
    const int x0 = static_cast<int>(fx * photo.rgb.cols), y0 = static_cast<int>(fy * photo.rgb.rows);
    retouchtest::Photo cut;
    cut.rgb = photo.rgb(cv::Rect(x0, y0, photo.rgb.cols - x0, photo.rgb.rows - y0)).clone();
    cut.landmarks = photo.landmarks;
    for (size_t i = 0; i < cut.landmarks.size(); i += 3) {
        cut.landmarks[i] = (cut.landmarks[i] * photo.rgb.cols - x0) / cut.rgb.cols;
        cut.landmarks[i + 1] = (cut.landmarks[i + 1] * photo.rgb.rows - y0) / cut.rgb.rows;
    }
    return cut;
}

TEST(RetouchLandmarks, FacesCutByTheImageEdgeAreRetouchedInsideIt)
{
    const retouchtest::Photo photo = retouchtest::astronaut();
    struct Case {
        const char* why;
        double fx, fy;
        bool retouched;
    } cases[] = {
        {"cut through the nose: the right eye lies left of the image", 0.44, 0.0, true},
        {"cut through the eyes: brows and forehead lie above the image", 0.0, 0.2, true},
        {"the whole face left of the image", 0.6, 0.0, false},
    };
    auto engine = retouchtest::skinEngine();
    for (const Case& c : cases) {
        const retouchtest::Photo cut = cutAt(photo, c.fx, c.fy);
        void* profile = retouchtest::precalc(cut, engine.get());
        cv::Mat image = cut.rgb.clone();
        EXPECT_EQ(applyTo(profile, image, 0, 0, 1), 0) << c.why;
        cv::Mat diff;
        cv::absdiff(image, cut.rgb, diff);
        cv::Mat any;
        cv::transform(diff, any, cv::Matx13f(1, 1, 1));
        const cv::Rect changed = cv::boundingRect(any);
        if (c.retouched) {
            const cv::Rect face =
                retouchFaceRect(static_cast<RetouchPrecalc*>(profile), 0, image.cols, image.rows);
            EXPECT_GT(changed.area(), 0) << c.why;
            EXPECT_EQ(changed & face, changed) << c.why << ": only the face's visible part changes";
        } else {
            EXPECT_EQ(changed.area(), 0) << c.why;
        }
        lmvretouch_destroyProfile(profile);
    }
}

}  // namespace
