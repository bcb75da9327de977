#pragma once
// 3D lookup tables: a LUT context holding a 16 x 16 x 16 RGB float table, the readers of the text
// formats (dat, 3dl, cube, m3d), the interpolation kernels and their application to 8- and 16-bit
// interleaved images with a strength, composition of two tables and tone/saturation changes.
//
// Every table held by a context has 16 points per axis; files of other sizes are resampled.
// Table values are normalised colour components, stored as read (not clamped); the kernels clamp
// a looked-up point into the table before they index it, so out-of-range values in a hostile file
// can never reach outside the table.

#include <cstdint>

struct Lut3dState;

// Interpolation kernel: runs over rows [bandBegin, bandEnd) of an image.
using Lut3dKernel = void (*)(Lut3dState* state, uint8_t* pixels, int stride, int width, int bandBegin,
    int bandEnd, int strength);

struct Lut3dRGB {
    float r;
    float g;
    float b;
};

constexpr int kLut3dPathSize = 1000;
constexpr int kLut3dPoints = 16;

struct Lut3dState {
    char* path;             // owned, kLut3dPathSize bytes, NUL-terminated; empty in a fresh context
    uint8_t rgba_map[4];    // sample index of red, green, blue and alpha inside a pixel
    int32_t step;           // samples per pixel: 3, or 4 with alpha
    Lut3dKernel kernel;     // chosen by the last apply_lut_lmv; none in a fresh context
    int32_t size;           // points per axis; 0 = empty
    Lut3dRGB table[kLut3dPoints][kLut3dPoints][kLut3dPoints]; // [red][green][blue]
    // Points per axis of the last table read from a file, before it was resampled to 16; 0 when
    // none was read. The ".cube 16" export takes only files that are 16-point tables themselves.
    int32_t filePoints;
};

// The handle of a LUT context: owns one state.
struct AVFilterContext {
    Lut3dState* priv;
};

// Result of a file that cannot be opened or whose contents are invalid.
constexpr int32_t kLut3dInvalidData = static_cast<int32_t>(0xBEBBB1B7u);
// Result of an unrecognised format word or an invalid table size.
constexpr int32_t kLut3dInvalidArgument = 22;

// Largest table a file may declare (points per axis). Larger declarations are refused as invalid
// data before anything is allocated.
constexpr int kLut3dMaxFilePoints = 256;

// A new context: a copy of `source`'s table, size, map, step and kernel (with a fresh, empty path),
// or an empty one when `source` is null.
AVFilterContext* createLutContext(AVFilterContext* source = nullptr);
void deleteLutContext(AVFilterContext* ctx);

// Copies `path` into the context's path buffer (truncated to fit). Convenience for callers.
void setLutContextPath(AVFilterContext* ctx, const char* path);

// Reads the file named by the context's path. `format` is the extension without the dot, compared
// without regard to ASCII case. 0 on success, 22 or kLut3dInvalidData on failure.
int32_t lut3d_init(AVFilterContext* ctx, const char* format);

// Applies the table in place. interpolation: 0 nearest, 1 trilinear, 2 tetrahedral; strength in
// percent, limited to 200. Always 0.
int32_t apply_lut_lmv(AVFilterContext* ctx, uint8_t* pixels, int stride, int width, int height,
    bool sixteenBit, bool blueFirst, bool alpha, int interpolation, int strength);

// Composes `source` after `dest` into `dest`. 1 when done or nothing to do, 0 when refused.
int combineWithLutContext(AVFilterContext* dest, AVFilterContext* source, int strength);

// Changes every entry by an optional 256-entry tone curve, then by a saturation change in percent.
void modifyLutContext(AVFilterContext* ctx, const uint8_t* curve, int saturation);

// Interpolation of the table at a point in table coordinates (each component 0 .. size-1).
Lut3dRGB interpolateTetrahedral(const Lut3dState* state, const Lut3dRGB& point);
Lut3dRGB interpolateTrilinear(const Lut3dState* state, const Lut3dRGB& point);

// Resamples an n x n x n table ([red][green][blue], red slowest) into the state's 16-point table.
void resampleLutTo16(Lut3dState* state, const Lut3dRGB* table, int n);

// Helpers of the reader, exported for outside callers.
int av_isspace(int c);
int av_strcasecmp(const char* a, const char* b);
void ff_fill_rgba_map_lmv(uint8_t* map, bool blueFirst);
void av_log(void* context, int level, const char* format, ...);
