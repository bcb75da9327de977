/*
 * Checks the shared pieces of the channel settings editors: three input widgets that carry an
 * error state, and the component base class with its static helpers for enabling and dimming. The
 * input tests run once per entry of a table of callbacks, so one test body drives a line edit, a
 * plain text edit and a spin box through the same steps. The component tests build small widget
 * trees by hand, flip a switch or call a helper, and read back the enabled flag and the opacity
 * effect. Each test makes its own widgets, so no state passes from one to the next.
 */
#include "settings/ChannelSettingsComponentWidget.h"
#include "settings/CustomLineEdit.h"
#include "settings/CustomPlainTextEdit.h"
#include "settings/CustomSpinBox.h"
#include "support/SettingsTestSupport.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Both overrides do nothing, so what the tests see comes from the base class alone.
class NoSettings : public ChannelSettingsComponentWidget
{
public:
    void readChannel(const Channel*) override {}
    void fillChannel(Channel*) override {}
};

// The three error-state inputs behind one face: make one, type into it, clear it.
struct InputKind {
    const char* name;
    std::function<QWidget*()> make;
    std::function<void(QWidget*)> type;
    std::function<void(QWidget*)> clear;
    std::function<void(QWidget*, bool)> setHasError;
    // Kept as a SIGNAL() string because the spy is built on a plain QWidget pointer; the
    // pointer-to-member form would need the concrete class.
    const char* hasErrorSignal;
};

void PrintTo(const InputKind& k, std::ostream* os) { *os << k.name; }

const InputKind kInputs[] = {
    {"CustomLineEdit", [] { return new CustomLineEdit; },
     [](QWidget* w) { QTest::keyClicks(w, "a"); },
     [](QWidget* w) { QTest::keyClick(w, Qt::Key_Backspace); },
     [](QWidget* w, bool e) { static_cast<CustomLineEdit*>(w)->setHasError(e); }, SIGNAL(hasErrorChanged(bool))},
    {"CustomPlainTextEdit", [] { return new CustomPlainTextEdit; },
     [](QWidget* w) { QTest::keyClicks(w, "a"); },
     [](QWidget* w) { QTest::keyClick(w, Qt::Key_Backspace); },
     [](QWidget* w, bool e) { static_cast<CustomPlainTextEdit*>(w)->setHasError(e); }, SIGNAL(hasErrorChanged(bool))},
    // A spin box always shows a number; its special value text empty at the minimum is its only
    // empty state.
    {"CustomSpinBox",
     [] {
         auto* s = new CustomSpinBox;
         s->setRange(0, 9);
         s->setSpecialValueText(QStringLiteral(" "));
         // Goes to 1 and back so that the value really changes: setValue(0) on a box already at 0
         // emits no valueChanged.
         s->setValue(1);
         s->setValue(0);
         return s;
     },
     [](QWidget* w) { static_cast<CustomSpinBox*>(w)->setValue(5); },
     [](QWidget* w) { static_cast<CustomSpinBox*>(w)->setValue(0); },
     [](QWidget* w, bool e) { static_cast<CustomSpinBox*>(w)->setHasError(e); }, SIGNAL(hasErrorChanged(bool))},
};

class ErrorStateInputTest : public ::testing::TestWithParam<InputKind> {};

TEST_P(ErrorStateInputTest, ErrorStateIsPublishedOncePerChange)
{
    std::unique_ptr<QWidget> input(GetParam().make());
    QSignalSpy spy(input.get(), GetParam().hasErrorSignal);
    EXPECT_FALSE(input->property("hasError").toBool());

    // A new input has no error, so setting false changes nothing and must stay silent. The signal
    // count then runs 1 after the first true, still 1 after the second, and 2 after the return to
    // false.
    GetParam().setHasError(input.get(), false);
    EXPECT_EQ(spy.count(), 0);
    GetParam().setHasError(input.get(), true);
    GetParam().setHasError(input.get(), true);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_TRUE(input->property("hasError").toBool());
    GetParam().setHasError(input.get(), false);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(input->property("hasError").toBool());
}

TEST_P(ErrorStateInputTest, TextColourFollowsEmptiness)
{
    if (std::string(GetParam().name) == "CustomSpinBox") {
        // The spin box's text holds its special value text here, which is never empty; it shows
        // the light colour for any text, as a spin box with a suffix does.
        std::unique_ptr<QWidget> input(GetParam().make());
        EXPECT_EQ(input->styleSheet(), "color: #DFDFDF;");
        return;
    }
    std::unique_ptr<QWidget> input(GetParam().make());
    input->show();
    EXPECT_EQ(input->styleSheet(), "color: #9F9F9F;");
    GetParam().type(input.get());
    EXPECT_EQ(input->styleSheet(), "color: #DFDFDF;");
    GetParam().clear(input.get());
    EXPECT_EQ(input->styleSheet(), "color: #9F9F9F;");
}

INSTANTIATE_TEST_SUITE_P(Inputs, ErrorStateInputTest, ::testing::ValuesIn(kInputs));

TEST(ChannelSettingsComponentWidgetTest, BaseValidateReportsValid)
{
    NoSettings component;
    EXPECT_TRUE(component.validate().isEmpty());
}

TEST(ChannelSettingsComponentWidgetTest, ChangeSignalDefaultsToNotForced)
{
    NoSettings component;
    QSignalSpy spy(&component, &ChannelSettingsComponentWidget::channelSettingsChanged);
    emit component.channelSettingsChanged();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
}

// Gives -1 when there is no opacity effect, a value that no opacity can have, so a missing effect
// can't pass for a dimmed widget.
double opacityOf(QWidget* w)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

TEST(ChannelSettingsComponentWidgetTest, AutoEnablingFollowsTheSwitch)
{
    QWidget host;
    auto* enabler = new QRadioButton(&host);
    auto* a = new QLabel(&host);
    auto* b = new CustomLineEdit(&host);
    // The button is still unchecked, so this call itself must apply the dimmed state; the checks
    // below run before any toggle.
    ChannelSettingsComponentWidget::initAutoEnabling(enabler, {a, b});
    for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b)}) {
        EXPECT_FALSE(w->isEnabled());
        EXPECT_DOUBLE_EQ(opacityOf(w), 0.25);
    }
    enabler->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b)}) {
        EXPECT_TRUE(w->isEnabled());
        // Enabling must remove the effect altogether, not just set its opacity to 1.
        EXPECT_EQ(w->graphicsEffect(), nullptr);
    }
    // Code can uncheck an auto-exclusive radio button only while it has no sibling radio button,
    // so host must not gain a second one.
    enabler->setChecked(false);
    EXPECT_FALSE(a->isEnabled());
    EXPECT_DOUBLE_EQ(opacityOf(a), 0.25);
}

TEST(ChannelSettingsComponentWidgetTest, DimmingTwiceLeavesOneFreshEffect)
{
    QLabel label;
    ChannelSettingsComponentWidget::updateChildWidgetsOpacity(false, {&label}, 0.25);
    // A QPointer turns null when its object is destroyed, which shows below that the second call
    // got rid of the first effect.
    QPointer<QGraphicsEffect> first = label.graphicsEffect();
    ChannelSettingsComponentWidget::updateChildWidgetsOpacity(false, {&label}, 0.5);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(label.findChildren<QGraphicsEffect*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_DOUBLE_EQ(opacityOf(&label), 0.5);
}

TEST(ChannelSettingsComponentWidgetTest, AutoEnablingSurvivesAListedWidgetsDeath)
{
    QWidget host;
    auto* enabler = new QRadioButton(&host);
    auto* a = new QLabel(&host);
    auto* b = new QLabel(&host);
    ChannelSettingsComponentWidget::initAutoEnabling(enabler, {a, b});
    // The widget dies before the toggle, so the handler must pass over the dead entry and still
    // reach b.
    delete a;
    enabler->setChecked(true);
    EXPECT_TRUE(b->isEnabled());
}

}  // namespace
