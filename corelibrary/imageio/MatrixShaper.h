#pragma once
// Private to the image I/O layer: 8-bit RGB conversions between two matrix-shaper spaces done as
// the profiles describe them (three tone curves, a 3 x 3 matrix, three inverse curves) instead of
// through lcms2's sampled grid, with the grid kept for the colours where the two part.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace imageio::detail {

// The forms of the row conversion; every form gives the same bytes.
enum class ShaperForm { Plain, Avx2, Avx512 };
// The widest form this processor runs.
ShaperForm widestShaperForm();

// What this processor has of the vector units the conversions use (AVX-512 as the wide colour
// table also needs it: F, BW, VL and VBMI).
bool cpuHasAvx2();
bool cpuHasAvx512();

// One conversion between two RGB matrix-shaper profiles, 8 bits in and out.
//
// Each input sample goes through its curve into linear light (a float), the three through the
// one matrix that takes the source's linear RGB to the destination's (both profiles' colorants,
// XYZ D50, the second inverted), and each result, clipped to [2^-16, 1), through the destination's
// inverse curve as a quadratic on each half octave (32 segments, picked by the float's exponent and
// first mantissa bit; within a hundredth of a level near black and a sixteenth at the top for the
// curves in use), in levels, rounded to the nearest (ties to even).
// Products and sums are single-precision and in one fixed order in every form, the matrix's second
// and third products and both steps of the quadratic fused (one rounding each: std::fmaf in the
// plain form, the processor's fused multiply-add in the vector forms), so the plain and the vector
// forms agree bit for bit. The AVX-512 form reads both curves out of registers (64 pixels at a
// time), so that no lookup is a gather; the AVX2 form the inverse curves.
//
// The 16-bit conversion this stands in for interpolates a 33-point grid: where the tone curves
// bend hard within one cell of it (near black) or the grid clips colours out of the destination's
// gamut, the grid's result and the curves' own part by several levels. Each cell of 8 x 8 x 8
// input colours is checked whole against the grid when the conversion is built; a cell where any
// colour differs by more than one level is marked, and its colours are left to the grid.
//
// Where every output channel hangs on at most two input samples (a pair of spaces that share
// primaries, as sRGB and Adobe RGB share red and blue), the grid's results for that channel near
// black are a function of those two samples alone: its levels for its own sample below 8 and the
// other below 48 (384 of them) are kept as the channel's "foot" and taken in place of the curves
// there, so that only the cells where some colour still parts with the feet in place are marked
// (see holdTo()).
class MatrixShaper {
public:
    MatrixShaper() = default;
    MatrixShaper(const MatrixShaper&) = delete;
    MatrixShaper& operator=(const MatrixShaper&) = delete;

    // A row of `n` colours (three samples each) through the grid's own conversion into 8-bit RGB
    // (three samples each).
    using Reference = std::function<void(const uint8_t* rgb, uint8_t* out, int n)>;

    // The conversion between two profiles (cmsHPROFILE), or null where either is not an RGB
    // matrix-shaper profile lcms2 would run as one (LUT-based tags present, a device link, ...).
    // Called with the lcms2 lock held; the cells are not yet checked (see holdTo()).
    static std::shared_ptr<MatrixShaper> fromProfiles(void* from, void* to);

    // Marks every cell in which some colour differs from `reference` by more than one level in
    // any channel; answers the number of cells marked (of 32768). Where the curves part and the
    // channels' feet (taken from `reference`) leave fewer cells marked, the feet are kept.
    int holdTo(const Reference& reference);

    // Converts `width` pixels of `spp` samples (3, or 4 with the fourth ignored unless
    // `checkAlpha`) into `outSpp` samples (3, or 4 with alpha 255). The colours of marked cells
    // are not written: each is added to `missColours` (R | G << 8 | B << 16) with its index in
    // `missAt`, and `misses` counts them; both buffers must hold width + 16 entries. With
    // `checkAlpha` it answers false at the first group whose fourth samples are not all 255 (the
    // row then partly written). Each pixel is read before it is written: `d` may be `s` when both
    // have the same samples a pixel.
    bool row(const uint8_t* s, int spp, uint8_t* d, int outSpp, int width, uint32_t* missColours, int* missAt,
             int& misses, bool checkAlpha, ShaperForm form) const;

    // The number of cells marked by holdTo().
    int markedCells() const { return m_marked; }
    // Whether the colour R, G, B falls in a marked cell.
    bool marked(int r, int g, int b) const
    {
        const uint32_t cell = uint32_t(r >> 3) | uint32_t(g >> 3) << 5 | uint32_t(b >> 3) << 10;
        return (m_cells[cell >> 5] >> (cell & 31)) & 1u;
    }

    // Cells of 8 x 8 x 8 colours, one bit each (red the fastest axis).
    static constexpr int kCells = 32 * 32 * 32;
    // Segments of an inverse curve: two an octave over the 16 octaves below 1.
    static constexpr int kSegments = 32;

    // Each input curve at the 256 sample values, in linear light; and the same floats' bytes as
    // four tables of 256 (lowest byte first), which the widest form looks up in registers.
    float linear[3][256];
    alignas(64) uint8_t linearBytes[3][4][256];
    // Destination linear RGB from source linear RGB, row by row.
    float matrix[9];
    // Each inverse curve on each segment, in levels: c0 + v (c1 + v c2) for the (clipped) linear
    // value v; [channel][coefficient][segment].
    alignas(64) float encode[3][3][kSegments];
    // The same in the order of the clipped value's bits >> 22 modulo 32 (the segment plus 30), which
    // the AVX-512 form's permutes read without a subtraction.
    alignas(64) float encodeSlots[3][3][kSegments];

    // The tables the conversion reads: one where the curves are the same.
    const float* linearTable(int c) const { return m_linear[c]; }
    const uint8_t* linearByteTable(int c, int byte) const { return m_linearBytes[c] + 256 * byte; }
    const float* encodeTable(int c, int coefficient) const { return m_encode[c] + kSegments * coefficient; }

private:
    const float* m_linear[3] = {linear[0], linear[1], linear[2]};
    const uint8_t* m_linearBytes[3] = {linearBytes[0][0], linearBytes[1][0], linearBytes[2][0]};
    const float* m_encode[3] = {encode[0][0], encode[1][0], encode[2][0]};
    // The marked cells, one bit each.
    std::vector<uint32_t> m_cells = std::vector<uint32_t>(kCells / 32, 0u);

public:
    // Blocks of 2 x 2 x 2 cells (16 x 16 x 16 colours) that hold a marked cell, one bit each: byte
    // R / 16 + 16 (G / 16) + 256 (B / 128), bit B / 16 % 8. The widest form looks the block of a
    // colour off the faces (below) up in registers and reads its cell's own bit only where the
    // block has one.
    static constexpr int kBlockBytes = 512;
    alignas(64) uint8_t markedBlocks[kBlockBytes] = {};
    static int blockByte(int r, int g, int b) { return (r >> 4) | (g >> 4) << 4 | (b >> 7) << 8; }
    static int blockBit(int b) { return (b >> 4) & 7; }

    // The cells with a sample below 8 (the three faces of the cube at 0, where a curve's steep foot
    // marks most cells), one bit each: face c (its channel below 8) holds the cell of the other two
    // channels' samples u, v (in channel order) at byte u / 64 + 4 (v / 8), bit u / 8 % 8. The
    // widest form reads them out of registers, with no gather; a colour off the faces goes to the
    // blocks and its cell's own bit only where some cell off the faces is marked (`markedInside`).
    static constexpr int kFaceBytes = 128;
    alignas(64) uint8_t markedFaces[3][kFaceBytes] = {};
    static int faceByte(int u, int v) { return (u >> 6) | (v >> 3) << 2; }
    static int faceBit(int u) { return (u >> 3) & 7; }
    bool markedInside = false;

    // The feet, where kept (hasFeet): output channel c takes feet[c][8 v + u] where its own
    // sample u (sample c) is below 8 and the other it hangs on (v, sample footOther[c]) below
    // kFootOthers; footOther[c] is c itself where the channel hangs on its own sample alone. Each
    // channel's row runs on past its last foot, so that a four-byte read there (a gather's) stays
    // inside it.
    static constexpr int kFootOthers = 48, kFoot = 8 * kFootOthers, kFootRow = kFoot + 64;
    bool hasFeet = false;
    int footOther[3] = {};
    alignas(64) uint8_t feet[3][kFootRow] = {};

private:
    // Marks the cells where the row parts from `reference`, as it now stands (with or without
    // feet); answers how many.
    int markCells(const Reference& reference);
    // Chooses each channel's samples and takes its feet from `reference`; false where some channel
    // hangs on all three samples.
    bool takeFeet(const Reference& reference);

    int m_marked = 0;
};

} // namespace imageio::detail
