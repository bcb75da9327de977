#pragma once
// The server's text logs: one global log and one log per channel, each a set of size-rotated
// files in one folder. The three entry points only choose the logs a line goes to and queue it;
// escaping, stamping, writing, flushing and rotating happen on the thread the logger was moved to,
// so a caller never waits for the disk. Lines are "yyyy-MM-ddTHH:mm:ss text", UTF-8, appended; the
// text has its control characters escaped (lineText), so one message is always one line.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class Channel;
class ChannelManager;
class QFile;
class QTextStream;
class QTimer;

class Logger : public QObject
{
    Q_OBJECT
public:
    // A channel at level L admits lines of level L and below.
    enum class Level : int {
        Error = 0,
        Finished = 1,
        Verbose = 2,
    };
    Q_ENUM(Level)

    explicit Logger(QObject* parent = nullptr);
    ~Logger() override;

    void setChannelManager(ChannelManager* manager);
    ChannelManager* channelManager() const { return m_channelManager; }
    // Both set before the logger thread starts; the global file opens once both are non-empty.
    void setOutputFolder(const QString& folder);
    QString outputFolder() const { return m_outputFolder; }
    // A file name with one "%1", e.g. "Fleetrun%1.log".
    void setOutputFilePattern(QString pattern);
    QString outputFileName() const { return m_filePattern; }
    int maxFileSize() const { return m_maxFileSize; }
    void setMaxFileSize(int bytes) { m_maxFileSize = bytes; }
    int maxLogFilesCount() const { return m_maxFilesCount; }
    void setMaxLogFilesCount(int count) { m_maxFilesCount = count; }

    // Paths of the global log (index 0 the current file, higher indexes older) and of a channel's.
    QString filePath(int index) const;
    QString channelFilePath(const QString& channelName, int index) const;

    // The last 200 lines of a channel's logs, oldest first. Safe from the user-interface thread.
    QStringList logLinesForChannel(const QString& channelName);
    void showLogFile(const QString& channelName);
    void showGlobalLogFile();

    // The text a message is written as, in every log: file names, channel names, peer addresses
    // and manifest contents reach the logs from outside, and a line feed or terminal sequence in
    // them must neither start a line that reads like the server's own nor reach whoever reads the
    // log. Made here, once, for every line, so no caller has to remember it; what is already
    // escaped stays as it is.
    static QString lineText(const QString& message);

    // How long a failed rename during rotation waits before its one further attempt.
    void setRotateRetryPauseMs(int ms) { m_rotateRetryPauseMs = ms; }

public slots:
    // The global log, and every channel log whose logging is on and whose level admits the line.
    virtual void globalLog(Logger::Level level, QString message);
    // The global log only.
    virtual void frLog(Logger::Level level, QString message);
    // One channel's log, when the channel is given, logs and admits the level.
    virtual void log(Logger::Level level, Channel* channel, const QString& message);
    // A channel's log by its name alone, for the lines of a job that outlived its channel; the
    // caller has applied the channel's logging switch and level.
    virtual void logToChannelName(Logger::Level level, const QString& channelName, const QString& message);

signals:
    void cacheChanged(QStringList cache);
    void newFrMessage(QString message);
    void newMessage(QString channelName, QString message, Logger::Level level, bool global);
    void enqueueMessage(Logger::Level level, QString message);
    void enqueueChannelMessage(Logger::Level level, QString channelName, QString message, bool global);

private slots:
    void queuedLog(Logger::Level level, QString message);
    void queuedChannelLog(Logger::Level level, QString channelName, QString message, bool global);
    void flushAll();

private:
    void openLogFile();
    void openChannelLogFile(const QString& channelName);
    QTextStream* getStreamForChannel(const QString& channelName);
    void rotateLogs();
    void rotateChannelLogs(const QString& channelName);
    void shiftFiles(const std::function<QString(int)>& pathOf);
    static QString stamped(const QString& message);
    static bool writesThrough(Logger::Level level);

    QString m_outputFolder;
    QString m_filePattern;
    int m_maxFileSize = 5000000;
    int m_maxFilesCount = 5;
    QTimer* m_flushTimer = nullptr;
    QTextStream* m_globalStream = nullptr;
    QFile* m_globalFile = nullptr;
    // Keyed by the channel's name as given; two names that sanitize alike share one file on disk.
    QHash<QString, QFile*> m_channelFiles;
    QHash<QString, QTextStream*> m_channelStreams;
    // Serialises the file work of the logger thread with logLinesForChannel's flush.
    QMutex m_filesMutex;
    ChannelManager* m_channelManager = nullptr;
    int m_rotateRetryPauseMs = 100000;
};

Q_DECLARE_METATYPE(Logger::Level)

// The number of a level, and the level of a number (Finished for any unknown number).
int toInt(Logger::Level level);
Logger::Level toLoggerLevel(int value);
