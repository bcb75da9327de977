// The channels' preset look-ups answered by the real preset and crop-preset managers.

#include "channels/PresetManagerLookup.h"
#include "presets/CropPreset.h"
#include "presets/CropPresetManager.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "support/QtPrint.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QSharedPointer<Preset> namedPreset(const QString& name)
{
    auto preset = QSharedPointer<Preset>::create();
    preset->setName(name);
    return preset;
}

TEST(PresetManagerLookup, AnswersFromTheManagers)
{
    PresetManager presets;
    auto* studio = new PresetGroup(QStringLiteral("Studio"));
    studio->appendPreset(namedPreset(QStringLiteral("Portrait")));
    auto* scenes = new PresetGroup(QStringLiteral("Scenes"));
    CropPresetManager crops;
    auto head = QSharedPointer<CropPreset>::create();
    head->setName(QStringLiteral("Head"), QString());
    // Only this crop preset gets an explicit mode. "Square" keeps its default, which gives the
    // head-crop checks below one true and one false case.
    head->mode = 1;
    auto fixed = QSharedPointer<CropPreset>::create();
    fixed->setName(QStringLiteral("Square"), QString());
    crops.setPresets({head, fixed});

    // The look-up is built while the preset manager has no groups yet, so the answers below depend
    // on it seeing groups set later.
    PresetManagerLookup lookup(&presets, &crops);
    // The spy must be connected before the groups are set, or it would miss the signal.
    QSignalSpy changed(&lookup, &PresetLookup::presetGroupsChanged);
    presets.setPresetGroups({studio, scenes});
    EXPECT_GE(changed.count(), 1);
    scenes->setCategoryGroup(true);   // the manager sets it from a scene model, which tests lack

    // The group was created as "Studio", so this lower-case query shows that group names match
    // regardless of case.
    EXPECT_TRUE(lookup.hasGroup(QStringLiteral("studio")));
    EXPECT_FALSE(lookup.hasGroup(QStringLiteral("Nowhere")));
    EXPECT_TRUE(lookup.isCategoryGroup(QStringLiteral("Scenes")));
    EXPECT_FALSE(lookup.isCategoryGroup(QStringLiteral("Studio")));
    PresetLookup::Found found;
    EXPECT_TRUE(lookup.presetInGroup(QStringLiteral("Studio"), QStringLiteral("Portrait"), &found));
    EXPECT_EQ(found.group, QStringLiteral("Studio"));
    // "Scenes" exists but holds no presets, so a match in "Studio" must not leak into this group's
    // answer.
    EXPECT_FALSE(lookup.presetInGroup(QStringLiteral("Scenes"), QStringLiteral("Portrait")));
    EXPECT_TRUE(lookup.preset(QStringLiteral("Portrait"), &found));
    EXPECT_EQ(found.name, QStringLiteral("Portrait"));
    // "Square" is only a crop preset, so hasPreset has to cover the crop manager too.
    EXPECT_TRUE(lookup.hasPreset(QStringLiteral("Square")));
    EXPECT_TRUE(lookup.isHeadCropPreset(QStringLiteral("Head")));
    EXPECT_FALSE(lookup.isHeadCropPreset(QStringLiteral("Square")));
    EXPECT_FALSE(lookup.hasPreset(QStringLiteral("Gone")));

    // Null managers are allowed: look-ups then answer false.
    PresetManagerLookup empty(nullptr, nullptr);
    EXPECT_FALSE(empty.hasGroup(QStringLiteral("Studio")));
    EXPECT_FALSE(empty.preset(QStringLiteral("Portrait")));
}

}  // namespace
