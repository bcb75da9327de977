/*
 * Draws a ring of lines whose bright position moves on by one with each timer tick: rotate()
 * advances m_currentCounter and asks for a repaint, and paintEvent() colours a line by its
 * distance behind that counter. Setters that change the geometry refit the fixed widget size, and
 * those for speed and line count reset the timer interval. start() and stop() belong together,
 * since they show and hide the widget, run the timer and, if so configured, disable and enable the
 * parent.
 */
#include "settings/WaitingSpinnerWidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent),
      m_centerOnParent(centerOnParent),
      m_disableParentWhenSpinning(disableParentWhenSpinning)
{
    initialize();
}

WaitingSpinnerWidget::WaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent, bool centerOnParent,
                                           bool disableParentWhenSpinning)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_centerOnParent(centerOnParent),
      m_disableParentWhenSpinning(disableParentWhenSpinning)
{
    setWindowModality(modality);
    setAttribute(Qt::WA_TranslucentBackground);
    initialize();
}

void WaitingSpinnerWidget::initialize()
{
    // Comes first because updateTimer() below uses the timer. It is set up here but not started;
    // that is left to start().
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    updateSize();
    updateTimer();
    hide();
}

void WaitingSpinnerWidget::setRoundness(double roundness)
{
    m_roundness = std::clamp(roundness, 0.0, 100.0);
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutions)
{
    m_revolutionsPerSecond = revolutions;
    updateTimer();
}

void WaitingSpinnerWidget::setNumberOfLines(int lines)
{
    m_numberOfLines = lines;
    // Back to the first line, since the old position may lie beyond a smaller ring.
    m_currentCounter = 0;
    updateTimer();
}

void WaitingSpinnerWidget::setLineLength(int length)
{
    m_lineLength = length;
    updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int width)
{
    m_lineWidth = width;
    updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int radius)
{
    m_innerRadius = radius;
    updateSize();
}

void WaitingSpinnerWidget::setText(const QString& text)
{
    m_text = text;
    updateSize();
}

void WaitingSpinnerWidget::setFont(const QFont& font)
{
    m_font = font;
    updateSize();
}

int WaitingSpinnerWidget::timerInterval() const
{
    // One tick moves the ring by one line. With the defaults, 20 lines at about 1.57 turns a
    // second, that is 1000 / 31.4, cut to 31 ms.
    return static_cast<int>(1000.0 / (m_numberOfLines * m_revolutionsPerSecond));
}

void WaitingSpinnerWidget::updateTimer()
{
    m_timer->setInterval(timerInterval());
}

void WaitingSpinnerWidget::updateSize()
{
    const int side = 2 * (m_innerRadius + m_lineLength);
    const QRect textRect = m_text.isEmpty() ? QRect() : QFontMetrics(m_font).boundingRect(m_text);
    // The ring fills a square and the text adds a strip below it. The defaults give 2 * (10 + 10)
    // = 40, so 40 x 40 without text; a text wider than the ring widens the widget.
    setFixedSize(std::max(side, textRect.width()), side + textRect.height());
}

void WaitingSpinnerWidget::updatePosition()
{
    QWidget* parent = parentWidget();
    if (m_centerOnParent && parent)
        move(parent->width() / 2 - width() / 2, parent->height() / 2 - height() / 2);
}

void WaitingSpinnerWidget::start()
{
    updatePosition();
    m_isSpinning = true;
    show();
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(false);
    // Calling start() on a running spinner leaves timer and counter alone, so the ring does not
    // jump back.
    if (!m_timer->isActive()) {
        m_timer->start();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::stop()
{
    m_isSpinning = false;
    hide();
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(true);
    if (m_timer->isActive()) {
        m_timer->stop();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::rotate()
{
    ++m_currentCounter;
    if (m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;
    update();
}

QColor WaitingSpinnerWidget::lineColor(int distance, int lineCount, double trailFadePercentage,
                                       double minimumTrailOpacity, const QColor& color)
{
    QColor result = color;
    if (distance == 0)
        return result;
    const double minAlpha = minimumTrailOpacity / 100.0;
    // Lines up to this distance fade evenly, and those beyond it get the minimum. With 20 lines
    // and 80 percent, ceil(19 * 0.8) = 16, so distances 17 to 19 are at the minimum, while
    // distance 8 of an opaque colour gets about 0.54.
    const int threshold = static_cast<int>(std::ceil((lineCount - 1) * trailFadePercentage / 100.0));
    double alpha;
    if (distance > threshold) {
        alpha = minAlpha;
    } else {
        const double colorAlpha = result.alphaF();
        alpha = colorAlpha - distance * (colorAlpha - minAlpha) / (threshold + 1);
    }
    result.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return result;
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent*)
{
    // Centring again on each repaint lets the spinner follow a parent that was resized while it
    // turns.
    updatePosition();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;

    painter.save();
    painter.setPen(m_fontColor);
    painter.setFont(m_font);
    // The text is centred in the whole widget, so shifting it by half the ring's side puts it in
    // the middle of the strip below: with a ring of 40 and a text 16 high, the centre moves from
    // 28 to 48.
    painter.translate(0, m_lineLength + m_innerRadius);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
    painter.restore();

    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_numberOfLines; ++i) {
        painter.save();
        // Moves the origin to the ring's centre, turns the axes, then steps out to the inner
        // radius, so that the same rectangle along the x axis serves for the whole ring.
        painter.translate(width() * 0.5, m_innerRadius + m_lineLength);
        painter.rotate(360.0 * i / m_numberOfLines);
        painter.translate(m_innerRadius, 0);
        int distance = m_currentCounter - i;
        if (distance < 0)
            distance += m_numberOfLines;
        painter.setBrush(lineColor(distance, m_numberOfLines, m_trailFadePercentage, m_minimumTrailOpacity, m_color));
        painter.drawRoundedRect(QRect(0, -(m_lineWidth / 2), m_lineLength, m_lineWidth), m_roundness, m_roundness,
                                Qt::RelativeSize);
        painter.restore();
    }
}
