/*
 * Turns typed text into one part per tree level and a chosen item back into text; both overrides
 * must use the same separator, or a completed path would not split into the parts it was joined
 * from.
 */
#include "settings/TreeModelCompleter.h"

TreeModelCompleter::TreeModelCompleter(QObject* parent) : QCompleter(parent) {}

TreeModelCompleter::TreeModelCompleter(QAbstractItemModel* model, QObject* parent) : QCompleter(model, parent) {}

QString TreeModelCompleter::separator() const { return m_separator; }

void TreeModelCompleter::setSeparator(const QString& separator) { m_separator = separator; }

QStringList TreeModelCompleter::splitPath(const QString& path) const
{
    if (m_separator.isEmpty())
        return QCompleter::splitPath(path);
    return path.split(m_separator);
}

QString TreeModelCompleter::pathFromIndex(const QModelIndex& index) const
{
    if (m_separator.isEmpty())
        return QCompleter::pathFromIndex(index);
    QStringList parts;
    // Climbs from the item to the top, hence prepend; a top-level item has an invalid parent,
    // which ends the loop.
    for (QModelIndex at = index; at.isValid(); at = at.parent())
        parts.prepend(model()->data(at, completionRole()).toString());
    return parts.join(m_separator);
}
