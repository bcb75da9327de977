// lmv_preset_folder: corrects every JPEG of a folder through one of two roads, so that the quality
// measure (lmv_quality_measure) can put them side by side. A tool run by hand (README.md beside
// this file), not a test.
//
//   lmv_preset_folder engine N INPUTS OUT
//       the engine's exported interface alone: LMV_AutoCorrectPreset with built-in preset N
//   lmv_preset_folder preset GROUP NAME INPUTS OUT [FIELD=VALUE ...]
//       the platform road the worker runs a job through, with one built-in preset of the
//       program's own files, a few of its values changed for an experiment (the fields below)
//
// Every output is an sRGB JPEG of quality 92 under the input's name. Before the files, the tool
// prints the values of the correction record it hands the engine on that road, for comparing.
#include "BuiltInPreset.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "lumivo/LumivoPro.h"
#include "platform/QLMVPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

namespace {

// printf matches labels and arguments by position only, so a label that moves needs its argument
// moved too: "vibrancy %d %d" takes the switch bVibrancy first, then the amount iVibrancy. The
// preset road does not come through here; main prints its LMVParams layer, whose fields differ.
void printCore(const char* road, const LMVCOREPARAM& c)
{
    std::printf("%s: tint %d mode %d scale %.2f | vibrancy %d %d | strength %d automatic %d max %d min %d aggressiveness %d "
                "| contrast %d mode %d %d | bias %d %.2f | highlights %d %d | dynamic %d | fidelity %d mode %d %.2f | "
                "black %d | FAE %d | light diffusion %d %.2f | local contrast %d %d\n",
                road, c.bAbnormalTintRemoval, c.eTintMode, c.fTintScale, c.bVibrancy, c.iVibrancy, c.iStrength,
                c.bUseAutomaticStrengthSelection, c.iMaxStrength, c.iMinStrength, c.eAggressiveness, c.bContrast,
                c.eContrastMode, c.iContrast, c.eBiasMode, c.fBiasScale, c.bHighlightPreservation,
                c.iHighlightPreservation, c.bDynamicRange, c.bDCF, c.eDCFMode, c.fDCF, c.iBlackEnhancement, c.bUseFAE,
                c.bLightDiffusion, c.fLightDiffusion, c.bLocalContrast, c.iLocalContrast);
}

// The fields an experiment may change, by a short name.
const std::map<std::string, std::function<void(LMVParams&, double)>>& fields()
{
    // Built on the first call and kept, so the iterators from separate calls in main belong to the
    // same map and may be compared. Every value arrives as a double: a switch is on for anything
    // but 0, and a whole-number field drops the fraction, so 2.9 becomes 2. Amounts and switches
    // are separate entries: contrast=0.3 sets fContrast but leaves bContrast alone, which needs
    // contrastOn=1.
    static const std::map<std::string, std::function<void(LMVParams&, double)>> table = {
        {"tint", [](LMVParams& p, double v) { p.bAbnormalTintRemoval = v != 0; }},
        {"tintMode", [](LMVParams& p, double v) { p.eTintMode = int32_t(v); }},
        {"tintScale", [](LMVParams& p, double v) { p.fTintScale = float(v); }},
        {"vibrancy", [](LMVParams& p, double v) { p.bVibrancy = v != 0; }},
        {"TCC", [](LMVParams& p, double v) { p.iTCC = int32_t(v); }},
        {"exposure", [](LMVParams& p, double v) { p.bExposure = v != 0; }},
        {"fae", [](LMVParams& p, double v) { p.bFAE = v != 0; }},
        {"automatic", [](LMVParams& p, double v) { p.bUseAutomaticStrengthSelection = v != 0; }},
        {"strength", [](LMVParams& p, double v) { p.iStrength = int32_t(v); }},
        {"governor", [](LMVParams& p, double v) { p.iMaxStrength = int32_t(v); }},
        {"minStrength", [](LMVParams& p, double v) { p.iMinStrength = int32_t(v); }},
        {"aggressiveness", [](LMVParams& p, double v) { p.eAggressiveness = int32_t(v); }},
        {"contrast", [](LMVParams& p, double v) { p.fContrast = float(v); }},
        {"contrastOn", [](LMVParams& p, double v) { p.bContrast = v != 0; }},
        {"contrastMode", [](LMVParams& p, double v) { p.eContrastMode = int32_t(v); }},
        {"dcf", [](LMVParams& p, double v) { p.bDCF = v != 0; }},
        {"dcfMode", [](LMVParams& p, double v) { p.eDCFMode = int32_t(v); }},
        {"fidelity", [](LMVParams& p, double v) { p.iFidelity = int32_t(v); }},
        {"highlights", [](LMVParams& p, double v) { p.bHighlightPreservation = v != 0; }},
        {"highlightStrength", [](LMVParams& p, double v) { p.iHighlightPreservation = int32_t(v); }},
        {"dynamic", [](LMVParams& p, double v) { p.bDynamic = v != 0; }},
        {"dynamicRangeMode", [](LMVParams& p, double v) { p.iDynamicRangeMode = int32_t(v); }},
        {"black", [](LMVParams& p, double v) { p.iBlackEnhance = int32_t(v); }},
        {"noise", [](LMVParams& p, double v) { p.nr_bEnabled = v != 0; }},
        {"noiseStrength", [](LMVParams& p, double v) { p.nr_iStrengthOffset = int32_t(v); }},
        {"noiseDetail", [](LMVParams& p, double v) { p.nr_iDetailOffset = int32_t(v); }},
        {"sharpen", [](LMVParams& p, double v) { p.bSharpen = v != 0; }},
    };
    return table;
}

int engineRoad(int preset, const QDir& inputs, const QDir& out)
{
    // Filled for the printout only. LMV_AutoCorrectPreset below gets the preset's number, so
    // changing a field of this record would alter the printed line and not the images.
    LMVPARAM param;
    LMV_SetParam(&param, preset);
    printCore("engine interface", param.core);
    int failed = 0;
    // Qt matches name filters without regard to case unless told otherwise, so .JPG is taken too,
    // while .jpeg is not. Sorting by name keeps the order of messages the same from run to run.
    for (const QString& file : inputs.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
        QImage image = QImage(inputs.filePath(file)).convertToFormat(QImage::Format_RGB888);
        LMVIMAGE im{};
        im.width = image.width();
        im.height = image.height();
        // QImage pads each row to a multiple of four bytes, so the stride cannot be worked out as
        // width * 3: a row 101 pixels wide holds 303 bytes but takes 304.
        im.stride = image.bytesPerLine();
        im.format = LMV_PIXEL_RGB24;
        // bits() gives writable access to the image's own buffer. The engine corrects the pixels
        // in place, which is why the same image is saved afterwards; it has to stay alive and
        // unchanged in size until then.
        im.data = image.bits();
        const int32_t r = LMV_AutoCorrectPreset(&im, nullptr, preset, -1, nullptr, 0, nullptr, nullptr);
        // A failed file gets no output and the rest still run; the failure shows in the exit code,
        // which is 1 however many files failed.
        if (r != 0) {
            std::fprintf(stderr, "%s: engine result %d\n", qPrintable(file), r);
            ++failed;
            continue;
        }
        image.save(out.filePath(file), "JPEG", 92);
    }
    return failed ? 1 : 0;
}

int platformRoad(const QLMVParams& stack, const QDir& inputs, const QDir& out)
{
    QLMVPlatform platform(QLMVPlatform::SingleThreaded);
    LMVSaveSettings save{};
    // A fraction here, where QImage::save in engineRoad takes 92. Both roads must use the same
    // quality, or the comparison would also measure the JPEG encoding.
    save.fJpegQuality = 0.92f;
    save.depth = 0;
    LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    int failed = 0;
    for (const QString& file : inputs.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
        // A fresh copy for every photograph: the update and the processing below both get a
        // pointer through which they can change the parameters, and a change made for one file
        // must not carry over to the next.
        QLMVParams params(stack);
        QLMVAIDetection detection;
        detection.sceneCategory = -1;
        platform.updateLmvParamsForApply(&params.params[0], detection);
        // The platform object serves all files, so the face data is set again before each one,
        // here with no faces. The scene is given as -1 both in the detection and in the detector.
        platform.setDetectionFacemesh(0, nullptr, nullptr, 478, 0);
        // The caller owns the detector. processImageFromPath gets only the bare pointer, so the
        // unique_ptr has to outlive that call.
        std::unique_ptr<LMVDetector> detector(QLMVPlatform::defaultDetector());
        detector->sceneLabel = -1;
        const int status = platform.processImageFromPath(inputs.filePath(file), out.filePath(file), &params, true,
                                                         &save, &crop, false, QString(), nullptr, 1, 1, nullptr,
                                                         nullptr, {}, detector.get());
        // The platform writes the output file itself, so there is nothing to save here and a
        // failure is only reported and counted.
        if (status != 0) {
            std::fprintf(stderr, "%s: platform status %d\n", qPrintable(file), status);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString road = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // argc counts the program's name too: engine N INPUTS OUT makes exactly 5. The preset road
    // needs at least 6, and whatever follows is read as FIELD=VALUE.
    if (road == QLatin1String("engine") && argc == 5) {
        QDir().mkpath(QString::fromLocal8Bit(argv[4]));
        return engineRoad(std::atoi(argv[2]), QDir(QString::fromLocal8Bit(argv[3])), QDir(QString::fromLocal8Bit(argv[4])));
    }
    if (road == QLatin1String("preset") && argc >= 6) {
        // Set before the preset is loaded and the platform is constructed; the path is taken from
        // the program's own place, not from the working directory.
        Environment::setBinDirectory(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
        std::unique_ptr<QLMVParams> stack = builtInPreset(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        if (!stack) {
            std::fprintf(stderr, "no built-in preset '%s' in group '%s'\n", argv[3], argv[2]);
            return 1;
        }
        // Changes are applied from left to right, so a field given twice keeps its last value.
        for (int i = 6; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            // For strength=90 the sign is at index 8: the key is the 8 characters before it, the
            // value starts at index 9. An argument without the sign gets end(), the same result as
            // an unknown name, so one check covers both.
            const auto field = eq == std::string::npos ? fields().end() : fields().find(arg.substr(0, eq));
            if (field == fields().end()) {
                std::fprintf(stderr, "unknown FIELD=VALUE: %s\n", argv[i]);
                // Leaves before the output folder is made or a photograph is touched, so a
                // mistyped field costs no run.
                return 2;
            }
            // atof gives 0 when it finds no number, so "tint=" switches the field off. Only layer
            // 0 is changed, the layer that is printed below and that platformRoad prepares.
            field->second(stack->params[0], std::atof(arg.c_str() + eq + 1));
        }
        const LMVParams& p = stack->params[0];
        std::printf("preset layer: tint %d mode %d scale %.2f | vibrancy %d TCC %d | exposure %d strength %d automatic %d "
                    "governor %d minimum %d aggressiveness %d | contrast %d mode %d %.2f | highlights %d %d | dynamic %d "
                    "range mode %d | fidelity %d mode %d %d | black %d | FAE %d\n",
                    p.bAbnormalTintRemoval, p.eTintMode, p.fTintScale, p.bVibrancy, p.iTCC, p.bExposure, p.iStrength,
                    p.bUseAutomaticStrengthSelection, p.iMaxStrength, p.iMinStrength, p.eAggressiveness, p.bContrast, p.eContrastMode,
                    p.fContrast, p.bHighlightPreservation, p.iHighlightPreservation, p.bDynamic, p.iDynamicRangeMode, p.bDCF, p.eDCFMode,
                    p.iFidelity, p.iBlackEnhance, p.bFAE);
        // Redirected standard output is held in a buffer; flushing puts the values ahead of
        // anything the run prints to standard error.
        std::fflush(stdout);
        QDir().mkpath(QString::fromLocal8Bit(argv[5]));
        return platformRoad(*stack, QDir(QString::fromLocal8Bit(argv[4])), QDir(QString::fromLocal8Bit(argv[5])));
    }
    std::fprintf(stderr, "usage: lmv_preset_folder engine N INPUTS OUT\n"
                         "       lmv_preset_folder preset GROUP NAME INPUTS OUT [FIELD=VALUE ...]\n");
    // Exit code 2 means a wrong command line; 1 means that the preset was not found or a file
    // failed.
    return 2;
}
