#pragma once
// Completes paths through a tree model: the typed text is split at the separator, each part
// matched one level deeper, and a chosen item reads back as the texts from the root down to it
// joined with the separator ("Studio.Portraits.Soft" with "."). With no separator set it is a
// plain completer over the model's top level.

#include <QCompleter>

class TreeModelCompleter : public QCompleter
{
    Q_OBJECT
    Q_PROPERTY(QString separator READ separator WRITE setSeparator)
public:
    explicit TreeModelCompleter(QObject* parent = nullptr);
    explicit TreeModelCompleter(QAbstractItemModel* model, QObject* parent = nullptr);

    QString separator() const;

public slots:
    void setSeparator(const QString& separator);

protected:
    QStringList splitPath(const QString& path) const override;
    QString pathFromIndex(const QModelIndex& index) const override;

private:
    QString m_separator;
};
