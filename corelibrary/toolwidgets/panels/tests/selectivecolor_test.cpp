/*
 * Drives a real selective-colour panel through its child widgets and checks the stacks, signals
 * and colours that result. The usual path is readParams to load a stack, an edit through a button,
 * slider or pick, then fillParams into a second stack that is compared with the expected ramps.
 * Three things live outside the panel and link the steps: the product id, the hue centres in
 * lmv::defaults and the selected range index in QSettings. The first two have to be set before a
 * panel is constructed. Some relays are queued, so a test that counts signals may have to let the
 * event loop run first.
 */
#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "presets/ToolPreset.h"
#include "presets/ToolPresetManager.h"
#include "toolwidgets/ColorSlider.h"
#include "toolwidgets/FourHandleSlider.h"
#include "toolwidgets/HueDialog.h"
#include "toolwidgets/SliderWrapper.h"
#include "toolwidgets/SpinBoxWrapper.h"
#include "toolwidgets/ToolHeaderWidget.h"
#include "toolwidgets/panels/SelectiveColorWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using Ramp = std::array<int, 4>;

// Puts the ramp in the order it runs round the hue circle: r to a is the lower feather, a to m the
// full part, m to p the upper feather. As an array it compares in one EXPECT_EQ.
Ramp rampOf(const LMVP_SELECTIVECOLOR& c) { return {c.r, c.a, c.m, c.p}; }

// Built around the centre the range has at the moment of the call, not its initial one. After a
// pick at 100, defaultRamp(4, 30, 4) gives 81, 85, 115, 119, so a test that wants the old ramp
// must call this before moving the centre.
Ramp defaultRamp(int index, int range = 15, int feather = 15)
{
    Ramp ramp;
    lmv::defaults::rangefeather2ramp(&ramp[0], &ramp[1], &ramp[2], &ramp[3], index, range, feather);
    return ramp;
}

// Every test starts from the standard edition and the initial hue centres.
class SelectiveColor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The edition and the centres are set before the panel is built because its form and its
        // ranges depend on them. The spies come last, so signals emitted directly by the
        // constructor are not counted.
        Environment::setProductId(nullptr);
        lmv::defaults::resetHueRangeCenters();
        panel = std::make_unique<SelectiveColorWidget>();
        changes = std::make_unique<QSignalSpy>(panel.get(), &SelectiveColorWidget::changed);
        deactivations = std::make_unique<QSignalSpy>(panel.get(), &SelectiveColorWidget::deactivateCurrentPreset);
    }
    void TearDown() override
    {
        // The panel goes first, so none is alive while the shared edition and centres are put
        // back.
        panel.reset();
        Environment::setProductId(nullptr);
        lmv::defaults::resetHueRangeCenters();
    }

    // Reports a missing child by name. It uses EXPECT because the ASSERT macros return without a
    // value and so cannot be used in a function that returns one. T may be a base class: hueSlider
    // is found both as ColorSlider and as SliderWrapper.
    template <typename T>
    T* child(const char* name) const
    {
        T* widget = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Takes the number from the object name, counted from 1. In the standard edition the range
    // index is one less, so select(3) stores index 2.
    QPushButton* button(int number) const { return child<QPushButton>(QByteArray("colorButton_") + QByteArray::number(number)); }
    // What a click on a colour button emits (the buttons are disabled while the tool is off).
    void select(int number) const { emit button(number)->clicked(true); }
    QRadioButton* enabler() const { return child<ToolHeaderWidget>("toolHeaderWidget")->getEnablerButton(); }
    // Runs the event loop briefly so that queued relays arrive. Called before clearSpies, it keeps
    // signals of the preparation out of the count that follows.
    void settle() { QTest::qWait(5); }
    void clearSpies()
    {
        changes->clear();
        deactivations->clear();
    }
    // Answers the next hue dialog: sets the hue and accepts, or rejects.
    void answerHueDialog(int hue, bool accept, int* shownWith = nullptr)
    {
        // Has to be called before the action that opens the dialog, since a modal dialog holds the
        // caller until it closes. The timer then fires inside the dialog's own event loop.
        // shownWith must stay valid until that has happened.
        QTimer::singleShot(0, [=] { poll(hue, accept, shownWith, 200); });
    }

    std::unique_ptr<SelectiveColorWidget> panel;
    std::unique_ptr<QSignalSpy> changes;
    std::unique_ptr<QSignalSpy> deactivations;

private:
    // Looks for an active hue dialog and tries again every 10 ms while tries remain; 200 tries
    // make about two seconds. The lambda copies its arguments because this call has returned by
    // the time the timer fires.
    void poll(int hue, bool accept, int* shownWith, int tries)
    {
        if (auto* dialog = qobject_cast<HueDialog*>(QApplication::activeModalWidget())) {
            // Read before the slider is moved, so it reports the hue the dialog was opened with.
            if (shownWith)
                *shownWith = dialog->hue();
            // The hue is set even when the dialog is to be rejected, so a cancelled value that
            // leaked through would show.
            dialog->hueSlider()->setValue(hue);
            (accept ? dialog->okButton() : dialog->cancelButton())->click();
            return;
        }
        if (tries > 0)
            QTimer::singleShot(10, [=] { poll(hue, accept, shownWith, tries - 1); });
    }
};

// A stack with every selective-colour field away from its default.
std::unique_ptr<QLMVParams> editedStack()
{
    auto stack = std::make_unique<QLMVParams>(4);
    LMVParams& p = stack->params[0];
    p.bSelectiveColor = true;
    p.bGroupSelectiveColor = true;
    p.bSplitColor = true;
    p.iSplitColorWarm = 35;
    p.iSplitColorCold = -20;
    for (int i = 0; i < 8; ++i) {
        LMVP_SELECTIVECOLOR& c = p.selectiveColor[i];
        // Ranges made with their own width around a centre of their own.
        const int centre = (i * 45 + 7) % 360;
        const int range = 10 + 2 * i, feather = 5 + i;
        // Works back from the centre to the outer edge; 360 is added because % keeps the sign of a
        // negative number. For i = 0 the centre is 7, range 10 and feather 5: 7 - 5 - 5 = -3
        // becomes 357, and then a = 2, m = 12, p = 17, a ramp that crosses 0.
        c.r = (centre - feather - (range + 1) / 2 + 360) % 360;
        c.a = (c.r + feather) % 360;
        c.m = (c.a + range) % 360;
        c.p = (c.r + range + 2 * feather) % 360;
        // Hue shifts run from -20 to 29 and saturation from 50 to -27, so both signs are covered
        // and neighbouring ranges cannot be confused.
        c.H = i * 7 - 20;
        c.S = 50 - i * 11;
        c.L = i * 3;
    }
    return stack;
}

TEST_F(SelectiveColor, FormOfTheStandardEdition)
{
    EXPECT_EQ(panel->objectName(), "SelectiveColorWidget");
    EXPECT_EQ(panel->windowTitle(), "Form");
    EXPECT_EQ(panel->width(), 305);
    // qobject_cast finds an interface only if the class declares it to Qt's meta-object system.
    // The result must be the same base pointer that static_cast gives.
    EXPECT_EQ(qobject_cast<LMVParamsFill*>(panel.get()), static_cast<LMVParamsFill*>(panel.get()));
    EXPECT_EQ(child<ToolHeaderWidget>("toolHeaderWidget")->getTitleButton()->text(), "Selective Color");
    EXPECT_EQ(QSettings().value("SelectiveColorIndex").toInt(), 0);
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(button(n)->property("index").toInt(), n - 1);
        EXPECT_EQ(button(n)->size(), QSize(35, 35));
    }
    // These controls belong to the six-range edition. They exist here too but stay hidden.
    for (const char* hidden : {"eyeDropperPlusButton", "eyeDropperMinusButton", "colorScale", "fourHandleSlider"})
        EXPECT_TRUE(child<QWidget>(hidden)->isHidden()) << hidden;
    EXPECT_FALSE(child<QWidget>("rangeSlider")->isHidden());
    EXPECT_TRUE(child<ToolHeaderWidget>("toolHeaderWidget")->getResetParamsButton()->isHidden());
    EXPECT_FALSE(child<QWidget>("groupSelectiveControls")->isEnabled());
    EXPECT_FALSE(child<QWidget>("colorButtonGroup")->isEnabled());
    // The controls show the stored range of the default working stack.
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->value(), 15);
    EXPECT_EQ(child<SliderWrapper>("featherSlider")->value(), 15);
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->defaultValue().toInt(), 15);
    // The colour held before any range has been shown. Once a range is selected the colour is
    // built from its centre, which for hue 0 would give a slightly different red.
    EXPECT_EQ(panel->currentColor(), QColor("#f50707"));
    EXPECT_EQ(SelectiveColorWidget::colorRangeCount(), 8);
    EXPECT_EQ(changes->count(), 0);
}

TEST_F(SelectiveColor, ReadAndFillRoundTripOnARealStack)
{
    auto source = editedStack();
    panel->readParams(source.get());
    EXPECT_EQ(changes->count(), 0); // the panel's own signals are blocked while it reads
    EXPECT_TRUE(enabler()->isChecked());
    EXPECT_TRUE(child<QCheckBox>("selectivColorCheckbox")->isChecked());
    EXPECT_EQ(child<SpinBoxWrapper>("warmSpinBox")->value(), 35);
    EXPECT_EQ(child<SliderWrapper>("coolSlider")->value(), -20);
    // Range 0 is the selected one, so the controls show its values: hue 0 * 7 - 20 = -20, range
    // 10, feather 5.
    EXPECT_EQ(child<SpinBoxWrapper>("hueSpinBox")->value(), -20);
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->value(), 10);
    EXPECT_EQ(child<SliderWrapper>("featherSlider")->value(), 5);
    // Reading a stack also moves the shared centres to the middle of each ramp it holds: 7, 52, 97
    // and so on. Button 3 shows range 2, hence hue 97.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(lmv::defaults::hueRangeCenter(i), (i * 45 + 7) % 360) << i;
    EXPECT_TRUE(button(3)->styleSheet().startsWith("background-color: hsl(97, 255, 128)"));

    // A fresh stack still has its own defaults, so the edited values can only get there through
    // the panel.
    QLMVParams target(4);
    panel->fillParams(&target);
    const LMVParams& in = source->params[0];
    const LMVParams& out = target.params[0];
    EXPECT_EQ(out.bSelectiveColor, in.bSelectiveColor);
    EXPECT_EQ(out.bGroupSelectiveColor, in.bGroupSelectiveColor);
    EXPECT_EQ(out.bSplitColor, in.bSplitColor);
    EXPECT_EQ(out.iSplitColorWarm, in.iSplitColorWarm);
    EXPECT_EQ(out.iSplitColorCold, in.iSplitColorCold);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rampOf(out.selectiveColor[i]), rampOf(in.selectiveColor[i])) << i;
        EXPECT_EQ(out.selectiveColor[i].H, in.selectiveColor[i].H) << i;
        EXPECT_EQ(out.selectiveColor[i].S, in.selectiveColor[i].S) << i;
        EXPECT_EQ(out.selectiveColor[i].L, in.selectiveColor[i].L) << i;
    }
    // The label lists r/a -- m\p of the selected range, here range 0 with its ramp across 0
    // degrees.
    EXPECT_EQ(child<QLabel>("rampLabel")->text(), QString::fromUtf8("357\u00b0/2\u00b0 -- 12\u00b0\\17\u00b0"));
}

TEST_F(SelectiveColor, ReadParamsCentresEachRangeOnItsFullPart)
{
    QLMVParams stack(4);
    // The full part runs from 355 up through 0 to 25, 30 degrees wide, so the centre is 355 + 15 =
    // 370, or 10. A plain average of 355 and 25 would give 190, on the far side of the circle.
    stack.params[0].selectiveColor[3] = {340, 355, 25, 40, 0, 0, 0};
    // Here a equals m, so the full part has no width and the centre is that very hue, 120.
    stack.params[0].selectiveColor[4] = {100, 120, 120, 140, 0, 0, 0};
    panel->readParams(&stack);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(3), 10);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(4), 120);
}

// The stack is first filled with values no default range has, so a ramp that fillParams left alone
// would show up as 1, 2, 3, 4.
TEST_F(SelectiveColor, FillBeforeTheFirstReadWritesTheDefaultRanges)
{
    QLMVParams stack(4);
    for (int i = 0; i < 8; ++i)
        stack.params[0].selectiveColor[i] = {1, 2, 3, 4, 5, 6, 7};
    panel->fillParams(&stack);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rampOf(stack.params[0].selectiveColor[i]), defaultRamp(i)) << i;
}

// Goes the whole way through a file: the panel's preset manager writes it, and a separate preset
// reads it back. That preset is filled with odd values first, so anything the file failed to
// supply would keep them and fail the comparison.
TEST_F(SelectiveColor, AToolPresetWrittenBeforeTheFirstReadKeepsTheDefaultRanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("early.selectivecolor");
    ASSERT_TRUE(panel->toolPresetManager()->writePreset(path));
    QSharedPointer<ToolPreset> preset = ToolPreset::create(SelectiveColorToolWidget);
    for (int i = 0; i < 8; ++i)
        preset->paramsStack()->params[0].selectiveColor[i] = {1, 2, 3, 4, 5, 6, 7};
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&file);
    preset->read(reader);
    for (int i = 0; i < 8; ++i) {
        const LMVP_SELECTIVECOLOR& c = preset->paramsStack()->params[0].selectiveColor[i];
        EXPECT_EQ(rampOf(c), defaultRamp(i)) << i;
        EXPECT_EQ(c.H, 0);
    }
}

TEST_F(SelectiveColor, ClickingAColourButtonSelectsAndShowsItsRange)
{
    QLMVParams defaults(4);
    panel->readParams(&defaults);
    clearSpies();
    select(3);
    EXPECT_EQ(QSettings().value("SelectiveColorIndex").toInt(), 2);
    // Button 3 stands for range index 2, whose initial centre is 60.
    EXPECT_EQ(panel->currentColor(), QColor::fromHsl(60, 255, 128));
    // The border colour marks the selection: #C6C6C7 on the chosen button, #252730 on the one no
    // longer chosen.
    EXPECT_TRUE(button(3)->styleSheet().contains("#C6C6C7"));
    EXPECT_TRUE(button(1)->styleSheet().contains("#252730"));
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->value(), 15);
    // The hue slider's ends lie 60 degrees either side of the centre: 60 - 60 = 0 and 60 + 60 =
    // 120.
    EXPECT_EQ(child<ColorSlider>("hueSlider")->startColor().hslHue(), 0);
    EXPECT_EQ(child<ColorSlider>("hueSlider")->endColor().hslHue(), 120);
    // Showing a range moves neither its centre nor its ramp.
    EXPECT_EQ(lmv::defaults::hueRangeCenter(2), 60);
    QLMVParams out(4);
    panel->fillParams(&out);
    EXPECT_EQ(rampOf(out.params[0].selectiveColor[2]), defaultRamp(2));
    // With an odd range the lower half is rounded up: (15 + 1) / 2 = 8, so a = 60 - 8 = 52 and m =
    // 52 + 15 = 67. The feather of 15 then gives 37 and 82.
    EXPECT_EQ(child<QLabel>("rampLabel")->text(), QString::fromUtf8("37\u00b0/52\u00b0 -- 67\u00b0\\82\u00b0"));
}

TEST_F(SelectiveColor, HueDialogRecentresTheRangeKeepingRangeAndFeather)
{
    auto source = editedStack();
    panel->readParams(source.get());
    select(3);
    // Range 2 was read with range 14 and feather 7. Setting 20 and 10 by hand shows that
    // recentring keeps what the controls hold now, not what the stack brought.
    child<SpinBoxWrapper>("rangeSpinBox")->setValue(20);
    child<SliderWrapper>("rangeSlider")->setValue(20);
    child<SliderWrapper>("featherSlider")->setValue(10);
    settle();
    clearSpies();

    int shownWith = -1;
    // Arranged before the double click is sent, because sendEvent returns only after the dialog
    // has closed.
    answerHueDialog(200, true, &shownWith);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(17, 17), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button(3), &doubleClick);

    EXPECT_EQ(shownWith, 97); // opened with the range's centre
    EXPECT_EQ(lmv::defaults::hueRangeCenter(2), 200);
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->value(), 20);
    EXPECT_EQ(child<SliderWrapper>("featherSlider")->value(), 10);
    EXPECT_EQ(changes->count(), 1);
    EXPECT_EQ(deactivations->count(), 1);
    EXPECT_TRUE(button(3)->styleSheet().startsWith("background-color: hsl(200, 255, 128)"));
    QLMVParams out(4);
    panel->fillParams(&out);
    const LMVP_SELECTIVECOLOR& c = out.params[0].selectiveColor[2];
    // Centre 200 with range 20 and feather 10: 200 - 10 = 190 and 210 bound the full part, 180 and
    // 220 the feathers.
    EXPECT_EQ(rampOf(c), (Ramp{180, 190, 210, 220}));
    EXPECT_EQ(c.H, source->params[0].selectiveColor[2].H); // shifts stay
    EXPECT_EQ(c.S, source->params[0].selectiveColor[2].S);
    // A range that was not selected keeps its ramp.
    EXPECT_EQ(rampOf(out.params[0].selectiveColor[5]), rampOf(source->params[0].selectiveColor[5]));

    // A rejected dialog changes nothing.
    clearSpies();
    // The helper moves the dialog to 10 before it cancels, so the centre staying at 200 shows that
    // the cancelled hue was dropped.
    answerHueDialog(10, false);
    QApplication::sendEvent(button(3), &doubleClick);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(2), 200);
    EXPECT_EQ(changes->count(), 0);
}

TEST_F(SelectiveColor, EyeDropperPickRecentresTheStoredRange)
{
    QLMVParams defaults(4);
    panel->readParams(&defaults);
    select(5); // range 4, centre 180
    child<SliderWrapper>("rangeSlider")->setValue(30);
    child<SliderWrapper>("featherSlider")->setValue(4);
    settle();
    // This spy watches the request to start picking, which goes out with true when the button is
    // switched on.
    QSignalSpy eyedropper(panel.get(), &SelectiveColorWidget::eyedropperclicked);
    child<QPushButton>("eyedropper_button")->click();
    ASSERT_EQ(eyedropper.count(), 1);
    EXPECT_TRUE(eyedropper.first().at(0).toBool());
    EXPECT_TRUE(child<QCheckBox>("selectivColorCheckbox")->isChecked());
    // Lets relays from the slider moves and the button arrive now, so that the single change
    // counted below comes from the pick.
    settle();
    clearSpies();
    // Stands in for a pick in the image. With the eye dropper on, the pick moves the whole ramp to
    // the new centre, switches the button off and drops the current preset.
    panel->setColorHue(100);
    EXPECT_FALSE(child<QPushButton>("eyedropper_button")->isChecked());
    EXPECT_EQ(lmv::defaults::hueRangeCenter(4), 100);
    EXPECT_EQ(deactivations->count(), 1);
    EXPECT_EQ(changes->count(), 1);
    QLMVParams out(4);
    panel->fillParams(&out);
    // Worked out after the centre has moved to 100. Half of 30 either side gives 85 and 115, and
    // the feather of 4 gives 81 and 119.
    EXPECT_EQ(rampOf(out.params[0].selectiveColor[4]), defaultRamp(4, 30, 4));
    EXPECT_EQ(rampOf(out.params[0].selectiveColor[4]), (Ramp{81, 85, 115, 119}));
}

TEST_F(SelectiveColor, PickWithoutEyeDropperMovesOnlyTheCentreAndColours)
{
    QLMVParams defaults(4);
    panel->readParams(&defaults);
    select(2);
    clearSpies();
    // Must be taken before the pick, because defaultRamp follows the live centre: around 20 it
    // gives 357, 12, 27, 42, around 33 it would give a different ramp.
    const Ramp before = defaultRamp(1);
    panel->setColorHue(33);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(1), 33);
    EXPECT_EQ(panel->currentColor().hslHue(), 33);
    EXPECT_EQ(button(2)->styleSheet(),
        "background-color: hsl(33, 255, 128); margin: 7px; border-radius: 3px; border: 3px solid #C6C6C7");
    EXPECT_EQ(changes->count(), 1);
    // Without the eye dropper the pick is announced with false and the current preset stays
    // active, unlike the eye-dropper pick in the test before.
    EXPECT_FALSE(changes->first().at(0).toBool());
    EXPECT_EQ(deactivations->count(), 0);
    EXPECT_EQ(rampOf(panel->workingStack()->params[0].selectiveColor[1]), before); // the ramp is untouched
}

TEST_F(SelectiveColor, ResetRestoresDefaultsAndTheSelectedRange)
{
    auto source = editedStack();
    panel->readParams(source.get());
    select(4); // stored index 3
    const bool enabledBefore = enabler()->isChecked();
    clearSpies();
    // Called directly because the header's reset button is hidden in the standard edition.
    panel->on_resetParamsButton_clicked();
    // The selection survives the reset, although each colour button is gone through on the way.
    EXPECT_EQ(QSettings().value("SelectiveColorIndex").toInt(), 3);
    EXPECT_EQ(enabler()->isChecked(), enabledBefore);
    EXPECT_FALSE(child<QCheckBox>("selectivColorCheckbox")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("splitColorWarmthCheckbox")->isChecked());
    EXPECT_EQ(child<SpinBoxWrapper>("warmSpinBox")->value(), 0);
    EXPECT_EQ(child<SpinBoxWrapper>("coolSpinBox")->value(), 0);
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->value(), 15);
    // The edited stack had moved this centre to 3 * 45 + 7 = 142; the reset brings back the
    // initial 120.
    EXPECT_EQ(lmv::defaults::hueRangeCenter(3), 120);
    // Once per colour button and once at the end, and the enabler switched back on relays its toggle.
    EXPECT_EQ(changes->count(), 10);
    QLMVParams out(4);
    panel->fillParams(&out);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rampOf(out.params[0].selectiveColor[i]), defaultRamp(i)) << i;
        EXPECT_EQ(out.params[0].selectiveColor[i].H, 0) << i;
        EXPECT_EQ(out.params[0].selectiveColor[i].L, 0) << i;
    }
}

TEST_F(SelectiveColor, EditsAreRelayedOnceAfterTheEventLoopTurns)
{
    panel->show();
    // The hue controls sit in a group that is enabled only with this check box, so it has to be on
    // before they are stepped.
    child<QCheckBox>("selectivColorCheckbox")->setChecked(true);
    settle();
    clearSpies();
    SpinBoxWrapper* hueBox = child<SpinBoxWrapper>("hueSpinBox");
    // stepBy is what Qt calls for the arrow keys and the wheel, so this goes the way of a user's
    // edit.
    hueBox->stepBy(5);
    EXPECT_EQ(changes->count(), 0); // queued
    settle();
    EXPECT_EQ(child<SliderWrapper>("hueSlider")->value(), 5);
    ASSERT_EQ(changes->count(), 1);
    // The spin box relays true, whereas the key-driven slider move further down relays false.
    EXPECT_TRUE(changes->first().at(0).toBool());
    EXPECT_EQ(deactivations->count(), 1);

    // A slider moved by a key relays its dragging flag, false; the spin box follows quietly.
    clearSpies();
    // triggerAction emits actionTriggered as a key press does, which a plain setValue would not.
    child<SliderWrapper>("warmSlider")->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    settle();
    EXPECT_EQ(child<SpinBoxWrapper>("warmSpinBox")->value(), 1);
    ASSERT_EQ(changes->count(), 1);
    EXPECT_FALSE(changes->first().at(0).toBool());

    // The feather spin box reaches the slider that fillParams reads.
    child<SpinBoxWrapper>("featherSpinBox")->stepBy(6);
    EXPECT_EQ(child<SliderWrapper>("featherSlider")->value(), 21);
}

TEST_F(SelectiveColor, UncheckingTheSelectiveCheckBoxOnlyRelaysTheToggle)
{
    QCheckBox* box = child<QCheckBox>("selectivColorCheckbox");
    box->setChecked(true);
    clearSpies();
    // Written behind the panel's back, so the test can tell whether unticking the box rewrites the
    // index and whether ticking it reads the index again.
    QSettings().setValue("SelectiveColorIndex", 5);
    box->click(); // off
    EXPECT_FALSE(child<QWidget>("groupSelectiveControls")->isEnabled());
    EXPECT_EQ(changes->count(), 1);
    EXPECT_EQ(deactivations->count(), 1);
    EXPECT_EQ(QSettings().value("SelectiveColorIndex").toInt(), 5);
    box->click(); // on: the stored range is selected and shown
    // Index 5 is the range whose initial centre is 240.
    EXPECT_EQ(panel->currentColor(), QColor::fromHsl(240, 255, 128));
}

TEST_F(SelectiveColor, StoredIndexOutsideTheRangesCountsAsZero)
{
    // Valid indices in this edition are 0 to 7. Both 12 and -3 must read as 0, and edits and picks
    // made meanwhile must land in range 0 instead of indexing past the array.
    QSettings().setValue("SelectiveColorIndex", 12);
    EXPECT_EQ(SelectiveColorWidget::storedColorIndex(), 0);
    child<SpinBoxWrapper>("hueSpinBox")->setValue(9);
    QLMVParams out(4);
    panel->fillParams(&out);
    EXPECT_EQ(out.params[0].selectiveColor[0].H, 9);
    panel->setColorHue(50);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(0), 50);
    QSettings().setValue("SelectiveColorIndex", -3);
    panel->updateSelectiveColorParams();
    EXPECT_EQ(SelectiveColorWidget::storedColorIndex(), 0);
}

TEST_F(SelectiveColor, StacksWithoutLayersAreLeftAlone)
{
    // Value-initialised, so its fields start at zero and it has no layers. Reading and filling
    // must return without touching params[0], and a null stack gets the same treatment; the
    // controls keep the 15 they had.
    LMVParamsStack empty{};
    QLMVParams view(&empty);
    panel->readParams(&view);
    panel->fillParams(&view);
    panel->readParams(nullptr);
    panel->fillParams(nullptr);
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->value(), 15);
}

TEST_F(SelectiveColor, RampConversions)
{
    int r, a, m, p, index, range, feather;
    // Range 2 has centre 60, so range 20 and feather 10 give 50 to 70 for the full part and 40 to
    // 80 overall. The reverse call has to find the same index from the ramp alone.
    SelectiveColorWidget::rangefeather2ramp(&r, &a, &m, &p, 2, 20, 10);
    EXPECT_EQ((Ramp{r, a, m, p}), (Ramp{40, 50, 70, 80}));
    SelectiveColorWidget::ramp2rangefeather(40, 50, 70, 80, &index, &range, &feather);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(range, 20);
    EXPECT_EQ(feather, 10);

    // This form takes no feather: the ramp comes out as three equal steps of 11 degrees, from 343
    // across 0 to 16. With range 0 all four points fall on the centre.
    SelectiveColorWidget::range2ramp(&r, &a, &m, &p, 0, 30);
    EXPECT_EQ((Ramp{r, a, m, p}), (Ramp{343, 354, 5, 16}));
    SelectiveColorWidget::ramp2range(343, 354, 5, 16, &index, &range);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(range, 30);
    SelectiveColorWidget::range2ramp(&r, &a, &m, &p, 3, 0);
    EXPECT_EQ((Ramp{r, a, m, p}), (Ramp{120, 120, 120, 120}));

    // The distance counts only upwards: a middle 5 degrees above centre 0 belongs to range 1.
    SelectiveColorWidget::ramp2rangefeather(345, 355, 15, 25, &index, &range, &feather);
    EXPECT_EQ(index, 1);
    // Invalid ramps give no range.
    struct Invalid {
        int r, a, m, p;
    };
    // The first has no lower feather but 10 degrees of upper one, the second has its full part
    // running backwards from 30 to 20, and the third ends its full part at 40, beyond the outer
    // edge at 30. The index is not checked for these.
    for (const Invalid& v : {Invalid{10, 10, 20, 30}, Invalid{10, 30, 20, 40}, Invalid{10, 20, 40, 30}}) {
        SelectiveColorWidget::ramp2rangefeather(v.r, v.a, v.m, v.p, &index, &range, &feather);
        EXPECT_EQ(range, 0);
        EXPECT_EQ(feather, 0);
        SelectiveColorWidget::ramp2range(v.r, v.a, v.m, v.p, &index, &range);
        EXPECT_EQ(range, 0);
    }
    // Shown in the panel, an invalid ramp leaves the controls at their minimums.
    QLMVParams stack(4);
    stack.params[0].selectiveColor[0] = {10, 10, 20, 30, 0, 0, 0};
    panel->readParams(&stack);
    EXPECT_EQ(child<SliderWrapper>("rangeSlider")->value(), 2);
    EXPECT_EQ(child<SliderWrapper>("featherSlider")->value(), 1);
}

TEST_F(SelectiveColor, GrabShowsTheColourButtonsInTheirCentreHues)
{
    QTemporaryDir dir;
    panel->setToolOpen(true);
    panel->show();
    QLMVParams defaults(4);
    panel->readParams(&defaults);
    const QString path = dir.filePath("panel.png");
    ASSERT_TRUE(panel->grab().save(path, "PNG"));
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    // The initial centres of the eight standard ranges, in button order.
    const int centres[8] = {0, 20, 60, 120, 180, 240, 280, 320};
    for (int n = 1; n <= 8; ++n) {
        QPushButton* b = button(n);
        // The image has the panel's coordinates, so the button's centre is mapped there. Of the 35
        // pixels, a 7 pixel margin and a 3 pixel border on each side leave 15 of fill, and the
        // middle pixel lies well inside it.
        const QPoint middle = b->mapTo(panel.get(), b->rect().center());
        ASSERT_TRUE(image.rect().contains(middle)) << n;
        const QColor sampled(image.pixel(middle));
        EXPECT_NEAR(sampled.hslHue(), centres[n - 1], 2) << n;
        // A grey or washed-out pixel could still report a matching hue, so a high saturation is
        // required as well.
        EXPECT_GT(sampled.hslSaturation(), 240) << n;
    }
}

// Does without the fixture, whose SetUp would build a panel for the standard edition first. It
// checks only with EXPECT, so the lines that restore the shared edition and centres are reached
// even after a failed check.
TEST(SelectiveColorPartner, SixRangesOnTheFourHandleSlider)
{
    Environment::setProductId("Halcyra Photo");
    lmv::defaults::resetHueRangeCenters();
    {
        SelectiveColorWidget panel;
        auto* header = panel.findChild<ToolHeaderWidget*>("toolHeaderWidget");
        EXPECT_FALSE(header->getResetParamsButton()->isHidden());
        EXPECT_TRUE(panel.findChild<QWidget*>("rangeSlider")->isHidden());
        EXPECT_FALSE(panel.findChild<QWidget*>("fourHandleSlider")->isHidden());
        // The eight buttons still exist, but only six are in use. Numbers and indices therefore
        // drift apart: colorButton_3 is range 1 and colorButton_8 is range 5.
        EXPECT_TRUE(panel.findChild<QWidget*>("colorButton_2")->isHidden());
        EXPECT_EQ(panel.colorButtons().size(), 6);
        EXPECT_EQ(panel.findChild<QPushButton*>("colorButton_8")->property("index").toInt(), 5);
        EXPECT_EQ(SelectiveColorWidget::colorRangeCount(), 6);
        // Constructing the panel gives the four-handle slider its ramp without running the
        // slider's handler, which would take its centre as an eye-dropper pick.
        EXPECT_EQ(panel.currentColor(), QColor("#f50707"));
        EXPECT_TRUE(panel.findChild<QPushButton*>("colorButton_1")->styleSheet().isEmpty());

        QLMVParams defaults(4);
        panel.readParams(&defaults);
        emit panel.findChild<QPushButton*>("colorButton_3")->clicked(true); // range 1, centre 60
        auto* slider = panel.findChild<FourHandleSlider*>("fourHandleSlider");
        // The ramp reaches 45 degrees either side of the centre: 60 - 45 = 15 and 60 + 45 = 105.
        EXPECT_EQ(slider->r(), 15);
        EXPECT_EQ(slider->p(), 105);

        // The plus eye dropper widens the ramp to take in the picked hue.
        auto* plus = panel.findChild<QPushButton*>("eyeDropperPlusButton");
        plus->setChecked(true);
        QSignalSpy deactivations(&panel, &SelectiveColorWidget::deactivateCurrentPreset);
        panel.setColorHue(90);
        EXPECT_FALSE(plus->isChecked());
        // The pick at 90 lies above the centre, so the upper end of the full part, m, is moved
        // onto it.
        EXPECT_EQ(slider->m(), 90);
        // At least one, as the number of relays a single pick causes is not fixed here.
        EXPECT_GE(deactivations.count(), 1);
        QLMVParams out(4);
        panel.fillParams(&out);
        EXPECT_EQ(out.params[0].selectiveColor[1].m, 90);
        EXPECT_EQ(out.params[0].selectiveColor[1].r, slider->r());
    }
    Environment::setProductId(nullptr);
    lmv::defaults::resetHueRangeCenters();
}

} // namespace
