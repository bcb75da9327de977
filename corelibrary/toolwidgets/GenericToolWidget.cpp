/*
 * Keeps a panel's open flag, its enabled state and its controls in step through Qt signals. The
 * enabled state is not stored but read from the group enabler, so it means nothing until
 * setGroupEnabler has been called. The open flag changes only in setupShowButton and the
 * connection made there, which also writes the settings. Releases caught by an enabler group go
 * through enablerGroupFilter, whose result tells whether the release is used up or still reaches
 * the control.
 */
#include "toolwidgets/GenericToolWidget.h"

#include "parameters/ParamUtils.h"
#include "presets/Look.h"
#include "toolwidgets/ModifierButton.h"
#include "toolwidgets/ToolHeaderWidget.h"
#include "toolwidgets/WidgetEventFilter.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QStandardItemModel>
#include <QToolButton>

GenericToolWidget::GenericToolWidget(QWidget* parent)
    : QWidget(parent)
{
}

void GenericToolWidget::setToolOpen(bool open)
{
    // The search covers all descendants, and a panel without a header is left as it is.
    const QList<ToolHeaderWidget*> headers = findChildren<ToolHeaderWidget*>();
    if (!headers.isEmpty())
        headers.first()->getShowButton()->setChecked(open);
}

// A panel with no enabler, or whose enabler has been destroyed, counts as switched off.
bool GenericToolWidget::isToolEnabled() const { return m_groupEnabler && m_groupEnabler->isChecked(); }

void GenericToolWidget::setToolEnabled(bool enabled)
{
    if (m_groupEnabler)
        m_groupEnabler->setChecked(enabled);
}

void GenericToolWidget::setGroupEnabler(QAbstractButton* button)
{
    m_groupEnabler = button;
    // Nothing is emitted for the state the button already has, so a listener must read
    // isToolEnabled() once itself.
    if (button)
        connect(button, &QAbstractButton::toggled, this, &GenericToolWidget::toolEnabledChanged);
}

QAbstractButton* GenericToolWidget::groupEnabler() const { return m_groupEnabler.data(); }

void GenericToolWidget::addEnablerGroup(const QVector<QWidget*>& widgets)
{
    // Releases only: the press has already gone to the control (or been ignored when disabled).
    auto* filter = new WidgetEventFilter({QEvent::MouseButtonRelease}, this);
    filter->setParameters(widgets);
    filter->setFilter([this](QWidget* first) { return enablerGroupFilter(first); });
}

bool GenericToolWidget::enablerGroupFilter(QWidget* first)
{
    if (!acceptClicksOnDisabled() || !first)
        return false;
    // QCheckBox and ModifierButton are both QAbstractButtons, so they are tested first; otherwise
    // enableClickable would take them.
    if (auto* checkBox = qobject_cast<QCheckBox*>(first))
        return enableCheckbox(checkBox);
    if (qobject_cast<ModifierButton*>(first)) {
        // The button reacts to the press of its own; it still gets the release.
        switchToolOn();
        return false;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(first))
        return enableClickable(button);
    return enableGroup();
}

void GenericToolWidget::switchToolOn()
{
    if (m_groupEnabler && !m_groupEnabler->isChecked())
        m_groupEnabler->setChecked(true);
}

bool GenericToolWidget::enableCheckbox(QCheckBox* checkBox)
{
    switchToolOn();
    // A box that is already checked still gets the release and can be unchecked in the normal way.
    if (!checkBox || checkBox->isChecked())
        return false;
    // Checked here already, so the release must not toggle it back.
    checkBox->setChecked(true);
    return true;
}

bool GenericToolWidget::enableClickable(QAbstractButton* button)
{
    // click() does nothing on a disabled button, so the tool goes on first, which lets slots of
    // toolEnabledChanged enable it.
    switchToolOn();
    if (button)
        button->click();
    return true;
}

bool GenericToolWidget::enableGroup()
{
    // Only the release that switches the tool on is used up; the next one returns false and passes
    // through.
    if (m_groupEnabler && !m_groupEnabler->isChecked()) {
        m_groupEnabler->setChecked(true);
        return true;
    }
    return false;
}

void GenericToolWidget::setupShowButton(const QString& settingsKey, QAction* showAction, QToolButton* showButton,
    bool trackOpenState)
{
    if (!showAction || !showButton)
        return;
    // A key never stored reads as 0, so the panel starts closed. The state is applied before the
    // connections exist, so restoring it does not write it back.
    const bool open = QSettings().value(settingsKey, 0).toBool();
    showAction->setCheckable(true);
    showAction->setChecked(open);
    showButton->setChecked(open);
    showButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    if (trackOpenState) {
        m_toolOpen = open;
        // Sent even when the restored state is closed, so listeners connected earlier learn the
        // starting state.
        emit toolOpenChanged(open);
    }
    // The pair cannot loop, as toggled is emitted only on a change: a click on the button checks
    // the action, whose setChecked on the button then changes nothing. The button must be
    // checkable.
    connect(showButton, &QToolButton::toggled, showAction, &QAction::setChecked);
    connect(showAction, &QAction::toggled, showButton, &QToolButton::setChecked);
    // The action may outlive the button; the state is then still stored, and only the arrow is
    // skipped.
    QPointer<QToolButton> button(showButton);
    connect(showAction, &QAction::toggled, this, [this, button, settingsKey, trackOpenState](bool isOpen) {
        if (button)
            button->setArrowType(isOpen ? Qt::DownArrow : Qt::RightArrow);
        QSettings().setValue(settingsKey, isOpen);
        if (trackOpenState) {
            m_toolOpen = isOpen;
            emit toolOpenChanged(isOpen);
        }
    });
    // A shortcut given to the action works while the panel's window is active.
    addAction(showAction);
}

bool GenericToolWidget::setBuiltinLooks(const QList<LookGroup*>& groups, QComboBox* comboBox, bool withNone)
{
    if (!comboBox)
        return false;
    comboBox->clear();
    bool anyLook = false;
    // QComboBox::currentData() reads Qt::UserRole by default, so code that wants the guid must
    // name this role.
    const int guidRole = Qt::UserRole + 1;
    for (LookGroup* group : groups) {
        auto* model = new QStandardItemModel(this);
        if (withNone) {
            auto* none = new QStandardItem(tr("None"));
            // The zero guid lets this row be read like a look's, but the row does not count
            // towards the result.
            none->setData(QString::fromStdString(stringFromGuid(zeroGuid())), guidRole);
            none->setData(tr("None"), Qt::ToolTipRole);
            model->appendRow(none);
        }
        if (group) {
            for (Look* look : group->looks()) {
                if (!look)
                    continue;
                const QString name = look->name(QString());
                auto* item = new QStandardItem(name);
                item->setData(name, Qt::ToolTipRole);
                item->setData(look->guid(), guidRole);
                model->appendRow(item);
                anyLook = true;
            }
        }
        comboBox->setModel(model);
    }
    return anyLook;
}

void GenericToolWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setAccessibleName(objectName());
    const QString prefix = objectName() + QLatin1Char('/');
    // Repeated at every show, so children added since are named too. Nesting is not reflected: in
    // a panel "curves" a "reset" button at any depth becomes "curves/reset".
    for (QWidget* child : findChildren<QWidget*>())
        child->setAccessibleName(prefix + child->objectName());
}
