/*
 * Keeps two combo boxes in step as one choice: a scene-detection group, or, with "None" in the
 * first list, a single preset from the second. buildComboBox fills both lists from m_groups with
 * the groups and presets as item data, and the getters read that data back. A user's change
 * arrives in onGroupChosen or onPresetChosen and leaves as one of the two signals, while the
 * setters block this widget's own signals and so stay silent. A new list of groups goes through
 * setPresetGroups, which notes the choice by name, rebuilds, restores and then announces a
 * difference.
 */
#include "settings/PresetQuickAccessWidget.h"

#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "settings/EditorParts.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

using namespace settings;

namespace {

// Item role holding the localised name of the group a preset item belongs to, kept as text so
// that it outlives a replaced group.
const int kGroupNameRole = Qt::UserRole + 1;
// The indent becomes part of the item text in both lists, so names have to be read from the item
// data, not from the displayed text.
const char kIndent[] = "  ";

// A read-only group shows the logo whatever userIcon says. The flag decides for the other groups:
// buildComboBox passes true for the first list and false for the headers of the second, which then
// get no icon.
QIcon groupIcon(const PresetGroup* group, bool userIcon)
{
    if (group->isReadOnly())
        return QIcon(QStringLiteral(":/Style/Images/p-lumivo-logo.svg"));
    return userIcon ? QIcon(QStringLiteral(":/Style/Images/ic-user.svg")) : QIcon();
}

}  // namespace

PresetQuickAccessWidget::PresetQuickAccessWidget(QWidget* parent)
    : QWidget(parent),
      m_sdGroupComboBox(new QComboBox(this)),
      m_singlePresetComboBox(new QComboBox(this))
{
    setMinimumHeight(30);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(styledLabel(this, "sdLabel", tr("Choose an AI Model"), "caption"));
    m_sdGroupComboBox->setObjectName(QStringLiteral("sdGroupComboBox"));
    m_sdGroupComboBox->setFixedHeight(30);
    layout->addWidget(m_sdGroupComboBox);
    layout->addSpacing(10);
    m_singlePresetLabel = styledLabel(this, "singlePresetLabel", tr("Preset"), "caption");
    layout->addWidget(m_singlePresetLabel);
    m_singlePresetComboBox->setObjectName(QStringLiteral("singlePresetComboBox"));
    m_singlePresetComboBox->setFixedHeight(30);
    layout->addWidget(m_singlePresetComboBox);
    setPresetRowVisible(false);

    // currentIndexChanged also fires for changes made by code, so both handlers run during a
    // rebuild or a setter as well. What keeps those changes quiet outside is a blocker on this
    // widget, not on the lists.
    connect(m_sdGroupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PresetQuickAccessWidget::onGroupChosen);
    connect(m_singlePresetComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PresetQuickAccessWidget::onPresetChosen);
}

void PresetQuickAccessWidget::setPresetManager(PresetManager* manager)
{
    // Without this an earlier manager would go on replacing the lists. Since m_manager is a
    // QPointer, a manager already destroyed reads as null here. Passing null leaves the present
    // lists as they are.
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    m_manager = manager;
    if (!manager)
        return;
    connect(manager, &PresetManager::presetGroupsChanged, this, &PresetQuickAccessWidget::setPresetGroups);
    // The signal reports later changes only, so the groups the manager already holds are taken
    // over at once.
    setPresetGroups(manager->groups());
}

void PresetQuickAccessWidget::setPresetRowVisible(bool visible)
{
    m_singlePresetLabel->setVisible(visible);
    m_singlePresetComboBox->setVisible(visible);
}

void PresetQuickAccessWidget::buildComboBox()
{
    // Clearing gives index -1, which both handlers ignore, but the first item added to an empty
    // list becomes current by itself and does run them. Their signals go nowhere because
    // setPresetGroups blocks this widget around the call.
    m_sdGroupComboBox->clear();
    m_singlePresetComboBox->clear();
    for (PresetGroup* group : qAsConst(m_groups)) {
        if (group->isCategoryGroup())
            m_sdGroupComboBox->addItem(groupIcon(group, true), kIndent + group->name(QString()),
                                       QVariant::fromValue(group));
    }
    // This row must stay last, because restore and setCurrentPreset find it as count() - 1: with
    // two scene-detection groups in rows 0 and 1, "None" is 3 - 1 = 2. Its null group tells it
    // from the group rows.
    m_sdGroupComboBox->addItem(kIndent + tr("None"), QVariant::fromValue<PresetGroup*>(nullptr));

    auto* model = qobject_cast<QStandardItemModel*>(m_singlePresetComboBox->model());
    for (PresetGroup* group : qAsConst(m_groups)) {
        if (group->isCategoryGroup())
            continue;
        const QString groupName = group->name(QString());
        auto* header = new QStandardItem(groupIcon(group, false), groupName);
        // A header cannot be picked by the user. It carries no preset either, so the loops that
        // read the item data get a null pointer from it and pass over it.
        header->setFlags(header->flags() & ~Qt::ItemIsSelectable);
        model->appendRow(header);
        for (const QSharedPointer<Preset>& preset : group->presets()) {
            m_singlePresetComboBox->addItem(kIndent + preset->name(), QVariant::fromValue(preset));
            m_singlePresetComboBox->setItemData(m_singlePresetComboBox->count() - 1, groupName, kGroupNameRole);
        }
    }
    {
        const QSignalBlocker blocker(m_singlePresetComboBox);
        // Row 0 is a group's header, so the starting choice is row 1: a first group with two
        // presets gives header, preset, preset, and its first preset is selected. In an empty list
        // index 0 is out of range and nothing becomes current.
        m_singlePresetComboBox->setCurrentIndex(m_singlePresetComboBox->count() > 1 ? 1 : 0);
    }
    setPresetRowVisible(currentSdGroup() == nullptr && m_sdGroupComboBox->currentIndex() >= 0);
}

// The result is resolved only for a group row, or for "None" with a real preset behind it. Index
// -1 in the first list or a header row in the second leaves it unresolved.
PresetQuickAccessWidget::Choice PresetQuickAccessWidget::currentChoice() const
{
    Choice c;
    if (m_sdGroupComboBox->currentIndex() < 0)
        return c;   // unresolved
    if (PresetGroup* group = currentSdGroup()) {
        c.sdGroup = true;
        c.group = group->name(QString());
        c.resolved = true;
        return c;
    }
    if (m_singlePresetComboBox->currentIndex() >= 0 && currentPreset()) {
        c.group = groupName();
        c.preset = presetName();
        c.resolved = true;
    }
    return c;
}

// Looks the names up in the freshly built lists. If no item matches, the defaults set by
// buildComboBox stand, and setPresetGroups then sees a changed choice.
void PresetQuickAccessWidget::restore(const Choice& choice)
{
    if (!choice.resolved) {
        showUnresolvedChoice();
        return;
    }
    if (choice.sdGroup) {
        for (int i = 0; i < m_sdGroupComboBox->count(); ++i) {
            auto* group = m_sdGroupComboBox->itemData(i).value<PresetGroup*>();
            if (group && group->name(QString()) == choice.group) {
                m_sdGroupComboBox->setCurrentIndex(i);
                setPresetRowVisible(false);
                return;
            }
        }
        return;
    }
    for (int i = 0; i < m_singlePresetComboBox->count(); ++i) {
        const auto preset = m_singlePresetComboBox->itemData(i).value<QSharedPointer<Preset>>();
        if (preset && preset->name() == choice.preset
            && m_singlePresetComboBox->itemData(i, kGroupNameRole).toString() == choice.group) {
            m_sdGroupComboBox->setCurrentIndex(m_sdGroupComboBox->count() - 1);
            m_singlePresetComboBox->setCurrentIndex(i);
            setPresetRowVisible(true);
            return;
        }
    }
}

void PresetQuickAccessWidget::setPresetGroups(QList<PresetGroup*> groups)
{
    // The choice is kept by group and preset names, not by displayed text: a preset of the same
    // name in another group must not take its place. Only a choice that really moved is announced.
    const Choice before = currentChoice();
    // "None" is added by each build, so an empty first list means the first fill. Nothing is
    // restored then, and the default choice counts as a change from the unresolved one before it.
    const bool rebuilt = m_sdGroupComboBox->count() > 0;
    {
        const QSignalBlocker blocker(this);
        m_groups = groups;
        buildComboBox();
        if (rebuilt)
            restore(before);
    }
    if (!(currentChoice() == before))
        announce();
}

void PresetQuickAccessWidget::announce()
{
    if (PresetGroup* group = currentSdGroup())
        emit currentSdGroupChanged(group);
    else if (QSharedPointer<Preset> preset = currentPreset())
        emit currentPresetChanged(preset);
}

void PresetQuickAccessWidget::showUnresolvedChoice()
{
    const QSignalBlocker blocker(this);
    m_sdGroupComboBox->setCurrentIndex(-1);
    m_singlePresetComboBox->setCurrentIndex(-1);
    setPresetRowVisible(true);
}

PresetGroup* PresetQuickAccessWidget::currentSdGroup() const
{
    // Null stands for "None" as well as for no current row, so callers that need the difference
    // test the index too.
    if (m_sdGroupComboBox->currentIndex() < 0)
        return nullptr;
    return m_sdGroupComboBox->currentData().value<PresetGroup*>();
}

QSharedPointer<Preset> PresetQuickAccessWidget::currentPreset() const
{
    if (currentSdGroup() || m_singlePresetComboBox->currentIndex() < 0)
        return QSharedPointer<Preset>();
    return m_singlePresetComboBox->currentData().value<QSharedPointer<Preset>>();
}

QString PresetQuickAccessWidget::groupName() const
{
    if (PresetGroup* group = currentSdGroup())
        return group->name(QString());
    if (currentPreset())
        return m_singlePresetComboBox->currentData(kGroupNameRole).toString();
    return QString();
}

QString PresetQuickAccessWidget::presetName() const
{
    const QSharedPointer<Preset> preset = currentPreset();
    return preset ? preset->name() : QString();
}

void PresetQuickAccessWidget::setCurrentSdGroup(PresetGroup* sdGroup)
{
    const QSignalBlocker blocker(this);
    setPresetRowVisible(false);
    // Null means no current row here, not "None", whose item also holds a null group and would be
    // found by the search below. A group that is not listed leaves the current row unchanged.
    if (!sdGroup) {
        m_sdGroupComboBox->setCurrentIndex(-1);
        return;
    }
    const int index = m_sdGroupComboBox->findData(QVariant::fromValue(sdGroup));
    if (index >= 0)
        m_sdGroupComboBox->setCurrentIndex(index);
}

void PresetQuickAccessWidget::setCurrentPreset(QSharedPointer<Preset> preset)
{
    const QSignalBlocker blocker(this);
    setPresetRowVisible(true);
    if (!preset) {
        m_sdGroupComboBox->setCurrentIndex(-1);
        return;
    }
    m_sdGroupComboBox->setCurrentIndex(m_sdGroupComboBox->count() - 1);
    // Presets are compared by address, so one of the same name in another group does not match.
    // Without a match row 0 is selected, a header with no preset, and currentChoice reports the
    // choice as unresolved.
    int found = 0;
    for (int i = 0; i < m_singlePresetComboBox->count(); ++i) {
        const auto p = m_singlePresetComboBox->itemData(i).value<QSharedPointer<Preset>>();
        if (p && p.data() == preset.data()) {
            found = i;
            break;
        }
    }
    m_singlePresetComboBox->setCurrentIndex(found);
}

void PresetQuickAccessWidget::onGroupChosen(int index)
{
    if (index < 0)
        return;
    if (PresetGroup* group = m_sdGroupComboBox->itemData(index).value<PresetGroup*>()) {
        setPresetRowVisible(false);
        emit currentSdGroupChanged(group);
        return;
    }
    // Moving from a group to "None" puts the preset already selected in the second list into
    // effect, so it is reported although that list itself did not change.
    setPresetRowVisible(true);
    if (const QSharedPointer<Preset> preset = currentPreset())
        emit currentPresetChanged(preset);
}

void PresetQuickAccessWidget::onPresetChosen(int index)
{
    if (index < 0)
        return;
    if (const auto preset = m_singlePresetComboBox->itemData(index).value<QSharedPointer<Preset>>())
        emit currentPresetChanged(preset);
}
