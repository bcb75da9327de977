// lmv_quality_measure: the figures of the quality measure (README.md beside this file).
//
//   lmv_quality_measure ORIGINALS INPUTS OURS AUTOLEVEL
//
// ORIGINALS holds the good photographs (<photo>.jpg). INPUTS holds what was corrected, named
// <photo>__<kind>.jpg: good, under, over, flat, warm, cool (degraded copies), pair-a, pair-b,
// pair-c (other encodings of the good photograph) and mirror (the good photograph mirrored left to
// right). OURS holds the corrected files under the same names, AUTOLEVEL the same inputs through
// the one-line peer. Every figure is on the files' 8-bit values read as sRGB (an embedded profile
// is not applied): the mean CIE76 colour difference to the original, the mean L*, a*, b*, and the
// black- and white-clipped shares (every channel at 0-2, or at 253-255).
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// One image in L*a*b*. The three planes run row by row, pixel (x, y) at y * width + x. The shares
// are percentages from 0 to 100. A default object has width 0, and that is how an unreadable file
// is told from a read one.
struct Lab {
    std::vector<float> l, a, b;
    int width = 0, height = 0;
    double blackShare = 0, whiteShare = 0;
    double meanL = 0, meanA = 0, meanB = 0;
    bool ok() const { return width > 0; }
};

// Undoes the sRGB curve, giving light from 0 to 1. The straight part covers the values 0 to 10: 10
// / 255 = 0.0392 is divided by 12.92 and gives 0.0030, while 11 / 255 = 0.0431 already takes the
// power.
double linear(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Cube root with a straight piece near black. Both give 24 / 116 = 0.207 at the joint, so there is
// no step. At 0 the result is 16 / 116, which makes L* = 116 * 16 / 116 - 16 = 0.
double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }

// Returns the whole image in L*a*b* with its means and clipped shares, gathered in one pass. A
// file that cannot be read gives no message, only a result whose ok() is false; callers have to
// check it before using the figures.
Lab readLab(const QString& path)
{
    // A channel has only 256 possible values, so the power is worked out once for each and not for
    // each pixel. The table is filled on the first call without a lock, so calls have to come from
    // one thread.
    static double table[256];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 256; ++i)
            table[i] = linear(i);
        made = true;
    }
    Lab out;
    QImage image(path);
    if (image.isNull())
        return out;
    image = image.convertToFormat(QImage::Format_RGB888);
    out.width = image.width();
    out.height = image.height();
    // The cast comes before the multiplication, so the product is not formed in int.
    const size_t n = size_t(out.width) * out.height;
    out.l.resize(n);
    out.a.resize(n);
    out.b.resize(n);
    size_t black = 0, white = 0;
    double sl = 0, sa = 0, sb = 0;
    for (int y = 0; y < out.height; ++y) {
        // Fetched row by row because QImage may pad the rows.
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < out.width; ++x) {
            const int r8 = row[3 * x], g8 = row[3 * x + 1], b8 = row[3 * x + 2];
            // All three channels have to be at the end of the range: (2, 2, 2) counts as black,
            // (3, 2, 2) does not, and neither does a saturated blue such as (0, 0, 200).
            if (r8 <= 2 && g8 <= 2 && b8 <= 2)
                ++black;
            if (r8 >= 253 && g8 >= 253 && b8 >= 253)
                ++white;
            const double r = table[r8], g = table[g8], b = table[b8];
            // sRGB primaries, D65 white.
            const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
            // Not divided by a white value because its weights already add up to 1. A white pixel
            // thus has X, Y and Z all at 1, which gives L* 100 and a* and b* 0, apart from
            // rounding.
            const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
            const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
            const double fx = labF(X), fy = labF(Y), fz = labF(Z);
            const size_t i = size_t(y) * out.width + x;
            out.l[i] = float(116.0 * fy - 16.0);
            out.a[i] = float(500.0 * (fx - fy));
            out.b[i] = float(200.0 * (fy - fz));
            sl += out.l[i];
            sa += out.a[i];
            sb += out.b[i];
        }
    }
    out.blackShare = 100.0 * black / n;
    out.whiteShare = 100.0 * white / n;
    out.meanL = sl / n;
    out.meanA = sa / n;
    out.meanB = sb / n;
    return out;
}

// Mean CIE76 difference; the second image mirrored left to right when asked. -1 when the sizes differ.
double meanDeltaE(const Lab& x, const Lab& y, bool mirrored = false)
{
    // -1 cannot be a real difference, so it marks a comparison that was not possible; Mean::add
    // leaves it out.
    if (!x.ok() || !y.ok() || x.width != y.width || x.height != y.height)
        return -1;
    double sum = 0;
    for (int row = 0; row < x.height; ++row) {
        for (int col = 0; col < x.width; ++col) {
            const size_t i = size_t(row) * x.width + col;
            // Only the second image is read backwards: at width 4, column 0 of x meets column 3 of
            // y, and column 1 meets column 2.
            const size_t j = size_t(row) * x.width + (mirrored ? x.width - 1 - col : col);
            const double dl = x.l[i] - y.l[j], da = x.a[i] - y.a[j], db = x.b[i] - y.b[j];
            sum += std::sqrt(dl * dl + da * da + db * db);
        }
    }
    return sum / (double(x.width) * x.height);
}

// Past neutral: the photograph's light has a clear colour (mean a*, b* at least 4 from grey) and
// the corrected mean lies on the other side of grey along that colour's direction.
bool pastNeutral(const Lab& original, const Lab& corrected)
{
    const double chroma = std::hypot(original.meanA, original.meanB);
    // Below this the direction of the colour means little, and the return also keeps a zero chroma
    // out of the division.
    if (chroma < 4)
        return false;
    // Length of the corrected mean along the original's colour. For an original at (6, 8) the
    // chroma is 10; a corrected mean of (-1.2, -1.6) gives (-7.2 - 12.8) / 10 = -2, past neutral.
    // One of (0.3, -0.5) gives -0.22, still within the tolerance of 1.
    const double along = (corrected.meanA * original.meanA + corrected.meanB * original.meanB) / chroma;
    return along < -1.0;
}

struct Mean {
    double sum = 0;
    int n = 0;
    void add(double v)
    {
        // Drops the -1 of meanDeltaE from both sum and count, so images of different sizes do not
        // pull the average down.
        if (v >= 0) {
            sum += v;
            ++n;
        }
    }
    // An empty mean reads as 0, so 0.00 in the summary can also stand for no data.
    double value() const { return n ? sum / n : 0; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: lmv_quality_measure ORIGINALS INPUTS OURS AUTOLEVEL\n");
        return 2;
    }
    const QDir originals(QString::fromLocal8Bit(argv[1])), inputs(QString::fromLocal8Bit(argv[2])),
        ours(QString::fromLocal8Bit(argv[3])), autolevel(QString::fromLocal8Bit(argv[4]));
    const QStringList photos = originals.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    const QStringList degradations = {QStringLiteral("under"), QStringLiteral("over"), QStringLiteral("flat"),
                                      QStringLiteral("warm"), QStringLiteral("cool")};

    int goodMovedOurs = 0, goodMovedAuto = 0, pastNeutralOurs = 0, pastNeutralAuto = 0, missing = 0;
    Mean blackBefore, blackOurs, blackAuto, whiteBefore, whiteOurs, whiteAuto, goodOurs, goodAuto;
    // Keyed by the kind of degraded copy; an entry comes into being on first use, so the summary
    // can ask for a kind that was never measured.
    std::map<QString, Mean> degradedIn, degradedOurs, degradedAuto;
    Mean allIn, allOurs, allAuto, pairIn, pairOurs, pairAuto, mirrorOurs, mirrorAuto;
    double pairWorst = 0;
    int pairsOver3 = 0, pairsUnderHalf = 0;

    std::printf("%-34s %-6s %6s %6s %6s | %6s %6s %6s | %6s %6s %6s | %5s %5s %5s | %5s %5s %5s\n", "photograph", "copy",
                "dE in", "ours", "auto", "L*", "a*", "b*", "L*ours", "a*ours", "b*ours", "blk", "blkO", "blkA", "wht",
                "whtO", "whtA");
    for (const QString& file : photos) {
        // Cuts the four characters of ".jpg": beach.jpg becomes beach, and its warm copy is then
        // looked up as beach__warm.jpg.
        const QString photo = file.left(file.size() - 4);
        const Lab original = readLab(originals.filePath(file));
        if (!original.ok())
            continue;
        const auto name = [&](const QString& kind) { return photo + QStringLiteral("__") + kind + QStringLiteral(".jpg"); };
        QStringList kinds = QStringList{QStringLiteral("good")} + degradations;
        for (const QString& kind : kinds) {
            const Lab in = readLab(inputs.filePath(name(kind)));
            const Lab our = readLab(ours.filePath(name(kind)));
            const Lab al = readLab(autolevel.filePath(name(kind)));
            // All three files are needed. If one is absent the copy is left out for every column,
            // so the averages of the input, ours and auto-level rest on the same set.
            if (!in.ok() || !our.ok() || !al.ok()) {
                std::printf("%-34s %-6s missing\n", qPrintable(photo.left(34)), qPrintable(kind));
                ++missing;
                continue;
            }
            const double dIn = meanDeltaE(original, in), dOurs = meanDeltaE(original, our), dAuto = meanDeltaE(original, al);
            // The columns L*, a*, b* show the original's means, not those of the input copy; the
            // first figure of each clipped group is the input's.
            std::printf("%-34s %-6s %6.2f %6.2f %6.2f | %6.1f %6.1f %6.1f | %6.1f %6.1f %6.1f | %5.2f %5.2f %5.2f | %5.2f %5.2f %5.2f\n",
                        qPrintable(photo.left(34)), qPrintable(kind), dIn, dOurs, dAuto, original.meanL, original.meanA,
                        original.meanB, our.meanL, our.meanA, our.meanB, in.blackShare, our.blackShare, al.blackShare,
                        in.whiteShare, our.whiteShare, al.whiteShare);
            // The good copy shows how far a correction moves a photograph that needed none; the
            // other kinds show how near it brings a damaged one to the original, per kind and
            // pooled.
            if (kind == QLatin1String("good")) {
                goodOurs.add(dOurs);
                goodAuto.add(dAuto);
                // The comparison adds 1 or 0; a difference of -1 adds nothing.
                goodMovedOurs += dOurs > 15;
                goodMovedAuto += dAuto > 15;
                pastNeutralOurs += pastNeutral(original, our);
                pastNeutralAuto += pastNeutral(original, al);
                blackBefore.add(in.blackShare);
                blackOurs.add(our.blackShare);
                blackAuto.add(al.blackShare);
                whiteBefore.add(in.whiteShare);
                whiteOurs.add(our.whiteShare);
                whiteAuto.add(al.whiteShare);
            } else {
                degradedIn[kind].add(dIn);
                degradedOurs[kind].add(dOurs);
                degradedAuto[kind].add(dAuto);
                allIn.add(dIn);
                allOurs.add(dOurs);
                allAuto.add(dAuto);
            }
        }

        // Two encodings: the inputs' difference and the outputs' difference, each pair against pair-a.
        const Lab a = readLab(inputs.filePath(name(QStringLiteral("pair-a"))));
        // The outputs for pair-a are compared with the other outputs, not with the original: the
        // question is whether near-equal inputs end up alike, whatever the correction did to them.
        const Lab aOurs = readLab(ours.filePath(name(QStringLiteral("pair-a"))));
        const Lab aAuto = readLab(autolevel.filePath(name(QStringLiteral("pair-a"))));
        for (const QString& other : {QStringLiteral("pair-b"), QStringLiteral("pair-c")}) {
            const Lab b = readLab(inputs.filePath(name(other)));
            const Lab bOurs = readLab(ours.filePath(name(other)));
            const Lab bAuto = readLab(autolevel.filePath(name(other)));
            if (!a.ok() || !b.ok() || !aOurs.ok() || !bOurs.ok() || !aAuto.ok() || !bAuto.ok()) {
                ++missing;
                continue;
            }
            const double dIn = meanDeltaE(a, b), dOurs = meanDeltaE(aOurs, bOurs), dAuto = meanDeltaE(aAuto, bAuto);
            std::printf("%-34s %-6s inputs %.2f apart, outputs: ours %.2f, auto %.2f\n", qPrintable(photo.left(34)),
                        qPrintable(other), dIn, dOurs, dAuto);
            pairIn.add(dIn);
            pairOurs.add(dOurs);
            pairAuto.add(dAuto);
            // The summary's count and worst value use only pairs that pass this limit. With inputs
            // 0.3 apart and outputs 4.2 apart, the pair adds to both counters and pairWorst
            // becomes at least 4.2.
            if (dIn < 0.5) {
                ++pairsUnderHalf;
                pairsOver3 += dOurs > 3;
                pairWorst = std::max(pairWorst, dOurs);
            }
        }
        // Mirrored, corrected, mirrored back: against the good photograph's own output.
        const Lab goodOurs = readLab(ours.filePath(name(QStringLiteral("good"))));
        const Lab goodAuto = readLab(autolevel.filePath(name(QStringLiteral("good"))));
        const Lab mOurs = readLab(ours.filePath(name(QStringLiteral("mirror"))));
        const Lab mAuto = readLab(autolevel.filePath(name(QStringLiteral("mirror"))));
        if (goodOurs.ok() && mOurs.ok() && goodAuto.ok() && mAuto.ok()) {
            // The mirrored output is only read backwards here; no file is turned back.
            const double dOurs = meanDeltaE(goodOurs, mOurs, true), dAuto = meanDeltaE(goodAuto, mAuto, true);
            std::printf("%-34s %-6s mirrored back, to the unmirrored output: ours %.2f, auto %.2f\n",
                        qPrintable(photo.left(34)), "mirror", dOurs, dAuto);
            mirrorOurs.add(dOurs);
            mirrorAuto.add(dAuto);
        }
    }

    // The photograph count is the number of good copies that gave a valid difference for ours, so
    // an original without its good files is not in it.
    std::printf("\nSummary over %d photographs (%d files missing)\n", goodOurs.n, missing);
    std::printf("  good photographs moved by mean dE > 15:   ours %d, auto-level %d (mean dE ours %.2f, auto-level %.2f)\n",
                goodMovedOurs, goodMovedAuto, goodOurs.value(), goodAuto.value());
    std::printf("  pushed past neutral (against their light): ours %d, auto-level %d\n", pastNeutralOurs, pastNeutralAuto);
    std::printf("  degraded copies, mean dE to the original:  degraded %.2f, ours %.2f, auto-level %.2f\n", allIn.value(),
                allOurs.value(), allAuto.value());
    for (const QString& kind : degradations)
        std::printf("    %-6s degraded %6.2f  ours %6.2f  auto-level %6.2f\n", qPrintable(kind), degradedIn[kind].value(),
                    degradedOurs[kind].value(), degradedAuto[kind].value());
    // The signed figure is a difference of two percentages, in points: from 0.200 to 0.350 prints
    // as +0.150.
    std::printf("  black-clipped share (%%): before %.3f, ours %.3f (%+.3f points), auto-level %.3f\n", blackBefore.value(),
                blackOurs.value(), blackOurs.value() - blackBefore.value(), blackAuto.value());
    std::printf("  white-clipped share (%%): before %.3f, ours %.3f, auto-level %.3f\n", whiteBefore.value(),
                whiteOurs.value(), whiteAuto.value());
    std::printf("  two encodings: inputs %.2f apart on average; outputs ours %.2f, auto-level %.2f; of %d pairs under 0.5 "
                "apart, %d outputs more than 3 apart (worst %.2f)\n",
                pairIn.value(), pairOurs.value(), pairAuto.value(), pairsUnderHalf, pairsOver3, pairWorst);
    std::printf("  mirrored and back, to the unmirrored output: ours %.2f, auto-level %.2f\n", mirrorOurs.value(),
                mirrorAuto.value());
    return 0;
}
