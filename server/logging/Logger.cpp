/*
 * Writes log lines to one global file and to one file per channel. The logging calls only filter
 * and emit; queued connections carry each line to the thread the logger lives in, where it is
 * escaped, stamped, appended, rotated by size and then announced by a signal. Important lines are
 * flushed at once, the others by a timer. The queued writers, the flush and the reader share the
 * streams and files under m_filesMutex. Nothing is written until both the folder and the pattern
 * are set.
 */
#include "logging/Logger.h"

#include "logging/LogText.h"

#include "channels/Channel.h"
#include "channels/ChannelManager.h"
#include "environment/Environment.h"
#include "environment/LocalTimeText.h"
#include "fileutils/FileUtils.h"
#include "presets/PresetFileNameSanitizer.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtDebug>

namespace {
constexpr int kFlushIntervalMs = 5000;
// Upper limit of what logLinesForChannel returns.
constexpr int kLinesForChannel = 200;
}

Logger::Logger(QObject* parent) : QObject(parent)
{
    // A queued connection copies its arguments, and Qt can only do so for a registered type;
    // without this the lines would be dropped with a warning.
    qRegisterMetaType<Logger::Level>("Logger::Level");
    // As a child object the timer moves along when the logger is moved to another thread.
    m_flushTimer = new QTimer(this);
    m_flushTimer->setInterval(kFlushIntervalMs);
    connect(m_flushTimer, &QTimer::timeout, this, &Logger::flushAll);
    m_globalStream = new QTextStream();
    m_globalStream->setCodec("UTF-8");
    connect(this, &Logger::enqueueMessage, this, &Logger::queuedLog, Qt::QueuedConnection);
    connect(this, &Logger::enqueueChannelMessage, this, &Logger::queuedChannelLog, Qt::QueuedConnection);
}

Logger::~Logger()
{
    // Each stream is flushed and deleted before its file, because it writes through the file.
    // Lines still waiting in the event queue are no longer written.
    QMutexLocker lock(&m_filesMutex);
    for (QTextStream* stream : qAsConst(m_channelStreams)) {
        stream->flush();
        delete stream;
    }
    m_channelStreams.clear();
    qDeleteAll(m_channelFiles);
    m_channelFiles.clear();
    m_globalStream->flush();
    delete m_globalStream;
    delete m_globalFile;
}

void Logger::setChannelManager(ChannelManager* manager) { m_channelManager = manager; }

void Logger::setOutputFolder(const QString& folder)
{
    m_outputFolder = folder;
    if (!m_outputFolder.isEmpty() && !m_filePattern.isEmpty())
        openLogFile();
}

void Logger::setOutputFilePattern(QString pattern)
{
    m_filePattern = pattern;
    if (!m_outputFolder.isEmpty() && !m_filePattern.isEmpty())
        openLogFile();
}

// Index 0 is the current file, higher ones are older: the pattern "Fleetrun%1.log" gives
// "Fleetrun.log" for 0 and "Fleetrun.1.log" for 1.
QString Logger::filePath(int index) const
{
    if (m_outputFolder.isEmpty() || m_filePattern.isEmpty())
        return QString();
    const QString tag = index == 0 ? QString() : QStringLiteral(".%1").arg(index);
    return m_outputFolder + QLatin1Char('/') + m_filePattern.arg(tag);
}

QString Logger::channelFilePath(const QString& channelName, int index) const
{
    if (m_outputFolder.isEmpty() || m_filePattern.isEmpty())
        return QString();
    // A channel named A with index 2 gives "Fleetrun_A.2.log" from the pattern "Fleetrun%1.log".
    QString tag = QLatin1Char('_') + PresetFileNameSanitizer::sanitizeFileName(channelName);
    if (index > 0)
        tag += QStringLiteral(".%1").arg(index);
    return m_outputFolder + QLatin1Char('/') + m_filePattern.arg(tag);
}

void Logger::globalLog(Logger::Level level, QString message)
{
    emit enqueueMessage(level, message);
    if (!m_channelManager)
        return;
    const QList<Channel*> channels = m_channelManager->channels();
    for (Channel* channel : channels) {
        // A channel's level is the highest number it lets through, so a larger setting logs more.
        // The final true marks the line as a copy of a global one.
        if (channel && channel->isLoggingEnabled() && toInt(channel->logLevel()) >= toInt(level))
            emit enqueueChannelMessage(level, channel->name(), message, true);
    }
}

void Logger::frLog(Logger::Level level, QString message) { emit enqueueMessage(level, message); }

void Logger::log(Logger::Level level, Channel* channel, const QString& message)
{
    if (channel && channel->isLoggingEnabled() && toInt(channel->logLevel()) >= toInt(level))
        emit enqueueChannelMessage(level, channel->name(), message, false);
}

void Logger::logToChannelName(Logger::Level level, const QString& channelName, const QString& message)
{
    // With only a name there is no channel to ask for its settings, so neither the logging switch
    // nor the level is checked.
    if (!channelName.isEmpty())
        emit enqueueChannelMessage(level, channelName, message, false);
}

QString Logger::stamped(const QString& message)
{
    // Stamped on the logger thread; Qt 5's local-time conversion is not safe there (see
    // isoLocalTimeNow), so the stamp comes from the C library.
    return QString::fromLatin1(lmv::isoLocalTimeNow()) + QLatin1Char(' ') + message + QLatin1Char('\n');
}

QString Logger::lineText(const QString& message) { return logSafe(message); }

// A line that says what became of a file (or what went wrong) reaches the file system at once:
// the timer's flush would lose the last seconds of them to a crash or a kill, while the files they
// speak of are already filed. Verbose lines wait for the timer.
bool Logger::writesThrough(Logger::Level level) { return toInt(level) <= toInt(Logger::Level::Finished); }

void Logger::queuedLog(Logger::Level level, QString message)
{
    // Without a file the line is dropped altogether, and newFrMessage is not emitted either.
    if (m_outputFolder.isEmpty() || m_filePattern.isEmpty())
        return;
    message = lineText(message);
    {
        QMutexLocker lock(&m_filesMutex);
        // Also retries after a failed open: each further line tries again, and while there is no
        // device the line goes only to the signal.
        if (!m_globalFile || !m_globalFile->isOpen())
            openLogFile();
        if (m_globalStream->device())
            *m_globalStream << stamped(message);
        if (m_globalFile && m_globalFile->size() >= m_maxFileSize)
            rotateLogs();
        // After the size check, which counts what reached the file before this line: rotation
        // stays where it was; only how long a line waits in memory changes.
        if (writesThrough(level)) {
            m_globalStream->flush();
            if (m_globalFile)
                m_globalFile->flush();
        }
    }
    // Emitted after the lock is released, so a listener may call back into the logger, for
    // instance for the lines of a channel, without blocking on the mutex.
    emit newFrMessage(message);
}

void Logger::queuedChannelLog(Logger::Level level, QString channelName, QString message, bool global)
{
    message = lineText(message);
    {
        QMutexLocker lock(&m_filesMutex);
        // Opens the channel's file on its first line. Without a folder or pattern there is no
        // stream, and the line is not announced.
        QTextStream* stream = getStreamForChannel(channelName);
        if (!stream)
            return;
        *stream << stamped(message);
        QFile* file = m_channelFiles.value(channelName);
        if (file && file->size() >= m_maxFileSize)
            rotateChannelLogs(channelName);
        if (writesThrough(level)) {
            // Rotation put a new stream and file in place of the old ones.
            if (QTextStream* current = m_channelStreams.value(channelName))
                current->flush();
            if (QFile* current = m_channelFiles.value(channelName))
                current->flush();
        }
    }
    emit newMessage(channelName, message, level, global);
}

void Logger::flushAll()
{
    QMutexLocker lock(&m_filesMutex);
    // There are two buffers in a row: the stream's text goes to the file object first, and only
    // then can the file object pass it on to the system.
    m_globalStream->flush();
    if (m_globalFile)
        m_globalFile->flush();
    for (auto it = m_channelStreams.cbegin(); it != m_channelStreams.cend(); ++it) {
        it.value()->flush();
        if (QFile* file = m_channelFiles.value(it.key()))
            file->flush();
    }
}

void Logger::openLogFile()
{
    if (m_outputFolder.isEmpty() || m_filePattern.isEmpty())
        return;
    // The stream is emptied and detached before its file is deleted, or it would keep a pointer to
    // a dead device. No lock is taken here, because queuedLog calls this with the mutex held.
    m_globalStream->flush();
    m_globalStream->setDevice(nullptr);
    if (m_globalFile) {
        m_globalFile->close();
        delete m_globalFile;
    }
    // The flush timer runs once there is a file to flush; the null logger never starts it.
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
    m_globalFile = new QFile(filePath(0));
    // Append keeps the lines of an earlier run, and also those of a file that could not be renamed
    // in a rotation.
    if (m_globalFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        m_globalStream->setDevice(m_globalFile);
    } else {
        qWarning() << "couldn't open file for logging" << m_globalFile->fileName();
    }
}

void Logger::openChannelLogFile(const QString& channelName)
{
    if (m_outputFolder.isEmpty() || m_filePattern.isEmpty())
        return;
    // The old stream goes before the old file, which it still needs for its last flush. Pointers
    // fetched earlier for this channel are invalid afterwards.
    if (QTextStream* old = m_channelStreams.take(channelName)) {
        old->flush();
        delete old;
    }
    delete m_channelFiles.take(channelName);
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
    auto* file = new QFile(channelFilePath(channelName, 0), this);
    file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    auto* stream = new QTextStream(file);
    stream->setCodec("UTF-8");
    m_channelFiles.insert(channelName, file);
    m_channelStreams.insert(channelName, stream);
}

QTextStream* Logger::getStreamForChannel(const QString& channelName)
{
    if (m_outputFolder.isEmpty() || m_filePattern.isEmpty())
        return nullptr;
    if (!m_channelStreams.contains(channelName))
        openChannelLogFile(channelName);
    return m_channelStreams.value(channelName);
}

void Logger::shiftFiles(const std::function<QString(int)>& pathOf)
{
    // Runs from the oldest file down, so that each target has already been moved on. With a
    // maximum of 3, ".1" becomes ".2" first and then the current file becomes ".1".
    for (int k = m_maxFilesCount - 2; k >= 0; --k) {
        const QString from = pathOf(k);
        if (!QFileInfo::exists(from))
            continue;
        const QString to = pathOf(k + 1);
        // Another program may hold the file for a moment, so a failed rename is tried once more
        // after a pause. If that fails too, the file keeps its name.
        if (!FileUtils::forceRename(from, to)) {
            QThread::msleep(static_cast<unsigned long>(m_rotateRetryPauseMs));
            FileUtils::forceRename(from, to);
        }
    }
}

void Logger::rotateLogs()
{
    // The flush puts the line that led to the rotation into the old file, and the file is closed
    // before it is renamed, since some systems refuse to rename an open one.
    m_globalStream->flush();
    m_globalStream->setDevice(nullptr);
    if (m_globalFile)
        m_globalFile->close();
    shiftFiles([this](int index) { return filePath(index); });
    openLogFile();
}

void Logger::rotateChannelLogs(const QString& channelName)
{
    QFile* file = m_channelFiles.value(channelName);
    QTextStream* stream = m_channelStreams.value(channelName);
    if (!file || !stream)
        return;
    stream->flush();
    file->close();
    shiftFiles([this, &channelName](int index) { return channelFilePath(channelName, index); });
    openChannelLogFile(channelName);
}

QStringList Logger::logLinesForChannel(const QString& channelName)
{
    {
        // The lock covers only the flush. The files are then read through handles of their own, so
        // a slow read does not hold up the writers.
        QMutexLocker lock(&m_filesMutex);
        if (QTextStream* stream = m_channelStreams.value(channelName))
            stream->flush();
        if (QFile* file = m_channelFiles.value(channelName))
            file->flush();
    }
    auto readLines = [](const QString& path, QStringList& into) {
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QTextStream in(&file);
        in.setCodec("UTF-8");
        while (!in.atEnd())
            into << in.readLine();
        return true;
    };
    QStringList lines;
    readLines(channelFilePath(channelName, 0), lines);
    // Goes back through older files only while lines are lacking, and puts each in front to keep
    // the order of time. With 50 current lines and 300 in ".1" there are 350, of which the last
    // 200 are returned.
    for (int i = 1; i < m_maxFilesCount && lines.size() < kLinesForChannel; ++i) {
        QStringList older;
        if (readLines(channelFilePath(channelName, i), older))
            lines = older + lines;
    }
    if (lines.size() > kLinesForChannel)
        lines = lines.mid(lines.size() - kLinesForChannel);
    return lines;
}

void Logger::showLogFile(const QString& channelName)
{
    Environment::revealFileInNativeFileManager(channelFilePath(channelName, 0));
}

void Logger::showGlobalLogFile() { Environment::revealFileInNativeFileManager(filePath(0)); }

int toInt(Logger::Level level) { return static_cast<int>(level); }

// Any number other than 0 and 2, a negative one included, becomes Finished, so an unknown setting
// still gives a usable level.
Logger::Level toLoggerLevel(int value)
{
    switch (value) {
    case 0: return Logger::Level::Error;
    case 2: return Logger::Level::Verbose;
    default: return Logger::Level::Finished;
    }
}
