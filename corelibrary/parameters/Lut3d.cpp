/*
 * Loads a 3D colour table from a text file and applies it to pixels in place. A context needs its
 * path set before lut3d_init, which picks a reader by format name; the reader parses entries
 * through a Destination that leaves 16 points per axis whatever the file had. apply_lut_lmv then
 * picks a kernel for the sample width and interpolation and runs it over the image, while
 * combineWithLutContext and modifyLutContext rewrite the table itself. apply_lut_lmv stores the
 * channel map, step and kernel in the context, so calls with different pixel layouts must not
 * overlap on one context. A size of 0 marks a context without a table.
 */
#include "parameters/Lut3d.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// fgets takes at most 4095 characters at a time, so a longer text line reaches the readers in
// pieces, each treated as a line of its own.
constexpr int kLineSize = 4096;

// ---------------------------------------------------------------------------------------------
// Table access. Tables are [red][green][blue] with red the slowest index.

struct TableView {
    const Lut3dRGB* data;
    // Kept apart from stride because a context's table has fixed dimensions in memory even when
    // fewer points are in use, while a temporary table is packed with both equal.
    int n;      // points per axis in use
    int stride; // points per axis in memory
    const Lut3dRGB& at(int r, int g, int b) const
    {
        // With a stride of 16, point (1, 2, 3) is entry (1 * 16 + 2) * 16 + 3 = 291. The cast
        // makes the whole product size_t.
        return data[(static_cast<size_t>(r) * stride + g) * stride + b];
    }
};

TableView viewOf(const Lut3dState* s)
{
    return TableView{&s->table[0][0][0], s->size, kLut3dPoints};
}

// A table coordinate from a colour value that may come straight from a file: NaN, infinities and
// values outside the table are pulled onto its edge before anything is indexed.
inline float clampCoord(float v, int n)
{
    const float top = static_cast<float>(n - 1);
    // Written as a negated comparison because a comparison with NaN is false, so NaN takes this
    // branch and becomes 0 instead of reaching the integer casts.
    if (!(v > 0.0f))
        return 0.0f;
    if (v > top)
        return top;
    return v;
}

inline Lut3dRGB clampPoint(const Lut3dRGB& p, int n)
{
    return Lut3dRGB{clampCoord(p.r, n), clampCoord(p.g, n), clampCoord(p.b, n)};
}

inline Lut3dRGB lerp(const Lut3dRGB& a, const Lut3dRGB& b, float t)
{
    return Lut3dRGB{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

inline Lut3dRGB nearestAt(const TableView& t, const Lut3dRGB& pIn)
{
    const Lut3dRGB p = clampPoint(pIn, t.n);
    // Adding 0.5 and truncating rounds to the nearest point, which works because clampPoint has
    // removed negatives: 7.4 gives 7 and 7.5 gives 8.
    int r = static_cast<int>(p.r + 0.5f);
    int g = static_cast<int>(p.g + 0.5f);
    int b = static_cast<int>(p.b + 0.5f);
    if (r > t.n - 1) r = t.n - 1;
    if (g > t.n - 1) g = t.n - 1;
    if (b > t.n - 1) b = t.n - 1;
    return t.at(r, g, b);
}

// The table cell around a point: lower and upper corner indices per axis, and how far the point
// lies between them, from 0 up to but not including 1.
struct Cell {
    int r0, g0, b0, r1, g1, b1;
    float dr, dg, db;
};

inline Cell cellOf(const TableView& t, const Lut3dRGB& pIn)
{
    const Lut3dRGB p = clampPoint(pIn, t.n);
    Cell c;
    c.r0 = static_cast<int>(p.r);
    c.g0 = static_cast<int>(p.g);
    c.b0 = static_cast<int>(p.b);
    // On the last point there is no upper neighbour, so the upper index stays on the lower one.
    // With 16 points, 14.25 gives corners 14 and 15 with fraction 0.25, and 15 gives 15 and 15
    // with fraction 0.
    c.r1 = c.r0 + 1 < t.n ? c.r0 + 1 : t.n - 1;
    c.g1 = c.g0 + 1 < t.n ? c.g0 + 1 : t.n - 1;
    c.b1 = c.b0 + 1 < t.n ? c.b0 + 1 : t.n - 1;
    c.dr = p.r - static_cast<float>(c.r0);
    c.dg = p.g - static_cast<float>(c.g0);
    c.db = p.b - static_cast<float>(c.b0);
    return c;
}

inline Lut3dRGB trilinearAt(const TableView& t, const Lut3dRGB& p)
{
    const Cell c = cellOf(t, p);
    // The digits stand for red, green and blue, 1 meaning the upper corner: c101 is upper in red
    // and blue, lower in green. Each round of lerps removes one axis, taking eight corners to
    // four, two and one.
    const Lut3dRGB c000 = t.at(c.r0, c.g0, c.b0);
    const Lut3dRGB c001 = t.at(c.r0, c.g0, c.b1);
    const Lut3dRGB c010 = t.at(c.r0, c.g1, c.b0);
    const Lut3dRGB c011 = t.at(c.r0, c.g1, c.b1);
    const Lut3dRGB c100 = t.at(c.r1, c.g0, c.b0);
    const Lut3dRGB c101 = t.at(c.r1, c.g0, c.b1);
    const Lut3dRGB c110 = t.at(c.r1, c.g1, c.b0);
    const Lut3dRGB c111 = t.at(c.r1, c.g1, c.b1);
    // Red first, then green, then blue.
    const Lut3dRGB c00 = lerp(c000, c100, c.dr);
    const Lut3dRGB c01 = lerp(c001, c101, c.dr);
    const Lut3dRGB c10 = lerp(c010, c110, c.dr);
    const Lut3dRGB c11 = lerp(c011, c111, c.dr);
    const Lut3dRGB c0 = lerp(c00, c10, c.dg);
    const Lut3dRGB c1 = lerp(c01, c11, c.dg);
    return lerp(c0, c1, c.db);
}

inline Lut3dRGB weighted(float w0, const Lut3dRGB& a, float w1, const Lut3dRGB& b, float w2,
    const Lut3dRGB& c, float w3, const Lut3dRGB& d)
{
    return Lut3dRGB{w0 * a.r + w1 * b.r + w2 * c.r + w3 * d.r, w0 * a.g + w1 * b.g + w2 * c.g + w3 * d.g,
        w0 * a.b + w1 * b.b + w2 * c.b + w3 * d.b};
}

// Splits the cell into six tetrahedra by the order of the three fractions and blends four corners
// instead of eight. The path runs from c000 to c111, stepping first along the axis with the
// largest fraction, then the middle one, then the smallest. Corners on the grey diagonal are in
// each tetrahedron, so greys blend from c000 and c111 alone.
inline Lut3dRGB tetrahedralAt(const TableView& t, const Lut3dRGB& p)
{
    const Cell c = cellOf(t, p);
    const float dr = c.dr, dg = c.dg, db = c.db;
    const Lut3dRGB c000 = t.at(c.r0, c.g0, c.b0);
    const Lut3dRGB c111 = t.at(c.r1, c.g1, c.b1);
    // The weights are the gaps between the sorted fractions and add up to 1. For dr 0.5, dg 0.3,
    // db 0.1 they are 0.5 for c000, 0.2 for the red corner, 0.2 for the red-green corner and 0.1
    // for c111. When two fractions are equal, the corner that depends on their order gets weight
    // 0, so it doesn't matter which branch takes the tie.
    if (dr > dg) {
        if (dg > db) {
            return weighted(1 - dr, c000, dr - dg, t.at(c.r1, c.g0, c.b0), dg - db, t.at(c.r1, c.g1, c.b0), db, c111);
        } else if (dr > db) {
            return weighted(1 - dr, c000, dr - db, t.at(c.r1, c.g0, c.b0), db - dg, t.at(c.r1, c.g0, c.b1), dg, c111);
        } else {
            return weighted(1 - db, c000, db - dr, t.at(c.r0, c.g0, c.b1), dr - dg, t.at(c.r1, c.g0, c.b1), dg, c111);
        }
    }
    if (db > dg) {
        return weighted(1 - db, c000, db - dg, t.at(c.r0, c.g0, c.b1), dg - dr, t.at(c.r0, c.g1, c.b1), dr, c111);
    } else if (db > dr) {
        return weighted(1 - dg, c000, dg - db, t.at(c.r0, c.g1, c.b0), db - dr, t.at(c.r0, c.g1, c.b1), dr, c111);
    }
    return weighted(1 - dg, c000, dg - dr, t.at(c.r0, c.g1, c.b0), dr - db, t.at(c.r1, c.g1, c.b0), db, c111);
}

// ---------------------------------------------------------------------------------------------
// Strength and kernels.

// x + (L - x) * s / 100 below 100; L at 100; above 100 the table applied twice and blended.
// The difference times s is single precision, the factor and the addition double precision.
inline float blendStrength(float x, float L, int s)
{
    // For x 0.4, L 0.6 and s 50 the difference is 10, and the result 0.4 + 10 * 0.01 = 0.5.
    const float diff = (L - x) * static_cast<float>(s);
    return static_cast<float>(static_cast<double>(x) + static_cast<double>(diff) * 0.01);
}

enum Interp { kNearest = 0, kTrilinear = 1, kTetrahedral = 2 };

template <int I>
inline Lut3dRGB lookup(const TableView& t, const Lut3dRGB& p)
{
    if (I == kNearest)
        return nearestAt(t, p);
    if (I == kTrilinear)
        return trilinearAt(t, p);
    return tetrahedralAt(t, p);
}

template <int I>
inline Lut3dRGB applyWithStrength(const TableView& t, const Lut3dRGB& x, int s)
{
    // Colours run from 0 to 1 but lookups take table coordinates, so each lookup needs this
    // scaling, the second one included. With 16 points 0.5 becomes 7.5.
    const float scale = static_cast<float>(t.n - 1);
    const Lut3dRGB L = lookup<I>(t, Lut3dRGB{x.r * scale, x.g * scale, x.b * scale});
    if (s < 100)
        return Lut3dRGB{blendStrength(x.r, L.r, s), blendStrength(x.g, L.g, s), blendStrength(x.b, L.b, s)};
    if (s == 100)
        return L;
    // Above 100 the first result is itself looked up. A strength of 150 ends halfway between one
    // and two passes through the table, 200 at the full second pass.
    const Lut3dRGB L2 = lookup<I>(t, Lut3dRGB{L.r * scale, L.g * scale, L.b * scale});
    return Lut3dRGB{blendStrength(L.r, L2.r, s - 100), blendStrength(L.g, L2.g, s - 100),
        blendStrength(L.b, L2.b, s - 100)};
}

template <typename T>
inline T toSample(float v, float full)
{
    // Fractions are cut off, not rounded: 0.5 in 8 bits is 127.5 and is stored as 127. The tests
    // below send NaN and negatives to 0 and hold large values at full, so the integer cast stays
    // in range.
    const float f = v * full;
    if (!(f > 0.0f))
        return 0;
    if (f >= full)
        return static_cast<T>(full);
    return static_cast<T>(static_cast<int>(f));
}

// Processes rows bandBegin up to but not including bandEnd, so an image can be divided into bands
// that touch separate rows. Only the three mapped samples of a pixel are written; with a step of 4
// the remaining one keeps its value.
template <typename T, int I>
void kernel(Lut3dState* s, uint8_t* pixels, int stride, int width, int bandBegin, int bandEnd, int strength)
{
    const float full = sizeof(T) == 1 ? 255.0f : 65535.0f;
    const float norm = sizeof(T) == 1 ? 1.0f / 255.0f : 1.0f / 65535.0f;
    const TableView t = viewOf(s);
    const int rI = s->rgba_map[0], gI = s->rgba_map[1], bI = s->rgba_map[2];
    const int step = s->step;
    for (int y = bandBegin; y < bandEnd; ++y) {
        // The stride is in bytes for both sample widths, so the row address is worked out on the
        // byte pointer before the cast. The step, by contrast, counts samples.
        T* px = reinterpret_cast<T*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x, px += step) {
            const Lut3dRGB in{static_cast<float>(px[rI]) * norm, static_cast<float>(px[gI]) * norm,
                static_cast<float>(px[bI]) * norm};
            const Lut3dRGB out = applyWithStrength<I>(t, in, strength);
            px[rI] = toSample<T>(out.r, full);
            px[gI] = toSample<T>(out.g, full);
            px[bI] = toSample<T>(out.b, full);
        }
    }
}

// Returns null for an unknown interpolation value, which apply_lut_lmv takes as a sign to keep the
// kernel it has.
Lut3dKernel selectKernel(bool sixteenBit, int interpolation)
{
    switch (interpolation) {
    case kNearest:
        return sixteenBit ? kernel<uint16_t, kNearest> : kernel<uint8_t, kNearest>;
    case kTrilinear:
        return sixteenBit ? kernel<uint16_t, kTrilinear> : kernel<uint8_t, kTrilinear>;
    case kTetrahedral:
        return sixteenBit ? kernel<uint16_t, kTetrahedral> : kernel<uint8_t, kTetrahedral>;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading.

struct File {
    // Closed by the destructor, so the readers can return on a parse error without closing it
    // themselves.
    FILE* f = nullptr;
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};

bool readLine(FILE* f, char* line) { return std::fgets(line, kLineSize, f) != nullptr; }

bool isBlank(const char* line)
{
    for (const char* p = line; *p; ++p) {
        if (!av_isspace(static_cast<unsigned char>(*p)))
            return false;
    }
    return true;
}

bool isComment(const char* line)
{
    const char* p = line;
    while (*p && av_isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == '#';
}

bool isSkippable(const char* line) { return isBlank(line) || isComment(line); }

// Next line that is neither blank nor a comment; false at the end of the file.
bool nextContentLine(FILE* f, char* line)
{
    while (readLine(f, line)) {
        if (!isSkippable(line))
            return true;
    }
    return false;
}

bool startsWith(const char* line, const char* keyword)
{
    return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

bool threeFloats(const char* line, Lut3dRGB* out)
{
    // Text after the third number is ignored. On a mismatch the numbers already matched have been
    // written to out, so its contents count only when the result is true.
    return std::sscanf(line, "%f %f %f", &out->r, &out->g, &out->b) == 3;
}

// An integer with automatic base (0x.. hex, leading 0 octal), as the size keywords are read.
// Values beyond the int range saturate, so they fail the size checks instead of wrapping.
long autoInt(const char* text)
{
    // Text without digits gives 0, which the callers' minimum of 2 turns away.
    const long v = std::strtol(text, nullptr, 0);
    if (v > 0x7fffffffL)
        return 0x7fffffffL;
    if (v < -0x7fffffffL)
        return -0x7fffffffL;
    return v;
}

// Where a file's entries go: straight into the context when it has 16 points, else into a
// temporary table that is resampled afterwards.
class Destination {
public:
    // Must come before at and finish. For a file of 16 points the entries land in the context as
    // they are read, so after a reader fails midway the table may be partly replaced; it is meant
    // for use only after a result of 0.
    bool prepare(Lut3dState* s, int n)
    {
        m_state = s;
        m_n = n;
        m_temp.reset();
        if (n == kLut3dPoints)
            return true;
        // The readers have bounded n by kLut3dMaxFilePoints before this. A 33-point file needs 33
        // * 33 * 33 = 35937 entries.
        const size_t count = static_cast<size_t>(n) * n * n;
        m_temp.reset(new (std::nothrow) Lut3dRGB[count]);
        return m_temp != nullptr;
    }
    Lut3dRGB& at(int r, int g, int b)
    {
        if (!m_temp)
            return m_state->table[r][g][b];
        return m_temp[(static_cast<size_t>(r) * m_n + g) * m_n + b];
    }
    void finish()
    {
        if (m_temp)
            resampleLutTo16(m_state, m_temp.get(), m_n);
        // The readers set size to the file's own count earlier, so it is put back here to match
        // the table in memory. The file's count survives in filePoints.
        m_state->size = kLut3dPoints;
        m_state->filePoints = m_n;
        m_temp.reset();
    }

private:
    Lut3dState* m_state = nullptr;
    int m_n = 0;
    std::unique_ptr<Lut3dRGB[]> m_temp;
};

// Reads floating-point entries with blue fastest and red slowest. The size line is optional, and
// without it 33 points per axis are expected.
int32_t readDat(Lut3dState* s, FILE* f)
{
    char line[kLineSize];
    int n = 33;
    s->size = 33;
    if (!nextContentLine(f, line))
        return kLut3dInvalidData;
    if (startsWith(line, "3DLUTSIZE ")) {
        const long declared = autoInt(line + 10);
        if (declared < 2 || declared > kLut3dMaxFilePoints)
            return kLut3dInvalidArgument;
        n = static_cast<int>(declared);
        s->size = n;
        if (!nextContentLine(f, line))
            return kLut3dInvalidData;
    }
    Destination dest;
    if (!dest.prepare(s, n))
        return kLut3dInvalidData;
    // The line in the buffer is already the first entry, whether or not a size line came before
    // it, so the first pass must parse it without reading on.
    bool first = true;
    for (int r = 0; r < n; ++r) {
        for (int g = 0; g < n; ++g) {
            for (int b = 0; b < n; ++b) {
                if (!first && !nextContentLine(f, line))
                    return kLut3dInvalidData;
                first = false;
                if (!threeFloats(line, &dest.at(r, g, b)))
                    return kLut3dInvalidData;
            }
        }
    }
    dest.finish();
    return 0;
}

// Asking for four numbers lets the caller tell an entry, which has exactly three, from a longer
// row of header numbers. sscanf gives a negative value for an empty line, reported here as 0.
int countIntsUpTo4(const char* line)
{
    int v[4];
    const int n = std::sscanf(line, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
    return n < 0 ? 0 : n;
}

// Reads integer entries with blue fastest, scaled to fractions. Without header information it
// expects 17 points and divides by 4096. Header lines are examined until a line with exactly three
// integers, which is itself the first entry, or a blank or comment line, after which the entries
// follow.
int32_t read3dl(Lut3dState* s, FILE* f)
{
    char line[kLineSize];
    int points = 17;
    float scale = 1.0f / 4096.0f;
    s->size = 17;
    if (!nextContentLine(f, line))
        return kLut3dInvalidData;
    bool haveEntry = countIntsUpTo4(line) == 3;
    bool pendingSkipToEntries = false;
    while (!haveEntry && !pendingSkipToEntries) {
        // A header line.
        if (startsWith(line, "Mesh")) {
            int a = 0, k = 0;
            // The second number is a bit depth: "Mesh 4 12" gives 1 / 4096. Masking with 31 keeps
            // the shift count within the width of the type.
            if (std::strlen(line) > 5 && std::sscanf(line + 5, "%d %d", &a, &k) == 2)
                scale = 1.0f / static_cast<float>(1u << (static_cast<unsigned>(k) & 31u));
        } else {
            int spaces = 0;
            const char* last = nullptr;
            for (const char* p = line; *p; ++p) {
                if (*p == ' ') {
                    ++spaces;
                    last = p;
                }
            }
            // A long row of numbers lists the grid positions, and its spaces give the count: 16
            // spaces mean 17 points. This relies on single spaces between the numbers and none at
            // the end. A last value above 4096, such as 65535, becomes the divisor.
            if (spaces >= 7) {
                points = spaces + 1;
                const long top = std::strtol(last + 1, nullptr, 10);
                if (top > 4096)
                    scale = 1.0f / static_cast<float>(top);
            }
        }
        if (!readLine(f, line))
            return kLut3dInvalidData;
        if (isSkippable(line))
            pendingSkipToEntries = true; // the entries begin on the line after it
        else if (countIntsUpTo4(line) == 3)
            haveEntry = true;
    }
    // Points came from counting characters in a line, so the limit has to be applied before the
    // count is cubed for the allocation.
    if (points > kLut3dMaxFilePoints)
        return kLut3dInvalidData;
    Destination dest;
    if (!dest.prepare(s, points))
        return kLut3dInvalidData;
    bool useCurrent = haveEntry;
    for (int r = 0; r < points; ++r) {
        for (int g = 0; g < points; ++g) {
            for (int b = 0; b < points; ++b) {
                if (!useCurrent && !nextContentLine(f, line))
                    return kLut3dInvalidData;
                useCurrent = false;
                int v[3];
                if (std::sscanf(line, "%d %d %d", &v[0], &v[1], &v[2]) != 3)
                    return kLut3dInvalidData;
                dest.at(r, g, b) = Lut3dRGB{static_cast<float>(v[0]) * scale, static_cast<float>(v[1]) * scale,
                    static_cast<float>(v[2]) * scale};
            }
        }
    }
    dest.finish();
    return 0;
}

// Reads one cube table after its "LUT_3D_SIZE " line.
int32_t readCubeTable(Lut3dState* s, FILE* f, const char* sizeLine)
{
    char line[kLineSize];
    // Skips the 12 characters of the keyword with its space.
    const long declared = autoInt(sizeLine + 12);
    if (declared < 2 || declared > kLut3dMaxFilePoints)
        return kLut3dInvalidArgument;
    const int n = static_cast<int>(declared);
    s->size = n;
    if (!nextContentLine(f, line))
        return kLut3dInvalidData;
    Lut3dRGB probe;
    // Parsed only to learn whether entries start at once. If they do, the line stays in the buffer
    // and the loop below parses it again into its place.
    bool haveEntry = threeFloats(line, &probe);
    if (!haveEntry) {
        // That line is passed over; the header runs to the first blank or comment line.
        for (;;) {
            // Uses readLine and not nextContentLine, because the blank or comment line that ends
            // the header would otherwise be skipped unseen.
            if (!readLine(f, line))
                return kLut3dInvalidData;
            if (isSkippable(line))
                break;
            // MIN and MAX lines are accepted without using their numbers; another DOMAIN_ keyword
            // rejects the file.
            if (startsWith(line, "DOMAIN_")) {
                if (!startsWith(line + 7, "MIN ") && !startsWith(line + 7, "MAX "))
                    return kLut3dInvalidData;
            }
        }
    }
    Destination dest;
    if (!dest.prepare(s, n))
        return kLut3dInvalidData;
    bool useCurrent = haveEntry;
    // Red varies fastest in this format.
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                if (!useCurrent && !nextContentLine(f, line))
                    return kLut3dInvalidData;
                useCurrent = false;
                if (!threeFloats(line, &dest.at(r, g, b)))
                    return kLut3dInvalidData;
            }
        }
    }
    dest.finish();
    return 0;
}

// Lines outside a table are ignored. A file with no size line still returns 0 and leaves size
// untouched, so lut3d_init turns it down when the context had no table before.
int32_t readCube(Lut3dState* s, FILE* f)
{
    char line[kLineSize];
    // A later "LUT_3D_SIZE " line starts a new table that replaces the one before.
    while (readLine(f, line)) {
        if (startsWith(line, "LUT_3D_SIZE ")) {
            const int32_t rc = readCubeTable(s, f, line);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

// Reads a header of "in", "out" and "values" lines in which the last ends the header, then one
// indexed integer entry per line with blue fastest.
int32_t readM3d(Lut3dState* s, FILE* f)
{
    char line[kLineSize];
    if (!readLine(f, line))
        return kLut3dInvalidData;
    int column[3] = {0, 1, 2}; // file column that supplies red, green and blue
    long inCount = -1;
    long outCount = -1;
    bool more = true;
    while (more) {
        if (startsWith(line, "in")) {
            inCount = autoInt(line + 2);
        } else if (startsWith(line, "out")) {
            outCount = autoInt(line + 3);
        } else if (startsWith(line, "values")) {
            char words[3][64] = {{0}, {0}, {0}};
            const int n = std::strlen(line) > 6
                ? std::sscanf(line + 6, "%63s %63s %63s", words[0], words[1], words[2])
                : 0;
            // Each word's first letter names the channel of its column. "values blue green red"
            // gives red column 2, green column 1 and blue column 0.
            int order[3] = {0, 1, 2};
            for (int i = 0; i < 3 && i < n; ++i) {
                switch (words[i][0]) {
                case 'r': order[0] = i; break;
                case 'g': order[1] = i; break;
                case 'b': order[2] = i; break;
                default: break; // this position keeps its default
                }
            }
            std::memcpy(column, order, sizeof(column));
            break;
        }
        more = readLine(f, line);
    }
    // Counts that never appeared are still -1 and fail here too. This also keeps outCount - 1
    // above zero for the scale below.
    if (inCount < 2 || outCount < 2)
        return kLut3dInvalidData;
    int points = 1;
    // "in" counts all entries, so the points per axis are the smallest number whose cube reaches
    // it: 4913 gives 17. The limit inside the loop ends the search for huge counts.
    while (static_cast<long>(points) * points * points < inCount) {
        ++points;
        if (points > kLut3dMaxFilePoints)
            return kLut3dInvalidData;
    }
    // Divides by the highest code, not the number of codes, so that with an "out" of 4096 the
    // value 4095 maps to 1.
    const float scale = 1.0f / static_cast<float>(outCount - 1);
    Destination dest;
    if (!dest.prepare(s, points))
        return kLut3dInvalidData;
    for (int r = 0; r < points; ++r) {
        for (int g = 0; g < points; ++g) {
            for (int b = 0; b < points; ++b) {
                // Blank and comment lines are not skipped among these entries; one of them fails
                // the parse below. The leading index must be present, but an entry's place comes
                // from the order of the lines.
                if (!readLine(f, line))
                    return kLut3dInvalidData;
                int idx = 0;
                int v[3];
                if (std::sscanf(line, "%d %d %d %d", &idx, &v[0], &v[1], &v[2]) != 4)
                    return kLut3dInvalidData;
                dest.at(r, g, b) = Lut3dRGB{static_cast<float>(v[column[0]]) * scale,
                    static_cast<float>(v[column[1]]) * scale, static_cast<float>(v[column[2]]) * scale};
            }
        }
    }
    dest.finish();
    return 0;
}

} // namespace

// -------------------------------------------------------------------------------------------------

int av_isspace(int c)
{
    // A fixed set of characters, so parsing does not change with the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Folds ASCII letters only. Two null pointers compare equal, and a null sorts before a string.
int av_strcasecmp(const char* a, const char* b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(*a);
        int cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z')
            cb += 'a' - 'A';
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

void ff_fill_rgba_map_lmv(uint8_t* map, bool blueFirst)
{
    if (!map)
        return;
    // Each element is the position of red, green, blue and the fourth sample within a pixel;
    // blueFirst swaps red and blue.
    map[0] = blueFirst ? 2 : 0;
    map[1] = 1;
    map[2] = blueFirst ? 0 : 2;
    map[3] = 3;
}

void av_log(void*, int, const char*, ...) {}

// Returns a context the caller frees with deleteLutContext. It copies the table and settings of
// the source if there is one, and otherwise starts zeroed, with no table and no kernel.
AVFilterContext* createLutContext(AVFilterContext* source)
{
    auto* ctx = new AVFilterContext;
    ctx->priv = new Lut3dState;
    Lut3dState* s = ctx->priv;
    if (source && source->priv)
        std::memcpy(static_cast<void*>(s), source->priv, sizeof(Lut3dState));
    else
        std::memset(static_cast<void*>(s), 0, sizeof(Lut3dState));
    // Replaces the pointer the copy above brought over; sharing the source's buffer would have
    // both contexts free it. The path itself starts empty and is not inherited.
    s->path = new char[kLut3dPathSize];
    std::memset(s->path, 0, kLut3dPathSize);
    return ctx;
}

void deleteLutContext(AVFilterContext* ctx)
{
    if (!ctx)
        return;
    if (ctx->priv) {
        // Freed before priv, which holds the pointer to it.
        delete[] ctx->priv->path;
        delete ctx->priv;
    }
    delete ctx;
}

void setLutContextPath(AVFilterContext* ctx, const char* path)
{
    if (!ctx || !ctx->priv || !ctx->priv->path)
        return;
    // strncpy adds no terminator when the text fills its limit, so the cleared last byte provides
    // it. A path that is too long is cut short.
    std::memset(ctx->priv->path, 0, kLut3dPathSize);
    if (path)
        std::strncpy(ctx->priv->path, path, kLut3dPathSize - 1);
}

// Loads the file at the context's path and returns 0 once a table is in place. The format name,
// not the file's extension or content, decides the reader, and case is ignored.
int32_t lut3d_init(AVFilterContext* ctx, const char* format)
{
    if (!ctx || !ctx->priv || !format)
        return kLut3dInvalidArgument;
    Lut3dState* s = ctx->priv;
    int32_t (*reader)(Lut3dState*, FILE*) = nullptr;
    if (av_strcasecmp(format, "dat") == 0 || av_strcasecmp(format, "davlut") == 0)
        reader = readDat;
    else if (av_strcasecmp(format, "3dl") == 0)
        reader = read3dl;
    else if (av_strcasecmp(format, "cube") == 0 || av_strcasecmp(format, "itx") == 0)
        reader = readCube;
    else if (av_strcasecmp(format, "m3d") == 0 || av_strcasecmp(format, "mga") == 0)
        reader = readM3d;

    File file;
    file.f = s->path ? std::fopen(s->path, "r") : nullptr;
    // Checked before the reader, so a file that can't be opened gives kLut3dInvalidData even when
    // the format is unknown as well.
    if (!file.f)
        return kLut3dInvalidData;
    if (!reader)
        return kLut3dInvalidArgument;
    const int32_t rc = reader(s, file.f);
    if (rc != 0)
        return rc;
    return s->size != 0 ? 0 : kLut3dInvalidData;
}

// Changes the pixels in place. The result is 0 in each case, including those where nothing is
// done, so it does not tell whether the pixels changed.
int32_t apply_lut_lmv(AVFilterContext* ctx, uint8_t* pixels, int stride, int width, int height,
    bool sixteenBit, bool blueFirst, bool alpha, int interpolation, int strength)
{
    if (!ctx || !ctx->priv || strength <= 0 || ctx->priv->size == 0 || !pixels)
        return 0;
    Lut3dState* s = ctx->priv;
    // A context keeps 16 points; a damaged size must never index beyond the table.
    if (s->size < 1 || s->size > kLut3dPoints)
        return 0;
    ff_fill_rgba_map_lmv(s->rgba_map, blueFirst);
    s->step = alpha ? 4 : 3;
    // An interpolation value outside the three known ones leaves the kernel of the previous call
    // in place.
    if (Lut3dKernel k = selectKernel(sixteenBit, interpolation))
        s->kernel = k;
    if (!s->kernel)
        return 0; // a fresh context has no kernel to keep
    // 200 already means two full passes through the table; a higher value would push the blend
    // past the second result.
    if (strength > 200)
        strength = 200;
    s->kernel(s, pixels, stride, width, 0, height, strength);
    return 0;
}

// Rewrites dest so that one lookup in it gives dest's colours followed by the source's at this
// strength. Returns 1 when done or when there is nothing to apply, and 0 when a context is
// unusable or the two tables differ in size.
int combineWithLutContext(AVFilterContext* dest, AVFilterContext* source, int strength)
{
    if (!source || strength <= 0)
        return 1;
    if (!source->priv || source->priv->size < 1 || source->priv->size > kLut3dPoints)
        return 0;
    if (!dest || !dest->priv)
        return 0;
    Lut3dState* D = dest->priv;
    const Lut3dState* S = source->priv;
    const int n = S->size;
    if (D->size != 0 && D->size != n)
        return 0;
    if (D->size == 0) {
        // An empty dest begins as the identity, where each entry equals its own position: with 16
        // points, red index 3 holds 3 / 15 = 0.2. The loop below then turns it into the source's
        // table at the given strength.
        const float top = static_cast<float>(n - 1);
        for (int r = 0; r < n; ++r)
            for (int g = 0; g < n; ++g)
                for (int b = 0; b < n; ++b)
                    D->table[r][g][b] = Lut3dRGB{static_cast<float>(r) / top, static_cast<float>(g) / top,
                        static_cast<float>(b) / top};
        D->size = n;
    }
    if (strength > 200)
        strength = 200;
    const TableView t = viewOf(S);
    // Each dest entry is a colour from 0 to 1 that serves as input to the source. The two contexts
    // must be distinct, since lookups read the source while dest is being overwritten.
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b)
                D->table[r][g][b] = applyWithStrength<kTetrahedral>(t, D->table[r][g][b], strength);
    return 1;
}

// Edits the stored table, so repeated calls add up. The curve, if given, must have 256 entries and
// is applied before the saturation; a saturation of 0 skips that step.
void modifyLutContext(AVFilterContext* ctx, const uint8_t* curve, int saturation)
{
    if (!ctx || !ctx->priv)
        return;
    Lut3dState* s = ctx->priv;
    const int n = s->size < 0 ? 0 : (s->size > kLut3dPoints ? kLut3dPoints : s->size);
    auto limit01 = [](float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); };
    auto throughCurve = [curve](float c) {
        float i = c * 255.0f;
        // The index is cut to a whole number: 0.5 gives 127.5 and so entry 127. NaN and negatives
        // use entry 0, and 1 or more uses entry 255.
        int idx = !(i > 0.0f) ? 0 : (i >= 255.0f ? 255 : static_cast<int>(i));
        const float v = static_cast<float>(curve[idx]) / 255.0f;
        return v > 1.0f ? 1.0f : v;
    };
    // Turns the percentage into a chroma factor: -100 gives 0 and leaves only grey, 50 gives 1.5.
    const float f = 1.0f + static_cast<float>(saturation) / 100.0f;
    for (int r = 0; r < n; ++r) {
        for (int g = 0; g < n; ++g) {
            for (int b = 0; b < n; ++b) {
                Lut3dRGB& e = s->table[r][g][b];
                if (curve) {
                    e.r = throughCurve(e.r);
                    e.g = throughCurve(e.g);
                    e.b = throughCurve(e.b);
                }
                if (saturation != 0) {
                    const float R = limit01(e.r), G = limit01(e.g), B = limit01(e.b);
                    // Splits the colour into brightness and two colour differences, scales the
                    // differences around their midpoint 0.502 and converts back. The weights in cb
                    // and in cr each add up to 0, so greys have no difference to scale and stay
                    // grey. White has y0 0.859 and returns as 1.164 * 0.859, just under 1.
                    const float y0 = 0.257f * R + 0.504f * G + 0.098f * B;
                    const float cb = -0.148f * R - 0.291f * G + 0.439f * B + 0.502f;
                    const float cr = 0.439f * R - 0.368f * G - 0.071f * B + 0.502f;
                    const float cb2 = (cb - 0.502f) * f + 0.502f;
                    const float cr2 = (cr - 0.502f) * f + 0.502f;
                    e.r = limit01(1.164f * y0 + 1.596f * (cr2 - 0.502f));
                    e.g = limit01(1.164f * y0 - 0.392f * (cb2 - 0.502f) - 0.813f * (cr2 - 0.502f));
                    e.b = limit01(1.164f * y0 + 2.017f * (cb2 - 0.502f));
                }
            }
        }
    }
}

// The point is in table coordinates, 0 to size - 1, and not a colour from 0 to 1. Without a usable
// table it comes back unchanged.
Lut3dRGB interpolateTetrahedral(const Lut3dState* state, const Lut3dRGB& point)
{
    if (!state || state->size < 1 || state->size > kLut3dPoints)
        return point;
    return tetrahedralAt(viewOf(state), point);
}

Lut3dRGB interpolateTrilinear(const Lut3dState* state, const Lut3dRGB& point)
{
    if (!state || state->size < 1 || state->size > kLut3dPoints)
        return point;
    return trilinearAt(viewOf(state), point);
}

// Fills the 16-point table by sampling a packed table of n points per axis, red slowest. The input
// must not be the state's own table, which is overwritten during the sampling.
void resampleLutTo16(Lut3dState* state, const Lut3dRGB* table, int n)
{
    if (!state || !table || n < 1)
        return;
    const TableView src{table, n, n};
    // Spreads 16 positions over the source so that the first and last points coincide. For 33
    // points the step is 32 / 15, about 2.133, and index 15 lands on 32; clamping in the lookup
    // absorbs any rounding past the end.
    const float d = static_cast<float>(n - 1) / 15.0f;
    for (int r = 0; r < kLut3dPoints; ++r)
        for (int g = 0; g < kLut3dPoints; ++g)
            for (int b = 0; b < kLut3dPoints; ++b)
                state->table[r][g][b] = tetrahedralAt(src,
                    Lut3dRGB{static_cast<float>(r) * d, static_cast<float>(g) * d, static_cast<float>(b) * d});
    state->size = kLut3dPoints;
}
