// Batch edits of the open-file manager: a setting of the current image copied to the others, or
// one setting given to all. Every change goes through the image documents' own setters, which
// record it for undo; sidecars of touched images are saved in the background.
#include "openfiles/OpenFileManager.h"

#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "imagedocument/LmvImage.h"
#include "openfiles/SidecarManager.h"
#include "presets/Preset.h"
#include "presets/PresetManager.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
const QString kSync = QStringLiteral("sync");
} // namespace

// Decides once, from the current image, how the whole run goes: either its preset is set on the
// other images, or each of them gets the category preset of its own scene. Sidecars are handed
// over in one call after the loop, when the new presets are already in place.
void OpenFileManager::synchronizePreset(bool forwardOnly)
{
    const QSharedPointer<LmvImage> current = currentImage();
    if (!current)
        return;
    // Stays null without a preset manager; followCategories is then false, so the loop never
    // reaches its use of m_presetManager.
    QSharedPointer<Preset> defaultOfCategory;
    if (m_presetManager) {
        const QSharedPointer<Preset> category = m_presetManager->categoryPreset(current->detectedClass().sceneCategory);
        defaultOfCategory = m_presetManager->defaultPresetForCategoryPreset(category);
    }
    // Compared below by object, not by content: a preset with equal values in another object does
    // not count as the scene's default and is passed on to the other images itself.
    const QSharedPointer<Preset> preset = current->preset();
    // The current image follows its scene's default preset: every other image gets the category
    // preset of its own scene, not the current image's.
    const bool followCategories = defaultOfCategory && preset.data() == defaultOfCategory.data();

    std::vector<QSharedPointer<LmvImage>> touched;
    // The forward loop starts behind the current image, so it is listed here; the other mode lists
    // it when the loop meets it. With five images and index 2 current, forward touches 2, 3, 4 and
    // the full run 0 to 4.
    if (forwardOnly)
        touched.push_back(current);
    for (int i = forwardOnly ? m_currentIndex + 1 : 0; i < m_images.size(); ++i) {
        const QSharedPointer<LmvImage>& image = m_images.at(i);
        if (i == m_currentIndex) {
            touched.push_back(image);
            continue;
        }
        if (followCategories) {
            image->setCategoryPreset(m_presetManager->categoryPreset(image->detectedClass().sceneCategory), kSync,
                PushMergeNever);
            image->setNeedsCategoryPreset(true);
        } else {
            image->setPreset(preset, kSync, PushMergeNever);
        }
        touched.push_back(image);
    }
    if (m_sidecarManager && m_sidecarManager->sidecarSavingEnabled())
        m_sidecarManager->saveSidecars(touched);
}

void OpenFileManager::synchronizeCurrentPresetForward() { synchronizePreset(true); }

void OpenFileManager::synchronizeCurrentPresetToAll() { synchronizePreset(false); }

// The current image must get its category preset before the synchronisation, which reads
// current->preset() again and chooses from it whether the other images follow their own scenes or
// take over this preset.
void OpenFileManager::setCategoryPresetToAll()
{
    if (!Environment::imagesNeedCategoryPresetOnLoad())
        return;
    const QSharedPointer<LmvImage> current = currentImage();
    if (!current)
        return;
    const QSharedPointer<Preset> category =
        m_presetManager ? m_presetManager->categoryPreset(current->detectedClass().sceneCategory) : QSharedPointer<Preset>();
    current->setCategoryPreset(category, kSync, PushMergeNever);
    current->setNeedsCategoryPreset(true);
    synchronizeCurrentPresetToAll();
}

void OpenFileManager::setCropToAll(CropSettings settings)
{
    for (const QSharedPointer<LmvImage>& image : m_images) {
        image->setCropSettings(settings, PushMergeNever);
        // An image without a model gets the stored setting only; where a model exists, the crop is
        // applied to it as well.
        if (ImageModel* model = image->imageModel())
            model->applyCrop(settings);
    }
}

void OpenFileManager::resetCropToAll()
{
    for (const QSharedPointer<LmvImage>& image : m_images)
        image->setCropSettings(CropSettings(), PushMergeNever);
}

void OpenFileManager::setHeadCropToAll(QHeadCropProperties properties)
{
    for (const QSharedPointer<LmvImage>& image : m_images)
        image->setHeadCropSettings(properties);
}

void OpenFileManager::synchronizeCurrentRawSettingsForward()
{
    const QSharedPointer<LmvImage> current = currentImage();
    if (!current || !current->rawParams())
        return;
    // Taken by value, and each following image gets its own new object, so that no two images
    // share one set of raw parameters and an edit of one cannot show up in another.
    const LMVRAWParams raw = *current->rawParams();
    for (int i = m_currentIndex + 1; i < m_images.size(); ++i)
        m_images.at(i)->setCorrectionParamsRaw(QSharedPointer<LMVRAWParams>::create(raw));
}

unsigned int OpenFileManager::initialBG(double factor) const
{
    // Mean plus `factor` sample deviations per colour byte, over the images whose detection found
    // a background colour; deviations are summed image by image (Welford's form).
    int n = 0;
    double sum[3] = {0, 0, 0};
    double squares[3] = {0, 0, 0};
    for (const QSharedPointer<LmvImage>& image : m_images) {
        unsigned int colour = 0;
        if (!image->getDetectorBG(&colour))
            continue;
        ++n;
        for (int c = 0; c < 3; ++c) {
            // Byte 0 is the lowest: 0x00804020 gives 0x20, 0x40, 0x80. The top byte is ignored and
            // stays 0 in the result.
            const double x = (colour >> (8 * c)) & 0xFFu;
            sum[c] += x;
            // The first image only starts the sum, as the divisor n * (n - 1) would be zero. For
            // byte values 10, 20, 30 the steps add 10 * 10 / 2 = 50 and 30 * 30 / 6 = 150; the
            // deviation is sqrt(200 / 2) = 10, so factor 1 gives 20 + 10 = 30.
            if (n >= 2) {
                const double d = n * x - sum[c];
                squares[c] += d * d / (static_cast<double>(n) * (n - 1));
            }
        }
    }
    if (n == 0)
        return 0;
    unsigned int packed = 0;
    for (int c = 0; c < 3; ++c) {
        // One image has no deviation: its own colour is the mean.
        const double deviation = n > 1 ? std::sqrt(squares[c] / (n - 1)) : 0.0;
        // The clamp keeps each value within its byte; a larger one would spill into the next
        // colour when shifted. The cast then drops the fraction, so 22.9 is packed as 22.
        const double value = std::clamp(factor * deviation + sum[c] / n, 0.0, 255.0);
        packed |= static_cast<unsigned int>(value) << (8 * c);
    }
    return packed;
}

// Fills the manager's own stack, the one jobBGMaskParams() hands out; that stack must already
// exist here.
void OpenFileManager::setJobBGMaskParam(QLMVParams* stack) { m_jobBGMaskStack->CopyJobBGMaskParams(stack); }

// Without copyExtra, bgm_iBG and bgm_iFG are not taken over separately from the source.
void OpenFileManager::synchronizePostprocessingBG(bool enabled, unsigned int color,
    QList<QSharedPointer<LmvImage>> images, QLMVParams* source)
{
    synchronizePostprocessingBG(enabled, color, images, source, false);
}

void OpenFileManager::synchronizePostprocessingBG(bool enabled, unsigned int color,
    QList<QSharedPointer<LmvImage>> images, QLMVParams* source, bool copyExtra)
{
    ImageList targets = images;
    if (targets.isEmpty()) {
        // The images the user sees first: the current page, the filmstrip, then the rest.
        QSet<LmvImage*> listed;
        // Appends only images not yet listed, so none is processed twice. Page A, B, filmstrip B,
        // C and list A, B, C, D give A, B, C, D; the last call, with the whole list, makes sure no
        // open image is left out.
        auto take = [&](const ImageList& list) {
            for (const QSharedPointer<LmvImage>& image : list) {
                if (!listed.contains(image.data())) {
                    listed.insert(image.data());
                    targets << image;
                }
            }
        };
        take(imagesOnCurrentPage());
        take(imagesVisibleOnFilmstrip());
        take(m_images);
    }
    if (enabled && copyExtra && !source)
        qWarning() << "OpenFileManager: background synchronisation without a source: the extra values stay";
    for (const QSharedPointer<LmvImage>& image : targets) {
        // A null entry in the caller's list ends up as a null preset and is skipped with the same
        // warning.
        const QSharedPointer<Preset> preset = image ? image->preset() : QSharedPointer<Preset>();
        if (!preset) {
            qWarning().noquote() << QStringLiteral("OpenFileManager: %1 has no preset; its background is left as it is")
                                        .arg(image ? image->filePath() : QStringLiteral("(no image)"));
            continue;
        }
        // Layer 0 starts from the preset's values, not the image's current ones.
        QLMVParams stack(4);
        stack.CopyParams(preset->paramsStack());
        LMVParams& layer = stack.params[0];
        layer.bgm_bEnabled = enabled;
        if (enabled) {
            layer.bgm_iColor = static_cast<int32_t>(color);
            m_bgEnabled = true;
            m_bgColor = color;
            stack.CopyJobBGMaskParams(source);
            // Must follow CopyJobBGMaskParams: layer is a reference into the stack, so these two
            // values are the last written and win over anything that call may have put there.
            if (copyExtra && source) {
                layer.bgm_iBG = source->params[0].bgm_iBG;
                layer.bgm_iFG = source->params[0].bgm_iFG;
            }
        }
        image->setCorrectionParams(layer, QStringLiteral("settings"), PushMergeNever);
    }
}
