// The background-mask cache of a loaded image, with a stand-in engine whose mask function records
// its calls and can fail: masks are computed once per pair of mask keys, a failed computation is
// never served later, a preview of another size gets a buffer of its own size, a kept copy of the
// original serves after the full-size image has gone, and the cached mask reaches the background
// step only for a buffer of its own size.
#include "PlatformTestSupport.h"

#include "parameters/ApplyPipeline.h"
#include "parameters/BGMaskManager.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"
#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/LMVPlatformMac.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <vector>

using namespace platformtest;

namespace {

// The recording engine beside the real red-eye library, and its counters.
class RecordingEngine {
public:
    RecordingEngine()
    {
        folder = dir.filePath(QStringLiteral("lib"));
        QDir().mkpath(folder);
        QFile::link(QStringLiteral(LUMIVO_FAILING_ENGINE_DIR "/libLumivoPro.so"), folder + QStringLiteral("/libLumivoPro.so"));
        QFile::link(QStringLiteral(LUMIVO_LIB_DIR "/libRedEye.so"), folder + QStringLiteral("/libRedEye.so"));
        library = dlopen((folder + QStringLiteral("/libLumivoPro.so")).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
        // If the library does not open, the four pointers stay null and ready() reports it.
        if (library) {
            calls = static_cast<int*>(dlsym(library, "lmvTestFillCalls"));
            failures = static_cast<int*>(dlsym(library, "lmvTestFillFailures"));
            width = static_cast<int*>(dlsym(library, "lmvTestFillWidth"));
            // The exported variable is itself a pointer, hence the double indirection: reading
            // *applied gives the address of the mask the engine was last handed.
            applied = static_cast<const uint8_t**>(dlsym(library, "lmvTestAppliedMask"));
        }
    }
    ~RecordingEngine()
    {
        // The counters point into the library and dangle after this. The tests declare the engine
        // before the platform, so the platform is released first.
        if (library)
            dlclose(library);
    }
    // Each test asserts this before it dereferences a counter; it catches a library that failed to
    // open as well as a missing symbol.
    bool ready() const { return calls && failures && width && applied; }

    QTemporaryDir dir;
    QString folder;
    void* library = nullptr;
    int* calls = nullptr;
    int* failures = nullptr;
    int* width = nullptr;
    const uint8_t** applied = nullptr;
};

// A platform is given back through Release, not delete, so the smart pointer needs its own
// deleter.
struct PlatformDeleter {
    void operator()(ILMVPlatform* p) const { p->Release(); }
};
using Platform = std::unique_ptr<ILMVPlatform, PlatformDeleter>;

Platform create(const RecordingEngine& engine)
{
    return Platform(LmvPlatformCreate("Lumivo Fleetrun v5", engine.folder.toUtf8().constData(), "", "", false, 0));
}

// A photograph of `w` x `h` pixels as a PNG file.
QString photoFile(const QTemporaryDir& dir, int w, int h, const char* name = "in.png")
{
    // A second image in the same directory needs another name, or it would overwrite the first.
    // The scaling ignores the aspect ratio, so the file has exactly the size asked for.
    const QString path = dir.filePath(QString::fromLatin1(name));
    photo(QStringLiteral("coffee.jpg")).scaled(w, h).save(path, "PNG");
    return path;
}

// Everything but the two keys is zeroed, so two results differ only by what a test sets
// afterwards.
LMVParams maskKeys(int key1, int key2)
{
    LMVParams p;
    std::memset(&p, 0, sizeof p);
    p.bgm_iMaskKey1 = key1;
    p.bgm_iMaskKey2 = key2;
    return p;
}

uint8_t expectedPixel(int x, int y) { return uint8_t((x + y) % 256); }

TEST(BackgroundMasks, ComputedOncePerMaskKeysWithAPreviewOfNearestPixels)
{
    RecordingEngine engine;
    ASSERT_TRUE(engine.ready());
    Platform platform = create(engine);
    QTemporaryDir dir;
    ASSERT_EQ(platform->LoadImageFromPath(photoFile(dir, 64, 48).toUtf8().constData(), nullptr, 32, nullptr, nullptr,
                                          nullptr, nullptr),
              0);
    BGMaskManager cache(static_cast<LMVPlatformImpl*>(platform.get()), nullptr);
    LMVParams p = maskKeys(32, 100);
    // Calls are counted from a snapshot, so whatever loading the image may have caused does not
    // matter.
    const int before = *engine.calls;
    const uint8_t* full = cache.getBGMask(&p, true);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(*engine.calls, before + 1);
    EXPECT_EQ(*engine.width, 64);
    // The last pixel of the 64 x 48 mask, index 3071, which shows that the mask was filled to its
    // end.
    EXPECT_EQ(full[47 * 64 + 63], expectedPixel(63, 47));
    const uint8_t* preview = cache.getBGMask(&p, false);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(cache.previewWidth(), 32);
    EXPECT_EQ(cache.previewHeight(), 24);
    // Integer division picks the source pixel: preview row 23, column 31 comes from row 23 * 48 /
    // 24 = 46, column 64 * 31 / 32 = 62.
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 32; ++j)
            ASSERT_EQ(preview[i * 32 + j], full[(i * 48 / 24) * 64 + (64 * j / 32)]) << i << "," << j;
    // Fields other than the keys change here. The same address and an unchanged call count then
    // show that the cache answered, and that the preview above needed no computation of its own.
    p.bgm_iBG = 7;
    p.bgm_iExposure = 30;
    EXPECT_EQ(cache.getBGMask(&p, true), full) << "only the mask keys decide";
    EXPECT_EQ(*engine.calls, before + 1);
    p.bgm_iMaskKey2 = 50;
    EXPECT_NE(cache.getBGMask(&p, true), nullptr);
    EXPECT_EQ(*engine.calls, before + 2);
}

TEST(BackgroundMasks, AFailedComputationIsNeverServedLater)
{
    RecordingEngine engine;
    ASSERT_TRUE(engine.ready());
    Platform platform = create(engine);
    QTemporaryDir dir;
    ASSERT_EQ(platform->LoadImageFromPath(photoFile(dir, 64, 48).toUtf8().constData(), nullptr, 32, nullptr, nullptr,
                                          nullptr, nullptr),
              0);
    BGMaskManager cache(static_cast<LMVPlatformImpl*>(platform.get()), nullptr);
    // A good mask for other keys is cached first, so there is an old result that a failure could
    // wrongly hand out.
    LMVParams first = maskKeys(32, 100);
    ASSERT_NE(cache.getBGMask(&first, true), nullptr);
    LMVParams second = maskKeys(40, 100);
    *engine.failures = 1;
    const int before = *engine.calls;
    EXPECT_EQ(cache.getBGMask(&second, true), nullptr);
    EXPECT_EQ(*engine.calls, before + 1);
    // A failure must not leave its keys recorded as computed, or this request would be answered
    // without a new call.
    EXPECT_NE(cache.getBGMask(&second, true), nullptr) << "the same keys compute again";
    EXPECT_EQ(*engine.calls, before + 2);
}

TEST(BackgroundMasks, APreviewOfAnotherSizeGetsABufferOfItsSize)
{
    RecordingEngine engine;
    ASSERT_TRUE(engine.ready());
    Platform platform = create(engine);
    QTemporaryDir dir;
    ASSERT_EQ(platform->LoadImageFromPath(photoFile(dir, 64, 48).toUtf8().constData(), nullptr, 32, nullptr, nullptr,
                                          nullptr, nullptr),
              0);
    BGMaskManager cache(static_cast<LMVPlatformImpl*>(platform.get()), nullptr);
    LMVParams p = maskKeys(32, 100);
    // Makes the cache allocate a preview for the small image first, 32 x 24 or 768 bytes; the next
    // one needs 150 x 100, or 15000.
    ASSERT_NE(cache.getBGMask(&p, false), nullptr);
    // A larger image with a larger preview: the preview mask grows with it.
    ASSERT_EQ(platform->LoadImageFromPath(photoFile(dir, 300, 200, "big.png").toUtf8().constData(), nullptr, 150,
                                          nullptr, nullptr, nullptr, nullptr),
              0);
    // With a new key the request cannot match the mask made for the first image.
    p.bgm_iMaskKey1 = 33;
    const uint8_t* preview = cache.getBGMask(&p, false);
    const uint8_t* full = cache.getBGMask(&p, true);
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(cache.previewWidth(), 150);
    ASSERT_EQ(cache.previewHeight(), 100);
    // The last preview pixel, index 14999, maps to row 198, column 298 of the full mask. A buffer
    // left at the old size would not reach that far.
    EXPECT_EQ(preview[99 * 150 + 149], full[(99 * 200 / 100) * 300 + (300 * 149 / 150)]);
}

TEST(BackgroundMasks, AKeptCopyOfTheOriginalServesAfterTheFullImageHasGone)
{
    // Both cases run the same steps with a fresh engine and platform; only the enabled flag of the
    // first layer differs.
    for (const bool keep : {true, false}) {
        RecordingEngine engine;
        ASSERT_TRUE(engine.ready());
        Platform platform = create(engine);
        LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
        QTemporaryDir dir;
        LMVParams layers[4];
        std::memset(layers, 0, sizeof layers);
        layers[0].bgm_bEnabled = keep; // a layer that uses a background mask keeps the original
        layers[0].bgm_iMaskKey1 = 32;
        // The stack goes in with the load, because that is when the decision to keep a copy is
        // made.
        LMVParamsStack stack{4, layers, nullptr, nullptr, nullptr, 0};
        ASSERT_EQ(platform->LoadImageFromPath(photoFile(dir, 64, 48).toUtf8().constData(), &stack, 32, nullptr,
                                              nullptr, nullptr, nullptr),
                  0);
        ASSERT_NE(impl->imageStore()->getPrecalcParams(), nullptr);
        // From here on the full-size image is gone, so a full mask can come only from the kept
        // copy.
        EXPECT_EQ(platform->toLowRes(), 0);
        LMVParamsStack single{1, layers, nullptr, nullptr, nullptr, 0};
        const int before = *engine.calls;
        const uint8_t* mask = impl->getBGMask(&single, true);
        if (keep) {
            ASSERT_NE(mask, nullptr);
            // A width of 32 would mean that the mask had been computed from the preview.
            EXPECT_EQ(*engine.width, 64) << "computed from the copy at full size";
            EXPECT_EQ(*engine.calls, before + 1);
        } else {
            EXPECT_EQ(mask, nullptr) << "only a preview and no copy: no mask";
        }
    }
}

TEST(BackgroundMasks, TheCachedMaskServesOnlyABufferOfItsSize)
{
    RecordingEngine engine;
    ASSERT_TRUE(engine.ready());
    Platform platform = create(engine);
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
    QTemporaryDir dir;
    ASSERT_EQ(platform->LoadImageFromPath(photoFile(dir, 64, 48).toUtf8().constData(), nullptr, 32, nullptr, nullptr,
                                          nullptr, nullptr),
              0);
    PrecalcParams* precalc = impl->imageStore()->getPrecalcParams();
    ASSERT_NE(precalc, nullptr);
    LMVParams layer = maskKeys(32, 100);
    layer.bgm_bEnabled = true;
    LMVParamsStack single{1, &layer, nullptr, nullptr, nullptr, 0};
    // Runs a one-layer apply on a plain grey buffer of the given size and returns the mask address
    // the engine received. The address is cleared before the apply, so null means that no mask
    // arrived. Callers only compare the result and never read through it, since a mask made for
    // one apply need not outlive it.
    auto applyOn = [&](int w, int h) {
        ParametersLVStack stack(1);
        stack.FromLMVParamsStack(&single);
        std::vector<uint8_t> px(size_t(w) * h * 3, 90);
        // Three interleaved channels: each starts one byte after the previous, pixels are 3 bytes
        // apart and rows w * 3, which is 96 bytes for a width of 32.
        LumivoImageTransfer view{0, w, h, w * 3, 3, {px.data(), px.data() + 1, px.data() + 2}};
        *engine.applied = nullptr;
        applyCorrectionToBufferStacked(view, nullptr, &stack, precalc, nullptr, -1, "", nullptr, 0, 0, nullptr, nullptr);
        return *engine.applied;
    };
    // A buffer of the preview's size takes the cached preview mask.
    const uint8_t* onPreview = applyOn(32, 24);
    ASSERT_NE(onPreview, nullptr);
    // Comparing addresses rather than contents proves that the cached buffer itself was used, not
    // an equal copy.
    EXPECT_EQ(onPreview, impl->getBGMask(&single, false));
    // A buffer of another size gets a mask computed for it.
    const int before = *engine.calls;
    const uint8_t* onOther = applyOn(40, 30);
    // One more call at width 40 shows that the mask was computed from this buffer, not resized
    // from the cached one.
    EXPECT_EQ(*engine.calls, before + 1);
    EXPECT_EQ(*engine.width, 40);
    EXPECT_NE(onOther, impl->getBGMask(&single, false));
}

} // namespace
