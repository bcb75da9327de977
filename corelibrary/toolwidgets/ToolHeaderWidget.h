#pragma once
// The header line of a tool panel: an open/close arrow, the tool's title (a click on it also
// opens or closes the panel), a reset button, a help button and the tool's on/off switch. It
// reports the arrow's and the switch's toggles. In the partner edition the buttons appear while
// the pointer is over the panel, and the panel's content is dimmed while the tool is off.

#include <QFrame>
#include <QPointer>
#include <QUrl>

class GenericToolWidget;
class QAbstractButton;
class QHBoxLayout;
class QPushButton;
class QRadioButton;
class QToolButton;

class ToolHeaderWidget : public QFrame {
    Q_OBJECT
public:
    explicit ToolHeaderWidget(QWidget* parent = nullptr);
    ~ToolHeaderWidget() override;

    void setTitle(const QString& title);
    void setHelpUrl(const QUrl& url);
    QUrl helpUrl() const { return m_helpUrl; }
    // Shows or hides the reset button at once.
    void setResetParamsButtonVisible(bool visible);
    // Take effect at the next hover change (partner edition) or, for the enabler button, at the
    // next resetButtonsVisibility().
    void setHelpButtonVisible(bool visible);
    void setEnablerButtonVisible(bool visible);

    QToolButton* getShowButton() const;
    QToolButton* getResetParamsButton() const;
    QPushButton* getHelpButton() const;
    QRadioButton* getEnablerButton() const;
    QPushButton* getTitleButton() const;
    // The nearest enclosing panel, or null.
    GenericToolWidget* toolWidget() const;

    void toggleShowButton();
    void resetButtonsVisibility();
    // Dims every sibling of the header while the tool is off (partner edition).
    void updateContentWidgetsOpacity();
    // Looks the enclosing panel up again, for a header whose parent changed after construction.
    void initGenericToolWidget();

    bool eventFilter(QObject* object, QEvent* event) override;

signals:
    void showButtonToggled(bool open);
    void enablerButtonToggled(bool enabled);

private:
    struct Ui;
    Ui* m_ui;
    QUrl m_helpUrl;
    bool m_resetParamsButtonVisible = false;
    bool m_helpButtonVisible = false;
    bool m_enablerButtonVisible = true;
    // Held as a plain object: the header filters the tool widget's events, and events keep coming
    // while the tool widget's base classes tear down its children, when it is no longer a
    // GenericToolWidget.
    QPointer<QObject> m_toolWidget;
};
