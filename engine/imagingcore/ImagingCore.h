#pragma once
// A small imaging core for 8-bit images of three or four interleaved samples per pixel.
// The engine drives it for resizing, sharpening and orientation; 16-bit images are handled by the
// callers as a high-byte and a low-byte image. All routines are deterministic and single-threaded.

#include <cstdint>
#include <memory>
#include <vector>

namespace lmv::core {

// "RGB" holds three samples per pixel, "RGBa" four; the fourth is processed like the others.
enum class ImagingMode { RGB, RGBa };

struct ImagingImage {
    ImagingMode mode = ImagingMode::RGB;
    int width = 0;
    int height = 0;
    int bands = 3;                  // samples per pixel, 3 or 4
    std::vector<uint8_t> pixels;    // rows packed without padding: width * bands bytes each

    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width * bands; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * bands; }
};

using ImagingPtr = std::unique_ptr<ImagingImage>;

// Returns null for a non-positive size or when the pixels cannot be allocated.
ImagingPtr imagingNew(ImagingMode mode, int width, int height);

// Copies rows of `stride` bytes into the core image (unpack) or out of it (pack). The raw layout
// equals the working mode: bands bytes per pixel, no conversion.
void imagingUnpackRows(ImagingImage& image, const uint8_t* data, int64_t stride);
void imagingPackRows(const ImagingImage& image, uint8_t* data, int64_t stride);

enum class ResampleFilter { Lanczos, Mitchell };

// Separable two-pass convolution over the whole source; the filter support widens by the
// reduction factor when shrinking. Coefficients are normalised and applied in fixed point.
ImagingPtr imagingResample(const ImagingImage& source, int width, int height, ResampleFilter filter);

// Gaussian blur approximated by `passes` box blurs of a fractional radius in each direction.
ImagingPtr imagingGaussianBlur(const ImagingImage& source, float radius, int passes = 3);

// Unsharp mask: a sample v whose difference d to the blurred sample has |d| > threshold becomes
// v + percent * d / 100 (truncated towards zero), limited to 0..255.
ImagingPtr imagingUnsharpMask(const ImagingImage& source, float radius, int percent, int threshold);

// The same unsharp mask in place over `height` rows of `stride` bytes, `bands` samples per pixel:
// byte for byte the result of imagingUnsharpMask on the unpacked image. It streams through the
// rows holding only the rows the blur's reach needs (a few rows per pass), so it neither copies
// nor transposes the image. False when its row buffers cannot be allocated (the image is then
// unchanged).
bool imagingUnsharpMaskInPlace(uint8_t* data, int64_t stride, int width, int height, int bands, float radius,
                               int percent, int threshold);

// Rows above and below a band that the blur of imagingUnsharpMaskInPlace can reach: a band
// sharpened with this many rows of context on each side gets the bytes of the whole image.
int imagingUnsharpMaskReach(float radius);

enum class Transpose { FlipLeftRight, FlipTopBottom, Rotate90, Rotate180, Rotate270, Transpose, Transverse };

// Rotate90 turns counter-clockwise and Rotate270 clockwise, as angles are measured.
ImagingPtr imagingTranspose(const ImagingImage& source, Transpose op);

// The box radius of one of `passes` box blurs whose sum approximates a Gaussian of `radius`.
float gaussianBoxRadius(float radius, int passes);

}  // namespace lmv::core
