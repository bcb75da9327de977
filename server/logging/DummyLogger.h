#pragma once
// The null logger every component starts with until it is handed the real one, so that no
// component ever checks for a missing logger.

#include "logging/Logger.h"

class DummyLogger : public Logger
{
public:
    // The process-wide instance, created on first use from any thread.
    static DummyLogger* instance();

    void globalLog(Logger::Level, QString) override {}
    void frLog(Logger::Level, QString) override {}
    void log(Logger::Level, Channel*, const QString&) override {}
    void logToChannelName(Logger::Level, const QString&, const QString&) override {}

private:
    DummyLogger() : Logger(nullptr) {}
};
