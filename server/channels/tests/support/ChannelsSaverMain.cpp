// Saves a channels file again and again, alternating between two sets of channels, until it is
// killed. The crash test kills it at random moments and reads back what it left.
// Arguments: the channels file path; the marker file touched once the first save is done.

#include "channels/ChannelFile.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString marker = QString::fromLocal8Bit(argv[2]);
    // Two versions that differ in size and content; each is a complete, self-checking set: every
    // channel of version N carries the description "version N".
    QList<QList<Channel*>> versions;
    for (int version = 0; version < 2; ++version) {
        QList<Channel*> channels;
        const int count = version == 0 ? 30 : 60;
        for (int i = 0; i < count; ++i) {
            Channel* channel = (i % 2) ? static_cast<Channel*>(new MarkChannel) : static_cast<Channel*>(new WatchChannel);
            channel->setName(QStringLiteral("channel %1").arg(i));
            channel->setDescription(QStringLiteral("version %1").arg(version));
            channel->setBgFileBase64(QString(2000 + 500 * version, QLatin1Char('A')));
            channels << channel;
        }
        versions << channels;
    }
    for (qint64 round = 0;; ++round) {
        ChannelFile file;
        file.setChannels(versions.at(int(round % 2)));
        if (!file.save(path))
            return 3;
        if (round == 0) {
            QFile touched(marker);
            touched.open(QIODevice::WriteOnly);
        }
    }
}
