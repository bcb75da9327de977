/*
 * Checks a four-handle hue slider, a painted hue scale and a slider that runs through a range of
 * colours. Most slider tests go through Slider360, which shows a slider of fixed size, records its
 * change signals and turns pixel positions into mouse events. A call or a gesture goes in, then
 * hues, handle positions and the signal count are read back. Hues and handle positions lie half a
 * turn apart, so hue 0 sits at position 180. The other tests compare computed colours or rendered
 * pixels.
 */
#include "toolwidgets/ColorScale.h"
#include "toolwidgets/ColorSlider.h"
#include "toolwidgets/FourHandleSlider.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <functional>

#include <gtest/gtest.h>

namespace {

// The slider at the width where one slider unit is one pixel.
struct Slider360 {
    // Declared before the spy because members are initialised in declaration order and the spy
    // connects to this slider.
    FourHandleSlider slider;
    QSignalSpy changes{&slider, &FourHandleSlider::changed};
    Slider360(int width = 360)
    {
        slider.setFixedSize(width, 10);
        slider.show();
    }
    std::array<int, 4> hues() const { return {slider.r(), slider.a(), slider.m(), slider.p()}; }
    std::array<int, 4> values() const
    {
        return {slider.handleValue(0), slider.handleValue(1), slider.handleValue(2), slider.handleValue(3)};
    }
    void press(int x) { QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 5)); }
    // A move with the button held (QTest's own move carries no buttons).
    void move(int x)
    {
        // The first button argument is the one that caused the event, none for a move; the second
        // lists those held down. sendEvent delivers at once, so results can be read right after
        // it.
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider, &event);
    }
    void release(int x) { QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 5)); }
    // Sends the positions in between and clamps the last one to the target. From 90 to 359 in
    // steps of 7 that is 38 full moves up to 356, then one of 3. The sign of step must match the
    // direction, or no move is sent.
    void dragSteps(int from, int to, int step)
    {
        press(from);
        for (int x = from; step > 0 ? x < to : x > to;) {
            x = step > 0 ? std::min(to, x + step) : std::max(to, x + step);
            move(x);
        }
        release(to);
    }
    // The modulo also pairs handle 3 with handle 0, the neighbours across the end of the slider.
    bool noCollisions() const
    {
        for (int i = 0; i < 4; ++i)
            if (slider.handlesCollide(i, (i + 1) % 4))
                return false;
        return true;
    }
};

using Hues = std::array<int, 4>;

// As handle positions these hues are 90, 150, 210 and 270, symmetric about 180. The mouse tests
// below rely on them.
TEST(FourHandleSlider, NewSliderIsARampAroundRed)
{
    Slider360 s;
    EXPECT_EQ(s.hues(), (Hues{270, 330, 30, 90}));
    EXPECT_EQ(s.slider.center(), 0);
    EXPECT_EQ(s.slider.minimum(), 0);
    EXPECT_EQ(s.slider.maximum(), 360);
}

TEST(FourHandleSlider, HueAndHandleValueAreTheSameTurn)
{
    EXPECT_EQ(FourHandleSlider::hueToHandleValue(0), 180);
    EXPECT_EQ(FourHandleSlider::handleValueToHue(180), 0);
    EXPECT_EQ(FourHandleSlider::handleValueToHue(360), 180);
    EXPECT_EQ(FourHandleSlider::hueToHandleValue(300), 120);
    int v = 361;
    // Values out of range wrap instead of stopping at the end, so 361 becomes 1 and -4 becomes
    // 356.
    FourHandleSlider::clampHandleValue(v);
    EXPECT_EQ(v, 1);
    v = -4;
    FourHandleSlider::clampHandleValue(v);
    EXPECT_EQ(v, 356);
    // Half of -3 is -1.5, which is cut toward zero and not rounded down to -2.
    EXPECT_EQ(FourHandleSlider::middle(-3, 0), -1);
}

TEST(FourHandleSlider, GetCenterGoesForwardFromStartToEnd)
{
    struct Case {
        int start, end, centre;
    };
    // The centre is the start plus half the forward distance: 300 to 20 spans 80 and gives 340, 20
    // to 300 spans 280 and gives 160. Odd spans round down, so 52 to 67 gives 52 + 7 = 59. Equal
    // hues count as no distance, not as a full turn.
    const Case cases[] = {{300, 20, 340}, {20, 300, 160}, {350, 10, 0}, {52, 67, 59}, {0, 0, 0}, {359, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FourHandleSlider::getCenter(c.start, c.end), c.centre) << c.start << " " << c.end;
}

TEST(FourHandleSlider, InvalidHuesChangeNothing)
{
    Slider360 s;
    s.slider.setRamp(361, 0, 10, 20);
    s.slider.add(-1);
    s.slider.subtract(400);
    s.slider.setCenter(-20);
    EXPECT_EQ(s.hues(), (Hues{270, 330, 30, 90}));
    EXPECT_EQ(s.changes.count(), 0);
}

TEST(FourHandleSlider, OperationsAtThreeHundredSixtyPixels)
{
    struct Case {
        const char* what;
        std::function<void(FourHandleSlider&)> act;
        Hues hues;
        int emitted;
    };
    // Adding 60 moves the end of the full band from 30 to 60 and takes the outer handle along by
    // the same 30, so the edge keeps its width. Subtracting 340 shifts the rising edge by 40 to
    // 310 and 10, with 340 in its middle. Centring on 200 adds 200 to all four, so 270 becomes 470
    // and wraps to 110.
    const Case cases[] = {
        {"add inside the full band", [](FourHandleSlider& f) { f.add(0); }, {270, 330, 30, 90}, 0},
        {"add near the falling edge", [](FourHandleSlider& f) { f.add(60); }, {270, 330, 60, 120}, 1},
        {"add near the rising edge", [](FourHandleSlider& f) { f.add(300); }, {240, 300, 30, 90}, 1},
        {"subtract outside the ramp", [](FourHandleSlider& f) { f.subtract(180); }, {270, 330, 30, 90}, 0},
        {"subtract on the rising side", [](FourHandleSlider& f) { f.subtract(340); }, {310, 10, 30, 90}, 1},
        {"centre unchanged", [](FourHandleSlider& f) { f.setCenter(0); }, {270, 330, 30, 90}, 0},
        {"centre moved", [](FourHandleSlider& f) { f.setCenter(200); }, {110, 170, 230, 290}, 1},
        {"centre moved back", [](FourHandleSlider& f) { f.setCenter(300); }, {210, 270, 330, 30}, 1},
        {"ramp", [](FourHandleSlider& f) { f.setRamp(37, 52, 67, 82); }, {37, 52, 67, 82}, 1},
    };
    for (const Case& c : cases) {
        Slider360 s;
        c.act(s.slider);
        EXPECT_EQ(s.hues(), c.hues) << c.what;
        EXPECT_EQ(s.changes.count(), c.emitted) << c.what;
        if (!s.changes.isEmpty()) {
            EXPECT_FALSE(s.changes.first().at(0).toBool()) << c.what;
        }
        // Order is judged around the circle: centring on 200 leaves positions 290, 350, 50 and
        // 110, which must still pass.
        EXPECT_TRUE(s.slider.correctOrderOfHandles()) << c.what;
    }
}

TEST(FourHandleSlider, EqualHuesArePushedApartToTheRight)
{
    Slider360 s;
    s.slider.setRamp(0, 0, 0, 0);
    // Hue 0 is position 180 for all four. Handle 0 stays, and the others end up 2, 4 and 2 to the
    // right of their left neighbour.
    EXPECT_EQ(s.values(), (std::array<int, 4>{180, 182, 186, 188}));
    EXPECT_TRUE(s.noCollisions());
    for (int i = 1; i < 4; ++i) {
        const QRectF prev = s.slider.getHandleRect(i - 1), cur = s.slider.getHandleRect(i);
        EXPECT_GE(cur.left(), prev.left() + prev.width() - 1) << i; // overlap of at most one pixel
    }
}

TEST(FourHandleSlider, DraggingHandleZeroPushesTheOthersAcrossTheEnd)
{
    Slider360 s;
    s.dragSteps(90, 359, 7); // grabbed at its own position
    const auto v = s.values();
    EXPECT_EQ(v[0], 359);
    EXPECT_TRUE(s.slider.correctOrderOfHandles());
    EXPECT_TRUE(s.noCollisions());
    // Handles 1 to 3 went ahead of handle 0 and wrapped to the left end.
    EXPECT_LT(v[1], 20);
    EXPECT_LT(v[1], v[2]);
    EXPECT_LT(v[2], v[3]);
    ASSERT_GE(s.changes.count(), 1);
    EXPECT_TRUE(s.changes.last().at(0).toBool());
}

TEST(FourHandleSlider, DraggingASegmentMovesItsHandles)
{
    struct Case {
        int pressX, moveX;
        Hues hues;
    };
    // The presses fall between the default positions 90, 150, 210 and 270, or past them, and 10
    // pixels are 10 degrees of hue. Going from 120 to 110 takes hues 270 and 330 to 260 and 320.
    const Case cases[] = {
        {180, 190, {280, 340, 40, 100}}, // the full band: all four
        {120, 110, {260, 320, 30, 90}},  // the rising edge: handles 0 and 1
        {240, 250, {270, 330, 40, 100}}, // the falling edge: handles 2 and 3
        {320, 330, {270, 330, 30, 90}},  // the unpainted stretch: no drag
    };
    for (const Case& c : cases) {
        Slider360 s;
        s.press(c.pressX);
        s.move(c.moveX);
        s.release(c.moveX);
        EXPECT_EQ(s.hues(), c.hues) << c.pressX;
        EXPECT_EQ(s.changes.count(), (c.hues == Hues{270, 330, 30, 90}) ? 0 : 1) << c.pressX;
    }
}

TEST(FourHandleSlider, AHandleBeyondOneEndIsGrabbedAtTheOther)
{
    Slider360 s;
    s.slider.setRamp(183, 200, 220, 240); // handle 0 at value 3 hangs over the left end
    EXPECT_EQ(s.slider.handleValue(0), 3);
    const QRectF wrapped = s.slider.getWrappedHandleRect(0);
    // The span 355 to 364 is one turn above -5 to 4, so the part cut off at the left end can be
    // reached at the right.
    EXPECT_EQ(wrapped, QRectF(355, 0, 9, 10));
    EXPECT_EQ(s.slider.getWrappedHandleRect(2), QRectF(0, 0, 0, 0));
    s.changes.clear();
    s.press(358);
    s.move(350);
    s.release(350);
    // The drag counts as a distance: 3 - 8 = -5, which wraps to 355. Taking the mouse position
    // itself would give 350.
    EXPECT_EQ(s.slider.handleValue(0), 355);
    EXPECT_EQ(s.changes.count(), 1);
}

TEST(FourHandleSlider, PaintsSegmentsAndLeavesTheRestTransparent)
{
    FourHandleSlider slider;
    slider.resize(360, 10);
    // Rendered without the window background, so unpainted pixels stay transparent.
    QImage image(360, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    slider.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    ASSERT_EQ(image.width(), 360);
    EXPECT_EQ(QColor(image.pixel(120, 5)), QColor(126, 126, 126)); // handle 0 to 1
    EXPECT_EQ(QColor(image.pixel(180, 5)), QColor(161, 161, 161)); // 1 to 2
    EXPECT_EQ(QColor(image.pixel(240, 5)), QColor(126, 126, 126)); // 2 to 3
    EXPECT_EQ(qAlpha(image.pixel(320, 5)), 0);                     // 3 back to 0
    // The handle images are drawn over their positions: handle 0 left of 90, handle 3 right of 270.
    EXPECT_GT(qAlpha(image.pixel(86, 5)), 0);
    EXPECT_GT(qAlpha(image.pixel(274, 5)), 0);
}

TEST(FourHandleSlider, TinyWidthsNeverDivideByZero)
{
    // Hundreds of positions share at most two pixels here, so the handles cannot be kept apart,
    // yet the calls must still report changes. Width 0 leaves nothing to grab as an image.
    for (int width : {0, 1, 2}) {
        Slider360 s(width);
        s.slider.setRamp(0, 0, 0, 0);
        s.slider.setCenter(120);
        s.slider.add(300);
        s.slider.subtract(100);
        s.press(0);
        s.move(1);
        s.release(1);
        if (width > 0)
            s.slider.grab();
        EXPECT_GE(s.changes.count(), 3) << width;
    }
}

TEST(ColorScale, PaintsTheHueCircleFromTheOffset)
{
    EXPECT_DOUBLE_EQ(ColorScale::hueAtColumn(0, 360, 0.5), 0.5);
    // The last column completes the turn: 0.5 + 359/359 wraps back to 0.5. With a single column,
    // width - 1 is zero, and the plain offset is expected.
    EXPECT_DOUBLE_EQ(ColorScale::hueAtColumn(359, 360, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(ColorScale::hueAtColumn(0, 1, 0.25), 0.25);
    ColorScale scale;
    EXPECT_EQ(scale.sizeHint(), QSize(0, 7));
    scale.setHueOffset(0.5);
    // With 361 pixels, column 180 is exactly half a turn on: 0.5 + 180/360 = 1.0, which is red.
    scale.setFixedSize(361, 7);
    const QImage image = scale.grab().toImage();
    const QColor left(image.pixel(0, 3)), middle(image.pixel(180, 3));
    EXPECT_NEAR(left.hslHueF(), 0.5, 0.01); // cyan at the left edge
    EXPECT_LT(middle.green(), 10);          // red in the middle
    EXPECT_GT(middle.red(), 245);
    ColorScale narrow;
    narrow.setFixedSize(1, 7);
    EXPECT_FALSE(narrow.grab().isNull());
}

TEST(ColorSlider, GetColorAlongEachComponent)
{
    ColorSlider slider;
    EXPECT_FALSE(slider.getColor(0.5).isValid()); // no colour model yet
    slider.setColorSpec(QColor::Hsl);
    slider.setColorRange(QColor::fromHsl(0, 255, 128), QColor::fromHsl(0, 255, 128));
    // Equal hues: once around the whole circle.
    EXPECT_NEAR(slider.getColor(0.25).hslHueF(), 0.25, 1e-3);
    EXPECT_NEAR(slider.getColor(0.75).hslHueF(), 0.75, 1e-3);
    EXPECT_NEAR(slider.getColor(2.0).hslHueF(), 0.0, 1e-3); // clamped to 1: a full turn

    // The forward way from 300 to 60 is 120 degrees, so the middle is 360, the same hue as 0.
    slider.setColorRange(QColor::fromHsl(300, 255, 128), QColor::fromHsl(60, 255, 128));
    EXPECT_NEAR(slider.getColor(0.5).hslHueF(), 0.0, 1e-3); // forward through red

    slider.setVariableComponent(ColorSlider::Saturation);
    slider.setColorRange(QColor::fromHsl(120, 0, 128), QColor::fromHsl(120, 255, 128));
    const QColor half = slider.getColor(0.5);
    EXPECT_NEAR(half.hslSaturationF(), 0.5, 0.01);
    EXPECT_NEAR(half.hslHueF(), 120.0 / 360.0, 0.01);

    // Under Hsv the lightness component drives the colour's value, so halfway from 0 to 255 gives
    // about 0.5.
    slider.setColorSpec(QColor::Hsv);
    slider.setVariableComponent(ColorSlider::Lightness);
    slider.setColorRange(QColor::fromHsv(240, 255, 0), QColor::fromHsv(240, 255, 255));
    EXPECT_NEAR(slider.getColor(0.5).valueF(), 0.5, 0.01);
    EXPECT_DOUBLE_EQ(slider.interpolate(2.0, 4.0, 0.25), 2.5);
}

TEST(ColorSlider, GrooveShowsTheRampAndTheHandleItsColour)
{
    ColorSlider slider;
    slider.setRange(0, 100);
    slider.setColorSpec(QColor::Hsl);
    slider.setVariableComponent(ColorSlider::Lightness);
    slider.setColorRange(QColor::fromHsl(0, 255, 0), QColor::fromHsl(0, 255, 255));
    slider.setFixedSize(200, 24);
    slider.setValue(0);
    const QImage dark = slider.grab().toImage();
    slider.setValue(100);
    const QImage light = slider.grab().toImage();
    EXPECT_NE(dark, light); // the handle's fill follows the value
    slider.setEnabled(false);
    EXPECT_FALSE(slider.grab().isNull());
    slider.setFixedSize(1, 24);
    EXPECT_FALSE(slider.grab().isNull());
}

} // namespace
