// The worker's memory policy: a freed image buffer serves the next image without being faulted in
// again, and free memory that a block in use keeps from the kernel is given back past the bound.
#include "platform/ImageMemoryPolicy.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr size_t kImageBytes = size_t(64) << 20; // above glibc's largest mmap threshold

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(4096);
}

// Touches every page of a fresh buffer and answers the minor faults that took.
long faultsOfFilling(uint8_t* p, size_t n, uint8_t value)
{
    const long before = minorFaults();
    std::memset(p, value, n);
    return minorFaults() - before;
}

TEST(ImageMemoryPolicy, FreedImageBufferServesTheNextImageWithoutFaults)
{
    imagememory::keepImageMemoryBetweenImages();
    auto* first = static_cast<uint8_t*>(std::malloc(kImageBytes));
    ASSERT_NE(first, nullptr);
    const long firstFaults = faultsOfFilling(first, kImageBytes, 1);
    std::free(first);
    imagememory::imageDone(); // well below the bound: kept
    auto* second = static_cast<uint8_t*>(std::malloc(kImageBytes));
    ASSERT_NE(second, nullptr);
    const long secondFaults = faultsOfFilling(second, kImageBytes, 2);
    std::free(second);
    // At least one fault per 2 MiB, where the kernel gives huge pages to any anonymous memory.
    EXPECT_GT(firstFaults, long(kImageBytes >> 22)) << "a fresh buffer is faulted in";
    EXPECT_LT(secondFaults, firstFaults / 10) << "the next image's buffer is the freed one, already resident";
}

TEST(ImageMemoryPolicy, FreeMemoryHeldBelowABlockInUseIsGivenBackPastTheBound)
{
    imagememory::keepImageMemoryBetweenImages();
    auto* image = static_cast<uint8_t*>(std::malloc(kImageBytes));
    ASSERT_NE(image, nullptr);
    std::memset(image, 3, kImageBytes);
    void* pin = std::malloc(4096); // above the image in the heap: the heap's top cannot shrink past it
    ASSERT_NE(pin, nullptr);
    std::free(image);
    const size_t kept = residentBytes();
    imagememory::imageDone(); // under the default bound nothing is given back
    EXPECT_GT(residentBytes() + kImageBytes / 2, kept);
    imagememory::imageDone(kImageBytes / 2);
    EXPECT_LT(residentBytes() + kImageBytes / 2, kept) << "the freed image went back to the kernel";
    std::free(pin);
}

} // namespace
