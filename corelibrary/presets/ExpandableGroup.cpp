/*
 * Stores the expanded flag and emits statusChanged only when its value really changes.
 */
#include "presets/ExpandableGroup.h"

ExpandableGroup::ExpandableGroup(QObject* parent)
    : QObject(parent)
{
}

void ExpandableGroup::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    emit statusChanged(expanded);
}
