/*
 * Checks the small modal dialog that asks for a hue: its form, the link between slider and spin
 * box, the clamping of the initial value and the accept and reject paths. Both controls run from 0
 * to 360, but hue() gives 0 for 360, as the two ends are the same hue. Tests that call exec()
 * queue their click or key press beforehand, since exec() blocks until the dialog closes.
 */
#include "toolwidgets/ColorSlider.h"
#include "toolwidgets/HueDialog.h"
#include "toolwidgets/SpinBoxWrapper.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(HueDialog, FormAndInitialHue)
{
    HueDialog dialog(200);
    EXPECT_EQ(dialog.objectName(), "HueDialog");
    EXPECT_EQ(dialog.accessibleName(), "hueDialog");
    EXPECT_EQ(dialog.windowTitle(), "Select Hue");
    EXPECT_EQ(dialog.size(), QSize(335, 106));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.findChild<QLabel*>("hueLabel")->text(), "Hue");
    EXPECT_EQ(dialog.okButton()->property("buttonType").toString(), "secondary");
    EXPECT_EQ(dialog.cancelButton()->property("buttonType").toString(), "tertiary");
    EXPECT_TRUE(dialog.okButton()->isDefault());
    EXPECT_EQ(dialog.hueSpinBox()->suffix(), QString::fromUtf8("\u00b0"));
    EXPECT_EQ(dialog.hueSlider()->value(), 200);
    EXPECT_EQ(dialog.hueSpinBox()->value(), 200);
    EXPECT_EQ(dialog.hueSlider()->colorSpec(), QColor::Hsl);
    EXPECT_EQ(dialog.hueSlider()->variableComponent(), ColorSlider::Hue);
    // The zero timer fires once exec() runs its event loop. With the dialog as context, the
    // callback is dropped should the dialog be destroyed first.
    QTimer::singleShot(0, &dialog, [&] { dialog.okButton()->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.hue(), 200);
}

TEST(HueDialog, InitialHueOutsideTheRangeIsClamped)
{
    // The temporary dialog lives until the end of the full expression, so its slider is still
    // valid when value() is read.
    EXPECT_EQ(HueDialog(400).hueSlider()->value(), 360);
    EXPECT_EQ(HueDialog(-5).hueSpinBox()->value(), 0);
}

TEST(HueDialog, SliderAtTheEndIsHueZero)
{
    HueDialog dialog(10);
    dialog.hueSlider()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(dialog.hueSpinBox()->value(), 360);
    EXPECT_EQ(dialog.hue(), 0);
}

TEST(HueDialog, TypingMovesTheSlider)
{
    HueDialog dialog(10);
    dialog.show();
    // Selecting first makes the typed digits replace the 10. The slider follows the typing without
    // Enter.
    dialog.hueSpinBox()->selectAll();
    QTest::keyClicks(dialog.hueSpinBox(), "45");
    EXPECT_EQ(dialog.hueSlider()->value(), 45);
    EXPECT_EQ(dialog.hue(), 45);
}

TEST(HueDialog, CancelAndEscapeReject)
{
    {
        HueDialog dialog(30);
        QTimer::singleShot(0, &dialog, [&] { dialog.cancelButton()->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    {
        HueDialog dialog(30);
        // QDialog itself turns Escape into a rejection, the same result as the cancel button.
        QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
}

} // namespace
