/*
 * Blurs 8-bit planes by sliding running sums down the columns, so moving the window one row costs
 * the same at any radius. The two buffer-level blurs copy their input into tightly packed planes,
 * pass these through blurPlane and copy the result back, which is why source and destination may
 * be the same. blurPlane gets its horizontal pass by transposing, so a column blur is the one
 * filter needed. That filter takes columns in groups of eight and the remainder singly, and both
 * paths reuse one ring buffer that they refill before sliding.
 */
#include "LMVRetouch/StackBlur.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace retouch {
namespace {

// Work planes carry slack so that the eight-lane loads and stores of the last pixels stay inside.
constexpr size_t kSlack = 32;

// Eight neighbouring columns share one ring of eight-byte entries; the lane sums fit 32 bits for
// any radius below 2,900 (255 * (r + 1)^2). The divide is the single-precision product the
// vector code computes, so this plain loop gives the vector path's bits.
void blurEightColumns(unsigned char* plane, int width, int height, int r, int c0, uint8_t* ring,
                      float inverse)
{
    // The ring holds the 2r + 1 original values under the window. It is needed because the plane
    // is overwritten in place: by the time a value leaves the window, its row may already hold
    // blurred output.
    const int span = 2 * r + 1;
    uint32_t sum[8], sumIn[8], sumOut[8];
    uint8_t last[8];
    const uint8_t* first = plane + c0;
    std::memcpy(last, plane + static_cast<size_t>(height - 1) * width + c0, 8);
    for (int k = 0; k < 8; ++k) {
        sum[k] = sumIn[k] = sumOut[k] = 0;
    }
    // The window starts centred on row 0, with row 0 repeated above it. For r = 2 the weights are
    // 1, 2, 3, 2, 1, adding up to 9 = (r + 1)^2. The centre row belongs to sumOut, and the rows
    // below it to sumIn.
    for (int j = -r; j <= r; ++j) {
        const uint8_t* p = j <= 0 ? first : (j >= height ? last : plane + static_cast<size_t>(j) * width + c0);
        uint8_t* slot = ring + static_cast<size_t>(j + r) * 8;
        const uint32_t weight = static_cast<uint32_t>(r + 1 - std::abs(j));
        for (int k = 0; k < 8; ++k) {
            slot[k] = p[k];
            sum[k] += p[k] * weight;
            if (j <= 0)
                sumOut[k] += p[k];
            else
                sumIn[k] += p[k];
        }
    }
    int sp = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = plane + static_cast<size_t>(y) * width + c0;
        for (int k = 0; k < 8; ++k) {
            const int v = static_cast<int>(static_cast<float>(sum[k]) * inverse);
            out[k] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
        }
        // The entering row lies at least two rows below the one just written, so it is still
        // unblurred.
        const int next = y + r + 1;
        const uint8_t* n = next >= height ? last : plane + static_cast<size_t>(next) * width + c0;
        uint8_t* slot = ring + static_cast<size_t>(sp) * 8;
        for (int k = 0; k < 8; ++k) {
            // The order of these updates matters: sum loses the old sumOut before the oldest value
            // leaves it, and gains sumIn after the new value has joined. For r = 1 and a column
            // 10, 20, 40, sum starts at 50 (output 12); 50 - 20 + 60 = 90, which is 10 + 2 * 20 +
            // 40 and gives 22.
            sum[k] -= sumOut[k];
            sumOut[k] -= slot[k];
            slot[k] = n[k];
            sumIn[k] += n[k];
            sum[k] += sumIn[k];
        }
        sp = sp + 1 == span ? 0 : sp + 1;
        // Once sp has advanced to the oldest entry, the new centre sits r entries further round
        // the ring. Its value moves from the incoming half to the outgoing half, ready for the
        // next step.
        int centre = sp + r;
        if (centre >= span)
            centre -= span;
        const uint8_t* m = ring + static_cast<size_t>(centre) * 8;
        for (int k = 0; k < 8; ++k) {
            sumOut[k] += m[k];
            sumIn[k] -= m[k];
        }
    }
}

// Same sliding scheme as blurEightColumns for a single column, with one byte per ring entry, so
// the ring allocated for eight columns is more than large enough.
void blurOneColumn(unsigned char* plane, int width, int height, int r, int c, uint8_t* ring, uint64_t divisor)
{
    const int span = 2 * r + 1;
    const uint8_t firstValue = plane[c];
    const uint8_t lastValue = plane[static_cast<size_t>(height - 1) * width + c];
    auto at = [&](int y) -> uint8_t {
        if (y <= 0)
            return firstValue;
        if (y >= height - 1)
            return lastValue;
        return plane[static_cast<size_t>(y) * width + c];
    };
    uint64_t sum = 0, sumIn = 0, sumOut = 0;
    for (int j = -r; j <= r; ++j) {
        const uint8_t p = at(j);
        ring[j + r] = p;
        sum += static_cast<uint64_t>(p) * static_cast<uint64_t>(r + 1 - std::abs(j));
        if (j <= 0)
            sumOut += p;
        else
            sumIn += p;
    }
    int sp = 0;
    for (int y = 0; y < height; ++y) {
        // The weights add up to the divisor, so the truncated quotient cannot exceed 255.
        plane[static_cast<size_t>(y) * width + c] = static_cast<uint8_t>(sum / divisor);
        sum -= sumOut;
        sumOut -= ring[sp];
        const uint8_t n = at(y + r + 1);
        ring[sp] = n;
        sumIn += n;
        sum += sumIn;
        sp = sp + 1 == span ? 0 : sp + 1;
        int centre = sp + r;
        if (centre >= span)
            centre -= span;
        sumOut += ring[centre];
        sumIn -= ring[centre];
    }
}

// dst (width rows of height bytes) = transpose of src (height rows of width bytes), in 32 x 32 tiles.
void transpose(const uint8_t* src, uint8_t* dst, int width, int height)
{
    // Source rows are read in sequence, but consecutive writes land height bytes apart. Working in
    // tiles keeps those writes within a small set of cache lines. For width 5 and height 4, the
    // pixel at x = 3, y = 2 moves from index 13 to 14. The min calls cut the tiles at the right
    // and bottom edges.
    constexpr int kTile = 32;
    for (int y0 = 0; y0 < height; y0 += kTile) {
        const int y1 = std::min(height, y0 + kTile);
        for (int x0 = 0; x0 < width; x0 += kTile) {
            const int x1 = std::min(width, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
                const uint8_t* s = src + static_cast<size_t>(y) * width;
                for (int x = x0; x < x1; ++x)
                    dst[static_cast<size_t>(x) * height + y] = s[x];
            }
        }
    }
}

// Both buffers must hold at least width * height bytes. The result ends up in plane, and work is
// left with intermediate data. Width and height swap roles while the data is transposed.
void blurPlane(std::vector<uint8_t>& plane, std::vector<uint8_t>& work, int width, int height, int r)
{
    transpose(plane.data(), work.data(), width, height);
    stack_blur_columns(work.data(), height, width, r);  // along the rows of the plane
    transpose(work.data(), plane.data(), height, width);
    stack_blur_columns(plane.data(), width, height, r);
}

}  // namespace

void stack_blur_columns(unsigned char* plane, int width, int height, int r)
{
    if (!plane || width <= 0 || height <= 0 || r < 1)
        return;
    const size_t span = static_cast<size_t>(2 * r + 1);
    std::vector<uint8_t> ring(span * 8);
    const uint64_t divisor = static_cast<uint64_t>(r + 1) * static_cast<uint64_t>(r + 1);
    const float inverse = 1.0f / static_cast<float>(divisor);
    int c = 0;
    // A width of 19 gives two groups of eight, covering columns 0 to 15, and three single columns.
    for (; c + 8 <= width; c += 8)
        blurEightColumns(plane, width, height, r, c, ring.data(), inverse);
    for (; c < width; ++c)
        blurOneColumn(plane, width, height, r, c, ring.data(), divisor);
}

void stack_blur8_vec(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int r)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    // Without a radius this is a plain copy of the visible part of the rows; memmove allows the
    // two buffers to overlap.
    if (r < 1) {
        if (src != dst) {
            for (int y = 0; y < height; ++y)
                std::memmove(dst + static_cast<size_t>(y) * stride, src + static_cast<size_t>(y) * stride, width);
        }
        return;
    }
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<uint8_t> first(n + kSlack, 0), second(n + kSlack, 0);
    if (stride == width) {
        std::memcpy(first.data(), src, n);
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(first.data() + static_cast<size_t>(y) * width, src + static_cast<size_t>(y) * stride, width);
    }
    blurPlane(first, second, width, height, r);
    if (stride == width) {
        std::memcpy(dst, first.data(), n);
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * stride, first.data() + static_cast<size_t>(y) * width, width);
    }
}

void stack_blur_vec(const unsigned char* src, unsigned char* dst, int width, int height, int r)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    if (r < 1) {
        if (src != dst)
            std::memmove(dst, src, n * 3);
        return;
    }
    std::vector<uint8_t> planes[3], work(n + kSlack, 0);
    for (auto& p : planes)
        p.assign(n + kSlack, 0);
    // The whole source is split into planes before any output is written, so blurring in place is
    // possible. The three planes are then blurred in turn with one shared work buffer.
    for (size_t i = 0; i < n; ++i) {
        planes[0][i] = src[3 * i];
        planes[1][i] = src[3 * i + 1];
        planes[2][i] = src[3 * i + 2];
    }
    for (auto& p : planes)
        blurPlane(p, work, width, height, r);
    for (size_t i = 0; i < n; ++i) {
        dst[3 * i] = planes[0][i];
        dst[3 * i + 1] = planes[1][i];
        dst[3 * i + 2] = planes[2][i];
    }
}

}  // namespace retouch
