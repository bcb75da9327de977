#pragma once
// The base of every tool panel: whether the panel is open (its content shown) and whether its
// tool is enabled (the header's switch), the open state remembered in the application settings,
// enabler groups that let a click on a control of a switched-off tool switch the tool on,
// accessible names derived from object names, and filling a combo box with looks.

#include <QList>
#include <QPointer>
#include <QVector>
#include <QWidget>

class LookGroup;
class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QToolButton;

class GenericToolWidget : public QWidget {
    Q_OBJECT
public:
    explicit GenericToolWidget(QWidget* parent = nullptr);

    bool isToolOpen() const { return m_toolOpen; }
    // Drives the show button of the first ToolHeaderWidget below the panel; the open flag
    // follows through the show-button connections.
    void setToolOpen(bool open);
    bool isToolEnabled() const;
    void setToolEnabled(bool enabled);
    // The button whose checked state is the tool's enabled state (not owned).
    void setGroupEnabler(QAbstractButton* button);
    QAbstractButton* groupEnabler() const;
    // A click released on any widget of the group switches a switched-off tool on; the enabling
    // acts on the group's first widget.
    void addEnablerGroup(const QVector<QWidget*>& widgets);
    // Restores the open state stored under the key, keeps the action and the button in step and
    // stores every toggle under the key.
    void setupShowButton(const QString& settingsKey, QAction* showAction, QToolButton* showButton, bool trackOpenState);
    // One model per look group, each replacing the previous on the combo box; true when a group
    // had at least one look.
    bool setBuiltinLooks(const QList<LookGroup*>& groups, QComboBox* comboBox, bool withNone);

    // The enabling actions of the enabler groups.
    bool enableCheckbox(QCheckBox* checkBox);
    bool enableGroup();
    bool enableClickable(QAbstractButton* button);
    bool acceptClicksOnDisabled() const { return m_acceptClicksOnDisabled; }

signals:
    void toolOpenChanged(bool open);
    void toolEnabledChanged(bool enabled);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool enablerGroupFilter(QWidget* first);
    // Checks the group enabler when there is one and it is unchecked.
    void switchToolOn();

    bool m_toolOpen = false;
    const bool m_acceptClicksOnDisabled = true;
    QPointer<QAbstractButton> m_groupEnabler;
};
