// The largest single allocation made while a damaged file is read: a few bytes must not make a
// reader reserve gigabytes. malloc is wrapped in this test program (glibc's own allocator stays
// behind it), so the libraries' allocations are seen too. Sanitizer builds bring their own
// malloc; there the test has nothing to watch and is skipped.
#include "imageio/ImageIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define LMV_WATCH_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define LMV_WATCH_MALLOC 0
#endif
#endif
#ifndef LMV_WATCH_MALLOC
#define LMV_WATCH_MALLOC 1
#endif

namespace {
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
} // namespace

#if LMV_WATCH_MALLOC
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size)
{
    if (g_watching.load(std::memory_order_relaxed)) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    return __libc_malloc(size);
}
#endif

using namespace imageio;

namespace {

std::string brokenFile(const std::string& name)
{
    return std::string(LUMIVO_SOURCE_DIR) + "/corelibrary/imageio/tests/broken/" + name;
}

// The largest single malloc request made by `read`.
template <typename F>
size_t largestAllocation(F read)
{
    g_largest = 0;
    g_watching = true;
    read();
    g_watching = false;
    return g_largest;
}

TEST(DamagedFiles, DeclaredSizesReserveNoMoreThanTheLimits)
{
    if (!LMV_WATCH_MALLOC)
        GTEST_SKIP() << "malloc belongs to the sanitizer in this build";
    // The program really does see allocations of the size asked.
    ASSERT_GE(largestAllocation([] { std::string s(5u << 20, 'x'); }), size_t(5u << 20));

    constexpr size_t kBound = size_t(128) << 20;
    for (const char* name : {"png-text-chunk-declares-2gb.png", "tiff-4x4-in-65536-square-tiles.tif"}) {
        std::unique_ptr<ImageSource> source = ImageSource::createWithFile(brokenFile(name));
        ASSERT_TRUE(source) << name;
        EXPECT_LT(largestAllocation([&] { (void)source->properties(); }), kBound) << name << " properties";
        ImageRef image;
        EXPECT_LT(largestAllocation([&] { image = source->createImage(); }), kBound) << name << " decoding";
        EXPECT_FALSE(image) << name;
        EXPECT_FALSE(source->lastError().empty()) << name;
    }
}

} // namespace
