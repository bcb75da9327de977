/*
 * Supplies the shared parts of the setting editors: an empty validation result, and the link that
 * enables or dims controls along with a switch.
 */
#include "settings/ChannelSettingsComponentWidget.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QPointer>

ChannelSettingsComponentWidget::ChannelSettingsComponentWidget(QWidget* parent)
    : QWidget(parent)
{
}

// Editors without rules of their own need not override this.
QString ChannelSettingsComponentWidget::validate()
{
    return QString();
}

void ChannelSettingsComponentWidget::updateChildWidgetsOpacity(bool enabled, const QList<QWidget*>& widgets,
                                                               double opacity)
{
    for (QWidget* widget : widgets) {
        if (!widget)
            continue;
        widget->setEnabled(enabled);
        if (enabled) {
            widget->setGraphicsEffect(nullptr);
        } else {
            // One effect per widget, because Qt lets an effect belong to a single widget only.
            auto* effect = new QGraphicsOpacityEffect(widget);
            effect->setOpacity(opacity);
            widget->setGraphicsEffect(effect);
        }
    }
}

void ChannelSettingsComponentWidget::initAutoEnabling(QAbstractButton* enabler, const QList<QWidget*>& widgets)
{
    // Applied once at the start, since toggled reports changes only.
    updateChildWidgetsOpacity(enabler->isChecked(), widgets, DimmedOpacity);
    // Guarded copies: a listed widget may die before the switch does.
    QList<QPointer<QWidget>> guarded;
    for (QWidget* w : widgets)
        guarded.append(w);
    // The enabler is also the context object, so the connection ends with it.
    QObject::connect(enabler, &QAbstractButton::toggled, enabler, [guarded](bool checked) {
        QList<QWidget*> alive;
        for (const QPointer<QWidget>& w : guarded) {
            if (w)
                alive.append(w);
        }
        updateChildWidgetsOpacity(checked, alive, DimmedOpacity);
    });
}
