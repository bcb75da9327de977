#pragma once
// The channel table's model: every item of a row holds its channel under Qt::UserRole, and local
// files dropped onto the row of a running channel become that channel's work.

#include "channels/Channel.h"

#include <QStandardItemModel>

class ChannelModel : public QStandardItemModel
{
    Q_OBJECT
public:
    explicit ChannelModel(QObject* parent = nullptr);

    // The channel of any index of a row; null for an index that holds none.
    static Channel* channelOf(const QModelIndex& index);

    QStringList mimeTypes() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
};

