#pragma once
// Base of preset groups: an expanded flag that views toggle, and the display name by language.

#include <QObject>
#include <QString>

class ExpandableGroup : public QObject {
    Q_OBJECT
public:
    explicit ExpandableGroup(QObject* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void expand() { setExpanded(true); }
    void collapse() { setExpanded(false); }

    virtual QString name(QString language) const = 0;

signals:
    void statusChanged(bool expanded);

private:
    bool m_expanded = false;
};
