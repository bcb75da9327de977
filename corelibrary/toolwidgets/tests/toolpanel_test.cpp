/*
 * Builds tool panels from real widgets and checks how open state, enabled state and header buttons
 * stay linked. Panel supplies a header, a show action and possible group members; a test connects
 * them through setupShowButton, setGroupEnabler or addEnablerGroup, then clicks or sends releases
 * and reads the state back. The open state is stored in QSettings, so each Panel uses a key of its
 * own. The header tests choose an edition through a static product id, which must be set before
 * the widgets are built. Separate tests cover the bare event filter, the look list and accessible
 * names.
 */
#include "environment/Environment.h"
#include "presets/Look.h"
#include "toolwidgets/GenericToolWidget.h"
#include "toolwidgets/ModifierButton.h"
#include "toolwidgets/ToolHeaderWidget.h"
#include "toolwidgets/WidgetEventFilter.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Counts the releases that reach it.
class Probe : public QLabel {
public:
    using QLabel::QLabel;
    int releases = 0;
    int presses = 0;

protected:
    // The QLabel handlers are not called, so the event stays accepted and does not travel on to
    // the panel.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

// A panel as a subclass builds it: a header, a show action and controls.
struct Panel {
    // Has to be constructed before the members below, which take it as parent. It deletes them, so
    // plain pointers are enough.
    GenericToolWidget panel;
    ToolHeaderWidget* header = new ToolHeaderWidget(&panel);
    QAction* action = new QAction(&panel);
    QCheckBox* checkBox = new QCheckBox(&panel);
    Probe* probe = new Probe(&panel);
    Probe* plain = new Probe(&panel);
    QPushButton* clickable = new QPushButton(&panel);
    ModifierButton* modifier = new ModifierButton(&panel);
    // QSettings persists between runs; a random key makes a test start from a setting that was
    // never written.
    const QString key = QStringLiteral("Show") + QUuid::createUuid().toString(QUuid::Id128);

    Panel()
    {
        auto* layout = new QVBoxLayout(&panel);
        // The casts give the braced list one element type, without which the loop could not deduce
        // it.
        for (QWidget* w : {static_cast<QWidget*>(header), static_cast<QWidget*>(checkBox), static_cast<QWidget*>(probe),
                 static_cast<QWidget*>(plain), static_cast<QWidget*>(clickable), static_cast<QWidget*>(modifier)})
            layout->addWidget(w);
        probe->setText("probe");
        plain->setText("plain");
    }
};

// Sends a release with no press before it. The enabler groups act on the release alone, whereas a
// push button would not click from this.
void release(QWidget* w) { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2)); }

TEST(GenericToolWidget, AnUnwrittenKeyRestoresAClosedPanel)
{
    Panel p;
    // Connected before setup, because restoring the state emits once even though the panel merely
    // stays closed.
    QSignalSpy open(&p.panel, &GenericToolWidget::toolOpenChanged);
    p.panel.setupShowButton(p.key, p.action, p.header->getShowButton(), true);
    EXPECT_FALSE(p.panel.isToolOpen());
    EXPECT_FALSE(p.header->getShowButton()->isChecked());
    EXPECT_EQ(p.header->getShowButton()->arrowType(), Qt::RightArrow);
    ASSERT_EQ(open.count(), 1);
    EXPECT_FALSE(open.first().at(0).toBool());
    EXPECT_TRUE(p.panel.actions().contains(p.action));
}

TEST(GenericToolWidget, ActionButtonAndTitleStayInStepAndRewriteTheSetting)
{
    Panel p;
    // Written before setup, which reads the stored state, so this panel starts open.
    QSettings().setValue(p.key, true);
    p.panel.setupShowButton(p.key, p.action, p.header->getShowButton(), true);
    EXPECT_TRUE(p.panel.isToolOpen());
    EXPECT_EQ(p.header->getShowButton()->arrowType(), Qt::DownArrow);
    // Connected after setup so that the restore is not counted. The four toggles below then report
    // closed, open, closed, open.
    QSignalSpy open(&p.panel, &GenericToolWidget::toolOpenChanged);

    p.action->toggle(); // closes
    EXPECT_FALSE(p.header->getShowButton()->isChecked());
    EXPECT_FALSE(QSettings().value(p.key).toBool());
    p.header->getShowButton()->click(); // opens
    EXPECT_TRUE(p.action->isChecked());
    EXPECT_TRUE(QSettings().value(p.key).toBool());
    p.header->getTitleButton()->click(); // closes
    EXPECT_FALSE(p.action->isChecked());
    EXPECT_EQ(p.header->getShowButton()->arrowType(), Qt::RightArrow);
    p.panel.setToolOpen(true);
    EXPECT_TRUE(p.action->isChecked());

    // One handler run per toggle, whichever control was used.
    ASSERT_EQ(open.count(), 4);
    EXPECT_FALSE(open.at(0).at(0).toBool());
    EXPECT_TRUE(open.at(1).at(0).toBool());
    EXPECT_FALSE(open.at(2).at(0).toBool());
    EXPECT_TRUE(open.at(3).at(0).toBool());
    EXPECT_TRUE(p.panel.isToolOpen());
}

TEST(GenericToolWidget, UntrackedOpenStateMovesArrowAndSettingOnly)
{
    Panel p;
    // The last argument cuts the link to the panel's own open state. With true, the same click
    // would also emit toolOpenChanged.
    p.panel.setupShowButton(p.key, p.action, p.header->getShowButton(), false);
    QSignalSpy open(&p.panel, &GenericToolWidget::toolOpenChanged);
    p.header->getShowButton()->click();
    EXPECT_EQ(p.header->getShowButton()->arrowType(), Qt::DownArrow);
    EXPECT_TRUE(QSettings().value(p.key).toBool());
    EXPECT_FALSE(p.panel.isToolOpen());
    EXPECT_EQ(open.count(), 0);
}

TEST(GenericToolWidget, EnabledStateIsTheGroupEnabler)
{
    Panel p;
    EXPECT_FALSE(p.panel.isToolEnabled());
    // No group enabler is set yet and the enabled state lives in that button, so this call has no
    // effect.
    p.panel.setToolEnabled(true);
    EXPECT_FALSE(p.panel.isToolEnabled());
    QSignalSpy enabled(&p.panel, &GenericToolWidget::toolEnabledChanged);
    // Attaching the button emits nothing: the spy is already listening, and its final count of 2
    // is one switch on and one switch off.
    p.panel.setGroupEnabler(p.header->getEnablerButton());
    p.panel.setToolEnabled(true);
    EXPECT_TRUE(p.panel.isToolEnabled());
    EXPECT_TRUE(p.header->getResetParamsButton()->isEnabled());
    p.panel.setToolEnabled(false); // the switch can be turned off again
    EXPECT_FALSE(p.panel.isToolEnabled());
    EXPECT_FALSE(p.header->getResetParamsButton()->isEnabled());
    EXPECT_EQ(enabled.count(), 2);
}

TEST(GenericToolWidget, GroupLedByACheckBox)
{
    Panel p;
    p.panel.setGroupEnabler(p.header->getEnablerButton());
    // The first widget leads the group, and its kind decides what a release on any member does.
    p.panel.addEnablerGroup({p.checkBox, p.probe});
    p.panel.show();
    // Tool off, box unchecked: a release on any member switches the tool on, checks the box and
    // is swallowed.
    release(p.probe);
    EXPECT_TRUE(p.panel.isToolEnabled());
    EXPECT_TRUE(p.checkBox->isChecked());
    EXPECT_EQ(p.probe->releases, 0);
    // Box checked: the release is passed on.
    release(p.probe);
    EXPECT_EQ(p.probe->releases, 1);
    EXPECT_TRUE(p.checkBox->isChecked());
}

TEST(GenericToolWidget, GroupLedByAPlainControl)
{
    Panel p;
    p.panel.setGroupEnabler(p.header->getEnablerButton());
    // A plain leader has no checked state to consult, so the tool state alone decides whether a
    // release passes.
    p.panel.addEnablerGroup({p.plain, p.probe});
    p.panel.show();
    p.panel.setToolEnabled(true);
    release(p.probe); // tool on: untouched
    EXPECT_EQ(p.probe->releases, 1);
    p.panel.setToolEnabled(false);
    release(p.probe); // tool off: switched on and swallowed
    EXPECT_TRUE(p.panel.isToolEnabled());
    EXPECT_EQ(p.probe->releases, 1);
    // Presses are never filtered.
    p.panel.setToolEnabled(false);
    QTest::mousePress(p.probe, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(p.probe->presses, 1);
    EXPECT_FALSE(p.panel.isToolEnabled());
}

TEST(GenericToolWidget, GroupLedByButtons)
{
    Panel p;
    p.panel.setGroupEnabler(p.header->getEnablerButton());
    p.panel.addEnablerGroup({p.clickable, p.probe});
    p.panel.addEnablerGroup({p.modifier, p.plain});
    p.panel.show();
    QSignalSpy clicked(p.clickable, &QPushButton::clicked);
    release(p.probe); // another button leads: it is clicked and the release swallowed
    EXPECT_TRUE(p.panel.isToolEnabled());
    // The release went to the probe, so this click was made by the group handling and not by the
    // mouse event.
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(p.probe->releases, 0);
    // Both groups share the one tool switch, which has to be off again for the second group to
    // show its effect.
    p.panel.setToolEnabled(false);
    release(p.plain); // a modifier button leads: the tool goes on, the release passes
    EXPECT_TRUE(p.panel.isToolEnabled());
    EXPECT_EQ(p.plain->releases, 1);
}

TEST(WidgetEventFilter, HandsTheFirstWidgetToThePredicate)
{
    QWidget a, b, outsider;
    WidgetEventFilter filter({QEvent::MouseButtonRelease});
    QList<QWidget*> seen;
    filter.setParameters({&a});
    // A second call adds to the watched widgets instead of replacing them.
    filter.setParameters({&b});
    EXPECT_EQ(filter.watchedWidgets(), (QList<QWidget*>{&a, &b}));
    QMouseEvent releaseEvent(QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Called directly, so the filter need not be installed on a widget. A result of true means the
    // event is swallowed.
    EXPECT_FALSE(filter.eventFilter(&b, &releaseEvent)); // no predicate yet
    filter.setFilter([&seen](QWidget* w) {
        seen << w;
        return true;
    });
    EXPECT_TRUE(filter.eventFilter(&b, &releaseEvent));
    // Turned down before the predicate runs, since this widget is not watched. The press below
    // fails on its event type, which leaves seen with a single entry.
    EXPECT_FALSE(filter.eventFilter(&outsider, &releaseEvent));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(filter.eventFilter(&a, &press));
    // The event was for b, yet the predicate was handed a, the first widget registered.
    EXPECT_EQ(seen, (QList<QWidget*>{&a}));
}

TEST(GenericToolWidget, BuiltinLooksShowTheLastGroup)
{
    GenericToolWidget panel;
    QComboBox combo;
    LookGroup warm("Warm"), cool("Cool"), empty("Empty");
    warm.appendLook(Look::fromPath("", "Output/Warm/", "Amber.cube", ""));
    cool.appendLook(Look::fromPath("", "Output/Cool/", "Ice.cube", ""));
    cool.appendLook(Look::fromPath("", "Output/Cool/", "Teal.3dl", ""));

    // Cool comes last, so Ice and Teal are listed and Amber is not. The names are the file names
    // without their extension.
    EXPECT_TRUE(panel.setBuiltinLooks({&warm, &cool}, &combo, false));
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), "Ice");
    EXPECT_EQ(combo.itemData(1, Qt::UserRole + 1).toString(), cool.looks().at(1)->guid());
    EXPECT_EQ(combo.itemData(1, Qt::ToolTipRole).toString(), "Teal");

    // Swapping the order makes Warm the source. The old rows are replaced, and true puts "None" in
    // front, so one look gives two rows.
    EXPECT_TRUE(panel.setBuiltinLooks({&cool, &warm}, &combo, true));
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), "None");
    EXPECT_EQ(combo.itemData(0, Qt::UserRole + 1).toString(), QString(32, QLatin1Char('0')));
    EXPECT_EQ(combo.itemText(1), "Amber");

    // The result tells whether a look was listed. "None" does not count, so an empty group returns
    // false although the combo has one row.
    EXPECT_FALSE(panel.setBuiltinLooks({&empty}, &combo, true));
    EXPECT_EQ(combo.count(), 1); // "None" only
    EXPECT_FALSE(panel.setBuiltinLooks({}, &combo, false));
    EXPECT_EQ(combo.count(), 0);
}

TEST(GenericToolWidget, ShowGivesAccessibleNames)
{
    Panel p;
    // Accessible names are composed on show, so the object names have to be set before it.
    p.panel.setObjectName("ToneTool");
    p.checkBox->setObjectName("boxOne");
    p.panel.show();
    EXPECT_EQ(p.panel.accessibleName(), "ToneTool");
    EXPECT_EQ(p.checkBox->accessibleName(), "ToneTool/boxOne");
    // The button belongs to the header, yet its prefix is the panel's name and not the header's.
    EXPECT_EQ(p.header->getEnablerButton()->accessibleName(), "ToneTool/enablerButton");
    EXPECT_EQ(p.probe->accessibleName(), "ToneTool/");

    GenericToolWidget unnamed;
    auto* child = new QLabel(&unnamed);
    child->setObjectName("x");
    unnamed.show();
    EXPECT_EQ(child->accessibleName(), "/x");
}

TEST(ToolHeaderWidget, StandardEditionLayout)
{
    Environment::setProductId(nullptr);
    GenericToolWidget panel;
    auto* header = new ToolHeaderWidget(&panel);
    EXPECT_EQ(header->objectName(), "toolHeaderWidget");
    EXPECT_TRUE(header->property("isGroup").toBool());
    EXPECT_EQ(header->toolWidget(), &panel);
    EXPECT_TRUE(header->getShowButton()->isChecked());
    EXPECT_EQ(header->getShowButton()->arrowType(), Qt::DownArrow);
    EXPECT_FALSE(header->getResetParamsButton()->isEnabled());
    EXPECT_EQ(header->getResetParamsButton()->size(), QSize(20, 20));
    // Reset and help hidden, the switch shown; the help flag alone shows nothing.
    EXPECT_TRUE(header->getResetParamsButton()->isHidden());
    EXPECT_TRUE(header->getHelpButton()->isHidden());
    EXPECT_FALSE(header->getEnablerButton()->isHidden());
    header->setHelpButtonVisible(true);
    EXPECT_TRUE(header->getHelpButton()->isHidden());
    header->setResetParamsButtonVisible(true);
    EXPECT_FALSE(header->getResetParamsButton()->isHidden());
    // This only records the wish; the button disappears once resetButtonsVisibility() applies it.
    header->setEnablerButtonVisible(false);
    EXPECT_FALSE(header->getEnablerButton()->isHidden());
    header->resetButtonsVisibility();
    EXPECT_TRUE(header->getEnablerButton()->isHidden());
    header->setTitle("Selective Color");
    EXPECT_EQ(header->getTitleButton()->text(), "Selective Color");
    QSignalSpy shown(header, &ToolHeaderWidget::showButtonToggled);
    // The show button starts checked, so the first toggle reports false.
    header->toggleShowButton();
    ASSERT_EQ(shown.count(), 1);
    EXPECT_FALSE(shown.first().at(0).toBool());
}

TEST(ToolHeaderWidget, PartnerEditionShowsButtonsOnHoverAndDimsTheContent)
{
    Environment::setProductId("Halcyra Photo");
    {
        // The enclosing block destroys these widgets before the product id is put back.
        GenericToolWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        auto* header = new ToolHeaderWidget(&panel);
        auto* content = new QLabel("content", &panel);
        layout->addWidget(header);
        layout->addWidget(content);
        header->setResetParamsButtonVisible(true);
        header->setHelpButtonVisible(true);
        EXPECT_FALSE(header->getEnablerButton()->toolTip().isEmpty());
        // Dimming waits for the event loop, so no effect can be found on the content until events
        // have been processed.
        QTest::qWait(10); // the deferred dimming
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
        EXPECT_EQ(header->graphicsEffect(), nullptr);

        // The panel is not on screen, so hovering is simulated by sending the enter and leave
        // events straight to it.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&panel, &enter);
        EXPECT_FALSE(header->getHelpButton()->isHidden());
        EXPECT_FALSE(header->getResetParamsButton()->isHidden());

        // Unlike the dimming, its removal is immediate: the check below runs without another wait.
        header->getEnablerButton()->setChecked(true); // the tool goes on: content undimmed
        EXPECT_EQ(content->graphicsEffect(), nullptr);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&panel, &leave);
        EXPECT_TRUE(header->getHelpButton()->isHidden());
        EXPECT_TRUE(header->getResetParamsButton()->isHidden());
        // The switch goes away with the other buttons even though the tool is on.
        EXPECT_TRUE(header->getEnablerButton()->isHidden());
    }
    Environment::setProductId(nullptr);
}

} // namespace
