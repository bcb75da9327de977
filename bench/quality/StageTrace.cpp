// lmv_stage_trace: what the default layer of one built-in preset does to one photograph, stage by
// stage. A tool run by hand (README.md beside this file), not a test.
//
//   lmv_stage_trace IMAGE [GROUP [PRESET]]        (default: Lumivo Primora / Natural)
//
// First the analysis' decisions, from the engine's own analysis of the image (as the interface
// reduces it): for each tint mode whether a cast was found and its red, green, blue gains (the
// mode the preset uses marked), the levels and the automatic strengths. Then the preset's stages
// are switched on one after the other in the order below, each run corrected by the platform as
// the worker corrects a job (same stack, empty detection, no faces), and after each the mean L*,
// a*, b*, C* of the result and its mean CIE76 difference to the input and to the previous step.
// Then each stage is switched off alone from the whole preset, with the same figures and the
// difference to the whole preset's result. Nothing in the engine is changed or hooked: a stage's
// effect is the difference between two runs.
#include "BuiltInPreset.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "platform/QLMVPlatform.h"

#include "StageTraceAnalysis.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct LabMeans {
    double l = 0, a = 0, b = 0, c = 0;
    std::vector<float> lab;
    bool ok = false;
};

double lin(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }

LabMeans measure(const QImage& source)
{
    LabMeans m;
    if (source.isNull())
        return m;
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    const size_t n = size_t(image.width()) * image.height();
    m.lab.resize(n * 3);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const double r = lin(row[3 * x]), g = lin(row[3 * x + 1]), b = lin(row[3 * x + 2]);
            const double fx = labF((0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047);
            const double fy = labF(0.2126729 * r + 0.7151522 * g + 0.0721750 * b);
            const double fz = labF((0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883);
            float* p = &m.lab[(size_t(y) * image.width() + x) * 3];
            p[0] = float(116 * fy - 16);
            p[1] = float(500 * (fx - fy));
            p[2] = float(200 * (fy - fz));
            m.l += p[0];
            m.a += p[1];
            m.b += p[2];
            m.c += std::hypot(p[1], p[2]);
        }
    }
    m.l /= n;
    m.a /= n;
    m.b /= n;
    m.c /= n;
    m.ok = true;
    return m;
}

double deltaE(const LabMeans& x, const LabMeans& y)
{
    if (!x.ok || !y.ok || x.lab.size() != y.lab.size())
        return -1;
    double sum = 0;
    for (size_t i = 0; i < x.lab.size(); i += 3) {
        const double dl = x.lab[i] - y.lab[i], da = x.lab[i + 1] - y.lab[i + 1], db = x.lab[i + 2] - y.lab[i + 2];
        sum += std::sqrt(dl * dl + da * da + db * db);
    }
    return sum / (x.lab.size() / 3);
}

struct Stage {
    const char* name;
    std::function<bool(LMVParams&)> isOn;
    std::function<void(LMVParams&, bool)> set;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: lmv_stage_trace IMAGE [GROUP [PRESET]]\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString groupName = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Lumivo Primora");
    const QString presetName = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("Natural");
    Environment::setBinDirectory(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));

    const std::unique_ptr<QLMVParams> stack = builtInPreset(groupName, presetName);
    if (!stack) {
        std::fprintf(stderr, "no built-in preset '%s' in group '%s'\n", qPrintable(presetName), qPrintable(groupName));
        return 1;
    }
    const QImage original(input);
    if (original.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(input));
        return 1;
    }
    const LMVParams& layer = stack->params[0];
    std::printf("%s, preset %s / %s: white balance %s%s; tint %s mode %d scale %.2f; exposure %s aggressiveness %d automatic %s; contrast %s %.2f; "
                "vibrancy %s %d; fidelity %s mode %d; highlights %s; dynamic %s; black enhance %d\n",
                qPrintable(input), qPrintable(groupName), qPrintable(presetName), layer.dp2_bEnable ? "on" : "off",
                layer.dp2_bEnable && layer.dp2_bAuto ? " automatic" : "", layer.bAbnormalTintRemoval ? "on" : "off",
                layer.eTintMode, layer.fTintScale, layer.bExposure ? "on" : "off", layer.eAggressiveness,
                layer.bUseAutomaticStrengthSelection ? "yes" : "no", layer.bContrast ? "on" : "off", layer.fContrast,
                layer.bVibrancy ? "on" : "off", layer.iTCC, layer.bDCF ? "on" : "off", layer.eDCFMode,
                layer.bHighlightPreservation ? "on" : "off", layer.bDynamic ? "on" : "off", layer.iBlackEnhance);
    {
        QImage rgb = original.convertToFormat(QImage::Format_RGB888);
        printEngineDecisions(rgb.bits(), rgb.width(), rgb.height(), rgb.bytesPerLine(), layer.eTintMode);
    }

    // The stages in the order the engine applies them, each switched by its own flag.
    const std::vector<Stage> stages = {
        {"white balance", [](LMVParams& p) { return p.dp2_bEnable; }, [](LMVParams& p, bool on) { p.dp2_bEnable = on; }},
        {"tint removal", [](LMVParams& p) { return p.bAbnormalTintRemoval; }, [](LMVParams& p, bool on) { p.bAbnormalTintRemoval = on; }},
        {"exposure", [](LMVParams& p) { return p.bExposure; }, [](LMVParams& p, bool on) { p.bExposure = on; }},
        {"contrast", [](LMVParams& p) { return p.bContrast; }, [](LMVParams& p, bool on) { p.bContrast = on; }},
        {"vibrancy", [](LMVParams& p) { return p.bVibrancy; }, [](LMVParams& p, bool on) { p.bVibrancy = on; }},
        {"colour fidelity", [](LMVParams& p) { return p.bDCF; }, [](LMVParams& p, bool on) { p.bDCF = on; }},
        {"highlight preservation", [](LMVParams& p) { return p.bHighlightPreservation; }, [](LMVParams& p, bool on) { p.bHighlightPreservation = on; }},
        {"dynamic range", [](LMVParams& p) { return p.bDynamic; }, [](LMVParams& p, bool on) { p.bDynamic = on; }},
        {"local contrast", [](LMVParams& p) { return p.bLocalContrast; }, [](LMVParams& p, bool on) { p.bLocalContrast = on; }},
        {"light diffusion", [](LMVParams& p) { return p.bLightDiffusion; }, [](LMVParams& p, bool on) { p.bLightDiffusion = on; }},
        {"noise removal", [](LMVParams& p) { return p.nr_bEnabled; }, [](LMVParams& p, bool on) { p.nr_bEnabled = on; }},
        {"sharpening", [](LMVParams& p) { return p.bSharpen; }, [](LMVParams& p, bool on) { p.bSharpen = on; }},
    };
    std::vector<bool> wanted;
    QLMVParams base(*stack);
    for (const Stage& s : stages) {
        wanted.push_back(s.isOn(base.params[0]));
        s.set(base.params[0], false);
    }

    QTemporaryDir work;
    QLMVPlatform platform(QLMVPlatform::SingleThreaded);
    LMVSaveSettings save{};
    save.fJpegQuality = 1.0f;
    save.depth = 2;
    LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    int run = 0;
    const auto correct = [&](const QLMVParams& stackIn) {
        QLMVParams params(stackIn);
        QLMVAIDetection detection;
        detection.sceneCategory = -1;
        platform.updateLmvParamsForApply(&params.params[0], detection);
        platform.setDetectionFacemesh(0, nullptr, nullptr, 478, 0);
        std::unique_ptr<LMVDetector> detector(QLMVPlatform::defaultDetector());
        detector->sceneLabel = -1;
        const QString out = work.filePath(QStringLiteral("step-%1.jpg").arg(run++));
        const int status = platform.processImageFromPath(input, out, &params, true, &save, &crop, false, QString(),
                                                         nullptr, 1, 1, nullptr, nullptr, {}, detector.get());
        return status == 0 ? measure(QImage(out)) : LabMeans();
    };

    const LabMeans in = measure(original);
    std::printf("\n%-24s %7s %7s %7s %7s %9s %9s\n", "after", "L*", "a*", "b*", "C*", "dE input", "dE step");
    std::printf("%-24s %7.2f %7.2f %7.2f %7.2f\n", "input", in.l, in.a, in.b, in.c);
    LabMeans previous = correct(base);
    std::printf("%-24s %7.2f %7.2f %7.2f %7.2f %9.2f %9.2f\n", "no stage (re-encoding)", previous.l, previous.a,
                previous.b, previous.c, deltaE(in, previous), deltaE(in, previous));
    QLMVParams cumulative(base);
    for (size_t i = 0; i < stages.size(); ++i) {
        if (!wanted[i])
            continue;
        stages[i].set(cumulative.params[0], true);
        const LabMeans now = correct(cumulative);
        if (!now.ok) {
            std::printf("%-24s correction failed\n", stages[i].name);
            continue;
        }
        std::printf("%-24s %7.2f %7.2f %7.2f %7.2f %9.2f %9.2f\n", stages[i].name, now.l, now.a, now.b, now.c,
                    deltaE(in, now), deltaE(previous, now));
        previous = now;
    }
    const LabMeans whole = correct(*stack);
    std::printf("%-24s %7.2f %7.2f %7.2f %7.2f %9.2f\n", "the preset as it is", whole.l, whole.a, whole.b, whole.c,
                deltaE(in, whole));

    // Stages share one pass of the tone core, so a stage switched on alone may show nothing: each
    // is also switched off alone from the whole preset.
    std::printf("\n%-24s %7s %7s %7s %7s %9s %9s\n", "without", "L*", "a*", "b*", "C*", "dE input", "dE preset");
    for (size_t i = 0; i < stages.size(); ++i) {
        if (!wanted[i])
            continue;
        QLMVParams without(*stack);
        stages[i].set(without.params[0], false);
        const LabMeans now = correct(without);
        if (!now.ok) {
            std::printf("%-24s correction failed\n", stages[i].name);
            continue;
        }
        std::printf("%-24s %7.2f %7.2f %7.2f %7.2f %9.2f %9.2f\n", stages[i].name, now.l, now.a, now.b, now.c,
                    deltaE(in, now), deltaE(whole, now));
    }
    return 0;
}
