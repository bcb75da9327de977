// What the caller of an asynchronous apply hears: (0, total) and (1, total) from the store, then
// the stacked apply's reports counted on from base 2, and (total, total) at the end, all from the
// apply queue's thread.
#include "PlatformTestSupport.h"

#include "platform/ILMVPlatform.h"
#include "platform/QLMVPlatform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using namespace platformtest;

namespace {

// Shared between the apply queue's thread, which fills it through record, and the test's thread,
// which waits on it; mutex guards both seen and done.
struct Reports {
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::pair<int, int>> seen;
    bool done = false;
};

// Receives the Reports address that was handed to ApplyCorrectionFullAsync as user, so it must
// stay valid until the last report.
bool record(int done, int total, void* user)
{
    Reports* r = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->seen.emplace_back(done, total);
    // The report whose count reaches the total ends the run. The flag is set under the lock, so a
    // waiter either sees it already true or is woken by the notification.
    if (done >= total) {
        r->done = true;
        r->finished.notify_all();
    }
    return false;
}

TEST(AsyncApplyProgress, StackedReportsStartTwoAboveTheStoresOwn)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(photo(QStringLiteral("coffee.jpg")).save(in, "JPEG"));
    struct Release {
        void operator()(ILMVPlatform* p) const { p->Release(); }
    };
    std::unique_ptr<ILMVPlatform, Release> platform(LmvPlatformCreate(
        "Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(), "", "", false, 0));
    ASSERT_EQ(platform->LoadImageFromPath(in.toUtf8().constData(), nullptr, 400, nullptr, nullptr, nullptr, nullptr),
              0);
    LMVParams layers[4];
    for (LMVParams& l : layers)
        l = defaultCorrection();
    LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    LMVParamsStack stack{1, layers, nullptr, &crop, nullptr, 0};
    Reports reports;
    ASSERT_EQ(platform->ApplyCorrectionFullAsync(&stack, record, &reports, nullptr), 0);
    {
        std::unique_lock<std::mutex> lock(reports.mutex);
        // The predicate covers a run that finished before the wait began, as well as spurious
        // wakeups. Waiting here also keeps layers, crop and stack alive while the queue works.
        reports.finished.wait(lock, [&] { return reports.done; });
    }
    const std::vector<std::pair<int, int>> seen = reports.seen;
    const int total = 11; // one run of the stack
    // Stops the test before the fixed indices below could read past the end.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), std::make_pair(0, total));
    EXPECT_EQ(seen[1], std::make_pair(1, total));
    EXPECT_EQ(seen[2], std::make_pair(4, total)) << "the first stacked report: base 2 plus its own step 2";
    // Repeated counts are accepted, but a count that falls back is not; starting at 1 gives each
    // entry a predecessor to compare with.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, total);
        EXPECT_GE(seen[i].first, seen[i - 1].first) << i;
    }
    EXPECT_EQ(seen.back(), std::make_pair(total, total));
}

} // namespace
