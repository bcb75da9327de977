#pragma once
// A logger that keeps every line it is given, synchronously, for assertions: each as the real
// logger writes it (its text escaped, see Logger::lineText).

#include "channels/Channel.h"
#include "logging/LogText.h"
#include "logging/Logger.h"

#include <QStringList>

#include <functional>

class RecordingLogger : public Logger
{
public:
    struct Line {
        Logger::Level level;
        QString channel;   // empty for the global log
        QString text;
    };

    void globalLog(Logger::Level level, QString message) override { lines.append({level, QString(), logSafe(message)}); }
    void frLog(Logger::Level level, QString message) override { lines.append({level, QString(), logSafe(message)}); }
    void log(Logger::Level level, Channel* channel, const QString& message) override
    {
        lines.append({level, channel ? channel->name() : QStringLiteral("<null>"), logSafe(message)});
        if (onChannelLine)
            onChannelLine(message);
    }

    void logToChannelName(Logger::Level level, const QString& channelName, const QString& message) override
    {
        lines.append({level, channelName, logSafe(message)});
    }

    int count(const QString& fragment) const
    {
        int n = 0;
        for (const Line& line : lines)
            n += line.text.contains(fragment) ? 1 : 0;
        return n;
    }
    bool has(const QString& fragment) const { return count(fragment) > 0; }
    QString all() const
    {
        QStringList texts;
        for (const Line& line : lines)
            texts << line.text;
        return texts.join(QLatin1Char('\n'));
    }

    QList<Line> lines;
    // Called with each channel line as it is written: a test acts at a known step of a job.
    std::function<void(const QString&)> onChannelLine;
};
