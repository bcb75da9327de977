#pragma once
// Watches a list of widgets for a fixed set of event types and hands each matching event to a
// predicate, which decides whether the event is swallowed. The predicate always gets the FIRST
// watched widget, whichever member received the event: the tool panels' enabler groups act on
// the group's first widget.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <functional>

class QWidget;

class WidgetEventFilter : public QObject {
    Q_OBJECT
public:
    explicit WidgetEventFilter(QSet<QEvent::Type> eventTypes, QObject* parent = nullptr);

    // Appends the widgets (earlier ones stay) and installs the filter on each.
    void setParameters(const QVector<QWidget*>& widgets);
    void setFilter(std::function<bool(QWidget*)> predicate);
    QList<QWidget*> watchedWidgets() const;

    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // Not owned; a watched widget may go before the filter does.
    QList<QPointer<QWidget>> m_widgets;
    const QSet<QEvent::Type> m_eventTypes;
    std::function<bool(QWidget*)> m_predicate;
};
