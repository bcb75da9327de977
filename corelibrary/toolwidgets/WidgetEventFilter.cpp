/*
 * Answers for each event whether it is swallowed: it must be of a chosen type, reach a watched
 * widget and find a predicate set, otherwise it passes on.
 */
#include "toolwidgets/WidgetEventFilter.h"

#include <QWidget>

WidgetEventFilter::WidgetEventFilter(QSet<QEvent::Type> eventTypes, QObject* parent)
    : QObject(parent)
    , m_eventTypes(std::move(eventTypes))
{
}

void WidgetEventFilter::setParameters(const QVector<QWidget*>& widgets)
{
    for (QWidget* widget : widgets) {
        // A null is kept in the list too, so a null first entry makes the predicate get null; only
        // the installation is skipped.
        m_widgets.append(widget);
        if (widget)
            widget->installEventFilter(this);
    }
}

void WidgetEventFilter::setFilter(std::function<bool(QWidget*)> predicate) { m_predicate = std::move(predicate); }

QList<QWidget*> WidgetEventFilter::watchedWidgets() const
{
    QList<QWidget*> widgets;
    for (const QPointer<QWidget>& widget : m_widgets)
        widgets.append(widget.data());
    return widgets;
}

bool WidgetEventFilter::eventFilter(QObject* object, QEvent* event)
{
    if (!object->isWidgetType() || !m_eventTypes.contains(event->type()) || !m_predicate)
        return false;
    bool watched = false;
    for (const QPointer<QWidget>& widget : m_widgets) {
        // A widget that has been destroyed reads as null here and so never matches.
        if (widget.data() == object) {
            watched = true;
            break;
        }
    }
    if (!watched)
        return false;
    // A first widget that is gone reaches the predicate as null.
    return m_predicate(m_widgets.first().data());
}
