/*
 * Checks what the slider, spin box and button widgets announce when a user works them and when
 * code sets their value. Synthetic mouse, wheel and key events go straight to a widget, and signal
 * spies count what comes out. The signal with an int and a bool carries the new value plus a flag:
 * on the slider it is true during a drag, on the spin box it is true for a step. Setting a value
 * from code stays silent, so a test can prepare a start value without disturbing the counts.
 */
#include "toolwidgets/ModifierButton.h"
#include "toolwidgets/SliderWrapper.h"
#include "toolwidgets/SpinBoxWrapper.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A shown slider of a known width, range 0..100.
struct Slider {
    // Declared before the spies, which connect to it while they are built; members are built in
    // this order and destroyed in reverse.
    SliderWrapper slider;
    // The overload has to be named because the slider also has the one-argument signal of
    // QAbstractSlider.
    QSignalSpy changes{&slider, qOverload<int, bool>(&SliderWrapper::valueChanged)};
    QSignalSpy stopped{&slider, &SliderWrapper::slidingStopped};
    QSignalSpy doubleClicks{&slider, &SliderWrapper::sliderDoubleClicked};

    explicit Slider(int width = 200)
    {
        slider.setRange(0, 100);
        slider.setFixedSize(width, 20);
        slider.show();
    }
    void press(int x) { QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10)); }
    void release(int x) { QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10)); }
    // A move with the button held (QTest's own move carries no buttons).
    void move(int x)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider, &event);
    }
};

void wheel(QWidget* widget)
{
    // An angle delta of 120 is one notch of a common mouse wheel, turned so as to raise the value.
    QWheelEvent event(QPointF(5, 5), widget->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

TEST(SliderWrapper, APressJumpsToTheClickedSpotAcrossTheWholeWidth)
{
    struct Case {
        int x;
        int expected;
    };
    // minimum + x / width * (maximum - minimum), truncated: the last pixel never gives the maximum.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {100, 50}, {150, 75}, {199, 99}};
    for (const Case& c : cases) {
        // A new slider per case starts at 0 with empty spies, so the count of 1 belongs to this
        // press, even for x = 0 where the value stays 0.
        Slider s;
        s.press(c.x);
        EXPECT_EQ(s.slider.value(), c.expected) << c.x;
        ASSERT_EQ(s.changes.count(), 1) << c.x;
        EXPECT_EQ(s.changes.first().at(0).toInt(), c.expected);
        EXPECT_FALSE(s.changes.first().at(1).toBool());
        s.release(c.x);
        EXPECT_EQ(s.slider.value(), c.expected) << c.x;
    }
}

TEST(SliderWrapper, AClickOnTheCurrentValueStillAnnouncesTheJumpOnce)
{
    Slider s;
    s.slider.setValue(50);
    // 100 / 200 * 100 gives 50, the value already set, so a signal tied to value changes alone
    // would leave the count at 0.
    s.press(100);
    EXPECT_EQ(s.changes.count(), 1);
    EXPECT_EQ(s.slider.value(), 50);
}

TEST(SliderWrapper, QuietSetterEmitsNothing)
{
    Slider s;
    // Listens to the inherited signal too, since the setter must keep both overloads silent.
    QSignalSpy base(&s.slider, qOverload<int>(&QAbstractSlider::valueChanged));
    s.slider.setValue(42);
    EXPECT_EQ(s.slider.value(), 42);
    EXPECT_EQ(s.changes.count(), 0);
    EXPECT_EQ(base.count(), 0);
}

TEST(SliderWrapper, DraggingReportsTrueUntilTheRelease)
{
    Slider s;
    s.press(100);
    s.move(120);
    s.move(140);
    ASSERT_GE(s.changes.count(), 2);
    EXPECT_FALSE(s.changes.at(0).at(1).toBool()); // the jump
    EXPECT_TRUE(s.changes.last().at(1).toBool()); // the drag
    EXPECT_TRUE(s.slider.isDragging());
    // The press put the value at 50 and both moves go right; the exact end value is left open.
    EXPECT_GT(s.slider.value(), 50);
    s.release(140);
    EXPECT_FALSE(s.slider.isDragging());
    EXPECT_EQ(s.stopped.count(), 1);
    // A key press after the drag reports false.
    s.changes.clear();
    QTest::keyClick(&s.slider, Qt::Key_Right);
    ASSERT_EQ(s.changes.count(), 1);
    EXPECT_FALSE(s.changes.first().at(1).toBool());
}

TEST(SliderWrapper, DoubleClickResetsToTheDefault)
{
    struct Case {
        QVariant defaultValue;
        int before;
        int changes;
        int after;
    };
    const Case cases[] = {
        {QVariant(), 30, 0, 30}, // invalid default: only the double-click signal
        {QVariant(30), 30, 0, 30}, // default equals the value: no change
        {QVariant(15), 30, 1, 15},
    };
    for (const Case& c : cases) {
        Slider s;
        s.slider.setDefault(c.defaultValue);
        s.slider.setValue(c.before);
        // Sent alone, without the press that QTest's own double click would add, so the count
        // holds the reset only. A jump to x = 180 would show up as 90.
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(180, 10), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QApplication::sendEvent(&s.slider, &doubleClick);
        EXPECT_EQ(s.doubleClicks.count(), 1);
        EXPECT_EQ(s.slider.value(), c.after);
        EXPECT_EQ(s.changes.count(), c.changes);
    }
}

TEST(SliderWrapper, APressWhileDisabledIsAppliedWhenEnabled)
{
    Slider s;
    s.slider.setEnabled(false);
    // The disabled slider keeps the press and applies it on enabling: 150 / 200 * 100 = 75.
    s.press(150);
    EXPECT_EQ(s.slider.value(), 0);
    EXPECT_TRUE(s.slider.hasPendingPress());
    EXPECT_EQ(s.changes.count(), 0);
    s.slider.setEnabled(true);
    EXPECT_EQ(s.slider.value(), 75);
    EXPECT_EQ(s.changes.count(), 1);
    EXPECT_FALSE(s.slider.hasPendingPress());
    // Enabling again without a pending press changes nothing.
    s.slider.setEnabled(false);
    s.slider.setEnabled(true);
    EXPECT_EQ(s.changes.count(), 1);
}

TEST(SliderWrapper, EveryWheelEventEndsAGesture)
{
    Slider s;
    s.slider.setValue(100);
    wheel(&s.slider); // at the maximum the value cannot move up
    wheel(&s.slider);
    EXPECT_EQ(s.stopped.count(), 2);
}

TEST(SliderWrapper, ZeroWidthIsNoDivision)
{
    SliderWrapper slider;
    slider.setRange(10, 20);
    // With width 0 the position formula has no usable divisor. The pending press is applied on
    // enabling and must leave the value at the minimum, 10.
    slider.resize(0, 20);
    QSignalSpy changes(&slider, qOverload<int, bool>(&SliderWrapper::valueChanged));
    slider.setEnabled(false);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, 5));
    slider.setEnabled(true);
    EXPECT_EQ(slider.value(), 10);
}

TEST(SliderWrapper, FocusChangesAreReported)
{
    QWidget window;
    auto* slider = new SliderWrapper(&window);
    auto* other = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // Focus events reach a widget only in an active window, so the test cannot go on without one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The line edit takes the focus before the spies exist, so the slider's gain below is a real
    // change and is counted once.
    other->setFocus();
    QSignalSpy active(slider, &SliderWrapper::becameActive);
    QSignalSpy inactive(slider, &SliderWrapper::becameInactive);
    slider->setFocus();
    other->setFocus();
    EXPECT_EQ(active.count(), 1);
    EXPECT_EQ(inactive.count(), 1);
}

TEST(SpinBoxWrapper, ChangesCarryTrueAndTheQuietSetterNothing)
{
    SpinBoxWrapper box;
    box.setRange(-100, 100);
    QSignalSpy changes(&box, qOverload<int, bool>(&SpinBoxWrapper::valueChanged));
    box.setValue(12);
    EXPECT_EQ(box.value(), 12);
    EXPECT_EQ(changes.count(), 0);
    box.stepUp();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first().at(0).toInt(), 13);
    EXPECT_TRUE(changes.first().at(1).toBool());
}

TEST(SpinBoxWrapper, InstalledFilterSwallowsTheWheelAndSelectsOnClick)
{
    SpinBoxWrapper box;
    box.setRange(0, 100);
    box.setValue(40);
    // The box filters its own events; without the filter the wheel notch could step 40 up to 41.
    box.installEventFilter(&box);
    box.show();
    wheel(&box);
    EXPECT_EQ(box.value(), 40);
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // Runs the event loop for a moment, so a selection made after the click was handled is seen as
    // well.
    QTest::qWait(20);
    auto* edit = box.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->selectedText(), "40");
}

TEST(ModifierButton, ReportsButtonAndModifiersOnThePressAlone)
{
    ModifierButton button;
    button.show();
    QList<Qt::MouseButton> reported;
    QObject::connect(&button, qOverload<Qt::MouseButton, Qt::KeyboardModifiers>(&ModifierButton::clicked),
        [&reported](Qt::MouseButton which, Qt::KeyboardModifiers) { reported << which; });
    QSignalSpy plain(&button, qOverload<bool>(&QAbstractButton::clicked));
    QSignalSpy pressed(&button, &QAbstractButton::pressed);
    // Press and release both arrive, so a single report means the release adds none.
    QTest::mouseClick(&button, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(reported.first(), Qt::RightButton);
    EXPECT_EQ(plain.count(), 0);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_FALSE(button.isDown());
}

TEST(ModifierButton, TextFormatShowsAtTheNextValue)
{
    ModifierButton button;
    button.setText("start");
    // Setting the format leaves the shown text alone; setValue(12) then fills %1 and gives "12
    // px".
    button.setTextFormat("%1 px");
    EXPECT_EQ(button.text(), "start");
    button.setValue(12);
    EXPECT_EQ(button.text(), "12 px");
    EXPECT_EQ(button.value().toInt(), 12);
}

} // namespace
