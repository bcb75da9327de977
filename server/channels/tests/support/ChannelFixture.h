#pragma once
// What most channel tests share: a temporary folder, a channel manager with a preset table and a
// recording logger, file helpers, and a wait that turns the event loop until a condition holds.

#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "channels/Timings.h"
#include "channels/WatchChannel.h"
#include "support/QtPrint.h"
#include "support/RecordingLogger.h"
#include "support/TestPresets.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

// Waits for something that must happen. The limit is generous because a loaded machine can take
// several seconds to start a worker process; a passing test never waits for it.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

inline void pumpEvents(int ms)
{
    waitUntil([] { return false; }, ms);
}

class ChannelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedTimings = ChannelTimings::current();
        manager.setLogger(&logger);
        manager.setPresetManager(&presets);
        manager.setCropPresetManager(&presets);
    }
    void TearDown() override { ChannelTimings::current() = savedTimings; }

    QString path(const QString& rel) const { return dir.path() + QLatin1Char('/') + rel; }
    void writeFile(const QString& rel, const QByteArray& bytes = "data")
    {
        const QString p = QFileInfo(rel).isAbsolute() ? rel : path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile file(p);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile(const QString& rel) const
    {
        QFile file(QFileInfo(rel).isAbsolute() ? rel : path(rel));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString& rel) const { return QFileInfo::exists(path(rel)); }

    // A hot-folder channel over in/, out/, rejected/ of the test folder, added to the manager.
    WatchChannel* addWatchChannel(const QString& name = QStringLiteral("Hot"))
    {
        auto* channel = new WatchChannel;
        channel->setName(name);
        channel->setPresetManager(&presets);
        for (const char* folder : {"in", "out", "rejected", "originals"})
            QDir().mkpath(path(QLatin1String(folder)));
        channel->setWatchedDirectory(path("in"));
        channel->setOutputDirectory(path("out"));
        channel->setRejectedDirectory(path("rejected"));
        channel->setOriginalFilesDirectory(path("originals"));
        manager.appendChannel(channel);
        return channel;
    }

    // A target channel writing new files to out/ and rejected/, added to the manager.
    MarkChannel* addMarkChannel(const QString& name = QStringLiteral("Target"),
                                MarkChannel::OutputMode mode = MarkChannel::OutputMode::NewFile)
    {
        auto* channel = new MarkChannel;
        channel->setName(name);
        channel->setPresetManager(&presets);
        QDir().mkpath(path("out"));
        QDir().mkpath(path("rejected"));
        QDir().mkpath(path("originals"));
        channel->setOutputMode(mode);
        channel->setOutputDirectory(path("out"));
        channel->setRejectedDirectory(path("rejected"));
        channel->setOriginalFilesDirectory(path("originals"));
        manager.appendChannel(channel);
        return channel;
    }

    QTemporaryDir dir;
    RecordingLogger logger;
    TestPresets presets;
    ChannelManager manager;
    ChannelTimings savedTimings;
};
