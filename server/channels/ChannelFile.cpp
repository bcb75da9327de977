/*
 * Writes channels to an XML file and reads them back. Saving builds the whole document in memory
 * through toXml() and saveXml(), then puts it in a temporary file that is renamed over the target.
 * Reading goes from fromFile() to fromXml(), which hands each channel element to
 * Channel::fromXml() and collects the results. One stream reader is passed down through these
 * steps, so each must leave it at the end of the element it was given. The list holds plain
 * pointers that are not deleted here, so the caller takes over the channels read.
 */
#include "channels/ChannelFile.h"

#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The reader's sentence without its full stop: it is quoted inside a sentence of ours.
QString readerError(const QXmlStreamReader& reader)
{
    QString text = reader.errorString();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}
}  // namespace

Channel* Channel::fromXml(QXmlStreamReader& reader, PresetLookup* presetManager)
{
    // Only the exact value "mark" gives a mark channel; any other value, or no type attribute, is
    // read as a watch channel.
    if (reader.attributes().value(QStringLiteral("type")) == QLatin1String("mark"))
        return MarkChannel::fromXml(reader, presetManager);
    return WatchChannel::fromXml(reader, presetManager);
}

bool ChannelFile::saveXml(QXmlStreamWriter& writer) const
{
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("channels"));
    for (Channel* channel : m_channels) {
        // Null entries and channels that are not persistent are left out, so the manager can pass
        // its whole list, hidden helper included.
        if (channel && channel->isPersistent())
            channel->toXml(writer, m_secrets);
    }
    writer.writeEndElement();
    // Ending the document also closes elements the caller still had open around this one, so the
    // writer can take nothing more after this call.
    writer.writeEndDocument();
    return true;
}

bool ChannelFile::save(const QString& path, QString* error) const
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath()))
        return fail(QStringLiteral("cannot create the folder '%1'").arg(target.absolutePath()));
    // Created owner-only; written whole and flushed to disk before it takes the file's name.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    // The temporary file lies in the target's own folder because rename() replaces a file in one
    // step only within one filesystem. For "/data/channels.xml" the name pattern is
    // "/data/.channels.xml.XXXXXX".
    if (!temp.open())
        return fail(QStringLiteral("cannot create a temporary file beside '%1': %2").arg(path, temp.errorString()));
    const QByteArray bytes = toXml();
    if (temp.write(bytes) != bytes.size() || !temp.flush())
        return fail(QStringLiteral("cannot write '%1': %2").arg(temp.fileName(), temp.errorString()));
    // flush() only hands the buffered bytes to the system, while fsync() waits for the disk.
    // Without it, a power cut after the rename could leave the target's name on an incomplete
    // file.
    if (::fsync(temp.handle()) != 0)
        return fail(QStringLiteral("cannot flush '%1': %2").arg(temp.fileName(), QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(target.absoluteFilePath());
    temp.close();
    if (::rename(from.constData(), to.constData()) != 0)
        return fail(QStringLiteral("cannot replace '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // After the rename the temporary name is gone, so nothing is left to remove. On the failing
    // returns above, automatic removal is still on and clears the leftover.
    temp.setAutoRemove(false);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened does not fail the save, since the new file already bears its
    // name by now.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

QByteArray ChannelFile::toXml() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.writeStartDocument();
    // saveXml() writes no XML declaration, so the document has to be started before it is called.
    saveXml(writer);
    return bytes;
}

void ChannelFile::skipElement(QXmlStreamReader& reader)
{
    // The reader stands on the start of the element to skip, which counts as level 1. For
    // <a><b/></a> the depth goes 1, 2, 1, 0 and the loop stops on the end of a. A reader error
    // ends the loop too and stays on the reader for the caller to check.
    int depth = 1;
    while (depth > 0 && reader.readNext() != QXmlStreamReader::Invalid) {
        if (reader.isEndElement()) {
            --depth;
        } else if (reader.isStartElement() && ++depth > MaxDepth) {
            reader.raiseError(QStringLiteral("elements nested deeper than %1 levels").arg(MaxDepth));
            return;
        }
    }
}

ChannelFile ChannelFile::fromFile(const QString& path, PresetLookup* presetManager)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ChannelFile unread;
        unread.m_error = QStringLiteral("the file cannot be read: %1").arg(file.errorString());
        return unread;
    }
    if (file.size() > MaxFileBytes) {
        ChannelFile unread;
        unread.m_error = QStringLiteral("the file is larger than %1 MiB").arg(MaxFileBytes >> 20);
        return unread;
    }
    QXmlStreamReader reader(&file);
    // Only the root element is examined. Any other root is skipped whole, so a channels element
    // nested inside it is not found and the result is an empty list.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("channels"))
            return fromXml(reader, presetManager);
        skipElement(reader);
    }
    ChannelFile none;
    // Running out of text is how another kind of document ends here; only text that is no XML at
    // all is damage.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        none.m_error = QStringLiteral("the file is no channel file (line %1: %2)").arg(reader.lineNumber()).arg(readerError(reader));
    return none;
}

ChannelFile ChannelFile::fromXml(QXmlStreamReader& reader, PresetLookup* presetManager)
{
    ChannelFile result;
    if (reader.name() != QLatin1String("channels")) {
        skipElement(reader);
        return result;
    }
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("channel")) {
            skipElement(reader);
            continue;
        }
        Channel* channel = Channel::fromXml(reader, presetManager);
        // A channel whose element did not reach its end holds defaults for whatever was cut off
        // (written in place, no originals kept): run so, it would lose photographs. Only the
        // channels read to their end are returned.
        if (reader.hasError()) {
            delete channel;
            break;
        }
        result.m_channels.append(channel);
    }
    // A reader error takes precedence over a missing name. An unnamed channel sets the error but
    // stays in the list, as its element was read to the end.
    if (reader.hasError()) {
        result.m_error = QStringLiteral("the file is damaged (line %1: %2)").arg(reader.lineNumber()).arg(readerError(reader));
    } else {
        for (const Channel* channel : qAsConst(result.m_channels)) {
            if (channel->name().isEmpty()) {
                result.m_error = QStringLiteral("a channel in the file has no name");
                break;
            }
        }
    }
    return result;
}
