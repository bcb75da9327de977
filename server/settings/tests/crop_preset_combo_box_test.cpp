/*
 * Checks that a crop preset combo box mirrors the manager it is given: same order, duplicates
 * kept, and a new list after a preset is added, renamed or removed. The main test connects the two
 * once, then changes the manager or a shared preset and reads the effect back from the box.
 * Selection goes by name, so a name that matches no entry leaves nothing selected.
 */
#include "presets/CropPresetManager.h"
#include "settings/CropPresetComboBox.h"
#include "support/SettingsTestSupport.h"

using namespace settingstest;

namespace {

QSharedPointer<CropPreset> crop(const QString& name)
{
    // With deleteLater as the deleter, dropping the last reference only schedules the deletion, so
    // a signal handler still running on the preset does not lose it midway.
    QSharedPointer<CropPreset> p(new CropPreset, &QObject::deleteLater);
    p->names.insert(QStringLiteral("user"), name);
    return p;
}

// Besides collecting the texts, this checks that each row's user data equals its visible text, so
// every list comparison covers both.
QStringList items(const QComboBox& box)
{
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) {
        EXPECT_EQ(box.itemText(i), box.itemData(i, Qt::UserRole).toString());
        texts << box.itemText(i);
    }
    return texts;
}

TEST(CropPresetComboBoxTest, StartsEmptyDisabledAndNotEditable)
{
    CropPresetComboBox box;
    EXPECT_EQ(box.count(), 0);
    EXPECT_FALSE(box.isEnabled());
    EXPECT_FALSE(box.isEditable());
    EXPECT_EQ(box.currentCropPresetName(), "");
}

TEST(CropPresetComboBoxTest, ListsTheManagersPresetsAndFollowsItsChanges)
{
    CropPresetManager manager;
    QSharedPointer<CropPreset> passport = crop("Passport");
    manager.setPresets({crop("Headshot"), passport, crop("Headshot")});
    CropPresetComboBox box;
    box.setCropPresetManager(&manager);
    EXPECT_EQ(items(box), (QStringList{"Headshot", "Passport", "Headshot"}));
    EXPECT_EQ(box.currentCropPresetName(), "Headshot");

    box.setCurrentCropPresetName("Passport");
    EXPECT_EQ(box.currentIndex(), 1);
    box.setCurrentCropPresetName("passport");   // names compare case-sensitively
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(box.currentCropPresetName(), "");
    box.setCurrentCropPresetName("Headshot");   // two of that name: the first
    EXPECT_EQ(box.currentIndex(), 0);

    box.setCurrentCropPresetName("Passport");
    manager.appendPreset(crop("Square"));
    EXPECT_EQ(items(box).last(), "Square");
    EXPECT_EQ(box.currentIndex(), 0);   // a rebuild makes the first current

    passport->setName("ID card", QStringLiteral("user"));
    EXPECT_EQ(items(box), (QStringList{"Headshot", "ID card", "Headshot", "Square"}));
    // The old name matches nothing after the rename, which clears the selection. Index 0 after the
    // removal below therefore comes from the rebuild.
    box.setCurrentCropPresetName("Passport");
    EXPECT_EQ(box.currentCropPresetName(), "");

    manager.removePreset(passport);
    EXPECT_EQ(items(box), (QStringList{"Headshot", "Headshot", "Square"}));
    EXPECT_EQ(box.currentIndex(), 0);
}

}  // namespace
