// Red pupils: found as red-dominant, round, isolated blobs inside an eye (whites of the eye on both
// sides of them, a partner pupil beside them); corrected by taking the red channel down to the other
// two and darkening the blob with a soft edge.
//
// Detection keeps no per-pixel buffers: one pass turns each row into runs of red pixels and joins
// the runs of neighbouring rows into blobs, and only the few blobs whose shape can be a pupil are
// looked at again, in the pixels around them.
#include "RedEye.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kBadRecord = 0x80000001u;
constexpr uint32_t kNoMemory = 0x80000002u;

// Where the colour samples of one pixel lie, in units of the sample size.
struct Layout {
    int bytesPerSample = 1;
    int samplesPerPixel = 3;
    int red = 0, green = 1, blue = 2;
};

bool layoutOf(int32_t format, Layout& l)
{
    switch (format) {
    case RE_FMT_RGB24: l = {1, 3, 0, 1, 2}; return true;
    case RE_FMT_BGR24: l = {1, 3, 2, 1, 0}; return true;
    case RE_FMT_RGBA32: l = {1, 4, 0, 1, 2}; return true;
    case RE_FMT_BGRA32: l = {1, 4, 2, 1, 0}; return true;
    case RE_FMT_RGB48: l = {2, 3, 0, 1, 2}; return true;
    case RE_FMT_BGR48: l = {2, 3, 2, 1, 0}; return true;
    case RE_FMT_RGBA64: l = {2, 4, 0, 1, 2}; return true;
    default: return false;
    }
}

bool usable(const RE_IMAGE* image, Layout& l)
{
    if (!image || image->size != int32_t(sizeof(RE_IMAGE)) || !image->pixels || image->width <= 0 ||
        image->height <= 0 || !layoutOf(image->format, l))
        return false;
    return int64_t(image->stride) >= int64_t(image->width) * l.samplesPerPixel * l.bytesPerSample;
}

// Samples scaled to 0..255 whatever the depth.
struct Rgb {
    int r, g, b;
};

// Sample `index` of the pixel at p as stored (8 or 16 bits).
inline int storedSample(const uint8_t* p, int index, int bytes)
{
    if (bytes == 1)
        return p[index];
    uint16_t v;
    std::memcpy(&v, p + index * 2, 2);
    return v;
}

inline void storeSample(uint8_t* p, int index, int bytes, int value)
{
    if (bytes == 1) {
        p[index] = uint8_t(value);
    } else {
        const uint16_t v = uint16_t(value);
        std::memcpy(p + index * 2, &v, 2);
    }
}

template <int Bytes>
inline int sampleAt(const uint8_t* p, int index)
{
    return storedSample(p, index, Bytes) >> (Bytes == 2 ? 8 : 0);
}

inline Rgb pixelAt(const RE_IMAGE* im, const Layout& l, int x, int y)
{
    const uint8_t* p = im->pixels + size_t(y) * size_t(im->stride) + size_t(x) * l.samplesPerPixel * l.bytesPerSample;
    if (l.bytesPerSample == 1)
        return {sampleAt<1>(p, l.red), sampleAt<1>(p, l.green), sampleAt<1>(p, l.blue)};
    return {sampleAt<2>(p, l.red), sampleAt<2>(p, l.green), sampleAt<2>(p, l.blue)};
}

// A pupil lit by a flash: bright red clearly above both other channels.
inline bool isRed(int r, int g, int b)
{
    return r >= 90 && r - std::max(g, b) >= 45 && r * 10 >= (g + b) * 9;
}

// The white of an eye: bright and nearly without colour.
inline bool isEyeWhite(const Rgb& c)
{
    const int lo = std::min(c.r, std::min(c.g, c.b)), hi = std::max(c.r, std::max(c.g, c.b));
    return lo >= 150 && hi - lo <= 50;
}

void listInit(tagRE_LIST* list)
{
    list->next = list;
    list->prev = list;
}

void listAppend(tagRE_LIST* list, RE_REGION* region)
{
    if (!list->next || !list->prev)
        listInit(list);
    region->link.prev = list->prev;
    region->link.next = list;
    list->prev->next = &region->link;
    list->prev = &region->link;
}

// A horizontal run of red pixels and the blob it belongs to.
struct Run {
    int x0, x1;
    int blob;
};

// A blob while the rows are joined: blobs found apart that meet further down are merged into the
// earlier one (`parent`, union-find), which keeps the box and area of both. `seq` counts blobs in
// the order their first pixel comes in the raster; a blob's records are chained by `next` so that
// they can all be used again once the blob has ended.
struct Blob {
    int minX, minY, maxX, maxY;
    int area;
    int parent;
    int seq;
    int next, last; // chain of the blob's records (`last` kept at the root)
    int lastRow;    // the last row with a run of the blob (kept at the root)
};

int rootOf(std::vector<Blob>& blobs, int i)
{
    while (blobs[size_t(i)].parent != i) {
        blobs[size_t(i)].parent = blobs[size_t(blobs[size_t(i)].parent)].parent;
        i = blobs[size_t(i)].parent;
    }
    return i;
}

// Joins two blobs (both roots) into the earlier one.
int merge(std::vector<Blob>& blobs, int a, int b)
{
    if (a == b)
        return a;
    if (blobs[size_t(b)].seq < blobs[size_t(a)].seq)
        std::swap(a, b);
    Blob& to = blobs[size_t(a)];
    Blob& from = blobs[size_t(b)];
    to.minX = std::min(to.minX, from.minX);
    to.minY = std::min(to.minY, from.minY);
    to.maxX = std::max(to.maxX, from.maxX);
    to.maxY = std::max(to.maxY, from.maxY);
    to.area += from.area;
    to.lastRow = std::max(to.lastRow, from.lastRow);
    from.parent = a;
    blobs[size_t(to.last)].next = b;
    to.last = from.last;
    return a;
}

// Red pixels of a row as flags (0xff red, 0 not), tested side by side without branches: most of
// a picture holds no red at all and is passed over 32 pixels at a time below.
template <int Bytes, int Spp, int Red>
inline __attribute__((always_inline)) void redFlagsOf(const uint8_t* __restrict row, int width,
                                                      uint8_t* __restrict flags)
{
    for (int x = 0; x < width; ++x) {
        const uint8_t* q = row + size_t(x) * Spp * Bytes;
        const int r = sampleAt<Bytes>(q, Red), g = sampleAt<Bytes>(q, 1), b = sampleAt<Bytes>(q, 2 - Red);
        flags[x] = uint8_t(-(int(r >= 90) & int(r - std::max(g, b) >= 45) & int(r * 10 >= (g + b) * 9)));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop where the processor has AVX2, whose byte shuffles take three-sample pixels apart.
template <int Bytes, int Spp, int Red>
__attribute__((target("avx2"))) void redFlagsAvx2(const uint8_t* row, int width, uint8_t* flags)
{
    redFlagsOf<Bytes, Spp, Red>(row, width, flags);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The same tests on 32 byte pixels at a time where the processor has AVX-512 with byte permutes:
// two permutes over the 96 or 128 bytes of the pixels put each channel into the low bytes of 32
// words, whose tests (all within 16 bits: r * 10 <= 2550, (g + b) * 9 <= 4590) give a mask of
// 32 flags. Returns the pixels done; the rest are left to the other forms.
template <int Spp, int Red>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) int redFlagsAvx512(const uint8_t* row,
                                                                                         int width, uint8_t* flags)
{
    static_assert(Spp == 3 || Spp == 4, "three or four samples");
    alignas(64) uint8_t pick[3][64];
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 64; ++j)
            pick[c][j] = uint8_t(j % 2 == 0 ? Spp * (j / 2) + c : 0);
    const __m512i toRed = _mm512_load_si512(pick[Red]), toGreen = _mm512_load_si512(pick[1]);
    const __m512i toBlue = _mm512_load_si512(pick[2 - Red]);
    const __mmask64 lowBytes = 0x5555555555555555ull;
    const __m512i level = _mm512_set1_epi16(90), margin = _mm512_set1_epi16(45);
    const __m512i ten = _mm512_set1_epi16(10), nine = _mm512_set1_epi16(9);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* p = row + size_t(x) * Spp;
        const __m512i first = _mm512_loadu_si512(p);
        // Exactly the pixels' bytes: 64 + 32 for three samples.
        const __m512i second = Spp == 4 ? _mm512_loadu_si512(p + 64)
                                        : _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)));
        const __m512i r = _mm512_maskz_permutex2var_epi8(lowBytes, first, toRed, second);
        const __m512i g = _mm512_maskz_permutex2var_epi8(lowBytes, first, toGreen, second);
        const __m512i b = _mm512_maskz_permutex2var_epi8(lowBytes, first, toBlue, second);
        const __mmask32 bright = _mm512_cmpge_epi16_mask(r, level);
        const __mmask32 above = _mm512_cmpge_epi16_mask(_mm512_sub_epi16(r, _mm512_max_epi16(g, b)), margin);
        const __mmask32 share = _mm512_cmpge_epi16_mask(_mm512_mullo_epi16(r, ten),
                                                        _mm512_mullo_epi16(_mm512_add_epi16(g, b), nine));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(flags + x), _mm256_movm_epi8(bright & above & share));
    }
    return x;
}

bool wideFlags()
{
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512vbmi");
    return wide;
}
#endif

template <int Bytes, int Spp, int Red>
void redFlags(const uint8_t* row, int width, uint8_t* flags)
{
#if defined(__x86_64__) || defined(__i386__)
    int x = 0;
    if (Bytes == 1 && wideFlags())
        x = redFlagsAvx512<Spp, Red>(row, width, flags);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        redFlagsAvx2<Bytes, Spp, Red>(row + size_t(x) * Spp * Bytes, width - x, flags + x);
        return;
    }
    row += size_t(x) * Spp * Bytes;
    width -= x;
    flags += x;
#endif
    redFlagsOf<Bytes, Spp, Red>(row, width, flags);
}

constexpr int kChunk = 32;

// One bit a flag of 32 flags from p (bit 0: p[0]).
inline uint32_t maskOf(const uint8_t* p)
{
#if defined(__SSE2__)
    const uint32_t lo = uint32_t(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    const uint32_t hi = uint32_t(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
    return lo | hi << 16;
#else
    uint32_t mask = 0;
    for (int k = 0; k < kChunk; ++k)
        mask |= uint32_t(p[k] & 1) << k;
    return mask;
#endif
}

// The red runs of one row of the region of interest, x relative to its left edge, read from the
// flags 32 at a time; a run may go on over several chunks. `flags` holds the row's width rounded
// up to whole chunks, zero past the row's end. Green is the middle sample of every layout; red is
// the first or the third.
template <int Bytes, int Spp, int Red>
void redRuns(const uint8_t* row, int width, std::vector<uint8_t>& flags, std::vector<Run>& runs)
{
    redFlags<Bytes, Spp, Red>(row, width, flags.data());
    int open = -1; // start of a run that reaches the end of the previous chunk
    for (int x = 0; x < width; x += kChunk) {
        uint32_t mask = maskOf(flags.data() + x);
        if (open >= 0) {
            const uint32_t notRed = ~mask;
            if (notRed == 0)
                continue; // red through the whole chunk
            const int end = __builtin_ctz(notRed);
            runs.push_back({open, x + end - 1, -1});
            open = -1;
            mask &= ~((uint32_t(1) << end) - 1);
        }
        while (mask) {
            const int start = __builtin_ctz(mask);
            const uint32_t notRed = ~(mask | ((uint32_t(1) << start) - 1));
            if (notRed == 0) {
                open = x + start;
                break;
            }
            const int end = __builtin_ctz(notRed);
            runs.push_back({x + start, x + end - 1, -1});
            mask &= ~((uint32_t(1) << end) - 1);
        }
    }
    if (open >= 0)
        runs.push_back({open, width - 1, -1});
}

template <int Bytes, int Spp>
void redRuns(const uint8_t* row, const Layout& l, int width, std::vector<uint8_t>& flags, std::vector<Run>& runs)
{
    if (l.red == 0)
        redRuns<Bytes, Spp, 0>(row, width, flags, runs);
    else
        redRuns<Bytes, Spp, 2>(row, width, flags, runs);
}

// Box and area alone can make this blob a pupil: big enough to see and small beside the image,
// round (no side more than twice the other) and compact.
bool pupilShaped(const Blob& b, int64_t imageArea)
{
    const int bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
    return b.area >= 6 && int64_t(b.area) * 500 <= imageArea && std::max(bw, bh) <= 2 * std::min(bw, bh) &&
           b.area * 100 >= bw * bh * 45;
}

// Connected red areas of the region of interest (4-connectivity) whose box and area fit a pupil,
// in the raster order of their first pixel. Only two rows of runs and the blobs still growing are
// kept: a blob without a run in the row just read has ended, is kept when it has a pupil's shape,
// and its records are used again.
std::vector<Blob> pupilShapedBlobs(const RE_IMAGE* im, const Layout& l, const RE_ROI& roi, int64_t imageArea)
{
    std::vector<Blob> blobs, found;
    std::vector<int> unused, ended;
    std::vector<Run> above, row;
    std::vector<uint8_t> flags((size_t(roi.width) + kChunk - 1) / kChunk * kChunk, 0);
    const int k = l.bytesPerSample * 8 + l.samplesPerPixel;
    int seq = 0;
    // Blobs of `above` that have no run in row y end here.
    const auto endBlobs = [&](int y) {
        ended.clear();
        for (const Run& run : above) {
            const int r = rootOf(blobs, run.blob);
            Blob& b = blobs[size_t(r)];
            if (b.lastRow >= y || b.lastRow == -1)
                continue;
            if (pupilShaped(b, imageArea))
                found.push_back(b);
            b.lastRow = -1; // once only
            ended.push_back(r);
        }
        for (int r : ended)
            for (int i = r; i >= 0; i = blobs[size_t(i)].next)
                unused.push_back(i);
    };
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* pixels = im->pixels + size_t(roi.y + y) * size_t(im->stride) +
                                size_t(roi.x) * l.samplesPerPixel * l.bytesPerSample;
        row.clear();
        if (k == 11)
            redRuns<1, 3>(pixels, l, roi.width, flags, row);
        else if (k == 12)
            redRuns<1, 4>(pixels, l, roi.width, flags, row);
        else if (k == 19)
            redRuns<2, 3>(pixels, l, roi.width, flags, row);
        else
            redRuns<2, 4>(pixels, l, roi.width, flags, row);
        // Runs of both rows lie left to right: one walk finds every overlapping pair.
        size_t a = 0;
        for (Run& run : row) {
            while (a < above.size() && above[a].x1 < run.x0)
                ++a;
            for (size_t j = a; j < above.size() && above[j].x0 <= run.x1; ++j) {
                const int b = rootOf(blobs, above[j].blob);
                run.blob = run.blob < 0 ? b : merge(blobs, run.blob, b);
            }
            if (run.blob < 0) {
                if (unused.empty()) {
                    unused.push_back(int(blobs.size()));
                    blobs.emplace_back();
                }
                run.blob = unused.back();
                unused.pop_back();
                blobs[size_t(run.blob)] = {run.x0, y, run.x1, y, 0, run.blob, seq++, -1, run.blob, y};
            }
            Blob& blob = blobs[size_t(run.blob)];
            blob.minX = std::min(blob.minX, run.x0);
            blob.maxX = std::max(blob.maxX, run.x1);
            blob.maxY = std::max(blob.maxY, y);
            blob.lastRow = y;
            blob.area += run.x1 - run.x0 + 1;
        }
        endBlobs(y);
        std::swap(above, row);
    }
    endBlobs(roi.height);
    std::sort(found.begin(), found.end(), [](const Blob& a, const Blob& b) { return a.seq < b.seq; });
    return found;
}

// Pixels of a rectangle (clipped to the region of interest, the blob's own box left out) that
// pass `test`, and how many were looked at.
template <typename Test>
void countAround(const RE_IMAGE* im, const Layout& l, const RE_ROI& roi, const Blob& b, int x0, int y0, int x1,
                 int y1, Test test, int& total, int& hits)
{
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(roi.width - 1, x1);
    y1 = std::min(roi.height - 1, y1);
    total = hits = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            if (x >= b.minX && x <= b.maxX && y >= b.minY && y <= b.maxY)
                continue;
            ++total;
            hits += test(pixelAt(im, l, roi.x + x, roi.y + y)) ? 1 : 0;
        }
}

// Round, compact and standing alone inside an eye: red lips, clothes, skies, lamps and paintwork
// fail one of these. The cheap shape tests come first, then the pixels around the blob, the most
// telling test first.
bool looksLikePupil(const RE_IMAGE* im, const Layout& l, const RE_ROI& roi, const Blob& b, int64_t imageArea)
{
    const int bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
    if (!pupilShaped(b, imageArea))
        return false;
    // The whites of the eye lie left and right of the pupil, level with its middle half (where
    // the lids cover least), within two pupil widths (past the iris): red things on a white
    // ground above or below them, or with white on one side only, are not in an eye.
    const int midY0 = b.minY + bh / 4, midY1 = b.maxY - bh / 4;
    int left = 0, leftWhite = 0, right = 0, rightWhite = 0;
    countAround(im, l, roi, b, b.minX - 2 * bw, midY0, b.minX - 1, midY1, isEyeWhite, left, leftWhite);
    if (leftWhite < 2 || leftWhite * 100 < left * 15)
        return false;
    countAround(im, l, roi, b, b.maxX + 1, midY0, b.maxX + 2 * bw, midY1, isEyeWhite, right, rightWhite);
    if (rightWhite < 2 || rightWhite * 100 < right * 15)
        return false;
    // The ring around the blob (one blob size on each side) must be almost free of red.
    const auto red = [](const Rgb& c) { return isRed(c.r, c.g, c.b); };
    int ring = 0, ringRed = 0;
    countAround(im, l, roi, b, b.minX - bw, b.minY - bh, b.maxX + bw, b.maxY + bh, red, ring, ringRed);
    return ring > 0 && ringRed * 100 <= ring * 12;
}

// Eyes come in pairs: another pupil of a similar size lies beside this one, a few pupil widths
// away and roughly level with it (a head tilted by up to about 20 degrees).
bool hasPartner(const std::vector<Blob>& pupils, size_t i)
{
    const Blob& a = pupils[i];
    const double ax = (a.minX + a.maxX) / 2.0, ay = (a.minY + a.maxY) / 2.0;
    for (size_t j = 0; j < pupils.size(); ++j) {
        if (j == i)
            continue;
        const Blob& b = pupils[j];
        if (b.area * 5 < a.area * 2 || a.area * 5 < b.area * 2)
            continue;
        const double size = ((a.maxX - a.minX + 1) + (b.maxX - b.minX + 1)) / 2.0;
        const double dx = std::abs((b.minX + b.maxX) / 2.0 - ax), dy = std::abs((b.minY + b.maxY) / 2.0 - ay);
        if (dx >= 3.0 * size && dx <= 16.0 * size && dy <= 0.4 * dx)
            return true;
    }
    return false;
}

void correctRegion(RE_IMAGE* im, const Layout& l, const RE_REGION& region)
{
    const double sx = region.imageWidth > 0 ? double(im->width) / region.imageWidth : 1.0;
    const double sy = region.imageHeight > 0 ? double(im->height) / region.imageHeight : 1.0;
    const double cx = (region.x + region.width / 2.0) * sx;
    const double cy = (region.y + region.height / 2.0) * sy;
    // The ellipse of the box, a little larger so the red fringe goes as well.
    const double rx = std::max(1.0, region.width * sx * 0.6);
    const double ry = std::max(1.0, region.height * sy * 0.6);
    const int x0 = std::max(0, int(std::floor(cx - rx * 1.2))), x1 = std::min(im->width - 1, int(std::ceil(cx + rx * 1.2)));
    const int y0 = std::max(0, int(std::floor(cy - ry * 1.2))), y1 = std::min(im->height - 1, int(std::ceil(cy + ry * 1.2)));
    const double irx2 = 1.0 / (rx * rx), iry2 = 1.0 / (ry * ry);
    const int bytes = l.bytesPerSample, step = l.samplesPerPixel * bytes;
    const int idx[3] = {l.red, l.green, l.blue};
    for (int y = y0; y <= y1; ++y) {
        const double dy2 = (y + 0.5 - cy) * (y + 0.5 - cy) * iry2;
        if (dy2 >= 1.44)
            continue;
        uint8_t* p = im->pixels + size_t(y) * size_t(im->stride) + size_t(x0) * size_t(step);
        for (int x = x0; x <= x1; ++x, p += step) {
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = storedSample(p, idx[c], bytes);
            const int other = (v[1] + v[2]) / 2;
            if (v[0] <= other)
                continue; // not red: iris or eye white at the fringe stays
            // Full strength inside 0.8 of the ellipse, none beyond 1.2, in 1/256; the distance
            // itself (a square root) only in that soft edge, and only for red pixels.
            const double d2 = (x + 0.5 - cx) * (x + 0.5 - cx) * irx2 + dy2;
            if (d2 >= 1.44)
                continue;
            const int weight = d2 <= 0.64 ? 256 : int((1.2 - std::sqrt(d2)) * 640.0 + 0.5);
            if (weight <= 0)
                continue;
            // Red down to the other channels, then the whole pupil a shade darker (three quarters).
            const int target[3] = {(std::min(v[0], other) * 3 + 2) >> 2, (v[1] * 3 + 2) >> 2, (v[2] * 3 + 2) >> 2};
            for (int c = 0; c < 3; ++c)
                storeSample(p, idx[c], bytes, v[c] - (((v[c] - target[c]) * weight + 128) >> 8));
        }
    }
}

} // namespace

extern "C" {

uint32_t ReDetectAutoEx(const RE_IMAGE* image, RE_EXTRA_INFO* extra, const RE_ROI* roi,
                        RE_PROGRESS progress, void* user, uint32_t /*flags*/, tagRE_LIST* list)
{
    Layout l;
    if (!usable(image, l) || !list)
        return kBadRecord;
    if (extra && extra->size != int32_t(sizeof(RE_EXTRA_INFO)))
        return kBadRecord;
    if (!list->next || !list->prev)
        listInit(list);
    RE_ROI area{0, 0, image->width, image->height};
    if (roi) {
        area.x = std::clamp(roi->x, 0, image->width);
        area.y = std::clamp(roi->y, 0, image->height);
        area.width = std::clamp(roi->width, 0, image->width - area.x);
        area.height = std::clamp(roi->height, 0, image->height - area.y);
        if (area.width == 0 || area.height == 0)
            return 0;
    }
    const int targetW = image->targetWidth > 0 ? image->targetWidth : image->width;
    const int targetH = image->targetHeight > 0 ? image->targetHeight : image->height;
    const double sx = double(targetW) / image->width, sy = double(targetH) / image->height;
    std::vector<Blob> blobs, pupils;
    try {
        const int64_t imageArea = int64_t(image->width) * image->height;
        blobs = pupilShapedBlobs(image, l, area, imageArea);
        for (size_t i = 0; i < blobs.size(); ++i) {
            if (progress && progress(user, uint32_t(i), uint32_t(blobs.size())) != 0)
                break;
            if (looksLikePupil(image, l, area, blobs[i], imageArea))
                pupils.push_back(blobs[i]);
        }
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    for (size_t i = 0; i < pupils.size(); ++i) {
        const Blob& b = pupils[i];
        if (!hasPartner(pupils, i))
            continue;
        RE_REGION* r = static_cast<RE_REGION*>(std::calloc(1, sizeof(RE_REGION)));
        if (!r)
            return kNoMemory;
        r->x = int32_t(std::floor((area.x + b.minX) * sx));
        r->y = int32_t(std::floor((area.y + b.minY) * sy));
        r->width = std::max(1, int32_t(std::ceil((b.maxX - b.minX + 1) * sx)));
        r->height = std::max(1, int32_t(std::ceil((b.maxY - b.minY + 1) * sy)));
        r->imageWidth = targetW;
        r->imageHeight = targetH;
        listAppend(list, r);
    }
    return 0;
}

uint32_t ReCorrectRegions(RE_IMAGE* image, tagRE_LIST* list, RE_PROGRESS progress, void* user,
                          uint32_t /*flags*/)
{
    Layout l;
    if (!usable(image, l) || !list)
        return kBadRecord;
    if (!list->next || list->next == list)
        return 0;
    uint32_t i = 0;
    for (tagRE_LIST* n = list->next; n && n != list; n = n->next, ++i) {
        if (progress && progress(user, i, 0) != 0)
            break;
        correctRegion(image, l, *reinterpret_cast<RE_REGION*>(n));
    }
    return 0;
}

uint32_t ReCorrectAuto(RE_IMAGE* image, const RE_ROI* roi, RE_PROGRESS progress, void* user,
                       uint32_t flags, uint32_t /*strength*/)
{
    tagRE_LIST list;
    listInit(&list);
    RE_IMAGE own = *image;
    own.targetWidth = own.targetHeight = 0;
    uint32_t r = ReDetectAutoEx(&own, nullptr, roi, progress, user, flags, &list);
    if (r == 0)
        r = ReCorrectRegions(image, &list, progress, user, flags);
    ReListEmpty(&list);
    return r;
}

uint32_t ReListEmpty(tagRE_LIST* list)
{
    if (!list)
        return kBadRecord;
    tagRE_LIST* n = list->next;
    while (n && n != list) {
        tagRE_LIST* next = n->next;
        std::free(n);
        n = next;
    }
    listInit(list);
    return 0;
}

} // extern "C"
