/*
 * Checks the reading, resampling, applying and combining of 3D colour tables. Helpers write one
 * colour map in several text layouts, a fixture puts the text in a temporary directory and loads
 * it into a context, and the tests compare pixels or table entries with the map itself. A loaded
 * table has 16 points per axis whatever size the file had, so tests index up to 15. Contexts are
 * created and deleted by hand, and pixel calls work in place. The last tests feed damaged and
 * randomly altered files, which may be refused or give a table that is then applied.
 */
#include "parameters/Lut3d.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Map = std::function<Lut3dRGB(float, float, float)>;

Lut3dRGB identity(float r, float g, float b) { return {r, g, b}; }
// A known colour shift: linear, so every interpolation reproduces it exactly.
Lut3dRGB shift(float r, float g, float b) { return {0.1f + 0.8f * r, g, 0.9f * b}; }

// Red changes fastest, then green, then blue. n must be at least 2, since the coordinates are
// divided by n - 1. The two flags vary the DOMAIN lines and the blank line after them, which
// decides where the header ends.
std::string cubeText(int n, const Map& f, bool domainLines = false, bool blankAfterDomain = true)
{
    std::ostringstream s;
    s << "TITLE \"test\"\n# a comment\nLUT_3D_SIZE " << n << "\n";
    if (domainLines) {
        s << "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
        if (blankAfterDomain)
            s << "\n";
    }
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const Lut3dRGB v = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                s << v.r << " " << v.g << " " << v.b << "\n";
            }
    return s.str();
}

// Blue changes fastest and red slowest, the reverse of cubeText, so a reader that mixes up the two
// orders fails the pixel comparison. Without the header line the reader has to settle the size by
// itself; the 33-point case is written that way.
std::string datText(int n, const Map& f, bool header)
{
    std::ostringstream s;
    if (header)
        s << "3DLUTSIZE " << n << "\n";
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                const Lut3dRGB v = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                s << v.r << " " << v.g << " " << v.b << "\n";
            }
    return s.str();
}

std::string threeDlText(int n, const Map& f, int top = 4095)
{
    std::ostringstream s;
    // The first line lists the mesh points as integers from 0 to top: with n = 17 and top = 4095
    // it starts 0 255 511 and ends at 4095.
    for (int i = 0; i < n; ++i)
        s << (i ? " " : "") << (i * top) / (n - 1);
    s << "\n";
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                const Lut3dRGB v = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                s << std::lround(v.r * 4096) << " " << std::lround(v.g * 4096) << " " << std::lround(v.b * 4096) << "\n";
            }
    return s.str();
}

// Columns in the order blue, green, red.
std::string m3dText(const Map& f)
{
    // 17 points per axis give 17 * 17 * 17 = 4913 entries, the count in the "in" line. Each entry
    // starts with its running index, and values are scaled by 4095, the highest of 4096 output
    // levels.
    const int n = 17;
    std::ostringstream s;
    s << "# m3d\nin 4913\nout 4096\nvalues b g r\n";
    int idx = 0;
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                const Lut3dRGB v = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                s << idx++ << " " << std::lround(v.b * 4095) << " " << std::lround(v.g * 4095) << " "
                  << std::lround(v.r * 4095) << "\n";
            }
    return s.str();
}

class Lut3dTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir.path().toStdString() + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before load opens the file. Binary mode keeps line ends and zero bytes as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Loads a file into a new context; the caller deletes it.
    AVFilterContext* load(const std::string& path, const char* format, int32_t* rc)
    {
        AVFilterContext* ctx = createLutContext();
        setLutContextPath(ctx, path.c_str());
        *rc = lut3d_init(ctx, format);
        return ctx;
    }
    QTemporaryDir dir;
};

// 8-bit RGB gradient covering every sample value on each channel.
std::vector<uint8_t> gradient8()
{
    std::vector<uint8_t> px(256 * 3);
    for (int i = 0; i < 256; ++i) {
        px[3 * i] = uint8_t(i);
        px[3 * i + 1] = uint8_t(255 - i);
        // 7 is odd, so i * 7 modulo 256 visits each value once: blue is covered fully while
        // running out of step with red and green.
        px[3 * i + 2] = uint8_t((i * 7) % 256);
    }
    return px;
}

// Truncates rather than rounds, then clamps: 0.05 gives 12.75 and so 12. The comparisons allow a
// difference of 1 for float error around a whole number.
int expected8(float v) { return std::min(255, std::max(0, int(v * 255.0f))); }

// The expected colour comes from the map itself, not from the loaded table, so errors in reading,
// resampling and interpolation all show up here.
void expectMap8(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, const Map& f, const char* what)
{
    for (size_t i = 0; i < before.size(); i += 3) {
        const Lut3dRGB e = f(before[i] / 255.0f, before[i + 1] / 255.0f, before[i + 2] / 255.0f);
        EXPECT_NEAR(after[i], expected8(e.r), 1) << what << " pixel " << i / 3;
        EXPECT_NEAR(after[i + 1], expected8(e.g), 1) << what << " pixel " << i / 3;
        EXPECT_NEAR(after[i + 2], expected8(e.b), 1) << what << " pixel " << i / 3;
    }
}

// The format word is kept apart from the file name because loading goes by the word passed in. Two
// cases write it in capitals.
struct FormatCase {
    const char* name;
    const char* file;
    const char* format;
    std::function<std::string(const Map&)> text;
};

class LutFormats : public Lut3dTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LutFormats, IdentityAndShiftThroughEveryKernel)
{
    const FormatCase& c = GetParam();
    for (const auto& [mapName, map] : {std::pair<const char*, Map>{"identity", identity}, {"shift", shift}}) {
        int32_t rc = -1;
        AVFilterContext* ctx = load(write(c.file, c.text(map)), c.format, &rc);
        ASSERT_EQ(rc, 0) << c.name << " " << mapName;
        // Files of 5, 16, 17 and 33 points all end up as 16. Resampling does not disturb the
        // comparison, because both maps are linear.
        EXPECT_EQ(ctx->priv->size, 16);
        for (int interp = 0; interp <= 2; ++interp) {
            // Nearest lands on a grid point, which is within half a cell of the exact value.
            if (interp == 0 && std::string(mapName) == "shift")
                continue;
            // The call overwrites its pixels, so each kernel starts from a fresh gradient.
            std::vector<uint8_t> px = gradient8();
            const std::vector<uint8_t> before = px;
            apply_lut_lmv(ctx, px.data(), 256 * 3, 256, 1, false, false, false, interp, 100);
            if (interp == 0) {
                // Nearest snaps to the 16-point grid: within half a cell (255 / 15 / 2) plus rounding.
                for (size_t i = 0; i < px.size(); ++i)
                    EXPECT_NEAR(px[i], before[i], 9) << c.name;
            } else
                expectMap8(before, px, map, c.name);
        }
        deleteLutContext(ctx);
    }
}

const FormatCase kFormats[] = {
    {"cube16", "a.cube", "cube", [](const Map& f) { return cubeText(16, f, true, true); }},
    {"cube33", "b.cube", "cube", [](const Map& f) { return cubeText(33, f); }},
    {"itx", "c.itx", "ITX", [](const Map& f) { return cubeText(5, f); }},
    {"dat33", "d.dat", "dat", [](const Map& f) { return datText(33, f, false); }},
    {"dat17", "e.davlut", "davlut", [](const Map& f) { return datText(17, f, true); }},
    {"3dl17", "f.3dl", "3dl", [](const Map& f) { return threeDlText(17, f); }},
    {"3dl16", "g.3dl", "3DL", [](const Map& f) { return threeDlText(16, f); }},
    {"m3d", "h.m3d", "m3d", [](const Map& f) { return m3dText(f); }},
};

INSTANTIATE_TEST_SUITE_P(Formats, LutFormats, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(Lut3dTest, FormatWordsAndUnreadableFiles)
{
    const std::string path = write("x.cube", cubeText(2, identity));
    int32_t rc = 0;
    for (const char* word : {"CUBE", "Cube", "cube"}) {
        AVFilterContext* ctx = load(path, word, &rc);
        EXPECT_EQ(rc, 0) << word;
        deleteLutContext(ctx);
    }
    // An unknown word is an invalid argument even though the file is readable; a missing file with
    // a known word is invalid data. The two codes keep these cases apart.
    AVFilterContext* ctx = load(path, "lut", &rc);
    EXPECT_EQ(rc, kLut3dInvalidArgument);
    deleteLutContext(ctx);
    ctx = load(dir.path().toStdString() + "/missing.cube", "cube", &rc);
    EXPECT_EQ(rc, kLut3dInvalidData);
    deleteLutContext(ctx);
}

// Counts, like sizes, are read with automatic base: "0x8" is 8 and "0377" is 255.
TEST_F(Lut3dTest, M3dCountsTakeAutomaticBase)
{
    // "in" counts entries, so 8 means two points per axis. "out" 255 makes the divisor 254, which
    // turns 254 into 1 at the far corner; read as decimal, 0377 would give 254 / 376, about 0.68.
    std::string text = "in 0x8\nout 0377\nvalues r g b\n";
    int idx = 0;
    for (int r = 0; r < 2; ++r)
        for (int g = 0; g < 2; ++g)
            for (int b = 0; b < 2; ++b)
                text += std::to_string(idx++) + " " + std::to_string(r * 254) + " " + std::to_string(g * 254)
                    + " " + std::to_string(b * 254) + "\n";
    int32_t rc = -1;
    AVFilterContext* ctx = load(write("counts.m3d", text), "m3d", &rc);
    ASSERT_EQ(rc, 0);
    // Two points per axis scaled by 1/254, resampled to 16: the top corner is 1, the middle 0.
    EXPECT_FLOAT_EQ(ctx->priv->table[15][15][15].r, 1.0f);
    EXPECT_FLOAT_EQ(ctx->priv->table[15][0][0].r, 1.0f);
    EXPECT_FLOAT_EQ(ctx->priv->table[0][15][0].r, 0.0f);
    deleteLutContext(ctx);
}

TEST_F(Lut3dTest, CubeHeaderRules)
{
    int32_t rc = 0;
    // Entries straight after the DOMAIN lines are header lines: the file is refused at its end.
    AVFilterContext* ctx = load(write("nd.cube", cubeText(2, identity, true, false)), "cube", &rc);
    EXPECT_EQ(rc, kLut3dInvalidData);
    deleteLutContext(ctx);
    // A DOMAIN_ line that is neither MIN nor MAX passes as the first header line ...
    const std::string entries = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    ctx = load(write("d2.cube", "LUT_3D_SIZE 2\nDOMAIN_FOO 0 0 0\n\n" + entries), "cube", &rc);
    EXPECT_EQ(rc, 0);
    deleteLutContext(ctx);
    // ... and refuses the file as any later header line.
    ctx = load(write("d3.cube", "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_FOO 1 1 1\n\n" + entries), "cube", &rc);
    EXPECT_EQ(rc, kLut3dInvalidData);
    deleteLutContext(ctx);
    // A later table replaces the first; DOMAIN values are not applied.
    ctx = load(write("two.cube", cubeText(2, shift) + cubeText(3, identity)), "cube", &rc);
    EXPECT_EQ(rc, 0);
    // The identity gives 1 at the red end, while the shift of the first table would give 0.9, so
    // this tells which table was kept.
    EXPECT_NEAR(ctx->priv->table[15][0][0].r, 1.0f, 1e-5);
    deleteLutContext(ctx);
    // No size line: no table.
    ctx = load(write("none.cube", "# nothing\n0 0 0\n"), "cube", &rc);
    EXPECT_EQ(rc, kLut3dInvalidData);
    deleteLutContext(ctx);
}

TEST_F(Lut3dTest, ThreeDlScaleFromHeader)
{
    int32_t rc = 0;
    // First line of 17 values up to 65535: scale 1/65535.
    std::ostringstream s;
    for (int i = 0; i < 17; ++i)
        s << (i ? " " : "") << (i * 65535) / 16;
    s << "\n";
    // All entries are the same colour, so any table position can be checked after resampling from
    // 17 to 16 points.
    for (int i = 0; i < 17 * 17 * 17; ++i)
        s << "65535 0 32767\n";
    AVFilterContext* ctx = load(write("s.3dl", s.str()), "3dl", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_NEAR(ctx->priv->table[3][4][5].r, 1.0f, 1e-6);
    EXPECT_NEAR(ctx->priv->table[3][4][5].b, 32767.0f / 65535.0f, 1e-6);
    deleteLutContext(ctx);
}

TEST_F(Lut3dTest, StrengthAlphaAndChannelOrder)
{
    int32_t rc = 0;
    AVFilterContext* ctx = load(write("s.cube", cubeText(16, shift)), "cube", &rc);
    ASSERT_EQ(rc, 0);
    // RGBA: alpha is never changed; strength 0 changes nothing.
    std::vector<uint8_t> rgba = {200, 100, 50, 77};
    apply_lut_lmv(ctx, rgba.data(), 4, 1, 1, false, false, true, 2, 0);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{200, 100, 50, 77}));
    apply_lut_lmv(ctx, rgba.data(), 4, 1, 1, false, false, true, 2, 100);
    EXPECT_EQ(rgba[3], 77);
    // Red 200 gives 0.1 + 0.8 * 200 / 255 = 0.727, which is 185 in 8 bits.
    EXPECT_NEAR(rgba[0], expected8(0.1f + 0.8f * 200 / 255.0f), 1);
    // Blue first: the first sample is blue.
    std::vector<uint8_t> bgr = {50, 100, 200};
    apply_lut_lmv(ctx, bgr.data(), 3, 1, 1, false, true, false, 2, 100);
    EXPECT_NEAR(bgr[2], expected8(0.1f + 0.8f * 200 / 255.0f), 1);
    EXPECT_NEAR(bgr[0], expected8(0.9f * 50 / 255.0f), 1);
    // Half strength lies half way; 250 acts as 200.
    std::vector<uint8_t> half = {0, 0, 0};
    apply_lut_lmv(ctx, half.data(), 3, 1, 1, false, false, false, 2, 50);
    // At full strength the red of black becomes 0.1, so half strength gives 0.05, or 12 in 8 bits.
    EXPECT_NEAR(half[0], expected8(0.05f), 1);
    std::vector<uint8_t> a = gradient8(), b = gradient8();
    apply_lut_lmv(ctx, a.data(), 768, 256, 1, false, false, false, 2, 200);
    apply_lut_lmv(ctx, b.data(), 768, 256, 1, false, false, false, 2, 250);
    EXPECT_EQ(a, b);
    deleteLutContext(ctx);
}

TEST_F(Lut3dTest, SixteenBitIdentityAndShift)
{
    int32_t rc = 0;
    AVFilterContext* ctx = load(write("s.cube", cubeText(16, shift)), "cube", &rc);
    ASSERT_EQ(rc, 0);
    // Two pixels of three 16-bit samples make the 12-byte stride. Red 0 becomes 6553, green is
    // unchanged and blue 30000 becomes 27000, each within 2.
    std::vector<uint16_t> px = {0, 65535, 30000, 65535, 0, 1000};
    apply_lut_lmv(ctx, reinterpret_cast<uint8_t*>(px.data()), 12, 2, 1, true, false, false, 2, 100);
    EXPECT_NEAR(px[0], int(0.1f * 65535), 2);
    EXPECT_NEAR(px[1], 65535, 2);
    EXPECT_NEAR(px[2], int(0.9f * 30000), 2);
    EXPECT_NEAR(px[3], int((0.1f + 0.8f) * 65535), 2);
    deleteLutContext(ctx);
}

TEST_F(Lut3dTest, CombineAndModify)
{
    int32_t rc = 0;
    AVFilterContext* src = load(write("s.cube", cubeText(16, shift)), "cube", &rc);
    ASSERT_EQ(rc, 0);
    AVFilterContext* dst = createLutContext();
    // A fresh context is accepted as the destination, and at strength 100 it takes over the
    // source's colours as though it had held the identity. As a source it is refused further down.
    EXPECT_EQ(combineWithLutContext(dst, src, 100), 1);
    ASSERT_EQ(dst->priv->size, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(dst->priv->table[i][i][i].r, src->priv->table[i][i][i].r, 1e-5);

    AVFilterContext* other = createLutContext(src);
    EXPECT_EQ(other->priv->path[0], '\0');
    other->priv->size = 8; // a size mismatch is refused and changes nothing
    const Lut3dRGB before = other->priv->table[1][2][3];
    EXPECT_EQ(combineWithLutContext(other, src, 100), 0);
    EXPECT_EQ(other->priv->table[1][2][3].r, before.r);
    // A null source counts as success, unlike a source without a loaded table, which returns 0.
    EXPECT_EQ(combineWithLutContext(other, nullptr, 100), 1);
    AVFilterContext* empty = createLutContext();
    EXPECT_EQ(combineWithLutContext(dst, empty, 100), 0);

    // Full desaturation makes every entry grey.
    modifyLutContext(dst, nullptr, -100);
    // The shift gives this entry the values 0.9, 0.2 and 0.54, so equal channels afterwards can
    // only come from the desaturation.
    const Lut3dRGB e = dst->priv->table[15][3][9];
    EXPECT_NEAR(e.r, e.g, 1e-3);
    EXPECT_NEAR(e.g, e.b, 1e-3);
    // An inverting curve.
    uint8_t curve[256];
    for (int i = 0; i < 256; ++i)
        curve[i] = uint8_t(255 - i);
    modifyLutContext(src, curve, 0);
    // Green is 0 in this corner, so curve[0] = 255 turns it into 1. Red starts at 0.1 there and
    // would fall between two curve steps.
    EXPECT_NEAR(src->priv->table[0][0][0].g, 1.0f, 1e-6);
    deleteLutContext(src);
    deleteLutContext(dst);
    deleteLutContext(other);
    deleteLutContext(empty);
    deleteLutContext(nullptr);
}

TEST(Lut3dHelpers, Interpolation)
{
    // With two points per axis, grid position and colour value are the same number, and each
    // corner stores its own coordinates, so correct interpolation returns the point it is given.
    Lut3dState s{};
    s.size = 2;
    for (int r = 0; r < 2; ++r)
        for (int g = 0; g < 2; ++g)
            for (int b = 0; b < 2; ++b)
                s.table[r][g][b] = Lut3dRGB{float(r), float(g), float(b)};
    const Lut3dRGB p{0.25f, 0.5f, 0.75f};
    const Lut3dRGB t = interpolateTetrahedral(&s, p);
    const Lut3dRGB l = interpolateTrilinear(&s, p);
    EXPECT_NEAR(t.r, 0.25f, 1e-6);
    EXPECT_NEAR(t.b, 0.75f, 1e-6);
    EXPECT_NEAR(l.g, 0.5f, 1e-6);
    // Points outside the table are held at its edge.
    const Lut3dRGB far = interpolateTetrahedral(&s, Lut3dRGB{1e30f, -5.0f, std::nanf("")});
    EXPECT_EQ(far.r, 1.0f);
    EXPECT_EQ(far.g, 0.0f);
    // Not-a-number ends at the lower edge. It compares false with every number, so a clamp has to
    // handle it before the value becomes an index.
    EXPECT_EQ(far.b, 0.0f);
    EXPECT_EQ(av_strcasecmp("CuBe", "cube"), 0);
    EXPECT_TRUE(av_isspace('\v'));
    uint8_t map[4];
    ff_fill_rgba_map_lmv(map, true);
    EXPECT_EQ(map[0], 2);
    EXPECT_EQ(map[3], 3);
}

// Broken and hostile look files: each must be refused or give a table that is safe to apply.
struct BrokenLut {
    const char* what;
    const char* format;
    std::string text;
};

// gtest finds this overload by argument-dependent lookup and prints the description of a failing
// case; otherwise it would dump the bytes of the struct.
void PrintTo(const BrokenLut& c, std::ostream* os)
{
    *os << c.what;
}

class BrokenLuts : public Lut3dTest, public ::testing::WithParamInterface<BrokenLut> {};

TEST_P(BrokenLuts, RefusedOrSafe)
{
    int32_t rc = 0;
    AVFilterContext* ctx = load(write("broken.lut", GetParam().text), GetParam().format, &rc);
    if (rc == 0) {
        ASSERT_EQ(ctx->priv->size, 16) << GetParam().what;
        std::vector<uint8_t> px = gradient8();
        // The same pixels go through all nine passes, so each pass reads what the one before it
        // wrote. No colours are compared; the calls only have to finish.
        for (int strength : {50, 100, 200}) {
            apply_lut_lmv(ctx, px.data(), 768, 256, 1, false, false, false, 2, strength);
            apply_lut_lmv(ctx, px.data(), 768, 256, 1, false, false, false, 1, strength);
            apply_lut_lmv(ctx, px.data(), 768, 256, 1, false, false, false, 0, strength);
        }
        std::vector<uint16_t> px16(300, 40000);
        apply_lut_lmv(ctx, reinterpret_cast<uint8_t*>(px16.data()), 600, 100, 1, true, false, false, 2, 200);
        AVFilterContext* other = createLutContext();
        EXPECT_EQ(combineWithLutContext(other, ctx, 200), 1);
        deleteLutContext(other);
    } else {
        EXPECT_TRUE(rc == kLut3dInvalidData || rc == kLut3dInvalidArgument) << GetParam().what << " " << rc;
    }
    deleteLutContext(ctx);
}

std::string repeated(const std::string& line, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += line;
    return out;
}

// Some cases are odd but may be readable, such as size 0x2 with its eight entries, so the test
// accepts success as well as refusal. Sizes count points per axis: size 4 needs 64 entries, and
// the truncated case has 20. The binary case passes its length explicitly, since a string built
// from the plain literal would stop at the first zero byte.
const BrokenLut kBroken[] = {
    {"cube size beyond any table", "cube", "LUT_3D_SIZE 100000\n0 0 0\n"},
    {"cube size overflowing int", "cube", "LUT_3D_SIZE 99999999999999999999\n0 0 0\n"},
    {"cube size negative", "cube", "LUT_3D_SIZE -3\n0 0 0\n"},
    {"cube size in hex", "cube", "LUT_3D_SIZE 0x2\n" + repeated("0.5 0.5 0.5\n", 8)},
    {"cube truncated", "cube", "LUT_3D_SIZE 4\n" + repeated("0 0 0\n", 20)},
    {"cube huge values", "cube", "LUT_3D_SIZE 2\n" + repeated("1e30 -1e30 3e38\n", 8)},
    {"cube nan values", "cube", "LUT_3D_SIZE 2\n" + repeated("nan inf -inf\n", 8)},
    {"cube letters as entries", "cube", "LUT_3D_SIZE 2\n" + repeated("a b c\n", 8)},
    {"cube overlong line", "cube", "LUT_3D_SIZE 2\n" + std::string(10000, '1') + "\n" + repeated("0 0 0\n", 8)},
    {"dat size one", "dat", "3DLUTSIZE 1\n0 0 0\n"},
    {"dat size huge", "dat", "3DLUTSIZE 0x7fffffff\n"},
    {"dat empty", "dat", ""},
    {"dat short", "dat", "3DLUTSIZE 3\n0 0 0\n1 1 1\n"},
    {"dat huge values", "dat", "3DLUTSIZE 2\n" + repeated("-1e38 1e38 7\n", 8)},
    {"3dl header of 300 points", "3dl", repeated("1 ", 299) + "1\n0 0 0\n"},
    {"3dl mesh shift", "3dl", "Mesh 4 99999\n" + repeated("0 ", 16) + "5000\n\n" + repeated("4095 4095 4095\n", 17 * 17 * 17)},
    {"3dl header only", "3dl", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"},
    {"3dl huge integers", "3dl", repeated("2147483647 -2147483647 99999\n", 17 * 17 * 17)},
    {"m3d empty", "m3d", ""},
    {"m3d counts missing", "m3d", "values r g b\n0 1 2 3\n"},
    {"m3d count one", "m3d", "in 1\nout 1\nvalues r g b\n0 0 0 0\n"},
    {"m3d huge input count", "m3d", "in 2000000000\nout 4096\nvalues r g b\n"},
    {"m3d output count overflow", "m3d", "in 8\nout 99999999999\nvalues r g b\n" + repeated("0 1 2 3\n", 8)},
    {"m3d short entries", "m3d", "in 8\nout 2\nvalues x y z\n0 1 1\n"},
    {"binary junk", "cube", std::string("LUT_3D_SIZE 2\n\x01\x02\xff\xfe\x00\x00 1 1\n", 26)},
};

// No name function is given: the descriptions contain spaces, which gtest does not allow in test
// names, so the cases are numbered instead.
INSTANTIATE_TEST_SUITE_P(Corpus, BrokenLuts, ::testing::ValuesIn(kBroken));

TEST_F(Lut3dTest, RandomMutationsNeverReachOutsideTheTable)
{
    const std::string base = cubeText(3, shift);
    // The fixed seed repeats the same edits from run to run, so a failing round can be reproduced.
    std::mt19937 rng(1234);
    const char pool[] = "0123456789.-+eE \n#LUT_3DSIZEnaif";
    for (int round = 0; round < 200; ++round) {
        std::string text = base;
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The modulo needs a text that is not empty; the refill at the end of the loop body
            // ensures that for the next edit.
            const size_t pos = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[pos] = pool[rng() % (sizeof(pool) - 1)]; break;
            case 1: text.erase(pos, 1 + rng() % 10); break;
            default: text.insert(pos, std::string(1 + rng() % 4, pool[rng() % (sizeof(pool) - 1)])); break;
            }
            if (text.empty())
                text = "x";
        }
        // All four readers get the same damaged cube text, three of them in a layout they do not
        // expect. Either result code is fine, and an accepted table is applied at strength 200,
        // the highest that has an effect.
        for (const char* format : {"cube", "dat", "3dl", "m3d"}) {
            int32_t rc = 0;
            AVFilterContext* ctx = load(write("m.lut", text), format, &rc);
            if (rc == 0) {
                std::vector<uint8_t> px = gradient8();
                apply_lut_lmv(ctx, px.data(), 768, 256, 1, false, false, false, 2, 200);
            }
            deleteLutContext(ctx);
        }
    }
}

} // namespace
