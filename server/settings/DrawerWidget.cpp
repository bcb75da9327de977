/*
 * Keeps the minimum height of a frame in step with the widget it holds. A widget child that is
 * added becomes the content and gets an event filter. The two slides run between the height
 * recorded before opening and the content's current height, and emit their signal when the
 * animation ends. Width changes pass from the frame down to the content, height changes from the
 * content up to the frame.
 */
#include "settings/DrawerWidget.h"

#include <QChildEvent>
#include <QPropertyAnimation>
#include <QResizeEvent>

DrawerWidget::DrawerWidget(QWidget* parent)
    : QFrame(parent)
{
}

void DrawerWidget::expand()
{
    // Taken before the first slide alters the minimum height; collapse returns to this value.
    if (m_collapsedHeight == 0)
        m_collapsedHeight = minimumHeight();
    if (m_content)
        animateMinimumHeight(m_collapsedHeight, m_content->height(), &DrawerWidget::expanded);
}

void DrawerWidget::collapse()
{
    if (m_content)
        animateMinimumHeight(minimumHeight(), m_collapsedHeight, &DrawerWidget::collapsed);
}

void DrawerWidget::animateMinimumHeight(int from, int to, void (DrawerWidget::*done)())
{
    auto* animation = new QPropertyAnimation(this, "minimumHeight", this);
    animation->setDuration(AnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(from);
    animation->setEndValue(to);
    connect(animation, &QPropertyAnimation::finished, this, done);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DrawerWidget::childEvent(QChildEvent* event)
{
    // The slide animations are children of this object too; the type check keeps them from
    // replacing the content.
    if (event->added() && event->child()->isWidgetType()) {
        m_content = static_cast<QWidget*>(event->child());
        m_content->installEventFilter(this);
    }
    QFrame::childEvent(event);
}

bool DrawerWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // The first resize has no previous size; later ones pull the drawer along at once.
        if (resize->oldSize().height() >= 0 && resize->oldSize().height() != resize->size().height()) {
            setMinimumHeight(resize->size().height());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void DrawerWidget::resizeEvent(QResizeEvent* event)
{
    // The content keeps its height here, so the event filter does not answer this resize.
    if (m_content && event->size().width() != event->oldSize().width())
        m_content->resize(event->size().width(), m_content->height());
    QFrame::resizeEvent(event);
}
