#pragma once
// Fast whole-bitmap helpers of the platform layer that need no colour conversion: an area-averaged
// reduction and a repacking into RGBA 8-bit.

#include "imageio/ImageIO.h"
#include "imageio/ImageSource.h"

#include <memory>

namespace bitmapscaling {

// Pixels in memory seen as a bitmap without copying them.
struct PixelsView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
    int bitsPerSample = 8;   // 8 or 16
    int samplesPerPixel = 4;
    bool hasAlpha = true;
};
PixelsView viewOf(const imageio::Bitmap& bitmap);
PixelsView viewOf(const imageio::Image& image);

// An area-averaged copy whose longer side is at most maxDim (a copy of the pixels when they fit),
// in the source's own layout. Each output sample is the rounded mean of its source rectangle.
imageio::Bitmap downscaleArea(const PixelsView& src, int maxDim);
imageio::Bitmap downscaleArea(const imageio::Bitmap& src, int maxDim);
// The same pixels as RGBA with 8 bits per sample (alpha 255 where the source has none).
imageio::Bitmap toRGBA8(const imageio::Bitmap& src);
// toRGBA8(downscaleArea(src, maxDim)) with the same bytes; byte samples are written as RGBA by the
// reduction itself, without the reduced copy in the source's layout.
imageio::Bitmap downscaleAreaRGBA8(const PixelsView& src, int maxDim);
// downscaleAreaRGBA8(src, maxDim) and, from the same pass over the source, `smaller` =
// downscaleArea(src, smallerMaxDim) with the same bytes, where every column and row boundary of the
// smaller reduction is one of the larger's (areaGridsNest) and the source has 8-bit samples, three
// or four a pixel: each smaller rectangle is then a whole set of larger ones, whose exact sums add
// up. Elsewhere `smaller` is left empty (no pixels, width 0) and only the larger one is made.
imageio::Bitmap downscaleAreaRGBA8(const PixelsView& src, int maxDim, int smallerMaxDim, imageio::Bitmap& smaller);
// downscaleAreaRGBA8(src, maxDim, smallerMaxDim, smaller) of a source whose rows are still being
// written (decoded), made output row by output row as soon as all of an output row's source rows
// are there, while they are still in the caches: the same bytes, with no second pass over the
// source. Byte sources of three or four samples a pixel only (supports()).
class RowByRowReduction {
public:
    static bool supports(const PixelsView& layout);
    // The reductions of a source of that layout (its pixels are not read); smallerMaxDim 0 for
    // none. The working rows are allocated here, the outputs with the first rows.
    RowByRowReduction(const PixelsView& layout, int maxDim, int smallerMaxDim = 0);
    ~RowByRowReduction();
    RowByRowReduction(const RowByRowReduction&) = delete;
    RowByRowReduction& operator=(const RowByRowReduction&) = delete;
    // The source's rows [0, rowsDone) are final, laid out from `pixels` as the layout says: every
    // output row whose source rows are all among them is made. rowsDone never goes back.
    void rowsReady(const uint8_t* pixels, int rowsDone);
    // Whether every output row has been made.
    bool complete() const;
    // The reduction, and in `smaller` the smaller one where it was made in the same pass (else
    // empty, as downscaleAreaRGBA8 leaves it); once, after complete().
    imageio::Bitmap take(imageio::Bitmap& smaller);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A RowByRowReduction of a decoded image, fed by its decoder (imageio::createImageIn): started
// where the image is 8-bit RGB of three samples without alpha whose rows are handed over in the
// space wanted (or in none), else left idle.
class DecodingReduction final : public imageio::DecodedRows {
public:
    // `space` null: rows in any space are taken.
    DecodingReduction(int maxDim, int smallerMaxDim, imageio::ColorSpaceRef space);
    ~DecodingReduction() override;
    void begin(const imageio::Image& image, const imageio::ColorSpaceRef& space) override;
    void rows(const imageio::Image& image, int first, int count) override;
    // Whether the reduction of every row of the decoded image is made (false where it never
    // started, or rows came out of order).
    bool complete() const;
    // See RowByRowReduction::take; after complete().
    imageio::Bitmap take(imageio::Bitmap& smaller);

private:
    int m_maxDim, m_smallerMaxDim;
    imageio::ColorSpaceRef m_space;
    std::unique_ptr<RowByRowReduction> m_reduction;
    int m_rowsDone = 0;
    bool m_broken = false;
};

// Whether the area reductions of a width x height source to maxDim and smallerMaxDim nest so.
bool areaGridsNest(int width, int height, int maxDim, int smallerMaxDim);
// Whether `reduced` has the size and layout of downscaleArea(src, maxDim).
bool isAreaReductionShape(const imageio::Bitmap& reduced, const imageio::Bitmap& src, int maxDim);

// Whether the AVX2 forms of the reduction and the repacking can run here, and a switch that turns
// them off (false) or back on where available (true), for tests and benchmarks: both forms give
// the same bytes.
bool vectorPathAvailable();
void setVectorPathEnabled(bool enabled);
// The AVX-512 forms (byte and word lanes, byte permutes), tried before the AVX2 ones with the
// same bytes: whether they can run here, and a switch that turns them off (false), so that the
// AVX2 forms run, or back on where available (true). They run only while the vector path is on.
bool wideVectorPathAvailable();
void setWideVectorPathEnabled(bool enabled);

// The rounded mean of n byte samples in 16-bit lanes: with a = sum + n / 2 (at most 255 n + n / 2),
// floor(a / n) = (((a * multiplier) >> 16) + (carry ? a : 0)) >> shift, the multiplier being
// ceil(2^(16 + shift) / n) less 2^16 when carry is set. make() fails where this is not exact for
// every sum or a step leaves 16 bits; the lanes of one output row share the shift.
struct ByteMeanDivisor {
    uint16_t multiplier = 0;
    uint16_t half = 0;
    bool carry = false;
    int shift = 0;
    static bool make(uint32_t n, int shift, ByteMeanDivisor& d);
    // The smallest shift whose multiplier for n still needs the carry (n at least 1).
    static int shiftFor(uint32_t n);
    uint32_t divide(uint32_t a) const
    {
        return (((a * multiplier) >> 16) + (carry ? a : 0u)) >> shift;
    }
};

} // namespace bitmapscaling
