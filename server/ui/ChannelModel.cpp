/*
 * Takes dropped files in two steps: Qt asks canDropMimeData while the drag hovers, and
 * dropMimeData passes the paths on at release. Both look up the channel from the parent index,
 * which is the item under the cursor. A drop between rows or on empty space has an invalid parent,
 * with row and column -1, and is refused.
 */
#include "ui/ChannelModel.h"

#include <QMimeData>
#include <QUrl>

ChannelModel::ChannelModel(QObject* parent) : QStandardItemModel(parent) {}

Channel* ChannelModel::channelOf(const QModelIndex& index)
{
    const QVariant value = index.data(Qt::UserRole);
    return value.canConvert<Channel*>() ? value.value<Channel*>() : nullptr;
}

QStringList ChannelModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

Qt::DropActions ChannelModel::supportedDropActions() const { return Qt::CopyAction; }

bool ChannelModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const
{
    if (!data || parent.row() < 0 || parent.column() < 0 || !parent.model())
        return false;
    Channel* channel = channelOf(parent);
    if (!channel || !channel->isEnabled())
        return false;
    const QList<QUrl> urls = data->urls();
    // One local file is enough, since dropMimeData skips the rest: a web link beside /a.png adds
    // just /a.png.
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool ChannelModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent)
{
    if (!data || !data->hasUrls() || parent.row() < 0 || parent.column() < 0)
        return false;
    Channel* channel = channelOf(parent);
    if (!channel)
        return false;
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths << path;
    }
    channel->addPaths(paths);
    return true;
}
